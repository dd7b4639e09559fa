// The Connect sections on a Connect account's page, over a service answered step by step and the
// fake scheduler: the status poll's cadence as (time, request), the Docker watch through a fake
// `systemctl` first on PATH, the connection test with its retry of failing rules, the access
// guide in the token section and in the rule editor, and pictures of each state.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QFile>
#include <QScrollBar>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "accounts_helpers.h"
#include "app/model/passwords_helpers.h"
#include "app/settings/kit.h"
#include "settings/account_detail.h"
#include "settings/connect_sections.h"
#include "settings/rule_editor_view.h"
#include "settings/settings_content.h"
#include "support/temp_dir.h"
#include "ui/passwords/shared_views.h"

namespace vn::app {
namespace {

using namespace vn::app::testing;
using Kind = SettingsPane::Kind;

// A Connect account "cn" with a token, a Bitwarden account and rule r3 from cn to the own vault.
std::string ConnectPageStatus(const std::string& connect_url = "http://127.0.0.1:18080",
                              const std::string& cn_status = "ok", const std::string& r3_extra = "") {
  // r3 copies from the own vault into container fam of cn, so a refusal of r3 belongs on cn's
  // page, while r1 runs from bw to own and never touches cn. The arguments are spliced in as raw
  // JSON: r3_extra lands right after "enabled":true, so it has to start with a comma.
  return R"({"version":"1","dir":"/p","demo":false,"stateReady":true,"pollSeconds":600,
  "connectors":[
    {"id":"own","kind":"vantrel","label":"","status":"ok"},
    {"id":"bw","kind":"bitwarden","label":"Work Bitwarden","status":"ok","secrets":["clientId","clientSecret"]},
    {"id":"cn","kind":"1password-connect","label":"Office","status":")" +
         cn_status + R"(","connectURL":")" + connect_url + R"(","secrets":["token"]}
  ],
  "rules":[
    {"id":"r1","name":"Family","source":{"connector":"bw","container":"fam"},
     "target":{"connector":"own","container":"v"},"mode":"mirror","enabled":true},
    {"id":"r3","name":"Office","source":{"connector":"own","container":"v"},
     "target":{"connector":"cn","container":"fam"},"mode":"copy","enabled":true)" +
         r3_extra + R"(}
  ]})";
}

// Connect statuses by state, as the service reports them for a local server.
std::string ConnectStateJson(const std::string& state, const std::string& app = "") {
  // The defaults are a local server with Docker running and credentials in place but no
  // containers. A name that matches no branch below keeps them, which is how "notstarted" works.
  bool found = true, running = true, creds = true, reachable = false;
  int up = 0, total = 0;
  std::string task;
  if (state == "missing") found = running = creds = false;
  if (state == "stopped") running = creds = false;
  if (state == "nocreds") creds = false;
  if (state == "starting") {
    // Two containers exist and none is up yet, with a start task under way; this running task is
    // what moves the poll to its 2 s pace.
    total = 2;
    task = R"(,"task":{"action":"start","phase":"running","step":"waiting","started":"2026-03-10T11:59:40Z"})";
  }
  // The comma operator puts both assignments under the if: 2 of 2 containers are up and the server
  // answers.
  if (state == "running") up = total = 2, reachable = true;
  // The app key appears only when a name is given. "stopped" with "OrbStack" gives
  // {"found":true,"running":false,"app":"OrbStack"}; without a name the page falls back to plain
  // "Docker".
  std::string docker = R"({"found":)" + std::string(found ? "true" : "false") + R"(,"running":)" +
                       (running ? "true" : "false") + (app.empty() ? "" : R"(,"app":")" + app + "\"") + "}";
  return R"({"docker":)" + docker + R"(,"dir":"/c","credentials":)" + (creds ? "true" : "false") +
         R"(,"composeFile":true,"containersRunning":)" + std::to_string(up) + R"(,"containersTotal":)" +
         std::to_string(total) + R"(,"url":"http://127.0.0.1:18080","local":true,"reachable":)" +
         (reachable ? "true" : "false") + task + "}";
}

