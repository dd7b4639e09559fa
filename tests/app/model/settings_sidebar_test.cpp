// The sidebar's rows over the models' values: which destinations are listed, their titles,
// symbols, dimming, details and dots.
#include <gtest/gtest.h>

#include <map>

#include "model/settings_sidebar.h"

namespace vn::app {
namespace {

using PaneKind = SettingsPane::Kind;

// Account and unlocked are fixed to true, so the tests vary just two things. Passwords has three
// states, and the list tests expect absent and false to give the same short list; safari_off left
// out stays absent rather than false.
CoreStatus SidebarCore(std::optional<bool> passwords, std::optional<bool> safari_off = std::nullopt) {
  CoreStatus s;
  s.account = true;
  s.unlocked = true;
  s.passwords = passwords;
  s.safari.off = safari_off;
  return s;
}

// An empty label is a meaningful input here: the account made with id "bw-1" and label "" is
// expected to be listed as "bw-1".
ConnectorStatus SidebarAccount(std::string id, std::string kind, std::string label) {
  ConnectorStatus c;
  c.id = std::move(id);
  c.kind = std::move(kind);
  c.label = std::move(label);
  c.status = "ok";
  return c;
}

// Everything set here lives on the inner rule; the outer status keeps its defaults. An empty name
// makes the expected title the id, as with "r2".
RuleStatus RuleOf(std::string id, std::string name, std::string mode, bool enabled) {
  RuleStatus r;
  r.rule.id = std::move(id);
  r.rule.name = std::move(name);
  r.rule.mode = std::move(mode);
  r.rule.enabled = enabled;
  return r;
}

// Dots and progress by identifier, as the passwords model will give them.
class TableLooks final : public SidebarLooks {
 public:
  // An identifier missing from a map yields nullopt, which means no dot, and that differs from
  // holding any Health value. Tests fill these fields directly before asking for the rows.
  std::map<std::string, Health> accounts;
  std::map<std::string, Health> rules;
  std::map<std::string, std::string> progress;
  std::optional<Health> vault;
  std::optional<Health> imports;
  std::optional<Health> AccountHealth(const ConnectorStatus& c) const override { return Find(accounts, c.id); }
  std::optional<Health> RuleHealth(const RuleStatus& r) const override { return Find(rules, r.rule.id); }
  std::optional<Health> VaultHealth() const override { return vault; }
  std::optional<Health> ImportsHealth() const override { return imports; }
  // The map compares with plain std::less on strings and so cannot look up a string_view; the id
  // is copied into a std::string first.
  std::optional<std::string> ProgressShort(std::string_view id) const override {
    auto it = progress.find(std::string(id));
    return it == progress.end() ? std::nullopt : std::optional(it->second);
  }

