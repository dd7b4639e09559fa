/*
 * Checks the permission rows that PermissionRows builds from a PermissionsInput, and whether
 * ShowsTurnOffRow wants its row for the same input. Small builders make the core status, the
 * accounts and the rules; a table pairs each input with the rows wanted, and one loop compares
 * their number, order, title, state, detail text and settings pane. The symbols are compared after
 * the loop, on an input that yields all three rows.
 */
#include "model/permissions.h"

#include <gtest/gtest.h>

#include "app/model/model_helpers.h"

namespace vn::app {
namespace {

using PaneKind = SettingsPane::Kind;

// The optional arguments let a case tell an absent member from a false one. With safari_off left
// out and an account present, the table wants the Safari row on.
CoreStatus Core(bool account, std::optional<bool> passwords, std::optional<bool> safari_off = std::nullopt) {
  CoreStatus s = testing::StatusOf(account, account);
  s.passwords = passwords;
  s.safari.off = safari_off;
  return s;
}

// The wanted texts show how many accounts there are and not which, so the kind can be the same for
// all.
ConnectorStatus Account(std::string id) {
  ConnectorStatus c;
  c.id = std::move(id);
  c.kind = "1password";
  return c;
}

// Makes one rule for each flag, its id taken from the position: {true, false, true} gives r0 and
// r2 switched on and r1 off, which the table wants counted as "2 rules on".
StatusResult Rules(std::vector<bool> enabled, std::optional<bool> imports = std::nullopt) {
  StatusResult s;
  for (size_t i = 0; i < enabled.size(); ++i) {
    RuleStatus r;
    r.rule.id = "r" + std::to_string(i);
    r.rule.enabled = enabled[i];
    s.rules.push_back(r);
  }
  // Without a value the imports member stays unset; false gives a present member that is off. The
  // table wants the same Off row for both.
  if (imports) {
    ImportsInfo in;
    in.on = *imports;
    s.imports = in;
  }
  return s;
}

struct Row {
  std::string title;
  bool on;
  std::string detail;
  PaneKind opens;
};

TEST(PermissionsTest, RowsOverFixtures) {
  const std::string safari_on = "On. Syncs Safari's bookmarks from the folder you chose.";
  const std::string imports_off = "Off. Vantrel doesn't look in any folder for password exports.";
  const std::string imports_on = "On. Imports password exports you put in the folder you chose, then deletes them.";
  struct Case {
    const char* name;
    PermissionsInput in;
    std::vector<Row> want;
    bool turn_off;
  };
  // The passwords member decides the length: absent or false leaves the Safari row alone, even
  // with accounts and rules given, while true adds the Passwords and Import Folder rows. The
  // turn-off row is wanted in just those longer cases.
  const std::vector<Case> cases = {
      {"no core status",
       {std::nullopt, false, {Account("a")}, Rules({true})},
       {{"Safari Bookmarks", false, "Off until you set up Vantrel and choose Safari's folder.", PaneKind::kSafari}},
       false},
      {"Safari off without an account",
       {Core(false, std::nullopt, true), false, {}, std::nullopt},
       {{"Safari Bookmarks", false, "Off. Vantrel doesn't open Safari's bookmarks on this Mac.", PaneKind::kSafari}},
       false},
      {"Safari off with an account, paused",
       {Core(true, false, true), true, {}, std::nullopt},
       {{"Safari Bookmarks", false, "Off. Vantrel doesn't open Safari's bookmarks on this Mac.", PaneKind::kSafari}},
       false},
      {"paused",
       {Core(true, false), true, {}, std::nullopt},
       {{"Safari Bookmarks", true, "On, paused. Syncs Safari's bookmarks from the folder you chose.",
         PaneKind::kSafari}},
       false},
      {"passwords member absent",
       {Core(true, std::nullopt), false, {Account("a")}, Rules({true})},
       {{"Safari Bookmarks", true, safari_on, PaneKind::kSafari}},
       false},
      {"passwords on, no passwords status",
       {Core(true, true), false, {}, std::nullopt},
       {{"Safari Bookmarks", true, safari_on, PaneKind::kSafari},
        {"Passwords", true, "On. Opens only what you added: no password manager accounts, no rules on.",
         PaneKind::kVault},
        {"Import Folder", false, imports_off, PaneKind::kImportFolder}},
       true},
      {"two accounts, one enabled rule, imports on",
       {Core(true, true), false, {Account("a"), Account("b")}, Rules({true}, true)},
       {{"Safari Bookmarks", true, safari_on, PaneKind::kSafari},
        {"Passwords", true, "On. Opens only what you added: 2 password manager accounts, 1 rule on.", PaneKind::kVault},
        {"Import Folder", true, imports_on, PaneKind::kImportFolder}},
       true},
      {"one account, three rules with one disabled, imports present but off",
       {Core(true, true), false, {Account("a")}, Rules({true, false, true}, false)},
       {{"Safari Bookmarks", true, safari_on, PaneKind::kSafari},
        {"Passwords", true, "On. Opens only what you added: 1 password manager account, 2 rules on.", PaneKind::kVault},
        {"Import Folder", false, imports_off, PaneKind::kImportFolder}},
       true},
  };
  for (const Case& c : cases) {
    const std::vector<PermissionRow> rows = PermissionRows(c.in);
    // A wrong count has to end the test here, because the loop below indexes both lists by the
    // length of rows.
    ASSERT_EQ(rows.size(), c.want.size()) << c.name;
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].title, c.want[i].title) << c.name;
      EXPECT_EQ(rows[i].on, c.want[i].on) << c.name << " " << rows[i].title;
      EXPECT_EQ(rows[i].detail, c.want[i].detail) << c.name << " " << rows[i].title;
      // Compares the whole pane, so its second member must be empty too.
      EXPECT_EQ(rows[i].opens, (SettingsPane{c.want[i].opens, {}})) << c.name;
    }
    EXPECT_EQ(ShowsTurnOffRow(c.in), c.turn_off) << c.name;
  }
  // The same input as the case "passwords on, no passwords status", whose three rows were checked
  // above, so indexes 0 to 2 exist.
  const std::vector<PermissionRow> on = PermissionRows({Core(true, true), false, {}, std::nullopt});
  EXPECT_EQ(on[0].symbol, "safari");
  EXPECT_EQ(on[1].symbol, "lock.shield");
  EXPECT_EQ(on[2].symbol, "tray.and.arrow.down");
}

}  // namespace
}  // namespace vn::app