// Each test calls Start, selects a page through Sections, and then plays the service by hand.
// connectStatus is left unscripted, so those requests wait until AnswerConnect, and a test can
// look at the page between a request and its answer. Time moves only through the scheduler, and
// Pass combines the two while filling the log.
class ConnectSectionsTest : public PasswordsTest {
 public:
  // The JSON is captured by value because the model calls on_make later, when it makes its
  // service. Everything scripted here is answered at once; methods left out wait for an explicit
  // answer.
  void Start(std::string status_json = ConnectPageStatus()) {
    on_make = [status_json](FakeService& s) {
      s.Script("status", status_json);
      s.Script("ping", std::string("{}"));
      s.Script("prerequisites", std::string(R"({"bitwardenCLI":true,"onePasswordApp":true})"));
      s.Script("listContainers", std::string(R"([{"id":"fam","name":"Family","kind":"vault"}])"));
    };
    ASSERT_TRUE(Run(model->Start(std::nullopt, false)));
    // The model's own status poll is stopped, so a "status(" entry in the log comes from the
    // page's actions and not from that loop.
    model->CancelPollLoop();
    // The start-up requests are dropped while seen is still 0, so the cursor and the list begin
    // together.
    svc().calls.clear();
    window = std::make_unique<SettingsWindow>(*app.model, *model, WindowCommands{}, SettingsWindow::Hooks{},
                                              QByteArray(), std::make_shared<AccountPanes>(desktop.Deps()));
    window->resize(1366, 768);
    window->show();
  }
  AccountDetail* PageOrNull() { return dynamic_cast<AccountDetail*>(window->content()->detail()->pane()); }
  // Selects the account, lets the page build and finds the sections by object name, which is what
  // makes the static_cast below valid. The reference lives no longer than the page, so call this
  // again after another account has been selected.
  ConnectSetupSections& Sections(const std::string& id = "cn") {
    model->selection = SettingsPane{Kind::kAccount, id};
    Turn(4);
    AccountDetail* page = PageOrNull();
    EXPECT_NE(page, nullptr);
    auto* s = page->connect_slot()->findChild<QWidget*>("connectSections");
    EXPECT_NE(s, nullptr);
    return *static_cast<ConnectSetupSections*>(s);
  }
  // The Connect status requests sent since the last look, each with the fake time it went out.
  std::vector<std::string> NewConnectCalls() {
    // The cursor moves past every call, including those filtered out, so a second look returns
    // nothing old. The time is read here and not when the request was sent: look before moving the
    // clock on, or the request gets a later second.
    std::vector<std::string> out;
    for (; seen < svc().calls.size(); ++seen) {
      const std::string& c = svc().calls[seen];
      // The bracket in "status(" keeps out other methods whose names merely begin with that word.
      if (c.starts_with("connectStatus") || c.starts_with("status("))
        out.push_back(std::to_string(Seconds()) + " " + c);
    }
    return out;
  }
  int64_t Seconds() const {
    return std::chrono::duration_cast<std::chrono::seconds>(scheduler->Now().time_since_epoch()).count() - start_s;
  }
  void MarkStart() {
    // Makes the present second 0 and skips the calls made so far. It comes before Sections when a
    // test wants to see the page's first fetch as second 0.
    start_s = std::chrono::duration_cast<std::chrono::seconds>(scheduler->Now().time_since_epoch()).count();
    seen = svc().calls.size();
  }
  // Answers every waiting Connect status request with `json`.
  void AnswerConnect(const std::string& json) {
    // Answer returns false once nothing waits, which ends the loop. Requests sent during the Turn
    // that follows stay open for the next AnswerConnect.
    while (svc().Answer<ConnectStatus>("connectStatus", json)) {
    }
    Turn(3);
  }
  // Moves the fake time on one second at a time, answering the Connect status requests with
  // `json` and logging them.
  void Pass(int seconds, const std::string& json) {
    // The log is read on both sides of the answer. A poll due at second 6 is logged first, and a
    // refresh set off by its answer is logged after it, also under 6.
    for (int i = 0; i < seconds; ++i) {
      // Single seconds matter because the next sleep starts only when an answer arrives. One jump
      // of 6 s would leave the first request unanswered the whole time, and the 2, 4, 6 rhythm
      // would not show.
      scheduler->Advance(std::chrono::seconds(1));
      Turn(3);
      for (std::string& c : NewConnectCalls()) log.push_back(std::move(c));
      AnswerConnect(json);
      for (std::string& c : NewConnectCalls()) log.push_back(std::move(c));
    }
  }
  void TearDown() override {
    // The window goes before the service's last answers, so those answers find no page to update
    // or to send new requests from.
    window.reset();
    Turn(4);
    // Whatever still waits for the service ends with an error, so no task is left suspended.
    for (int round = 0; round < 4 && !services.empty(); ++round) {
      // An error can lead a waiting task to send another request, so up to four rounds run with a
      // Turn between them. Without a service there is nothing to answer, hence the check for an
      // empty list.
      const Error gone = Code(-1, "gone");
      while (svc().Answer<ConnectStatus>("connectStatus", Unexpected(gone))) {
      }
      while (svc().Answer<std::vector<ContainerInfo>>("listContainers", Unexpected(gone))) {
      }
      while (svc().Answer<ApplyResponse>("apply", Unexpected(gone))) {
      }
      while (svc().Answer<VaultInfo>("syncVault", Unexpected(gone))) {
      }
      while (svc().Answer<RunPlan>("plan", Unexpected(gone))) {
      }
      // These methods all answer with OKResponse, so one loop serves them. A test that leaves
      // another kind of request open needs its own loop above.
      for (const char* m : {"connectInstallCredentials", "connectStart", "connectStop", "updateConnector", "setSecret"})
        while (svc().Answer<OKResponse>(m, Unexpected(gone))) {
        }
      Turn(4);
    }
    PasswordsTest::TearDown();
  }

