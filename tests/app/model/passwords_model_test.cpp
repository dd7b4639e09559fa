// The passwords model over a service answered step by step: starting (demo, without an
// identity, with one), the status and the selection, stopping, turning off, removing for
// leaving, forgetting, requests whose link went away while they ran, and the activity handed
// over from the link.
#include <gmock/gmock.h>

#include "passwords_helpers.h"

namespace vn::app {
namespace {

using testing::Code;
using testing::CodeOf;
using ::testing::ElementsAre;
using testing::FakeService;
using testing::Identity;
using testing::kStatus;
using testing::PasswordsTest;
using testing::PumpUntil;
using testing::Read;
using vn::testing::IsError;
using vn::testing::IsOk;
using P = PasswordsPhase;

class StartTest : public PasswordsTest {
 protected:
  // Sets the hook after SetUp has built the model. That is early enough, because the link is made
  // in Start and not with the model.
  void ScriptStatus() {
    on_make = [](FakeService& s) { s.Script("status", std::string(kStatus)); };
  }
};

// The first row shows that demo wins over an identity: the identity is there, yet "open" is not
// sent. The key's read counter is checked once after both rows, since the key is shared by both
// models.
TEST_F(StartTest, DemoOrNoIdentitySendsOnlyStatusAndNeverReadsTheKey) {
  ScriptStatus();
  struct Row {
    const char* name;
    std::optional<JSONValue> device;
    bool demo;
  };
  const Row rows[] = {{"demo with an identity", Identity(true), true}, {"no identity", std::nullopt, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Cleared for each row, so that svc() and made speak of this row's link and not the one
    // before.
    services.clear();
    made.clear();
    model = Make();
    ASSERT_TRUE(Run(model->Start(row.device, row.demo)));
    EXPECT_THAT(made, ElementsAre(row.demo ? "demo" : "real"));
    EXPECT_THAT(svc().calls, ElementsAre("status(cached,user)"));
    EXPECT_EQ(model->phase.get(), P::kReady);
    EXPECT_EQ(model->poll_starts(), 1);
    EXPECT_TRUE(model->status.get().has_value());
  }
  EXPECT_EQ(key->loads.load(), 0);
}

TEST_F(StartTest, WithAnIdentityOpensWithTheStoredKeyThenReadsTheStatus) {
  ScriptStatus();
  // Replaces the hook set just above, so the status has to be scripted again next to "open".
  on_make = [](FakeService& s) {
    s.Script("status", std::string(kStatus));
    s.Script("open", std::string(R"({"ok":true})"));
  };
  std::vector<P> phases;
  // Attached before Start, so the list holds the changes alone and not the phase the model began
  // with.
  model->phase.OnChange([&](const P& p) { phases.push_back(p); });
  ASSERT_TRUE(Run(model->Start(Identity(true), false)));
  EXPECT_THAT(svc().calls, ElementsAre("open", "status(cached,user)"));
  EXPECT_EQ(svc().opened_with, Identity(true));
  EXPECT_EQ(svc().key, Base64Encode(Bytes(32, 0x5a)));
  // Base64 writes 4 characters for each 3 bytes begun: 32 bytes make 11 groups, so 44 characters
  // with the padding.
  EXPECT_EQ(svc().key.size(), 44u);
  EXPECT_EQ(key->creates.load(), 0);
  EXPECT_THAT(phases, ElementsAre(P::kStarting, P::kReady));
  EXPECT_EQ(model->poll_starts(), 1);
  EXPECT_TRUE(model->polling());
  EXPECT_EQ(svc().observers, 1);
}

// Each row breaks one step of starting: making the link, reading the key, opening, then the first
// status. The later steps must not be reached, and the log line belongs to the key and "open"
// steps alone. The expected texts also show that code -2 gets wording for the user, while the
// message of -32000 is shown as it came.
TEST_F(StartTest, FailuresBeforeTheFirstStatusEndFailedWithoutALoop) {
  struct Row {
    const char* name;
    std::function<void(StartTest&)> arrange;
    std::string last_error;
    // Not compared when making the service failed, as there is no service to ask.
    std::vector<std::string> calls;  // of the link, when one was made
    bool logged;                     // "passwords open failed"
  };
  const Row rows[] = {
      {"the program is missing",
       [](StartTest& t) { t.make_error = MakePasswordsError(-1, std::string(PasswordsRPC::kMissing)); },
       std::string(PasswordsRPC::kMissing),
       {},
       false},
      {"the keyring refuses",
       [](StartTest& t) { t.key->stored = Unexpected(MakeKeychainError("locked")); },
       "The Keychain refused: locked",
       {},
       true},
      {"open is refused",
       [](StartTest& t) { t.on_make = [](FakeService& s) { s.Script("open", Unexpected(Code(-32000, "bad key"))); }; },
       "bad key",
       {"open"},
       true},
      {"the first status times out",
       [](StartTest& t) {
         // "open" succeeds here, so the failure comes from the status alone and no "open failed"
         // line is expected.
         t.on_make = [](FakeService& s) {
           s.Script("open", std::string(R"({"ok":true})"));
           s.Script("status", Unexpected(Code(-2, "status timed out.")));
         };
       },
       "Vantrel's passwords helper didn't answer in time; it may still be busy with a long sync. Try again in a "
       "moment.",
       {"open", "status(cached,user)"},
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Everything a row may arrange is put back first, because each arrange sets its own fault and
    // does not undo the previous one.
    services.clear();
    make_error = Error();
    on_make = nullptr;
    key->stored = std::optional<Bytes>(Bytes(32, 0x5a));
    // A new sink has to be in place before Make hands it to the model. With the old one, a line
    // logged by an earlier row would count for this one.
    sink = std::make_shared<MemoryLogSink>();
    row.arrange(*this);
    model = Make();
    ASSERT_TRUE(Run(model->Start(Identity(true), false)));
    EXPECT_EQ(model->phase.get(), P::kFailed);
    EXPECT_EQ(model->last_error.get(), std::optional<std::string>(row.last_error));
    EXPECT_FALSE(model->polling());
    EXPECT_EQ(model->poll_starts(), 0);
    // With no service made, svc() would throw instead of failing an expectation.
    if (!services.empty()) {
      EXPECT_EQ(svc().calls, row.calls);
    }
    // Other log entries are passed over. A matching one must carry the same message as last_error
    // and must not be marked public, since it quotes an error's text.
    bool logged = false;
    for (const LogEntry& e : sink->Entries()) {
      if (e.text.starts_with("passwords open failed: ")) {
        logged = true;
        EXPECT_EQ(e.level, LogLevel::Error);
        EXPECT_EQ(e.category, "app");
        EXPECT_FALSE(e.is_public);
        EXPECT_EQ(e.text, "passwords open failed: " + row.last_error);
      }
    }
    EXPECT_EQ(logged, row.logged);
  }
  // A keyring that refuses never has a key made in its place.
  EXPECT_EQ(key->creates.load(), 0);
}

// The first Start leaves a link and a running loop. Failing a later status with -1 then gives a
// failed side that still has its link, the state in which starting again must reuse what is there.
TEST_F(StartTest, AgainWithALinkAddsNoObserverAndKeepsThePhaseUntilTheAnswer) {
  on_make = [](FakeService& s) { s.Script("status", std::string(kStatus)); };
  ASSERT_TRUE(Run(model->Start(std::nullopt, false)));
  // A later status fails with -1: failed, with the link still there.
  svc().Script("status", Unexpected(Code(-1, "Vantrel's passwords helper isn't running.")));
  ASSERT_TRUE(Run(model->Refresh(PasswordsRPC::Priority::kBackground, false)));
  EXPECT_EQ(model->phase.get(), P::kFailed);
  // Without its script the next status waits, which holds Start halfway so that the phase can be
  // checked before the answer.
  svc().Unscript("status");

  auto ended = Begin(model->Start(std::nullopt, false), [&] { return svc().Waits("status"); });
  EXPECT_EQ(model->phase.get(), P::kFailed);
  // Still one service and one observer: the second Start neither made another link nor observed
  // the same one twice.
  EXPECT_EQ(made.size(), 1u);
  EXPECT_EQ(svc().observers, 1);
  ASSERT_TRUE(svc().Answer<StatusResult>("status", std::string(kStatus)));
  ASSERT_TRUE(PumpUntil([&] { return *ended; }));
  EXPECT_EQ(model->phase.get(), P::kReady);
  EXPECT_EQ(model->last_error.get(), std::nullopt);
  EXPECT_EQ(model->poll_starts(), 1);  // the loop was running already
}

// Publishes from a second thread, as the link does, while core changes are collected in this test.
// Getting 50 entries numbered 1 to 50 shows that none is merged, lost or overtaken on the way.
TEST_F(StartTest, ActivityReachesCoreInTheOrderPublished) {
  on_make = [](FakeService& s) { s.Script("status", std::string(kStatus)); };
  ASSERT_TRUE(Run(model->Start(std::nullopt, false)));
  std::vector<int64_t> serials;
  model->core.OnChange([&](const PasswordsRPC::Activity& a) { serials.push_back(a.serial); });
  std::thread link([&] {
    for (int64_t i = 1; i <= 50; i++) svc().Publish({.label = "Checking accounts", .user = true, .serial = i});
  });
  // All 50 are published before the test starts pumping, so the wait below depends on the
  // hand-over alone.
  link.join();
  ASSERT_TRUE(PumpUntil([&] { return model->core.get().serial == 50; }));
  ASSERT_EQ(serials.size(), 50u);
  for (size_t i = 0; i < serials.size(); i++) EXPECT_EQ(serials[i], static_cast<int64_t>(i + 1));
}

class RefreshTest : public PasswordsTest {
 protected:
  // The hook is set after the base has built the model and before Start makes the link. Each test
  // then begins ready, with the status of kStatus and one service that goes on answering it.
  void SetUp() override {
    PasswordsTest::SetUp();
    on_make = [](FakeService& s) { s.Script("status", std::string(kStatus)); };
    ASSERT_TRUE(Run(model->Start(std::nullopt, false)));
  }
};

// An interval the user chose stays pending until the status reports the same number. With 600
// reported, a pending 600 is cleared, while a pending 30 stays 30.
TEST_F(RefreshTest, PendingIntervalIsClearedOnlyWhenTheServiceReportsIt) {
  struct Row {
    std::optional<int64_t> pending;
    std::optional<int64_t> after;
  };
  // The status reports 600.
  const Row rows[] = {{600, std::nullopt}, {30, 30}, {std::nullopt, std::nullopt}};
  for (const Row& row : rows) {
    model->pending_poll_seconds = row.pending;
    ASSERT_TRUE(Run(model->Refresh(PasswordsRPC::Priority::kUser, false)));
    EXPECT_EQ(model->pending_poll_seconds.get(), row.after) << row.pending.value_or(-1);
  }
  // Neither side has one: both absent count as equal.
  svc().Script("status",
               std::string(R"({"version":"1","dir":"/p","demo":false,"stateReady":true,"connectors":[],"rules":[]})"));
  // The status scripted above has no pollSeconds, so neither side names an interval.
  model->pending_poll_seconds = std::nullopt;
  ASSERT_TRUE(Run(model->Refresh(PasswordsRPC::Priority::kUser, true)));
  EXPECT_EQ(svc().calls.back(), "status(refresh,user)");
  EXPECT_EQ(model->pending_poll_seconds.get(), std::nullopt);
}

// An id missing from the status moves the selection to the list it belonged to: accounts to the
// sources, rules to the rules. The new-account pane also carries "gone" and must stay, so the
// check has to look at the kind of pane and not just the id.
TEST_F(RefreshTest, SelectionOfAVanishedAccountOrRuleMoves) {
  using K = SettingsPane::Kind;
  struct Row {
    SettingsPane before;
    SettingsPane after;
  };
  const Row rows[] = {
      {{K::kAccount, "gone"}, {K::kSources, ""}}, {{K::kAccount, "bw"}, {K::kAccount, "bw"}},
      {{K::kRule, "gone"}, {K::kRules, ""}},      {{K::kRule, "r2"}, {K::kRule, "r2"}},
      {{K::kNewRule, ""}, {K::kNewRule, ""}},     {{K::kNewAccount, "gone"}, {K::kNewAccount, "gone"}},
      {{K::kActivity, ""}, {K::kActivity, ""}},
  };
  for (const Row& row : rows) {
    model->selection = row.before;
    ASSERT_TRUE(Run(model->Refresh(PasswordsRPC::Priority::kUser, false)));
    // The restore key of the pane before names the failing row.
    EXPECT_EQ(model->selection.get(), std::optional<SettingsPane>(row.after)) << row.before.restoreKey();
  }
  // A refresh must not select anything by itself.
  model->selection = std::nullopt;
  ASSERT_TRUE(Run(model->Refresh(PasswordsRPC::Priority::kUser, false)));
  EXPECT_EQ(model->selection.get(), std::nullopt);
}

TEST_F(RefreshTest, AFailureKeepsTheStatusAndThePhaseUnlessItsCodeIsMinusOne) {
  // A copy, since the failing refreshes below could change the status the model holds.
  const std::vector<ConnectorStatus> before = model->status.get()->connectors;
  svc().Script("status", Unexpected(Code(-32000, "the service is confused")));
  ASSERT_TRUE(Run(model->Refresh(PasswordsRPC::Priority::kUser, false)));
  EXPECT_EQ(model->phase.get(), P::kReady);
  EXPECT_EQ(model->last_error.get(), std::optional<std::string>("the service is confused"));
  // Stops the test here, as the next lines dereference the status.
  ASSERT_TRUE(model->status.get());
  EXPECT_EQ(model->status.get()->connectors, before);
  EXPECT_EQ(model->status.get()->pollSeconds, std::optional<int64_t>(600));

  // The same failing request with code -1 means the helper is gone, so the phase turns to failed.
  // The message is replaced by wording for the user, where -32000 kept its own.
  svc().Script("status", Unexpected(Code(-1, "Vantrel's passwords helper stopped (status 9).")));
  ASSERT_TRUE(Run(model->Refresh(PasswordsRPC::Priority::kUser, false)));
  EXPECT_EQ(model->phase.get(), P::kFailed);
  EXPECT_EQ(
      model->last_error.get(),
      std::optional<std::string>("Vantrel's passwords helper stopped unexpectedly. It restarts by itself; try again."));
}

// The model has not been started, so no service exists and the error comes from the model itself.
TEST_F(PasswordsTest, WithoutALinkRefreshFailsWithTheNotOpenError) {
  ASSERT_TRUE(Run(model->Refresh(PasswordsRPC::Priority::kUser, false)));
  EXPECT_EQ(model->phase.get(), P::kFailed);
  EXPECT_EQ(model->last_error.get(), std::optional<std::string>(kPasswordsNotOn));
  // Stop without a link only ends the loop and the phase.
  model->Stop();
  // Stopping changes the phase and leaves last_error, so the reason can still be read afterwards.
  EXPECT_EQ(model->phase.get(), P::kOff);
  EXPECT_EQ(model->last_error.get(), std::optional<std::string>(kPasswordsNotOn));
}

// Each test begins ready with the loop started once, so a poll_starts of 2 later means that it was
// started again.
class TurnOffTest : public RefreshTest {};

TEST_F(TurnOffTest, WithoutALinkThrowsTheNotOpenErrorAndThePassesRunAgain) {
  model->Stop();
  // The thrown error takes its message from last_error when there is one, with the code -1.
  model->last_error = "It broke.";
  Error e;
  // The model and the result go in as parameters rather than captures, so they live in the
  // coroutine's frame. The pointer to e stays valid because Run finishes the task before the test
  // goes on.
  ASSERT_TRUE(Run([](PasswordsModel* m, Error* out) -> Async<void> {
    auto off = m->TurnOff();
    *out = co_await off;
  }(model.get(), &e)));
  EXPECT_THAT(e, IsError(ErrPasswords));
  EXPECT_EQ(CodeOf(e), -1);
  EXPECT_EQ(e.Message(), "It broke.");
  EXPECT_TRUE(model->polling());
}

TEST_F(TurnOffTest, AFailingServiceKeepsTheLinkAndTheState) {
  // The queue is dropped although the turn-off fails, while the status, the phase and the link
  // survive.
  model->rule_queue.set({{"r1", false, false}});
  svc().Script("turnOff", Unexpected(Code(-32000, "Bitwarden would not sign out")));
  Error e;
  ASSERT_TRUE(Run([](PasswordsModel* m, Error* out) -> Async<void> {
    auto off = m->TurnOff();
    *out = co_await off;
  }(model.get(), &e)));
  EXPECT_THAT(e, IsError(ErrPasswords));
  EXPECT_EQ(e.Message(), "Bitwarden would not sign out");
  EXPECT_TRUE(model->HasLink());
  EXPECT_EQ(model->phase.get(), P::kReady);
  EXPECT_TRUE(model->status.get().has_value());
  EXPECT_TRUE(model->rule_queue.get().empty());
  // Turning off ended the loop, and the failure started it again: one start from SetUp and one
  // from here.
  EXPECT_EQ(model->poll_starts(), 2);
  EXPECT_TRUE(model->polling());
  EXPECT_EQ(svc().stops, 0);
}

// Fills the fields by hand, so that an empty value at the end proves it was cleared and not merely
// unused. A field added to the model that must not outlive a turn-off needs a line in both halves.
TEST_F(TurnOffTest, SuccessStopsAndForgetsEverythingListed) {
  using K = SettingsPane::Kind;
  model->Log("Family synced", AppEvent::Kind::kSuccess, "r1");
  model->outcomes.set({{"r1", RuleOutcome{}}});
  model->rule_activity.set({{"r1", RuleActivity::kQueued}});
  model->pass_done = 1;
  model->pass_total = 2;
  model->run_tracks.set({{"r1", RunTrack{}}});
  model->check_results.set({{"r1", CheckResult{}}});
  model->credentials_changed.set({{"bw", clock.Now()}});
  model->write_worked.set({{"bw", clock.Now()}});
  model->containers.set({{"bw", {}}});
  model->known_container_names.set({{"bw", {{"fam", "Family"}}}});
  model->container_errors.set({{"bw", "locked"}});
  model->loading_containers.set(std::set<std::string>{"bw"});
  model->pending_poll_seconds = 120;
  model->prerequisites = Prerequisites{};
  // Copied from the rule while the status still lists it; after the turn-off the lookup gives
  // null.
  model->draft_rule = model->rule("r1")->rule;
  model->pending_removal = SettingsPane{K::kRule, "r1"};
  model->selection = SettingsPane{K::kRule, "r1"};
  model->show_turn_off = true;
  // Leaves a mark in notified(), which has to be cleared too. Otherwise the same notice would be
  // held back after the passwords are turned on again.
  model->NotifyOnce(PasswordsModel::Notice::kBlocked, "r1");
  // Read after the fields are filled, so the check below measures the rise made by the turn-off
  // alone.
  const int64_t generation = model->sync_generation.get();

  svc().Script("turnOff", std::string(R"({"ok":true})"));
  Error e;
  ASSERT_TRUE(Run([](PasswordsModel* m, Error* out) -> Async<void> {
    auto off = m->TurnOff();
    *out = co_await off;
  }(model.get(), &e)));
  EXPECT_THAT(e, IsOk());
  EXPECT_EQ(svc().stops, 1);
  EXPECT_FALSE(model->HasLink());
  EXPECT_FALSE(model->polling());
  EXPECT_EQ(model->phase.get(), P::kOff);
  EXPECT_FALSE(model->status.get().has_value());
  EXPECT_EQ(model->rule("r1"), nullptr);
  EXPECT_EQ(model->last_error.get(), std::nullopt);
  EXPECT_TRUE(model->events.get().empty());
  EXPECT_TRUE(model->outcomes.get().empty());
  EXPECT_TRUE(model->rule_activity.get().empty());
  EXPECT_EQ(model->pass_done.get(), 0);
  EXPECT_EQ(model->pass_total.get(), 0);
  EXPECT_TRUE(model->run_tracks.get().empty());
  EXPECT_TRUE(model->check_results.get().empty());
  EXPECT_TRUE(model->credentials_changed.get().empty());
  EXPECT_TRUE(model->write_worked.get().empty());
  EXPECT_TRUE(model->containers.get().empty());
  EXPECT_TRUE(model->known_container_names.get().empty());
  EXPECT_TRUE(model->container_errors.get().empty());
  EXPECT_EQ(model->prerequisites.get(), std::nullopt);
  EXPECT_EQ(model->draft_rule.get(), std::nullopt);
  EXPECT_EQ(model->pending_removal.get(), std::nullopt);
  EXPECT_TRUE(model->notified().empty());
  EXPECT_EQ(notifier->removals, 1);
  // The selected rule is gone with the status, so the selection falls back to the general pane
  // instead of pointing to nothing.
  EXPECT_EQ(model->selection.get(), std::optional<SettingsPane>(SettingsPane::General()));
  EXPECT_EQ(model->sync_generation.get(), generation + 1);
  // Kept.
  EXPECT_EQ(model->loading_containers.get(), std::set<std::string>{"bw"});
  // Set to 120 above and unlike the 600 of the status, so a value that was reset or overwritten
  // would show.
  EXPECT_EQ(model->pending_poll_seconds.get(), std::optional<int64_t>(120));
  EXPECT_TRUE(model->show_turn_off.get());
}

// The turn-off itself must still succeed when the notifier is not available; just the call to
// remove notifications is left out.
TEST_F(TurnOffTest, WithoutNotificationsNothingIsRemoved) {
  notifier->available = false;
  svc().Script("turnOff", std::string(R"({"ok":true})"));
  ASSERT_TRUE(Run([](PasswordsModel* m) -> Async<void> {
    auto off = m->TurnOff();
    Error e = co_await off;
    EXPECT_THAT(e, IsOk());
  }(model.get())));
  EXPECT_EQ(notifier->removals, 0);
}

class LeavingTest : public PasswordsTest {
 protected:
  // Runs the removal to its end and returns its warnings or its error. It starts from an empty
  // success, so the Run expectation is what catches a task that never finished.
  Result<std::vector<std::string>> Remove(std::optional<JSONValue> device) {
    Result<std::vector<std::string>> out = std::vector<std::string>{};
    EXPECT_TRUE(
        Run([](PasswordsModel* m, std::optional<JSONValue> d, Result<std::vector<std::string>>* o) -> Async<void> {
          auto remove = m->RemoveForLeaving(std::move(d));
          *o = co_await remove;
        }(model.get(), std::move(device), &out)));
    return out;
  }
  // A failed side with its link.
  void Failed() {
    // Opening works and the first status fails. With no earlier status to fall back on, even the
    // code -32000 ends in failed, while the link stays.
    on_make = [](FakeService& s) {
      s.Script("open", std::string(R"({"ok":true})"));
      s.Script("status", Unexpected(Code(-32000, "no")));
      s.Script("turnOff", std::string(R"({"ok":true})"));
    };
    ASSERT_TRUE(Run(model->Start(Identity(true), false)));
    ASSERT_EQ(model->phase.get(), P::kFailed);
    ASSERT_TRUE(model->HasLink());
  }
};

// Leaving from a failed side stops the old link and makes a second one just to turn off. That link
// is opened when the stored key can be used as it is; otherwise "turnOff" is sent without "open".
// The key is neither made nor replaced, as the side is about to go away.
TEST_F(LeavingTest, InFailedAFreshLinkOpensOnlyWithAStoredKeyOfExactly32Bytes) {
  struct Row {
    const char* name;
    Result<std::optional<Bytes>> stored;
    bool opens;
  };
  const Row rows[] = {
      {"32 bytes", std::optional<Bytes>(Bytes(32, 7)), true},
      {"16 bytes", std::optional<Bytes>(Bytes(16, 7)), false},
      {"33 bytes", std::optional<Bytes>(Bytes(33, 7)), false},
      {"nothing stored", std::optional<Bytes>(), false},
      {"the keyring refuses", Unexpected(MakeKeychainError("locked")), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    services.clear();
    made.clear();
    model = Make();
    Failed();
    // Set after Failed(), so the first link starts with the key from before and the row's key is
    // met by the removal alone.
    key->stored = row.stored;
    // Both counters are read after Failed(), whose own start may load or make a key. The third
    // row, for example, begins with the 16 bytes the second one left, which LoadOrCreate would
    // replace.
    const int loads_before = key->loads.load();
    const int creates_before = key->creates.load();
    Result<std::vector<std::string>> r = Remove(Identity(true));
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->empty());
    ASSERT_EQ(services.size(), 2u);
    EXPECT_EQ(svc(0).stops, 1);
    // The second link lives for the turn-off alone, so its activity is not observed.
    EXPECT_EQ(svc(1).observers, 0);
    EXPECT_THAT(made, ElementsAre("real", "real"));
    if (row.opens) {
      EXPECT_THAT(svc(1).calls, ElementsAre("open", "turnOff(leaving)"));
      // The bytes are the row's own and not the default ones, so the key was read again for the
      // second link and not kept from the first.
      EXPECT_EQ(svc(1).key, Base64Encode(Bytes(32, 7)));
    } else {
      EXPECT_THAT(svc(1).calls, ElementsAre("turnOff(leaving)"));
    }
    EXPECT_EQ(key->loads.load(), loads_before + 1);
    EXPECT_EQ(key->creates.load(), creates_before);
    // What was stored is still there, or still absent, after the removal. A refusing keyring
    // counts as absent on both sides of the comparison.
    EXPECT_EQ(key->stored.has_value() ? key->stored->has_value() : false,
              row.stored.has_value() && row.stored->has_value());
    EXPECT_FALSE(model->HasLink());
    EXPECT_EQ(model->phase.get(), P::kOff);
    EXPECT_EQ(svc(1).stops, 1);
  }
}

// An identity is given, but a side that is ready already has a usable link. So no second service
// is made, no "open" is sent and the key is not read.
TEST_F(LeavingTest, AnOpenSideUsesItsLinkAndReturnsTheWarnings) {
  on_make = [](FakeService& s) {
    s.Script("status", std::string(kStatus));
    s.Script("turnOff", std::string(R"({"ok":true,"warnings":["Bitwarden stayed signed in"]})"));
  };
  ASSERT_TRUE(Run(model->Start(std::nullopt, false)));
  Result<std::vector<std::string>> r = Remove(Identity(true));
  ASSERT_TRUE(r.has_value());
  EXPECT_THAT(*r, ElementsAre("Bitwarden stayed signed in"));
  EXPECT_EQ(services.size(), 1u);
  EXPECT_THAT(svc().calls, ElementsAre("status(cached,user)", "turnOff(leaving)"));
  EXPECT_FALSE(model->status.get().has_value());
  EXPECT_EQ(key->loads.load(), 0);
}

// Unlike a plain turn-off, which keeps everything when the service fails, leaving clears the side
// first and then passes the error on.
TEST_F(LeavingTest, AFailedTurnOffStillStopsAndForgetsThenThrows) {
  on_make = [](FakeService& s) {
    s.Script("status", std::string(kStatus));
    s.Script("turnOff", Unexpected(Code(-2, "turnOff timed out.")));
  };
  ASSERT_TRUE(Run(model->Start(std::nullopt, false)));
  // Gives the model an event, so that the empty list at the end means something was cleared.
  model->Log("something", AppEvent::Kind::kInfo);
  Result<std::vector<std::string>> r = Remove(std::nullopt);
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r, IsError(ErrPasswords));
  EXPECT_EQ(CodeOf(r.error()), -2);
  EXPECT_FALSE(model->HasLink());
  EXPECT_EQ(svc().stops, 1);
  EXPECT_EQ(model->phase.get(), P::kOff);
  EXPECT_FALSE(model->status.get().has_value());
  EXPECT_TRUE(model->events.get().empty());
}

// With no link yet, the removal has to make one and fails there. The error comes back before
// anything is cleared, so the event logged first is still listed, and the key has not been
// touched.
TEST_F(LeavingTest, AMissingProgramIsThrownAndNothingIsForgotten) {
  model->Log("kept", AppEvent::Kind::kInfo);
  make_error = MakePasswordsError(-1, std::string(PasswordsRPC::kMissing));
  Result<std::vector<std::string>> r = Remove(Identity(true));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), PasswordsRPC::kMissing);
  EXPECT_EQ(model->events.get().size(), 1u);
  EXPECT_EQ(key->loads.load(), 0);
}

// A request whose link was dropped while it ran changes nothing.
TEST_F(PasswordsTest, ARequestHeldWhileTheSideStopsChangesNothing) {
  struct Row {
    const char* name;
    Result<std::string> answer;
  };
  const Row rows[] = {
      {"the link's stop fails it", Unexpected(Code(-1, "Vantrel's passwords helper stopped (status 15)."))},
      {"it succeeds", std::string(kStatus)},
  };
  // The sink is shared by the rows, so its emptiness at the end of each covers the earlier ones
  // too.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    services.clear();
    notifier->posts.clear();
    model = Make();
    // The list is checked first because svc() throws while no service has been made.
    auto ended = Begin(model->Start(std::nullopt, false), [&] { return !services.empty() && svc().Waits("status"); });
    model->Stop();
    EXPECT_EQ(model->phase.get(), P::kOff);
    // The fake leaves requests waiting when it is stopped, so the late answer is given by hand,
    // once as an error and once as a good status. Neither may bring the phase, the status or the
    // loop back.
    ASSERT_TRUE(svc().Answer<StatusResult>("status", row.answer));
    ASSERT_TRUE(PumpUntil([&] { return *ended; }));
    EXPECT_EQ(model->phase.get(), P::kOff);
    EXPECT_EQ(model->last_error.get(), std::nullopt);
    EXPECT_FALSE(model->status.get().has_value());
    EXPECT_FALSE(model->polling());
    EXPECT_EQ(model->poll_starts(), 0);
    EXPECT_TRUE(sink->Entries().empty());
  }
}

