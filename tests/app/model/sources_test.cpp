// The sources pages' logic over the two models in preview states: the overview's rows, the
// chooser's choices and the own vault pane's look.
#include "model/sources.h"

#include <gtest/gtest.h>

#include "app/model/model_helpers.h"
#include "model/app_model.h"
#include "model/passwords_model.h"

namespace vn::app {
namespace {

using SourcesPaneKind = SettingsPane::Kind;

// The default "ok" shows up in rows as kOk with the pill "Unlocked", and "locked" as kUnlock.
// Tests pass an empty label to see the title fall back to the id.
ConnectorStatus SourcesAccount(std::string id, std::string kind, std::string label, std::string status = "ok") {
  ConnectorStatus c;
  c.id = std::move(id);
  c.kind = std::move(kind);
  c.label = std::move(label);
  c.status = std::move(status);
  return c;
}

// Open and enabled are fixed so that only the count and the error vary. The count is signed and
// goes in unchecked, which lets a test send -3.
VaultInfo SourcesVault(int64_t items, std::optional<std::string> error = std::nullopt) {
  VaultInfo v;
  v.open = true;
  v.enabled = true;
  v.items = items;
  v.error = std::move(error);
  return v;
}

// Without the second argument the status has accounts but no vault summary, a case the row and the
// pane word differently: "0 items" against "Opening".
StatusResult SourcesStatus(std::vector<ConnectorStatus> connectors, std::optional<VaultInfo> vault = std::nullopt) {
  StatusResult s;
  s.stateReady = true;
  s.connectors = std::move(connectors);
  s.vault = std::move(vault);
  return s;
}

// The account ids are the first members of source and target. The second members are constants,
// since the tests tell rules apart by account and mode alone. The id doubles as the name.
RuleStatus SourcesRule(std::string id, std::string mode, std::string source, std::string target) {
  RuleStatus r;
  r.rule.id = std::move(id);
  r.rule.name = r.rule.id;
  r.rule.mode = std::move(mode);
  r.rule.enabled = true;
  r.rule.source = {std::move(source), "a"};
  r.rule.target = {std::move(target), "b"};
  return r;
}

CoreStatus SourcesCore(std::optional<bool> passwords, std::optional<bool> safari_off = std::nullopt) {
  CoreStatus s = testing::StatusOf(true, true);
  s.passwords = passwords;
  s.safari.off = safari_off;
  return s;
}

// Holds the two models that the look functions read. Tests put state straight into them, through
// Preview, the phase and the status, and then compute a look, so no core is started.
class SourcesLookTest : public testing::ModelTest {
 protected:
  void SetUp() override {
    app = Make();
    // Needed for the bookmark count: in another phase, such as kStarting, the Safari row shows the
    // status line alone.
    app->phase = AppModel::Phase::kReady;
  }
  std::vector<std::string> Titles(const SourcesLook& look) {
    std::vector<std::string> out;
    for (const SourceRowLook& r : look.password_rows) out.push_back(r.title);
    return out;
  }

