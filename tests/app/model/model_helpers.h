// Shared by the app model's tests: a scripted core, a scripted store, a fake passwords side, and
// a model over a fake scheduler, a fixed clock and settings in a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <coroutine>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/time.h"
#include "coreclient/messages.h"
#include "model/app_model.h"
#include "support/temp_dir.h"

namespace vn::app::testing {

inline Error Fail(CoreError::Kind kind, std::string message = "it failed") {
  return MakeCoreError(kind, std::move(message));
}

// A device identity of the account "acct" taking part in bookmarks, and in the vault when asked.
inline JSONValue Identity(bool vault = false) {
  std::vector<JSONValue> collections = {JSONValue::String("bookmarks")};
  if (vault) collections.push_back(JSONValue::String("vault"));
  return JSONValue::Object({{"Account", JSONValue::String("acct")}, {"Collections", JSONValue::Array(collections)}});
}

inline CoreStatus StatusOf(bool account, bool unlocked) {
  CoreStatus s;
  s.account = account;
  s.unlocked = unlocked;
  s.safari.path = "/home/u/Library/Safari";
  s.safari.readable = true;
  s.safari.bookmarks = 12;
  return s;
}

// A core whose answers the test scripts; it records every call by name and answers at once.
class ScriptedCore final : public CoreAPI {
 public:
  std::vector<std::string> calls;
  Result<std::string> version = std::string("1.2.3");
  // Each status call takes the first; the last one stays for every later call.
  std::deque<Result<CoreStatus>> statuses{StatusOf(true, true)};
  Result<void> unlock = {};
  // Each sync takes the first; the last one stays for every later call.
  std::deque<Result<SyncResult>> syncs{Ok()};
  // While set, syncs wait in `held` until the test answers them.
  bool hold = false;
  std::vector<Done<SyncResult>> held;
  // Each sync: its confirmDeletes and the scheduler's time in seconds since `start` (with a
  // clock).
  std::vector<bool> confirms;
  std::vector<double> at;
  const FakeScheduler* clock = nullptr;
  MonoTime start{};
  std::optional<JSONValue> unlockedWith;
  bool stopped = false;

  static SyncResult Ok(std::optional<int64_t> pending = std::nullopt) {
    SyncResult r;
    r.status = "ok";
    r.bookmarks = 12;
    r.pending = pending;
    return r;
  }
  static SyncResult Waiting() {
    SyncResult r = Ok();
    r.waiting = true;
    return r;
  }
  static SyncResult Confirm(std::optional<int64_t> deletes, bool replace = false) {
    SyncResult r = Ok();
    r.status = "confirm";
    r.deletes = deletes;
    if (replace) r.replace = true;
    return r;
  }

