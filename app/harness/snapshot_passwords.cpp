// The password screens of the screenshot driver.
#include <QPointer>
#include <QWidget>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "base/bytes.h"
#include "base/fs.h"
#include "harness/snapshot.h"
#include "model/app_model.h"
#include "model/passwords_model.h"
#include "settings/add_account_view.h"
#include "settings/launcher.h"
#include "settings/panels.h"
#include "settings/passwords_panes.h"
#include "settings/settings_content.h"
#include "settings/snapshot.h"
#include "settings/turn_off_passwords_view.h"
#include "settings/turn_on_passwords_view.h"
#include "settings/workspace.h"

namespace vn::app::harness {

namespace {

using PaneKind = SettingsPane::Kind;

// The default settle time of the settings pictures and the one for sheets. The rule panes are
// given kRuleSettle instead, five times as long.
constexpr Duration kPaneSettle = std::chrono::milliseconds(500);
constexpr Duration kRuleSettle = std::chrono::milliseconds(2500);

// The sample export of a browser: two sign-ins of one site, imported with deletion.
constexpr const char* kSnapshotExportName = "Chrome Passwords.csv";
// A header and two records of five columns. The comma at the end of each record leaves its note
// empty. Both records have the same user name but differ in host and password.
constexpr const char* kSnapshotExport =
    "name,url,username,password,note\n"
    "lumenpost.example,https://lumenpost.example/login,robin@lumenpost.example,kite-lamb-4,\n"
    "shop.lumenpost.example,https://shop.lumenpost.example/,robin@lumenpost.example,kite-lamb-8,\n";

// Nobody clicks in a screenshot run: the account screens get a desktop that does nothing.
class InertWorkspace final : public Workspace {
 public:
  bool OpenUrl(const std::string&) override { return false; }
  void Reveal(const std::string&) override {}
  void CopyText(const std::string&) override {}
};
class InertPanels final : public Panels {
 public:
  // Answers at once with no choice. A caller that waits for the panel's answer would otherwise
  // never go on, as nobody is there to give one.
  void Open(QWidget*, PanelRequest, PanelDone done) override { done(std::nullopt); }
};
class InertLauncher final : public Launcher {
 public:
  bool OpenApp(const std::string&) override { return false; }
};

// The printer of snapshot.cpp is local to that file, so this one does the same for the password
// lines: one write, then a flush.
void PrintPasswordsLine(const std::string& line) {
  const std::string l = line + "\n";
  std::fwrite(l.data(), 1, l.size(), stdout);
  std::fflush(stdout);
}

// What every image of the run shares: the two models, the detail area's panes (the accounts',
// then the rules', then the rest) and where the files go.
struct PasswordsShots {
  AppModel& app;
  PasswordsModel& pw;
  std::string dir;
  std::shared_ptr<PaneFactory> panes;

  std::string Path(const std::string& file) const { return dir + "/" + file; }

  // The settings window's content at `size`, showing `selection`.
  Async<void> Settings(SettingsPane selection, int width, int height, std::string file, Duration settle = kPaneSettle) {
    // The selection lives in the shared model, not in the content, so it is set before the content
    // is built and stays set after the picture. Two of these calls must not overlap, or one would
    // change the pane under the other.
    pw.selection = selection;
    // The coroutine owns the content, which keeps the widget alive while the rendering is
    // suspended and destroys it when the picture is done.
    auto content = std::make_unique<SettingsContent>(SettingsContext{app, pw, nullptr, nullptr}, panes);
    content->setFixedSize(width, height);
    // The QPointer does not own the widget; it turns null by itself if the widget goes away before
    // the rendering is over.
    auto render = app::Snapshot::RenderAsync(QPointer<QWidget>(content.get()), Path(file), settle, app.scheduler());
    co_await render;
  }

  // A sheet alone at its own size.
  Async<void> Sheet(std::unique_ptr<QDialog> sheet, std::string file) {
    // A sheet gets no fixed size from the caller, so it is fitted before it is rendered.
    FitSheet(sheet.get());
    auto render = app::Snapshot::RenderAsync(QPointer<QWidget>(sheet.get()), Path(file), kPaneSettle, app.scheduler());
    co_await render;
  }

