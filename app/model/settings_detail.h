// What the settings window's detail area shows for a selection: which pane, whether the detail
// area puts it behind the passwords gate, and the identity that decides whether a pane is kept
// or made anew. A pane is kept while its plan stays equal; no selection and General share one
// pane, and two accounts (two rules, two new-account kinds, two draft rules) differ by identity,
// so typed text never carries over from one to the other.
#pragma once

#include <optional>
#include <string>

#include "coreclient/records.h"
#include "model/passwords_side.h"
#include "model/settings_pane.h"
#include "pwlink/records.h"

namespace vn::app {

struct DetailPlan {
  SettingsPane::Kind pane = SettingsPane::Kind::kGeneral;
  bool gated = false;    // wrapped in the gate by the detail area (others gate themselves or never)
  std::string identity;  // "" for panes of which there is only one
  friend bool operator==(const DetailPlan&, const DetailPlan&) = default;
};

// `draft` is the rule being created, whose identifier names a new-rule pane.
DetailPlan PlanDetail(const std::optional<SettingsPane>& selection, const std::optional<Rule>& draft);

// What stands between a passwords pane and the user, the first that applies: this computer is
// not set up (or the app model is still starting, or the core's status is missing or has no
// account), passwords are off for it, the passwords side is not running yet, it failed to
// start; otherwise nothing, and the pane shows.
enum class GateState { kSetUpFirst, kTurnOn, kOpening, kFailed, kOpen };
// `ready`: the app model's phase is ready.
GateState PasswordsGateState(bool ready, const std::optional<CoreStatus>& core, PasswordsPhase passwords);

}  // namespace vn::app