 private:
  // Returns a copy of the value, so a result stays valid if the test changes the map afterwards. A
  // missing key is nullopt and, unlike operator[], adds no entry.
  template <class V>
  static std::optional<V> Find(const std::map<std::string, V>& m, const std::string& id) {
    auto it = m.find(id);
    return it == m.end() ? std::nullopt : std::optional(it->second);
  }
};

// Keeps the order and any duplicates, so comparing the result with a list checks placement and
// absence as well as wording.
std::vector<std::string> Titles(const std::vector<SidebarEntry>& rows) {
  std::vector<std::string> out;
  for (const SidebarEntry& e : rows) out.push_back(e.title);
  return out;
}

// The pointer goes into the caller's vector, which must outlive it and stay unchanged. The first
// match wins, and null means no row has that pane.
const SidebarEntry* Find(const std::vector<SidebarEntry>& rows, const SettingsPane& pane) {
  for (const SidebarEntry& e : rows)
    if (e.pane == pane) return &e;
  return nullptr;
}

using Titles_ = std::vector<std::string>;

TEST(SettingsSidebarTest, ListedDestinations) {
  // A status that is present but empty, as opposed to no status at all; with passwords on, both
  // are expected to give the same ten rows.
  const std::optional<StatusResult> empty_pw = StatusResult{};
  std::optional<StatusResult> full_pw = StatusResult{};
  // The "vantrel" connector labelled "Mine" must not appear as an account row, since the vault has
  // its own fixed row.
  full_pw->connectors = {SidebarAccount("own", "vantrel", "Mine"), SidebarAccount("op-1", "1password", "Work"),
                         SidebarAccount("bw-1", "bitwarden", "")};
  full_pw->rules = {RuleOf("r1", "Family mirror", "mirror", true), RuleOf("r2", "", "copy", true)};
  struct Row {
    const char* name;
    std::optional<CoreStatus> core;
    std::optional<StatusResult> pw;
    std::optional<SettingsPane> selection;
    Titles_ titles;
  };
  // The list expected while passwords are off. Some of these cases still pass full_pw, which
  // proves that its accounts and rules are ignored then. Selecting a new rule adds nothing either,
  // while selecting a new account does add its row.
  const Titles_ off = {"General", "Sources", "Safari Bookmarks", "Add Source…", "Devices", "Account"};
  const Row rows[] = {
      {"no status", std::nullopt, full_pw, std::nullopt, off},
      {"passwords absent", SidebarCore(std::nullopt), full_pw, SettingsPane::General(), off},
      {"passwords false", SidebarCore(false), full_pw, SettingsPane::General(), off},
      {"off, adding an account",
       SidebarCore(false),
       std::nullopt,
       SettingsPane{PaneKind::kNewAccount, "1password"},
       {"General", "Sources", "Safari Bookmarks", "New 1Password Account", "Add Source…", "Devices", "Account"}},
      {"off, a new rule selected", SidebarCore(false), std::nullopt, SettingsPane{PaneKind::kNewRule, {}}, off},
      {"on, nothing yet",
       SidebarCore(true),
       empty_pw,
       std::nullopt,
       {"General", "Sources", "Safari Bookmarks", "Vantrel Passwords", "Import Folder", "Add Source…", "Rules",
        "Activity", "Devices", "Account"}},
      {"on, no passwords status",
       SidebarCore(true),
       std::nullopt,
       std::nullopt,
       {"General", "Sources", "Safari Bookmarks", "Vantrel Passwords", "Import Folder", "Add Source…", "Rules",
        "Activity", "Devices", "Account"}},
      {"on, accounts and rules, the own vault not an account; empty names listed by id",
       SidebarCore(true),
       full_pw,
       SettingsPane{PaneKind::kNewRule, {}},
       {"General", "Sources", "Safari Bookmarks", "Vantrel Passwords", "Work", "bw-1", "Import Folder", "Add Source…",
        "Rules", "Family mirror", "r2", "New Rule", "Activity", "Devices", "Account"}},
  };
  // Only titles are compared in this test, so the looks need no content.
  const NoSidebarLooks looks;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::vector<SidebarEntry> got = SidebarEntries({&r.core, Health::kOk, &r.pw, &r.selection}, looks);
    EXPECT_EQ(Titles(got), r.titles);
  }
}

TEST(SettingsSidebarTest, RowLooks) {
  const std::optional<CoreStatus> core = SidebarCore(true, true);
  std::optional<StatusResult> pw = StatusResult{};
  pw->connectors = {SidebarAccount("op-1", "1password", "Work")};
  // "sideways" is a mode outside the copy, move and mirror used elsewhere; its row is expected to
  // fall back to the same arrow as copy. Rule "x" is disabled, so it must stay listed but dimmed.
  pw->rules = {RuleOf("c", "Copy", "copy", true), RuleOf("o", "Other", "sideways", true),
               RuleOf("m", "Move", "move", true), RuleOf("x", "Mirror", "mirror", false)};
  const std::optional<SettingsPane> selection = SettingsPane{PaneKind::kNewAccount, "bitwarden"};
  TableLooks looks;
  looks.accounts = {{"op-1", Health::kUnlock}};
  // "o" and "m" are left out on purpose, so their rows must carry no health.
  looks.rules = {{"c", Health::kChecking}, {"x", Health::kDisabled}};
  looks.progress = {{"c", "3/10"}};
  looks.vault = Health::kOk;
  looks.imports = Health::kPending;
  const std::vector<SidebarEntry> rows = SidebarEntries({&core, Health::kDisabled, &pw, &selection}, looks);

  const SidebarEntry* safari = Find(rows, {PaneKind::kSafari, {}});
  // ASSERT rather than EXPECT, because it leaves the test on null before the lines below
  // dereference the pointer.
  ASSERT_TRUE(safari);
  EXPECT_EQ(safari->detail, std::optional<std::string>("Off"));
  EXPECT_EQ(safari->health, Health::kDisabled);
  EXPECT_TRUE(safari->indented && safari->row && !safari->dimmed);

  const SidebarEntry* account = Find(rows, {PaneKind::kAccount, "op-1"});
  ASSERT_TRUE(account);
  // Compared with the shared lookup instead of a literal, so changing that kind's symbol does not
  // break this test.
  EXPECT_EQ(account->symbol, ConnectorKind::Symbol("1password"));
  EXPECT_EQ(account->health, Health::kUnlock);
  EXPECT_EQ(Find(rows, {PaneKind::kVault, {}})->health, Health::kOk);
  EXPECT_EQ(Find(rows, {PaneKind::kImportFolder, {}})->health, Health::kPending);

  // The row for an account being added carries the selection itself as its pane, kind and value
  // both, so the selection finds it.
  const SidebarEntry* adding = Find(rows, *selection);
  ASSERT_TRUE(adding);
  EXPECT_EQ(adding->title, "New Bitwarden Account");
  EXPECT_EQ(adding->symbol, "plus");
  EXPECT_TRUE(adding->dimmed);
  // Checks that the optional is empty, not that it holds some particular health.
  EXPECT_FALSE(adding->health);

  const SidebarEntry* add = Find(rows, {PaneKind::kAddSource, {}});
  EXPECT_TRUE(add->secondary && add->indented && !add->row);

  struct RuleRow {
    const char* id;
    const char* symbol;
    bool dimmed;
    std::optional<std::string> detail;
    std::optional<Health> health;
  };
  // Rule "c" traces every source at once: its mode gives the arrow, the progress map gives "3/10"
  // and the rules map gives kChecking.
  const RuleRow want[] = {
      {"c", "arrow.right", false, "3/10", Health::kChecking},
      {"o", "arrow.right", false, std::nullopt, std::nullopt},
      {"m", "arrow.right.to.line", false, std::nullopt, std::nullopt},
      {"x", "arrow.left.arrow.right", true, std::nullopt, Health::kDisabled},
  };
  for (const RuleRow& w : want) {
    SCOPED_TRACE(w.id);
    const SidebarEntry* e = Find(rows, SettingsPane::Rule(w.id));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->symbol, w.symbol);
    EXPECT_EQ(e->dimmed, w.dimmed);
    // Compares optionals, so an empty string in place of nullopt would fail.
    EXPECT_EQ(e->detail, w.detail);
    EXPECT_EQ(e->health, w.health);
  }
}

