// Shared by the app model's tests: a scripted core, a scripted store, a fake passwords side, and
// a model over a fake scheduler, a fixed clock and settings in a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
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
  void Forget(Done<void> done) override { Refuse("forget", std::move(done)); }
  void SetSafariPath(std::string, Done<SafariPathResult> done) override { Refuse("setSafariPath", std::move(done)); }
  void SetSafariOff(bool, Done<void> done) override { Refuse("setSafariOff", std::move(done)); }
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
  void Devices(Done<std::vector<Device>> done) override { Refuse("devices", std::move(done)); }
  void TurnOnPasswords(std::string, Done<JSONValue> done) override { Refuse("turnOnPasswords", std::move(done)); }
  void FinishTurnOn(Done<bool> done) override { Refuse("finishTurnOn", std::move(done)); }
  void TurnOffPasswords(Done<void> done) override { Refuse("turnOffPasswords", std::move(done)); }
  void Stop(std::move_only_function<void()> done) override {
    calls.push_back("stop");
    stopped = true;
    done();
  }

 private:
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
    loads++;
    return load_;
  }
  Error Save(const JSONValue&) override { return {}; }
  Error Delete() override { return {}; }
  std::atomic<int> loads{0};

 private:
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

class FakePasswordsSide final : public PasswordsSide {
 public:
  bool link = false;
  PasswordsPhase phase = PasswordsPhase::kOff;
  Health health = Health::kOk;
  bool runner = false;
  std::map<std::string, RuleActivity> activity;

  bool HasLink() const override { return link; }
  PasswordsPhase Phase() const override { return phase; }
  Health OverallHealth() const override { return health; }
  bool RunnerActive() const override { return runner; }
  std::map<std::string, RuleActivity> ActivityByRule() const override { return activity; }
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

inline Time At(std::string_view rfc3339) { return ParseRFC3339(rfc3339).value(); }

class ModelTest : public ::testing::Test {
 protected:
  std::unique_ptr<AppModel> Make(Environment env = {}, std::string locale = "en_US") {
    AppModel::Deps d;
    d.exec = MainExecutor::Shared();
    d.scheduler = scheduler;
    d.settings = settings;
    d.log = sink;
    d.clock = &clock;
    d.passwords = passwords;
    d.env = std::move(env);
    d.distributed = false;
    d.exe_dir = tmp.path();
    d.locale = std::move(locale);
    d.store = std::make_shared<MemoryDeviceStore>();
    d.safari = safari;
    d.wake = [](std::function<void()>) { return std::unique_ptr<WakeSource>(); };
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
