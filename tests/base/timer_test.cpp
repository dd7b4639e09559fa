#include "base/timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace vn {
namespace {

using namespace std::chrono_literals;

// Waits (up to ten seconds, however loaded the machine) until n reaches want.
bool WaitFor(const std::atomic<int>& n, int want) {
  for (int i = 0; i < 2000 && n.load() < want; i++) std::this_thread::sleep_for(5ms);
  return n.load() >= want;
}

// Runs a second timer for d and waits until it has fired: a timer armed for less than d before it
// was, and not cancelled or moved, has had its time to run by then.
bool Outlive(std::chrono::nanoseconds d) {
  std::atomic<int> fired{0};
  OneShotTimer witness([&] { fired++; });
  witness.Reset(d);
  return WaitFor(fired, 1);
}

TEST(OneShotTimer, FiresOnceAfterEachReset) {
  std::atomic<int> runs{0};
  OneShotTimer t([&] { runs++; });
  t.Reset(10ms);
  ASSERT_TRUE(WaitFor(runs, 1));
  ASSERT_TRUE(Outlive(30ms));
  EXPECT_EQ(runs.load(), 1);
  t.Reset(10ms);
  ASSERT_TRUE(WaitFor(runs, 2));
}

// The calls that move or cancel a run follow the Reset at once, well inside its 200 ms; the
// witness timer then shows whether the run happened at its first time.
TEST(OneShotTimer, ResetMovesAndStopCancels) {
  std::atomic<int> runs{0};
  OneShotTimer t([&] { runs++; });
  t.Reset(200ms);
  t.Reset(1h);  // pushed back before it could fire
  ASSERT_TRUE(Outlive(400ms));
  EXPECT_EQ(runs.load(), 0);
  t.Reset(10ms);  // and brought forward again
  ASSERT_TRUE(WaitFor(runs, 1));
  t.Reset(200ms);
  t.Stop();
  ASSERT_TRUE(Outlive(400ms));
  EXPECT_EQ(runs.load(), 1);
}

TEST(OneShotTimer, DestroyedWhilePending) {
  std::atomic<int> runs{0};
  {
    OneShotTimer t([&] { runs++; });
    t.Reset(1h);
  }
  EXPECT_EQ(runs.load(), 0);
}

}  // namespace
}  // namespace vn
