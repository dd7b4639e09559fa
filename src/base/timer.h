// A one-shot timer that can be restarted, running its callback on a thread of its own. The
// thread starts with the first Reset and ends when the timer goes; the destructor cancels a
// pending run and waits for a running callback to finish, so a callback must not destroy its
// own timer. Callbacks that reach an object which may be gone should hold a weak reference.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace vn {

class OneShotTimer {
 public:
  explicit OneShotTimer(std::function<void()> fn) : fn_(std::move(fn)) {}
  ~OneShotTimer();
  OneShotTimer(const OneShotTimer&) = delete;
  OneShotTimer& operator=(const OneShotTimer&) = delete;

  // Arms the timer to run the callback once, d from now; a pending run is moved there.
  void Reset(std::chrono::nanoseconds d);
  // Cancels a pending run (a running callback finishes).
  void Stop();

 private:
  void Loop();

  std::function<void()> fn_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::thread thread_;
  bool armed_ = false;
  bool quit_ = false;
  std::chrono::steady_clock::time_point at_;
};

}  // namespace vn
