// The add form and its pieces over a service answered step by step: what shows for each kind and
// method, what the buttons send, where the typed secrets go, the missing-tool note, the KeePass
// fields and File section, and the form's layout in the settings window.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QTest>

#include "accounts_helpers.h"
#include "app/model/passwords_helpers.h"
#include "settings/keepass_views.h"
#include "settings/prerequisite_note.h"
#include "settings/sign_in_guide.h"

namespace vn::app {
namespace {

using namespace vn::app::testing;
using Kind = SettingsPane::Kind;

constexpr const char* kOk = R"({"ok":true})";
constexpr const char* kTools = R"({"bitwardenCLI":false,"onePasswordApp":false})";

// A status with kinds, a 1Password account, and demo mode as given.
std::string StatusJson(bool demo, bool with_1password) {
  return std::string(R"({"version":"1","dir":"/p","demo":)") + (demo ? "true" : "false") +
         R"(,"stateReady":true,"kinds":["1password","1password-connect","bitwarden","fake","keepass"],
  "connectors":[{"id":"own","kind":"vantrel","label":"","status":"ok"})" +
         (with_1password ? R"(,{"id":"op","kind":"1password","label":"Family","status":"ok"})" : "") +
         R"(],"rules":[]})";
}

class AddAccountViewTest : public PasswordsTest {
 public:
  void Start(std::string status_json = StatusJson(false, false)) {
    on_make = [status_json](FakeService& s) {
      s.Script("status", status_json);
      s.Script("ping", std::string("{}"));
      s.Script("listContainers", std::string("[]"));
      s.Script("prerequisites", std::string(kTools));
    };
    ASSERT_TRUE(Run(model->Start(std::nullopt, false)));
    svc().calls.clear();
  }
  AddAccountView& Form(std::string kind) {
    ctx = std::make_unique<SettingsContext>(SettingsContext{*app.model, *model, nullptr, nullptr});
    view = std::make_unique<AddAccountView>(std::move(kind), *ctx, desktop.Deps());
    view->resize(700, 900);
    view->show();
    // The detail area redraws its pane after the model changed; here the test does.
    PumpUntil([&] { return services.empty() || !svc().Waits("prerequisites"); });
    Turn();
    view->Refresh();
    return *view;
  }
  void TearDown() override {
    view.reset();
    PasswordsTest::TearDown();
  }
  std::vector<std::string> Sent() {
    std::vector<std::string> out;
    for (const std::string& c : svc().calls)
      if (!c.starts_with("status") && !c.starts_with("listContainers") && c != "prerequisites") out.push_back(c);
    return out;
  }
  static void Type(QLineEdit* field, const std::string& text) {
    field->setFocus();
    field->setText(QString::fromStdString(text));
    Q_EMIT field->textEdited(field->text());
    Turn();
  }