  std::unique_ptr<AppModel> app;
  // The clock and log belong to the base fixture, which is built before this member and destroyed
  // after it, so the borrowed pointer stays valid. The fixed locale keeps phrases such as "5
  // minutes ago" the same on all machines.
  PasswordsModel pw{PasswordsModel::Deps{
      .exec = MainExecutor::Shared(), .clock = &clock, .log = sink, .paused = [] { return false; }, .locale = "en_US"}};
};

// Passwords count as on only with a core status that says so: otherwise the bookmarks-only
// subtitle and no passwords rows, whatever the passwords model holds.
TEST_F(SourcesLookTest, PasswordsSectionOnlyWhileTheCoreSaysOn) {
  // Set once, outside the loop, so accounts and a vault are there in all four cases. Rows that
  // vanish can then only be due to the core status.
  pw.Preview(SourcesStatus({SourcesAccount("own", "vantrel", "Vantrel"), SourcesAccount("bw", "bitwarden", "Work")},
                           SourcesVault(3)));
  struct Case {
    const char* what;
    std::optional<CoreStatus> core;
    bool on;
  };
  const Case cases[] = {
      {"no core status", std::nullopt, false},
      {"passwords absent", SourcesCore(std::nullopt), false},
      {"passwords false", SourcesCore(false), false},
      {"passwords true", SourcesCore(true), true},
  };
  for (const Case& c : cases) {
    app->status = c.core;
    const SourcesLook look = LookOfSources(*app, pw);
    EXPECT_EQ(look.passwords, c.on) << c.what;
    EXPECT_EQ(look.subtitle, c.on ? sources_text::kSubtitleWithPasswords : sources_text::kSubtitleBookmarksOnly)
        << c.what;
    // The own vault's title is fixed and ignores the account's label "Vantrel", while the other
    // account shows its label "Work". The import folder has a row although this status carries no
    // imports.
    const std::vector<std::string> want =
        c.on ? std::vector<std::string>{"Vantrel Passwords", "Work", "Import Folder"} : std::vector<std::string>{};
    EXPECT_EQ(Titles(look), want) << c.what;
    EXPECT_EQ(look.safari.destination, (SettingsPane{SourcesPaneKind::kSafari, {}})) << c.what;
    EXPECT_EQ(look.safari.title, "Safari Bookmarks");
    // The row must repeat the application model's own health for bookmarks, whatever it is for the
    // status at hand, rather than work out a second answer.
    EXPECT_EQ(look.safari.health, std::optional(app->BookmarksHealth())) << c.what;
    EXPECT_FALSE(look.safari.pill.has_value());
  }
}

// The detail joins the bookmark count and the status line with a middle dot. The steps change one
// input at a time on the same model.
TEST_F(SourcesLookTest, SafariDetail) {
  app->status = SourcesCore(true);
  EXPECT_EQ(LookOfSources(*app, pw).safari.detail, "12 bookmarks \u00b7 Ready");
  // No bookmark count before the model is ready: the status line alone, without the separator.
  app->phase = AppModel::Phase::kStarting;
  EXPECT_EQ(LookOfSources(*app, pw).safari.detail, "Starting\u2026");
  // Puts the phase back, so the next expectation depends on the Safari switch alone. Once off, one
  // fixed text replaces both the count and the status line.
  app->phase = AppModel::Phase::kReady;
  app->status = SourcesCore(true, true);
  EXPECT_EQ(LookOfSources(*app, pw).safari.detail, "Safari bookmarks off");
  EXPECT_EQ(LookOfSources(*app, pw).safari.health, std::optional(Health::kDisabled));
}

// The own vault's row, the accounts and the import folder over the passwords statuses of the
// overview's edge cases.
TEST_F(SourcesLookTest, PasswordRows) {
  // Without passwords on in the core status there would be no password rows at all, and the cases
  // below would have nothing to compare.
  app->status = SourcesCore(true);
  ImportsInfo watching;
  watching.folder = "/home/u/Downloads";
  watching.on = true;
  // No accounts, only imports: the own vault's row must then be missing, not shown with a count of
  // 0.
  StatusResult imports_on = SourcesStatus({});
  imports_on.imports = watching;
  struct Case {
    const char* what;
    std::optional<StatusResult> status;
    std::vector<SourceRowLook> rows;
  };
  // The import folder's row when nothing is watched. It closes the list in all cases but
  // "watching", even when there is no passwords status.
  const SourceRowLook imports_off{
      {SourcesPaneKind::kImportFolder, {}}, "tray.and.arrow.down", "Import Folder", "Off", Health::kDisabled, "Off"};
  // Fills in what doesn't change for the own vault's row, so a case gives just the detail, the
  // health and the pill.
  auto vault = [](std::string detail, Health health, std::string pill) {
    return SourceRowLook{{SourcesPaneKind::kVault, {}},
                         "lock.shield.fill",
                         "Vantrel Passwords",
                         std::move(detail),
                         health,
                         std::move(pill)};
  };
  // In the last case the accounts arrive as bw, own, kp, own2, x and become the rows vault, bw,
  // kp, x and import folder: the second own account adds no row, and the count 2 comes from the
  // summary. Only a count of exactly 1 takes the singular, so 0 and -3 both read "items". The
  // label with tags must come through unchanged, as plain text.
  const Case cases[] = {
      {"no passwords status", std::nullopt, {imports_off}},
      {"watching",
       imports_on,
       {{{SourcesPaneKind::kImportFolder, {}},
         "tray.and.arrow.down",
         "Import Folder",
         "Watching \u201cDownloads\u201d",
         Health::kOk,
         "On"}}},
      {"vault error whatever the count",
       SourcesStatus({SourcesAccount("own", "vantrel", "")}, SourcesVault(5, "couldn't reach Vantrel: refused")),
       {vault("Not synced yet: Vantrel's server couldn't be reached", Health::kWaiting, "Offline"), imports_off}},
      {"one item",
       SourcesStatus({SourcesAccount("own", "vantrel", "")}, SourcesVault(1)),
       {vault("1 item", Health::kOk, "Up to date"), imports_off}},
      {"no items",
       SourcesStatus({SourcesAccount("own", "vantrel", "")}, SourcesVault(0)),
       {vault("0 items", Health::kOk, "Up to date"), imports_off}},
      {"no summary reads as 0",
       SourcesStatus({SourcesAccount("own", "vantrel", "")}),
       {vault("0 items", Health::kOk, "Up to date"), imports_off}},
      {"a negative count is shown as sent",
       SourcesStatus({SourcesAccount("own", "vantrel", "")}, SourcesVault(-3)),
       {vault("-3 items", Health::kOk, "Up to date"), imports_off}},
      {"accounts in order, the own vault once and above them, an empty label titled by the id",
       SourcesStatus({SourcesAccount("bw", "bitwarden", ""), SourcesAccount("own", "vantrel", "Vantrel"),
                      SourcesAccount("kp", "keepass", "Family", "locked"), SourcesAccount("own2", "vantrel", "Second"),
                      SourcesAccount("x", "fake", "<b>Demo</b>")},
                     SourcesVault(2)),
       {vault("2 items", Health::kOk, "Up to date"),
        {{SourcesPaneKind::kAccount, "bw"}, "shield.lefthalf.filled", "bw", "Bitwarden", Health::kOk, "Unlocked"},
        {{SourcesPaneKind::kAccount, "kp"}, "key.horizontal.fill", "Family", "KeePass", Health::kUnlock, "Locked"},
        {{SourcesPaneKind::kAccount, "x"}, "shippingbox", "<b>Demo</b>", "Demo", Health::kOk, "Unlocked"},
        imports_off}},
  };
  for (const Case& c : cases) {
    pw.Preview(c.status);
    const SourcesLook look = LookOfSources(*app, pw);
    // Stops the test on a different length, because the loop below indexes the result by the
    // expected size and would otherwise read past its end.
    ASSERT_EQ(look.password_rows.size(), c.rows.size()) << c.what;
    for (size_t i = 0; i < c.rows.size(); ++i) {
      const SourceRowLook& got = look.password_rows[i];
      const SourceRowLook& want = c.rows[i];
      // Compared member by member, so a failure names the case, the row and the member that
      // differs.
      EXPECT_EQ(got.destination, want.destination) << c.what << " row " << i;
      EXPECT_EQ(got.symbol, want.symbol) << c.what << " row " << i;
      EXPECT_EQ(got.title, want.title) << c.what << " row " << i;
      EXPECT_EQ(got.detail, want.detail) << c.what << " row " << i;
      EXPECT_EQ(got.health, want.health) << c.what << " row " << i;
      EXPECT_EQ(got.pill, want.pill) << c.what << " row " << i;
    }
  }
}

// A plain test without the fixture: the choices depend on the core status alone, not on the
// models.
TEST(AddSourceChoicesTest, ChoicesByCoreStatus) {
  const std::string on_detail = sources_text::kSafariOnDetail;
  struct Case {
    const char* what;
    std::optional<CoreStatus> core;
    std::vector<std::string> titles;
    std::vector<SettingsPane> destinations;
    std::string safari_detail;
  };
  const std::vector<std::string> off_titles = {"Safari bookmarks", "Passwords (optional)"};
  // With passwords off, the second choice leads to the own vault's pane and no account kinds are
  // offered.
  const std::vector<SettingsPane> off_places = {{SourcesPaneKind::kSafari, {}}, {SourcesPaneKind::kVault, {}}};
  // With passwords on, the single passwords entry gives way to three account kinds and the import
  // folder, and the kind travels in the second member of the destination. The Safari detail
  // changes only for an explicit off: no status, an absent switch and false all give the same
  // text.
  const Case cases[] = {
      {"no core status", std::nullopt, off_titles, off_places, on_detail},
      {"passwords off", SourcesCore(false), off_titles, off_places, on_detail},
      {"passwords absent, Safari off", SourcesCore(std::nullopt, true), off_titles, off_places,
       sources_text::kSafariOffDetail},
      {"passwords on",
       SourcesCore(true, false),
       {"Safari bookmarks", "1Password", "Bitwarden or Vaultwarden", "KeePass or KeePassXC", "Import folder"},
       {{SourcesPaneKind::kSafari, {}},
        {SourcesPaneKind::kNewAccount, "1password"},
        {SourcesPaneKind::kNewAccount, "bitwarden"},
        {SourcesPaneKind::kNewAccount, "keepass"},
        {SourcesPaneKind::kImportFolder, {}}},
       on_detail},
  };
  for (const Case& c : cases) {
    const std::vector<AddSourceChoice> got = AddSourceChoices(c.core);
    // Collecting titles and destinations into two lists lets one comparison each check content,
    // order and number.
    std::vector<std::string> titles;
    std::vector<SettingsPane> places;
    for (const AddSourceChoice& ch : got) {
      titles.push_back(ch.title);
      places.push_back(ch.destination);
      EXPECT_FALSE(ch.detail.empty()) << c.what;
    }
    EXPECT_EQ(titles, c.titles) << c.what;
    EXPECT_EQ(places, c.destinations) << c.what;
    // Safari comes first in all the cases, so the front choice is the one whose detail follows the
    // switch.
    EXPECT_EQ(got.front().detail, c.safari_detail) << c.what;
  }
  EXPECT_EQ(AddSourceChoices(SourcesCore(false)).back().symbol, "lock.shield");
  // Index 2 is the Bitwarden choice, after Safari and 1Password. It shares its symbol with the
  // Bitwarden account row in PasswordRows.
  EXPECT_EQ(AddSourceChoices(SourcesCore(true))[2].symbol, "shield.lefthalf.filled");
}

TEST_F(SourcesLookTest, VaultStateCountsAndLastSync) {
  StatusResult pending = SourcesStatus({SourcesAccount("vantrel", "vantrel", "")}, SourcesVault(7));
  pending.vault->pending = true;
  // Reads as "5 minutes ago" against the fixture's clock, not the real time.
  pending.vault->lastSync = testing::At("2026-03-10T11:55:00Z");
  struct Case {
    const char* what;
    std::optional<StatusResult> status;
    const char* state;
    Health health;
    int64_t items;
    std::optional<std::string> last;
    bool pending;
    std::optional<std::string> banner;
  };
  // State and health have separate origins: with an account but no summary the state is still
  // "Opening" while the health is already kOk. An error changes the state to "Offline" but keeps
  // the 40 items, and the banner quotes the error text in full, unlike the overview row, which
  // rewords it.
  const Case cases[] = {
      {"no status", std::nullopt, "Opening", Health::kDisabled, 0, std::nullopt, false, std::nullopt},
      {"no summary", SourcesStatus({SourcesAccount("vantrel", "vantrel", "")}), "Opening", Health::kOk, 0, std::nullopt,
       false, std::nullopt},
      {"one item", SourcesStatus({SourcesAccount("vantrel", "vantrel", "")}, SourcesVault(1)), "1 item", Health::kOk, 1,
       std::nullopt, false, std::nullopt},
      {"zero items", SourcesStatus({SourcesAccount("vantrel", "vantrel", "")}, SourcesVault(0)), "0 items", Health::kOk,
       0, std::nullopt, false, std::nullopt},
      {"an error whatever the count",
       SourcesStatus({SourcesAccount("vantrel", "vantrel", "")}, SourcesVault(40, "couldn't reach Vantrel: down")),
       "Offline", Health::kWaiting, 40, std::nullopt, false,
       std::string("Last sync didn't finish: couldn't reach Vantrel: down")},
      {"pending, synced five minutes ago", pending, "7 items", Health::kOk, 7, std::string("5 minutes ago"), true,
       std::nullopt},
  };
  for (const Case& c : cases) {
    pw.Preview(c.status);
    // Takes only the passwords model, so neither the application model's phase nor the core status
    // matters for the pane.
    const VaultLook look = LookOfVault(pw);
    EXPECT_EQ(look.state, c.state) << c.what;
    EXPECT_EQ(look.health, c.health) << c.what;
    EXPECT_EQ(look.items, c.items) << c.what;
    EXPECT_EQ(look.last_synced, c.last) << c.what;
    EXPECT_EQ(look.pending, c.pending) << c.what;
    EXPECT_EQ(look.banner, c.banner) << c.what;
  }
}

// Walks one model from loading to error to list. The maps are keyed by account id, and the list
// wins once it exists.
TEST_F(SourcesLookTest, VaultFoldersListWinsOverError) {
  pw.Preview(SourcesStatus({SourcesAccount("vantrel", "vantrel", "")}, SourcesVault(0)));
  EXPECT_EQ(LookOfVault(pw).folders, VaultLook::Folders::kLoading);
  // Another account's folders are not the vault's.
  pw.containers = std::map<std::string, std::vector<ContainerInfo>>{{"bw", {{"f", "Family", "vault"}}}};
  EXPECT_EQ(LookOfVault(pw).folders, VaultLook::Folders::kLoading);
  // The list present at this point belongs to "bw", so the vault has an error and no list of its
  // own, and the error shows.
  pw.container_errors = std::map<std::string, std::string>{{"vantrel", "The vault is locked."}};
  VaultLook look = LookOfVault(pw);
  EXPECT_EQ(look.folders, VaultLook::Folders::kError);
  EXPECT_EQ(look.folders_error, "The vault is locked.");
  // The error set above is still in place, which is what proves that the list wins. The three
  // names differ only in case or a trailing space, and just the exact "Imported" gets the tray
  // symbol.
  pw.containers = std::map<std::string, std::vector<ContainerInfo>>{
      {"vantrel", {{"1", "Imported", "folder"}, {"2", "imported", "folder"}, {"3", "Imported ", "folder"}}}};
  look = LookOfVault(pw);
  EXPECT_EQ(look.folders, VaultLook::Folders::kList);
  EXPECT_EQ(look.folder_rows,
            (std::vector<VaultFolderLook>{
                {"Imported", "tray.and.arrow.down"}, {"imported", "folder"}, {"Imported ", "folder"}}));
  // An empty list is still an answer: the pane shows a list without rows instead of going back to
  // loading or to the error.
  pw.containers = std::map<std::string, std::vector<ContainerInfo>>{{"vantrel", {}}};
  look = LookOfVault(pw);
  EXPECT_EQ(look.folders, VaultLook::Folders::kList);
  EXPECT_TRUE(look.folder_rows.empty());
}

// A rule counts when the vault is its source or its target. The result keeps the order of the
// status.
TEST_F(SourcesLookTest, VaultUsedByEachRuleOnceWithItsModeSymbol) {
  StatusResult s = SourcesStatus({SourcesAccount("vantrel", "vantrel", ""), SourcesAccount("bw", "bitwarden", "")});
  // "elsewhere" has bw on both ends and drops out. "both" names the vault twice yet appears once.
  // The unknown mode "sideways" falls back to the arrow that copy uses, so a mode this code
  // doesn't know still gets a symbol.
  s.rules = {SourcesRule("mirror", "mirror", "bw", "vantrel"), SourcesRule("elsewhere", "copy", "bw", "bw"),
             SourcesRule("both", "move", "vantrel", "vantrel"), SourcesRule("copy", "copy", "vantrel", "bw"),
             SourcesRule("odd", "sideways", "bw", "vantrel")};
  pw.Preview(s);
  const VaultLook look = LookOfVault(pw);
  std::vector<std::pair<std::string, std::string>> got;
  for (const VaultRuleLook& r : look.used_by) {
    got.emplace_back(r.id, r.symbol);
    EXPECT_FALSE(r.sentence.empty()) << r.id;
  }
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"mirror", "arrow.left.arrow.right"},
                                                                   {"both", "arrow.right.to.line"},
                                                                   {"copy", "arrow.right"},
                                                                   {"odd", "arrow.right"}}));
  // With no status the rules of the previous preview must not linger.
  pw.Preview(std::nullopt);
  EXPECT_TRUE(LookOfVault(pw).used_by.empty());
}

}  // namespace
}  // namespace vn::app