  // The status's rules, read now.
  std::vector<Rule> Rules() const {
    // Returns copies, so a caller may keep a rule across a co_await even if the status is replaced
    // meanwhile. Without a status the list is empty, and the callers then skip their picture.
    std::vector<Rule> out;
    if (const std::optional<StatusResult>& s = pw.status.get())
      for (const RuleStatus& r : s->rules) out.push_back(r.rule);
    return out;
  }
};

// The watched folder made afresh inside the output folder ("import-demo": whatever an earlier
// run left there goes, links removed as links), and the sample export written beside it and
// imported with deletion. Every failure is ignored.
Async<void> ImportSample(PasswordsModel& pw, std::string dir) {
  const std::filesystem::path folder = std::filesystem::path(dir) / "import-demo";
  // Passing an error code makes the filesystem calls report through it instead of throwing, so a
  // folder that cannot be removed or made does not end the run.
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);  // never follows a link inside, nor the folder's own
  std::filesystem::create_directories(folder, ec);
  // Set only after the folder has been made anew, so that the service is pointed at the empty
  // folder rather than at what an earlier run left.
  auto set = pw.SetImportFolder(folder.string());
  Error set_error = co_await set;
  IgnoreError(set_error, "a screenshot run goes on without its import folder");
  const std::string fixture = (std::filesystem::path(dir) / kSnapshotExportName).string();
  // Mode 0600 limits the file to its owner, as it holds passwords in plain text, even if only
  // sample ones.
  Error written = WriteFileAtomic(RealFS(), fixture, AsBytes(std::string_view(kSnapshotExport)), 0600);
  IgnoreError(written, "without the sample export the import fails, and that is ignored too");
  auto imported = pw.ImportFile(fixture, true);
  Result<ImportEvent> event = co_await imported;
  IgnoreError(event, "the import's outcome shows in the import folder's picture");
}

}  // namespace

