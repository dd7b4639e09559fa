// The fixes and account actions over a scripted core and store: what each fix does, choosing
// Safari's folder, Safari off and on, the devices, leaving the account, and the process's
// relaunch.
#include <QCoreApplication>
#include <filesystem>
#include <fstream>

#include "base/fs.h"
#include "model_helpers.h"
#include "runtime/build_info.h"

namespace vn::app {
namespace {

using testing::Fail;
using testing::Identity;
using testing::ModelTest;
using testing::PumpUntil;
using testing::RunToEnd;
using testing::ScriptedCore;
using testing::ScriptedStore;
using testing::StatusOf;
using Kind = CoreError::Kind;
using Fix = Problem::Fix;
using Phase = AppModel::Phase;

// Keeps the URLs in call order and reports success, so a test can compare them and no browser
// starts.
class RecordingOpener final : public UrlOpener {
 public:
  std::vector<std::string> opened;
  bool Open(const std::string& url) override {
    opened.push_back(url);
    return true;
  }
};

// Takes the place of a relaunch that would quit the process running the tests; only the number of
// requests is kept.
class CountingRelauncher final : public Relauncher {
 public:
  int relaunches = 0;
  void Relaunch() override { relaunches++; }
};

// Gives an answer set beforehand, where nullopt is the user cancelling.
class ScriptedPicker final : public FolderPicker {
 public:
  std::optional<std::string> answer;
  int picks = 0;
  // done runs before Pick returns, so the model has to cope with an answer that arrives inside its
  // own call.
  void Pick(std::move_only_function<void(std::optional<std::string>)> done) override {
    picks++;
    done(answer);
  }
};

// Each fake is shared between the fixture and the model, so a test scripts answers and reads
// recorded calls through the same object the model uses. tmp, passwords, settings, sink and
// scheduler are inherited from ModelTest.
class ActionsTest : public ModelTest {
 protected:
  // Fresh fakes and a fresh model (rows of a table call it again).
  void SetUp() override {
    core = std::make_shared<ScriptedCore>();
    // The store starts with an identity in it, so unlocking has something to load and leaving has
    // something to delete.
    store = std::make_shared<ScriptedStore>(Result<std::optional<JSONValue>>(std::optional<JSONValue>(Identity())));
    opener = std::make_shared<RecordingOpener>();
    relauncher = std::make_shared<CountingRelauncher>();
    picker = std::make_shared<ScriptedPicker>();
    // Replaced before Make, because no later line here hands it to the model.
    passwords = std::make_shared<testing::FakePasswordsSide>();
    // The data directory lies under the test's temporary folder. tmp itself isn't renewed here, so
    // the rows of a table share it.
    model = Make({{"VANTREL_DIR", tmp.path() + "/vantrel"}});
    model->core = core;
    model->store = store;
    model->urlOpener = opener;
    model->relauncher = relauncher;
    model->folderPicker = picker;
    // A default Error means no error, so this step succeeds without touching a real key.
    model->deletePasswordsKey = [] { return Error(); };
    // The second argument says whether the account is unlocked; rows that need a locked one set
    // StatusOf(true, false) over this.
    model->status = StatusOf(true, true);
    model->phase = Phase::kReady;
  }
  // Runs what Perform started until the model is quiet.
  void Settle() {
    // Five rounds of pumping with a 5 ms sleep let work that hops between the event loop and
    // another thread come back. The wait is bounded by time and not by a condition, so checks that
    // depend on the store's thread wait again with PumpUntil.
    for (int i = 0; i < 5; i++) {
      PumpUntil([] { return true; });
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  std::shared_ptr<ScriptedCore> core;
  std::shared_ptr<ScriptedStore> store;
  std::shared_ptr<RecordingOpener> opener;
  std::shared_ptr<CountingRelauncher> relauncher;
  std::shared_ptr<ScriptedPicker> picker;
  // Declared last, so of these members it is destroyed first, while the fixture still holds the
  // fakes.
  std::unique_ptr<AppModel> model;
};

// Each row prepares a fresh model, performs one fix and reads the traces left in the fakes. An
// empty call list matters as much as a filled one: it shows that the fix didn't go on to a sync.
TEST_F(ActionsTest, PerformTable) {
  // The expected address and page are read from the build's own info, so the rows follow whatever
  // values the build carries.
  const std::string mailbox = AppInfoOf(BuildInfo()).Get(info_key::kSupportMail).value();
  const std::string page = AppInfoOf(BuildInfo()).Get(info_key::kProductPage).value();
  int setups = 0;
  int updateChecks = 0;
  std::vector<std::string> asked;  // what the deletion question showed
  struct Row {
    const char* name;
    Fix fix;
    std::function<void()> prepare;
    std::function<void()> check;
  };
  // The lambdas capture by reference and reach model, core and the other fakes through the
  // fixture. They therefore see the objects SetUp made for their row, not those that existed when
  // the table was built.
  const std::vector<Row> rows = {
      {"set up without openSetup does nothing", Fix::kSetUp, [&] { model->openSetup = nullptr; },
       [&] {
         EXPECT_TRUE(core->calls.empty());
         EXPECT_EQ(model->phase.get(), Phase::kReady);
       }},
      {"set up opens the setup window", Fix::kSetUp, [&] { model->openSetup = [&] { setups++; }; },
       [&] { EXPECT_EQ(setups, 1); }},
      {"contact support opens the mail address", Fix::kContactSupport, [] {},
       [&] {
         // A failing ASSERT leaves only this lambda; it guards the index below, and the later rows
         // still run.
         ASSERT_EQ(opener->opened.size(), 1u);
         EXPECT_EQ(opener->opened[0], "mailto:" + mailbox + "?subject=Vantrel%20for%20Mac");
         EXPECT_TRUE(core->calls.empty());
       }},
      {"relaunch hands over to the relauncher", Fix::kRelaunch, [] {},
       [&] {
         EXPECT_EQ(relauncher->relaunches, 1);
         EXPECT_TRUE(core->calls.empty());
       }},
      {"updates without a controller open the product page", Fix::kCheckForUpdates,
       [&] { model->updateCheck = nullptr; }, [&] { EXPECT_EQ(opener->opened, std::vector<std::string>{page}); }},
      {"updates with a controller check", Fix::kCheckForUpdates, [&] { model->updateCheck = [&] { updateChecks++; }; },
       [&] {
         EXPECT_EQ(updateChecks, 1);
         EXPECT_TRUE(opener->opened.empty());
       }},
      {"retry on a locked account unlocks with the stored identity, then syncs", Fix::kRetry,
       [&] {
         // The model believes the account is locked, which is what makes retry unlock first. The
         // scripted status is what the core reports after the sync.
         model->status = StatusOf(true, false);
         core->statuses = {StatusOf(true, true)};
       },
       [&] {
         EXPECT_TRUE(PumpUntil([&] { return core->calls.size() >= 3; }));  // the store is read off the main thread
         EXPECT_EQ(core->calls, (std::vector<std::string>{"unlock", "sync", "status"}));
         // SetUp put this identity into the store, so finding it here shows that it was carried
         // from the store to the core.
         EXPECT_EQ(core->unlockedWith, std::optional<JSONValue>(Identity()));
         EXPECT_EQ(store->loads, 1);
       }},
      {"retry on an unlocked account never reads the store", Fix::kRetry, [] {},
       [&] {
         // SetUp's status is already unlocked, so both the store read and the unlock are skipped.
         EXPECT_EQ(core->calls, (std::vector<std::string>{"sync", "status"}));
         EXPECT_EQ(store->loads, 0);
       }},
      {"retry with a failing unlock still syncs", Fix::kRetry,
       [&] {
         model->status = StatusOf(true, false);
         // A failed unlock doesn't stop the sync, so the calls are the same three as after a
         // successful one, although the status still says locked at the end.
         core->unlock = Unexpected(Fail(Kind::Locked));
         core->statuses = {StatusOf(true, false)};
       },
       [&] {
         EXPECT_TRUE(PumpUntil([&] { return core->calls.size() >= 3; }));
         EXPECT_EQ(core->calls, (std::vector<std::string>{"unlock", "sync", "status"}));
         EXPECT_EQ(store->loads, 1);
       }},
      {"set up again with forget and the delete failing ends in setup", Fix::kSetUpAgain,
       [&] {
         // Every field the fix must clear gets a value first; otherwise the checks below would
         // pass on a model that cleared nothing.
         model->problem = Problem{"gone", "", Fix::kSetUpAgain, true};
         model->pendingDeletes = 4;
         model->pendingReplace = true;
         model->openSetup = [&] { setups++; };
         // Both the core's forget and the store's delete fail here, and the model must still reach
         // setup: neither failure may keep the user from starting over.
         core->forget = Unexpected(Fail(Kind::Network));
         store->deleteError = MakeKeychainError("locked");
       },
       [&] {
         // The key item is deleted off the main thread.
         EXPECT_TRUE(PumpUntil([&] { return model->phase.get() == Phase::kSetup; }));
         EXPECT_EQ(model->phase.get(), Phase::kSetup);
         EXPECT_EQ(model->problem.get(), std::nullopt);
         EXPECT_EQ(model->pendingDeletes.get(), std::nullopt);
         EXPECT_FALSE(model->pendingReplace.get());
         EXPECT_EQ(setups, 1);
         // The delete is tried once and not repeated after its failure.
         EXPECT_EQ(store->deletes, 1);
         EXPECT_EQ(core->calls, std::vector<std::string>{"forget"});
         // The schedule stays: setting up again is not leaving.
         EXPECT_EQ(passwords->calls.back(), "stop");
       }},
      {"the automation settings only log here", Fix::kOpenAutomationSettings, [] {},
       [&] {
         EXPECT_TRUE(opener->opened.empty());
         bool logged = false;
         for (const LogEntry& e : sink->Entries())
           logged |= e.text == "no automation settings to open on this computer";
         EXPECT_TRUE(logged);
       }},
      {"review deletes asks again; no keeps the deletions waiting", Fix::kReviewDeletes,
       [&] {
         model->pendingDeletes = 7;
         // A coroutine lambda reads its captures through the closure, so the closure has to
         // outlive the call. Storing it in the model takes care of that.
         model->confirmOverride = [&](int64_t count, bool replace) -> Async<bool> {
           asked.push_back(std::to_string(count) + (replace ? " replace" : ""));
           co_return false;
         };
       },
       [&] {
         EXPECT_TRUE(PumpUntil([&] { return !asked.empty(); }));
         EXPECT_EQ(asked, std::vector<std::string>{"7"});
         EXPECT_TRUE(core->calls.empty());
         // Declining leaves the count at 7, so the question can be asked again later.
         EXPECT_EQ(model->pendingDeletes.get(), std::optional<int64_t>(7));
       }},
      {"review deletes asks again; yes syncs with the confirmation", Fix::kReviewDeletes,
       [&] {
         model->pendingDeletes = 7;
         // The replace flag travels with the count into the question, which gives "7 replace"
         // where the row above gave "7".
         model->pendingReplace = true;
         model->confirmOverride = [&](int64_t count, bool replace) -> Async<bool> {
           asked.push_back(std::to_string(count) + (replace ? " replace" : ""));
           co_return true;
         };
       },
       [&] {
         EXPECT_TRUE(PumpUntil([&] { return core->calls.size() >= 2; }));
         EXPECT_EQ(asked, std::vector<std::string>{"7 replace"});
         // sync(confirm) is the sync that carries the user's yes; a plain "sync" would mean the
         // answer got lost on the way.
         EXPECT_EQ(core->calls, (std::vector<std::string>{"sync(confirm)", "status"}));
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The test framework has already called SetUp once. Calling it per row drops the calls,
    // problems and hooks of the row before, so it must come ahead of prepare, whose settings it
    // would overwrite.
    SetUp();
    // These locals live outside the fixture, so SetUp doesn't reset them.
    setups = 0;
    updateChecks = 0;
    asked.clear();
    row.prepare();
    model->Perform(row.fix);
    Settle();
    row.check();
  }
}

// Cancelling and a wrong folder end before the core is asked; after that the core's answer
// decides. Only a readable folder goes on to the status, a sync and the status after it, while the
// other two answers stop at setSafariPath.
TEST_F(ActionsTest, ChooseSafariFolder) {
  namespace fs = std::filesystem;
  // Both folders exist on disk, so the wrong one isn't turned down merely for being missing.
  const std::string safari = tmp.path() + "/Library/Safari";
  fs::create_directories(safari);
  std::ofstream(safari + "/Bookmarks.plist") << "plist";
  const std::string other = tmp.path() + "/Documents";
  fs::create_directories(other);
  // Set before each row: cancelling must keep it, and every other outcome must replace or clear
  // it.
  const Problem earlier{"earlier", "kept", Fix::kRetry, false};
  const Problem unreadable{"Vantrel still can't open Safari's bookmarks",
                           "Choose the \u201cSafari\u201d folder in your Library folder and click Allow Access.",
                           Fix::kChooseFolder, true};

  struct Row {
    const char* name;
    std::optional<std::string> answer;
    // nullopt where the core must not be asked; the empty call list of those rows checks that it
    // wasn't.
    std::optional<Result<SafariPathResult>> core_answer;
    std::optional<Problem> problem;
    std::vector<std::string> calls;
  };
  SafariPathResult readable;
  readable.ok = true;
  readable.readable = true;
  // The core accepted the path but can't read what is there. That is no error from the core, so
  // the model has to word the problem itself.
  SafariPathResult closed;
  closed.ok = true;
  closed.readable = false;
  const Error refused = Fail(Kind::NoAccess, "no access");
  const std::vector<Row> rows = {
      {"cancelled", std::nullopt, std::nullopt, earlier, {}},
      {"wrong folder",
       other,
       std::nullopt,
       Problem{"That isn't Safari's folder", CheckChosenFolder(other).message, Fix::kChooseFolder, true},
       {}},
      {"readable", safari, readable, std::nullopt, {"setSafariPath", "status", "sync", "status"}},
      {"unreadable", safari, closed, unreadable, {"setSafariPath"}},
      {"refused", safari, Result<SafariPathResult>(Unexpected(refused)), Problem::From(refused), {"setSafariPath"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();
    model->problem = earlier;
    picker->answer = row.answer;
    core->safariPath = row.core_answer;
    ASSERT_TRUE(RunToEnd(model->ChooseSafariFolder()));
    EXPECT_EQ(picker->picks, 1);
    EXPECT_EQ(model->problem.get(), row.problem);
    EXPECT_EQ(core->calls, row.calls);
    // Only rows that reached the core have a path to compare, and it must arrive just as it was
    // picked.
    if (!row.calls.empty()) {
      EXPECT_EQ(core->safariPaths, std::vector<std::string>{safari});
    }
  }
}

// Turning Safari off only refreshes the status, turning it on also syncs, and a failed switch does
// neither and shows the core's error.
TEST_F(ActionsTest, SafariOffAndOn) {
  core->safariOff = Result<void>();
  model->problem = Problem{"earlier", "", Fix::kRetry, false};
  ASSERT_TRUE(RunToEnd(model->SetSafariOff(true)));
  EXPECT_EQ(core->calls, (std::vector<std::string>{"setSafariOff(true)", "status"}));
  EXPECT_EQ(model->problem.get(), std::nullopt);

  // The fake adds up its calls, so they are cleared to let each list describe one switch.
  core->calls.clear();
  ASSERT_TRUE(RunToEnd(model->SetSafariOff(false)));
  EXPECT_EQ(core->calls, (std::vector<std::string>{"setSafariOff(false)", "status", "sync", "status"}));

  core->calls.clear();
  const Error failed = Fail(Kind::Network);
  core->safariOff = Result<void>(Unexpected(failed));
  ASSERT_TRUE(RunToEnd(model->SetSafariOff(false)));
  EXPECT_EQ(core->calls, std::vector<std::string>{"setSafariOff(false)"});
  EXPECT_EQ(model->problem.get(), Problem::From(failed));
}

TEST_F(ActionsTest, Devices) {
  Device d;
  d.name = "Work Mac";
  core->devices = std::vector<Device>{d};
  ASSERT_TRUE(RunToEnd(model->RefreshDevices()));
  ASSERT_EQ(model->devices.get().size(), 1u);
  EXPECT_EQ(model->devices.get()[0].name, "Work Mac");

  // A failed refresh empties the list, so the device loaded above doesn't stay on show, and it
  // raises no problem for the user.
  core->devices = Result<std::vector<Device>>(Unexpected(Fail(Kind::Network)));
  ASSERT_TRUE(RunToEnd(model->RefreshDevices()));
  EXPECT_TRUE(model->devices.get().empty());
  EXPECT_EQ(model->problem.get(), std::nullopt);
}

// Hands the error of LeaveAccount out through a pointer, since RunToEnd only tells whether the
// task ended. The model and the error must live until the task is done, which the callers ensure
// by running it to its end.
Async<void> Leave(AppModel& m, Error* out) {
  auto leave = m.LeaveAccount();
  *out = co_await leave;
}

// One model goes through every stage in turn. The failures come first because each must leave the
// account in place, and the success at the end then starts from a model that has already failed
// twice.
TEST_F(ActionsTest, LeaveAccount) {
  // Without a core nothing happens.
  model->core = nullptr;
  Error err;
  ASSERT_TRUE(RunToEnd(Leave(*model, &err)));
  EXPECT_FALSE(err);
  EXPECT_TRUE(passwords->calls.empty());
  model->core = core;

  // forget fails: the identity stays, the timer runs, the phase is unchanged, the error is given.
  model->StartScheduling();
  ASSERT_TRUE(model->timer());
  core->forget = Result<void>(Unexpected(Fail(Kind::Network, "offline")));
  ASSERT_TRUE(RunToEnd(Leave(*model, &err)));
  EXPECT_TRUE(Is(err, ErrCoreNetwork));
  EXPECT_EQ(err.Message(), "offline");
  // The core is asked before the store is touched, so a failed forget never costs the user the
  // stored identity.
  EXPECT_EQ(store->deletes, 0);
  EXPECT_TRUE(model->timer());
  EXPECT_EQ(model->phase.get(), Phase::kReady);

  // The store refuses the delete: that error, and still no further step.
  core->forget = Result<void>();
  store->deleteError = MakeKeychainError("locked");
  ASSERT_TRUE(RunToEnd(Leave(*model, &err)));
  // By now the core has forgotten the account but the identity is still stored. The model stays
  // ready with its timer running, and the next attempt below can finish the job.
  EXPECT_TRUE(Is(err, ErrKeychain));
  EXPECT_TRUE(model->timer());
  EXPECT_EQ(model->phase.get(), Phase::kReady);

  // Success.
  store->deleteError = Error();
  // Puts a follow-up in flight, so the end of the test can show that leaving cancels it.
  model->ScheduleFollowUp(5);
  model->triggerPending = true;
  model->pendingDeletes = 3;
  model->pendingOps = 2;
  model->waitingForSafari = true;
  model->iCloudBusy = std::string("busy");
  Device d;
  d.name = "Other Mac";
  model->devices = std::vector<Device>{d};
  model->problem = Problem{"x", "", Fix::kRetry, false};
  CoreStatus none;
  core->statuses = {none};
  // Drops the forget calls of the two failed attempts, so the lists below describe this run alone.
  core->calls.clear();
  passwords->calls.clear();
  ASSERT_TRUE(RunToEnd(Leave(*model, &err)));
  EXPECT_FALSE(err) << err.Message();
  EXPECT_EQ(core->calls, (std::vector<std::string>{"forget", "status"}));
  // Stopped by the removal (no files, passwords off), then by leaving itself.
  EXPECT_EQ(passwords->calls, (std::vector<std::string>{"stop", "stop"}));
  EXPECT_FALSE(model->timer());
  EXPECT_TRUE(model->follow_up().cancelled());
  EXPECT_FALSE(model->triggerPending.get());
  // With true as the fallback, false has to come from a stored value and not from a missing key.
  EXPECT_FALSE(settings->Bool(AppSettings::kSafariTriggerPending, true));
  EXPECT_TRUE(model->devices.get().empty());
  EXPECT_EQ(model->pendingDeletes.get(), std::nullopt);
  EXPECT_EQ(model->pendingOps.get(), std::nullopt);
  EXPECT_FALSE(model->waitingForSafari.get());
  EXPECT_EQ(model->iCloudBusy.get(), std::nullopt);
  EXPECT_EQ(model->problem.get(), std::nullopt);
  EXPECT_EQ(model->phase.get(), Phase::kSetup);
  EXPECT_EQ(store->Current().value(), std::nullopt);
  // The follow-up never syncs: the cycle has nothing to run once the model left.
  scheduler->Advance(std::chrono::seconds(10));
  PumpUntil([] { return true; });
  // The same two calls as before the clock moved, so nothing was added.
  EXPECT_EQ(core->calls, (std::vector<std::string>{"forget", "status"}));
}

// The process's relaunch: the lock is given up, the successor started, and the quit comes from
// the event loop whether or not the start worked.
TEST(RelauncherTest, StartsTheSuccessorAndQuitsEitherWay) {
  vn::testing::TempDir tmp("relaunch");
  const std::string marker = tmp.path() + "/started";
  auto sink = std::make_shared<MemoryLogSink>();
  for (bool startable : {true, false}) {
    SCOPED_TRACE(startable);
    std::vector<std::string> order;
    // With sh -c, the first argument after the command string becomes $0, so the marker holds
    // "successor" only if all the arguments arrive in order. The second round names a file that
    // doesn't exist, which makes the start fail.
    ProcessRelauncher r({.executable = startable ? "/bin/sh" : tmp.path() + "/missing",
                         .arguments = {"-c", "echo $0 > " + marker, "successor"},
                         .release = [&] { order.push_back("release"); },
                         .quit = [&] { order.push_back("quit"); }},
                        Logger(sink));
    r.Relaunch();
    EXPECT_EQ(order, std::vector<std::string>{"release"}) << "the quit waits for the event loop";
    // The queued quit writes to order, a local of this round, so the round must not end before it
    // has run.
    ASSERT_TRUE(PumpUntil([&] { return order.size() == 2; }));
    EXPECT_EQ(order, (std::vector<std::string>{"release", "quit"}));
    // The marker from the first round is still there in the second, so its presence says nothing
    // once the start has failed.
    if (startable) {
      // The shell creates the file before echo writes to it, so existing isn't enough; waiting for
      // a size above zero avoids reading it empty.
      ASSERT_TRUE(PumpUntil([&] { return std::filesystem::exists(marker) && std::filesystem::file_size(marker) > 0; }));
      Result<Bytes> got = RealFS().ReadFile(marker, 100);
      ASSERT_TRUE(got);
      EXPECT_EQ(std::string(got->begin(), got->end()), "successor\n");
    }
  }
  // Both rounds log to the same sink, so the failed start's line is looked for after the loop.
  bool failed_logged = false;
  for (const LogEntry& e : sink->Entries()) failed_logged |= e.text.find("quitting anyway") != std::string::npos;
  EXPECT_TRUE(failed_logged);
}

}  // namespace
}  // namespace vn::app
