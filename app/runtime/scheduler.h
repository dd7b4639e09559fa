// Sleeps and timers on the continuous clock. Qt's timers (and CLOCK_MONOTONIC) stop while the
// machine sleeps, so an hourly sync would drift by every night; these timers run on
// CLOCK_BOOTTIME, and a deadline that passed during sleep fires soon after waking.
//
// Main thread only. Timers fire in deadline order (ties in the order they were made). A
// repeating timer's tolerance lets it fire up to that much late, so that it can share a wake-up
// with another timer. Wall time (for records) comes from vn::Clock, not from here.
#pragma once

#include <chrono>
#include <coroutine>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "base/clock.h"
#include "runtime/async.h"
#include "runtime/main_executor.h"

namespace vn::app {

using Duration = std::chrono::nanoseconds;

class Scheduler {
 public:
  using TimerId = uint64_t;
  // `exec`: where a cancelled sleep resumes its task.
  explicit Scheduler(Executor& exec) : exec_(exec) {}
  virtual ~Scheduler();

  virtual MonoTime Now() const = 0;
  // Runs fn once, `delay` from now.
  TimerId After(Duration delay, std::move_only_function<void()> fn);
  // Runs fn every `interval` (the first time one interval from now), each up to `tolerance`
  // late.
  TimerId Every(Duration interval, Duration tolerance, std::function<void()> fn);
  // Drops a timer; an unknown or finished one is ignored. Safe inside a timer's own function.
  void Cancel(TimerId id);
  size_t pending() const { return timers_.size(); }

  // co_await scheduler.Sleep(d): true when the time passed, false when the task was cancelled
  // first (it then resumes at once).
  class SleepAwaiter Sleep(Duration d);

 protected:
  // Runs every timer that is due at Now(), in order, then re-arms.
  void FireDue();
  // The earliest moment a wake-up is needed (the smallest deadline + tolerance), or nothing.
  std::optional<MonoTime> NextWake() const;
  // The earliest deadline, or nothing.
  std::optional<MonoTime> NextDeadline() const {
    if (timers_.empty()) return std::nullopt;
    return timers_.begin()->first;
  }
  // Told whenever the next wake-up may have changed.
  virtual void Rearm() = 0;

 private:
  struct Timer {
    TimerId id;
    Duration interval{0};  // zero: once
    Duration tolerance{0};
    std::shared_ptr<std::move_only_function<void()>> fn;
  };
  TimerId Add(MonoTime deadline, Timer t);
  std::multimap<MonoTime, Timer> timers_;
  TimerId next_id_ = 1;

 protected:
  Executor& exec_;
};

// The real scheduler: one timerfd on CLOCK_BOOTTIME watched by the Qt event loop.
class BootScheduler final : public Scheduler {
 public:
  explicit BootScheduler(Executor& exec);
  ~BootScheduler() override;
  MonoTime Now() const override { return BootClock().Now(); }

 private:
  void Rearm() override;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// For tests: time moves only by Advance, which fires the due timers in order, each at its own
// moment, and drains the main executor after each (so tasks woken by a timer run before the
// next one fires).
class FakeScheduler final : public Scheduler {
 public:
  explicit FakeScheduler(MainExecutor& exec) : Scheduler(exec), main_(exec) {}
  MonoTime Now() const override { return clock_.Now(); }
  void Advance(Duration d);
  const FakeMonotonicClock& clock() const { return clock_; }

 private:
  void Rearm() override {}
  MainExecutor& main_;
  FakeMonotonicClock clock_;
};

// The awaiter of Scheduler::Sleep.
class SleepAwaiter {
 public:
  SleepAwaiter(Scheduler& s, Executor& exec, Duration d) : s_(s), exec_(exec), d_(d) {}
  bool await_ready() const noexcept { return false; }
  template <class P>
  bool await_suspend(std::coroutine_handle<P> h) {
    cancel_ = h.promise().cancel;
    if (cancel_->cancelled()) return false;
    timer_ = s_.After(d_, [this, h] {
      done_ = true;
      cancel_->Forget(slot_);
      h.resume();
    });
    slot_ = cancel_->OnCancel([this, h] {
      s_.Cancel(timer_);
      exec_.Post([h] { h.resume(); });
    });
    return true;
  }
  bool await_resume() const { return done_; }

 private:
  Scheduler& s_;
  Executor& exec_;
  Duration d_;
  bool done_ = false;
  std::shared_ptr<CancelState> cancel_;
  size_t slot_ = SIZE_MAX;
  Scheduler::TimerId timer_ = 0;
};

inline SleepAwaiter Scheduler::Sleep(Duration d) { return SleepAwaiter(*this, exec_, d); }

}  // namespace vn::app
