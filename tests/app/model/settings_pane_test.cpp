// The settings panes' text form, which the relaunch memory keeps, both ways.
#include <gtest/gtest.h>

#include <unordered_set>

#include "model/settings_pane.h"

namespace vn::app {
namespace {

using Kind = SettingsPane::Kind;

TEST(SettingsPaneTest, RestoreKeys) {
  const std::pair<SettingsPane, std::string> rows[] = {
      {{Kind::kAccount, "op-1"}, "account:op-1"},
      {{Kind::kNewAccount, "bitwarden"}, "addSource"},
      {{Kind::kRule, "abc"}, "rule:abc"},
      {{Kind::kGeneral, ""}, "general"},
      {{Kind::kSources, ""}, "sources"},
      {{Kind::kSafari, ""}, "safari"},
      {{Kind::kVault, ""}, "vault"},
      {{Kind::kImportFolder, ""}, "importFolder"},
      {{Kind::kAddSource, ""}, "addSource"},
      {{Kind::kRules, ""}, "rules"},
      {{Kind::kNewRule, ""}, "rules"},
      {{Kind::kActivity, ""}, "activity"},
      {{Kind::kDevices, ""}, "devices"},
      {{Kind::kMembership, ""}, "membership"},
      {{Kind::kRule, "a:b"}, "rule:a:b"},
  };
  for (const auto& [pane, key] : rows) {
    EXPECT_EQ(pane.restoreKey(), key);
    // Back again, except the two that share another pane's key.
    if (pane.kind == Kind::kNewAccount || pane.kind == Kind::kNewRule) continue;
    EXPECT_EQ(SettingsPane::FromRestoreKey(key), pane) << key;
  }
  for (std::string_view bad :
       {"", "rule:", "account:", "rule", "newRule", "newAccount", "General", "settings:general", "nonsense", ":abc"})
    EXPECT_EQ(SettingsPane::FromRestoreKey(bad), std::nullopt) << bad;
}

// Equal panes hash alike; the kind counts, so an account and a rule of one identifier differ.
TEST(SettingsPaneTest, Hash) {
  const std::hash<SettingsPane> h;
  EXPECT_EQ(h({Kind::kAccount, "x"}), h({Kind::kAccount, std::string("x")}));
  EXPECT_NE(h({Kind::kAccount, "x"}), h({Kind::kRule, "x"}));
  EXPECT_NE(h({Kind::kAccount, "x"}), h({Kind::kAccount, "y"}));
  const std::unordered_set<SettingsPane> set{
      {Kind::kAccount, "x"}, {Kind::kRule, "x"}, SettingsPane::General(), {Kind::kGeneral, ""}};
  EXPECT_EQ(set.size(), 3u);
  EXPECT_TRUE(set.contains({Kind::kRule, "x"}));
}

}  // namespace
}  // namespace vn::app
