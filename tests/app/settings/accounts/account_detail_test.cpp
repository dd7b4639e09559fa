// The account page in the settings window over a service answered step by step: one operation
// at a time with its note and banners, the access rows, switching the sign-in method with the
// exact request, the poll-interval warning, the API key and token saves, the vaults used by rules
// with the grant command drawn as data, the containers listed on arrival, the typed secrets
// dropped on leaving, removal, and statuses with hostile values.
#include <gtest/gtest.h>

#include <QTest>

#include "accounts_helpers.h"
#include "app/model/passwords_helpers.h"
#include "settings/account_detail.h"
#include "settings/keepass_views.h"
#include "settings/sign_in_guide.h"
#include "ui/passwords/run_views.h"
#include "ui/passwords/shared_views.h"
#include "ui/passwords/status_dot.h"

namespace vn::app {
namespace {

using namespace vn::app::testing;
using Kind = SettingsPane::Kind;

// The answer to a request that returns no data beyond its success; read as an OKResponse.
constexpr const char* kPageOk = R"({"ok":true})";

// Accounts of every kind and two rules, as the service reports them.
std::string PageStatusJson(const std::string& poll = "600") {
  // `poll` is pasted in as bare JSON, so it has to be the text of a number. Tests reach into the
  // lists by position: connectors.at(1) is "bw", connectors.at(4) is "app" and rules.at(3) is
  // "r4". A new entry belongs at the end, or those tests would change the wrong account.
  return R"({"version":"1","dir":"/p","demo":false,"stateReady":true,"pollSeconds":)" + poll + R"(,
  "kinds":["1password","1password-connect","bitwarden","fake","keepass"],
  "connectors":[
    {"id":"own","kind":"vantrel","label":"","status":"ok"},
    {"id":"bw","kind":"bitwarden","label":"Work Bitwarden","status":"ok","canLock":true,
     "secrets":["clientId","clientSecret"]},
    {"id":"kp","kind":"keepass","label":"Family KeePass","status":"ok","canLock":true,
     "keepassFile":"/home/me/Family.kdbx"},
    {"id":"sa","kind":"1password","label":"Team SA","status":"locked","action":"token","opAuth":"service-account"},
    {"id":"app","kind":"1password","label":"Mine","status":"ok","opAuth":"desktop","opAccount":"me.1password.com"},
    {"id":"cn","kind":"1password-connect","label":"Office","status":"ok","connectURL":"http://127.0.0.1:18080",
     "secrets":["token"]}
  ],
  "rules":[
    {"id":"r1","name":"Family","source":{"connector":"bw","container":"fam"},
     "target":{"connector":"own","container":"v"},"mode":"mirror","enabled":true},
    {"id":"r2","name":"Team","source":{"connector":"sa","container":"shared"},
     "target":{"connector":"own","container":"v"},"mode":"copy","enabled":true},
    {"id":"r3","name":"Office","source":{"connector":"cn","container":"fam"},
     "target":{"connector":"own","container":"v"},"mode":"copy","enabled":true},
    {"id":"r4","name":"Office work","source":{"connector":"cn","container":"work"},
     "target":{"connector":"own","container":"v"},"mode":"copy","enabled":false}
  ]})";
}

// A settings window over a model whose service answers by script or by hand. A request with a
// script is answered at once; one without waits until the test calls Answer, which lets a test
// look at the page in mid-operation. The usual order is Start, Preview for a changed status, Page,
// a press, Answer, Settle, then the banners and Sent.
class AccountDetailTest : public PasswordsTest {
 public:
  // The model started over the fake service, the window showing nothing yet. `list` scripts the
  // vault listings; without it they wait for the test.
  void Start(std::string status_json = PageStatusJson(), bool list = true) {
    // Set before model->Start, so the scripts are there for the first request. The values are
    // captured by copy because the function runs later than this line.
    on_make = [status_json, list](FakeService& s) {
      s.Script("status", status_json);
      s.Script("ping", std::string("{}"));
      s.Script("prerequisites", std::string(R"({"bitwardenCLI":true,"onePasswordApp":true})"));
      // The Connect account's page asks about its server as soon as it shows.
      s.Script("connectStatus", std::string(R"({"docker":{"found":true,"running":true},"dir":"/c","credentials":true,
        "composeFile":true,"containersRunning":2,"containersTotal":2,"url":"http://127.0.0.1:18080","local":true,
        "reachable":true})"));
      if (list) s.Script("listContainers", std::string(R"([{"id":"fam","name":"Family","kind":"vault"}])"));
    };
    ASSERT_TRUE(Run(model->Start(std::nullopt, false)));
    // Without the poll loop no timed status request can slip in between a test's steps. The calls
    // made while starting are then dropped, so `calls` begins with what the test causes.
    model->CancelPollLoop();
    svc().calls.clear();
    window = std::make_unique<SettingsWindow>(*app.model, *model, WindowCommands{}, SettingsWindow::Hooks{},
                                              QByteArray(), std::make_shared<AccountPanes>(desktop.Deps()));
    window->resize(1100, 760);
    window->show();
  }
  // Selects the account as the sidebar would and takes the pane the window built for it. The
  // window owns the page: the reference holds until another pane is selected, so a test that
  // returns to an account calls Page again.
  AccountDetail& Page(const std::string& id) {
    model->selection = SettingsPane{Kind::kAccount, id};
    Turn(4);
    auto* page = dynamic_cast<AccountDetail*>(window->content()->detail()->pane());
    EXPECT_NE(page, nullptr);
    return *page;
  }
  // The requests other than status, listings, pings and the Connect server's status, in order.
  std::vector<std::string> Sent() {
    // Entries carry their arguments, such as "listContainers(bw,cached,Work Bitwarden)", so those
    // are matched by prefix, while ping and prerequisites are compared whole. What is left out are
    // the requests a page or the model makes unasked, which would make exact comparisons depend on
    // timing.
    std::vector<std::string> out;
    for (const std::string& c : svc().calls)
      if (!c.starts_with("status") && !c.starts_with("listContainers") && c != "ping" && c != "prerequisites" &&
          !c.starts_with("connectStatus"))
        out.push_back(c);
    return out;
  }
  // Waits for the page's operation to end, then two turns more so that the banners are in place.
  // False means it timed out. A page that is not working passes at once, so call this after the
  // press that starts the operation.
  bool Settle(AccountDetail& page) {
    const bool ended = PumpUntil([&] { return !page.working(); });
    Turn(2);
    return ended;
  }
  // The window was built over the model, so it goes before the base takes the model down; the
  // turns let deletions and events still queued run while the model exists.
  void TearDown() override {
    window.reset();
    Turn(4);
    PasswordsTest::TearDown();
  }

