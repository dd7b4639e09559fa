// Background passes of the passwords model over the real `vantrel-passwords --demo rpc`.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include <QHBoxLayout>
#include <QWidget>

#include "../model/model_helpers.h"
#include "app/screenshots.h"
#include "base/json/json.h"
#include "model/app_model.h"
#include "model/passwords_model.h"
#include "ui/passwords/status_dot.h"

namespace vn::app {
namespace {

using testing::PumpUntil;
using testing::RunToEnd;
using testing::StatusOf;

// Runs sync passes of a PasswordsModel against a demo service and checks what they leave behind:
// outcomes, event lines, notifications, health and status texts. StartDemo builds the model around
// a service wrapper that notes applies before forwarding them, and a notifier that only keeps the
// ids it is given. The model's poll loop is cancelled once it is ready, so the recorded lists hold
// just what the test set off. StartDemo has to come first in a test, because the model and the
// wrapper are null until it has run. Work on the main executor moves only while a test pumps it.
class Posts final : public Notifier {
 public:
  std::vector<std::string> ids;
  bool Available() const override { return true; }
  void RequestAuthorization() override {}
  void Post(const std::string& id, const std::string&, const std::string&) override { ids.push_back(id); }
  void RemovePasswordsNotifications() override {}
};

// The real link, with the queue's applies and the vault listings the model asked of it written
// down on the way (on the main thread, where the model asks).
class Recorded final : public PasswordsService {
 public:
  // Shares ownership of the wrapped service, which must not be null: the overrides dereference it
  // without a check.
  explicit Recorded(std::shared_ptr<PasswordsService> real) : real_(std::move(real)) {}
  // "<rule> <pass as JSON> <user|background>", in order.
  std::vector<std::string> applies;
  int listings = 0;

  Async<void> Stop() override { return real_->Stop(); }
  void Observe(std::function<void(const Activity&)> observer) override { real_->Observe(std::move(observer)); }
  void Open(const JSONValue& device, const Bytes& key, Done<OpenResult> done) override {
    real_->Open(device, key, std::move(done));
  }
  void Status(bool refresh, Priority priority, Done<StatusResult> done) override {
    real_->Status(refresh, priority, std::move(done));
  }
  void TurnOff(Done<TurnOffResult> done) override { real_->TurnOff(std::move(done)); }
  void TurnOffLeaving(Done<TurnOffLeavingResult> done) override { real_->TurnOffLeaving(std::move(done)); }
  void ListContainers(const std::string& connector, bool refresh, const std::string& label, Priority priority,
                      Done<std::vector<ContainerInfo>> done) override {
    listings++;
    real_->ListContainers(connector, refresh, label, priority, std::move(done));
  }
  void SetPollSeconds(int64_t seconds, Done<OKResponse> done) override {
    real_->SetPollSeconds(seconds, std::move(done));
  }
  void GetActivity(int64_t limit, std::optional<std::string> rule_id, Done<std::vector<ActivityEntry>> done) override {
    real_->GetActivity(limit, std::move(rule_id), std::move(done));
  }
  // Notes the request before passing it on. The order matters, because `pass` is moved into the
  // real call and could not be encoded afterwards. A pass that can't be encoded is written as "?",
  // so the entry still appears, and a priority other than kUser is written as "background". For
  // the rule "family", first of one with nothing queued, a background call gives: family
  // {"index":1,"total":1,"queued":[]} background.
  void ApplyQueued(const std::string& rule_id, const std::string& rule_name, bool retry_blocked, pwparams::Pass pass,
                   Priority priority, Done<ApplyResponse> done) override {
    applies.push_back(rule_id + " " + vn::json::Encode(pass).value_or("?") + " " +
                      (priority == Priority::kUser ? "user" : "background"));
    real_->ApplyQueued(rule_id, rule_name, retry_blocked, std::move(pass), priority, std::move(done));
  }
  void Ping(Done<PingResult> done) override { real_->Ping(std::move(done)); }
  void SyncVault(Priority priority, Done<VaultInfo> done) override { real_->SyncVault(priority, std::move(done)); }

