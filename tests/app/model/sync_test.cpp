// The sync cycle over a scripted core and a fake scheduler: every core call with its time,
// follow-ups, the timer, wake-ups, the rerun collapse, the skip rules, confirmations (with the
// agreement bound to the figures shown), the locked retry and the Safari nudge.
#include "model_helpers.h"

namespace vn::app {
namespace {

using testing::Fail;
using testing::PumpUntil;
using testing::RunToEnd;
using testing::ScriptedCore;
using testing::StatusOf;
using Kind = CoreError::Kind;
using Fix = Problem::Fix;
using std::chrono::seconds;

class SyncTest : public testing::ModelTest {
 protected:
  // A ready model whose launch ran the first sync at time 0.
  std::unique_ptr<AppModel> Ready(std::deque<Result<SyncResult>> syncs,
                                  std::shared_ptr<DeviceStore> with_store = std::make_shared<MemoryDeviceStore>()) {
    core->syncs = std::move(syncs);
    core->clock = scheduler.get();
    core->start = scheduler->Now();
    auto m = Make();
    EXPECT_TRUE(RunToEnd(m->Start(core, std::move(with_store))));
    return m;
  }
  // Lets the override answer later: each ask is kept with its figures.
  struct Asks {
    std::vector<std::pair<int64_t, bool>> figures;
    std::vector<Done<bool>> answers;
    ~Asks() {  // questions left open end unanswered
      for (auto& a : answers) a(false);
    }
  };
  void Override(AppModel& m, Asks& asks) {
    m.confirmOverride = [this, &asks](int64_t count, bool replace) -> Async<bool> {
      asks.figures.emplace_back(count, replace);
      auto wait =
          AwaitDone<bool>(*MainExecutor::Shared(), [&asks](Done<bool> d) { asks.answers.push_back(std::move(d)); });
      Result<bool> yes = co_await wait;
      co_return yes&&* yes;
    };
  }
  void Advance(double s) { scheduler->Advance(std::chrono::nanoseconds(static_cast<int64_t>(s * 1e9))); }