  ReadyApp app;
  Desktop desktop;
  std::unique_ptr<SettingsWindow> window;
  // Entries read "<seconds> <request>", for example "15 " followed by kCnBackground. Pass only
  // appends, so tests clear it before each stretch they want to compare.
  std::vector<std::string> log;
  // Index into svc().calls of the first request NewConnectCalls has not looked at yet.
  size_t seen = 0;
  // Scheduler time in whole seconds that counts as 0; Seconds is measured from here.
  int64_t start_s = 0;
};

// The fake service's record of a request: method, parameters, then priority. The page's regular
// poll asks at background priority and whatever the user sets off asks at user priority, so the
// ending tells the two apart.
const std::string kCnBackground = R"(connectStatus({"connector":"cn"},background))";
const std::string kCnUser = R"(connectStatus({"connector":"cn"},user))";

TEST_F(ConnectSectionsTest, PollAsksEveryTwoSecondsWhileAStartRunsThenRefreshesOnceAndSlowsDown) {
  Start();
  MarkStart();
  ConnectSetupSections& s = Sections();
  for (std::string& c : NewConnectCalls()) log.push_back(std::move(c));
  EXPECT_EQ(log, (std::vector<std::string>{"0 " + kCnBackground})) << "the first fetch goes out at once";
  EXPECT_EQ(s.setup_section()->isVisibleTo(&s), true) << "before the first status";
  EXPECT_EQ(s.docker_step()->state(), StepState::kCurrent);
  EXPECT_TRUE(s.docker_spinner()->isVisibleTo(&s));
  EXPECT_EQ(s.creds_step()->state(), StepState::kWaiting);
  EXPECT_FALSE(s.creds_step()->content()->isVisibleTo(&s));
  log.clear();
  // Answers the fetch of second 0, so the first 2 s sleep begins there. The answer itself adds
  // nothing to the log, which was cleared just before.
  AnswerConnect(ConnectStateJson("starting"));
  Pass(4, ConnectStateJson("starting"));
  // The start ends: one model refresh at background priority, then 15 s.
  Pass(2, ConnectStateJson("running"));
  Pass(15, ConnectStateJson("running"));
  // The answers at 0, 2 and 4 say a start is running, so the next requests come at 2, 4 and 6. The
  // answer at 6 says it has ended, which brings the one model refresh in the same second and a 15
  // s sleep: 6 + 15 = 21, exactly where the three Pass calls end.
  EXPECT_EQ(log, (std::vector<std::string>{"2 " + kCnBackground, "4 " + kCnBackground, "6 " + kCnBackground,
                                           "6 status(cached,background)", "21 " + kCnBackground}));
  EXPECT_EQ(s.start_step()->state(), StepState::kDone);
}

