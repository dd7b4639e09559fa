// Which pane the detail area shows for a selection, behind the gate or not, and when it is kept.
#include <gtest/gtest.h>

#include "model/settings_detail.h"

namespace vn::app {
namespace {

using PaneKind = SettingsPane::Kind;

TEST(SettingsDetailTest, Plans) {
  Rule draft;
  draft.id = "d1";
  struct Row {
    std::optional<SettingsPane> selection;
    std::optional<Rule> draft;
    DetailPlan plan;
  };
  const Row rows[] = {
      {std::nullopt, std::nullopt, {PaneKind::kGeneral, false, ""}},
      {SettingsPane::General(), std::nullopt, {PaneKind::kGeneral, false, ""}},
      {SettingsPane{PaneKind::kSources, {}}, std::nullopt, {PaneKind::kSources, false, ""}},
      {SettingsPane{PaneKind::kSafari, {}}, std::nullopt, {PaneKind::kSafari, false, ""}},
      {SettingsPane{PaneKind::kVault, {}}, std::nullopt, {PaneKind::kVault, false, ""}},
      {SettingsPane{PaneKind::kAccount, "op-1"}, std::nullopt, {PaneKind::kAccount, true, "acct-op-1"}},
      {SettingsPane{PaneKind::kImportFolder, {}}, std::nullopt, {PaneKind::kImportFolder, false, ""}},
      {SettingsPane{PaneKind::kAddSource, {}}, std::nullopt, {PaneKind::kAddSource, false, ""}},
      {SettingsPane{PaneKind::kNewAccount, "bitwarden"}, std::nullopt, {PaneKind::kNewAccount, true, "new-bitwarden"}},
      {SettingsPane{PaneKind::kRules, {}}, std::nullopt, {PaneKind::kRules, false, ""}},
      {SettingsPane::Rule("r1"), std::nullopt, {PaneKind::kRule, true, "rule-r1"}},
      {SettingsPane{PaneKind::kNewRule, {}}, draft, {PaneKind::kNewRule, true, "new-d1"}},
      {SettingsPane{PaneKind::kNewRule, {}}, std::nullopt, {PaneKind::kNewRule, true, ""}},
      {SettingsPane{PaneKind::kActivity, {}}, std::nullopt, {PaneKind::kActivity, true, ""}},
      {SettingsPane{PaneKind::kDevices, {}}, std::nullopt, {PaneKind::kDevices, false, ""}},
      {SettingsPane{PaneKind::kMembership, {}}, std::nullopt, {PaneKind::kMembership, false, ""}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.selection ? r.selection->restoreKey() + " " + r.selection->value : "none");
    EXPECT_EQ(PlanDetail(r.selection, r.draft), r.plan);
  }
}

// Two accounts, two kinds being added or an account and a rule of one identifier never share a
// pane; the same account again, or no selection and General, do.
TEST(SettingsDetailTest, KeptOrMadeAnew) {
  auto plan = [](std::optional<SettingsPane> p) { return PlanDetail(p, std::nullopt); };
  EXPECT_EQ(plan(SettingsPane{PaneKind::kAccount, "a"}), plan(SettingsPane{PaneKind::kAccount, "a"}));
  EXPECT_EQ(plan(std::nullopt), plan(SettingsPane::General()));
  EXPECT_NE(plan(SettingsPane{PaneKind::kAccount, "a"}), plan(SettingsPane{PaneKind::kAccount, "b"}));
  EXPECT_NE(plan(SettingsPane{PaneKind::kAccount, "x"}), plan(SettingsPane::Rule("x")));
  EXPECT_NE(plan(SettingsPane{PaneKind::kNewAccount, "keepass"}),
            plan(SettingsPane{PaneKind::kNewAccount, "bitwarden"}));
  Rule d1, d2;
  d1.id = "d1";
  d2.id = "d2";
  EXPECT_NE(PlanDetail(SettingsPane{PaneKind::kNewRule, {}}, d1), PlanDetail(SettingsPane{PaneKind::kNewRule, {}}, d2));
}

// The gate's states, the first that applies: the app model not ready, no account in the core's
// status (or no status), passwords off, the passwords side off or starting, ready, failed.
TEST(SettingsDetailTest, GateStates) {
  auto core = [](bool account, std::optional<bool> passwords) {
    CoreStatus s;
    s.account = account;
    s.passwords = passwords;
    return std::optional<CoreStatus>(s);
  };
  using P = PasswordsPhase;
  struct Row {
    const char* what;
    bool ready;
    std::optional<CoreStatus> core;
    PasswordsPhase phase;
    GateState want;
  };
  const Row rows[] = {
      {"app not ready", false, core(true, true), P::kReady, GateState::kSetUpFirst},
      {"app not ready wins over a failed side", false, core(true, true), P::kFailed, GateState::kSetUpFirst},
      {"no core status", true, std::nullopt, P::kReady, GateState::kSetUpFirst},
      {"no account", true, core(false, true), P::kReady, GateState::kSetUpFirst},
      {"passwords absent", true, core(true, std::nullopt), P::kReady, GateState::kTurnOn},
      {"passwords off", true, core(true, false), P::kFailed, GateState::kTurnOn},
      {"side off", true, core(true, true), P::kOff, GateState::kOpening},
      {"side starting", true, core(true, true), P::kStarting, GateState::kOpening},
      {"side ready", true, core(true, true), P::kReady, GateState::kOpen},
      {"side failed", true, core(true, true), P::kFailed, GateState::kFailed},
  };
  for (const Row& r : rows) EXPECT_EQ(PasswordsGateState(r.ready, r.core, r.phase), r.want) << r.what;
}

}  // namespace
}  // namespace vn::app
