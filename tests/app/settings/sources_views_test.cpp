// The sources pages offscreen over the passwords model and its fake link: the overview's rows and
// what a click on each does, the extension buttons, the chooser, the own vault pane behind its
// gate (its folder load, Sync Now, its rule links), bad input, and pictures of each state in the
// settings window at 1366 × 768 and at its minimum size.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "app/model/model_helpers.h"
#include "app/model/passwords_helpers.h"
#include "app/screenshots.h"
#include "brand/icons.h"
#include "model/app_model.h"
#include "settings/outside.h"
#include "settings/settings_content.h"
#include "settings/sources_views.h"
#include "settings/turn_on_passwords_view.h"
#include "settings/workspace.h"
#include "shell/windows.h"

namespace vn::app {
namespace {

using namespace vn::app::testing;
using SourcesKind = SettingsPane::Kind;

// The status is "ok" and an empty label is kept as it is: the row for "bw" must then be titled by
// its id.
ConnectorStatus SourcesViewAccount(std::string id, std::string kind, std::string label) {
  ConnectorStatus c;
  c.id = std::move(id);
  c.kind = std::move(kind);
  c.label = std::move(label);
  c.status = "ok";
  return c;
}

// The id doubles as the name, and the two containers are fixed, so the tests tell rules apart by
// mode and by the accounts at either end.
RuleStatus SourcesViewRule(std::string id, std::string mode, std::string source, std::string target) {
  RuleStatus r;
  r.rule.id = std::move(id);
  r.rule.name = r.rule.id;
  r.rule.mode = std::move(mode);
  r.rule.enabled = true;
  r.rule.source = {std::move(source), "personal"};
  r.rule.target = {std::move(target), "imported"};
  return r;
}

// The own vault, two password managers (one without a label), a rule on the vault and the
// import folder off.
StatusResult SourcesViewStatus(std::optional<std::string> vault_error = std::nullopt) {
  // The order of the connectors matters: the row tests expect the vault, "op" and "bw" in this
  // order, with the import folder last.
  StatusResult s;
  s.version = "1";
  s.stateReady = true;
  s.connectors = {SourcesViewAccount("vantrel", "vantrel", "Vantrel"),
                  SourcesViewAccount("op", "1password", "Family 1Password"), SourcesViewAccount("bw", "bitwarden", "")};
  // The vault is the target here, which is enough for its pane to list the rule.
  s.rules = {SourcesViewRule("family", "mirror", "op", "vantrel")};
  VaultInfo v;
  v.open = true;
  v.enabled = true;
  v.items = 1;
  // Without an error the overview's pill reads "Up to date"; an error that says Vantrel couldn't
  // be reached turns it to "Offline".
  v.error = std::move(vault_error);
  s.vault = v;
  ImportsInfo imports;
  s.imports = imports;
  return s;
}

// Both flags can be left out: nullopt means the core said nothing about them, which is not the
// same input as false.
CoreStatus SourcesViewCore(std::optional<bool> passwords, std::optional<bool> safari_off = std::nullopt) {
  CoreStatus core = StatusOf(true, true);
  core.passwords = passwords;
  core.safari.off = safari_off;
  return core;
}

// Joins two models for the pages: the passwords model of the base fixture, which talks to a
// FakeService, and an AppModel whose status the tests set by hand. A test scripts or previews a
// status, makes one page, and calls Turn after each change, because the pages take up new state
// only in Update.
class SourcesViewsTest : public PasswordsTest {
 protected:
  void SetUp() override {
    PasswordsTest::SetUp();
    AppModel::Deps d = QuietAppDeps(tmp.path());
    // The app model shares the scheduler, log and clock of the base fixture, so both models run on
    // the same controlled time.
    d.scheduler = scheduler;
    d.log = sink;
    d.clock = &clock;
    d.passwords = std::make_shared<FakePasswordsSide>();
    app = std::make_unique<AppModel>(std::move(d));
    // The phase and the status are written directly: the app model is never started here, and the
    // pages only read these values.
    app->phase = AppModel::Phase::kReady;
    app->status = SourcesViewCore(true);
    // The context is built from *app and *model, so it comes after both, and the pages made from
    // it must go before the app does.
    ctx.emplace(SettingsContext{*app, *model, nullptr, nullptr});
  }
  void TearDown() override {
    // The pages go first, while the models they read are still there.
    window.reset();
    overview.reset();
    chooser.reset();
    vault.reset();
    // A request still waiting holds the task that sent it, and the task the model: answer it.
    for (const std::shared_ptr<FakeService>& f : services) {
      // The || stops at the first method that had a request waiting, so each pass answers one, and
      // the loop ends once none of the three methods has any left. What the error says doesn't
      // matter; it only lets the waiting task finish.
      const Error gone = Code(-1, "the test ended");
      while (f->Answer<std::vector<ContainerInfo>>("listContainers", Unexpected(gone)) ||
             f->Answer<VaultInfo>("syncVault", Unexpected(gone)) ||
             f->Answer<StatusResult>("status", Unexpected(gone))) {
      }
    }
    // The answered tasks resume on the main executor, so they get their turn here, before the app
    // model is destroyed.
    Turn();
    for (QWidget* w : QApplication::topLevelWidgets()) w->hide();
    app.reset();
    PasswordsTest::TearDown();
  }
  // The passwords side started over the fake link with this status (kept scripted).
  void StartWith(const StatusResult& s) {
    // Scripted before Start, since the link is made during Start and has to know its status answer
    // by then.
    ScriptStatus(s);
    ASSERT_TRUE(Run(model->Start(std::nullopt, false)));
    // With the poll loop stopped and the record cleared, the calls a test counts later are those
    // caused by its own steps.
    model->CancelPollLoop();
    svc().calls.clear();
  }
  // Sets what the link answers to "status" from now on. The model doesn't see it until it asks, so
  // a running model needs a Refresh or a sync afterwards. A failed check in here leaves only this
  // helper, not the test that called it.
  void ScriptStatus(const StatusResult& s) {
    Result<std::string> json = vn::json::Encode(s);
    ASSERT_TRUE(json);
    std::string text = *json;
    // If the rules were encoded as null, those 12 characters (7 for the quoted name, 1 for the
    // colon, 4 for null) become an empty array, so the model reads a list with no rules in it.
    if (size_t at = text.find("\"rules\":null"); at != std::string::npos) text.replace(at, 12, "\"rules\":[]");
    if (services.empty()) {
      // No link exists yet, so the script waits for the moment one is made. The text is captured
      // by value because this function has returned by then.
      on_make = [text](FakeService& f) { f.Script("status", text); };
    } else {
      svc().Script("status", text);
    }
  }
  // Runs the queued main-thread work and the Qt events, twice, so that work queued by the first
  // round is run too. The pane is updated last and sees the result. Work started by that Update
  // itself waits for the next Turn, which is why some tests call this twice in a row.
  void Turn(DetailPane* pane = nullptr) {
    for (int i = 0; i < 2; i++) {
      MainExecutor::Shared()->RunPending();
      QCoreApplication::processEvents();
    }
    if (pane != nullptr) pane->Update({});
  }
  // Gives the recorded calls that begin with this name, arguments included, such as
  // "syncVault(user)". It looks at the first link only, and before any link is made the answer is
  // an empty list.
  std::vector<std::string> Calls(const std::string& method) const {
    std::vector<std::string> out;
    if (services.empty()) return out;
    for (const std::string& c : services.at(0)->calls)
      if (c.starts_with(method)) out.push_back(c);
    return out;
  }
  // Replaces any earlier overview, so a reference from a previous call is dead afterwards. The
  // workspace is the same fake each time and goes on collecting opened addresses from one page to
  // the next.
  SourcesOverview& MakeOverview(
      std::vector<BrowserExtensionRows::Extension> extensions = BrowserExtensionRows::Extensions()) {
    overview = std::make_unique<SourcesOverview>(*ctx, SourcesOverview::Options{workspace, std::move(extensions)});
    overview->resize(760, 640);
    overview->show();
    Turn(overview.get());
    return *overview;
  }
  // The pane is shown before its first Update because its folder load depends on being on screen
  // as well as on the open gate.
  VaultPane& MakeVault() {
    vault = std::make_unique<VaultPane>(*ctx, model);
    vault->resize(760, 640);
    vault->show();
    Turn(vault.get());
    return *vault;
  }
  // The window gets no explicit Update from the tests: Turn without a pane runs the events, and
  // the window brings its own page up to date.
  SettingsWindow& MakeWindow() {
    window = std::make_unique<SettingsWindow>(*app, *model, WindowCommands{}, SettingsWindow::Hooks{}, QByteArray());
    window->resize(1366, 768);
    window->show();
    Turn();
    return *window;
  }