TEST_F(ConnectSectionsTest, ASleepUnderWayIsNotCutShortAndANewAddressRestartsThePoll) {
  Start();
  MarkStart();
  ConnectSetupSections& s = Sections();
  // With no task in this answer, the poll goes into a 15 s sleep that starts at second 0.
  AnswerConnect(ConnectStateJson("notstarted"));
  ASSERT_TRUE(s.start_connect()->isVisibleTo(&s));
  EXPECT_EQ(s.start_step()->state(), StepState::kCurrent);
  EXPECT_EQ(s.containers()->textLabel()->text().toStdString(), "Not started yet");
  EXPECT_EQ(s.containers()->symbol(), "shippingbox");
  svc().Script("connectStart", std::string(R"({"ok":true})"));
  s.start_connect()->click();
  Turn(3);
  // The start's own refresh at user priority shows the task; the poll keeps its 15 s sleep.
  AnswerConnect(ConnectStateJson("starting"));
  log.clear();
  NewConnectCalls();
  // The sleep begun at 0 still ends at 15, although the page has known about the running start
  // since the click. Only the answer at 15 shortens the next sleeps, giving 17 and 19.
  Pass(15, ConnectStateJson("starting"));
  Pass(4, ConnectStateJson("starting"));
  EXPECT_EQ(log, (std::vector<std::string>{"15 " + kCnBackground, "17 " + kCnBackground, "19 " + kCnBackground}));

  // A new address: saved, the account comes back with it, and the poll starts again at once.
  log.clear();
  s.address()->setText("http://10.0.0.5:8080");
  Turn(2);
  ASSERT_TRUE(s.save_address()->isVisibleTo(&s));
  svc().Script("updateConnector", std::string(R"({"ok":true})"));
  // The new status has to be scripted before the click, because saving is followed by a model
  // refresh. That refresh brings the new address back to the account, which restarts the poll and
  // hides the save button.
  svc().Script("status", ConnectPageStatus("http://10.0.0.5:8080"));
  s.save_address()->click();
  Turn(6);
  const std::string remote = R"({"docker":{"found":false,"running":false},"dir":"/c","credentials":false,
    "composeFile":false,"containersRunning":0,"containersTotal":0,"url":"http://10.0.0.5:8080","local":false,
    "reachable":false})";
  for (std::string& c : NewConnectCalls()) log.push_back(std::move(c));
  AnswerConnect(remote);
  for (std::string& c : NewConnectCalls()) log.push_back(std::move(c));
  const std::vector<std::string> want_now{"19 " + kCnUser, "19 status(cached,user)", "19 " + kCnBackground};
  // Only presence is checked, as the order of these three within second 19 is not part of the
  // rule.
  for (const std::string& w : want_now) EXPECT_NE(std::find(log.begin(), log.end(), w), log.end()) << w;
  EXPECT_FALSE(s.setup_section()->isVisibleTo(&s)) << "a server elsewhere";
  EXPECT_EQ(s.server_line()->textLabel()->text().toStdString(), "Nothing answers at http://10.0.0.5:8080 yet");
  EXPECT_TRUE(s.server_foot_note()->text().startsWith("A Connect server on another machine"));
  EXPECT_FALSE(s.save_address()->isVisibleTo(&s)) << "the typed address is the saved one now";
  // The local setup steps are hidden for a server elsewhere, so the token step is numbered 1; with
  // a local server it is number 4.
  EXPECT_EQ(s.token_step()->heading()->text().toStdString(), "1. Access token");
  log.clear();
  // The restarted poll was answered at 19 with no task running, so it sleeps the full 15 s: 19 +
  // 15 = 34.
  Pass(15, remote);
  EXPECT_EQ(log, (std::vector<std::string>{"34 " + kCnBackground}));
}

TEST_F(ConnectSectionsTest, StartDockerRunsOnlyTheFixedCommandAndWatchesThirtyTimes) {
  vn::testing::TempDir tmp{"connect-docker"};
  const std::string bin = tmp.path() + "/bin";
  const std::string argv_log = tmp.path() + "/argv";
  std::filesystem::create_directories(bin);
  {
    std::ofstream f(bin + "/systemctl");
    // The script writes its name and arguments to a temporary file and renames it at the end. The
    // test waits for the final name to exist, so it cannot read a half-written line.
    f << "#!/bin/sh\nprintf '%s' \"$(basename \"$0\")\" > '" << argv_log << ".tmp'\n"
      << "for a in \"$@\"; do printf ' %s' \"$a\" >> '" << argv_log << ".tmp'; done\n"
      << "mv '" << argv_log << ".tmp' '" << argv_log << "'\n";
  }
  std::filesystem::permissions(bin + "/systemctl", std::filesystem::perms::owner_all);
  // The old PATH is put back at the end of the test. The replacement keeps /usr/bin and /bin after
  // the fake directory because the script itself needs basename and mv.
  const std::string saved_path = getenv("PATH") ? getenv("PATH") : "";
  ::setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);

  Start();
  MarkStart();
  ConnectSetupSections& s = Sections();
  AnswerConnect(ConnectStateJson("stopped"));
  EXPECT_EQ(s.docker_step()->state(), StepState::kProblem);
  EXPECT_EQ(s.docker_stopped()->text().toStdString(), "Docker is installed but not running.");
  ASSERT_TRUE(s.start_docker()->isVisibleTo(&s));
  EXPECT_EQ(s.start_docker()->text().toStdString(), "Start Docker");
  s.start_docker()->click();
  // The command is a real process and ignores the fake scheduler, so this waits in real time.
  EXPECT_TRUE(PumpUntil([&] { return std::filesystem::exists(argv_log); }));
  std::ifstream in(argv_log);
  std::string argv((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(argv, "systemctl --user start docker-desktop");
  EXPECT_TRUE(s.waiting_for_docker());
  EXPECT_FALSE(s.start_docker()->isEnabled());
  log.clear();
  NewConnectCalls();
  // One check every 2 s for 60 s makes 30, at seconds 2, 4 and so on up to 60. Docker stays
  // stopped throughout, so the watch ends by its count and not by success.
  Pass(60, ConnectStateJson("stopped"));
  EXPECT_EQ(std::count(log.begin(), log.end(), "2 " + kCnUser), 1);
  EXPECT_EQ(std::count(log.begin(), log.end(), "60 " + kCnUser), 1);
  // The watch asks at user priority, so the ending separates its requests from the poll's
  // background ones in the same log.
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.ends_with(kCnUser); }), 30);
  // The poll's 15 s sleep under way is not cut short; from then on it asks every 2 s.
  std::vector<std::string> polls;
  for (const std::string& l : log)
    if (l.ends_with(kCnBackground)) polls.push_back(l.substr(0, l.find(' ')));
  // The comparison below takes the first three elements, so a shorter list has to stop the test
  // here.
  ASSERT_GE(polls.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(polls.begin(), polls.begin() + 3), (std::vector<std::string>{"15", "17", "19"}));
  EXPECT_FALSE(s.waiting_for_docker());
  EXPECT_TRUE(s.start_docker()->isEnabled()) << "usable again after 30 checks";

  // Other names start nothing; the watch runs all the same. The sections then go away midway.
  for (const char* other : {"OrbStack", "$(touch x)"}) {
    SCOPED_TRACE(other);
    // Leaving for another account drops the Connect page, so Sections builds a new one whose first
    // status request is waiting to be answered.
    model->selection = SettingsPane{Kind::kAccount, "bw"};
    Turn(4);
    // The file left by an earlier run must go, or the check at the end of the loop would see that
    // one.
    std::filesystem::remove(argv_log);
    ConnectSetupSections& again = Sections();
    AnswerConnect(ConnectStateJson("stopped", other));
    ASSERT_EQ(again.start_docker()->text().toStdString(), std::string("Start ") + other);
    again.start_docker()->click();
    Turn(3);
    EXPECT_TRUE(again.waiting_for_docker());
    log.clear();
    NewConnectCalls();
    // Five of the 30 checks fall in these 10 s. The other 25 take 50 s, so the 60 s after the page
    // has gone also show that no further check follows.
    Pass(10, ConnectStateJson("stopped", other));
    model->selection = SettingsPane{Kind::kAccount, "bw"};  // the Connect page is gone
    Turn(4);
    Pass(60, ConnectStateJson("stopped", other));
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.ends_with(kCnUser); }), 30)
        << "the watch outlives the page and ends";
    EXPECT_FALSE(std::filesystem::exists(argv_log));
    // A shell given the second name would run touch and leave this file in the working directory.
    EXPECT_FALSE(std::filesystem::exists("x"));
  }
  ::setenv("PATH", saved_path.c_str(), 1);
}

