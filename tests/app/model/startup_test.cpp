// Start-up over a scripted core and store: the phase it ends in, the problem (all four
// members), the status, whether the periodic sync runs, and every call to the core and to the
// members of the sync side. Then the status refresh and the stored flags.
#include <filesystem>

#include "model/demo_core.h"
#include "model_helpers.h"

namespace vn::app {
namespace {

using testing::Fail;
using testing::ModelTest;
using testing::RunToEnd;
using testing::ScriptedCore;
using testing::ScriptedStore;
using testing::StatusOf;
using Kind = CoreError::Kind;
using Fix = Problem::Fix;
using Phase = AppModel::Phase;

// A stored identity with some content, so the table can check that the very value loaded from the
// store is the one handed to the core's unlock.
JSONValue AccountIdentity() {
  return JSONValue::Object({{"Account", JSONValue::String("acct")}, {"Collections", JSONValue::Array({})}});
}

class StartupTest : public ModelTest {};

// Each row gets a new model, core and store, runs Start to its end, checks the outcome and stops
// the model. The settings and the scheduler are shared by the rows, so a row has to leave them
// ready for the next.
TEST_F(StartupTest, Table) {
  // The calls of a start that ends ready. The first sync is not the user's, hence user=false, and
  // the second watchSafariFolder goes with the status fetched after that sync.
  const std::vector<std::string> kReadyCalls = {"startScheduling", "watchSafariFolder", "startPasswordsIfOn",
                                                "sync(user=false, confirm=false)", "watchSafariFolder"};
  struct Row {
    const char* name;
    std::function<void(ScriptedCore&)> script;
    // Three outcomes in one type: an error when the store refuses, an empty optional when it holds
    // nothing, and a value when it holds an identity.
    Result<std::optional<JSONValue>> stored;
    Phase phase;
    std::optional<Problem> problem;
    std::optional<CoreStatus> status;
    bool timer;
    std::vector<std::string> core_calls;
    std::vector<std::string> model_calls;
    int loads;
    int open_setup;
  };
  const std::string join_detail =
      "Vantrel's key for this Mac isn't in your Keychain any more. Join again with your 24 recovery words.";
  // The first status decides the path. If it fails, shows no account or is already unlocked, the
  // store is not read, so loads is 0. If it is locked, the store is read once, and only a found
  // identity leads to unlock and a second status. Setup opens only where the final status has no
  // account.
  std::vector<Row> rows = {
      {"first status fails",
       [](ScriptedCore& c) { c.statuses = {Unexpected(Fail(Kind::Network, ""))}; },
       std::optional<JSONValue>(),
       Phase::kReady,
       Problem{"Can't reach Vantrel", "Check your internet connection.", Fix::kRetry, false},
       std::nullopt,
       false,
       {"version", "status"},
       {},
       0,
       0},
      {"locked with an empty store",
       [](ScriptedCore& c) { c.statuses = {StatusOf(true, false)}; },
       std::optional<JSONValue>(),
       Phase::kReady,
       Problem{"This Mac needs to join again", join_detail, Fix::kSetUpAgain, true},
       StatusOf(true, false),
       false,
       {"version", "status"},
       {},
       1,
       0},
      {"locked, store refuses",
       [](ScriptedCore& c) { c.statuses = {StatusOf(true, false)}; },
       Unexpected(MakeKeychainError("the keyring holding the item is locked")),
       Phase::kReady,
       Problem{"Sync didn't finish", "The Keychain refused: the keyring holding the item is locked", Fix::kRetry, true},
       std::nullopt,
       false,
       {"version", "status"},
       {},
       1,
       0},
      {"locked, unlock fails",
       [](ScriptedCore& c) {
         c.statuses = {StatusOf(true, false)};
         // The failed unlock ends the start: no second status is asked for, and the locked one
         // already received is not published, so the model's status stays empty.
         c.unlock = Unexpected(Fail(Kind::Locked, "bad identity"));
       },
       std::optional<JSONValue>(AccountIdentity()),
       Phase::kReady,
       Problem{"Vantrel couldn't unlock", "bad identity", Fix::kRetry, true},
       std::nullopt,
       false,
       {"version", "status", "unlock"},
       {},
       1,
       0},
      {"locked, second status fails",
       [](ScriptedCore& c) {
         // The same step fails after a good unlock. A Transport error asks for a relaunch, whereas
         // the Network error in the first row offers a retry.
         c.statuses = {StatusOf(true, false), Unexpected(Fail(Kind::Transport, "gone"))};
       },
       std::optional<JSONValue>(AccountIdentity()),
       Phase::kReady,
       Problem{"Vantrel needs to restart", "gone", Fix::kRelaunch, true},
       std::nullopt,
       false,
       {"version", "status", "unlock", "status"},
       {},
       1,
       0},
      {"locked, unlocked, then no account",
       [](ScriptedCore& c) {
         // Unlocking works, but the status after it shows no account. That later status is the one
         // that counts, so the start ends in setup and not in an error.
         c.statuses = {StatusOf(true, false), StatusOf(false, false)};
       },
       std::optional<JSONValue>(AccountIdentity()),
       Phase::kSetup,
       std::nullopt,
       StatusOf(false, false),
       false,
       {"version", "status", "unlock", "status"},
       {},
       1,
       1},
      {"locked, unlocked, ready",
       [](ScriptedCore& c) {
         // The start asks for a status three times here: before the unlock, after it and after the
         // sync. The unlocked one stands for the last two.
         c.statuses = {StatusOf(true, false), StatusOf(true, true)};
       },
       std::optional<JSONValue>(AccountIdentity()),
       Phase::kReady,
       std::nullopt,
       StatusOf(true, true),
       true,
       {"version", "status", "unlock", "status", "sync", "status"},
       kReadyCalls,
       1,
       0},
      {"version fails",
       [](ScriptedCore& c) { c.version = Unexpected(Fail(Kind::Transport, "x")); },
       std::optional<JSONValue>(),
       Phase::kReady,
       std::nullopt,
       StatusOf(true, true),
       true,
       {"version", "status", "sync", "status"},
       kReadyCalls,
       0,
       0},
      {"already unlocked",
       [](ScriptedCore&) {},
       std::optional<JSONValue>(AccountIdentity()),
       Phase::kReady,
       std::nullopt,
       StatusOf(true, true),
       true,
       {"version", "status", "sync", "status"},
       kReadyCalls,
       0,
       0},
      {"no account",
       [](ScriptedCore& c) { c.statuses = {StatusOf(false, false)}; },
       std::optional<JSONValue>(),
       Phase::kSetup,
       std::nullopt,
       StatusOf(false, false),
       false,
       {"version", "status"},
       {},
       0,
       1},
  };
  for (Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto model = Make();
    int opened = 0;
    model->openSetup = [&] { opened++; };
    auto core = std::make_shared<ScriptedCore>();
    row.script(*core);
    auto store = std::make_shared<ScriptedStore>(row.stored);
    // Written after the model was made, so the model itself isn't paused while the stored setting
    // is. Start must clear the stored value all the same, which works because assigning paused
    // writes the setting even when the value doesn't change.
    settings->SetBool(AppSettings::kPaused, true);
    ASSERT_TRUE(RunToEnd(model->Start(core, store)));
    EXPECT_EQ(model->phase.get(), row.phase);
    EXPECT_EQ(model->problem.get(), row.problem);
    EXPECT_EQ(model->status.get(), row.status);
    EXPECT_EQ(model->timer().has_value(), row.timer);
    // The periodic sync is the one task left waiting on the scheduler, and a start that ends in a
    // problem or in setup leaves none.
    EXPECT_EQ(scheduler->pending(), row.timer ? 1u : 0u);
    EXPECT_EQ(core->calls, row.core_calls);
    EXPECT_EQ(model->calls(), row.model_calls);
    EXPECT_EQ(store->loads.load(), row.loads);
    EXPECT_EQ(opened, row.open_setup);
    EXPECT_FALSE(model->paused.get());
    // The fallback is true, so false can come only from a value that was really written. The pause
    // is lifted in the failing rows as well.
    EXPECT_FALSE(settings->Bool(AppSettings::kPaused, true));
    // Where unlock happens it is the third call, after version and status. The size test comes
    // first because some rows make only two calls.
    if (row.core_calls.size() > 2 && row.core_calls[2] == "unlock") {
      EXPECT_EQ(core->unlockedWith, AccountIdentity());
    }
    // A failed version call costs only the version text: that row still ends ready and syncs.
    // Wrapping one side in std::string compares the characters rather than two pointers.
    EXPECT_EQ(model->coreVersion.get(),
              row.name == std::string("version fails") ? std::nullopt : std::optional<std::string>("1.2.3"));
    model->Stop();
    // Waits until the core has recorded its stop. Nothing may remain on the shared scheduler, or
    // the next row's count of pending tasks would be wrong.
    testing::PumpUntil([&] { return core->stopped; });
    EXPECT_EQ(scheduler->pending(), 0u);
  }
}

// No program beside the application and no override: ready with the missing-part problem, no
// status, no schedule; a sync the user asks for does nothing.
TEST_F(StartupTest, CoreMissing) {
  // The override names a path in the temporary directory where no program exists, so Start finds
  // nothing to launch.
  auto model = Make(Environment{{"VANTREL_CORE_BIN", tmp / "nothing-here"}});
  model->Start(false);
  EXPECT_EQ(model->phase.get(), Phase::kReady);
  EXPECT_EQ(model->problem.get(),
            (Problem{"Vantrel needs to restart", "Vantrel is missing a part (vantrel-core). Reinstall Vantrel.",
                     Fix::kRelaunch, true}));
  EXPECT_FALSE(model->status.get());
  EXPECT_FALSE(model->core);
  // Without a core the sync must still run to its end and leave syncing false. The request itself
  // is recorded, as the list of calls below shows.
  ASSERT_TRUE(RunToEnd(model->Sync(true, false)));
  EXPECT_FALSE(model->syncing.get());
  EXPECT_EQ(model->calls(), std::vector<std::string>{"sync(user=true, confirm=false)"});
  EXPECT_EQ(scheduler->pending(), 0u);
  model->Stop();  // never got a core: nothing to stop
}

// Demo mode with an account: the demo core is unlocked with the demo identity, the pause and
// the owed nudge are cleared and written, and the first sync runs. The store stays in memory:
// this program has no session bus, so a keyring call would have failed start-up.
TEST_F(StartupTest, DemoWithAnAccount) {
  // Both flags are stored before the model is made, because the model reads them when it is built.
  // The two checks before Start confirm that it did.
  settings->SetBool(AppSettings::kPaused, true);
  settings->SetBool(AppSettings::kSafariTriggerPending, true);
  auto model = Make(Environment{{"VANTREL_DEMO_ACCOUNT", "1"}});
  EXPECT_TRUE(model->paused.get());
  EXPECT_TRUE(model->triggerPending.get());
  model->Start(true);
  EXPECT_TRUE(model->isDemo.get());
  ASSERT_TRUE(testing::PumpUntil([&] {
    // The demo core's delays pass on the fake clock; nothing else moves it.
    if (auto* demo = dynamic_cast<DemoCore*>(model->core.get()); demo != nullptr && demo->delayed() > 0) {
      // Time moves only while the demo core has a delay waiting, one sync delay per pass.
      scheduler->Advance(DemoCore::kSyncDelay);
    }
    // Leaving kStarting is not enough, since the first sync runs on after the phase changes. No
    // sync in progress together with a lastSync in the status shows that it has finished.
    return model->phase.get() != Phase::kStarting && !model->syncing.get() && model->status.get() &&
           model->status.get()->lastSync;
  }));
  EXPECT_EQ(model->phase.get(), Phase::kReady);
  EXPECT_FALSE(model->problem.get()) << model->problem.get()->detail;
  EXPECT_TRUE(model->status.get()->unlocked);
  EXPECT_FALSE(model->paused.get());
  EXPECT_FALSE(model->triggerPending.get());
  EXPECT_FALSE(settings->Bool(AppSettings::kPaused, true));
  EXPECT_FALSE(settings->Bool(AppSettings::kSafariTriggerPending, true));
  // Start has put the demo device into the store, so a later load finds the same identity the demo
  // core was unlocked with.
  auto stored = model->store->Load();
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, std::optional<JSONValue>(DemoCore::DemoDevice()));
  model->Stop();
}

// Without VANTREL_DEMO_ACCOUNT the demo core has no account: setup. Refused words are `unknown`.
TEST_F(StartupTest, DemoWithoutAnAccount) {
  auto model = Make();
  int opened = 0;
  model->openSetup = [&] { opened++; };
  model->Start(true);
  // No clock is advanced here: unlike the run with an account, the way to setup doesn't wait for a
  // demo delay.
  ASSERT_TRUE(testing::PumpUntil([&] { return model->phase.get() != Phase::kStarting; }));
  EXPECT_EQ(model->phase.get(), Phase::kSetup);
  EXPECT_EQ(opened, 1);
  // Starts out as an error, so the missing value alone wouldn't prove that the callback ran. The
  // check for ErrCoreUnknown does that.
  Result<JSONValue> refused = Unexpected(Error());
  model->core->Join("only three words", false, [&](Result<JSONValue> r) { refused = std::move(r); });
  // The demo core answers only after this delay on the fake clock, so the result must not be read
  // before it.
  scheduler->Advance(DemoCore::kJoinDelay);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(Is(refused.error(), ErrCoreUnknown));
  model->Stop();
}

// The steps build on one another: the 7 pending edits and the busy message set early are what the
// later statuses must keep or clear.
TEST_F(StartupTest, RefreshStatus) {
  auto model = Make();
  auto core = std::make_shared<ScriptedCore>();
  // Puts the core in directly, without Start, so the calls recorded are those of the refreshes
  // alone.
  model->core = core;
  CoreStatus busy = StatusOf(true, true);
  busy.safari.iCloudState = "busy";
  busy.pending = 7;

  // The busy message is set once and kept.
  core->statuses = {busy};
  ASSERT_TRUE(RunToEnd(model->RefreshStatus()));
  EXPECT_EQ(model->iCloudBusy.get(), std::optional<std::string>(AppModel::kICloudBusyMessage));
  EXPECT_EQ(model->pendingOps.get(), std::optional<int64_t>(7));
  // A marker in place of the real message. If the second busy status set the message again, the
  // marker would be gone.
  model->iCloudBusy = std::string("kept");
  ASSERT_TRUE(RunToEnd(model->RefreshStatus()));
  EXPECT_EQ(model->iCloudBusy.get(), std::optional<std::string>("kept"));

  // A locked status keeps the batched edits and the wait for Safari.
  model->waitingForSafari = true;
  // The locked status is published like others, but it must not be taken as news that nothing is
  // pending: the 7 and the wait both survive it.
  CoreStatus locked = StatusOf(true, false);
  locked.safari.iCloudState = "ok";
  core->statuses = {locked};
  ASSERT_TRUE(RunToEnd(model->RefreshStatus()));
  EXPECT_EQ(model->status.get(), locked);
  EXPECT_EQ(model->pendingOps.get(), std::optional<int64_t>(7));
  EXPECT_TRUE(model->waitingForSafari.get());
  EXPECT_FALSE(model->iCloudBusy.get());  // a status without "busy" clears it

  // A failing status changes nothing, sets no problem and points no watcher.
  core->statuses = {Unexpected(Fail(Kind::Transport, "gone"))};
  // Taken before the failing refresh, so an equal count afterwards shows that the watcher wasn't
  // pointed again.
  const size_t calls = model->calls().size();
  ASSERT_TRUE(RunToEnd(model->RefreshStatus()));
  EXPECT_EQ(model->status.get(), locked);
  EXPECT_FALSE(model->problem.get());
  EXPECT_EQ(model->calls().size(), calls);

  // An unlocked status without `pending` clears both.
  core->statuses = {StatusOf(true, true)};
  ASSERT_TRUE(RunToEnd(model->RefreshStatus()));
  EXPECT_FALSE(model->pendingOps.get());
  EXPECT_FALSE(model->waitingForSafari.get());
  EXPECT_EQ(model->watched_path(), std::optional<std::string>("/home/u/Library/Safari"));
}

// Assigning the pause its own value writes the setting again and tells nobody.
TEST_F(StartupTest, PausedWritesEveryAssignment) {
  auto model = Make();
  int heard = 0;
  model->paused.OnChange([&](const bool&) { heard++; });
  // With the setting removed, the text "false" can appear only if the next assignment writes it,
  // even though the model's value stays the same.
  settings->Remove(AppSettings::kPaused);
  model->paused = false;
  EXPECT_EQ(settings->Text(AppSettings::kPaused), std::optional<std::string>("false"));
  EXPECT_EQ(heard, 0);
  // A real change tells the listener once and is written too, which is how the new model in the
  // last check comes to start paused.
  model->paused = true;
  EXPECT_EQ(heard, 1);
  EXPECT_TRUE(Make()->paused.get());  // read back by a new model
}

TEST_F(StartupTest, FinishSetup) {
  auto model = Make();
  auto core = std::make_shared<ScriptedCore>();
  model->core = core;
  // Recreates by hand what setup leaves behind: the setup phase with a problem still showing.
  model->phase = Phase::kSetup;
  model->problem = Problem{"t", "d", Fix::kSetUp, true};
  // Phase, problem and timer change before this call returns, so they are checked without pumping.
  // The core's answers come later and have to be waited for.
  model->FinishSetup();
  EXPECT_EQ(model->phase.get(), Phase::kReady);
  EXPECT_FALSE(model->problem.get());
  EXPECT_TRUE(model->timer());
  ASSERT_TRUE(testing::PumpUntil([&] { return core->calls.size() == 3; }));
  EXPECT_EQ(core->calls, (std::vector<std::string>{"status", "sync", "status"}));
  // This sync counts as the user's, unlike the one at start-up. There is a status before the sync
  // and one after it, each followed by watchSafariFolder, beside the direct call at the beginning.
  // startPasswordsIfOn comes only after the first status.
  EXPECT_EQ(model->calls(),
            (std::vector<std::string>{"startScheduling", "watchSafariFolder", "watchSafariFolder", "startPasswordsIfOn",
                                      "sync(user=true, confirm=false)", "watchSafariFolder"}));
}

// Odd answers never crash: a status with every optional member absent, one whose lastSync is
// no time at all, and a 1 MiB error message.
TEST_F(StartupTest, BadInput) {
  auto model = Make();
  auto core = std::make_shared<ScriptedCore>();
  CoreStatus odd = StatusOf(true, true);
  // An empty Safari part must give "0 bookmarks" instead of a missing line or a crash.
  odd.safari = SafariInfo{};
  // This text can't be read as a time, so once the problem is cleared the status line says just
  // "Ready".
  odd.lastSync = "yesterday";
  core->statuses = {odd};
  // 1 << 20 is 1,048,576 characters. The problem's detail must carry all of them, followed by the
  // closing sentences, so nothing may be cut off on the way.
  core->syncs = {Unexpected(Fail(Kind::Format, std::string(1 << 20, 'x')))};
  ASSERT_TRUE(RunToEnd(model->Start(core, std::make_shared<MemoryDeviceStore>())));
  ASSERT_TRUE(model->problem.get());
  EXPECT_EQ(model->problem.get()->detail,
            std::string(1 << 20, 'x') + " Nothing was changed. Please let us know so we can fix it.");
  // While the problem stands, the status line is one fixed sentence and leaves out the huge
  // message. Clearing the problem brings back the ordinary line without another status.
  EXPECT_EQ(model->statusLine(), "Vantrel stopped to keep your bookmarks safe");
  model->problem = std::nullopt;
  EXPECT_EQ(model->statusLine(), "Ready");
  EXPECT_EQ(model->bookmarksLine(), std::optional<std::string>("0 bookmarks"));
  model->Stop();
}

}  // namespace
}  // namespace vn::app