  ReadyApp app;
  Desktop desktop;
  // Declared last and so destroyed first, ahead of the app and desktop it was built with.
  std::unique_ptr<SettingsWindow> window;
};

// "Used by" counts an account as either end of a rule, in rule order. "cn" is the source of r3 and
// r4, and the disabled r4 is listed too; "own" is the target of all four rules and shows all four
// names.
TEST_F(AccountDetailTest, HeaderDetailsAndUsedBy) {
  Start();
  AccountDetail& bw = Page("bw");
  EXPECT_EQ(bw.header()->titleLabel()->full_text().toStdString(), "Work Bitwarden");
  // The status gives no server for this account, so the page names the default one.
  EXPECT_EQ(bw.header()->subtitleLabel()->text().toStdString(), "Bitwarden or Vaultwarden at vault.bitwarden.com");
  EXPECT_EQ(bw.pill()->health(), Health::kOk);
  EXPECT_EQ(bw.pill()->label()->full_text().toStdString(), "Unlocked");
  EXPECT_EQ(bw.detail_value("Server")->text().toStdString(), "vault.bitwarden.com");
  EXPECT_EQ(bw.detail_value("Used by")->text().toStdString(), "Family");
  // A detail row that does not apply is absent rather than empty: detail_value returns null.
  EXPECT_EQ(bw.detail_value("Connects with"), nullptr);
  EXPECT_TRUE(bw.sections().bitwarden_key);
  EXPECT_FALSE(bw.connect_slot()->isVisibleTo(&bw));
  EXPECT_TRUE(bw.copier_slot()->isVisibleTo(&bw)) << "the copier-fields place is kept while the account is usable";

  AccountDetail& cn = Page("cn");
  EXPECT_TRUE(cn.connect_slot()->isVisibleTo(&cn)) << "the Connect sections' place";
  EXPECT_EQ(cn.detail_value("Connects with")->text().toStdString(), "Connect server at http://127.0.0.1:18080");
  EXPECT_EQ(cn.detail_value("Used by")->text().toStdString(), "Office, Office work");
  EXPECT_EQ(Page("own").detail_value("Used by")->text().toStdString(), "Family, Team, Office, Office work");
}

// Takes one page through the states of its single operation: waiting behind another request,
// refusing a second operation, success, failure, and an end without a done text. After each end
// the banners of the previous one must be gone.
TEST_F(AccountDetailTest, OneOperationAtATimeWithItsNoteAndBanners) {
  Start();
  AccountDetail& page = Page("bw");
  // A status request holds the link: the note names it.
  svc().Publish(PasswordsRPC::Activity{"Checking accounts", false, 7, 0});
  // The activity reaches the model through the event loop. The lock must not be pressed before
  // that, as the page notes the serial current at the press.
  ASSERT_TRUE(PumpUntil([&] { return model->core.get().serial == 7; }));
  page.lock_button()->click();
  Turn(2);
  EXPECT_EQ(Sent(), (std::vector<std::string>{R"(lock({"connector":"bw"},Locking Work Bitwarden))"}));
  ASSERT_TRUE(page.working());
  // 7 is the serial of the status request that was running at the press. While that one still
  // holds the link, the note adds a waiting line with the activity's label in lower case:
  // "Checking accounts" becomes "Waiting for checking accounts to finish".
  EXPECT_EQ(page.working_serial(), 7);
  ASSERT_NE(page.working_note(), nullptr);
  EXPECT_EQ(page.working_note()->textLabel()->text().toStdString(), "Locking\u2026");
  EXPECT_EQ(page.working_note()->waitingLine(),
            std::optional<std::string>("Waiting for checking accounts to finish\u2026"));
  EXPECT_FALSE(page.lock_button()->isEnabled());
  EXPECT_FALSE(page.remove_button()->isEnabled());

  // A second operation meanwhile: nothing sent, nothing shown.
  page.Act("Logged in.", "Logging in\u2026", model->BwLogin("bw"));
  Turn(4);
  // BwLogin was called to make the argument, yet nothing went out: the model's operation does not
  // start until it is awaited, and a busy page drops it instead.
  EXPECT_EQ(Sent().size(), 1u);
  EXPECT_EQ(page.working_text(), "Locking\u2026");
  EXPECT_EQ(page.notice(), std::nullopt);

  ASSERT_TRUE(svc().Answer<OKResponse>("lock", std::string(kPageOk)));
  ASSERT_TRUE(Settle(page));
  EXPECT_EQ(page.notice(), std::optional<std::string>("Locked."));
  EXPECT_EQ(page.working_note(), nullptr);
  ASSERT_NE(page.notice_banner(), nullptr);

  // A failure: the orange banner with the model's wording, the notice gone.
  page.Act("Logged in.", "Logging in\u2026", model->BwLogin("bw"));
  // The operation has to send its request before there is anything to answer.
  Turn(2);
  ASSERT_TRUE(svc().Answer<OKResponse>("bwLogin", Unexpected(Code(-2, "bwLogin timed out."))));
  ASSERT_TRUE(Settle(page));
  // For the code -2 the model puts its own sentence in place of the service's text. Refusals such
  // as -32000 and -32602 keep their text, as the unlock and API key tests show.
  EXPECT_EQ(page.error(), std::optional<std::string>("Vantrel's passwords helper didn't answer in time; it may still "
                                                     "be busy with a long sync. Try again in a moment."));
  EXPECT_EQ(page.notice(), std::nullopt);
  ASSERT_NE(page.error_banner(), nullptr);

  // Without a done text: both banners go and none comes.
  page.Act(std::nullopt, "Working\u2026", model->Lock("bw"));
  // The page still shows the login's error here, so this success must clear it without a notice of
  // its own.
  Turn(2);
  ASSERT_TRUE(svc().Answer<OKResponse>("lock", std::string(kPageOk)));
  ASSERT_TRUE(Settle(page));
  EXPECT_EQ(page.error(), std::nullopt);
  EXPECT_EQ(page.notice(), std::nullopt);
  EXPECT_EQ(page.error_banner(), nullptr);
  EXPECT_EQ(page.notice_banner(), nullptr);
}