TEST_F(ConnectSectionsTest, TestConnectionCountsVaultsAndRetriesFailingRules) {
  Start();
  ConnectSetupSections& s = Sections();
  AnswerConnect(ConnectStateJson("running"));
  EXPECT_EQ(s.token_step()->state(), StepState::kDone);
  EXPECT_EQ(s.token_step()->heading()->text().toStdString(), "4. Access token");
  ASSERT_TRUE(s.test_button()->isEnabled());

  struct Case {
    const char* listing;
    bool failing;
    std::string tested;
  };
  const Case cases[] = {
      {R"([{"id":"fam","name":"Family","kind":"vault"}])", false, "Connected: 1 vault visible."},
      {"[]", false, "Connected: 0 vaults visible."},
      {R"([{"id":"a","name":"A","kind":"vault"},{"id":"b","name":"B","kind":"vault"}])", true,
       "Connected: 2 vaults visible. Retrying 1 rule that failed\u2026"},
  };
  // With its script removed the listing waits, so the test can see the state while the connection
  // test is still running.
  svc().Unscript("listContainers");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tested);
    // Only the last case has a failed rule, so only there does the sentence gain its retry part
    // and r3 join the queue.
    if (c.failing) model->outcomes.Put("r3", RuleOutcome{RuleOutcome::Kind::kFailed, "boom", clock.Now(), {}, {}, 1});
    s.test_button()->click();
    Turn(3);
    EXPECT_TRUE(s.testing());
    // The result of the previous case is cleared as soon as a new test begins.
    EXPECT_EQ(s.tested(), std::nullopt);
    AnswerConnect(ConnectStateJson("running"));
    ASSERT_TRUE(svc().Answer<std::vector<ContainerInfo>>("listContainers", std::string(c.listing)));
    EXPECT_TRUE(PumpUntil([&] { return !s.testing(); }));
    Turn(3);
    EXPECT_EQ(s.tested(), std::optional<std::string>(c.tested));
    EXPECT_EQ(s.tested_label()->text().toStdString(), c.tested);
    AccountDetail* page = PageOrNull();
    EXPECT_EQ(page->notice(), std::nullopt) << "no done sentence";
  }
  EXPECT_TRUE(model->rule_activity.get().contains("r3")) << "the failing rule is queued again";
  // Answer the retried run so the queue ends.
  EXPECT_TRUE(PumpUntil([&] { return svc().Waits("apply"); }));
  // The retried run has to end in some way; an error is enough, as this test is only about r3
  // being queued.
  svc().Answer<ApplyResponse>("apply", Unexpected(Code(-32000, "still broken")));
  Turn(6);

  // A failing listing: its error on the page, no result line.
  s.test_button()->click();
  Turn(3);
  AnswerConnect(ConnectStateJson("running"));
  ASSERT_TRUE(svc().Answer<std::vector<ContainerInfo>>("listContainers", Unexpected(Code(-32000, "HTTP 401"))));
  EXPECT_TRUE(PumpUntil([&] { return !s.testing(); }));
  Turn(3);
  EXPECT_EQ(s.tested(), std::nullopt);
  EXPECT_FALSE(s.tested_label()->isVisibleTo(&s));
  EXPECT_EQ(PageOrNull()->error(), std::optional<std::string>("HTTP 401"));
}