// Duplicate account ids, rule ids with ":" or a newline and huge labels each give one row as
// they are; a selection naming an account that is gone adds nothing.
TEST(SettingsSidebarTest, BadInput) {
  const std::optional<CoreStatus> core = SidebarCore(true);
  std::optional<StatusResult> pw = StatusResult{};
  // 1 << 20 is 1,048,576 characters; the title must come through whole, neither shortened nor
  // dropped.
  const std::string huge(1 << 20, 'x');
  // Both "dup" accounts have equal panes, so only their labels "A" and "B" show that two rows were
  // kept.
  pw->connectors = {SidebarAccount("dup", "bitwarden", "A"), SidebarAccount("dup", "bitwarden", "B"),
                    SidebarAccount("big", "keepass", huge)};
  // The names are empty so that the odd ids themselves become the titles and must appear
  // unescaped.
  pw->rules = {RuleOf("a:b", "", "mirror", true), RuleOf("line\nbreak", "", "move", true)};
  const std::optional<SettingsPane> selection = SettingsPane{PaneKind::kAccount, "gone"};
  const std::vector<SidebarEntry> rows = SidebarEntries({&core, Health::kOk, &pw, &selection}, NoSidebarLooks());
  EXPECT_EQ(Titles(rows),
            (Titles_{"General", "Sources", "Safari Bookmarks", "Vantrel Passwords", "A", "B", huge, "Import Folder",
                     "Add Source…", "Rules", "a:b", "line\nbreak", "Activity", "Devices", "Account"}));
  EXPECT_FALSE(Find(rows, *selection));
}

}  // namespace
}  // namespace vn::app
