/*
 * Keeps one worker thread that sleeps on the condition variable until a deadline, Reset, Stop or
 * destruction gives it something to do; mu_ guards the flags and the deadline.
 */
#include "base/timer.h"

namespace vn {

OneShotTimer::~OneShotTimer() {
  {
    std::lock_guard<std::mutex> l(mu_);
    quit_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void OneShotTimer::Reset(std::chrono::nanoseconds d) {
  {
    std::lock_guard<std::mutex> l(mu_);
    at_ = std::chrono::steady_clock::now() + d;
    armed_ = true;
    if (!thread_.joinable()) thread_ = std::thread([this] { Loop(); });
  }
  cv_.notify_all();
}

void OneShotTimer::Stop() {
  {
    std::lock_guard<std::mutex> l(mu_);
    armed_ = false;
  }
  cv_.notify_all();
}

void OneShotTimer::Loop() {
  std::unique_lock<std::mutex> l(mu_);
  while (!quit_) {
    if (!armed_) {
      cv_.wait(l);
      continue;
    }
    if (std::chrono::steady_clock::now() < at_) {
      cv_.wait_until(l, at_);
      continue;
    }
    // Cleared before the callback, so that a Reset made inside it stays in force. The lock is
    // released for the call because Reset and Stop take it.
    armed_ = false;
    l.unlock();
    fn_();
    l.lock();
  }
}

}  // namespace vn