TEST_F(ConnectSectionsTest, TheGuideShowsForThisAccountsRefusalsAndHidesWhileTesting) {
  Start();
  ConnectSetupSections& s = Sections();
  AnswerConnect(ConnectStateJson("running"));
  ASSERT_TRUE(s.vault_hint()->isVisibleTo(&s));
  EXPECT_EQ(s.vault_hint()->textLabel()->text().toStdString(), "The token needs Read and Write access to: Family");
  EXPECT_EQ(s.guide(), nullptr);

  // A refusal of another account's rule shows nothing here.
  model->outcomes.Put("r1", RuleOutcome{RuleOutcome::Kind::kFailed, "HTTP 403", clock.Now(), {}, {}, 1});
  Turn(3);
  EXPECT_EQ(s.guide(), nullptr);
  // r3 writes to cn and its message carries the 403, so this failure brings up the guide, and the
  // guide replaces the general hint.
  model->outcomes.Put("r3",
                      RuleOutcome{RuleOutcome::Kind::kFailed, "write: HTTP 403 Forbidden", clock.Now(), {}, {}, 1});
  Turn(3);
  ASSERT_NE(s.guide(), nullptr);
  EXPECT_FALSE(s.vault_hint()->isVisibleTo(&s));
  EXPECT_EQ(s.guide()->title()->textLabel()->text().toStdString(),
            "1Password won't let Vantrel write to \u201cFamily\u201d");
  EXPECT_EQ(s.guide()->explanation(), nullptr) << "compact";
  EXPECT_EQ(s.guide()->terminal_hint()->text().toStdString(),
            "Terminal alternative: op connect vault grant --server <server> --vault <vault>, then op connect token "
            "create.");
  // The sentence contains <server> and <vault>; as rich text Qt would take them for tags and drop
  // them.
  EXPECT_EQ(s.guide()->terminal_hint()->textFormat(), Qt::PlainText);
  EXPECT_EQ(s.guide()->open_button()->text().toStdString(), "Open my.1password.com");
  s.guide()->open_button()->click();
  EXPECT_EQ(desktop.workspace->opened, (std::vector<std::string>{"https://my.1password.com/signin"}));
  SaveScreenshot(*window, "connect-guide-compact");

  // "Replace Token…" selects this account's page, here the one already shown.
  s.guide()->replace_button()->click();
  Turn(3);
  EXPECT_EQ(model->selection.get(), (SettingsPane{Kind::kAccount, "cn"}));
  // The sections are fetched again in case selecting the account has rebuilt its page.
  ConnectSetupSections& back = Sections();
  ASSERT_NE(back.guide(), nullptr);

  // While a test runs the guide steps aside and the hint comes back.
  svc().Unscript("listContainers");
  back.test_button()->click();
  Turn(3);
  EXPECT_EQ(back.guide(), nullptr);
  EXPECT_TRUE(back.vault_hint()->isVisibleTo(&back));
  AnswerConnect(ConnectStateJson("running"));
  // The listing fails for another reason and r3's stored outcome is untouched, so the guide
  // returns when the test ends.
  ASSERT_TRUE(svc().Answer<std::vector<ContainerInfo>>("listContainers", Unexpected(Code(-32000, "down"))));
  EXPECT_TRUE(PumpUntil([&] { return !back.testing(); }));
  Turn(3);
  EXPECT_NE(back.guide(), nullptr);
}

