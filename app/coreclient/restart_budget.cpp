/*
 * Keeps one timestamp per exit, pruned only when a start is checked.
 */
#include "coreclient/restart_budget.h"

namespace vn::app {

bool RestartBudget::MayStart() {
  const MonoTime now = clock_.Now();
  // An exit exactly 60 s old no longer counts.
  std::erase_if(exits_, [&](MonoTime t) { return now - t >= kWindow; });
  return exits_.size() < kLimit;
}

void RestartBudget::Exited() { exits_.push_back(clock_.Now()); }

}  // namespace vn::app