// Leaving the page does not cancel its operation. The model's half runs on to the answer and
// refreshes the status, while the page's half, the settled hook included, must not touch a page
// that no longer exists.
TEST_F(AccountDetailTest, AnOperationOutlivesItsPage) {
  Start();
  AccountDetail& page = Page("bw");
  bool called = false;
  page.settled = [&called](AccountDetail&) { called = true; };
  page.lock_button()->click();
  Turn(2);
  // The page is destroyed by this change of pane; `page` must not be used below.
  model->selection = SettingsPane{Kind::kSources, {}};
  Turn(4);
  EXPECT_EQ(dynamic_cast<AccountDetail*>(window->content()->detail()->pane()), nullptr);
  // Answer succeeding shows that the request is still waiting, although the page that sent it is
  // gone.
  ASSERT_TRUE(svc().Answer<OKResponse>("lock", std::string(kPageOk)));
  Turn(6);
  EXPECT_FALSE(called) << "the page is gone: nothing is written back";
  // Start emptied `calls`, so a status entry here can come just from the refresh after the lock.
  EXPECT_GT(std::count_if(svc().calls.begin(), svc().calls.end(),
                          [](const std::string& c) { return c.starts_with("status"); }),
            0)
      << "the model's part ran to its end";
}

// The access row is chosen from kind, status, action and canLock together. The action outweighs
// the status: an account that is "ok" but asks for a password gets the password row. With no
// action, "ok" gives the unlocked row and "locked" the plain state text.
TEST_F(AccountDetailTest, AccessRowsOverStatuses) {
  Start();
  struct AccessFixture {
    const char* what;
    const char* kind;
    const char* status;
    // Empty in the table means that the service left the field out, which differs from false: the
    // page has to cope with a missing canLock as well as with one that is false.
    std::optional<std::string> action;
    std::optional<bool> can_lock;
    AccessRow row;
    const char* shown;  // the hint, the state, or the unlocked row's button; "" for none
  };
  const AccessFixture fixtures[] = {
      {"locked with a password", "bitwarden", "locked", "password", {}, AccessRow::kPassword, ""},
      {"ok but asking a password", "keepass", "ok", "password", true, AccessRow::kPassword, ""},
      {"touch id", "1password", "needsHuman", "touchId", {}, AccessRow::kTouchID, ""},
      {"unlocked keepass", "keepass", "ok", {}, true, AccessRow::kUnlocked, "Forget Password"},
      {"unlocked bitwarden", "bitwarden", "ok", {}, true, AccessRow::kUnlocked, "Lock"},
      {"unlocked, cannot lock", "bitwarden", "ok", {}, false, AccessRow::kUnlocked, ""},
      {"unlocked, no canLock", "fake", "ok", {}, {}, AccessRow::kUnlocked, ""},
      {"file", "keepass", "error", "file", {}, AccessRow::kHint, "Choose the KeePass file (or key file) again below."},
      {"install",
       "bitwarden",
       "error",
       "install",
       {},
       AccessRow::kHint,
       "Install what's missing (above), then click Check Again."},
      {"api key",
       "bitwarden",
       "locked",
       "apiKey",
       {},
       AccessRow::kHint,
       "Add your API key below to finish setting this up."},
      {"connect token",
       "1password-connect",
       "locked",
       "token",
       {},
       AccessRow::kHint,
       "Finish the Connect setup below."},
      {"locked", "bitwarden", "locked", {}, {}, AccessRow::kState, "Locked"},
  };
  StatusResult base = Read<StatusResult>(PageStatusJson());
  for (const AccessFixture& f : fixtures) {
    SCOPED_TRACE(f.what);
    // A fresh copy for each case, so no field of the last one carries over. The id stays "bw"
    // whatever the kind becomes, which is why Page("bw") finds it each time.
    StatusResult s = base;
    ConnectorStatus& c = s.connectors.at(1);
    c.kind = f.kind;
    c.status = f.status;
    c.action = f.action;
    c.canLock = f.can_lock;
    model->Preview(s);
    AccountDetail& page = Page("bw");
    Turn(2);
    EXPECT_EQ(page.access_row(), f.row);
    // Checked in every case and in both directions: the field shows for the password row and is
    // hidden for the other four.
    EXPECT_EQ(page.password()->isVisibleTo(&page), f.row == AccessRow::kPassword);
    const std::string shown = f.shown;
    switch (f.row) {
      case AccessRow::kUnlocked:
        // An empty `shown` means the lock button must be hidden, as it is when canLock is false or
        // missing.
        EXPECT_EQ(page.lock_button()->isVisibleTo(&page), !shown.empty());
        if (!shown.empty()) {
          EXPECT_EQ(page.lock_button()->text().toStdString(), shown);
        }
        if (shown == "Forget Password") {
          EXPECT_EQ(page.lock_button()->toolTip().toStdString(), kForgetHelp);
        }
        break;
      case AccessRow::kHint:
        EXPECT_EQ(page.access_hint()->textLabel()->text().toStdString(), shown);
        break;
      case AccessRow::kState:
        EXPECT_EQ(page.access_state()->text().toStdString(), shown);
        break;
      case AccessRow::kPassword:
        // Compared with the function that makes the text, so this checks that the page asks for
        // the right kind's note, not the note's wording.
        EXPECT_EQ(page.password_note()->text().toStdString(), PasswordFootNote(f.kind));
        break;
      case AccessRow::kTouchID:
        EXPECT_TRUE(page.touch_id_button()->isVisibleTo(&page));
        break;
    }
  }
  // Drawing a status sends no request that changes anything, whichever row comes up.
  EXPECT_TRUE(Sent().empty());
}