  // Members are destroyed in reverse order, so the folder outlives the app model that was given
  // its path, and the pages go before the context and the models.
  vn::testing::TempDir tmp{"sources"};
  std::unique_ptr<AppModel> app;
  std::optional<SettingsContext> ctx;
  std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
  std::unique_ptr<SourcesOverview> overview;
  std::unique_ptr<AddSourceView> chooser;
  std::unique_ptr<VaultPane> vault;
  std::unique_ptr<SettingsWindow> window;
};

// Every symbol the pages draw has a drawing.
TEST(SourcesSymbolsTest, EverySymbolIsDrawn) {
  // The list is kept by hand, not read from the pages: a page that starts to use another symbol
  // needs its name added here. Each name is checked on its own, so one missing drawing doesn't
  // hide the next.
  for (const char* s : {"safari",
                        "globe",
                        "lock.shield",
                        "lock.shield.fill",
                        "square.stack.3d.up.fill",
                        "plus",
                        "icloud.slash",
                        "folder",
                        "tray.and.arrow.down",
                        "xmark.octagon.fill",
                        "arrow.up.circle",
                        "arrow.up.right.square",
                        "chevron.right",
                        "key.fill",
                        "shield.lefthalf.filled",
                        "key.horizontal.fill",
                        "shippingbox",
                        "arrow.left.arrow.right",
                        "arrow.right.to.line",
                        "arrow.right"})
    EXPECT_TRUE(SymbolSvg(s).has_value()) << s;
}

// Collects the Safari row and the password rows in page order and holds them against one list of
// destinations, so a row out of order fails as much as a wrong destination.
TEST_F(SourcesViewsTest, EveryRowOpensItsDestination) {
  StartWith(SourcesViewStatus());
  SourcesOverview& p = MakeOverview();
  ASSERT_NE(p.passwords_section(), nullptr);
  std::vector<SourceRow*> rows = {p.safari_row()};
  rows.insert(rows.end(), p.password_rows().begin(), p.password_rows().end());
  const std::vector<SettingsPane> want = {{SourcesKind::kSafari, {}},
                                          {SourcesKind::kVault, {}},
                                          {SourcesKind::kAccount, "op"},
                                          {SourcesKind::kAccount, "bw"},
                                          {SourcesKind::kImportFolder, {}}};
  // Stops here if the counts differ, since the loop below indexes both lists together.
  ASSERT_EQ(rows.size(), want.size());
  // The account without a label shows its id instead of an empty title.
  EXPECT_EQ(rows[3]->title_label()->full_text(), "bw");
  for (size_t i = 0; i < rows.size(); ++i) {
    // Put back to General before each click, so a row that does nothing can't pass on the
    // selection left by the row before it.
    model->selection = SettingsPane::General();
    // A click on the empty stretch between the texts and the pill opens it too.
    const QPoint spacer(rows[i]->width() * 2 / 3, rows[i]->height() / 2);
    QTest::mouseClick(rows[i], Qt::LeftButton, {}, spacer);
    EXPECT_EQ(model->selection.get(), want[i]) << i;
  }
  p.add_button()->click();
  EXPECT_EQ(model->selection.get(), (SettingsPane{SourcesKind::kAddSource, {}}));
  // These destinations are all inside the settings window, so nothing may have gone to the outside
  // workspace.
  EXPECT_TRUE(workspace->opened.empty());
  SaveScreenshot(p, "overview");
}

// First clicks the two real buttons and compares the opened addresses in click order, then builds
// the page again with addresses that must be refused.
TEST_F(SourcesViewsTest, ExtensionButtonsOpenOnlyWebAddresses) {
  MakeOverview();
  ASSERT_EQ(overview->extensions()->buttons().size(), 2u);
  EXPECT_EQ(overview->extensions()->buttons()[0]->text(), "Add to Chrome");
  EXPECT_EQ(overview->extensions()->buttons()[1]->text(), "Add to Firefox");
  overview->extensions()->buttons()[0]->click();
  overview->extensions()->buttons()[1]->click();
  EXPECT_EQ(workspace->opened, (std::vector<std::string>{OutsideAddressOf("vantrel.chromeExtension"),
                                                         OutsideAddressOf("vantrel.firefoxExtension")}));
  EXPECT_TRUE(workspace->opened[0].starts_with("https://"));

  // Addresses that are no web address open nothing.
  workspace->opened.clear();
  // Covers an empty text, plain words, two other schemes, https without a host, a host without a
  // scheme, and a space inside the host.
  const char* bad[] = {"",         "not a url",   "javascript:alert(1)",  "file:///etc/passwd",
                       "https://", "//host/path", "https://exa mple.com/"};
  std::vector<BrowserExtensionRows::Extension> extensions;
  for (const char* b : bad) extensions.push_back({"Bad", "Detail", "Add", b});
  MakeOverview(extensions);
  for (QPushButton* b : overview->extensions()->buttons()) b->click();
  // The message after << is evaluated only when the check fails, so front() is never called on an
  // empty list.
  EXPECT_TRUE(workspace->opened.empty()) << workspace->opened.front();
}

// The overview follows both models: the passwords section comes and goes with the core's flag,
// and a changed status updates the rows in place.
TEST_F(SourcesViewsTest, FollowsBothModels) {
  // Set before the page is made, so the page starts without its passwords section and has to add
  // it later.
  app->status = SourcesViewCore(false);
  StartWith(SourcesViewStatus());
  SourcesOverview& p = MakeOverview();
  EXPECT_EQ(p.passwords_section(), nullptr);
  EXPECT_EQ(p.header()->subtitleLabel()->text().toStdString(), sources_text::kSubtitleBookmarksOnly);

  app->status = SourcesViewCore(true);
  Turn(&p);
  ASSERT_NE(p.passwords_section(), nullptr);
  EXPECT_EQ(p.header()->subtitleLabel()->text().toStdString(), sources_text::kSubtitleWithPasswords);
  // Four rows: the vault, the two password managers and the import folder.
  ASSERT_EQ(p.password_rows().size(), 4u);
  EXPECT_EQ(p.password_rows()[0]->detail_label()->full_text(), "1 item");
  EXPECT_EQ(p.password_rows()[0]->pill()->label()->full_text(), "Up to date");
  // The count of section builds is kept to tell an update in place from a rebuild, which would
  // look the same in the texts.
  const int builds = p.section_builds();

  // The accounts are the same and only the vault's error differs, so the set of rows doesn't
  // change and no rebuild is due.
  model->Preview(SourcesViewStatus("couldn't reach Vantrel: refused"));
  Turn(&p);
  EXPECT_EQ(p.section_builds(), builds) << "same rows: updated in place";
  EXPECT_EQ(p.password_rows()[0]->detail_label()->full_text(), "Not synced yet: Vantrel's server couldn't be reached");
  EXPECT_EQ(p.password_rows()[0]->pill()->label()->full_text(), "Offline");
  EXPECT_EQ(p.password_rows()[0]->pill()->health(), Health::kWaiting);

  // Without a passwords status there are no accounts to list, and of the four rows only the import
  // folder is left. The section itself stays, because the core's flag is still on.
  model->Preview(std::nullopt);
  Turn(&p);
  ASSERT_EQ(p.password_rows().size(), 1u);
  EXPECT_EQ(p.password_rows()[0]->title_label()->full_text(), "Import Folder");
  EXPECT_EQ(p.password_rows()[0]->pill()->label()->full_text(), "Off");

  // A core with no status at all counts like one with passwords off: the section goes.
  app->status = std::nullopt;
  Turn(&p);
  EXPECT_EQ(p.passwords_section(), nullptr);
}

// Puts a thousand accounts, markup, a label of a million characters, a very long kind and a
// negative count into one status, and expects each to come out as plain text.
TEST_F(SourcesViewsTest, BadInputIsShownAsData) {
  StatusResult s = SourcesViewStatus();
  s.connectors.clear();
  for (int i = 0; i < 1000; ++i) s.connectors.push_back(SourcesViewAccount("a" + std::to_string(i), "bitwarden", ""));
  s.connectors[0].label = "<b>bold</b> &amp; <a href='x'>link</a>";
  // 1 << 20 is 1,048,576 characters; the label must keep the full text whatever part of it is
  // drawn.
  s.connectors[1].label = std::string(1 << 20, 'L');
  // Two unbroken runs of 300 with one space between them, 601 characters in all, so there is a
  // single place to break between words.
  s.connectors[2].kind = std::string(300, 'k') + " " + std::string(300, 'q');
  s.vault->items = -4;
  // The vault is added last but is expected in row 0, so its place doesn't come from the order of
  // the connectors. Account "a0" is then row 1, "a1" row 2 and "a2" row 3.
  s.connectors.push_back(SourcesViewAccount("vantrel", "vantrel", ""));
  model->Preview(s);
  SourcesOverview& p = MakeOverview();
  // 1000 accounts, the vault and the import folder make 1002.
  ASSERT_EQ(p.password_rows().size(), 1002u);
  EXPECT_EQ(p.password_rows()[0]->detail_label()->full_text(), "-4 items");
  const SourceRow* markup = p.password_rows()[1];
  EXPECT_EQ(markup->title_label()->full_text(), "<b>bold</b> &amp; <a href='x'>link</a>");
  EXPECT_EQ(markup->title_label()->textFormat(), Qt::PlainText);
  EXPECT_EQ(p.password_rows()[2]->title_label()->full_text().size(), 1 << 20);
  // A long kind wraps onto two lines at most.
  const LinesLabel* detail = p.password_rows()[3]->detail_label();
  EXPECT_LE(detail->text().count('\n'), 1);
  EXPECT_EQ(detail->textFormat(), Qt::PlainText);
  model->selection = SettingsPane::General();
  p.password_rows()[1]->click();
  EXPECT_EQ(model->selection.get(), (SettingsPane{SourcesKind::kAccount, "a0"}));
}

// Walks one chooser through three core states, checking titles and the Safari text each time, then
// follows the choices to their destinations.
TEST_F(SourcesViewsTest, ChooserChoicesAndWhereTheyLead) {
  struct Case {
    const char* what;
    std::optional<CoreStatus> core;
    std::vector<std::string> titles;
    // Only the end of the Safari text is compared, as that is the part that changes with the
    // state.
    const char* safari_tail;
  };
  // The first two cases expect the same titles: a missing core status offers what passwords off
  // offers. They differ in the Safari text, which says "Off on this Mac." only when the core
  // reports Safari as off.
  const Case cases[] = {
      {"no core status",
       std::nullopt,
       {"Safari bookmarks", "Passwords (optional)"},
       "Already part of Vantrel on this Mac."},
      {"passwords off, Safari off",
       SourcesViewCore(false, true),
       {"Safari bookmarks", "Passwords (optional)"},
       "Off on this Mac."},
      {"passwords on",
       SourcesViewCore(true),
       {"Safari bookmarks", "1Password", "Bitwarden or Vaultwarden", "KeePass or KeePassXC", "Import folder"},
       "Already part of Vantrel on this Mac."},
  };
  chooser = std::make_unique<AddSourceView>(*ctx);
  chooser->resize(760, 640);
  chooser->show();
  for (const Case& c : cases) {
    app->status = c.core;
    Turn(chooser.get());
    std::vector<std::string> titles;
    for (AddSourceChoiceButton* b : chooser->choices()) {
      titles.push_back(b->text().toStdString());
      EXPECT_TRUE(b->isEnabled()) << c.what;
    }
    EXPECT_EQ(titles, c.titles) << c.what;
    EXPECT_TRUE(chooser->choices().front()->detail_label()->text().endsWith(c.safari_tail)) << c.what;
    // Spaces become dashes for the file name, so "no core status" is saved as
    // "chooser-no-core-status".
    SaveScreenshot(*chooser, QString::fromStdString(std::string("chooser-") + c.what).replace(' ', '-'));
  }
  // The choices lead where they say, by a click anywhere on them.
  const std::vector<SettingsPane> want = {{SourcesKind::kSafari, {}},
                                          {SourcesKind::kNewAccount, "1password"},
                                          {SourcesKind::kNewAccount, "bitwarden"},
                                          {SourcesKind::kNewAccount, "keepass"},
                                          {SourcesKind::kImportFolder, {}}};
  // The last case above left passwords on, so the five choices stand in the same order as the
  // list. An account choice carries its kind in the pane, such as "bitwarden".
  for (size_t i = 0; i < want.size(); ++i) {
    model->selection = SettingsPane::General();
    // 40 from the right edge and 6 from the top, near a corner of the button, to show that the
    // click need not hit a text.
    QTest::mouseClick(chooser->choices()[i], Qt::LeftButton, {}, QPoint(chooser->choices()[i]->width() - 40, 6));
    EXPECT_EQ(model->selection.get(), want[i]) << i;
  }
  // With passwords off again the last choice is "Passwords (optional)", and it leads to the vault,
  // where the gate offers to turn them on.
  app->status = SourcesViewCore(false);
  Turn(chooser.get());
  chooser->choices().back()->click();
  EXPECT_EQ(model->selection.get(), (SettingsPane{SourcesKind::kVault, {}}));
}

// Behind a closed gate the pane shows the gate's state and loads nothing; once open, the folders
// load once per appearance.
TEST_F(SourcesViewsTest, VaultPaneLoadsItsFoldersOnlyBehindAnOpenGate) {
  app->status = SourcesViewCore(false);
  StartWith(SourcesViewStatus());
  VaultPane& p = MakeVault();
  EXPECT_EQ(p.gate()->state(), GateState::kTurnOn);
  EXPECT_EQ(p.gate()->current(), p.gate()->turnOn());
  // One more turn gives a wrongly started load the chance to send its request before the test says
  // there is none.
  Turn(&p);
  EXPECT_TRUE(Calls("listContainers").empty());
  EXPECT_FALSE(p.folder_load().key().has_value());

  app->status = SourcesViewCore(true);
  // The first turn ends with the Update that sees the open gate and starts the load; the second
  // runs the task that sends the request.
  Turn(&p);
  Turn(&p);
  EXPECT_EQ(p.gate()->state(), GateState::kOpen);
  EXPECT_EQ(Calls("listContainers"), (std::vector<std::string>{"listContainers(vantrel,cached,Vantrel)"}));
  // The request is still unanswered, so the spinner is up, while the texts taken from the status
  // are already there.
  EXPECT_NE(p.folders_spinner(), nullptr);
  EXPECT_EQ(p.header()->titleLabel()->full_text(), "Vantrel Passwords");
  EXPECT_EQ(p.pill()->label()->full_text(), "1 item");
  EXPECT_EQ(p.items_label()->text(), "1");
  EXPECT_EQ(p.last_synced_label()->text(), "Not yet");
  EXPECT_FALSE(p.pending_label()->isVisible());
  EXPECT_EQ(p.banner(), nullptr);
  ASSERT_EQ(p.rule_links().size(), 1u);
  EXPECT_EQ(p.rule_links()[0]->text().toStdString(), model->Sentence(model->rule("family")->rule));

  // Two names that differ only in their first letter's case: "Imported" gets the tray symbol,
  // "imported" the ordinary folder.
  ASSERT_TRUE(svc().Answer<std::vector<ContainerInfo>>(
      "listContainers", std::string(R"([{"id":"1","name":"Imported","kind":"folder"},)"
                                    R"({"id":"2","name":"imported","kind":"folder"}])")));
  Turn(&p);
  ASSERT_EQ(p.folder_rows().size(), 2u);
  EXPECT_EQ(p.folder_rows()[0]->symbol(), "tray.and.arrow.down");
  EXPECT_EQ(p.folder_rows()[1]->symbol(), "folder");
  EXPECT_EQ(p.folders_spinner(), nullptr);
  // A finished load keeps its key while the pane stays on screen, so another update must not ask
  // again.
  Turn(&p);
  EXPECT_EQ(Calls("listContainers").size(), 1u) << "one load per appearance";

  // Off screen and back: loaded again; hidden mid-load, the load is dropped.
  p.hide();
  Turn(&p);
  EXPECT_FALSE(p.folder_load().key().has_value());
  p.show();
  Turn(&p);
  ASSERT_EQ(Calls("listContainers").size(), 2u);
  // Hidden while the second request is unanswered. The load is cancelled, but the two rows of the
  // first answer stay, so the pane has something to show when it comes back.
  p.hide();
  Turn(&p);
  EXPECT_TRUE(p.folder_load().cancelled());
  EXPECT_EQ(p.folder_rows().size(), 2u) << "the recorded list stays";

  // Passwords turned off while a load runs: the gate closes and the load is dropped.
  p.show();
  Turn(&p);
  ASSERT_EQ(Calls("listContainers").size(), 3u);
  // The pane is still on screen here, so it is the closed gate alone that drops the third load.
  app->status = SourcesViewCore(false);
  Turn(&p);
  EXPECT_EQ(p.gate()->state(), GateState::kTurnOn);
  EXPECT_TRUE(p.folder_load().cancelled());
  EXPECT_FALSE(p.folder_load().key().has_value());
}

TEST_F(SourcesViewsTest, VaultPaneShowsAFailedLoadAndAFailedSync) {
  StartWith(SourcesViewStatus());
  // The failure is scripted before the pane exists, so its first load already ends in the error.
  // The code is shown as a sentence for the user, not as the raw "locked".
  svc().Script("listContainers", Unexpected(Code(-32003, "locked")));
  VaultPane& p = MakeVault();
  Turn(&p);
  ASSERT_NE(p.folders_error(), nullptr);
  EXPECT_EQ(p.folders_error()->symbol(), "xmark.octagon.fill");
  EXPECT_EQ(p.folders_error()->textLabel()->text(), "An account this needs is locked. Unlock it, then try again.");

  // Sync Now, pressed twice: one sync; the button waits for the refresh that follows it.
  p.sync_button()->click();
  p.sync_button()->click();
  EXPECT_TRUE(p.syncing());
  EXPECT_FALSE(p.sync_button()->isEnabled());
  EXPECT_EQ(p.sync_label()->text(), "Syncing\u2026");
  // The request is sent in this turn, and a third click on the disabled button must not add
  // another.
  Turn(&p);
  p.sync_button()->click();
  Turn(&p);
  EXPECT_EQ(Calls("syncVault"), (std::vector<std::string>{"syncVault(user)"}));
  // The refresh belongs after the sync, so while the sync is unanswered no status may have been
  // asked for.
  EXPECT_TRUE(Calls("status").empty());
  SaveScreenshot(p, "syncing");

  StatusResult failed = SourcesViewStatus("couldn't reach Vantrel: client: post http://127.0.0.1:1/v1/log: refused");
  failed.vault->pending = true;
  // The next status is put in place before the sync is answered, because the refresh follows that
  // answer and would otherwise read the old one.
  ScriptStatus(failed);
  ASSERT_TRUE(svc().Answer<VaultInfo>("syncVault", Unexpected(Code(-32000, "couldn't reach Vantrel"))));
  // Update has to run inside the condition: without it the pane would not take up the new status
  // while waiting.
  ASSERT_TRUE(PumpUntil([&] {
    p.Update({});
    return !p.syncing();
  }));
  EXPECT_EQ(Calls("status").size(), 1u);
  EXPECT_TRUE(p.sync_button()->isEnabled());
  EXPECT_EQ(p.sync_label()->text(), "Sync Now");
  EXPECT_EQ(p.pill()->label()->full_text(), "Offline");
  EXPECT_EQ(p.pill()->health(), Health::kWaiting);
  ASSERT_NE(p.banner(), nullptr);
  // The banner shows the error from the refreshed status, which is longer than the text the sync
  // itself failed with. That tells which of the two the pane uses.
  EXPECT_EQ(p.banner()->messageLabel()->text().toStdString(),
            "Last sync didn't finish: couldn't reach Vantrel: client: post http://127.0.0.1:1/v1/log: refused");
  EXPECT_TRUE(p.pending_label()->isVisible());
  SaveScreenshot(p, "offline");
}

// A sync that ends after its pane is gone writes nothing into it.
TEST_F(SourcesViewsTest, VaultPaneGoneBeforeItsSyncEnds) {
  StartWith(SourcesViewStatus());
  VaultPane& p = MakeVault();
  p.sync_button()->click();
  // Sends the request without updating the pane, so the sync is under way when the pane is
  // destroyed.
  Turn();
  ASSERT_EQ(Calls("syncVault").size(), 1u);
  // From here on p refers to a destroyed pane and must not be used.
  vault.reset();
  ASSERT_TRUE(
      svc().Answer<VaultInfo>("syncVault", std::string(R"({"open":true,"enabled":true,"items":2,"pending":false})")));
  // The refresh after the sync still happens without the pane. The last turn then runs whatever is
  // left of the task, where a write into the destroyed pane would show.
  ASSERT_TRUE(PumpUntil([&] { return Calls("status").size() == 1; }));
  Turn();
}

TEST_F(SourcesViewsTest, VaultRuleLinksOpenTheirRule) {
  StatusResult s = SourcesViewStatus();
  // "both" has the vault at either end and still gives one link, "other" doesn't touch the vault
  // and gives none, and "copy" has it as the source. Two links are left, in the order of the
  // rules.
  s.rules = {SourcesViewRule("both", "move", "vantrel", "vantrel"), SourcesViewRule("other", "copy", "op", "bw"),
             SourcesViewRule("copy", "copy", "vantrel", "op")};
  StartWith(s);
  VaultPane& p = MakeVault();
  ASSERT_EQ(p.rule_links().size(), 2u);
  EXPECT_EQ(p.no_rules(), nullptr);
  for (auto [i, id] : {std::pair<size_t, const char*>{0, "both"}, {1, "copy"}}) {
    model->selection = SettingsPane::General();
    QTest::mouseClick(p.rule_links()[i], Qt::LeftButton, {}, QPoint(4, p.rule_links()[i]->height() / 2));
    EXPECT_EQ(model->selection.get(), SettingsPane::Rule(id)) << id;
  }
  // This time the change goes through the link: the empty list is scripted, and the model has to
  // fetch it with a Refresh before the pane can see it.
  s.rules = {};
  ScriptStatus(s);
  ASSERT_TRUE(Run(model->Refresh(PasswordsRPC::Priority::kUser, false)));
  Turn(&p);
  EXPECT_TRUE(p.rule_links().empty());
  ASSERT_NE(p.no_rules(), nullptr);
  EXPECT_EQ(p.no_rules()->text(), "No rules yet");
}

// The three pages in each state, in the window at 1366 × 768 and at its minimum size.
TEST_F(SourcesViewsTest, PagesLayOutInTheWindow) {
  // One status with as much on screen as possible: a long error, a pending change, a last sync and
  // texts far wider than the window.
  StatusResult busy = SourcesViewStatus("couldn't reach Vantrel: client: post http://127.0.0.1:1/v1/log: refused");
  busy.vault->pending = true;
  busy.vault->lastSync = At("2026-03-10T11:00:00Z");
  busy.connectors.push_back(SourcesViewAccount("long", "keepass", std::string(400, 'W') + " <i>markup</i>"));
  busy.rules.push_back(SourcesViewRule("copy", "copy", "vantrel", "long"));
  model->Preview(busy);
  // The folders are written straight into the model, as no link is started here that could answer
  // a load.
  model->containers = std::map<std::string, std::vector<ContainerInfo>>{
      {"vantrel", {{"1", "Imported", "folder"}, {"2", std::string(300, 'F'), "folder"}}}};
  SettingsWindow& w = MakeWindow();
  // Each state sets the core, the passwords status and the pane, so nothing carries over from the
  // state before it.
  struct State {
    const char* name;
    std::optional<CoreStatus> core;
    std::optional<StatusResult> status;
    SettingsPane pane;
  };
  const State states[] = {
      {"sources-off", SourcesViewCore(false), busy, {SourcesKind::kSources, {}}},
      {"sources-no-status", SourcesViewCore(true), std::nullopt, {SourcesKind::kSources, {}}},
      {"sources-on", SourcesViewCore(true), busy, {SourcesKind::kSources, {}}},
      {"chooser-off", SourcesViewCore(false, true), busy, {SourcesKind::kAddSource, {}}},
      {"chooser-on", SourcesViewCore(true), busy, {SourcesKind::kAddSource, {}}},
      {"vault-turn-on", SourcesViewCore(false), busy, {SourcesKind::kVault, {}}},
      {"vault-opening", SourcesViewCore(true), SourcesViewStatus(), {SourcesKind::kVault, {}}},
      {"vault-offline", SourcesViewCore(true), busy, {SourcesKind::kVault, {}}},
  };
  for (const State& st : states) {
    app->status = st.core;
    model->Preview(st.status);
    model->selection = st.pane;
    Turn();
    SaveScreenshot(w, st.name);
    // The frame is measured, not just the content: the 400 and 300 character names must be cut or
    // wrapped and not push the window wider.
    EXPECT_LE(w.frameGeometry().width(), 1366) << st.name;
    EXPECT_LE(w.frameGeometry().height(), 768) << st.name;
    if (st.pane.kind == SourcesKind::kAddSource) {
      auto* view = dynamic_cast<AddSourceView*>(w.content()->detail()->pane());
      ASSERT_NE(view, nullptr) << st.name;
      EXPECT_LE(view->column()->width(), AddSourceView::kMaxColumn) << st.name;
      // The column has a largest width and starts at the left edge, so room left over in a wide
      // window is on its right.
      EXPECT_EQ(view->column()->x(), 0) << st.name;
    }
  }
}

}  // namespace
}  // namespace vn::app
