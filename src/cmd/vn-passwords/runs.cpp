// Rule runs: previewing a rule, carrying it out, and declining a held plan.
#include "cmd/vn-passwords/app.h"

namespace vn::pw::service {

Result<engine::RunPlan> App::Plan(const Context&, const model::Rule&) { return Unexpected(ErrNotAvailable); }

SyncOutcome App::Sync(const Context&, bool, std::string_view, bool, const model::Rule&) {
  SyncOutcome o;
  o.err = ErrNotAvailable;
  return o;
}

Error App::Decline(const Context&, std::string_view, const model::Rule&) { return ErrNotAvailable; }

bool App::Declined(const engine::RunPlan&, const model::Rule&) { return false; }

}  // namespace vn::pw::service
