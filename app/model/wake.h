// Wake-ups of the computer. The continuous clock (CLOCK_BOOTTIME) keeps counting while the
// machine sleeps and the monotonic one does not, so their difference grows by the time spent
// asleep; a coarse timer that sees it jump reports a wake. (logind's PrepareForSleep on the
// system bus says the same sooner; the application's shell adds it where a bus is at hand.)
#pragma once

#include <chrono>
#include <functional>

#include "runtime/scheduler.h"

namespace vn::app {

class WakeSource {
 public:
  virtual ~WakeSource() = default;
};

class ClockJumpWake final : public WakeSource {
 public:
  // The time asleep so far: CLOCK_BOOTTIME minus CLOCK_MONOTONIC.
  static Duration Slept();
  static constexpr Duration kCheck = std::chrono::seconds(5);
  static constexpr Duration kJump = std::chrono::seconds(2);

  // `slept`: the reading (tests hand in their own).
  ClockJumpWake(Scheduler& scheduler, std::function<void()> onWake, std::function<Duration()> slept = Slept);
  ~ClockJumpWake() override;

 private:
  Scheduler& scheduler_;
  std::function<void()> on_wake_;
  std::function<Duration()> slept_;
  Duration last_;
  Scheduler::TimerId timer_;
};

}  // namespace vn::app