// The Return key must obey the same conditions as the Unlock button: something typed and no
// operation running. The password leaves the field in the key press itself, before the request is
// made.
TEST_F(AccountDetailTest, UnlockTakesThePasswordOutFirstAndReturnSendsNothingWhenEmptyOrBusy) {
  Start();
  StatusResult s = Read<StatusResult>(PageStatusJson());
  s.connectors.at(1).status = "locked";
  s.connectors.at(1).action = "password";
  model->Preview(s);
  AccountDetail& page = Page("bw");
  page.password()->setFocus();
  QTest::keyClick(page.password(), Qt::Key_Return);
  Turn(2);
  EXPECT_TRUE(Sent().empty()) << "an empty field";
  EXPECT_FALSE(page.unlock_button()->isEnabled());

  QTest::keyClicks(page.password(), "hunter2");
  EXPECT_TRUE(page.unlock_button()->isEnabled());
  QTest::keyClick(page.password(), Qt::Key_Return);
  // No turn of the event loop lies between the key press and this check.
  EXPECT_TRUE(page.password()->empty()) << "gone before anything is sent";
  Turn(2);
  EXPECT_EQ(Sent(),
            (std::vector<std::string>{R"(unlock({"connector":"bw","password":"hunter2"},Unlocking Work Bitwarden))"}));
  // The unlock is unanswered, so the page is busy. The key press then neither sends the text nor
  // empties the field; clearing it would lose what the user typed for a request never made.
  QTest::keyClicks(page.password(), "again");
  QTest::keyClick(page.password(), Qt::Key_Return);
  Turn(2);
  EXPECT_EQ(Sent().size(), 1u) << "while working";
  EXPECT_FALSE(page.password()->empty()) << "what was typed meanwhile stays";

  ASSERT_TRUE(svc().Answer<OKResponse>("unlock", Unexpected(Code(-32000, "bitwarden unlock: wrong password"))));
  ASSERT_TRUE(Settle(page));
  EXPECT_EQ(page.error(), std::optional<std::string>("bitwarden unlock: wrong password"));
  // The failed unlock leaves the account locked, so the password row stays for another try.
  EXPECT_EQ(page.access_row(), AccessRow::kPassword) << "the account as it was";
}

// Each switch sends the whole account in its new shape, built from the status at that moment.
// Fields that do not belong to the new method drop out: "cn" loses its connectURL on its way to
// the app, and "sa" loses opAuth on its way to Connect. An account name survives the switch from
// the app to a service account.
TEST_F(AccountDetailTest, SwitchingTheSignInMethodSendsTheAccountAsItIsThen) {
  Start();
  // Scripted once for all cases, so each switch runs to its end without an Answer.
  svc().Script("updateConnector", std::string(kPageOk));
  struct SwitchFixture {
    const char* what;
    const char* id;
    std::optional<std::string> op_auth, op_account;
    bool advanced;
    size_t row;  // in the chooser
    const char* done;
    const char* sent;
  };
  // Rows are counted from 0: the app, the service account, then Connect, which is in the list once
  // Advanced is open. That is why the first case, with row 2, sets `advanced`.
  const SwitchFixture fixtures[] = {
      {"service account to Connect", "sa", "service-account", std::nullopt, true, 2,
       "Switched to a Connect server. Follow the steps below. The old token was deleted from this Mac.",
       R"(updateConnector({"connector":{"id":"sa","kind":"1password-connect","label":"Team SA"}}))"},
      {"desktop to service account", "app", "desktop", "me.1password.com", false, 1,
       "Switched to a service account. Add its token below.",
       R"(updateConnector({"connector":{"id":"app","kind":"1password","label":"Mine","opAuth":"service-account","opAccount":"me.1password.com"}}))"},
      {"Connect to desktop", "cn", std::nullopt, "me.1password.com", false, 0,
       "Now using the 1Password app. The old token was deleted from this Mac.",
       R"(updateConnector({"connector":{"id":"cn","kind":"1password","label":"Office","opAuth":"desktop","opAccount":"me.1password.com"}}))"},
      {"service account to desktop with a name", "sa", "service-account", "team.1password.com", false, 0,
       "Now using the 1Password app. The old token was deleted from this Mac.",
       R"(updateConnector({"connector":{"id":"sa","kind":"1password","label":"Team SA","opAuth":"desktop","opAccount":"team.1password.com"}}))"},
  };
  const StatusResult base = Read<StatusResult>(PageStatusJson());
  for (const SwitchFixture& f : fixtures) {
    SCOPED_TRACE(f.what);
    StatusResult s = base;
    // Patches the one account under test; the others stay as the base has them, including the
    // values the next cases start from.
    for (ConnectorStatus& c : s.connectors) {
      if (c.id != f.id) continue;
      c.opAuth = f.op_auth;
      c.opAccount = f.op_account;
    }
    model->Preview(s);
    AccountDetail& page = Page(f.id);
    if (f.advanced) {
      page.advanced()->button()->click();
      Turn(2);
    }
    // Requests of the earlier cases would otherwise stand before this one's in Sent.
    svc().calls.clear();
    page.chooser()->list()->Row(f.row)->click();
    ASSERT_TRUE(Settle(page));
    EXPECT_EQ(page.notice(), std::optional<std::string>(f.done));
    EXPECT_EQ(Sent(), std::vector<std::string>{f.sent});
    // Leaves the account, so the next case opens a new page; "sa" comes up twice and must not
    // start with the notice of its first switch.
    model->selection = SettingsPane{Kind::kSources, {}};
    Turn(2);
  }
}

// The app cannot be used without knowing which account to open, so a service account with no
// opAccount gets a name row instead of a request. Choosing, cancelling and an empty name send
// nothing; pressing Switch with a name does.
TEST_F(AccountDetailTest, DesktopWithoutAnAccountNameAsksForItFirst) {
  Start();
  svc().Script("updateConnector", std::string(kPageOk));
  AccountDetail& page = Page("sa");
  EXPECT_FALSE(page.account_name_row()->isVisibleTo(&page));
  page.chooser()->list()->Row(1)->click();  // the marked option
  Turn(2);
  page.chooser()->list()->Row(0)->click();
  Turn(2);
  EXPECT_TRUE(page.ask_account());
  EXPECT_TRUE(page.account_name_row()->isVisibleTo(&page));
  // The mark follows the account's saved method, not the row last clicked, so it stays on the
  // service account while the name is being asked.
  EXPECT_EQ(page.chooser()->list()->Marked(), std::optional<std::string>("service-account"));
  EXPECT_TRUE(Sent().empty());
  EXPECT_FALSE(page.switch_button()->isEnabled()) << "an empty name";
  page.account_name()->setText(" ");
  EXPECT_TRUE(page.switch_button()->isEnabled()) << "blanks are a name, sent as typed";
  page.switch_cancel_button()->click();
  Turn(2);
  EXPECT_FALSE(page.ask_account());
  // Covers the click on the marked row, the first choice of the app and the cancel: none of them
  // sent a request.
  EXPECT_TRUE(Sent().empty());

  page.chooser()->list()->Row(0)->click();
  Turn(2);
  page.account_name()->setText(" ");
  page.switch_button()->click();
  // The name row closes with the press, before the service has answered.
  EXPECT_FALSE(page.ask_account());
  ASSERT_TRUE(Settle(page));
  EXPECT_EQ(page.notice(), std::optional<std::string>("Now using the 1Password app."));
  EXPECT_EQ(
      Sent(),
      (std::vector<std::string>{
          R"(updateConnector({"connector":{"id":"sa","kind":"1password","label":"Team SA","opAuth":"desktop","opAccount":" "}}))"}));
}

