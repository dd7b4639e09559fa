/*
 * Polls the gap between the two clocks on a repeating timer and calls the wake callback when it
 * has grown by two seconds or more since the previous check.
 */
#include "model/wake.h"

#include <time.h>

namespace vn::app {

namespace {

Duration Read(clockid_t id) {
  timespec ts{};
  ::clock_gettime(id, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

}  // namespace

Duration ClockJumpWake::Slept() { return Read(CLOCK_BOOTTIME) - Read(CLOCK_MONOTONIC); }

ClockJumpWake::ClockJumpWake(Scheduler& scheduler, std::function<void()> onWake, std::function<Duration()> slept)
    : scheduler_(scheduler), on_wake_(std::move(onWake)), slept_(std::move(slept)), last_(slept_()) {
  timer_ = scheduler_.Every(kCheck, std::chrono::seconds(1), [this] {
    const Duration now = slept_();
    const bool woke = now - last_ >= kJump;
    // Updated on every tick, so one sleep is reported once and smaller growths never add up to a
    // wake.
    last_ = now;
    if (woke) on_wake_();
  });
}

ClockJumpWake::~ClockJumpWake() { scheduler_.Cancel(timer_); }

}  // namespace vn::app