 private:
  std::shared_ptr<PasswordsService> real_;
};

class DemoPassTest : public ::testing::Test {
 public:
  // The demo's items and latencies reach the program through the environment it inherits.
  void StartDemo(const char* items, const char* latency, const char* list_latency = nullptr) {
    // A null argument leaves its variable alone, so the program sees whatever is already set. The
    // variables must be in place before Start, since a child process gets its copy of the
    // environment when it is launched.
    if (items != nullptr) setenv("VANTREL_PW_DEMO_ITEMS", items, 1);
    if (latency != nullptr) setenv("VANTREL_PW_DEMO_LATENCY", latency, 1);
    if (list_latency != nullptr) setenv("VANTREL_PW_DEMO_LIST_LATENCY", list_latency, 1);
    PasswordsModel::Deps pd;
    pd.exec = MainExecutor::Shared();
    pd.clock = &SystemClock();
    pd.log = sink;
    // The state directory lies under this test's own temporary directory, so what one test applies
    // or holds is not found by the next.
    PasswordsServiceFactory real = RealPasswordsService(
        Environment{{"VANTREL_PASSWORDS_BIN", VN_PASSWORDS_BIN}, {"VANTREL_DIR", tmp.path() + "/state"}}, false,
        tmp.path(), {.log = sink});
    // Wraps whatever the real factory makes and keeps a second reference in `link`, through which
    // a test reads the applies. An error is handed on and leaves `link` as it was. If the model
    // asks for another service, `link` moves to the new wrapper and its lists start empty. The
    // lambda captures the fixture, so the model must not call it after the fixture is gone.
    pd.make_service = [this, real](bool demo) -> Result<std::shared_ptr<PasswordsService>> {
      Result<std::shared_ptr<PasswordsService>> made = real(demo);
      if (!made) return Unexpected(made.error());
      link = std::make_shared<Recorded>(std::move(*made));
      return std::static_pointer_cast<PasswordsService>(link);
    };
    // The lambda holds its own shared_ptr, so the reference it returns stays valid for as long as
    // the model keeps the lambda.
    pd.notifier = [p = posts]() -> Notifier& { return *p; };
    pd.paused = [] { return false; };
    // Gives no key at all. The start below must still reach kReady, so this setup depends on demo
    // mode getting by without one.
    pd.load_or_create_key = []() -> Result<Bytes> { return Unexpected(Error()); };
    side = std::make_shared<PasswordsModel>(std::move(pd));
    ASSERT_TRUE(RunToEnd(side->Start(std::nullopt, true), std::chrono::seconds(60)));
    // Removed again once the program runs with its own copy. Other tests in this process pass null
    // for these values and count on the variables being unset.
    unsetenv("VANTREL_PW_DEMO_ITEMS");
    unsetenv("VANTREL_PW_DEMO_LATENCY");
    unsetenv("VANTREL_PW_DEMO_LIST_LATENCY");
    ASSERT_EQ(side->phase.get(), PasswordsPhase::kReady) << side->last_error.get().value_or("");
    // The passes here are the test's own.
    side->CancelPollLoop();
  }
  void TearDown() override {
    // Dropping the model cancels its progress loop, whose task then ends on the main executor.
    if (side) side->Stop();
    // The fixture's reference goes before the last pumping, so that what the model's end leaves on
    // the executor can still run while the sink, the notifier and the temporary directory exist.
    side.reset();
    // The condition is never true, so this pumps for the whole 200 ms; the result is of no
    // interest.
    PumpUntil([] { return false; }, std::chrono::milliseconds(200));
  }
  // Texts of one rule's events, oldest first. The model keeps its newest event in front, and
  // inserting at the beginning turns that round: events finished, quarter, started come out as
  // started, quarter, finished. The result is empty when the rule has no events.
  std::vector<std::string> Lines(const std::string& rule) const {
    std::vector<std::string> out;
    for (const AppEvent& e : side->events.get())
      if (e.rule == rule) out.insert(out.begin(), e.text);
    return out;
  }