// Every picture is awaited before the next is started, because all of them share the selection and
// the previewed state of the two models. The order of the blocks is therefore part of the result:
// each Preview applies to the pictures after it until the next one.
Async<void> Snapshot::Passwords(std::string dir) {
  AppModel& app = AppModel::Shared();
  PasswordsModel& pw = *PasswordsModel::Shared();
  AccountScreensDeps deps{std::make_shared<InertWorkspace>(), std::make_shared<InertPanels>(),
                          std::make_shared<InertLauncher>(), nullptr};
  // The factories are nested: the account panes are asked first and hand what is not theirs to the
  // password panes behind them.
  PasswordsShots shots{app, pw, dir, std::make_shared<AccountPanes>(deps, std::make_shared<PasswordsPanes>())};
  // The value is the id a pane needs, such as an account's, a rule's or a connector's like
  // "keepass"; panes without one leave it empty.
  auto on = [&](PaneKind kind, std::string value = {}) { return SettingsPane{kind, std::move(value)}; };

  // Passwords off, no passwords status.
  app.Preview(false, std::nullopt, false, false);
  // Clears the status, so the panes of this block have no accounts or rules to draw from.
  pw.Preview(std::nullopt);
  {
    // The sources, general and add-source panes are each drawn twice in this block, in the same
    // state and size, under a "persona" name and under an "off" name.
    auto a = shots.Settings(on(PaneKind::kSources), 980, 700, "pw-persona-bookmarks-sources.png");
    co_await a;
    auto b = shots.Settings(on(PaneKind::kGeneral), 980, 760, "pw-persona-bookmarks-general.png");
    co_await b;
    auto c = shots.Settings(on(PaneKind::kAddSource), 980, 700, "pw-persona-bookmarks-add.png");
    co_await c;
    auto d = shots.Settings(on(PaneKind::kSources), 980, 700, "pw-sources-off.png");
    co_await d;
    auto e = shots.Settings(on(PaneKind::kGeneral), 980, 760, "pw-general-off.png");
    co_await e;
    auto f = shots.Settings(on(PaneKind::kVault), 980, 700, "pw-vault-off.png");
    co_await f;
    auto g = shots.Settings(on(PaneKind::kAddSource), 980, 700, "pw-add-source-off.png");
    co_await g;
    auto h = shots.Sheet(std::make_unique<TurnOnPasswordsSheet>(app, pw), "pw-turn-on-sheet.png");
    co_await h;
  }

  // Passwords on, against the service in its demo mode.
  app.Preview(false, std::nullopt, true, false);
  auto start = pw.Start(std::nullopt, true);
  co_await start;
  // The outcome of Start is read from the model's phase, not from a return value. The pictures
  // taken so far stay, and the caller still prints its closing line.
  if (pw.phase.get() != PasswordsPhase::kReady) {
    PrintPasswordsLine("  passwords: helper didn't start (" + pw.last_error.get().value_or("?") +
                       "); set VANTREL_PASSWORDS_BIN");
    co_return;
  }
  // The ids are copied out before the loop that loads, since each load suspends and the status may
  // be replaced in the meantime, which would break an iteration over its connectors.
  std::vector<std::string> connectors;
  if (const std::optional<StatusResult>& s = pw.status.get())
    for (const ConnectorStatus& c : s->connectors) connectors.push_back(c.id);
  for (const std::string& id : connectors) {
    auto load = pw.LoadContainers(id, false, PasswordsModel::Priority::kUser);
    Result<std::vector<ContainerInfo>> loaded = co_await load;
    IgnoreError(loaded, "an account whose vaults cannot be read is pictured as it is");
  }
  // The pass runs before the first picture of the running service, so that the panes have its
  // results to show.
  auto pass = pw.SyncAll(true);
  co_await pass;
  {
    auto i9 = shots.Settings(on(PaneKind::kSources), 980, 700, "pw-sources.png");
    co_await i9;
  }

  // Safari bookmarks off.
  app.Preview(false, std::nullopt, true, true);
  {
    auto i10 = shots.Settings(on(PaneKind::kSources), 980, 700, "pw-persona-passwords-sources.png");
    co_await i10;
    auto i11 = shots.Settings(on(PaneKind::kSafari), 980, 700, "pw-persona-passwords-safari.png");
    co_await i11;
    auto i12 = shots.Settings(on(PaneKind::kGeneral), 980, 760, "pw-persona-passwords-general.png");
    co_await i12;
  }

  // Safari bookmarks on again.
  app.Preview(false, std::nullopt, true, false);
  auto i13 = shots.Settings(on(PaneKind::kGeneral), 980, 760, "pw-general.png");
  co_await i13;
  auto i14 = shots.Settings(on(PaneKind::kMembership), 980, 700, "pw-membership.png");
  co_await i14;
  auto i15 = shots.Sheet(std::make_unique<TurnOffPasswordsSheet>(app), "pw-turn-off-sheet.png");
  co_await i15;
  // The pane needs an account's id; with no account, pw-account.png is simply not made.
  if (const std::vector<ConnectorStatus> accounts = pw.accounts(); !accounts.empty()) {
    auto i16 = shots.Settings(on(PaneKind::kAccount, accounts.front().id), 980, 900, "pw-account.png");
    co_await i16;
  }
  auto i17 = shots.Settings(on(PaneKind::kVault), 980, 820, "pw-vault.png");
  co_await i17;
  auto i18 = shots.Settings(on(PaneKind::kRules), 980, 700, "pw-rules.png");
  co_await i18;
  if (const std::vector<Rule> rules = shots.Rules(); !rules.empty()) {
    // Prefers the first enabled rule and falls back to the first of the list: for off, on, on it
    // shows the second, for off, off the first.
    const Rule* shown = &rules.front();
    for (const Rule& r : rules) {
      if (r.enabled) {
        shown = &r;
        break;
      }
    }
    auto i19 = shots.Settings(on(PaneKind::kRule, shown->id), 980, 1100, "pw-rule.png", kRuleSettle);
    co_await i19;
  }
  {
    // Holds a copy of the id, because the list returned by Rules() is gone once the loop ends.
    // When every rule is enabled it stays empty and the picture is left out.
    std::optional<std::string> off;
    for (const Rule& r : shots.Rules()) {
      if (!r.enabled) {
        off = r.id;
        break;
      }
    }
    if (off) {
      auto i20 = shots.Settings(on(PaneKind::kRule, *off), 980, 1100, "pw-rule-off-preview.png", kRuleSettle);
      co_await i20;
    }
  }
  auto i21 = shots.Settings(on(PaneKind::kAddSource), 980, 700, "pw-add-source.png");
  co_await i21;
  auto i22 = shots.Settings(on(PaneKind::kNewAccount, "1password"), 980, 900, "pw-new-account-1password.png");
  co_await i22;
  auto i23 = shots.Settings(on(PaneKind::kNewAccount, "keepass"), 980, 900, "pw-new-account-keepass.png");
  co_await i23;
  auto i24 = shots.Settings(on(PaneKind::kActivity), 980, 700, "pw-activity.png");
  co_await i24;
  if (const std::vector<Rule> rules = shots.Rules(); !rules.empty()) {
    // The narrow pictures are 640 wide instead of 980. This one takes the first rule whether it is
    // enabled or not, so it may be another rule than the one in pw-rule.png.
    auto i25 = shots.Settings(on(PaneKind::kRule, rules.front().id), 640, 1100, "pw-narrow-rule.png", kRuleSettle);
    co_await i25;
  }
  auto i26 = shots.Settings(on(PaneKind::kSources), 640, 700, "pw-narrow-sources.png");
  co_await i26;
  // Runs after the other pictures so that they show the state before the import, and before the
  // last one, which shows its outcome.
  auto import = ImportSample(pw, dir);
  co_await import;
  auto i27 = shots.Settings(on(PaneKind::kImportFolder), 980, 1000, "pw-import-folder.png");
  co_await i27;

  // Read before Stop, while the service is still running; "-" stands for no line.
  const std::optional<std::string> line = app.passwordsLine();
  PrintPasswordsLine("  passwords: menu line “" + line.value_or("-") + "”");
  pw.Stop();
}

}  // namespace vn::app::harness