// The warning depends on method and interval together: it shows for a service account polled at 60
// or 300 seconds, but not at 600, and not for the app or Connect even at 60. The rest goes through
// the sections that belong to a method, an unknown method included.
TEST_F(AccountDetailTest, PollWarningAndTheSectionsOfEachMethod) {
  struct PollFixture {
    const char* poll;
    const char* id;
    std::optional<std::string> warning;
  };
  // The seconds are shown as minutes: 300 / 60 gives "5 minutes" and 60 / 60 gives "1 minute", in
  // the singular.
  const PollFixture fixtures[] = {
      {"300", "sa", "Checking every 5 minutes may use up the daily request limit."},
      {"60", "sa", "Checking every 1 minute may use up the daily request limit."},
      {"600", "sa", std::nullopt},
      {"60", "app", std::nullopt},
      {"60", "cn", std::nullopt},
  };
  Start(PageStatusJson("300"));
  for (const PollFixture& f : fixtures) {
    SCOPED_TRACE(std::string(f.id) + " " + f.poll);
    model->Preview(Read<StatusResult>(PageStatusJson(f.poll)));
    AccountDetail& page = Page(f.id);
    // Visibility is tested in every case, so a row left over from the case before would be
    // noticed.
    EXPECT_EQ(page.poll_warning_row()->isVisibleTo(&page), f.warning.has_value());
    if (f.warning) {
      EXPECT_EQ(page.poll_warning()->textLabel()->text().toStdString(), *f.warning);
    }
  }
  // The last case left the interval at 60; this puts back 300, for which the warning and its
  // button show.
  model->Preview(Read<StatusResult>(PageStatusJson("300")));
  AccountDetail& sa = Page("sa");
  EXPECT_TRUE(sa.token_section()->isVisibleTo(&sa));
  EXPECT_NE(sa.about_section(), nullptr);
  EXPECT_EQ(sa.sign_in_foot_note()->text().toStdString(), SignInFootNote("service-account"));
  // The button in the warning asks for 10 × 60 = 600 seconds, the interval at which the table
  // above expects no warning.
  sa.use_ten_minutes()->click();
  Turn(2);
  EXPECT_EQ(Sent(), std::vector<std::string>{"setPollSeconds(600)"});
  ASSERT_TRUE(svc().Answer<OKResponse>("setPollSeconds", std::string(kPageOk)));
  ASSERT_TRUE(Settle(sa));
  EXPECT_EQ(sa.notice(), std::optional<std::string>("Now checking every 10 minutes."));

  // An unknown method: nothing marked, no summary, the app's foot note.
  StatusResult odd = Read<StatusResult>(PageStatusJson());
  // A value the page does not know. It must not be taken for one of the known methods in the
  // chooser, although the foot note falls back to the app's.
  odd.connectors.at(4).opAuth = "sso";
  model->Preview(odd);
  AccountDetail& app_page = Page("app");
  EXPECT_EQ(app_page.chooser()->list()->Marked(), std::nullopt);
  EXPECT_EQ(app_page.about_section(), nullptr);
  EXPECT_EQ(app_page.sign_in_foot_note()->text().toStdString(), SignInFootNote("desktop"));
  // Advanced adds Connect to the chooser and takes it away again.
  EXPECT_EQ(app_page.chooser()->methods().size(), 2u);
  // The same button opens and closes Advanced: two methods, three with Connect, then two again.
  app_page.advanced()->button()->click();
  Turn(2);
  EXPECT_EQ(app_page.chooser()->methods().size(), 3u);
  app_page.advanced()->button()->click();
  Turn(2);
  EXPECT_EQ(app_page.chooser()->methods().size(), 2u);
}

// Saving a key is three requests in a row, client id, client secret and login, sent one at a time
// with each waiting for the answer before it. The page treats them as one operation with one
// notice, and a refusal along the way ends the chain.
TEST_F(AccountDetailTest, SaveAndLogInSendsTheKeyThenLogsInWithTheFieldsAlreadyEmpty) {
  Start();
  StatusResult s = Read<StatusResult>(PageStatusJson());
  // Half a key, as an interrupted save would leave it. The page must treat this as no key: the
  // "not set" text shows, the masks stay hidden and logging in again is not offered.
  s.connectors.at(1).secrets = std::vector<std::string>{"clientId"};
  s.connectors.at(1).status = "locked";
  s.connectors.at(1).action = "apiKey";
  model->Preview(s);
  AccountDetail& page = Page("bw");
  EXPECT_TRUE(page.key_not_set()->isVisibleTo(&page)) << "a client id alone is no key";
  EXPECT_FALSE(page.key_masks().at(0)->isVisibleTo(&page));
  EXPECT_FALSE(page.log_in_again()->isEnabled());
  EXPECT_FALSE(page.save_and_log_in()->isEnabled());
  page.client_id()->setText("user.abc");
  // Both values are needed before saving is possible; the master password is not.
  EXPECT_FALSE(page.save_and_log_in()->isEnabled());
  page.client_secret()->setText("s3cret");
  ASSERT_TRUE(page.save_and_log_in()->isEnabled());
  page.save_and_log_in()->click();
  // The typed values leave the fields during the click, before the first request is even sent, so
  // a failure later cannot leave them on the page.
  EXPECT_TRUE(page.client_id()->empty() && page.client_secret()->empty() && page.password()->empty());
  Turn(2);
  ASSERT_TRUE(svc().Answer<OKResponse>("setSecret", std::string(kPageOk)));
  // The first setSecret has been answered, so one that waits now is the second. Answering without
  // this wait could find no request to answer.
  ASSERT_TRUE(PumpUntil([&] { return svc().Waits("setSecret"); }));
  ASSERT_TRUE(svc().Answer<OKResponse>("setSecret", std::string(kPageOk)));
  ASSERT_TRUE(PumpUntil([&] { return svc().Waits("bwLogin"); }));
  ASSERT_TRUE(svc().Answer<OKResponse>("bwLogin", std::string(kPageOk)));
  ASSERT_TRUE(Settle(page));
  EXPECT_EQ(page.notice(), std::optional<std::string>("API key saved and logged in."));
  // The order matters: the login uses the saved key, so both values must be stored before it.
  EXPECT_EQ(Sent(), (std::vector<std::string>{R"(setSecret({"connector":"bw","name":"clientId","value":"user.abc"}))",
                                              R"(setSecret({"connector":"bw","name":"clientSecret","value":"s3cret"}))",
                                              R"(bwLogin({"connector":"bw"},Logging in to Work Bitwarden))"}));

  // A refused second value ends it: no login.
  svc().calls.clear();
  // The fields were emptied by the first save, so both have to be typed again.
  page.client_id()->setText("user.abc");
  page.client_secret()->setText("x");
  page.save_and_log_in()->click();
  Turn(2);
  ASSERT_TRUE(svc().Answer<OKResponse>("setSecret", std::string(kPageOk)));
  ASSERT_TRUE(PumpUntil([&] { return svc().Waits("setSecret"); }));
  ASSERT_TRUE(svc().Answer<OKResponse>("setSecret", Unexpected(Code(-32602, "that value is too short"))));
  ASSERT_TRUE(Settle(page));
  EXPECT_EQ(page.error(), std::optional<std::string>("that value is too short"));
  // The two are the accepted client id and the refused client secret; the first is not taken back.
  EXPECT_EQ(Sent().size(), 2u);
  EXPECT_FALSE(svc().Waits("bwLogin"));
}

