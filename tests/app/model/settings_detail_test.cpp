// Which pane the detail area shows for a selection, behind the gate or not, and when it is kept.
#include <gtest/gtest.h>

#include "model/settings_detail.h"

namespace vn::app {
namespace {

using Kind = SettingsPane::Kind;

TEST(SettingsDetailTest, Plans) {
  Rule draft;
  draft.id = "d1";
  struct Row {
    std::optional<SettingsPane> selection;
    std::optional<Rule> draft;
    DetailPlan plan;
  };
  const Row rows[] = {
      {std::nullopt, std::nullopt, {Kind::kGeneral, false, ""}},
      {SettingsPane::General(), std::nullopt, {Kind::kGeneral, false, ""}},
      {SettingsPane{Kind::kSources, {}}, std::nullopt, {Kind::kSources, false, ""}},
      {SettingsPane{Kind::kSafari, {}}, std::nullopt, {Kind::kSafari, false, ""}},
      {SettingsPane{Kind::kVault, {}}, std::nullopt, {Kind::kVault, false, ""}},
      {SettingsPane{Kind::kAccount, "op-1"}, std::nullopt, {Kind::kAccount, true, "acct-op-1"}},
      {SettingsPane{Kind::kImportFolder, {}}, std::nullopt, {Kind::kImportFolder, false, ""}},
      {SettingsPane{Kind::kAddSource, {}}, std::nullopt, {Kind::kAddSource, false, ""}},
      {SettingsPane{Kind::kNewAccount, "bitwarden"}, std::nullopt, {Kind::kNewAccount, true, "new-bitwarden"}},
      {SettingsPane{Kind::kRules, {}}, std::nullopt, {Kind::kRules, false, ""}},
      {SettingsPane::Rule("r1"), std::nullopt, {Kind::kRule, true, "rule-r1"}},
      {SettingsPane{Kind::kNewRule, {}}, draft, {Kind::kNewRule, true, "new-d1"}},
      {SettingsPane{Kind::kNewRule, {}}, std::nullopt, {Kind::kNewRule, true, ""}},
      {SettingsPane{Kind::kActivity, {}}, std::nullopt, {Kind::kActivity, true, ""}},
      {SettingsPane{Kind::kDevices, {}}, std::nullopt, {Kind::kDevices, false, ""}},
      {SettingsPane{Kind::kMembership, {}}, std::nullopt, {Kind::kMembership, false, ""}},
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
  EXPECT_EQ(plan(SettingsPane{Kind::kAccount, "a"}), plan(SettingsPane{Kind::kAccount, "a"}));
  EXPECT_EQ(plan(std::nullopt), plan(SettingsPane::General()));
  EXPECT_NE(plan(SettingsPane{Kind::kAccount, "a"}), plan(SettingsPane{Kind::kAccount, "b"}));
  EXPECT_NE(plan(SettingsPane{Kind::kAccount, "x"}), plan(SettingsPane::Rule("x")));
  EXPECT_NE(plan(SettingsPane{Kind::kNewAccount, "keepass"}), plan(SettingsPane{Kind::kNewAccount, "bitwarden"}));
  Rule d1, d2;
  d1.id = "d1";
  d2.id = "d2";
  EXPECT_NE(PlanDetail(SettingsPane{Kind::kNewRule, {}}, d1), PlanDetail(SettingsPane{Kind::kNewRule, {}}, d2));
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
