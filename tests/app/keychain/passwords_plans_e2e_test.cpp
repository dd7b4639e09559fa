// Plans, approvals, rule edits and account operations of the passwords model over the real
// `vantrel-passwords --demo rpc`, which the model starts itself.
#include <gtest/gtest.h>

#include <fstream>

#include "../model/model_helpers.h"
#include "model/passwords_model.h"
#include "support/error_matchers.h"

namespace vn::app {
namespace {

using testing::PumpUntil;
using testing::RunToEnd;
using vn::testing::IsError;
using vn::testing::IsOk;

// Takes a PasswordsModel through plans, approvals, rule edits, account changes and an import
// against a demo service, checking both the returned errors and the state the model publishes.
// SetUp starts the model in demo mode and stops its poll loop; Await then turns an asynchronous
// call into a plain value by running the main executor until it ends. CodeOf and MessageOf take
// the service's code and text out of an error. The steps within a test build on each other,
// because the service keeps what earlier calls did: a plan is declined, then applied, then refused
// as spent.
class PlanPosts final : public Notifier {
 public:
  std::vector<std::string> ids;
  bool Available() const override { return true; }
  void RequestAuthorization() override {}
  void Post(const std::string& id, const std::string&, const std::string&) override { ids.push_back(id); }
  void RemovePasswordsNotifications() override {}
};

// Gives 0 for an error that is not a PasswordsError, so a comparison with one of the negative
// codes fails cleanly.
int64_t CodeOf(const Error& e) {
  const PasswordsError* p = As<PasswordsError>(e);
  return p != nullptr ? p->code : 0;
}
// Falls back to the error's general message, so a failed check still has something to show.
std::string MessageOf(const Error& e) {
  const PasswordsError* p = As<PasswordsError>(e);
  return p != nullptr ? p->message : e.Message();
}

// Takes the pairs by value so that the texts can be moved into SecretText. If a name appears twice
// the first value stays, as emplace does not overwrite.
std::map<std::string, SecretText> Secrets(std::vector<std::pair<std::string, std::string>> pairs) {
  std::map<std::string, SecretText> out;
  for (auto& [name, value] : pairs) out.emplace(name, SecretText(std::move(value)));
  return out;
}

// Fills in just these three fields; the rest of the config keeps its defaults.
ConnectorConfig Config(std::string id, std::string kind, std::string label) {
  ConnectorConfig c;
  c.id = std::move(id);
  c.kind = std::move(kind);
  c.label = std::move(label);
  return c;
}

class DemoPlansTest : public ::testing::Test {
 public:
  void SetUp() override {
    PasswordsModel::Deps pd;
    pd.exec = MainExecutor::Shared();
    pd.clock = &SystemClock();
    pd.log = sink;
    // Each test gets its own state directory, so rules, accounts and held plans start from the
    // demo's initial state.
    pd.make_service = RealPasswordsService(
        Environment{{"VANTREL_PASSWORDS_BIN", VN_PASSWORDS_BIN}, {"VANTREL_DIR", tmp.path() + "/state"}}, false,
        tmp.path(), {.log = sink});
    pd.notifier = [p = posts]() -> Notifier& { return *p; };
    pd.paused = [] { return false; };
    // Offers no key, so the start in SetUp has to succeed without one.
    pd.load_or_create_key = []() -> Result<Bytes> { return Unexpected(Error()); };
    side = std::make_shared<PasswordsModel>(std::move(pd));
    ASSERT_TRUE(RunToEnd(side->Start(std::nullopt, true), std::chrono::seconds(60)));
    ASSERT_EQ(side->phase.get(), PasswordsPhase::kReady) << side->last_error.get().value_or("");
    // Passes run here only when the test asks.
    side->CancelPollLoop();
  }
  void TearDown() override {
    if (side) side->Stop();
    side.reset();
    PumpUntil([] { return false; }, std::chrono::milliseconds(200));
  }

