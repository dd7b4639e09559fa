// A core for the setup flow whose answers the test scripts, and stores that fail on purpose.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/model/model_helpers.h"
#include "setup/setup_model.h"

namespace vn::app::testing {

// Most operations log themselves in `calls` and answer from a public field, which a test sets
// before the call. The answer comes inside the call itself, except for Create and Join while
// `hold` is set. Version, Devices, Stop and the password operations answer with fixed values and
// leave no trace in `calls`.
class SetupCore final : public CoreAPI {
 public:
  std::vector<std::string> calls;  // "create(<secret>)", "join(<secret>,replace)", ...
  Result<app::NewSecret> secret = Secret24();
  Result<JSONValue> identity = JSONValue::Object({{"device", JSONValue::String("d1")}});
  Result<JSONValue> joined = JSONValue::Object({{"device", JSONValue::String("d2")}});
  Result<SafariPathResult> safariPath = SafariPathResult{true, true, false};
  Result<CoreStatus> status = StatusOf(true, true);
  Result<void> unlock = {};
  Result<void> safariOff = {};
  // While set, create and join wait in `held` until the test answers them.
  bool hold = false;
  std::vector<std::move_only_function<void()>> held;

  // The word at index i is "w" followed by i + 1, so a test can work out the right entry for any
  // position it is asked for.
  static app::NewSecret Secret24() {
    app::NewSecret s;
    for (int i = 1; i <= 24; i++) s.words.push_back("w" + std::to_string(i));
    s.kit = "vantrel:v1:" + std::string(52, 'A');
    return s;
  }

  void Version(Done<std::string> done) override { done(std::string("1")); }
  void Status(Done<CoreStatus> done) override {
    calls.push_back("status");
    done(status);
  }
  void NewSecret(Done<app::NewSecret> done) override {
    calls.push_back("newSecret");
    done(secret);
  }
  void Create(std::string s, Done<JSONValue> done) override {
    calls.push_back("create(" + s + ")");
    Answer(std::move(done), identity);
  }
  void Join(std::string s, bool replace, Done<JSONValue> done) override {
    calls.push_back("join(" + s + (replace ? ",replace)" : ")"));
    Answer(std::move(done), joined);
  }
  void Unlock(JSONValue, Done<void> done) override {
    calls.push_back("unlock");
    done(unlock);
  }
  void Forget(Done<void> done) override {
    calls.push_back("forget");
    done(Result<void>{});
  }
  void SetSafariPath(std::string path, Done<SafariPathResult> done) override {
    calls.push_back("setSafariPath(" + path + ")");
    done(safariPath);
  }
  void SetSafariOff(bool, Done<void> done) override {
    calls.push_back("setSafariOff");
    done(safariOff);
  }
  void Sync(bool, Done<SyncResult> done) override {
    calls.push_back("sync");
    done(ScriptedCore::Ok());
  }
  void Devices(Done<std::vector<Device>> done) override { done(std::vector<Device>{}); }
  void TurnOnPasswords(std::string, Done<JSONValue> done) override { done(JSONValue()); }
  void FinishTurnOn(Done<bool> done) override { done(false); }
  void TurnOffPasswords(Done<void> done) override { done(Result<void>{}); }
  void Stop(std::move_only_function<void()> done) override { done(); }

  // Answers run in the order the calls came. `hold` is dropped and the list moved out first,
  // because an answer may lead straight to another Create or Join: that one must be answered at
  // once and must not grow the list during the loop.
  void Release() {
    hold = false;
    auto h = std::move(held);
    held.clear();
    for (auto& f : h) f();
  }

 private:
  // The result is taken by value, so a held call gives the answer that was set when it was made,
  // even if the test changes the field before Release.
  void Answer(Done<JSONValue> done, Result<JSONValue> r) {
    if (hold) {
      held.push_back([done = std::move(done), r = std::move(r)]() mutable { done(std::move(r)); });
      return;
    }
    done(std::move(r));
  }
};

// A store whose saves fail with the keyring's error until `refusals` runs out, and whose Prepare
// answers `prepare`; keeps what a save kept. Used from the keychain queue: guarded by a lock.
class RefusingStore final : public DeviceStore {
 public:
  Result<std::optional<JSONValue>> Load() override {
    std::lock_guard lock(mu);
    return saved;
  }
  // Counts refused saves too, so `saves` is the number of attempts. With refusals at 2 the first
  // two fail and the third is kept.
  Error Save(const JSONValue& v) override {
    std::lock_guard lock(mu);
    saves++;
    if (refusals > 0) {
      refusals--;
      return MakeKeychainError("the collection is locked");
    }
    saved = v;
    return {};
  }
  Error Delete() override { return {}; }
  Error Prepare() override {
    std::lock_guard lock(mu);
    prepares++;
    return prepare;
  }

  std::mutex mu;
  // More than a test uses up, so by default no save succeeds.
  int refusals = 1000;
  int saves = 0, prepares = 0;
  Error prepare;
  std::optional<JSONValue> saved;
};

// The setup model over an app model with the scripted core; draws from `draws` in turn.
class SetupTest : public ModelTest {
 protected:
  void SetUp() override {
    app = Make();
    app->core = core;
    SetupModel::Deps d;
    d.settings = settings;
    d.safari = safari;
    d.picker = picker;
    // Takes the draws in turn and starts over at the end; with none set it gives 0. The remainder
    // keeps a draw below the bound asked for, so 17 with a bound of 5 becomes 2.
    d.random = [this](uint64_t bound) -> uint64_t { return draws.empty() ? 0 : draws[next++ % draws.size()] % bound; };
    setup = std::make_unique<SetupModel>(*app, std::move(d));
  }
  void TearDown() override {
    // The setup model was built on a reference to *app, so it goes before the app model is
    // stopped.
    setup.reset();
    app->Stop();
    ModelTest::TearDown();
  }
  // Runs an operation of the model to its end.
  void Do(Async<void> op) { ASSERT_TRUE(RunToEnd(std::move(op))); }

  struct FixedPicker final : FolderPicker {
    // Empty stands for a cancelled chooser, which is the answer until a test sets one.
    std::optional<std::string> answer;
    void Pick(std::move_only_function<void(std::optional<std::string>)> done) override { done(answer); }
  };

  std::shared_ptr<SetupCore> core = std::make_shared<SetupCore>();
  std::shared_ptr<FixedPicker> picker = std::make_shared<FixedPicker>();
  std::vector<uint64_t> draws;
  // Counts draws across calls; a test that sets new draws puts it back to 0 to begin with the
  // first of them.
  size_t next = 0;
  std::unique_ptr<AppModel> app;
  std::unique_ptr<SetupModel> setup;
};

}  // namespace vn::app::testing
