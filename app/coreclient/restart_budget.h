// How often a service program (vantrel-core, vantrel-passwords) may end on its own before the
// application stops starting it again: a start is refused while kLimit exits lie within the
// last kWindow. Times come from a monotonic clock (the links use CLOCK_BOOTTIME), so setting
// the wall clock back or forth neither refuses nor allows a start.
//
// Not thread-safe: each link keeps its budget on its own thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <vector>

#include "base/clock.h"

namespace vn::app {

class RestartBudget {
 public:
  static constexpr std::chrono::seconds kWindow{60};
  static constexpr size_t kLimit = 5;

  explicit RestartBudget(const MonotonicClock& clock) : clock_(clock) {}

  // Forgets the exits that have left the window; then whether a start may go ahead.
  bool MayStart();
  // Records an exit the program was not told to make, at the clock's now.
  void Exited();
  // The exits recorded, those that have left the window included until the next MayStart.
  size_t exits() const { return exits_.size(); }

 private:
  const MonotonicClock& clock_;
  std::vector<MonoTime> exits_;
};

}  // namespace vn::app