  // Runs a task to its end on the main executor and returns its result. The inner coroutine
  // captures nothing and takes the task as a parameter, so its frame owns the task while it runs.
  // If the task has not ended after 120 seconds the expectation fails and the caller gets the
  // error `out` started with, not a value.
  template <class T>
  Result<T> Await(Async<Result<T>> task) {
    Result<T> out = Unexpected(Error());
    auto keep = [](Async<Result<T>> t, Result<T>* into) -> Async<void> { *into = co_await t; };
    EXPECT_TRUE(RunToEnd(keep(std::move(task), &out), std::chrono::seconds(120)));
    return out;
  }
  // The same for calls that return only an error. `out` starts as ErrPasswords so that a task that
  // never ended can't pass for a success in an IsOk check.
  Error Await(Async<Error> task) {
    Error out = Error(ErrPasswords);
    auto keep = [](Async<Error> t, Error* into) -> Async<void> { *into = co_await t; };
    EXPECT_TRUE(RunToEnd(keep(std::move(task), &out), std::chrono::seconds(120)));
    return out;
  }
  // Returns a copy, which a test can edit without touching the model. The rule must exist, as the
  // pointer is not checked.
  Rule Family() const { return side->rule("family")->rule; }

  vn::testing::TempDir tmp{"pwplans"};
  std::shared_ptr<MemoryLogSink> sink = std::make_shared<MemoryLogSink>();
  std::shared_ptr<PlanPosts> posts = std::make_shared<PlanPosts>();
  std::shared_ptr<PasswordsModel> side;
};

TEST_F(DemoPlansTest, AHeldPlanIsDeclinedThenApproved) {
  Result<RunPlan> plan = Await(side->Plan("family"));
  ASSERT_THAT(plan, IsOk());
  EXPECT_TRUE(plan->needsApproval);
  EXPECT_EQ(plan->guardReason, "2 of 4 target items would be updated or removed (limit 10%)");
  // Pinned exactly, so a change in the demo's data or in what the fingerprint covers shows up
  // here.
  EXPECT_EQ(plan->fingerprint, "8f23b5333b22a0e9");
  // Two creates and two updates. Link actions are left out of this count, unlike in the held count
  // below.
  EXPECT_EQ(plan->ChangeCount(), 4);

  // Declining writes nothing to either side and does not lift the hold; it only marks it as
  // declined.
  ASSERT_THAT(Await(side->Decline(Family(), *plan)), IsOk());
  ASSERT_TRUE(side->rule("family")->held.has_value());
  EXPECT_TRUE(side->rule("family")->held->declined.has_value());
  // The service's count: the 4 item changes and 5 link actions.
  EXPECT_EQ(side->rule("family")->held->changes, 9);
  // Events are kept newest first, so the front one was added by the decline. It gives the plan's
  // count of 4, not the held 9.
  EXPECT_EQ(side->events.get().front().text,
            "Family mirror: you declined 4 changes. Nothing was changed; the rule waits until either side changes.");

  // The next background run is refused as declined: on hold, and nobody is told.
  ASSERT_TRUE(RunToEnd(side->SyncAll(false), std::chrono::seconds(120)));
  ASSERT_TRUE(side->outcomes.get().contains("family"));
  // The kind is the same as for a plan still waiting for an answer; only the message tells the two
  // apart.
  EXPECT_EQ(side->outcomes.get().at("family").kind, RuleOutcome::Kind::kNeedsApproval);
  EXPECT_EQ(side->outcomes.get().at("family").message, "On hold: you declined this change");
  EXPECT_TRUE(posts->ids.empty());

  // Approving the plan the user saw applies it.
  const int64_t generation = side->sync_generation.get();
  // A decline does not use up the plan: the same one can still be approved as long as neither side
  // has changed.
  Result<ApplyResponse> applied = Await(side->ApplyPlan(Family(), *plan));
  ASSERT_THAT(applied, IsOk());
  EXPECT_EQ(applied->result.written, (std::map<std::string, int64_t>{{"create", 2}, {"update", 2}}));
  EXPECT_EQ(applied->result.failed, 0);
  // Refers into the model's outcomes and must not be used after the second ApplyPlan below, which
  // removes this entry.
  const RuleOutcome& o = side->outcomes.get().at("family");
  EXPECT_EQ(o.kind, RuleOutcome::Kind::kApplied);
  // "link" actions count among the applied ones.
  EXPECT_EQ(o.message, "Applied 9 changes");
  // An approved plan counts as one sync, just like a background pass.
  EXPECT_EQ(side->sync_generation.get(), generation + 1);
  EXPECT_FALSE(side->rule_activity.get().contains("family"));
  EXPECT_FALSE(side->rule("family")->held.has_value());

  // The plan is spent: declining it now fails as changed, and nothing of the rule moves.
  Error stale = Await(side->Decline(Family(), *plan));
  EXPECT_THAT(stale, IsError(ErrPasswords));
  EXPECT_EQ(CodeOf(stale), -32002);
  EXPECT_EQ(MessageOf(stale), "the plan changed since it was shown; review it again");
  // A refused decline leaves the earlier outcome standing, whereas the refused approval below
  // clears it.
  EXPECT_EQ(side->outcomes.get().at("family").message, "Applied 9 changes");
  Result<ApplyResponse> again = Await(side->ApplyPlan(Family(), *plan));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(CodeOf(again.error()), -32002);
  // A failed approval leaves the rule without an outcome until its next run.
  EXPECT_FALSE(side->outcomes.get().contains("family"));
  EXPECT_FALSE(side->rule_activity.get().contains("family"));
}

TEST_F(DemoPlansTest, RuleEditsReachTheService) {
  Rule copy = Family();
  copy.id = "family-2";
  copy.name = "Second family";
  copy.enabled = false;
  // SaveRule goes by the id: a new id adds a rule at the end of the list, and a known one, as in
  // the second save, replaces that rule.
  ASSERT_THAT(Await(side->SaveRule(copy)), IsOk());
  ASSERT_NE(side->rule("family-2"), nullptr);
  EXPECT_EQ(side->status.get()->rules.back().rule.id, "family-2");
  copy.name = "Renamed";
  ASSERT_THAT(Await(side->SaveRule(copy)), IsOk());
  EXPECT_EQ(side->rule("family-2")->rule.name, "Renamed");
  ASSERT_THAT(Await(side->DeleteRule("family-2")), IsOk());
  EXPECT_EQ(side->rule("family-2"), nullptr);
  EXPECT_NE(side->rule("family"), nullptr);
  // A rule the service can't take: refused, and the list stays as it was.
  Rule bad = Family();
  bad.id = "bad";
  bad.source.connector = "nobody";
  Error refused = Await(side->SaveRule(bad));
  EXPECT_THAT(refused, IsError(ErrPasswords));
  EXPECT_EQ(side->rule("bad"), nullptr);
  // The demo's own two rules, with neither the deleted nor the refused one among them.
  EXPECT_EQ(side->status.get()->rules.size(), 2u);
}

TEST_F(DemoPlansTest, AccountsAreAddedChangedAndRemoved) {
  ASSERT_THAT(Await(side->AddConnector(Config("spare", "fake", "Spare"), {})), IsOk());
  ASSERT_NE(side->connector("spare"), nullptr);
  EXPECT_EQ(side->connector("spare")->label, "Spare");
  // The id picks the account and stays the same; only the label changes.
  ASSERT_THAT(Await(side->UpdateConnector(Config("spare", "fake", "Spare two"))), IsOk());
  EXPECT_EQ(side->connector("spare")->label, "Spare two");
  EXPECT_TRUE(side->credentials_changed.get().contains("spare"));

  // A demo account takes no token: refused, and nothing after it is sent.
  side->credentials_changed.set({});
  // The set of changed accounts was emptied just before, so finding it empty afterwards shows that
  // a refused secret does not mark the account.
  Error token = Await(side->SetSecrets("spare", Secrets({{"token", "abc"}})));
  EXPECT_THAT(token, IsError(ErrPasswords));
  EXPECT_EQ(CodeOf(token), -32602);
  EXPECT_TRUE(side->credentials_changed.get().empty());

  ASSERT_THAT(Await(side->RemoveConnector("spare")), IsOk());
  EXPECT_EQ(side->connector("spare"), nullptr);
  // An account that is not there.
  Error gone = Await(side->UpdateConnector(Config("spare", "fake", "Spare")));
  // An update does not create an account that is missing.
  EXPECT_THAT(gone, IsError(ErrPasswords));
  EXPECT_EQ(side->connector("spare"), nullptr);
  Error lock = Await(side->Lock("nobody"));
  EXPECT_THAT(lock, IsError(ErrPasswords));
}

TEST_F(DemoPlansTest, AHugeSecretIsRefusedWhole) {
  // A Bitwarden account is used here because the demo's fake kind takes no secrets at all.
  ASSERT_THAT(Await(side->AddConnector(Config("bw2", "bitwarden", "Spare Bitwarden"), {})), IsOk());
  side->credentials_changed.set({});
  // One mebibyte, 1 << 20 = 1048576 characters. The refusal has to come back as an ordinary reply
  // with a code, not as a broken link.
  Error huge = Await(side->SetSecrets("bw2", Secrets({{"clientId", std::string(1 << 20, 'k')}})));
  EXPECT_THAT(huge, IsError(ErrPasswords));
  EXPECT_EQ(CodeOf(huge), -32602) << MessageOf(huge);
  EXPECT_TRUE(side->credentials_changed.get().empty());
  ASSERT_NE(side->connector("bw2"), nullptr);
  // An absent list and an empty one both mean that no secret is stored.
  EXPECT_FALSE(side->connector("bw2")->secrets.value_or(std::vector<std::string>{}).size() > 0);
  // The link still works afterwards.
  ASSERT_THAT(Await(side->SetSecrets("bw2", Secrets({{"clientId", "user.1234"}}))), IsOk());
  // The service reports the names of the stored secrets, not their values.
  EXPECT_EQ(side->connector("bw2")->secrets, std::vector<std::string>{"clientId"});
}

TEST_F(DemoPlansTest, TheIntervalIsCheckedAndAFileIsImported) {
  // 30 is below the lowest allowed interval of 60 seconds.
  Error poll = Await(side->SetPollSeconds(30));
  EXPECT_THAT(poll, IsError(ErrPasswords));
  EXPECT_EQ(CodeOf(poll), -32602);
  EXPECT_EQ(MessageOf(poll), "poll interval must be 60-86400 seconds");
  // A refused value must not stay behind as one still waiting to be taken over.
  EXPECT_FALSE(side->pending_poll_seconds.get().has_value());

  const std::string csv = tmp.path() + "/Chrome Passwords.csv";
  {
    // The inner block closes the stream, and so flushes the file, before the import reads it.
    std::ofstream out(csv);
    // A header and one row, hence one item; the comma at the row's end leaves its note empty.
    out << "name,url,username,password,note\n"
        << "example.com,https://example.com/login,ann@example.com,correct horse,\n";
  }
  Result<ImportEvent> event = Await(side->ImportFile(csv, false));
  ASSERT_THAT(event, IsOk());
  EXPECT_EQ(event->items, 1);
  EXPECT_EQ(event->added, 1);
  // The text after << is evaluated only when the check fails, so an empty error is not
  // dereferenced.
  EXPECT_FALSE(event->error.has_value()) << *event->error;
}

}  // namespace
}  // namespace vn::app
