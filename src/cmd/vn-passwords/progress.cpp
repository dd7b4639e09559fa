// Progress of the running rule, on its way to the server's busy description.
#include "cmd/vn-passwords/app.h"

namespace vn::pw::service {

void App::ReportProgress(RuleProgress p) {
  if (!on_progress) return;
  p.updated = clock.Now();
  on_progress(std::move(p));
}

engine::ProgressHook App::ProgressReporter(std::string rule_id) {
  if (!on_progress) return nullptr;
  Time started = clock.Now();
  return [this, rule_id = std::move(rule_id), started](engine::Progress p) {
    RuleProgress rp;
    rp.rule_id = rule_id;
    rp.phase = std::string(kPhaseApplying);
    rp.started = started;
    rp.progress = std::move(p);
    ReportProgress(std::move(rp));
  };
}

}  // namespace vn::pw::service