// With both halves saved the page shows masks in place of fields. Replace swaps in empty fields,
// Cancel drops what was typed and brings the masks back, and neither sends anything.
TEST_F(AccountDetailTest, ReplacingASavedKeyAndItsCancel) {
  Start();
  AccountDetail& page = Page("bw");
  EXPECT_TRUE(page.key_masks().at(0)->isVisibleTo(&page));
  EXPECT_FALSE(page.key_fields().at(1)->isVisibleTo(&page));
  EXPECT_TRUE(page.log_in_again()->isEnabled());
  page.replace_key()->click();
  EXPECT_TRUE(page.replacing_key());
  EXPECT_TRUE(page.key_fields().at(1)->isVisibleTo(&page));
  EXPECT_FALSE(page.key_not_set()->isVisibleTo(&page));
  EXPECT_TRUE(page.key_cancel()->isVisibleTo(&page));
  // Half an entry, to show that Cancel empties the field and does not merely hide it.
  page.client_id()->setText("half");
  page.key_cancel()->click();
  EXPECT_FALSE(page.replacing_key());
  EXPECT_TRUE(page.client_id()->empty());
  EXPECT_TRUE(page.key_masks().at(0)->isVisibleTo(&page));
  page.log_in_again()->click();
  Turn(2);
  // Logging in again relies on the key the service already holds, so there is no setSecret, and
  // the abandoned "half" appears nowhere.
  EXPECT_EQ(Sent(), std::vector<std::string>{R"(bwLogin({"connector":"bw"},Logging in to Work Bitwarden))"});
  ASSERT_TRUE(svc().Answer<OKResponse>("bwLogin", std::string(kPageOk)));
  ASSERT_TRUE(Settle(page));
  EXPECT_EQ(page.notice(), std::optional<std::string>("Logged in."));
}

// Saving the token is the user's goal; listing the vaults afterwards is extra. A failed listing
// must therefore neither replace the notice with an error nor make the saved token look refused.
TEST_F(AccountDetailTest, TokenSaveSaysSavedEvenWhenTheListingFails) {
  // The listing is left unscripted so that the test can make it fail.
  Start(PageStatusJson(), false);
  AccountDetail& page = Page("sa");
  // The rules re-run after the save; their answers are not this test's subject.
  svc().Script("apply", Unexpected(Code(-32003, "locked")));
  EXPECT_TRUE(page.token_entry_row()->isVisibleTo(&page));
  // No token has been saved, so there is nothing for a Cancel to go back to.
  EXPECT_FALSE(page.token_cancel()->isVisibleTo(&page));
  page.token()->setText("  ");
  ASSERT_TRUE(page.save_token()->isEnabled()) << "blanks are checked by the service";
  page.token()->setText("ops_abc");
  page.save_token()->click();
  // Emptied by the click, before the save is answered.
  EXPECT_TRUE(page.token()->empty());
  Turn(2);
  ASSERT_TRUE(svc().Answer<OKResponse>("setSecret", std::string(kPageOk)));
  // The listing follows the answered save, still inside the page's operation: Settle below does
  // not return until it has been answered too.
  ASSERT_TRUE(PumpUntil([&] { return svc().Waits("listContainers"); }));
  ASSERT_TRUE(svc().Answer<std::vector<ContainerInfo>>("listContainers", Unexpected(Code(-32000, "no access"))));
  ASSERT_TRUE(Settle(page));
  EXPECT_EQ(page.notice(), std::optional<std::string>("Token saved."));
  EXPECT_EQ(page.error(), std::nullopt);
  // The event log is the place where the user is told that the rules run again, so the text is
  // looked for there and not on the page.
  bool logged = false;
  for (const AppEvent& e : model->events.get())
    logged = logged || e.text == "New token for Team SA; syncing the rules that use it\u2026";
  EXPECT_TRUE(logged);
  // Just the first request is compared, because the rules that run after the save add their own to
  // the list.
  EXPECT_EQ(Sent().front(), R"(setSecret({"connector":"sa","name":"token","value":"ops_abc"}))");
}

