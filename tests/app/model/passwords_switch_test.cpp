// Passwords on and off in the app model over a scripted core and store and a fake passwords
// side: which identity a start hands over, the identity repair, turning passwords on and off,
// leaving (with the local fallback over a real folder), and the status item's line and news.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "model/passwords_files.h"
#include "model_helpers.h"

namespace vn::app {
namespace {

using testing::Fail;
using testing::FakePasswordsSide;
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
namespace fs = std::filesystem;

// A plain StatusOf leaves passwords unset, so the tests have three states to work with: On(true),
// On(false) and no answer at all.
CoreStatus On(bool on, bool unlocked = true) {
  CoreStatus s = StatusOf(true, unlocked);
  s.passwords = on;
  return s;
}

// Each test drives one real AppModel whose core, store and passwords side are fakes that record
// their calls. A test scripts the answers on the fakes, runs a model method, then compares the
// recorded call lists, which also pins the order of the calls.
class SwitchTest : public ModelTest {
 protected:
  // The default is the mismatched state, with status on but a stored identity that lacks the
  // vault, so a plain start takes the repair path. Tests that want no repair call
  // Reset(Identity(true)).
  void SetUp() override { Reset(Identity(false)); }
  // Starts a new case inside the same test. The fakes, the delete counter and the model are
  // replaced, so recorded calls start from nothing and anything scripted earlier must be scripted
  // again. keyError and the files under tmp are left as they are, so a test that changes them has
  // to put them back itself.
  void Reset(std::optional<JSONValue> stored) {
    core = std::make_shared<ScriptedCore>();
    store = std::make_shared<ScriptedStore>(Result<std::optional<JSONValue>>(std::move(stored)));
    // Must come before Make: the new fake is never assigned to the model here, so the model can
    // only pick it up while it is being built.
    passwords = std::make_shared<FakePasswordsSide>();
    keyDeletes = std::make_shared<std::atomic<int>>(0);
    model = Make({{"VANTREL_DIR", tmp.path() + "/vantrel"}});
    model->core = core;
    model->store = store;
    // The callback holds its own shared pointers instead of the fixture. A late call from an
    // earlier model then counts on that model's counter, not on the new one. The error is read
    // when the callback runs, so a test may set it after Reset.
    auto deletes = keyDeletes;
    auto error = keyError;
    model->deletePasswordsKey = [deletes, error] {
      (*deletes)++;
      return *error;
    };
    model->phase = Phase::kReady;
    // statuses is what the core answers when asked, while model->status is what the model already
    // believes. Tests of a transition set the two apart, for example model on and core answering
    // On(false), to see the model take over the new answer.
    core->statuses = {On(true)};
    model->status = On(true);
  }
  // Has to match the folder the model derives from the VANTREL_DIR given in Reset, or the leaving
  // tests would fill one folder and the model would clean another.
  std::string Dir() const { return tmp.path() + "/vantrel/passwords"; }
  std::vector<std::string> Notes() const { return model->leaveNotes.get(); }