TEST_F(PasswordsTest, ATurnOffHeldWhileTheSideIsRestartedIsSuperseded) {
  on_make = [](FakeService& s) { s.Script("status", std::string(kStatus)); };
  ASSERT_TRUE(Run(model->Start(std::nullopt, false)));
  // Shared with the coroutine, which could outlive this test's frame if an assertion returned
  // early.
  auto e = std::make_shared<Error>();
  auto ended = Begin(
      [](PasswordsModel* m, std::shared_ptr<Error> out) -> Async<void> {
        auto off = m->TurnOff();
        *out = co_await off;
      }(model.get(), e),
      [&] { return svc().Waits("turnOff"); });
  // Takes the link away while "turnOff" still waits on it, so the next Start has to make a second
  // one. Holding it here keeps the old link alive until its answer is delivered.
  std::shared_ptr<PasswordsLink> taken = model->TakeLink();
  ASSERT_TRUE(Run(model->Start(std::nullopt, false)));
  // Service 0 is the old link. Its success must not clear the side that now runs on service 1, so
  // the caller gets the superseded error instead.
  ASSERT_TRUE(svc(0).Answer<TurnOffResult>("turnOff", std::string(R"({"ok":true})")));
  ASSERT_TRUE(PumpUntil([&] { return *ended; }));
  EXPECT_THAT(*e, IsError(ErrSuperseded));
  EXPECT_TRUE(model->HasLink());
  EXPECT_EQ(model->phase.get(), P::kReady);
  EXPECT_TRUE(model->status.get().has_value());
}