  void Version(Done<std::string> done) override {
    calls.push_back("version");
    done(version);
  }
  void Status(Done<CoreStatus> done) override {
    calls.push_back("status");
    Result<CoreStatus> r = statuses.front();
    if (statuses.size() > 1) statuses.pop_front();
    done(std::move(r));
  }
  void NewSecret(Done<app::NewSecret> done) override { Refuse("newSecret", std::move(done)); }
  void Create(std::string, Done<JSONValue> done) override { Refuse("create", std::move(done)); }
  void Join(std::string, bool, Done<JSONValue> done) override { Refuse("join", std::move(done)); }
  void Unlock(JSONValue device, Done<void> done) override {
    calls.push_back("unlock");
    unlockedWith = std::move(device);
    done(unlock);
  }
  void Forget(Done<void> done) override {
    if (hold_forget) {
      held_forget.push_back([this, d = std::move(done)]() mutable { Answer("forget", forget, std::move(d)); });
      return;
    }
    Answer("forget", forget, std::move(done));
  }
  // While set, forget waits in `held_forget` until ReleaseForget answers it as scripted then.
  bool hold_forget = false;
  std::vector<std::move_only_function<void()>> held_forget;
  void ReleaseForget() {
    hold_forget = false;
    auto waiting = std::move(held_forget);
    held_forget.clear();
    for (auto& answer : waiting) answer();
  }
  void SetSafariPath(std::string path, Done<SafariPathResult> done) override {
    safariPaths.push_back(path);
    Answer("setSafariPath", safariPath, std::move(done));
  }
  void SetSafariOff(bool off, Done<void> done) override {
    Answer(off ? "setSafariOff(true)" : "setSafariOff(false)", safariOff, std::move(done));
  }
  void Sync(bool confirm, Done<SyncResult> done) override {
    calls.push_back(confirm ? "sync(confirm)" : "sync");
    confirms.push_back(confirm);
    if (clock != nullptr) at.push_back(std::chrono::duration<double>(clock->Now() - start).count());
    if (hold) {
      held.push_back(std::move(done));
      return;
    }
    Result<SyncResult> r = syncs.front();
    if (syncs.size() > 1) syncs.pop_front();
    done(std::move(r));
  }
  // Answers the held syncs with the next scripted results.
  void Release() {
    hold = false;
    auto waiting = std::move(held);
    held.clear();
    for (auto& d : waiting) {
      Result<SyncResult> r = syncs.front();
      if (syncs.size() > 1) syncs.pop_front();
      d(std::move(r));
    }
  }
  void Devices(Done<std::vector<Device>> done) override { Answer("devices", devices, std::move(done)); }
  void TurnOnPasswords(std::string secret, Done<JSONValue> done) override {
    secrets.push_back(secret);
    if (hold_switch) {
      held_switch.push_back([this, d = std::move(done)]() mutable { Answer("turnOnPasswords", turnOn, std::move(d)); });
      return;
    }
    Answer("turnOnPasswords", turnOn, std::move(done));
  }
  void FinishTurnOn(Done<bool> done) override { Answer("finishTurnOn", finishTurnOn, std::move(done)); }
  void TurnOffPasswords(Done<void> done) override {
    if (hold_switch) {
      held_switch.push_back(
          [this, d = std::move(done)]() mutable { Answer("turnOffPasswords", turnOff, std::move(d)); });
      return;
    }
    Answer("turnOffPasswords", turnOff, std::move(done));
  }
  // While set, turning passwords on and off waits in `held_switch` until ReleaseSwitch.
  bool hold_switch = false;
  std::vector<std::move_only_function<void()>> held_switch;
  void ReleaseSwitch() {
    hold_switch = false;
    auto waiting = std::move(held_switch);
    held_switch.clear();
    for (auto& answer : waiting) answer();
  }
  void Stop(std::move_only_function<void()> done) override {
    calls.push_back("stop");
    stopped = true;
    done();
  }

  // The answers of the account actions; unset ones refuse ("not scripted").
  std::optional<Result<void>> forget;
  std::optional<Result<SafariPathResult>> safariPath;
  std::optional<Result<void>> safariOff;
  std::optional<Result<std::vector<Device>>> devices;
  std::optional<Result<JSONValue>> turnOn;
  std::optional<Result<bool>> finishTurnOn;
  std::optional<Result<void>> turnOff;
  std::vector<std::string> safariPaths;
  std::vector<std::string> secrets;

