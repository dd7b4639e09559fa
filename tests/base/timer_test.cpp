#include "base/timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace vn {
namespace {

using namespace std::chrono_literals;

bool WaitFor(const std::atomic<int>& n, int want) {
  for (int i = 0; i < 500 && n.load() < want; i++) std::this_thread::sleep_for(5ms);
  return n.load() >= want;
}

TEST(OneShotTimer, FiresOnceAfterEachReset) {
  std::atomic<int> runs{0};
  OneShotTimer t([&] { runs++; });
  t.Reset(10ms);
  ASSERT_TRUE(WaitFor(runs, 1));
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(runs.load(), 1);
  t.Reset(10ms);
  ASSERT_TRUE(WaitFor(runs, 2));
}

TEST(OneShotTimer, ResetMovesAndStopCancels) {
  std::atomic<int> runs{0};
  OneShotTimer t([&] { runs++; });
  t.Reset(30ms);
  for (int i = 0; i < 5; i++) {
    std::this_thread::sleep_for(10ms);
    t.Reset(30ms);  // pushed back before it could fire
  }
  EXPECT_EQ(runs.load(), 0);
  t.Stop();
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(runs.load(), 0);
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
