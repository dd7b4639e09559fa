// Executors: where a piece of work runs. The core-service client is an actor: one
// SerialExecutor (a thread with a task queue) owns all of its state. Callers hand in the
// executor their completions run on (the application's main thread, an InlineExecutor in
// tests).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace vn::app {

using Task = std::move_only_function<void()>;

class Executor {
 public:
  virtual ~Executor();
  // Runs the task later, on the executor's own terms; callable from any thread.
  virtual void Post(Task task) = 0;
};

// Runs each task at once, on the thread that posts it.
class InlineExecutor final : public Executor {
 public:
  void Post(Task task) override { task(); }
};

// One thread that runs the posted tasks one at a time, in the order they were posted, and
// timed tasks once their delay has passed on CLOCK_BOOTTIME (which keeps counting while the
// machine sleeps, so a delay that ended during sleep runs soon after waking).
class SerialExecutor final : public Executor {
 public:
  // Starts the thread, named `name` (at most 15 bytes are kept).
  explicit SerialExecutor(const std::string& name);
  // The thread finishes the tasks already posted and ends; timed tasks not yet due are dropped.
  // From another thread this waits for that; from the executor's own thread (a task that
  // drops the last owner) it does not.
  ~SerialExecutor() override;
  SerialExecutor(const SerialExecutor&) = delete;
  SerialExecutor& operator=(const SerialExecutor&) = delete;

  void Post(Task task) override;
  // Runs the task on the thread once `delay` has passed; returns its number for Cancel.
  uint64_t PostAfter(std::chrono::nanoseconds delay, Task task);
  // Drops a timed task that has not started; a number that is unknown or done is ignored.
  void Cancel(uint64_t timer);
  // Whether the caller runs on this executor's thread.
  bool RunsHere() const { return std::this_thread::get_id() == id_; }

  struct Loop;  // the thread's state, private to executor.cpp

 private:
  std::shared_ptr<Loop> loop_;
  std::thread thread_;
  std::thread::id id_;
};

}  // namespace vn::app