// A vault name comes from outside and lands in two places that could interpret it: a rich text
// label and a shell command to copy. The test gives a rule a name with tags, a double quote and a
// command substitution, and checks both places.
TEST_F(AccountDetailTest, VaultsUsedByRulesDrawNamesAsData) {
  Start(PageStatusJson(), false);
  StatusResult s = Read<StatusResult>(PageStatusJson());
  // Rule r4, whose source is the Connect account. The listing below does not hold this name, so
  // its line has to offer the grant command.
  s.rules.at(3).rule.source.container = "<b>Team\"$(touch x)</b>";
  model->Preview(s);
  AccountDetail& page = Page("cn");
  ASSERT_TRUE(page.vault_section()->isVisibleTo(&page));
  EXPECT_TRUE(page.vault_loading()) << "no list and no error yet";
  // Loading ends with the answer to this request, so the state above could be read without racing
  // it.
  ASSERT_TRUE(PumpUntil([&] { return svc().Waits("listContainers"); }));
  ASSERT_TRUE(svc().Answer<std::vector<ContainerInfo>>(
      "listContainers", std::string(R"([{"id":"fam","name":"Family","kind":"vault"}])")));
  ASSERT_TRUE(PumpUntil([&] { return !page.vault_loading(); }));
  // One line for each vault used by the account's rules: "fam" from r3, found in the listing and
  // shown by its name "Family", and the name set above from r4.
  ASSERT_EQ(page.vault_lines().size(), 2u);
  EXPECT_EQ(page.vault_lines()[0].text, "Family is visible to this Connect token");
  EXPECT_EQ(page.vault_labels()[0]->textFormat(), Qt::PlainText);
  const VaultLine& hostile = page.vault_lines()[1];
  // The name stands in single quotes, inside which a shell expands neither `$(...)` nor double
  // quotes.
  EXPECT_EQ(hostile.command, "op connect vault grant --server <server> --vault '<b>Team\"$(touch x)</b>'");
  QLabel* label = page.vault_labels()[1];
  EXPECT_EQ(label->textFormat(), Qt::RichText);
  // Reads the label's markup the way Qt does and takes the plain text back out. Had a part of the
  // name been taken for a tag, it would be missing here and the comparison would fail.
  QTextDocument drawn;
  drawn.setHtml(label->text());
  EXPECT_EQ(drawn.toPlainText().toStdString(), hostile.text) << "the name shows as typed, never as markup";
  EXPECT_NE(label->text().indexOf("<code>"), -1);
  // The name's own tags must be present in escaped form, while the page's `<code>` around the
  // command is real markup.
  EXPECT_EQ(label->text().indexOf("<b>"), -1);
  // Counts what the service listed, which is "fam" alone; the vault known just from a rule does
  // not add to it.
  EXPECT_EQ(page.detail_value("Vaults and collections")->text().toStdString(), "1");
}

// A page asks for its containers when the account is usable and the model has no list yet. The
// test goes from locked to ok, which lists once, and then through locked and ok again, which must
// not list a second time.
TEST_F(AccountDetailTest, ContainersListedOnArrivalOnlyWhileNotCached) {
  Start(PageStatusJson(), false);
  StatusResult s = Read<StatusResult>(PageStatusJson());
  s.connectors.at(1).status = "locked";
  model->Preview(s);
  AccountDetail& page = Page("bw");
  // Time for a listing to go out, so that its absence means something.
  Turn(4);
  EXPECT_FALSE(svc().Waits("listContainers")) << "locked: nothing to list";
  EXPECT_EQ(page.detail_value("Vaults and collections"), nullptr);

  // Counts in the raw calls, since Sent leaves listings out.
  auto lists = [&] {
    return std::count_if(svc().calls.begin(), svc().calls.end(),
                         [](const std::string& c) { return c.starts_with("listContainers"); });
  };
  s.connectors.at(1).status = "ok";
  // The page is already open: the change of status alone must set off the listing, without a new
  // visit.
  model->Preview(s);
  ASSERT_TRUE(PumpUntil([&] { return svc().Waits("listContainers"); }));
  EXPECT_EQ(svc().calls.back(), "listContainers(bw,cached,Work Bitwarden)");
  ASSERT_TRUE(svc().Answer<std::vector<ContainerInfo>>(
      "listContainers", std::string(R"([{"id":"fam","name":"Family","kind":"vault"}])")));
  ASSERT_TRUE(PumpUntil([&] { return page.detail_value("Vaults and collections") != nullptr; }));
  EXPECT_EQ(page.detail_value("Vaults and collections")->text().toStdString(), "1");
  EXPECT_EQ(lists(), 1);

  // Becoming usable again is what caused the first listing, so this repeats the cause with the
  // cache filled.
  for (const char* status : {"locked", "ok"}) {
    s.connectors.at(1).status = status;
    model->Preview(s);
    Turn(4);
  }
  EXPECT_EQ(lists(), 1) << "the cache holds the list";
}

// Typed secrets are dropped in two ways of leaving: hiding the window, which keeps the page, and
// going to another account. In both, coming back must find empty fields.
TEST_F(AccountDetailTest, TypedSecretsGoWhenThePageHides) {
  Start();
  StatusResult s = Read<StatusResult>(PageStatusJson());
  s.connectors.at(1).status = "locked";
  s.connectors.at(1).action = "password";
  model->Preview(s);
  AccountDetail& bw = Page("bw");
  bw.password()->setText("typed");
  // A saved key shows as masks, so the fields have to be opened before anything can be typed in
  // them.
  bw.replace_key()->click();
  bw.client_id()->setText("id");
  bw.client_secret()->setText("secret");
  window->hide();
  Turn(2);
  // Read while the window is still hidden, so it is the hiding that empties the fields and not the
  // next show.
  EXPECT_TRUE(bw.password()->empty() && bw.client_id()->empty() && bw.client_secret()->empty());
  window->show();
  AccountDetail& sa = Page("sa");
  sa.token()->setText("ops_typed");
  // Going to another account leaves the typed token behind unsaved; the return to "sa" below must
  // not bring it back.
  AccountDetail& again = Page("bw");
  EXPECT_TRUE(again.password()->empty());
  AccountDetail& sa_again = Page("sa");
  EXPECT_TRUE(sa_again.token()->empty());
}