// Sets a status directly, with no service involved. An empty one takes the phase back to off, and
// the lookups find nothing.
TEST_F(PasswordsTest, PreviewSetsTheStatusAndThePhase) {
  model->Preview(Read<StatusResult>(kStatus));
  EXPECT_EQ(model->phase.get(), P::kReady);
  EXPECT_EQ(model->RuleName("r1"), "Family");
  model->Preview(std::nullopt);
  EXPECT_EQ(model->phase.get(), P::kOff);
  EXPECT_EQ(model->rule("r1"), nullptr);
}

// Both lists hold a repeated id with different names, so each lookup shows which entry it takes.
// The first rule's source also names an account that is not listed, for the case in which no label
// can be found.
TEST_F(PasswordsTest, LookupsGiveTheFirstMatchOfDuplicateIds) {
  model->Preview(Read<StatusResult>(R"({
    "version":"1","dir":"/p","demo":false,"stateReady":true,
    "connectors": [
      {"id": "a", "kind": "fake", "label": "First", "status": "ok"},
      {"id": "a", "kind": "fake", "label": "Second", "status": "locked"}
    ],
    "rules": [
      {"id": "r", "name": "One", "source": {"connector": "x", "container": "y"},
       "target": {"connector": "a", "container": "z"}, "mode": "copy", "enabled": true},
      {"id": "r", "name": "Two", "source": {"connector": "a", "container": "y"},
       "target": {"connector": "a", "container": "z"}, "mode": "copy", "enabled": false}
    ]
  })"));
  EXPECT_EQ(model->connector("a")->label, "First");
  EXPECT_EQ(model->label("a"), "First");
  EXPECT_EQ(model->rule("r")->rule.name, "One");
  EXPECT_EQ(model->RuleName("r"), "One");
  // A rule naming an unknown account and vault: named by the ids.
  EXPECT_EQ(model->EndpointName(model->rule("r")->rule.source), "x \u203a y");
  EXPECT_EQ(model->connector("nobody"), nullptr);
  EXPECT_EQ(model->rule("nothing"), nullptr);
}

