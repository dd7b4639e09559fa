// The main thread's executor: work posted from any thread runs on the thread of the Qt
// application object, one task at a time, in the order it was posted, on a later turn of the
// event loop (never inside the caller).
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "coreclient/executor.h"

class QObject;

namespace vn::app {

class MainExecutor final : public Executor {
 public:
  // Binds to the thread that creates it, which must be the thread of the application object
  // (created before this).
  MainExecutor();
  ~MainExecutor() override;
  MainExecutor(const MainExecutor&) = delete;
  MainExecutor& operator=(const MainExecutor&) = delete;

  void Post(Task task) override;
  // Runs the tasks posted so far, and those they post, until none is left; on the main thread
  // only. Returns how many ran. (Tests and the fake scheduler drain with it.)
  size_t RunPending();
  bool RunsHere() const { return std::this_thread::get_id() == thread_; }

  // The executor of the process, made by the first call (on the main thread).
  static const std::shared_ptr<MainExecutor>& Shared();

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::thread::id thread_;
};

}  // namespace vn::app