 private:
  template <class T>
  void Answer(const char* name, const std::optional<Result<T>>& scripted, Done<T> done) {
    if (!scripted) return Refuse(name, std::move(done));
    calls.push_back(name);
    done(*scripted);
  }
  template <class T>
  void Refuse(const char* name, Done<T> done) {
    calls.push_back(name);
    done(Unexpected(Fail(CoreError::Kind::Unknown, "not scripted")));
  }
};

// A store whose load the test scripts; counts its loads (from the keychain queue).
class ScriptedStore final : public DeviceStore {
 public:
  explicit ScriptedStore(Result<std::optional<JSONValue>> load) : load_(std::move(load)) {}
  Result<std::optional<JSONValue>> Load() override {
    std::lock_guard<std::mutex> l(mu_);
    loads++;
    return load_;
  }
  // A save that succeeds is what later loads give; a delete that succeeds leaves nothing.
  Error Save(const JSONValue& device) override {
    std::lock_guard<std::mutex> l(mu_);
    saves++;
    if (saveError) return saveError;
    load_ = std::optional<JSONValue>(device);
    return {};
  }
  Error Delete() override {
    std::lock_guard<std::mutex> l(mu_);
    deletes++;
    if (deleteError) return deleteError;
    load_ = std::optional<JSONValue>();
    return {};
  }
  Result<std::optional<JSONValue>> Current() {
    std::lock_guard<std::mutex> l(mu_);
    return load_;
  }
  std::atomic<int> loads{0};
  std::atomic<int> saves{0};
  std::atomic<int> deletes{0};
  Error saveError;    // set before the model runs
  Error deleteError;  // set before the model runs

 private:
  std::mutex mu_;
  Result<std::optional<JSONValue>> load_;
};

class FakeSafari final : public SafariBridge {
 public:
  bool running = true;
  TriggerResult result;
  int runs = 0;
  bool IsSafariRunning() override { return running; }
  void RunTrigger(Executor& resume_on, std::move_only_function<void(TriggerResult)> done) override {
    runs++;
    TriggerResult r = result;
    resume_on.Post([done = std::move(done), r]() mutable { done(r); });
  }
};

// Holds the tasks that await it until Open.
class Gate {
 public:
  bool open = true;
  std::vector<std::coroutine_handle<>> waiting;
  struct Wait {
    Gate* g;
    bool await_ready() const noexcept { return g->open; }
    void await_suspend(std::coroutine_handle<> h) { g->waiting.push_back(h); }
    void await_resume() {}
  };
  Wait Enter() { return Wait{this}; }
  void Open() {
    open = true;
    auto w = std::move(waiting);
    waiting.clear();
    for (auto h : w) MainExecutor::Shared()->Post([h] { h.resume(); });
  }
};

// A passwords side that records what it is asked (in `calls`) and fails as the test says.
class FakePasswordsSide final : public PasswordsSide {
 public:
  struct Link final : PasswordsLink {
    explicit Link(FakePasswordsSide* s) : side(s) {}
    Async<void> Stop() override {
      side->calls.push_back("link.stop");
      co_return;
    }
    FakePasswordsSide* side;
  };

  bool link = false;
  PasswordsPhase phase = PasswordsPhase::kOff;
  std::optional<std::string> lastError;
  Health health = Health::kOk;
  std::string overallLine;
  bool runner = false;
  std::map<std::string, RuleActivity> activity;

  std::vector<std::string> calls;
  std::vector<std::optional<JSONValue>> startedWith;
  PasswordsPhase phaseAfterStart = PasswordsPhase::kReady;
  Error turnOffError;
  Result<std::vector<std::string>> removeResult = std::vector<std::string>{};
  Gate syncGate;
  bool syncAllEnded = false;

  bool HasLink() const override { return link; }
  PasswordsPhase Phase() const override { return phase; }
  std::optional<std::string> LastError() const override { return lastError; }
  Health OverallHealth() const override { return health; }
  std::string OverallLine() const override { return overallLine; }
  bool RunnerActive() const override { return runner; }
  std::map<std::string, RuleActivity> ActivityByRule() const override { return activity; }

