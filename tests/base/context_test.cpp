/*
 * Tests how a context ends, by cancellation or by deadline, and how that end spreads. Contexts
 * form a tree: an end reaches the descendants but not the parent, and a child's deadline is capped
 * by its parent's. Copies share one state, and the first reason to end is kept. Deadline
 * arithmetic runs on a fake clock for exact results, while the sleep and thread tests use real
 * time.
 */
#include "base/context.h"
#include "support/error_matchers.h"

#include <gtest/gtest.h>

#include <thread>

namespace vn {
namespace {

using vn::testing::IsError;

using namespace std::chrono_literals;

TEST(Context, BackgroundNeverEnds) {
  Context bg = Context::Background();
  EXPECT_FALSE(bg.Err());
  EXPECT_FALSE(bg.Done());
  EXPECT_FALSE(bg.Deadline().has_value());
  // With no deadline, the remaining time is the largest duration rather than zero, which would
  // read as already ended.
  EXPECT_EQ(bg.Remaining(), std::chrono::nanoseconds::max());
  Context def;
  EXPECT_FALSE(def.Err());
}

TEST(Context, CancelReachesEveryDescendantButNotParents) {
  auto [parent, cancelParent] = WithCancel(Context::Background());
  auto [child, cancelChild] = WithCancel(parent);
  // The hour is far longer than the test, so the error seen below can only come from the cancelled
  // parent.
  ContextWithCancel grandchild = WithTimeout(child, 1h);
  auto [sibling, cancelSibling] = WithCancel(parent);

  cancelChild();
  EXPECT_THAT(child.Err(), IsError(ErrCanceled));
  EXPECT_THAT(grandchild.Err(), IsError(ErrCanceled));
  // Cancellation brings the remaining time to zero even though most of the hour is left.
  EXPECT_EQ(grandchild.Remaining(), 0ns);
  EXPECT_FALSE(parent.Err()) << "cancelling a child leaves its parent running";
  EXPECT_FALSE(sibling.Err());

  cancelParent();
  EXPECT_THAT(sibling.Err(), IsError(ErrCanceled));
  cancelParent();  // a second call does nothing
  cancelSibling();
  EXPECT_THAT(parent.Err(), IsError(ErrCanceled));

  // A context derived from a cancelled one starts cancelled.
  auto [late, cancelLate] = WithCancel(parent);
  EXPECT_THAT(late.Err(), IsError(ErrCanceled));
  EXPECT_EQ(ErrCanceled.Message(), "context canceled");
  EXPECT_EQ(ErrDeadlineExceeded.Message(), "context deadline exceeded");
}

TEST(Context, CopiesShareState) {
  auto c = WithCancel(Context::Background());
  Context copy = c;
  // The copies are made before the cancel, so they can learn of it only through state they share
  // with c.
  std::vector<Context> many(3, copy);
  c.cancel();
  for (const auto& x : many) EXPECT_THAT(x.Err(), IsError(ErrCanceled));
}

TEST(Context, DeadlinesOnAFakeClock) {
  FakeMonotonicClock clock;
  Context bg = Context::Background(clock);
  auto [outer, cancelOuter] = WithTimeout(bg, 10s);
  // Asks for 60s under a parent with 10s, so it gets the parent's deadline; the 2s one keeps its
  // own, being earlier.
  auto [inner, cancelInner] = WithTimeout(outer, 60s);
  auto [tighter, cancelTighter] = WithTimeout(outer, 2s);

  ASSERT_TRUE(inner.Deadline().has_value());
  EXPECT_EQ(*inner.Deadline(), *outer.Deadline()) << "a child's deadline never passes its parent's";
  EXPECT_EQ(*tighter.Deadline() - clock.Now(), 2s);
  EXPECT_EQ(outer.Remaining(), 10s);

  clock.Advance(2s);
  EXPECT_THAT(tighter.Err(), IsError(ErrDeadlineExceeded));
  EXPECT_FALSE(outer.Err());
  // The capped deadline counts down from 10s, not 60s, so 8s are left.
  EXPECT_EQ(inner.Remaining(), 8s);

  clock.Advance(8s);
  // The clock now stands exactly at the deadline, and that already counts as passed.
  EXPECT_THAT(outer.Err(), IsError(ErrDeadlineExceeded));
  EXPECT_THAT(inner.Err(), IsError(ErrDeadlineExceeded));
  EXPECT_EQ(inner.Remaining(), 0ns);
  EXPECT_FALSE(bg.Err());

  // The first end wins: cancelling after the deadline passed still reports the deadline.
  cancelOuter();
  EXPECT_THAT(outer.Err(), IsError(ErrDeadlineExceeded));
  EXPECT_THAT(inner.Err(), IsError(ErrDeadlineExceeded));
}

TEST(Context, OddTimeouts) {
  FakeMonotonicClock clock;
  Context bg = Context::Background(clock);
  // A negative or zero timeout has ended at once, without the clock moving.
  EXPECT_THAT(WithTimeout(bg, -5s).Err(), IsError(ErrDeadlineExceeded));
  EXPECT_THAT(WithTimeout(bg, 0s).Err(), IsError(ErrDeadlineExceeded));
  auto huge = WithTimeout(bg, std::chrono::nanoseconds::max());
  EXPECT_FALSE(huge.Err());
  // The largest timeout results in no deadline at all, not in a point in time that overflowed.
  EXPECT_FALSE(huge.Deadline().has_value());
}

TEST(Context, SleepEndsEarlyOnCancel) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  // The thread keeps its own copy of the cancel function and calls it while the main thread is
  // inside Sleep.
  std::thread t([cancel = cancel] {
    std::this_thread::sleep_for(20ms);
    cancel();
  });
  Error e = ctx.Sleep(1h);
  // Joins before the check, since destroying a thread that is still joinable would end the
  // program.
  t.join();
  EXPECT_THAT(e, IsError(ErrCanceled));
}

TEST(Context, SleepEndsAtDeadline) {
  auto ctx = WithTimeout(Context::Background(), 20ms);
  EXPECT_THAT(ctx.Sleep(1h), IsError(ErrDeadlineExceeded));
  // A sleep that runs its full time returns no error.
  EXPECT_FALSE(Context::Background().Sleep(1ms));
}

// Eight threads keep creating and dropping children of one root while the main thread cancels it,
// so registration and cancellation can overlap.
TEST(Context, CancelFromManyThreads) {
  auto [root, cancel] = WithCancel(Context::Background());
  std::vector<std::thread> threads;
  std::atomic<int> sawCancel{0};
  for (int i = 0; i < 8; i++) {
    threads.emplace_back([&, root = root] {
      for (int k = 0; k < 200; k++) {
        auto c = WithTimeout(root, 1h);
        if (c.Err()) sawCancel++;
      }
      // Whether the cancel comes before or during this sleep, it returns an error, so each thread
      // adds at least one to the count.
      if (root.Sleep(10s)) sawCancel++;
    });
  }
  std::this_thread::sleep_for(5ms);
  cancel();
  for (auto& t : threads) t.join();
  // Eight is the sure minimum, one per thread; the loops may add more, depending on timing.
  EXPECT_GE(sawCancel.load(), 8);
}

}  // namespace
}  // namespace vn
