/*
 * Computes, from plain values and without side effects, which settings pane to show and what
 * blocks a passwords pane. The two functions don't call each other: a plan's gated flag says that
 * a gate applies, and the gate state says what it shows.
 */
#include "model/settings_detail.h"

namespace vn::app {

DetailPlan PlanDetail(const std::optional<SettingsPane>& selection, const std::optional<Rule>& draft) {
  using Kind = SettingsPane::Kind;
  if (!selection) return {};
  DetailPlan plan;
  plan.pane = selection->kind;
  switch (selection->kind) {
    case Kind::kAccount:
      plan.gated = true;
      plan.identity = "acct-" + selection->value;
      break;
    case Kind::kNewAccount:
      plan.gated = true;
      // New rules use the same prefix; the pane kind, also part of the plan's equality, keeps the
      // two apart.
      plan.identity = "new-" + selection->value;
      break;
    case Kind::kRule:
      plan.gated = true;
      plan.identity = "rule-" + selection->value;
      break;
    case Kind::kNewRule:
      plan.gated = true;
      if (draft) plan.identity = "new-" + draft->id;
      break;
    case Kind::kActivity:
      plan.gated = true;
      break;
    default:
      break;
  }
  return plan;
}

GateState PasswordsGateState(bool ready, const std::optional<CoreStatus>& core, PasswordsPhase passwords) {
  if (!ready || !core || !core->account) return GateState::kSetUpFirst;
  // An unset value counts as off, just like false.
  if (core->passwords != std::optional<bool>(true)) return GateState::kTurnOn;
  switch (passwords) {
    case PasswordsPhase::kOff:
    case PasswordsPhase::kStarting:
      return GateState::kOpening;
    case PasswordsPhase::kFailed:
      return GateState::kFailed;
    case PasswordsPhase::kReady:
      break;
  }
  return GateState::kOpen;
}

}  // namespace vn::app
