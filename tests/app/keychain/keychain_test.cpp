// The keyring store against a real gnome-keyring on a private session bus (run through
// run-keyring.sh), and start-up with the real vantrel-core unlocking with the stored identity.
// The tests named Locked* lock the login collection and run in a session of their own.
#include <atomic>
#include <filesystem>
#include <fstream>

#include "../model/model_helpers.h"
#include "base/process.h"
#include "coreclient/rpc_core.h"
#include "keychain_helpers.h"
#include "model/passwords_model.h"
#include "support/error_matchers.h"
#include "vnmac/server.h"

namespace vn::app {
namespace {

using vn::testing::IsError;
using vn::testing::IsOk;

using testing::CreateAccountWithACore;
using testing::OnKeychainQueue;
using testing::PumpUntil;
using testing::RunToEnd;

// A tool's standard output (secret-tool, dbus-send), or the failure.
std::string Tool(std::vector<std::string> argv) {
  ProcessOptions o;
  o.argv = std::move(argv);
  o.stdout_mode = StdioMode::Pipe;
  o.stderr_mode = StdioMode::Null;
  Result<Process> p = Process::Start(o);
  if (!p) return "failed: " + p.error().Message();
  Result<std::string> out = p->ReadAllStdout(std::chrono::seconds(30));
  Result<ExitStatus> st = p->Wait(std::chrono::seconds(30));
  if (!out || !st) return "failed";
  return *out;
}

Bytes Raw(std::string_view s) { return Bytes(s.begin(), s.end()); }

KeychainItem TestItem(const char* name) { return {name, std::string("Vantrel test ") + name}; }

TEST(KeychainTest, IdentityRoundTrip) {
  auto store = std::make_shared<DeviceKeychain>();
  const JSONValue identity = JSONValue::Object({{"Account", JSONValue::String("abc")},
                                                {"Keys", JSONValue::Object({{"sign", JSONValue::String("c2lnbg==")}})},
                                                {"Collections", JSONValue::Array({JSONValue::String("bookmarks")})}});
  Error saved = OnKeychainQueue([&] { return store->Save(identity); });
  ASSERT_THAT(saved, IsOk());
  Result<std::optional<JSONValue>> loaded = OnKeychainQueue([&] { return store->Load(); });
  ASSERT_TRUE(loaded) << loaded.error().Message();
  EXPECT_EQ(*loaded, std::optional<JSONValue>(identity));

  const std::string listed = Tool({"/usr/bin/secret-tool", "search", "--all", "service", "com.vantrel.mac"});
  EXPECT_NE(listed.find("label = Vantrel device identity"), std::string::npos) << listed;
  EXPECT_NE(listed.find("secret = " + identity.Encode().value()), std::string::npos) << listed;
  EXPECT_NE(listed.find("schema = com.vantrel.mac"), std::string::npos) << listed;

  // Saving replaces; deleting twice succeeds; then nothing is stored.
  ASSERT_FALSE(OnKeychainQueue([&] { return store->Save(JSONValue::Object({})); }));
  EXPECT_EQ(*OnKeychainQueue([&] { return store->Load(); }), std::optional<JSONValue>(JSONValue::Object({})));
  ASSERT_FALSE(OnKeychainQueue([&] { return store->Delete(); }));
  ASSERT_FALSE(OnKeychainQueue([&] { return store->Delete(); }));
  Result<std::optional<JSONValue>> gone = OnKeychainQueue([&] { return store->Load(); });
  ASSERT_TRUE(gone);
  EXPECT_FALSE(*gone);
}

// Stored bytes that are not JSON are an error, not an empty store; an empty value is nothing.
TEST(KeychainTest, IdentityThatIsNotJSON) {
  KeychainItem item = TestItem("not-json");
  ASSERT_FALSE(OnKeychainQueue([&] { return item.Save(Raw("{\"Account\":")); }));
  DeviceKeychain store(item);
  Result<std::optional<JSONValue>> bad = OnKeychainQueue([&] { return store.Load(); });
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error(), IsError(json::ErrSyntax)) << bad.error().Message();
  ASSERT_FALSE(OnKeychainQueue([&] { return item.Save(Bytes{}); }));
  Result<std::optional<JSONValue>> empty = OnKeychainQueue([&] { return store.Load(); });
  ASSERT_TRUE(empty);
  EXPECT_FALSE(*empty);
  ASSERT_FALSE(OnKeychainQueue([&] { return item.Delete(); }));
}

// The passwords key: every stored value that is not 32 bytes is replaced by a new random key;
// 32 bytes come back exactly, awkward bytes included.
TEST(KeychainTest, PasswordsKeyLoadOrCreate) {
  const KeychainItem item = TestItem("passwords-key-test");
  std::string exact(32, 'k');
  exact[0] = '\0';
  exact[5] = '\n';
  exact[31] = ' ';
  struct Row {
    const char* name;
    std::optional<std::string> stored;
    bool kept;
  };
  const Row rows[] = {
      {"nothing", std::nullopt, false},
      {"16 bytes", std::string(16, 'a'), false},
      {"33 bytes", std::string(33, 'b'), false},
      {"32 awkward bytes", exact, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_FALSE(OnKeychainQueue([&] { return item.Delete(); }));
    if (r.stored) {
      ASSERT_FALSE(OnKeychainQueue([&] { return item.Save(Raw(*r.stored)); }));
    }
    Result<Bytes> key = OnKeychainQueue([&] { return PasswordsKey::LoadOrCreate(item); });
    ASSERT_TRUE(key) << key.error().Message();
    ASSERT_EQ(key->size(), 32u);
    if (r.kept) {
      EXPECT_EQ(*key, Raw(exact));
    } else if (r.stored) {
      EXPECT_NE(*key, Raw(r.stored->substr(0, 32)));
    }
    // What was returned is what is stored now, and a second call gives it again.
    EXPECT_EQ(OnKeychainQueue([&] { return item.Load(); }).value(), std::optional<Bytes>(*key));
    EXPECT_EQ(OnKeychainQueue([&] { return PasswordsKey::LoadOrCreate(item); }).value(), *key);
  }
  ASSERT_FALSE(OnKeychainQueue([&] { return item.Delete(); }));
}

// 100 operations started at once from the main thread: never two at a time on the queue, each
// resumes its task once, on the main thread.
TEST(KeychainTest, ConcurrentCallsNeverOverlap) {
  const KeychainItem item = TestItem("concurrent");
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  int resumed = 0;
  int off_main = 0;
  const auto main_thread = std::this_thread::get_id();
  for (int i = 0; i < 100; i++) {
    auto task = [](KeychainItem it, int i, std::atomic<int>* inside, std::atomic<int>* overlaps, int* resumed,
                   int* off_main, std::thread::id main_thread) -> Async<void> {
      auto run = KeychainQueue::Run([=]() -> Error {
        if (inside->fetch_add(1) != 0) (*overlaps)++;
        Error err;
        if (i % 2 == 0) {
          err = it.Save(Raw(std::to_string(i)));
        } else if (auto loaded = it.Load(); !loaded) {
          err = loaded.error();
        }
        inside->fetch_sub(1);
        return err;
      });
      Error err = co_await run;
      EXPECT_THAT(err, IsOk());
      if (std::this_thread::get_id() == main_thread) (*off_main)++;
      (*resumed)++;
    };
    Spawn(*MainExecutor::Shared(), task(item, i, &inside, &overlaps, &resumed, &off_main, main_thread));
  }
  ASSERT_TRUE(PumpUntil([&] { return resumed == 100; }, std::chrono::seconds(120)));
  for (int i = 0; i < 20; i++) {
    MainExecutor::Shared()->RunPending();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(resumed, 100);
  EXPECT_EQ(off_main, 100);
  EXPECT_EQ(overlaps.load(), 0);
  ASSERT_FALSE(OnKeychainQueue([&] { return item.Delete(); }));
}

// The whole start-up against the real vantrel-core and the loopback account server: an account
// made through the client, its identity stored in the keyring, the core started afresh by the
// model: it unlocks with the stored identity, is ready and runs the first sync. Without the
// keyring item it ends at "This Mac needs to join again".
class StartupWithTheRealCore : public testing::ModelTest {
 protected:
  Environment Env() const {
    return {{"VANTREL_CORE_BIN", VN_CORE_BIN},
            {"VANTREL_DIR", tmp / "state"},
            {"VANTREL_SAFARI", tmp / "Safari"},
            {"VANTREL_API", server.url},
            {"VANTREL_POW", std::to_string(vn::mac::testing::kTestPoW)}};
  }
  // Stops the model and waits until its vantrel-core has ended and what that hands to the main
  // thread has run.
  void StopAndSettle(AppModel& m) {
    auto rpc = std::dynamic_pointer_cast<RPCCore>(m.core);
    m.Stop();
    if (rpc) {
      EXPECT_TRUE(PumpUntil([&] { return !rpc->client()->Inspect().running; }, std::chrono::seconds(60)));
    }
    MainExecutor::Shared()->RunPending();
  }
  std::unique_ptr<AppModel> MakeReal(std::shared_ptr<PasswordsSide> side = nullptr) {
    AppModel::Deps d;
    d.exec = MainExecutor::Shared();
    d.scheduler = scheduler;
    d.settings = settings;
    d.log = sink;
    d.clock = &SystemClock();
    d.passwords = side ? side : passwords;
    d.env = Env();
    d.distributed = false;
    d.exe_dir = tmp.path();
    d.store = std::make_shared<DeviceKeychain>();
    return std::make_unique<AppModel>(std::move(d));
  }
  // A Safari folder, and an account made through a core of its own whose identity is stored in
  // the keyring; gives the account's recovery words.
  std::string CreateAccount() { return CreateAccountWithACore(Env(), tmp.path(), sink); }
  // The passwords model over the real vantrel-passwords, in this test's folder and against the
  // loopback server; the keyring's passwords key.
  std::shared_ptr<PasswordsModel> MakePasswords() {
    PasswordsModel::Deps d;
    d.exec = MainExecutor::Shared();
    d.scheduler = scheduler;
    d.clock = &SystemClock();
    d.log = sink;
    Environment env = {
        {"VANTREL_PASSWORDS_BIN", VN_PASSWORDS_BIN}, {"VANTREL_DIR", tmp / "state"}, {"VANTREL_API", server.url}};
    d.make_service = RealPasswordsService(std::move(env), false, tmp.path(), {.log = sink});
    d.notifier = []() -> Notifier& {
      static LogOnlyNotifier n(Logger(std::make_shared<MemoryLogSink>()));
      return n;
    };
    d.paused = [] { return false; };
    return std::make_shared<PasswordsModel>(std::move(d));
  }
  bool SyncLogged() {
    for (const LogEntry& e : sink->Entries())
      if (e.category == "core" && e.text.find(" sync: ok after ") != std::string::npos) return true;
    return false;
  }
  vn::mac::testing::TestServer server;
};

TEST_F(StartupWithTheRealCore, UnlocksWithTheStoredIdentity) {
  ASSERT_TRUE(server.server);
  CreateAccount();

  auto model = MakeReal();
  model->Start(false);
  ASSERT_TRUE(PumpUntil([&] {
    return model->phase.get() != AppModel::Phase::kStarting && SyncLogged() && !model->syncing.get();
  })) <<
      [&] {
        std::string all = model->statusLine() + "\n";
        for (const LogEntry& e : sink->Entries()) all += e.category + ": " + e.text + "\n";
        return all;
      }();
  EXPECT_EQ(model->phase.get(), AppModel::Phase::kReady);
  EXPECT_FALSE(model->problem.get()) << model->problem.get()->title << ": " << model->problem.get()->detail;
  ASSERT_TRUE(model->status.get());
  EXPECT_TRUE(model->status.get()->unlocked);
  EXPECT_TRUE(model->status.get()->lastSync);
  EXPECT_TRUE(model->coreVersion.get());
  EXPECT_TRUE(model->timer());
  for (const LogEntry& e : sink->Entries()) EXPECT_EQ(e.text.find("\"Keys\""), std::string::npos) << e.text;
  model->Stop();

  // Without the item: join again (and the account is not forgotten).
  ASSERT_FALSE(OnKeychainQueue([] { return DeviceKeychain().Delete(); }));
  auto again = MakeReal();
  again->Start(false);
  ASSERT_TRUE(PumpUntil([&] { return again->phase.get() != AppModel::Phase::kStarting; }));
  EXPECT_EQ(again->problem.get(), Problem::JoinAgain());
  ASSERT_TRUE(again->status.get());
  EXPECT_TRUE(again->status.get()->account);
  EXPECT_FALSE(again->status.get()->unlocked);
  EXPECT_FALSE(again->timer());
  StopAndSettle(*again);
}

// Passwords on and off and leaving, through the real vantrel-core, the loopback account server
// and the keyring: turning on with the account's words stores an identity holding the vault;
// turning off deletes the key item; leaving with no passwords helper removes its files itself
// and both items go.
TEST_F(StartupWithTheRealCore, PasswordsOnOffAndLeaving) {
  ASSERT_TRUE(server.server);
  const std::string words = CreateAccount();
  auto keyItem = [] {
    return Tool({"/usr/bin/secret-tool", "search", "--all", "service", "com.vantrel.mac", "account", "passwords-key"});
  };
  auto identityItem = [] {
    return Tool({"/usr/bin/secret-tool", "search", "--all", "service", "com.vantrel.mac", "account", "device"});
  };
  auto ready = [](AppModel& m) {
    return m.phase.get() == AppModel::Phase::kReady && !m.syncing.get() && m.status.get() && m.status.get()->unlocked;
  };
  auto run = [](Async<Error> task) {
    auto out = std::make_shared<Error>();
    auto wrap = [](Async<Error> t, std::shared_ptr<Error> o) -> Async<void> { *o = co_await t; };
    EXPECT_TRUE(RunToEnd(wrap(std::move(task), out), std::chrono::seconds(120)));
    return *out;
  };

  auto model = MakeReal();
  model->Start(false);
  ASSERT_TRUE(PumpUntil([&] { return ready(*model); }));
  EXPECT_NE(model->status.get()->passwords, std::optional<bool>(true));

  Error on = run(model->TurnOnPasswords(words));
  ASSERT_THAT(on, IsOk());
  EXPECT_EQ(model->status.get()->passwords, std::optional<bool>(true));
  Result<std::optional<JSONValue>> stored = OnKeychainQueue([] { return DeviceKeychain().Load(); });
  ASSERT_TRUE(stored && *stored);
  EXPECT_TRUE(AppModel::HoldsVault(**stored));
  ASSERT_EQ(passwords->startedWith.size(), 1u);
  EXPECT_EQ(passwords->startedWith[0], *stored);

  // The key the passwords helper would have made.
  ASSERT_TRUE(OnKeychainQueue([] { return PasswordsKey::LoadOrCreate(); }));
  ASSERT_NE(keyItem().find("Vantrel passwords key"), std::string::npos) << keyItem();
  Error off = run(model->TurnOffPasswords());
  ASSERT_THAT(off, IsOk());
  EXPECT_EQ(model->status.get()->passwords, std::optional<bool>(false));
  EXPECT_EQ(keyItem(), "");
  EXPECT_TRUE(settings->Bool(AppSettings::kPasswordsNewsSeen));
  // The identity is unchanged: it still lists the vault.
  Result<std::optional<JSONValue>> after = OnKeychainQueue([] { return DeviceKeychain().Load(); });
  ASSERT_TRUE(after && *after);
  EXPECT_EQ(**after, **stored);
  model->Stop();

  // Leaving with the application's own (inert) passwords side over a folder of the helper's.
  const std::string dir = tmp / "state/passwords";
  std::filesystem::create_directories(dir + "/backups/2026");
  std::ofstream(dir + "/secrets.enc") << "sealed";
  std::ofstream(dir + "/backups/2026/item.json") << "{}";
  std::ofstream(dir + "/audit.log.1") << "old";
  ASSERT_TRUE(OnKeychainQueue([] { return PasswordsKey::LoadOrCreate(); }));
  auto leaving = MakeReal(std::make_shared<InertPasswordsSide>());
  leaving->Start(false);
  ASSERT_TRUE(PumpUntil([&] { return ready(*leaving); }));
  Error left = run(leaving->LeaveAccount());
  ASSERT_THAT(left, IsOk());
  EXPECT_EQ(leaving->phase.get(), AppModel::Phase::kSetup);
  ASSERT_TRUE(leaving->status.get());
  EXPECT_FALSE(leaving->status.get()->account);
  EXPECT_FALSE(leaving->timer());
  EXPECT_EQ(leaving->leaveNotes.get(), std::vector<std::string>{AppModel::kHelperCouldNotRun});
  EXPECT_FALSE(std::filesystem::exists(dir));
  EXPECT_EQ(keyItem(), "");
  EXPECT_EQ(identityItem(), "");
  StopAndSettle(*leaving);
}

// The passwords model started by the app model when passwords are turned on: it opens the real
// vantrel-passwords with the stored identity and the keyring's key, reads a ready status with the
// own vault, and turning passwords off leaves it off and without a status.
TEST_F(StartupWithTheRealCore, PasswordsModelOpensTheRealService) {
  ASSERT_TRUE(server.server);
  const std::string words = CreateAccount();
  auto run = [](Async<Error> task) {
    auto out = std::make_shared<Error>();
    auto wrap = [](Async<Error> t, std::shared_ptr<Error> o) -> Async<void> { *o = co_await t; };
    EXPECT_TRUE(RunToEnd(wrap(std::move(task), out), std::chrono::seconds(120)));
    return *out;
  };
  std::shared_ptr<PasswordsModel> side = MakePasswords();
  auto model = MakeReal(side);
  model->Start(false);
  ASSERT_TRUE(PumpUntil([&] {
    return model->phase.get() == AppModel::Phase::kReady && !model->syncing.get() && model->status.get() &&
           model->status.get()->unlocked;
  }));

  Error on = run(model->TurnOnPasswords(words));
  ASSERT_THAT(on, IsOk());
  ASSERT_EQ(side->phase.get(), PasswordsPhase::kReady) << side->last_error.get().value_or("");
  ASSERT_TRUE(side->status.get());
  EXPECT_TRUE(side->status.get()->stateReady);
  ASSERT_TRUE(side->VaultConnector());
  EXPECT_EQ(side->VaultConnector()->kind, "vantrel");
  EXPECT_TRUE(side->polling());
  const std::string key_item =
      Tool({"/usr/bin/secret-tool", "search", "--all", "service", "com.vantrel.mac", "account", "passwords-key"});
  EXPECT_NE(key_item.find("Vantrel passwords key"), std::string::npos) << key_item;

  Error off = run(model->TurnOffPasswords());
  ASSERT_THAT(off, IsOk());
  EXPECT_EQ(side->phase.get(), PasswordsPhase::kOff);
  EXPECT_FALSE(side->status.get().has_value());
  EXPECT_FALSE(side->HasLink());
  EXPECT_FALSE(side->polling());
  StopAndSettle(*model);
}

// The demo: the app model with its demo core and passwords on starts the passwords model over
// `vantrel-passwords --demo rpc`, which lists the demo accounts and rules.
TEST(PasswordsDemoTest, ReachesReadyWithTheDemoAccountsAndRules) {
  vn::testing::TempDir tmp{"pwdemo"};
  auto sink = std::make_shared<MemoryLogSink>();
  PasswordsModel::Deps pd;
  pd.exec = MainExecutor::Shared();
  pd.clock = &SystemClock();
  pd.log = sink;
  pd.make_service = RealPasswordsService(
      Environment{{"VANTREL_PASSWORDS_BIN", VN_PASSWORDS_BIN}, {"VANTREL_DIR", tmp.path() + "/state"}}, false,
      tmp.path(), {.log = sink});
  pd.notifier = []() -> Notifier& {
    static LogOnlyNotifier n(Logger(std::make_shared<MemoryLogSink>()));
    return n;
  };
  pd.paused = [] { return false; };
  pd.load_or_create_key = []() -> Result<Bytes> { return Unexpected(MakeKeychainError("the demo reads no key")); };
  auto side = std::make_shared<PasswordsModel>(std::move(pd));

  AppModel::Deps d;
  d.exec = MainExecutor::Shared();
  d.settings = std::make_shared<AppSettings>(tmp.path());
  d.log = sink;
  d.passwords = side;
  d.env = Environment{{"VANTREL_DEMO_ACCOUNT", "1"}, {"VANTREL_DEMO_PASSWORDS", "1"}, {"VANTREL_DIR", tmp.path()}};
  d.distributed = false;
  d.exe_dir = tmp.path();
  d.wake = [](std::function<void()>) { return std::unique_ptr<WakeSource>(); };
  AppModel model(std::move(d));
  model.Start(true);
  ASSERT_TRUE(PumpUntil([&] { return side->phase.get() == PasswordsPhase::kReady; }, std::chrono::seconds(60)))
      << side->last_error.get().value_or("");
  std::vector<std::string> accounts;
  for (const ConnectorStatus& c : side->accounts()) accounts.push_back(c.id);
  EXPECT_EQ(accounts, (std::vector<std::string>{"demo-1p", "demo-bw"}));
  ASSERT_NE(side->rule("family"), nullptr);
  ASSERT_NE(side->rule("inbox"), nullptr);
  EXPECT_EQ(side->RuleName("family"), "Family mirror");
  EXPECT_EQ(side->EndpointName(side->rule("family")->rule.source), "Demo Bitwarden \u203a family");

  Result<std::vector<ContainerInfo>> vaults = Unexpected(Error());
  ASSERT_TRUE(RunToEnd([](PasswordsModel* m, Result<std::vector<ContainerInfo>>* out) -> Async<void> {
    auto load = m->LoadContainers("demo-bw", false, PasswordsRPC::Priority::kUser);
    *out = co_await load;
  }(side.get(), &vaults)));
  ASSERT_TRUE(vaults) << vaults.error().Message();
  ASSERT_EQ(vaults->size(), 2u);
  EXPECT_EQ((*vaults)[0].name, "personal");
  EXPECT_EQ((*vaults)[1].name, "family");
  EXPECT_EQ((*vaults)[1].archivePerUser, std::optional<bool>(true));
  EXPECT_EQ((*vaults)[0].archivePerUser, std::nullopt);

  bool answered = false;
  ASSERT_TRUE(RunToEnd([](PasswordsModel* m, bool* out) -> Async<void> {
    auto log = m->ActivityLog(1000, std::nullopt);
    auto rows = co_await log;
    EXPECT_TRUE(rows) << rows.error().Message();
    *out = rows.has_value();
  }(side.get(), &answered)));
  EXPECT_TRUE(answered);
  model.Stop();
  side->Stop();
  // The demo core ends its pending sync when stopped; the model's own step after it runs now,
  // while the model is still here, not in a later test.
  MainExecutor::Shared()->RunPending();
}

// After the login collection is locked (and no prompt can be shown), reading is a KeychainError,
// never "nothing stored"; start-up then offers retry, not joining again.
TEST(LockedKeychainTest, LockedIsAnErrorNotNothing) {
  auto store = std::make_shared<DeviceKeychain>();
  ASSERT_FALSE(OnKeychainQueue([&] { return store->Save(JSONValue::Object({{"Account", JSONValue::String("a")}})); }));
  ASSERT_FALSE(OnKeychainQueue([] { return KeychainItem::PasswordsKey().Save(Bytes(32, 0x42)); }));
  // What the keyring shows of the key item without its secret.
  auto key_item = [] {
    std::string out;
    const std::string all =
        Tool({"/usr/bin/secret-tool", "search", "--all", "service", "com.vantrel.mac", "account", "passwords-key"});
    size_t at = 0;
    while (at < all.size()) {
      size_t end = all.find('\n', at);
      if (end == std::string::npos) end = all.size();
      const std::string line = all.substr(at, end - at);
      if (!line.starts_with("secret")) out += line + "\n";
      at = end + 1;
    }
    return out;
  };
  const std::string key_before = key_item();
  ASSERT_NE(key_before.find("Vantrel passwords key"), std::string::npos) << key_before;
  const std::string locked = Tool({"/usr/bin/dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets",
                                   "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
                                   "array:objpath:/org/freedesktop/secrets/collection/login"});
  ASSERT_NE(locked.find("collection/login"), std::string::npos) << locked;

  Result<std::optional<JSONValue>> load = OnKeychainQueue([&] { return store->Load(); });
  ASSERT_FALSE(load) << "read as " << (*load ? "a value" : "nothing");
  EXPECT_THAT(load.error(), IsError(ErrKeychain));
  EXPECT_TRUE(load.error().Message().starts_with("The Keychain refused: ")) << load.error().Message();
  Result<Bytes> key = OnKeychainQueue([] { return PasswordsKey::LoadOrCreate(); });
  ASSERT_FALSE(key);
  EXPECT_THAT(key.error(), IsError(ErrKeychain));

  vn::testing::TempDir tmp{"locked"};
  AppModel::Deps d;
  d.scheduler = std::make_shared<FakeScheduler>(*MainExecutor::Shared());
  d.settings = std::make_shared<AppSettings>(tmp.path());
  d.log = std::make_shared<MemoryLogSink>();
  d.env = Environment{};
  AppModel model(std::move(d));
  auto core = std::make_shared<testing::ScriptedCore>();
  core->statuses = {testing::StatusOf(true, false)};
  ASSERT_TRUE(RunToEnd(model.Start(core, store)));
  ASSERT_TRUE(model.problem.get());
  EXPECT_EQ(model.problem.get()->fix, Problem::Fix::kRetry);
  EXPECT_EQ(model.problem.get()->title, "Sync didn't finish");
  EXPECT_EQ(core->calls, (std::vector<std::string>{"version", "status"}));
  EXPECT_FALSE(model.timer());

  // The passwords side cannot read its key: it ends failed with the keychain's sentence, never
  // opens the service and makes no key in place of the stored one.
  PasswordsModel::Deps pd;
  pd.exec = MainExecutor::Shared();
  pd.scheduler = std::make_shared<FakeScheduler>(*MainExecutor::Shared());
  pd.log = std::make_shared<MemoryLogSink>();
  pd.make_service = RealPasswordsService(
      Environment{{"VANTREL_PASSWORDS_BIN", VN_PASSWORDS_BIN}, {"VANTREL_DIR", tmp.path() + "/state"}}, false,
      tmp.path(), {.log = pd.log});
  pd.paused = [] { return false; };
  PasswordsModel side(std::move(pd));
  ASSERT_TRUE(RunToEnd(side.Start(JSONValue::Object({{"Account", JSONValue::String("a")}}), false)));
  EXPECT_EQ(side.phase.get(), PasswordsPhase::kFailed);
  ASSERT_TRUE(side.last_error.get());
  EXPECT_TRUE(side.last_error.get()->starts_with("The Keychain refused: ")) << *side.last_error.get();
  EXPECT_FALSE(side.polling());
  EXPECT_EQ(key_item(), key_before);
  side.Stop();
}

}  // namespace
}  // namespace vn::app