// Removal takes two presses, the second on a confirmation that says what is lost. "app" is used by
// no rule, so the message is about the credentials and not about rules that must go first.
TEST_F(AccountDetailTest, RemovalAsksFirstAndEndsOnTheSources) {
  Start();
  AccountDetail& page = Page("app");
  EXPECT_EQ(page.remove_confirm(), nullptr);
  page.remove_button()->click();
  Turn(2);
  ASSERT_NE(page.remove_confirm(), nullptr);
  EXPECT_EQ(page.remove_confirm()->messageLabel()->text().toStdString(),
            "Its saved credentials are deleted from this Mac. Nothing in the password manager itself is touched.");
  page.remove_confirm()->cancelButton()->click();
  Turn(2);
  // The question is state of the model, not of the page, so Cancel has to clear it there for the
  // confirmation to go away.
  EXPECT_EQ(model->pending_removal.get(), std::nullopt);
  EXPECT_EQ(page.remove_confirm(), nullptr);
  EXPECT_TRUE(Sent().empty());

  // Asks again after the cancel, which shows that a cancelled removal can be taken up anew.
  page.remove_button()->click();
  Turn(2);
  page.remove_confirm()->confirmButton()->click();
  Turn(2);
  EXPECT_EQ(Sent(), std::vector<std::string>{R"(removeConnector({"connector":"app"}))"});
  ASSERT_TRUE(svc().Answer<OKResponse>("removeConnector", std::string(kPageOk)));
  // The account's page has nothing left to show once the account is gone, so the selection moves
  // to the sources.
  ASSERT_TRUE(PumpUntil([&] { return model->selection.get() == SettingsPane{Kind::kSources, {}}; }));
}

// Gives the page what a faulty service might report: markup in names, an error of a megabyte, a
// thousand rules, and counts that are huge or negative. The page must show these as plain data,
// without cutting the list or interpreting the names.
TEST_F(AccountDetailTest, HostileStatusValuesShowAsData) {
  Start();
  StatusResult s = Read<StatusResult>(PageStatusJson());
  ConnectorStatus& c = s.connectors.at(1);
  c.label = "<i>Work</i> & co";
  c.status = "error";
  // 1 << 20 is 1,048,576 characters in a single word, with no place for a line break.
  c.error = std::string(1 << 20, 'e');
  // 2^40 = 1,099,511,627,776 does not fit in 32 bits, so a narrower type anywhere on the way to
  // the label would show another number.
  c.requestsToday = int64_t{1} << 40;
  s.rules.clear();
  // The rules share three source containers, v0 to v2, through i % 3. "Used by" still has 1000
  // entries, as it counts rules and not containers.
  for (int i = 0; i < 1000; ++i) {
    RuleStatus r;
    r.rule.id = "r" + std::to_string(i);
    r.rule.name = "<b>rule " + std::to_string(i) + "</b>";
    r.rule.source = {"bw", "v" + std::to_string(i % 3)};
    r.rule.target = {"own", "v"};
    s.rules.push_back(std::move(r));
  }
  model->Preview(s);
  AccountDetail& page = Page("bw");
  EXPECT_EQ(page.used_by().size(), 1000u);
  EXPECT_EQ(page.header()->titleLabel()->full_text().toStdString(), "<i>Work</i> & co");
  ASSERT_NE(page.account_error(), nullptr);
  EXPECT_EQ(page.detail_value("Requests today")->text().toStdString(), "1099511627776 requests today");
  QLabel* used = page.detail_value("Used by");
  EXPECT_EQ(used->textFormat(), Qt::PlainText);
  // The tags appear literally because the label is plain text. The start is enough here; the
  // number of entries was checked above.
  EXPECT_TRUE(used->text().startsWith("<b>rule 0</b>, <b>rule 1</b>"));
  s.connectors.at(1).requestsToday = -5;
  // Shown on the page already open, which updates in place, so `page` stays valid.
  model->Preview(s);
  Turn(2);
  EXPECT_EQ(page.detail_value("Requests today")->text().toStdString(), "-5 requests today");
}

// The layout check inside SaveScreenshot does the testing: it fails on a finding or a blank
// picture, and repeats at the window's minimum size when that is smaller.
TEST_F(AccountDetailTest, EveryKindFitsTheWindow) {
  Start();
  for (const char* id : {"bw", "kp", "sa", "app", "cn"}) {
    SCOPED_TRACE(id);
    Page(id);
    Turn(4);
    // The size of the screen the offscreen tests run on, so the page is checked as it looks when
    // it fills a small laptop.
    window->resize(1366, 768);
    SaveScreenshot(*window, QString("account-") + id);
  }
}

// The KeePass file section and the Touch ID row run through the page's one operation.
TEST_F(AccountDetailTest, KeePassFileAndTouchIdGoThroughThePagesOperation) {
  Start();
  AccountDetail& kp = Page("kp");
  ASSERT_NE(kp.keepass_file(), nullptr);
  // The file panel's answer, set before the button is pressed, because choosing a file asks the
  // panel.
  desktop.panels->answers = {std::string("/home/me/Other.kdbx")};
  kp.keepass_file()->choose_button()->click();
  ASSERT_TRUE(PumpUntil([&] { return svc().Waits("updateConnector"); }));
  // Read while updateConnector is unanswered; the section's work shows as the page's own
  // operation.
  EXPECT_EQ(kp.working_text(), "Opening the file\u2026");
  EXPECT_EQ(
      Sent(),
      (std::vector<std::string>{
          R"(updateConnector({"connector":{"id":"kp","kind":"keepass","label":"Family KeePass","keepassFile":"/home/me/Other.kdbx","keepassKeyFile":""}}))"}));
  ASSERT_TRUE(svc().Answer<OKResponse>("updateConnector", std::string(kPageOk)));
  ASSERT_TRUE(Settle(kp));
  // The notice gives the file's name without its folder.
  EXPECT_EQ(kp.notice(), std::optional<std::string>("Now using Other.kdbx."));

  StatusResult s = Read<StatusResult>(PageStatusJson());
  s.connectors.at(4).status = "needsHuman";
  s.connectors.at(4).action = "touchId";
  model->Preview(s);
  AccountDetail& app_page = Page("app");
  // The KeePass request is still recorded; without this Sent would return it ahead of the unlock.
  svc().calls.clear();
  // An unlock re-runs the rules; their answers are not this test's subject.
  svc().Script("apply", Unexpected(Code(-32003, "locked")));
  app_page.touch_id_button()->click();
  Turn(2);
  EXPECT_EQ(app_page.working_text(), "Waiting for Touch ID in 1Password\u2026");
  // No password goes along: 1Password asks for the fingerprint itself, and the page just waits for
  // the answer.
  EXPECT_EQ(Sent(), std::vector<std::string>{R"(unlock({"connector":"app"},Unlocking Mine))"});
  EXPECT_FALSE(app_page.touch_id_button()->isEnabled());
  ASSERT_TRUE(svc().Answer<OKResponse>("unlock", std::string(kPageOk)));
  ASSERT_TRUE(Settle(app_page));
  EXPECT_EQ(app_page.notice(), std::optional<std::string>("Unlocked."));
}

}  // namespace
}  // namespace vn::app