TEST_F(ConnectSectionsTest, PastedCredentialsLeaveTheFieldFirstAndARefusalKeepsTheStep) {
  Start();
  ConnectSetupSections& s = Sections();
  AnswerConnect(ConnectStateJson("nocreds"));
  ASSERT_EQ(s.creds_step()->state(), StepState::kCurrent);
  ASSERT_TRUE(s.creds_form()->isVisibleTo(&s));
  QTest::keyClicks(s.creds(), "junk");
  s.save_creds()->click();
  // Checked before any Turn: the click handler itself empties the field, without waiting for the
  // service.
  EXPECT_TRUE(s.creds()->empty()) << "taken out before the answer";
  EXPECT_TRUE(s.saving_creds());
  Turn(3);
  ASSERT_TRUE(svc().Answer<OKResponse>(
      "connectInstallCredentials",
      Unexpected(Code(-32000, "that isn't 1Password Connect credentials (expected JSON or its base64 text)"))));
  Turn(4);
  EXPECT_FALSE(s.saving_creds());
  ASSERT_TRUE(s.creds_message()->isVisibleTo(&s));
  EXPECT_EQ(s.creds_message()->textLabel()->text().toStdString(),
            "that isn't 1Password Connect credentials (expected JSON or its base64 text)");
  EXPECT_EQ(s.creds_message()->symbol(), "xmark.octagon.fill");
  EXPECT_EQ(s.creds_step()->state(), StepState::kCurrent) << "the step stays as it was";
  EXPECT_TRUE(s.creds()->empty()) << "the refused text is not put back";

  // The file: the panel's request, then the page's operation.
  desktop.panels->answers.push_back(std::string("/home/me/1password-credentials.json"));
  svc().Script("connectInstallCredentials", std::string(R"({"ok":true})"));
  s.choose_creds()->click();
  Turn(3);
  ASSERT_EQ(desktop.panels->requests.size(), 1u);
  EXPECT_EQ(desktop.panels->requests[0].message, "Choose 1password-credentials.json");
  EXPECT_EQ(desktop.panels->requests[0].filters, (std::vector<PanelRequest::Filter>{{"JSON", {"json"}}}));
  // "notstarted" reports credentials as present, which moves the step to done after the
  // installation.
  AnswerConnect(ConnectStateJson("notstarted"));
  EXPECT_TRUE(PumpUntil([&] { return !PageOrNull()->working(); }));
  EXPECT_EQ(PageOrNull()->notice(), std::optional<std::string>("Credentials file installed."));
  EXPECT_EQ(s.creds_step()->state(), StepState::kDone);
  ASSERT_TRUE(s.creds_installed()->isVisibleTo(&s));
  s.replace_creds()->click();
  Turn(2);
  EXPECT_TRUE(s.creds_form()->isVisibleTo(&s));
  ASSERT_TRUE(s.cancel_creds()->isVisibleTo(&s));
  QTest::keyClicks(s.creds(), "abc");
  // Cancelling has to clear what was typed as well as close the form, so no secret stays behind in
  // a hidden field.
  s.cancel_creds()->click();
  Turn(2);
  EXPECT_TRUE(s.creds()->empty());
  EXPECT_TRUE(s.creds_installed()->isVisibleTo(&s));
}

TEST_F(ConnectSectionsTest, HostileStatusShowsAsDataAndTheStartLineCountsUp) {
  Start();
  ConnectSetupSections& s = Sections();
  // A failure message of 1 MiB, to show that the page still builds its failure view from it.
  const std::string big(1 << 20, 'm');
  AnswerConnect(R"({"docker":{"found":true,"running":true,"app":"<b>Docker</b>"},"dir":"/c","credentials":true,
    "composeFile":true,"containersRunning":-4,"containersTotal":-9,"url":"<a href='x'>here</a>","local":true,
    "reachable":false,"task":{"action":"start","phase":"failed","step":"waiting","started":"2026-03-10T11:59:40Z",
    "message":")" +
                big + R"("}})");
  EXPECT_EQ(s.docker_running()->text().toStdString(), "<b>Docker</b> is running.");
  EXPECT_EQ(s.docker_running()->textFormat(), Qt::PlainText);
  // Counts are shown as the service sent them, even negative ones.
  EXPECT_EQ(s.containers()->textLabel()->text().toStdString(), "-4 of -9 containers running");
  ASSERT_NE(s.start_failure(), nullptr);
  EXPECT_EQ(s.server_line()->textLabel()->text().toStdString(), "Nothing answers at <a href='x'>here</a> yet");
  EXPECT_EQ(s.server_line()->textLabel()->textFormat(), Qt::PlainText);

  // A start that began in the future counts 0 s, then the line follows the clock each second.
  clock.Set(At("2026-03-10T12:00:00Z"));
  // The failed task counts as no running start, so the poll sleeps 15 s. This advance reaches its
  // next request, which the answer below needs. The clock and the scheduler are separate: one
  // gives the time of day, the other fires timers.
  scheduler->Advance(std::chrono::seconds(15));
  Turn(3);
  AnswerConnect(R"({"docker":{"found":true,"running":true},"dir":"/c","credentials":true,"composeFile":true,
    "containersRunning":0,"containersTotal":2,"url":"http://127.0.0.1:18080","local":true,"reachable":false,
    "task":{"action":"start","phase":"running","step":"compose","started":"2026-03-10T12:00:05Z"}})");
  EXPECT_EQ(s.start_line()->text().toStdString(), "Starting the containers (the first start downloads them)\u2026 0 s");
  EXPECT_FALSE(s.start_connect()->isEnabled());
  // 12:00:12 minus the start at 12:00:05 is 7 s. Setting the clock alone redraws nothing; the
  // one-second advance fires the tick that updates the line.
  clock.Set(At("2026-03-10T12:00:12Z"));
  scheduler->Advance(std::chrono::seconds(1));
  Turn(2);
  EXPECT_EQ(s.start_line()->text().toStdString(), "Starting the containers (the first start downloads them)\u2026 7 s");
}