  Async<void> Start(std::optional<JSONValue> device, bool demo) override {
    calls.push_back(demo ? "start(demo)" : "start");
    startedWith.push_back(std::move(device));
    link = true;
    phase = phaseAfterStart;
    co_return;
  }
  void Stop() override {
    calls.push_back("stop");
    link = false;
    phase = PasswordsPhase::kOff;
  }
  Async<Error> TurnOff() override {
    calls.push_back("turnOff");
    if (!link) co_return MakePasswordsError(-1, lastError.value_or(kPasswordsNotOn));
    if (turnOffError) co_return turnOffError;
    link = false;
    phase = PasswordsPhase::kOff;
    co_return Error();
  }
  Async<Result<std::vector<std::string>>> RemoveForLeaving(std::optional<JSONValue> device) override {
    calls.push_back(device ? "removeForLeaving(identity)" : "removeForLeaving()");
    link = false;
    phase = PasswordsPhase::kOff;
    co_return removeResult;
  }
  Async<void> SyncAll(bool userInitiated) override {
    calls.push_back(userInitiated ? "syncAll(user)" : "syncAll");
    auto wait = syncGate.Enter();
    co_await wait;
    syncAllEnded = true;
  }
  void CancelPollLoop() override { calls.push_back("cancelPoll"); }
  std::shared_ptr<PasswordsLink> TakeLink() override {
    calls.push_back("takeLink");
    if (!link) return nullptr;
    link = false;
    return std::make_shared<Link>(this);
  }
  void SetLastError(std::optional<std::string> text) override { lastError = std::move(text); }
  void SetPhase(PasswordsPhase p) override { phase = p; }
};

// Runs the main executor (and Qt's events) until `done` holds; false after `limit`.
template <class Pred>
bool PumpUntil(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    MainExecutor::Shared()->RunPending();
    QCoreApplication::processEvents();
    if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  MainExecutor::Shared()->RunPending();
  return true;
}

// Runs a task to its end on the main executor.
inline bool RunToEnd(Async<void> task, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  auto ended = std::make_shared<bool>(false);
  auto wrap = [](Async<void> t, std::shared_ptr<bool> flag) -> Async<void> {
    co_await t;
    *flag = true;
  };
  Spawn(*MainExecutor::Shared(), wrap(std::move(task), ended));
  return PumpUntil([&] { return *ended; }, limit);
}

// What a test's application model needs beside its scheduler, log, clock and passwords side:
// its settings and executable's folder in `dir`, English, not distributed, an in-memory keyring
// item, a faked Safari and no source of wake-ups (the test wakes it).
inline AppModel::Deps QuietAppDeps(const std::string& dir) {
  AppModel::Deps d;
  d.exec = MainExecutor::Shared();
  d.settings = std::make_shared<AppSettings>(dir);
  d.distributed = false;
  d.exe_dir = dir;
  d.locale = "en_US";
  d.store = std::make_shared<MemoryDeviceStore>();
  d.safari = std::make_shared<FakeSafari>();
  d.wake = [](std::function<void()>) { return std::unique_ptr<WakeSource>(); };
  return d;
}

inline Time At(std::string_view rfc3339) { return ParseRFC3339(rfc3339).value(); }

class ModelTest : public ::testing::Test {
 protected:
  std::unique_ptr<AppModel> Make(Environment env = {}, std::string locale = "en_US") {
    AppModel::Deps d = QuietAppDeps(tmp.path());
    d.scheduler = scheduler;
    d.settings = settings;
    d.log = sink;
    d.clock = &clock;
    d.passwords = passwords;
    d.env = std::move(env);
    d.locale = std::move(locale);
    d.safari = safari;
    return std::make_unique<AppModel>(std::move(d));
  }
  void TearDown() override {
    // Tasks a test left behind (a cancelled follow-up) end here.
    for (int i = 0; i < 3; i++) {
      MainExecutor::Shared()->RunPending();
      QCoreApplication::processEvents();
    }
  }

  vn::testing::TempDir tmp{"model"};
  std::shared_ptr<AppSettings> settings = std::make_shared<AppSettings>(tmp.path());
  std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>(*MainExecutor::Shared());
  std::shared_ptr<MemoryLogSink> sink = std::make_shared<MemoryLogSink>();
  FixedClock clock{At("2026-03-10T12:00:00Z")};
  std::shared_ptr<FakePasswordsSide> passwords = std::make_shared<FakePasswordsSide>();
  std::shared_ptr<FakeSafari> safari = std::make_shared<FakeSafari>();
};

}  // namespace vn::app::testing