  ReadyApp app;
  Desktop desktop;
  std::unique_ptr<SettingsContext> ctx;
  std::unique_ptr<AddAccountView> view;
};

TEST_F(AddAccountViewTest, EachKindShowsItsOwnSection) {
  Start(StatusJson(true, false));
  AddAccountView& f = Form("1password");
  EXPECT_EQ(svc().calls, std::vector<std::string>{"prerequisites"}) << "checked on appearing";
  std::vector<std::string> offered;
  for (int i = 0; i < f.kind_picker()->count(); ++i)
    offered.push_back(f.kind_picker()->itemData(i).toString().toStdString());
  EXPECT_EQ(offered, (std::vector<std::string>{"1password", "bitwarden", "fake", "keepass"}));
  EXPECT_EQ(f.kind_picker()->itemText(2), "Demo");

  struct Row {
    const char* kind;
    bool op, keepass, bw;
    const char* placeholder;
    const char* primary;
  };
  const Row rows[] = {
      {"1password", true, false, false, "My 1Password", "Add Account"},
      {"bitwarden", false, false, true, "My Vaultwarden", "Add Account"},
      {"keepass", false, true, false, "My KeePass", "Test and Add"},
      {"fake", false, false, false, "My 1Password", "Add Account"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.kind);
    const int i = f.kind_picker()->findData(QString(r.kind));
    ASSERT_GE(i, 0);
    f.kind_picker()->setCurrentIndex(i);
    Q_EMIT f.kind_picker()->activated(i);
    Turn();
    EXPECT_EQ(f.one_password_section()->isVisibleTo(&f), r.op);
    EXPECT_EQ(f.keepass()->isVisibleTo(&f), r.keepass);
    EXPECT_EQ(f.bitwarden_section()->isVisibleTo(&f), r.bw);
    EXPECT_EQ(f.name_field()->placeholderText().toStdString(), r.placeholder);
    EXPECT_EQ(f.primary_button()->text().toStdString(), r.primary);
  }
  EXPECT_EQ(f.note(), nullptr) << "no tool is missing for the demo kind";
}

TEST_F(AddAccountViewTest, AKeePassFormBeforeAnyStatusMarksNoOption) {
  // No status yet: the picker offers the two default kinds, neither marked.
  ctx = std::make_unique<SettingsContext>(SettingsContext{*app.model, *model, nullptr, nullptr});
  view = std::make_unique<AddAccountView>("keepass", *ctx, desktop.Deps());
  view->show();
  Turn();
  EXPECT_EQ(view->kind_picker()->count(), 2);
  EXPECT_EQ(view->kind_picker()->currentIndex(), -1);
  EXPECT_TRUE(view->keepass()->isVisibleTo(view.get()));
  EXPECT_TRUE(services.empty()) << "no link: the check sends nothing";
}

TEST_F(AddAccountViewTest, OnePasswordMethodsAndDisclosures) {
  Start();
  AddAccountView& f = Form("1password");
  // The first 1Password account: the comparison starts open, nothing chosen but the app.
  EXPECT_TRUE(f.compare()->open());
  EXPECT_EQ(f.comparison()->highlighted(), SignInMethod::kDesktop);
  EXPECT_EQ(f.comparison()->columns(), 3);
  EXPECT_EQ(f.chooser()->methods().size(), 2u) << "Connect only under Advanced";
  EXPECT_NE(f.note(), nullptr) << "1Password app not found";
  EXPECT_FALSE(f.primary_button()->isEnabled());
  Type(f.account_field(), "my.1password.com");
  EXPECT_TRUE(f.primary_button()->isEnabled());

  // Advanced offers Connect; choosing it hides Advanced and shows the local steps.
  f.advanced()->button()->click();
  Turn();
  ASSERT_EQ(f.chooser()->methods().size(), 3u);
  f.chooser()->list()->Row(2)->click();
  Turn();
  EXPECT_EQ(f.form().op_auth, "connect");
  EXPECT_FALSE(f.advanced()->isVisibleTo(&f));
  EXPECT_TRUE(f.connect_steps()->isVisibleTo(&f));
  EXPECT_FALSE(f.token_row()->isVisibleTo(&f));
  EXPECT_EQ(f.note(), nullptr);
  EXPECT_EQ(f.primary_button()->text(), "Add and Set Up Connect");
  EXPECT_TRUE(f.primary_button()->isEnabled()) << "no token needed";
  f.connect_local()->click();
  Turn();
  EXPECT_EQ(f.primary_button()->text(), "Add Account");
  EXPECT_TRUE(f.server_address()->isVisibleTo(&f));
  EXPECT_EQ(f.token_row()->title()->text(), "Access token");
  EXPECT_EQ(f.one_password_footer()->text().toStdString(),
            "Use a Connect server you already run elsewhere. Non-local addresses must use https.");

  // Back to the service account: Advanced returns open, as it was left.
  f.chooser()->list()->Row(1)->click();
  Turn();
  EXPECT_TRUE(f.advanced()->isVisibleTo(&f));
  EXPECT_TRUE(f.advanced()->open());
  EXPECT_EQ(f.token_row()->title()->text(), "Service account token");
  EXPECT_FALSE(f.primary_button()->isEnabled());
  f.token()->setText("ops_x");
  Turn();
  EXPECT_TRUE(f.primary_button()->isEnabled());

  // The user's choice of the comparison holds whatever the accounts do.
  f.compare()->button()->click();
  Turn();
  EXPECT_FALSE(f.compare()->open());
  model->Preview(Read<StatusResult>(StatusJson(false, false)));
  f.Refresh();
  EXPECT_FALSE(f.compare()->open());
}

TEST_F(AddAccountViewTest, TheComparisonStartsClosedBesideAnExisting1PasswordAccount) {
  Start(StatusJson(false, true));
  EXPECT_FALSE(Form("1password").compare()->open());
}

TEST_F(AddAccountViewTest, ABitwardenAddTakesTheSecretsAndSelectsTheAccount) {
  Start();
  svc().Script("addConnector", std::string(kOk));
  svc().Script("setSecret", std::string(kOk));
  AddAccountView& f = Form("bitwarden");
  ASSERT_NE(f.note(), nullptr);
  EXPECT_EQ(f.note()->item(), Prerequisite::kBitwardenCLI);
  Type(f.name_field(), "Work");
  f.client_id()->setText("user.1");
  f.client_secret()->setText("s3cret");
  Turn();
  ASSERT_TRUE(f.primary_button()->isEnabled());
  QTest::keyClick(f.client_secret(), Qt::Key_Return);
  EXPECT_TRUE(f.client_id()->empty());
  EXPECT_TRUE(f.client_secret()->empty()) << "taken before anything is sent";
  EXPECT_TRUE(f.working());
  EXPECT_FALSE(f.primary_button()->isEnabled());
  EXPECT_TRUE(f.spinner()->isVisibleTo(&f));
  ASSERT_TRUE(PumpUntil([&] { return svc().Waits("bwLogin"); }));
  ASSERT_TRUE(svc().Answer<OKResponse>("bwLogin", std::string(kOk)));
  ASSERT_TRUE(PumpUntil([&] { return !f.working(); }));
  EXPECT_EQ(model->selection.get(), (SettingsPane{Kind::kAccount, "work"}));
  EXPECT_EQ(Sent(),
            (std::vector<std::string>{R"(addConnector({"connector":{"id":"work","kind":"bitwarden","label":"Work"}}))",
                                      R"(setSecret({"connector":"work","name":"clientId","value":"user.1"}))",
                                      R"(setSecret({"connector":"work","name":"clientSecret","value":"s3cret"}))",
                                      R"(bwLogin({"connector":"work"},Logging in to work))"}));
  EXPECT_FALSE(f.error());
}

TEST_F(AddAccountViewTest, AFailureBeforeTheAccountExistsKeepsWhatWasTyped) {
  Start();
  AddAccountView& f = Form("1password");
  f.chooser()->list()->Row(1)->click();
  Turn();
  f.token()->setText("ops_x");
  Turn();
  f.primary_button()->click();
  EXPECT_TRUE(f.token()->empty());
  ASSERT_TRUE(PumpUntil([&] { return svc().Waits("addConnector"); }));
  // The link's own time-out: its words, not the friendly ones.
  ASSERT_TRUE(svc().Answer<OKResponse>("addConnector", Unexpected(MakePasswordsError(-2, "addConnector timed out."))));
  ASSERT_TRUE(PumpUntil([&] { return !f.working(); }));
  EXPECT_EQ(f.error(), std::optional<std::string>("addConnector timed out."));
  EXPECT_EQ(f.token()->text(), "ops_x") << "back for another try";
  EXPECT_NE(model->selection.get(), (SettingsPane{Kind::kAccount, "1password"}));
  Banner* banner = f.banners()->findChild<Banner*>("error");
  ASSERT_NE(banner, nullptr);
  EXPECT_EQ(banner->messageLabel()->text(), "addConnector timed out.");
  // Hiding the form empties the field.
  f.hide();
  EXPECT_TRUE(f.token()->empty());
}

TEST_F(AddAccountViewTest, AFailedSignInAfterTheAccountWasMadeStillMovesOn) {
  Start();
  svc().Script("addConnector", std::string(kOk));
  svc().Script("setSecret", std::string(kOk));
  svc().Script("bwLogin", Unexpected(MakePasswordsError(-32000, "bitwarden login: wrong key")));
  AddAccountView& f = Form("bitwarden");
  f.client_id()->setText("user.1");
  f.client_secret()->setText("bad");
  Turn();
  // The status the model reads after adding lists the new account.
  svc().Script("status", std::string(R"({"version":"1","dir":"/p","demo":false,"stateReady":true,
    "connectors":[{"id":"bitwarden","kind":"bitwarden","label":"Bitwarden","status":"needsHuman","action":"apiKey"}],
    "rules":[]})"));
  f.primary_button()->click();
  ASSERT_TRUE(PumpUntil([&] { return !f.working(); }));
  EXPECT_EQ(f.error(), std::optional<std::string>("bitwarden login: wrong key"));
  EXPECT_EQ(model->selection.get(), (SettingsPane{Kind::kAccount, "bitwarden"}));
  EXPECT_TRUE(f.client_id()->empty());
  EXPECT_TRUE(f.client_secret()->empty());
}

TEST_F(AddAccountViewTest, CancelDuringASlowAddStillLandsOnTheAccount) {
  Start();
  AddAccountView& f = Form("fake");
  f.token()->setText("left over");
  f.primary_button()->click();
  ASSERT_TRUE(PumpUntil([&] { return svc().Waits("addConnector"); }));
  EXPECT_TRUE(f.cancel_button()->isEnabled());
  QTest::keyClick(&f, Qt::Key_Escape);
  EXPECT_EQ(model->selection.get(), (SettingsPane{Kind::kAddSource, {}}));
  EXPECT_TRUE(f.token()->empty()) << "Cancel clears every secret";
  view.reset();
  ASSERT_TRUE(svc().Answer<OKResponse>("addConnector", std::string(kOk)));
  ASSERT_TRUE(PumpUntil([&] { return model->selection.get() == SettingsPane{Kind::kAccount, "demo"}; }));
}

TEST_F(AddAccountViewTest, NotStartedTheAddSaysSo) {
  ctx = std::make_unique<SettingsContext>(SettingsContext{*app.model, *model, nullptr, nullptr});
  view = std::make_unique<AddAccountView>("fake", *ctx, desktop.Deps());
  view->show();
  Turn();
  view->primary_button()->click();
  ASSERT_TRUE(PumpUntil([&] { return !view->working(); }));
  EXPECT_EQ(view->error(), std::optional<std::string>("Passwords aren't turned on for this Mac."));
}

TEST_F(AddAccountViewTest, KeePassCreateThenTestAndAdd) {
  Start();
  AddAccountView& f = Form("keepass");
  KeePassAddFields& k = *f.keepass();
  EXPECT_FALSE(k.create_button()->isEnabled()) << "no password, no key file";
  // Cancelled panels change nothing and send nothing.
  k.file_button()->click();
  k.key_button()->click();
  EXPECT_EQ(desktop.panels->requests.size(), 2u);
  EXPECT_EQ(desktop.panels->requests[0], keepass_panels::ChooseDatabase());
  EXPECT_EQ(k.file_label()->text(), "None chosen");
  EXPECT_FALSE(f.form().key_file.has_value());

  desktop.panels->answers = {std::string("/keys/k.key")};
  k.key_button()->click();
  Turn();
  EXPECT_EQ(f.form().key_file, std::optional<std::string>("/keys/k.key"));
  EXPECT_EQ(k.key_button()->text(), "Change\u2026");
  EXPECT_TRUE(k.create_button()->isEnabled());
  k.remove_key_button()->click();
  Turn();
  EXPECT_FALSE(f.form().key_file.has_value()) << "absent, not empty";
  EXPECT_EQ(k.key_button()->text(), "Choose\u2026");
  EXPECT_FALSE(k.create_button()->isEnabled());
  k.password()->setText("pw");
  Turn();
  EXPECT_TRUE(k.create_button()->isEnabled());

  desktop.panels->answers = {std::string("/tmp/x/Passwords.kdbx")};
  k.create_button()->click();
  EXPECT_EQ(desktop.panels->requests.back(), keepass_panels::NewDatabaseLocation());
  EXPECT_EQ(desktop.panels->requests.back().preset_name, "Passwords.kdbx");
  EXPECT_FALSE(k.create_button()->isEnabled()) << "working";
  ASSERT_TRUE(PumpUntil([&] { return svc().Waits("keepassCreate"); }));
  ASSERT_TRUE(svc().Answer<OKResponse>("keepassCreate", std::string(kOk)));
  ASSERT_TRUE(PumpUntil([&] { return !f.working(); }));
  EXPECT_EQ(f.notice(), std::optional<std::string>("Created Passwords.kdbx. Click Test and Add to use it."));
  EXPECT_EQ(f.form().keepass_file, std::optional<std::string>("/tmp/x/Passwords.kdbx"));
  EXPECT_EQ(k.password()->text(), "pw") << "still typed for Test and Add";
  EXPECT_EQ(Sent(), std::vector<std::string>{R"(keepassCreate({"path":"/tmp/x/Passwords.kdbx","password":"pw"}))"});

  svc().calls.clear();
  f.primary_button()->click();
  ASSERT_TRUE(PumpUntil([&] { return svc().Waits("keepassAdd"); }));
  EXPECT_FALSE(f.notice()) << "the next KeePass operation clears it";
  ASSERT_TRUE(svc().Answer<OKResponse>("keepassAdd",
                                       Unexpected(MakePasswordsError(-32000, "wrong master password or key file"))));
  ASSERT_TRUE(PumpUntil([&] { return !f.working(); }));
  EXPECT_EQ(f.error(), std::optional<std::string>(
                           PasswordsModel::Friendly(MakePasswordsError(-32000, "wrong master password or key file"))));
  EXPECT_EQ(k.password()->text(), "pw");
}

TEST_F(AddAccountViewTest, ABigNameAndAnOddPathSendNothingHalfMade) {
  Start();
  svc().Script("addConnector", std::string(kOk));
  AddAccountView& f = Form("fake");
  Type(f.name_field(), std::string(1 << 20, 'n'));
  f.primary_button()->click();
  ASSERT_TRUE(PumpUntil([&] { return !f.working(); }));
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_NE(Sent()[0].find(std::string(R"("id":")") + std::string(32, 'n') + "\""), std::string::npos);
}

// ---- the pieces ---------------------------------------------------------------------------

TEST_F(AddAccountViewTest, TheNoteFollowsCheckingAgain) {
  Start();
  PrerequisiteNote note(Prerequisite::kBitwardenCLI, *model, *desktop.workspace, *MainExecutor::Shared());
  EXPECT_EQ(note.explanation()->text().toStdString(), ExplanationOf(Prerequisite::kBitwardenCLI));
  EXPECT_NE(ExplanationOf(Prerequisite::kBitwardenCLI).find("`npm install -g @bitwarden/cli`"), std::string::npos);
  note.copy_button()->click();
  EXPECT_EQ(desktop.workspace->copied, std::vector<std::string>{"npm install -g @bitwarden/cli"});
  EXPECT_EQ(note.copy_button()->text(), "Copied");
  note.link_button()->click();
  EXPECT_EQ(desktop.workspace->opened, std::vector<std::string>{"https://bitwarden.com/help/cli/"});
  svc().Unscript("status");
  note.check_button()->click();
  ASSERT_TRUE(PumpUntil([&] { return svc().Waits("status"); }));
  note.Refresh();
  EXPECT_FALSE(note.check_button()->isEnabled());
  EXPECT_EQ(note.check_label()->text(), "Checking\u2026");
  ASSERT_TRUE(svc().Answer<StatusResult>("status", StatusJson(false, false)));
  ASSERT_TRUE(PumpUntil([&] { return !model->checking_again.get(); }));
  note.Refresh();
  EXPECT_TRUE(note.check_button()->isEnabled());
  EXPECT_EQ(note.check_label()->text(), "Check Again");

  PrerequisiteNote app_note(Prerequisite::kOnePasswordApp, *model, *desktop.workspace, *MainExecutor::Shared());
  EXPECT_EQ(app_note.copy_button(), nullptr);
  EXPECT_EQ(app_note.link_button()->text(), "Get 1Password");
  OnePasswordIntegrationHint hint(*desktop.launcher);
  hint.open_button()->click();
  EXPECT_EQ(desktop.launcher->opened, std::vector<std::string>{"com.1password.1password"});
}

TEST(LauncherTest, FindsOnlyKnownProgramsOnTheGivenPath) {
  vn::testing::TempDir dir{"launcher"};
  EXPECT_EQ(DesktopLauncher::Locate("com.1password.1password", {QString::fromStdString(dir.path())}), std::nullopt);
  const std::string exe = dir.path() + "/1password";
  {
    QFile f(QString::fromStdString(exe));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\nexit 0\n");
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  EXPECT_EQ(DesktopLauncher::Locate("com.1password.1password", {QString::fromStdString(dir.path())}), exe);
  EXPECT_EQ(DesktopLauncher::Locate("com.example.other", {QString::fromStdString(dir.path())}), std::nullopt);
  DesktopLauncher none({QString::fromStdString(dir.path() + "/nothing")});
  EXPECT_FALSE(none.OpenApp("com.1password.1password"));
}

TEST(SignInGuideTest, ChooserComparisonSummaryAndBullets) {
  std::string chosen = "nothing";
  int writes = 0;
  SignInMethodChooser chooser({[&] { return chosen; },
                               [&](std::string v) {
                                 chosen = std::move(v);
                                 ++writes;
                               }},
                              OfferedMethods(false, "desktop"), true);
  EXPECT_EQ(chooser.list()->Marked(), std::nullopt);
  chooser.list()->Row(0)->click();
  EXPECT_EQ(chosen, "desktop");
  chooser.list()->Row(0)->click();
  EXPECT_EQ(writes, 2) << "the marked option writes again";
  EXPECT_EQ(chooser.list()->Marked(), std::optional<std::string>("desktop"));

  SignInComparison none(std::nullopt, "Chosen");
  EXPECT_EQ(none.mark(), nullptr);
  EXPECT_EQ(none.cells().size(), 21u);
  SignInComparison current(SignInMethod::kConnect, "Current");
  ASSERT_NE(current.mark(), nullptr);
  EXPECT_EQ(current.mark()->text(), "Current");
  EXPECT_EQ(current.cells()[1]->accessibleName(), "Runs without you, Service account: Yes");

  for (SignInMethod m : kSignInMethods) {
    FormSection s("About this sign-in method");
    AddSignInSummary(s, m);
    // The widgets carry no meta-object of their own: rows are told apart by their type.
    int rows = 0;
    for (QWidget* w : s.card()->findChildren<QWidget*>())
      if (dynamic_cast<LabeledRow*>(w) != nullptr) ++rows;
    EXPECT_EQ(rows, 7);
  }

  BitwardenGuideList bullets;
  ASSERT_EQ(bullets.bullets().size(), 4u);
  for (QLabel* b : bullets.bullets()) {
    EXPECT_FALSE(b->text().isEmpty());
    // Bold is drawn, not shown as asterisks.
    QTextDocument doc;
    doc.setMarkdown(b->text());
    EXPECT_FALSE(doc.toPlainText().contains("**")) << b->text().toStdString();
  }
}

ConnectorStatus KeePassAccount(std::optional<std::string> file, std::optional<std::string> key,
                               std::optional<std::string> action = std::nullopt) {
  ConnectorStatus c;
  c.id = "kp";
  c.kind = "keepass";
  c.label = "Home";
  c.status = "ok";
  c.keepassFile = std::move(file);
  c.keepassKeyFile = std::move(key);
  c.action = std::move(action);
  return c;
}

TEST(KeePassFileSectionTest, ActionsSendTheAccountWithTheirSentence) {
  Desktop d;
  std::vector<std::string> sent;
  auto update = [&](ConnectorConfig c, std::string sentence) {
    sent.push_back(vn::json::Encode(c).value_or("?") + " " + sentence);
  };
  KeePassFileSection s(KeePassAccount("/Users/x/Vaults/Team.kdbx", std::nullopt), false, *d.panels, *d.workspace,
                       update);
  EXPECT_EQ(s.key_file_label()->text(), "None");
  EXPECT_FALSE(s.drop_key_action()->isVisible());
  EXPECT_EQ(s.reveal_button()->text(), "Show in Folder");
  s.reveal_button()->click();
  EXPECT_EQ(d.workspace->revealed, std::vector<std::string>{"/Users/x/Vaults/Team.kdbx"});
  s.choose_button()->click();  // cancelled
  s.choose_key_action()->trigger();
  EXPECT_TRUE(sent.empty());
  d.panels->answers = {std::string("/Users/x/Other.kdbx"), std::string("/k/key.keyx")};
  s.choose_button()->click();
  s.choose_key_action()->trigger();
  s.Set(KeePassAccount("/Users/x/Vaults/Team.kdbx", "/k/key.keyx"), false);
  EXPECT_TRUE(s.drop_key_action()->isVisible());
  s.drop_key_action()->trigger();
  EXPECT_EQ(
      sent,
      (std::vector<std::string>{
          R"({"id":"kp","kind":"keepass","label":"Home","keepassFile":"/Users/x/Other.kdbx","keepassKeyFile":""} Now using Other.kdbx.)",
          R"({"id":"kp","kind":"keepass","label":"Home","keepassFile":"/Users/x/Vaults/Team.kdbx","keepassKeyFile":"/k/key.keyx"} Key file set.)",
          R"({"id":"kp","kind":"keepass","label":"Home","keepassFile":"/Users/x/Vaults/Team.kdbx","keepassKeyFile":""} Key file removed.)"}));

  struct Row {
    const char* what;
    ConnectorStatus c;
    bool working;
    bool reveal, choose, key_menu;
    const char* choose_title;
  };
  const Row rows[] = {
      {"file asked again", KeePassAccount("/a.kdbx", "", "file"), false, false, true, true,
       "Choose the File Again\u2026"},
      {"working", KeePassAccount("/a.kdbx", ""), true, true, false, false, "Choose Another File\u2026"},
      // Without a database path a key-file change would be reported although nothing changed.
      {"no database path", KeePassAccount(std::nullopt, ""), false, false, true, false, "Choose Another File\u2026"},
      {"an empty database path", KeePassAccount("", ""), false, false, true, false, "Choose Another File\u2026"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    s.Set(r.c, r.working);
    EXPECT_EQ(s.reveal_button()->isEnabled(), r.reveal);
    EXPECT_EQ(s.choose_button()->isEnabled(), r.choose);
    EXPECT_EQ(s.key_menu_button()->isEnabled(), r.key_menu);
    EXPECT_EQ(s.choose_button()->text().toStdString(), r.choose_title);
    EXPECT_FALSE(s.drop_key_action()->isVisible()) << "an empty key file is none";
  }
}

// ---- layout ---------------------------------------------------------------------------------

TEST_F(AddAccountViewTest, EveryKindAndMethodFitsTheWindow) {
  Start(StatusJson(true, false));
  auto panes = std::make_shared<AccountPanes>(desktop.Deps());
  SettingsWindow window(*app.model, *model, WindowCommands{}, SettingsWindow::Hooks{}, QByteArray(), panes);
  window.resize(1366, 768);
  window.show();
  struct Row {
    const char* name;
    const char* kind;
    std::function<void(AddAccountView&)> set;
  };
  const Row rows[] = {
      {"1password-app", "1password", nullptr},
      {"1password-service", "1password", [](AddAccountView& f) { f.chooser()->list()->Row(1)->click(); }},
      {"1password-connect-local", "1password",
       [](AddAccountView& f) {
         f.advanced()->button()->click();
         Turn();
         f.chooser()->list()->Row(2)->click();
       }},
      {"1password-connect-server", "1password",
       [](AddAccountView& f) {
         f.advanced()->button()->click();
         Turn();
         f.chooser()->list()->Row(2)->click();
         Turn();
         f.connect_local()->click();
       }},
      {"bitwarden", "bitwarden", nullptr},
      {"keepass", "keepass", [](AddAccountView& f) { f.keepass()->new_database()->button()->click(); }},
      {"demo", "fake", nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    model->selection = SettingsPane{Kind::kNewAccount, r.kind};
    Turn(4);
    AddAccountView* f = ShownForm(window);
    ASSERT_NE(f, nullptr);
    if (r.set) r.set(*f);
    Turn(4);
    window.resize(1366, 768);
    SaveScreenshot(window, r.name);
  }
  window.hide();
}

}  // namespace
}  // namespace vn::app