// The guide the rule editor shows for a rule a Connect server refused.
TEST_F(ConnectSectionsTest, TheRuleEditorShowsTheFullGuideWithItsDetailAndCheckNowBusyWhileQueued) {
  // The service reports the vault refusing; the run failed with the server's 403.
  Start(ConnectPageStatus("http://127.0.0.1:18080", "ok",
                          R"(,"blocked":[{"connector":"cn","container":"fam","side":"target"}],)"
                          R"("lastChecked":"2026-03-10T11:00:00Z")"));
  model->outcomes.Put("r3",
                      RuleOutcome{RuleOutcome::Kind::kFailed, "write: HTTP 403 Forbidden", clock.Now(), {}, {}, 1});
  // The editor is built directly on the model, outside the settings window, at no less than the
  // pane's minimum size.
  auto editor = std::make_unique<RuleDetail>(model, model->rule("r3")->rule, false);
  editor->setMinimumSize(SettingsContent::kPaneMin, SettingsContent::kMinimum.height());
  editor->resize(760, 720);
  editor->show();
  Turn(4);
  auto* guide = dynamic_cast<ConnectAccessGuide*>(editor->connect_guide());
  ASSERT_NE(guide, nullptr);
  ASSERT_NE(guide->explanation(), nullptr) << "not compact";
  // The detail comes from the blocked entry for cn's vault in the status, while the guide itself
  // rests on the failed outcome stored above.
  ASSERT_TRUE(guide->detail()->isVisibleTo(guide));
  EXPECT_TRUE(guide->detail()->text().endsWith(". Everything else keeps syncing."));
  EXPECT_FALSE(guide->check_face()->spinnerShown());
  EXPECT_TRUE(guide->check_button()->isEnabled());
  RenderChecked(*editor, "rule-editor-connect-guide");

  model->rule_activity.Put("r3", RuleActivity::kQueued);
  Turn(3);
  // The guide is looked up again because the editor may have replaced it when the activity
  // changed; the earlier pointer must not be used after that.
  guide = dynamic_cast<ConnectAccessGuide*>(editor->connect_guide());
  ASSERT_NE(guide, nullptr);
  EXPECT_EQ(guide->check_face()->text().toStdString(), "Checking\u2026");
  EXPECT_FALSE(guide->check_button()->isEnabled());
  EXPECT_FALSE(guide->detail()->isVisibleTo(guide)) << "no refusing vault while queued";
  // The editor goes before the activity is cleared, so it doesn't react to the change. The queued
  // mark was set by hand with no run behind it, so it has to be removed by hand too.
  editor.reset();
  model->rule_activity.set({});
  Turn(3);
}

TEST_F(ConnectSectionsTest, EveryStateFitsTheWindow) {
  Start();
  for (const char* state : {"missing", "stopped", "nocreds", "notstarted", "starting", "running"}) {
    SCOPED_TRACE(state);
    // Going through another account gives each state a new page with a status request waiting. On
    // the same page the poll would be asleep and AnswerConnect would have nothing to answer.
    model->selection = SettingsPane{Kind::kAccount, "bw"};
    Turn(4);
    ConnectSetupSections& s = Sections();
    AnswerConnect(ConnectStateJson(state));
    window->resize(1366, 768);
    // The page scrolled to the sections, so the picture shows them.
    QScrollArea* scroll = PageOrNull()->pane()->scroll();
    // The layout has to settle first, as the position read next depends on the final heights of
    // everything above the sections.
    SettleLayout(*window);
    // The sections' top edge in the coordinates of the scrolled widget is the scroll value that
    // brings it to the top of the view. The bar limits the value to its own range when the page is
    // short.
    scroll->verticalScrollBar()->setValue(s.mapTo(scroll->widget(), QPoint(0, 0)).y());
    SaveScreenshot(*window, QString("connect-") + state);
  }
}

}  // namespace
}  // namespace vn::app
