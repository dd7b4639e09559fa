/*
 * Provides the wall clock, two monotonic system clocks and two clocks that move only when told.
 * The system clocks ask the kernel on each call and hold no changing state; the settable ones keep
 * a single time point behind a mutex.
 */
#include "base/clock.h"

#include <time.h>

#include <cstdlib>

namespace vn {

Clock::~Clock() = default;
MonotonicClock::~MonotonicClock() = default;

namespace {

class SystemClockImpl final : public Clock {
 public:
  Time Now() const override {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm local;
    time_t secs = ts.tv_sec;
    Time t;
    t.unix_nanos = int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    // The offset is looked up for this very second, so it follows daylight saving changes. It is 0
    // when the conversion fails.
    t.offset = localtime_r(&secs, &local) != nullptr ? static_cast<int32_t>(local.tm_gmtoff) : 0;
    return t;
  }
};

class PosixMonotonic final : public MonotonicClock {
 public:
  explicit PosixMonotonic(clockid_t id) : id_(id) {}
  MonoTime Now() const override {
    struct timespec ts;
    // MonoTime has no error value, so a failed reading ends the process rather than return an
    // uninitialised time.
    if (clock_gettime(id_, &ts) != 0) std::abort();
    // Both system clocks return the same type, so the compiler does not catch a mix of their time
    // points.
    return MonoTime(std::chrono::duration_cast<MonoTime::duration>(std::chrono::seconds(ts.tv_sec) +
                                                                   std::chrono::nanoseconds(ts.tv_nsec)));
  }

 private:
  clockid_t id_;
};

}  // namespace

// The process's clocks are never destroyed: a thread still running while the process exits
// (an executor's loop, a timer) may read them after static destructors have run.
const Clock& SystemClock() {
  static const auto* c = new SystemClockImpl();
  return *c;
}

Time FixedClock::Now() const {
  std::lock_guard lock(mu_);
  return t_;
}

void FixedClock::Set(Time t) {
  std::lock_guard lock(mu_);
  t_ = t;
}

// A negative d moves the clock back; the zone offset stays as it was.
void FixedClock::Advance(std::chrono::nanoseconds d) {
  std::lock_guard lock(mu_);
  t_.unix_nanos += d.count();
}

const MonotonicClock& SteadyClock() {
  static const auto* c = new PosixMonotonic(CLOCK_MONOTONIC);
  return *c;
}

const MonotonicClock& BootClock() {
  static const auto* c = new PosixMonotonic(CLOCK_BOOTTIME);
  return *c;
}

MonoTime FakeMonotonicClock::Now() const {
  std::lock_guard lock(mu_);
  return t_;
}

void FakeMonotonicClock::Advance(std::chrono::nanoseconds d) {
  std::lock_guard lock(mu_);
  t_ += std::chrono::duration_cast<MonoTime::duration>(d);
}

}  // namespace vn
