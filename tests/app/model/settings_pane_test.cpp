// The settings panes' text form, which the relaunch memory keeps, both ways.
#include <gtest/gtest.h>

#include <unordered_set>

#include "model/settings_pane.h"

namespace vn::app {
namespace {

using PaneKind = SettingsPane::Kind;

TEST(SettingsPaneTest, RestoreKeys) {
  const std::pair<SettingsPane, std::string> rows[] = {
      {{PaneKind::kAccount, "op-1"}, "account:op-1"},
      {{PaneKind::kNewAccount, "bitwarden"}, "addSource"},
      {{PaneKind::kRule, "abc"}, "rule:abc"},
      {{PaneKind::kGeneral, ""}, "general"},
      {{PaneKind::kSources, ""}, "sources"},
      {{PaneKind::kSafari, ""}, "safari"},
      {{PaneKind::kVault, ""}, "vault"},
      {{PaneKind::kImportFolder, ""}, "importFolder"},
      {{PaneKind::kAddSource, ""}, "addSource"},
      {{PaneKind::kRules, ""}, "rules"},
      {{PaneKind::kNewRule, ""}, "rules"},
      {{PaneKind::kActivity, ""}, "activity"},
      {{PaneKind::kDevices, ""}, "devices"},
      {{PaneKind::kMembership, ""}, "membership"},
      {{PaneKind::kRule, "a:b"}, "rule:a:b"},
  };
  for (const auto& [pane, key] : rows) {
    EXPECT_EQ(pane.restoreKey(), key);
    // Back again, except the two that share another pane's key.
    if (pane.kind == PaneKind::kNewAccount || pane.kind == PaneKind::kNewRule) continue;
    EXPECT_EQ(SettingsPane::FromRestoreKey(key), pane) << key;
  }
  for (std::string_view bad :
       {"", "rule:", "account:", "rule", "newRule", "newAccount", "General", "settings:general", "nonsense", ":abc"})
    EXPECT_EQ(SettingsPane::FromRestoreKey(bad), std::nullopt) << bad;
}

// Equal panes hash alike; the kind counts, so an account and a rule of one identifier differ.
TEST(SettingsPaneTest, Hash) {
  const std::hash<SettingsPane> h;
  EXPECT_EQ(h({PaneKind::kAccount, "x"}), h({PaneKind::kAccount, std::string("x")}));
  EXPECT_NE(h({PaneKind::kAccount, "x"}), h({PaneKind::kRule, "x"}));
  EXPECT_NE(h({PaneKind::kAccount, "x"}), h({PaneKind::kAccount, "y"}));
  const std::unordered_set<SettingsPane> set{
      {PaneKind::kAccount, "x"}, {PaneKind::kRule, "x"}, SettingsPane::General(), {PaneKind::kGeneral, ""}};
  EXPECT_EQ(set.size(), 3u);
  EXPECT_TRUE(set.contains({PaneKind::kRule, "x"}));
}

}  // namespace
}  // namespace vn::app