  std::shared_ptr<ScriptedCore> core = std::make_shared<ScriptedCore>();
};

TEST_F(SyncTest, WaitingBacksOffAndANormalResultResets) {
  std::deque<Result<SyncResult>> syncs;
  for (int i = 0; i < 8; i++) syncs.push_back(ScriptedCore::Waiting());
  syncs.push_back(ScriptedCore::Ok(0));
  syncs.push_back(ScriptedCore::Waiting());
  syncs.push_back(ScriptedCore::Ok());
  auto m = Ready(syncs);
  scheduler->Cancel(*m->timer());  // the 300 s timer apart: follow-ups only
  Advance(2000);
  // Waiting: 5, 10, 20, 40, 80, 160, 300, 300; pending 0: 5 later; waiting again starts at 5.
  EXPECT_EQ(core->at, (std::vector<double>{0, 5, 15, 35, 75, 155, 315, 615, 915, 920, 925}));
  EXPECT_FALSE(m->pendingOps.get());  // the last result carried no pending
  EXPECT_FALSE(m->waitingForSafari.get());
  EXPECT_EQ(m->next_wait(), 5);
}

TEST_F(SyncTest, ICloudBusyWaits180AndReplacesAShorterFollowUp) {
  auto m = Ready(
      {ScriptedCore::Ok(0), Unexpected(Fail(Kind::ICloudBusy, "Safari is setting up iCloud.")), ScriptedCore::Ok()});
  scheduler->Cancel(*m->timer());
  CoreStatus busy = StatusOf(true, true);
  busy.safari.iCloudState = "busy";  // the status says so too, so the refresh keeps the message
  core->statuses = {busy};
  const size_t logged = sink->Entries().size();
  Advance(1);
  ASSERT_TRUE(RunToEnd(m->Sync(true, false)));  // at 1 s, before the 5 s follow-up
  EXPECT_EQ(m->iCloudBusy.get(), std::optional<std::string>("Safari is setting up iCloud."));
  EXPECT_FALSE(m->problem.get());
  ASSERT_EQ(sink->Entries().size(), logged + 1);  // no sync line, no failure line
  EXPECT_EQ(sink->Entries().back().text, "next sync in 180 s");
  core->statuses = {StatusOf(true, true)};
  Advance(500);
  EXPECT_EQ(core->at, (std::vector<double>{0, 1, 181}));
  EXPECT_FALSE(m->iCloudBusy.get());  // cleared by the next successful sync
}

TEST_F(SyncTest, TimerAndWake) {
  auto m = Ready({ScriptedCore::Ok()});
  Advance(300);
  EXPECT_EQ(core->at, (std::vector<double>{0, 300}));
  m->OnWake();
  Advance(9.9);
  EXPECT_EQ(core->at.size(), 2u);
  Advance(0.2);
  EXPECT_EQ(core->at, (std::vector<double>{0, 300, 310}));
}

// Any number of requests during a cycle give one more sync; one confirming request makes it a
// confirmation.
TEST_F(SyncTest, RerunsCollapse) {
  auto m = Ready({ScriptedCore::Ok()});
  m->pendingDeletes = 60;
  core->hold = true;
  Spawn(*MainExecutor::Shared(), m->Sync(false, false));
  ASSERT_TRUE(PumpUntil([&] { return core->held.size() == 1; }));
  ASSERT_TRUE(RunToEnd(m->Sync(false, false)));
  ASSERT_TRUE(RunToEnd(m->Sync(true, true)));
  ASSERT_TRUE(RunToEnd(m->Sync(true, false)));
  EXPECT_TRUE(m->rerun());
  core->syncs = {ScriptedCore::Confirm(60)};  // still 60: the confirmation goes out
  core->Release();
  core->hold = false;
  ASSERT_TRUE(PumpUntil([&] { return !m->syncing.get(); }));
  EXPECT_EQ(core->confirms, (std::vector<bool>{false, false, true}));
}

// A user request during an automatic cycle reruns as automatic: an unchanged count is not asked
// about again.
TEST_F(SyncTest, UserRequestDuringAnAutomaticCycleRerunsAutomatic) {
  Asks asks;
  auto m = Ready({ScriptedCore::Confirm(60)});
  Override(*m, asks);
  ASSERT_TRUE(PumpUntil([&] { return asks.figures.size() == 0; }));
  m->askedAboutDeletes = 60;
  core->hold = true;
  Spawn(*MainExecutor::Shared(), m->Sync(false, false));
  ASSERT_TRUE(PumpUntil([&] { return core->held.size() == 1; }));
  ASSERT_TRUE(RunToEnd(m->Sync(true, false)));
  core->Release();
  ASSERT_TRUE(PumpUntil([&] { return !m->syncing.get(); }));
  EXPECT_EQ(core->confirms.size(), 3u);
  EXPECT_TRUE(asks.figures.empty());
}

TEST_F(SyncTest, SkipRules) {
  struct Row {
    const char* name;
    bool paused;
    std::optional<Fix> fix;
  };
  const Row rows[] = {{"paused", true, std::nullopt},
                      {"setUpAgain", false, Fix::kSetUpAgain},
                      {"relaunch", false, Fix::kRelaunch},
                      {"checkForUpdates", false, Fix::kCheckForUpdates}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    core = std::make_shared<ScriptedCore>();
    auto m = Ready({ScriptedCore::Ok()});
    m->paused = r.paused;
    if (r.fix) m->problem = Problem{"t", "d", *r.fix, true};
    const size_t before = core->at.size();
    Advance(300);  // the timer
    m->OnWake();
    Advance(10);
    m->ScheduleFollowUp(5);
    Advance(5);
    ASSERT_TRUE(RunToEnd(m->Sync(false, false)));  // what the folder watcher does
    EXPECT_EQ(core->at.size(), before);
    ASSERT_TRUE(RunToEnd(m->Sync(true, false)));  // Sync Now
    EXPECT_EQ(core->at.size(), before + 1);
  }
}

TEST_F(SyncTest, Confirmations) {
  Asks asks;
  auto m = Ready({ScriptedCore::Ok()});
  Override(*m, asks);
  auto sync = [&](Result<SyncResult> r, bool user) {
    core->syncs = {std::move(r)};
    EXPECT_TRUE(RunToEnd(m->Sync(user, false)));
    PumpUntil([] { return false; }, std::chrono::milliseconds(5));
  };
  sync(ScriptedCore::Confirm(60), false);
  EXPECT_EQ(asks.figures.size(), 1u);
  sync(ScriptedCore::Confirm(60), false);
  EXPECT_EQ(asks.figures.size(), 1u);  // the same count, automatic: not again
  sync(ScriptedCore::Confirm(61), false);
  EXPECT_EQ(asks.figures.size(), 2u);
  sync(ScriptedCore::Confirm(61), true);
  EXPECT_EQ(asks.figures.size(), 3u);  // the user's own sync asks again
  sync(ScriptedCore::Confirm(std::nullopt, true), false);
  ASSERT_EQ(asks.figures.size(), 4u);
  EXPECT_EQ(asks.figures.back(), std::make_pair(int64_t{0}, true));
  EXPECT_EQ(m->statusLine(), "Waiting for your OK to replace Safari's bookmarks");

  // "Not Now": both members stay, nothing is sent.
  const size_t calls = core->confirms.size();
  for (auto& a : asks.answers) a(false);
  asks.answers.clear();
  PumpUntil([] { return false; }, std::chrono::milliseconds(5));
  EXPECT_EQ(m->pendingDeletes.get(), std::optional<int64_t>(0));
  EXPECT_TRUE(m->pendingReplace.get());
  EXPECT_EQ(core->confirms.size(), calls);

  // Yes to 60 arriving after the count became 200: no confirmation; 200 is asked about.
  sync(ScriptedCore::Confirm(60), true);
  ASSERT_EQ(asks.answers.size(), 1u);
  sync(ScriptedCore::Confirm(200), false);
  ASSERT_EQ(asks.answers.size(), 2u);
  EXPECT_EQ(asks.figures.back(), std::make_pair(int64_t{200}, false));
  const size_t before_yes = core->confirms.size();
  asks.answers[0](true);
  PumpUntil([] { return false; }, std::chrono::milliseconds(5));
  EXPECT_EQ(core->confirms.size(), before_yes);
  // Yes to 200 while 200 still waits: the confirmation goes out, and clears the wait.
  core->syncs = {ScriptedCore::Ok()};
  asks.answers[1](true);
  ASSERT_TRUE(PumpUntil([&] { return core->confirms.size() == before_yes + 1 && !m->syncing.get(); }));
  EXPECT_TRUE(core->confirms.back());
  EXPECT_FALSE(m->pendingDeletes.get());
}

// A yes to 60 that arrives while a cycle runs is carried into the rerun only if 60 still waits.
TEST_F(SyncTest, AgreementDuringACycleIsCheckedAtTheRerun) {
  Asks asks;
  auto m = Ready({ScriptedCore::Confirm(60)});
  Override(*m, asks);
  m->askedAboutDeletes.reset();
  core->syncs = {ScriptedCore::Confirm(60)};
  ASSERT_TRUE(RunToEnd(m->Sync(true, false)));
  ASSERT_TRUE(PumpUntil([&] { return asks.answers.size() == 1; }));
  core->hold = true;
  core->syncs = {ScriptedCore::Confirm(200), ScriptedCore::Ok()};
  Spawn(*MainExecutor::Shared(), m->Sync(false, false));
  ASSERT_TRUE(PumpUntil([&] { return core->held.size() == 1; }));
  asks.answers[0](true);  // yes to 60, during the cycle
  PumpUntil([] { return false; }, std::chrono::milliseconds(5));
  EXPECT_EQ(m->rerun_confirm(), std::optional<AppModel::Agreement>(AppModel::Agreement{60, false}));
  core->Release();  // the cycle's sync now says 200
  ASSERT_TRUE(PumpUntil([&] { return !m->syncing.get(); }));
  const std::vector<bool> expected = {false, false, false, false};
  EXPECT_EQ(core->confirms, expected);  // the rerun went out without the confirmation
  EXPECT_EQ(asks.figures.back(), std::make_pair(int64_t{200}, false));
}

TEST_F(SyncTest, DeletesAlertTexts) {
  auto t = AppModel::DeletesAlert(1, false, false);
  EXPECT_EQ(t.message, "Delete 1 bookmark?");
  EXPECT_EQ(t.confirm, "Delete Bookmark");
  EXPECT_EQ(t.cancel, "Not Now");
  EXPECT_EQ(
      t.informative,
      "This sync would delete 1 bookmark from Safari at once. That's usually because they were deleted on another "
      "device.\n\nVantrel keeps a backup of Safari's bookmarks before changing them. If you didn't expect this, "
      "choose Not Now: nothing is deleted and Vantrel asks again next time.");
  t = AppModel::DeletesAlert(0, false, false);
  EXPECT_EQ(t.message, "Delete 0 bookmarks?");
  EXPECT_EQ(t.confirm, "Delete 0 Bookmarks");
  t = AppModel::DeletesAlert(120, false, true);
  EXPECT_EQ(t.message, "Delete 120 bookmarks?");
  EXPECT_EQ(t.confirm, "Delete 120 Bookmarks");
  EXPECT_NE(t.informative.find("another device. With iCloud Bookmarks on, they also go from Safari on your iPhone and "
                               "iPad.\n\nVantrel keeps"),
            std::string::npos);
  t = AppModel::DeletesAlert(1, true, false);
  EXPECT_EQ(t.message, "Replace Safari's 1 bookmark with your Vantrel bookmarks?");
  EXPECT_EQ(t.confirm, "Replace Bookmarks");
  EXPECT_EQ(
      t.informative,
      "Safari will show exactly the bookmarks your other browsers have. Safari's 1 bookmark that aren't in your "
      "Vantrel account will be removed from Safari (your Reading List and History aren't touched).\n\nVantrel "
      "keeps a backup of Safari's bookmarks before changing them. Choose Not Now to leave Safari as it is; Vantrel "
      "asks again at the next sync.");
  EXPECT_NE(AppModel::DeletesAlert(3, true, true)
                .informative.find("touched). iCloud Bookmarks is on, so this also "
                                  "changes Safari on your iPhone and iPad.\n\n"),
            std::string::npos);
}

TEST_F(SyncTest, LockedRetriesOnceWithTheStoredIdentity) {
  const JSONValue id = JSONValue::Object({{"Account", JSONValue::String("a")}});
  // Locked, then fine: one unlock, one more sync.
  auto m =
      Ready({Unexpected(Fail(Kind::Locked, "locked")), ScriptedCore::Ok()}, std::make_shared<MemoryDeviceStore>(id));
  EXPECT_EQ(core->calls, (std::vector<std::string>{"version", "status", "sync", "unlock", "sync", "status"}));
  EXPECT_FALSE(m->problem.get());
  EXPECT_EQ(core->unlockedWith, id);
  // Locked twice: the problem.
  core = std::make_shared<ScriptedCore>();
  m = Ready({Unexpected(Fail(Kind::Locked, "still locked"))}, std::make_shared<MemoryDeviceStore>(id));
  EXPECT_EQ(m->problem.get(), (Problem{"Vantrel couldn't unlock", "still locked", Fix::kRetry, true}));
  EXPECT_EQ(std::count(core->calls.begin(), core->calls.end(), "unlock"), 1);
  // Nothing stored: join again.
  core = std::make_shared<ScriptedCore>();
  m = Ready({Unexpected(Fail(Kind::Locked, "locked"))});
  EXPECT_EQ(m->problem.get(), Problem::JoinAgain());
  EXPECT_EQ(std::count(core->calls.begin(), core->calls.end(), "unlock"), 0);
}

TEST_F(SyncTest, Nudge) {
  SyncResult trigger = ScriptedCore::Ok();
  trigger.triggerSafari = true;
  // Safari not running: owed, and still owed in a new model (read back from the settings).
  safari->running = false;
  auto m = Ready({trigger});
  EXPECT_TRUE(m->triggerPending.get());
  EXPECT_EQ(safari->runs, 0);
  EXPECT_TRUE(Make()->triggerPending.get());

  // Denied: the automation problem, still owed; the next successful sync shows it again.
  safari->running = true;
  safari->result = {TriggerResult::Case::kDenied, ""};
  core->syncs = {ScriptedCore::Ok()};
  ASSERT_TRUE(RunToEnd(m->Sync(true, false)));
  EXPECT_EQ(m->problem.get(), AppModel::AutomationProblem());
  EXPECT_TRUE(m->automationDenied.get());
  EXPECT_TRUE(m->triggerPending.get());

  // ok with another problem showing: that problem stays; ok with the automation one: cleared.
  safari->result = {TriggerResult::Case::kOk, ""};
  const Problem other{"Other", "d", Fix::kRetry, false};
  m->problem = other;
  ASSERT_TRUE(RunToEnd(m->RunOwedTrigger()));
  EXPECT_FALSE(m->triggerPending.get());
  EXPECT_FALSE(m->automationDenied.get());
  EXPECT_EQ(m->problem.get(), std::optional<Problem>(other));
  m->triggerPending = true;
  m->automationDenied = true;
  m->problem = AppModel::AutomationProblem();
  ASSERT_TRUE(RunToEnd(m->RunOwedTrigger()));
  EXPECT_FALSE(m->problem.get());

  // failed: logged (privately), still owed.
  safari->result = {TriggerResult::Case::kFailed, "boom"};
  m->triggerPending = true;
  ASSERT_TRUE(RunToEnd(m->RunOwedTrigger()));
  EXPECT_TRUE(m->triggerPending.get());
  EXPECT_EQ(sink->Entries().back().text, "Safari trigger failed: boom");
  EXPECT_FALSE(sink->Entries().back().is_public);

  // Safari launched: the nudge 5 s later. Demo mode drops it without running.
  const int runs = safari->runs;
  m->OnSafariLaunched();
  Advance(5);
  EXPECT_EQ(safari->runs, runs + 1);
  m->isDemo = true;
  ASSERT_TRUE(RunToEnd(m->RunOwedTrigger()));
  EXPECT_FALSE(m->triggerPending.get());
  EXPECT_EQ(safari->runs, runs + 1);
}

// This computer's bridge: never running, and the nudge says why.
TEST_F(SyncTest, NoSafariHere) {
  NoSafariBridge bridge;
  EXPECT_FALSE(bridge.IsSafariRunning());
  std::optional<TriggerResult> got;
  bridge.RunTrigger(*MainExecutor::Shared(), [&](TriggerResult r) { got = r; });
  ASSERT_TRUE(PumpUntil([&] { return got.has_value(); }));
  EXPECT_EQ(*got, (TriggerResult{TriggerResult::Case::kFailed, "Safari isn't available on this computer"}));
}

// 1,000 wake-ups: one cycle and one rerun.
TEST_F(SyncTest, ManyWakeUps) {
  auto m = Ready({ScriptedCore::Ok()});
  core->hold = true;
  for (int i = 0; i < 1000; i++) m->OnWake();
  PumpUntil([] { return false; }, std::chrono::milliseconds(5));
  Advance(10);
  ASSERT_EQ(core->held.size(), 1u);
  core->Release();
  ASSERT_TRUE(PumpUntil([&] { return !m->syncing.get(); }));
  EXPECT_EQ(core->at, (std::vector<double>{0, 10, 10}));
}

}  // namespace
}  // namespace vn::app