  std::shared_ptr<ScriptedCore> core;
  std::shared_ptr<ScriptedStore> store;
  std::shared_ptr<std::atomic<int>> keyDeletes;
  std::shared_ptr<Error> keyError = std::make_shared<Error>();
  std::unique_ptr<AppModel> model;
};

// The vault counts only as a string element, spelled exactly "vault", directly inside an array
// under "Collections". A bare string, an object key, a nested array or other capitals do not
// count, and malformed shapes give false, not an error.
TEST(HoldsVaultTest, Table) {
  struct Row {
    const char* name;
    std::string json;
    bool holds;
  };
  const std::vector<Row> rows = {
      {"array with vault", R"({"Collections":["bookmarks","vault"]})", true},
      {"only vault", R"({"Collections":["vault"]})", true},
      {"string vault", R"({"Collections":"vault"})", false},
      {"capital Vault", R"({"Collections":["Vault"]})", false},
      {"vault as a member name", R"({"Collections":{"vault":true}})", false},
      {"nested array", R"({"Collections":[["vault"]]})", false},
      {"not an object", R"(["vault"])", false},
      {"no member", R"({"collections":["vault"]})", false},
      {"null", "null", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Result<JSONValue> v = JSONValue::Parse(r.json);
    // Without this a row with broken JSON could not be told from one that is rightly false.
    ASSERT_TRUE(v);
    EXPECT_EQ(AppModel::HoldsVault(*v), r.holds);
  }
}

TEST_F(SwitchTest, StartHandsOverTheStoredIdentity) {
  // Locked: nothing starts.
  model->status = On(true, false);
  model->StartPasswordsIfOn();
  // When nothing should start there is no event to wait for, so the condition holds at once and
  // the check covers what has been recorded by then.
  PumpUntil([] { return true; });
  EXPECT_TRUE(passwords->calls.empty());

  // Off: nothing either.
  model->status = On(false);
  model->StartPasswordsIfOn();
  CoreStatus absent = StatusOf(true, true);  // no "passwords" at all
  model->status = absent;
  // A status that says nothing about passwords is treated like off: the side is started only on an
  // explicit true.
  model->StartPasswordsIfOn();
  PumpUntil([] { return true; });
  EXPECT_TRUE(passwords->calls.empty());

  // On, with an identity that already holds the vault: no repair, that identity.
  Reset(Identity(true));
  model->StartPasswordsIfOn();
  ASSERT_TRUE(PumpUntil([&] { return !passwords->calls.empty(); }));
  EXPECT_EQ(passwords->calls, std::vector<std::string>{"start"});
  EXPECT_EQ(passwords->startedWith[0], std::optional<JSONValue>(Identity(true)));
  // No secret reached the core, so turnOnPasswords was not used: the repair is skipped when the
  // stored identity already holds the vault.
  EXPECT_TRUE(core->secrets.empty());
}

// The repair asks the core for an identity with the vault, saves it, tells the core it is finished
// and only then starts the side with the new identity. Whatever fails on the way, the side still
// starts, with the identity that is in the store.
TEST_F(SwitchTest, RepairOfAnIdentityWithoutTheVault) {
  core->turnOn = Result<JSONValue>(Identity(true));
  // A false answer from finishTurnOn is not a failure: no problem is shown and the start goes on.
  core->finishTurnOn = Result<bool>(false);
  model->StartPasswordsIfOn();
  ASSERT_TRUE(PumpUntil([&] { return !passwords->calls.empty(); }));
  EXPECT_EQ(core->secrets, std::vector<std::string>{""});
  EXPECT_EQ(core->calls, (std::vector<std::string>{"turnOnPasswords", "finishTurnOn"}));
  EXPECT_EQ(store->Current().value(), std::optional<JSONValue>(Identity(true)));
  EXPECT_EQ(passwords->startedWith[0], std::optional<JSONValue>(Identity(true)));
  EXPECT_EQ(model->problem.get(), std::nullopt);

  // The save fails: a problem, and the side starts with the identity as stored.
  Reset(Identity(false));
  core->turnOn = Result<JSONValue>(Identity(true));
  store->saveError = MakeKeychainError("locked");
  model->StartPasswordsIfOn();
  ASSERT_TRUE(PumpUntil([&] { return !passwords->calls.empty(); }));
  EXPECT_EQ(model->problem.get(), Problem::From(MakeKeychainError("locked")));
  EXPECT_EQ(passwords->startedWith[0], std::optional<JSONValue>(Identity(false)));
  // finishTurnOn is missing because it comes after the save. The core must not be told the change
  // is finished while the store still holds the old identity.
  EXPECT_EQ(core->calls, std::vector<std::string>{"turnOnPasswords"});

  // The core refuses: its problem, the identity as stored.
  Reset(Identity(false));
  core->turnOn = Result<JSONValue>(Unexpected(Fail(Kind::Network)));
  model->StartPasswordsIfOn();
  ASSERT_TRUE(PumpUntil([&] { return !passwords->calls.empty(); }));
  EXPECT_EQ(model->problem.get(), Problem::From(Fail(Kind::Network)));
  EXPECT_EQ(passwords->startedWith[0], std::optional<JSONValue>(Identity(false)));
  // With no new identity from the core there is nothing to write, so the stored one is not even
  // rewritten.
  EXPECT_EQ(store->saves, 0);
}

// A retry starts over from the bottom: unlock the core with the stored identity, refresh the
// status, drop the old link, then start the side again.
TEST_F(SwitchTest, RetryUnlocksResetsAndStarts) {
  Reset(Identity(true));
  model->status = On(true, false);
  core->statuses = {On(true, true)};
  passwords->link = true;
  passwords->phase = PasswordsPhase::kFailed;
  passwords->lastError = "it broke";
  model->RetryPasswords();
  // Checked before the loop is pumped: the phase and the old error are cleared inside the call
  // itself, so the failure disappears at once and not when the asynchronous work gets that far.
  EXPECT_EQ(passwords->phase, PasswordsPhase::kStarting);
  EXPECT_EQ(passwords->lastError, std::nullopt);
  ASSERT_TRUE(PumpUntil([&] { return passwords->calls.size() == 4; }));
  EXPECT_EQ(core->calls, (std::vector<std::string>{"unlock", "status"}));
  EXPECT_EQ(core->unlockedWith, std::optional<JSONValue>(Identity(true)));
  // The old link is taken out and stopped before the new start, so two links are not alive
  // together.
  EXPECT_EQ(passwords->calls, (std::vector<std::string>{"cancelPoll", "takeLink", "link.stop", "start"}));
  EXPECT_EQ(passwords->startedWith[0], std::optional<JSONValue>(Identity(true)));

  // Passwords off: nothing at all.
  Reset(Identity(true));
  model->status = On(false);
  model->RetryPasswords();
  PumpUntil([] { return true; });
  EXPECT_TRUE(passwords->calls.empty());
  EXPECT_TRUE(core->calls.empty());
}

// RunToEnd is given tasks without a result, so this one stores the result through a pointer. The
// target must outlive the task; the tests use a local that stays in scope across RunToEnd.
Async<void> Capture(Async<Error> task, Error* out) { *out = co_await task; }

// Turning on follows the repair's order of core, save, finish, then refreshes the status and
// starts the side. Unlike the repair, a failure is returned to the caller and stops the start.
TEST_F(SwitchTest, TurnOn) {
  Reset(Identity(false));
  model->status = On(false);
  core->turnOn = Result<JSONValue>(Identity(true));
  // By this point the new identity is stored, so a failed finish does not undo the switch or reach
  // the caller.
  core->finishTurnOn = Result<bool>(Unexpected(Fail(Kind::Server)));  // ignored
  Error err;
  ASSERT_TRUE(RunToEnd(Capture(model->TurnOnPasswords("alpha beta"), &err)));
  EXPECT_FALSE(err) << err.Message();
  EXPECT_EQ(core->secrets, std::vector<std::string>{"alpha beta"});
  EXPECT_EQ(core->calls, (std::vector<std::string>{"turnOnPasswords", "finishTurnOn", "status"}));
  EXPECT_EQ(store->Current().value(), std::optional<JSONValue>(Identity(true)));
  EXPECT_EQ(passwords->startedWith, std::vector<std::optional<JSONValue>>{Identity(true)});

  // The store refuses: its error, nothing started.
  Reset(Identity(false));
  core->turnOn = Result<JSONValue>(Identity(true));
  store->saveError = MakeKeychainError("locked");
  ASSERT_TRUE(RunToEnd(Capture(model->TurnOnPasswords("x"), &err)));
  EXPECT_TRUE(Is(err, ErrKeychain));
  EXPECT_TRUE(passwords->calls.empty());
}

// Turning off goes from the side to the key to the core, and each step runs only if the one before
// it succeeded. The cases below break the chain at different places and check what was left
// untouched.
TEST_F(SwitchTest, TurnOff) {
  Error err;
  // Demo: no restart, no key deletion; the core and the setting still.
  model->isDemo = true;
  passwords->link = true;
  core->turnOff = Result<void>();
  core->statuses = {On(false)};
  ASSERT_TRUE(RunToEnd(Capture(model->TurnOffPasswords(), &err)));
  EXPECT_FALSE(err) << err.Message();
  EXPECT_EQ(passwords->calls, std::vector<std::string>{"turnOff"});
  EXPECT_EQ(*keyDeletes, 0);
  EXPECT_EQ(core->calls, (std::vector<std::string>{"turnOffPasswords", "status"}));
  // Turning passwords off marks the news as seen, otherwise showPasswordsNews would at once
  // advertise the feature the user has just switched off.
  EXPECT_TRUE(settings->Bool(AppSettings::kPasswordsNewsSeen));
  EXPECT_EQ(model->status.get()->passwords, std::optional<bool>(false));

  // A failed side is stopped and started again with the stored identity before it is told.
  settings->SetBool(AppSettings::kPasswordsNewsSeen, false);
  Reset(Identity(true));
  passwords->link = true;
  passwords->phase = PasswordsPhase::kFailed;
  core->turnOff = Result<void>();
  ASSERT_TRUE(RunToEnd(Capture(model->TurnOffPasswords(), &err)));
  EXPECT_FALSE(err) << err.Message();
  // The failed side gets a fresh start first because the turnOff call still has to go through it;
  // the key is deleted after that.
  EXPECT_EQ(passwords->calls, (std::vector<std::string>{"stop", "start", "turnOff"}));
  EXPECT_EQ(passwords->startedWith[0], std::optional<JSONValue>(Identity(true)));
  EXPECT_EQ(*keyDeletes, 1);

  // The side refuses: its error, and nothing after it.
  settings->SetBool(AppSettings::kPasswordsNewsSeen, false);
  Reset(Identity(true));
  passwords->link = true;
  passwords->phase = PasswordsPhase::kReady;
  passwords->turnOffError = MakePasswordsError(3, "busy");
  ASSERT_TRUE(RunToEnd(Capture(model->TurnOffPasswords(), &err)));
  EXPECT_TRUE(Is(err, ErrPasswords));
  EXPECT_EQ(err.Message(), "busy");
  // The side goes first so that its refusal leaves the key and the core as they were, with
  // passwords still on.
  EXPECT_EQ(*keyDeletes, 0);
  EXPECT_TRUE(core->calls.empty());

  // The core fails after the key is gone: the error, and the news setting unchanged.
  Reset(Identity(true));
  passwords->link = true;
  passwords->phase = PasswordsPhase::kReady;
  core->turnOff = Result<void>(Unexpected(Fail(Kind::Network, "offline")));
  ASSERT_TRUE(RunToEnd(Capture(model->TurnOffPasswords(), &err)));
  EXPECT_TRUE(Is(err, ErrCoreNetwork));
  // There is no rollback: the key and the link are already gone when the core reports its error.
  EXPECT_EQ(*keyDeletes, 1);
  EXPECT_FALSE(passwords->link);
  // The false written for the previous case still stands, so a true here could only come from this
  // run.
  EXPECT_FALSE(settings->Bool(AppSettings::kPasswordsNewsSeen));

  // Already off: nothing to do.
  Reset(Identity(true));
  model->status = On(false);
  ASSERT_TRUE(RunToEnd(Capture(model->TurnOffPasswords(), &err)));
  EXPECT_FALSE(err);
  EXPECT_TRUE(passwords->calls.empty());
}

TEST_F(SwitchTest, StoredIdentityHoldsVault) {
  auto holds = [&] {
    auto out = std::make_shared<std::optional<bool>>();
    // The lambda captures nothing and takes its state as parameters, which are kept in the
    // coroutine frame. Captures would live in the lambda object and dangle if the coroutine
    // outlived it.
    auto task = [](AppModel& m, std::shared_ptr<std::optional<bool>> o) -> Async<void> {
      auto h = m.StoredIdentityHoldsVault();
      *o = co_await h;
    };
    EXPECT_TRUE(RunToEnd(task(*model, out)));
    // A task that never wrote its answer reads as true, so the cases that expect false fail
    // instead of passing by accident.
    return out->value_or(true);
  };
  Reset(Identity(true));
  EXPECT_TRUE(holds());
  Reset(Identity(false));
  EXPECT_FALSE(holds());
  // With no stored identity at all the answer is false, not an error.
  Reset(std::nullopt);
  EXPECT_FALSE(holds());
  Reset(Identity(true));
  model->isDemo = true;
  EXPECT_FALSE(holds());
  // The stored identity does hold the vault, so the false above comes from demo mode alone, and
  // the store was not read to get it.
  EXPECT_EQ(store->loads, 0);
}

// Every one of the service's names, rotated logs, and things that are not the service's.
void FillPasswordsFolder(const std::string& dir, bool connect) {
  fs::create_directories(dir);
  // Going through kNames keeps the folder complete when a name is added.
  for (std::string_view n : PasswordsLocalFiles::kNames) {
    const std::string p = dir + "/" + std::string(n);
    // These names are made as folders. A new entry of kNames that is a folder must be added here
    // too, or it is created as a plain file.
    if (n == "backups" || n == "bitwarden" || n == "connect") {
      // Leaving it out selects the note without the kConnectMayRemain sentence.
      if (n == "connect" && !connect) continue;
      // The nested file makes the removal recurse; deleting an empty folder would prove less.
      fs::create_directories(p + "/inner");
      std::ofstream(p + "/inner/item.json") << "secret";
    } else {
      std::ofstream(p) << "secret";
    }
  }
  std::ofstream(dir + "/audit.log.1") << "old";
  // Begins like "backups" but has no dot after it, so it belongs to the user and must survive, as
  // must the keepass folder.
  std::ofstream(dir + "/backupsX") << "mine";
  fs::create_directories(dir + "/keepass");
  std::ofstream(dir + "/keepass/Personal.kdbx") << "db";
}

// Top-level names only, in a set, because directory iteration has no fixed order.
std::set<std::string> Listing(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// When the side answers that passwords are not on, the model falls back to deleting the key and
// the service's own entries itself, and tells the user so in the leave notes.
TEST_F(SwitchTest, LeavingWhenTheHelperCannotRun) {
  FillPasswordsFolder(Dir(), true);
  // Files on disk are reason enough to ask the side for removal, even with passwords off.
  model->status = On(false);
  passwords->removeResult = Unexpected(MakePasswordsError(-1, kPasswordsNotOn));
  ASSERT_TRUE(RunToEnd(model->RemovePasswordsForLeaving()));
  EXPECT_EQ(passwords->calls, (std::vector<std::string>{"removeForLeaving(identity)", "stop"}));
  EXPECT_EQ(Listing(Dir()), (std::set<std::string>{"backupsX", "keepass"}));
  EXPECT_TRUE(fs::exists(Dir() + "/keepass/Personal.kdbx"));
  // The hint about Connect is appended to the same note, not added as a second one, because a
  // "connect" folder was present.
  EXPECT_EQ(Notes(), std::vector<std::string>{std::string(AppModel::kHelperCouldNotRun) + AppModel::kConnectMayRemain});
  // The comparison above would follow any change to the constants; this one pins the wording the
  // user reads.
  EXPECT_EQ(
      Notes()[0],
      "Vantrel's passwords helper couldn't run, so Vantrel removed its passwords key and files on this Mac itself. "
      "A 1Password Connect server Vantrel set up may still be in Docker: remove the containers named "
      "vantrel-connect.");
  EXPECT_EQ(*keyDeletes, 1);
  EXPECT_TRUE(core->calls.empty()) << "passwords were off";

  // Without "connect", and with a key that will not go: two notes, the helper's first; the
  // folder goes once it is empty; passwords on, so the core is told (its error ignored).
  fs::remove_all(Dir());
  FillPasswordsFolder(Dir(), false);
  fs::remove_all(Dir() + "/keepass");
  fs::remove(Dir() + "/backupsX");
  // Comes after the folder is filled, which is fine because Reset does not touch files, and before
  // the key error is set for this case.
  Reset(Identity(true));
  *keyError = MakeKeychainError("The keyring is locked");
  passwords->removeResult = Unexpected(MakePasswordsError(-1, kPasswordsNotOn));
  core->turnOff = Result<void>(Unexpected(Fail(Kind::Network)));
  ASSERT_TRUE(RunToEnd(model->RemovePasswordsForLeaving()));
  EXPECT_FALSE(fs::exists(Dir()));
  ASSERT_EQ(Notes().size(), 2u);
  EXPECT_EQ(Notes()[0], AppModel::kHelperCouldNotRun);
  EXPECT_EQ(
      Notes()[1],
      "Vantrel couldn't delete its passwords key from your Keychain (The Keychain refused: The keyring is locked). "
      "Open your keyring manager and delete \u201cVantrel passwords key\u201d.");
  // The core's network error leaves no trace in the two notes: leaving goes on whether or not the
  // core could be told.
  EXPECT_EQ(core->calls, std::vector<std::string>{"turnOffPasswords"});
  *keyError = Error();
}

TEST_F(SwitchTest, LeavingOtherwise) {
  // The service removes its data: its warnings are the notes; nothing is removed here.
  FillPasswordsFolder(Dir(), true);
  const std::set<std::string> before = Listing(Dir());
  // Old notes must be replaced, not extended, so that a second attempt does not repeat the first
  // one's warnings.
  model->leaveNotes = std::vector<std::string>{"from before"};
  passwords->removeResult = std::vector<std::string>{"A KeePass file stayed."};
  core->turnOff = Result<void>();
  ASSERT_TRUE(RunToEnd(model->RemovePasswordsForLeaving()));
  EXPECT_EQ(Notes(), std::vector<std::string>{"A KeePass file stayed."});
  // The fake side deletes nothing, so a missing name here would mean the model ran its own removal
  // although the side had succeeded.
  EXPECT_EQ(Listing(Dir()), before);
  EXPECT_EQ(passwords->calls, std::vector<std::string>{"removeForLeaving(identity)"});
  EXPECT_EQ(core->calls, std::vector<std::string>{"turnOffPasswords"});

  // No files and passwords off: the side stops, the key goes, the core is not asked.
  fs::remove_all(Dir());
  Reset(Identity(false));
  model->status = On(false);
  ASSERT_TRUE(RunToEnd(model->RemovePasswordsForLeaving()));
  // No removal is requested, since there are neither files nor passwords to remove. The key is
  // deleted all the same.
  EXPECT_EQ(passwords->calls, std::vector<std::string>{"stop"});
  EXPECT_EQ(*keyDeletes, 1);
  EXPECT_TRUE(core->calls.empty());
  EXPECT_TRUE(Notes().empty());

  // Demo: only the side stops.
  Reset(Identity(false));
  model->isDemo = true;
  model->leaveNotes = std::vector<std::string>{"from before"};
  ASSERT_TRUE(RunToEnd(model->RemovePasswordsForLeaving()));
  EXPECT_EQ(passwords->calls, std::vector<std::string>{"stop"});
  EXPECT_EQ(*keyDeletes, 0);
  // The notes are cleared in demo mode as well, although neither the key nor the core is touched.
  EXPECT_TRUE(Notes().empty());
}

// The line appears only in the ready phase with passwords on. The news is the opposite offer, for
// a ready account without passwords that has not seen it yet.
TEST_F(SwitchTest, StatusItemLineAndNews) {
  passwords->overallLine = "All rules up to date";
  EXPECT_EQ(model->passwordsLine(), std::optional<std::string>("Passwords: all rules up to date"));
  passwords->overallLine = "";
  EXPECT_EQ(model->passwordsLine(), std::optional<std::string>("Passwords: "));
  // The first letter takes two bytes in UTF-8, so lowering the first byte alone would not give
  // this result; the model has to lower a whole character.
  passwords->overallLine = "Ärger";
  EXPECT_EQ(model->passwordsLine(), std::optional<std::string>("Passwords: ärger"));
  model->status = On(false);
  EXPECT_EQ(model->passwordsLine(), std::nullopt);
  model->status = On(true);
  model->phase = Phase::kStarting;
  EXPECT_EQ(model->passwordsLine(), std::nullopt);

  struct Row {
    const char* name;
    Phase phase;
    std::optional<CoreStatus> status;
    bool demo;
    bool seen;
    bool news;
  };
  CoreStatus noAccount;
  // The first row shows the news, and each row that expects false differs from it in one column,
  // so every condition is tested on its own.
  const std::vector<Row> rows = {
      {"passwords off", Phase::kReady, On(false), false, false, true},
      {"passwords unknown", Phase::kReady, StatusOf(true, true), false, false, true},
      {"passwords on", Phase::kReady, On(true), false, false, false},
      {"starting", Phase::kStarting, On(false), false, false, false},
      {"setup", Phase::kSetup, On(false), false, false, false},
      {"no account", Phase::kReady, noAccount, false, false, false},
      {"no status", Phase::kReady, std::nullopt, false, false, false},
      {"demo", Phase::kReady, On(false), true, false, false},
      {"seen", Phase::kReady, On(false), false, true, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // All four inputs are written for every row, because the model and the settings are shared and
    // would carry over values from the row before.
    model->phase = r.phase;
    model->status = r.status;
    model->isDemo = r.demo;
    settings->SetBool(AppSettings::kPasswordsNewsSeen, r.seen);
    EXPECT_EQ(model->showPasswordsNews(), r.news);
  }
}

TEST_F(SwitchTest, SyncEverythingRunsBothSideBySide) {
  passwords->link = true;
  // Both passes are held open. If one waited for the other, the second would never begin and the
  // wait for one call on each side would fail.
  passwords->syncGate.open = false;
  core->hold = true;
  bool ended = false;
  auto run = [](AppModel& m, bool* e) -> Async<void> {
    auto all = m.SyncEverything();
    co_await all;
    *e = true;
  };
  Spawn(*MainExecutor::Shared(), run(*model, &ended));
  ASSERT_TRUE(PumpUntil([&] { return core->held.size() == 1 && passwords->calls.size() == 1; }));
  EXPECT_EQ(passwords->calls, std::vector<std::string>{"syncAll(user)"});
  // The passwords pass ends first: still waiting for the bookmarks.
  passwords->syncGate.Open();
  ASSERT_TRUE(PumpUntil([&] { return passwords->syncAllEnded; }));
  PumpUntil([] { return true; });
  // One finished pass is not enough: SyncEverything ends only when both have.
  EXPECT_FALSE(ended);
  core->Release();
  ASSERT_TRUE(PumpUntil([&] { return ended; }));

  // Without a link only the bookmarks sync.
  Reset(Identity(true));
  // The flag is shared with the first run and still true, so without this the wait below would
  // pass before anything had run.
  ended = false;
  Spawn(*MainExecutor::Shared(), run(*model, &ended));
  ASSERT_TRUE(PumpUntil([&] { return ended; }));
  EXPECT_TRUE(passwords->calls.empty());
  EXPECT_EQ(core->calls.front(), "sync");
}

// The folder's own entries and their safe removal, over real files.
TEST(PasswordsFilesTest, EntriesOfTheService) {
  // An entry belongs to the service if it equals one of its names or continues it after a dot,
  // with case respected. So "audit.log.1" and even "audit.log." match through "audit.log", while
  // "backupsX" and "config.json~" do not.
  struct Row {
    const char* name;
    bool ours;
  };
  const std::vector<Row> rows = {
      {"config.json", true},   {"audit.log", true},     {"audit.log.1", true},   {"audit.log.", true},
      {"backups", true},       {"backups.old", true},   {"backupsX", false},     {"keepass", false},
      {"config.json~", false}, {".config.json", false}, {"Config.json", false},  {"", false},
      {"connect", true},       {"connect.d", true},     {"vault.enc.tmp", true},
  };
  for (const Row& r : rows) EXPECT_EQ(PasswordsLocalFiles::IsServiceEntry(r.name), r.ours) << r.name;
  EXPECT_EQ(PasswordsLocalFiles::Directory({{"VANTREL_DIR", "/x/dev"}}, false),
            std::optional<std::string>("/x/dev/passwords"));
  // A distributed build reads no variable of the application.
  std::optional<std::string> dist = PasswordsLocalFiles::Directory({{"VANTREL_DIR", "/x/dev"}}, true);
  ASSERT_TRUE(dist);
  // Only the end is compared, since the part before it depends on the machine.
  EXPECT_TRUE(dist->ends_with("/Vantrel/passwords")) << *dist;
}

// Removal overwrites a secret file before unlinking it, but must not reach beyond the folder:
// links are removed as links, and content shared with another name is left intact.
TEST(PasswordsFilesTest, SafeRemoval) {
  vn::testing::TempDir tmp("pwfiles");
  const std::string dir = tmp.path() + "/passwords";
  const std::string outside = tmp.path() + "/outside";
  fs::create_directories(dir);
  fs::create_directories(outside);
  std::ofstream(outside + "/keep.txt") << "not yours";
  // Following this link would delete or overwrite keep.txt; only the link itself may go.
  fs::create_directory_symlink(outside, dir + "/backups");
  std::ofstream(dir + "/secrets.enc") << "SECRETSECRET";
  std::ofstream(dir + "/vault.enc") << "VAULTVAULT";
  // With a second name on the same data, overwriting vault.enc would also wipe the copy, so here
  // the name is removed without zeroing the content.
  fs::create_hard_link(dir + "/vault.enc", tmp.path() + "/vault-copy");
  std::ofstream(dir + "/notes.txt") << "mine";

  // The secret file, through a descriptor opened before the removal.
  std::ifstream held(dir + "/secrets.enc", std::ios::binary);
  ASSERT_TRUE(held);

  EXPECT_TRUE(PasswordsLocalFiles::Exist(RealFS(), dir));
  EXPECT_FALSE(PasswordsLocalFiles::Remove(RealFS(), dir));
  // notes.txt is not the service's, so it stays and keeps the folder from being removed.
  EXPECT_EQ(Listing(dir), std::set<std::string>{"notes.txt"});

  std::string seen((std::istreambuf_iterator<char>(held)), std::istreambuf_iterator<char>());
  // Twelve zero bytes for the twelve characters of "SECRETSECRET": the file was overwritten in
  // place at its full length. The open stream still reaches the data after the name is gone.
  EXPECT_EQ(seen, std::string(12, '\0'));
  std::ifstream copy(tmp.path() + "/vault-copy");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(copy)), std::istreambuf_iterator<char>()), "VAULTVAULT");
  EXPECT_EQ(Listing(outside), std::set<std::string>{"keep.txt"});
  std::ifstream keep(outside + "/keep.txt");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(keep)), std::istreambuf_iterator<char>()), "not yours");
  // The folder still holds notes.txt, but Exist looks only for the service's entries.
  EXPECT_FALSE(PasswordsLocalFiles::Exist(RealFS(), dir));
}

// A path that is a plain file and one that does not exist are both treated as having nothing to
// remove.
TEST(PasswordsFilesTest, UnlistableFolder) {
  vn::testing::TempDir tmp("pwfiles");
  const std::string file = tmp.path() + "/passwords";
  std::ofstream(file) << "a file, not a folder";
  for (const std::string& path : {file, tmp.path() + "/missing"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(PasswordsLocalFiles::Exist(RealFS(), path));
    EXPECT_FALSE(PasswordsLocalFiles::Remove(RealFS(), path));
  }
  EXPECT_TRUE(fs::is_regular_file(file));
  // The text written above is 20 characters long, so the file was neither deleted nor truncated.
  EXPECT_EQ(fs::file_size(file), 20u);
}

}  // namespace
}  // namespace vn::app