TEST_F(PasswordsTest, PollLoopRunsAfterFifteenSecondsThenAtTheInterval) {
  on_make = [](FakeService& s) {
    s.Script("status", std::string(kStatus));
    // The pass that the loop starts sends "apply", and this answers it at once with nothing
    // applied, so the pass can end without help from the test.
    s.Script("apply", std::string(R"({"result":{"applied":0,"failed":0,"notRun":0}})"));
  };
  ASSERT_TRUE(Run(model->Start(std::nullopt, false)));
  ASSERT_TRUE(model->polling());
  // One timer, the loop's first wait.
  EXPECT_EQ(scheduler->pending(), 1u);
  scheduler->Advance(std::chrono::seconds(15));
  // The generation rises from 0 to 1 when the pass is over, so it serves as the sign to go on.
  ASSERT_TRUE(PumpUntil([&] { return model->sync_generation.get() == 1; }));
  // The progress loop ends at its first wake-up after the pass.
  scheduler->Advance(std::chrono::seconds(1));
  // Back to a single timer: the progress loop has ended and the poll loop waits for its next turn.
  ASSERT_TRUE(PumpUntil([&] { return scheduler->pending() == 1u; }));
  EXPECT_FALSE(model->progress_polling());
  // The status reports 600 s, counted from the pass's end: nothing fires before then.
  scheduler->Advance(std::chrono::seconds(598));
  // With the second advanced above, 599 of the 600 seconds have passed, one short of the next
  // pass.
  EXPECT_EQ(scheduler->pending(), 1u);
  model->Stop();
  // Stopping also withdraws the loop's timer, though only once the executor has run, hence the
  // pumping.
  ASSERT_TRUE(PumpUntil([&] { return scheduler->pending() == 0u; }));
}

}  // namespace
}  // namespace vn::app