  // Members are destroyed in reverse order, so the temporary directory outlasts the model, the
  // link and the log sink declared after it.
  vn::testing::TempDir tmp{"pwpass"};
  std::shared_ptr<MemoryLogSink> sink = std::make_shared<MemoryLogSink>();
  std::shared_ptr<Posts> posts = std::make_shared<Posts>();
  std::shared_ptr<Recorded> link;
  std::shared_ptr<PasswordsModel> side;
};

TEST_F(DemoPassTest, ALongFirstRunIsFollowedToItsEnd) {
  // The 20 ms latency stretches the run, so that progress can be seen while it is still going.
  StartDemo("200", "20ms");
  const int64_t generation = side->sync_generation.get();
  bool saw_progress = false;
  auto ended = std::make_shared<bool>(false);
  // Spawned rather than run to its end, because the test has to look at the model during the pass.
  // The lambda captures nothing: its object is gone after this statement, while parameters are
  // copied into the coroutine's frame. The flag is shared so that it stays valid for the task even
  // if the wait below gives up and the test returns.
  Spawn(*MainExecutor::Shared(), [](PasswordsModel* m, std::shared_ptr<bool> done) -> Async<void> {
    auto pass = m->SyncAll(false);
    co_await pass;
    *done = true;
  }(side.get(), ended));
  ASSERT_TRUE(PumpUntil(
      [&] {
        // Once progress has been seen this stays true, even if the map is empty again by the time
        // the pass ends.
        saw_progress = saw_progress || !side->live_progress.get().empty();
        return *ended;
      },
      std::chrono::seconds(120)));
  EXPECT_TRUE(saw_progress);
  ASSERT_TRUE(side->outcomes.get().contains("family"));
  // The inbox rule is switched off in the demo, so a pass gives it no outcome.
  EXPECT_FALSE(side->outcomes.get().contains("inbox"));
  EXPECT_EQ(side->outcomes.get().at("family").kind, RuleOutcome::Kind::kApplied);
  const std::vector<std::string> lines = Lines("family");
  // The start line, at least one quarter line and the end line.
  ASSERT_GE(lines.size(), 3u);
  // The 200 extra items come on top of the plain demo's 4 changes, which makes 204; the end line
  // splits them into 202 created and 2 updated.
  EXPECT_EQ(lines.front(), "Family mirror: started, 204 changes to make.");
  // At least one quarter line, whichever quarters the pings happened to see.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find(" of 204 done (") != std::string::npos; }));
  EXPECT_EQ(lines.back(), "Family mirror: finished, 202 created, 2 updated, 0 failed.");
  EXPECT_EQ(side->sync_generation.get(), generation + 1);
  // One apply, of the one enabled rule, alone in its pass.
  EXPECT_EQ(link->applies, std::vector<std::string>{R"(family {"index":1,"total":1,"queued":[]} background)"});

  // With both sides now equal, the second pass has nothing to write. It still raises the
  // generation, which counts finished passes and not changes.
  ASSERT_TRUE(RunToEnd(side->SyncAll(false), std::chrono::seconds(120)));
  EXPECT_EQ(side->outcomes.get().at("family").message, "Up to date");
  EXPECT_EQ(side->sync_generation.get(), generation + 2);
}

// Two of four target items is 50%, well over the 10% limit, so the rule is held and not applied.
TEST_F(DemoPassTest, TheGuardHoldsThePlainDemoAndNotifiesOnce) {
  StartDemo(nullptr, nullptr);
  ASSERT_TRUE(RunToEnd(side->SyncAll(false), std::chrono::seconds(120)));
  ASSERT_TRUE(side->outcomes.get().contains("family"));
  // Refers into the model's outcomes, so it is read only before the next pass, which may replace
  // them.
  const RuleOutcome& o = side->outcomes.get().at("family");
  EXPECT_EQ(o.kind, RuleOutcome::Kind::kNeedsApproval);
  EXPECT_EQ(o.message, "Needs approval: 2 of 4 target items would be updated or removed (limit 10%)");
  // The same change is held a second time; the list of posted ids must still have one entry.
  ASSERT_TRUE(RunToEnd(side->SyncAll(false), std::chrono::seconds(120)));
  EXPECT_EQ(posts->ids, std::vector<std::string>{"approve-family"});
}

// A check asked for while the service lists an account's vaults slowly: the line says what it
// waits for, the apply goes out as the user's, and the check's result is there once it ends.
TEST_F(DemoPassTest, ACheckWhileVaultsAreListedSaysWhatItWaitsFor) {
  // With the extra items the rule's run writes (the plain demo's is held for approval, which
  // gives no check result).
  StartDemo("200", nullptr, "3s");
  const ConnectorStatus* account = side->connector("demo-bw");
  ASSERT_NE(account, nullptr);
  // Copied, because later status updates may replace what the pointer refers to.
  const std::string label = account->label;
  auto listed = std::make_shared<bool>(false);
  // Runs the slow listing beside the test, so that the check can be asked for while the service is
  // busy with it. Its own result is dropped on purpose; only the moment it ends matters here.
  Spawn(*MainExecutor::Shared(), [](PasswordsModel* m, std::shared_ptr<bool> done) -> Async<void> {
    auto load = m->LoadContainers("demo-bw", true, PasswordsModel::Priority::kUser);
    Result<std::vector<ContainerInfo>> r = co_await load;
    IgnoreError(r, "the test looks at the check beside it");
    *done = true;
  }(side.get(), listed));
  ASSERT_TRUE(PumpUntil([&] { return side->core.get().label.has_value(); }, std::chrono::seconds(60)));
  ASSERT_EQ(*side->core.get().label, "Reading vaults in " + label);
  // Were the listing already over, the check would have nothing to wait for and the line below
  // would not be written. The 3 s list latency keeps this window open.
  ASSERT_FALSE(*listed);
  EXPECT_FALSE(side->check_results.get().contains("family"));

  ASSERT_TRUE(RunToEnd(side->Check("family"), std::chrono::seconds(120)));
  const std::vector<std::string> lines = Lines("family");
  ASSERT_FALSE(lines.empty());
  // The busy label is reused inside the sentence with a small first letter: "Reading vaults in"
  // becomes "reading vaults in".
  EXPECT_EQ(lines.front(),
            "Check requested for Family mirror; waiting for reading vaults in " + label + " to finish\u2026");
  EXPECT_EQ(link->applies, std::vector<std::string>{R"(family {"index":1,"total":1,"queued":[]} user)"});
  ASSERT_TRUE(side->check_results.get().contains("family"));
  EXPECT_EQ(side->check_results.get().at("family").kind, CheckResult::Kind::kUpToDate);
  EXPECT_EQ(side->outcomes.get().at("family").kind, RuleOutcome::Kind::kApplied);
  // Waits for the spawned listing, whose coroutine holds a plain pointer to the model, before
  // TearDown drops that model.
  ASSERT_TRUE(PumpUntil([&] { return *listed; }, std::chrono::seconds(60)));
}

// After one background pass over 200 demo items: the health and status line of each rule, the
// overall line, and the two rules' pills.
TEST_F(DemoPassTest, HealthAndLinesAfterALongFirstRun) {
  StartDemo("200", nullptr);
  ASSERT_TRUE(RunToEnd(side->SyncAll(false), std::chrono::seconds(120)));
  // Runs what the pass left queued on the main executor before pointers to the rules are taken.
  MainExecutor::Shared()->RunPending();
  const RuleStatus* family = side->rule("family");
  const RuleStatus* inbox = side->rule("inbox");
  ASSERT_NE(family, nullptr);
  ASSERT_NE(inbox, nullptr);
  ASSERT_TRUE(side->outcomes.get().contains("family"));
  EXPECT_EQ(side->health(*family), Health::kOk);
  // The time is formatted from the outcome's own date, so the expected text does not depend on
  // when the test runs.
  EXPECT_EQ(side->StatusLine(*family), "Last sync " + side->ShortTime(side->outcomes.get().at("family").date) +
                                           " \u00b7 202 created, 2 updated \u00b7 up to date");
  EXPECT_EQ(side->health(*inbox), Health::kDisabled);
  EXPECT_EQ(HealthTitle(side->health(*inbox)), "Off (preview only)");
  // The switched off inbox neither counts as active nor lowers the overall health.
  EXPECT_EQ(side->OverallLine(), "Active rule up to date");
  EXPECT_EQ(side->OverallHealth(), Health::kOk);

  // The layout hands the pills to this widget as their parent, so they are freed with it at the
  // end of the test.
  QWidget pills;
  auto* row = new QHBoxLayout(&pills);
  auto* family_pill = new StatusPill(side->health(*family), side->StatusLine(*family));
  // Made without a line of its own, this pill falls back to the title of its health, as the last
  // check shows.
  auto* inbox_pill = new StatusPill(side->health(*inbox));
  row->addWidget(family_pill);
  row->addWidget(inbox_pill);
  pills.show();
  const QImage img = testing::SaveScreenshot(pills, "family-and-inbox");
  EXPECT_GT(testing::CountNear(img, brand::Green(), 30), 10);
  EXPECT_EQ(inbox_pill->label()->full_text(), "Off (preview only)");
}

// The plain demo holds the family rule for approval: the rule's line counts the service's held
// changes, and the status item's line asks for attention.
TEST_F(DemoPassTest, AHeldChangeNeedsAttention) {
  StartDemo(nullptr, nullptr);
  ASSERT_TRUE(RunToEnd(side->SyncAll(false), std::chrono::seconds(120)));
  MainExecutor::Shared()->RunPending();
  const RuleStatus* family = side->rule("family");
  ASSERT_NE(family, nullptr);
  ASSERT_TRUE(family->held.has_value());
  ASSERT_TRUE(family->held->since.has_value());
  // The service counts more than the items to be written, so this is 9 although the guard speaks
  // of 2 of 4 target items.
  EXPECT_EQ(family->held->changes, 9);
  EXPECT_EQ(side->health(*family), Health::kApproval);
  EXPECT_EQ(side->StatusLine(*family),
            "9 changes waiting for your approval since " + side->ShortTime(*family->held->since));
  EXPECT_EQ(side->OverallLine(), "1 item needs attention");
  EXPECT_EQ(side->OverallHealth(), Health::kApproval);
  ASSERT_EQ(side->RulesAwaitingApproval().size(), 1u);
  EXPECT_EQ(side->RulesAwaitingApproval()[0]->rule.id, "family");

  // The status item's line, from the app model holding this side.
  vn::testing::TempDir dir{"pwline"};
  AppModel::Deps d = testing::QuietAppDeps(dir.path());
  d.scheduler = std::make_shared<FakeScheduler>(*MainExecutor::Shared());
  d.log = sink;
  d.clock = &SystemClock();
  d.passwords = side;
  // Shares the model with the fixture and is destroyed at the end of the test body, before
  // TearDown lets go of the fixture's reference.
  AppModel app(std::move(d));
  CoreStatus status = StatusOf(true, true);
  status.passwords = true;
  // Status and phase are set by hand, since this app model is not started.
  app.status = status;
  app.phase = AppModel::Phase::kReady;
  EXPECT_EQ(app.passwordsLine(), std::optional<std::string>("Passwords: 1 item needs attention"));
}

}  // namespace
}  // namespace vn::app
