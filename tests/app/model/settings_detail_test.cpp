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

}  // namespace
}  // namespace vn::app
