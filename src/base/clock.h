// Clocks. Wall-clock time (for records and logs) comes from a Clock; elapsed time (for
// deadlines and intervals) from a MonotonicClock. Both are interfaces so tests can fix time.
#pragma once

#include <chrono>
#include <mutex>

#include "base/time.h"

namespace vn {

class Clock {
 public:
  virtual ~Clock();
  // The current time, in the zone offset of the local time zone.
  virtual Time Now() const = 0;
};

// The system's wall clock; the offset is the local zone's at that moment.
const Clock& SystemClock();

// A clock that shows what it was set to; safe to use from several threads.
class FixedClock : public Clock {
 public:
  explicit FixedClock(Time t = Time{}) : t_(t) {}
  Time Now() const override;
  void Set(Time t);
  void Advance(std::chrono::nanoseconds d);

 private:
  mutable std::mutex mu_;
  Time t_;
};

// A point on a monotonic time line. Points from different MonotonicClocks do not compare.
using MonoTime = std::chrono::steady_clock::time_point;

class MonotonicClock {
 public:
  virtual ~MonotonicClock();
  virtual MonoTime Now() const = 0;
};

// CLOCK_MONOTONIC: stops while the machine sleeps. For restart windows and short waits.
const MonotonicClock& SteadyClock();
// CLOCK_BOOTTIME: keeps counting while the machine sleeps. For deadlines that must expire on
// the wall-clock schedule even across sleep.
const MonotonicClock& BootClock();

// A monotonic clock that moves only when told; safe to use from several threads.
class FakeMonotonicClock : public MonotonicClock {
 public:
  FakeMonotonicClock() = default;
  MonoTime Now() const override;
  void Advance(std::chrono::nanoseconds d);

 private:
  mutable std::mutex mu_;
  MonoTime t_{std::chrono::hours(1)};
};

}  // namespace vn
