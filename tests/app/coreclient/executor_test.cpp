// The serial executor behind the client: one named thread, tasks in the order posted, timed
// tasks on the boot clock, cancelling, and an executor that goes from inside its own task.
#include "coreclient/executor.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <future>
#include <mutex>
#include <vector>

namespace vn::app {
namespace {

using std::chrono::milliseconds;

TEST(SerialExecutorTest, RunsTasksInOrderOnItsThread) {
  SerialExecutor exec("TestLoop");
  std::vector<int> seen;
  std::atomic<int> running{0};
  bool overlapped = false;
  std::string name;
  std::promise<void> done;
  constexpr int kThreads = 4, kEach = 500;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; t++) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kEach; i++) {
        exec.Post([&, v = t * kEach + i] {
          if (running++ != 0) overlapped = true;
          seen.push_back(v);
          running--;
        });
      }
    });
  }
  for (auto& p : posters) p.join();
  exec.Post([&] {
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    name = buf;
    EXPECT_TRUE(exec.RunsHere());
    done.set_value();
  });
  done.get_future().wait();
  EXPECT_FALSE(exec.RunsHere());
  EXPECT_EQ(name, "TestLoop");
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(seen.size(), size_t{kThreads * kEach});
  // Each poster's tasks ran in the order it posted them.
  for (int t = 0; t < kThreads; t++) {
    int last = -1;
    for (int v : seen) {
      if (v / kEach != t) continue;
      EXPECT_GT(v, last);
      last = v;
    }
  }
}

TEST(SerialExecutorTest, TimedTasksRunWhenDueUnlessCancelled) {
  SerialExecutor exec("TestTimers");
  std::mutex mu;
  std::vector<std::string> order;
  auto note = [&](std::string s) {
    std::lock_guard lock(mu);
    order.push_back(std::move(s));
  };
  std::promise<void> last;
  const auto start = std::chrono::steady_clock::now();
  exec.PostAfter(milliseconds(150), [&] {
    note("150");
    last.set_value();
  });
  const uint64_t cancelled = exec.PostAfter(milliseconds(50), [&] { note("cancelled"); });
  exec.PostAfter(milliseconds(100), [&] { note("100"); });
  exec.PostAfter(milliseconds(0), [&] { note("0"); });
  exec.Post([&] { note("posted"); });
  exec.Cancel(cancelled);
  exec.Cancel(12345);  // unknown: ignored
  last.get_future().wait();
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(150));
  std::lock_guard lock(mu);
  ASSERT_EQ(order.size(), 4u);
  EXPECT_EQ(order[2], "100");
  EXPECT_EQ(order[3], "150");
}

// The last owner may go inside a task on the executor's own thread; the tasks posted before
// still run.
TEST(SerialExecutorTest, GoesFromInsideItsOwnTask) {
  auto exec = std::make_shared<std::unique_ptr<SerialExecutor>>(std::make_unique<SerialExecutor>("TestSelf"));
  std::promise<void> after, posted;
  std::shared_future<void> both_posted = posted.get_future().share();
  SerialExecutor* raw = exec->get();
  // The owner goes only once both tasks are in: `raw` is not to be used after that.
  raw->Post([exec, both_posted] {
    both_posted.wait();
    exec->reset();
  });
  raw->Post([&] { after.set_value(); });
  posted.set_value();
  EXPECT_EQ(after.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

}  // namespace
}  // namespace vn::app
