// The account, Connect and import operations against a service answered step by step: what each
// sends, what follows a success, and that nothing follows a failure.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "passwords_helpers.h"

namespace vn::app {
namespace {

using namespace vn::app::testing;
using vn::testing::IsError;
using vn::testing::IsOk;
using OutcomeKind = RuleOutcome::Kind;

// Two accounts and the own vault; rules r1 (on bw) and r2 (on kp), both on.
constexpr const char* kAccounts = R"({"version":"1","dir":"/p","demo":false,"stateReady":true,
  "connectors":[{"id":"bw","kind":"bitwarden","label":"Work Bitwarden","status":"ok"},
                {"id":"kp","kind":"keepass","label":"Home KeePass","status":"ok"},
                {"id":"own","kind":"vantrel","label":"","status":"ok"}],
  "rules":[{"id":"r1","name":"Family","source":{"connector":"bw","container":"fam"},
            "target":{"connector":"own","container":"v"},"mode":"mirror","enabled":true},
           {"id":"r2","name":"Home","source":{"connector":"kp","container":"g"},
            "target":{"connector":"own","container":"v"},"mode":"copy","enabled":true}],
  "pollSeconds":600})";

constexpr const char* kOk = R"({"ok":true})";
constexpr const char* kEvent =
    R"({"time":"2026-03-10T12:00:00Z","file":"chrome.csv","source":"Chrome","items":1,"added":1,"duplicates":0,"near":0})";
constexpr const char* kConnect =
    R"({"docker":{"found":true,"running":true},"dir":"/c","credentials":true,"composeFile":true,"containersRunning":2,
        "containersTotal":2,"url":"http://localhost:8080","local":true,"reachable":true})";

// Requests that ScriptAll answers with the bare kOk body. connectStatus and importFile are left
// out because their callers parse a fuller result, so ScriptAll gives them kConnect and kEvent
// instead. An operation added to Rows() needs its request scripted here or there, or it waits for
// an answer that never comes.
const char* const kMethods[] = {"updateConnector", "unlock",          "lock",          "bwLogin",
                                "setSecret",       "removeConnector", "keepassCreate", "addConnector",
                                "keepassAdd",      "connectStart",    "connectStop",   "connectInstallCredentials",
                                "setImportFolder"};

// Builds the secrets argument. The map sorts by name, so the order of the pairs doesn't matter,
// and of two pairs with the same name the first is kept. The pairs come by value so that their
// strings can be moved into SecretText.
std::map<std::string, SecretText> Secrets(std::vector<std::pair<std::string, std::string>> pairs) {
  std::map<std::string, SecretText> out;
  for (auto& [name, value] : pairs) out.emplace(name, SecretText(std::move(value)));
  return out;
}

ConnectorConfig Config(std::string id, std::string kind, std::string label) {
  ConnectorConfig c;
  c.id = std::move(id);
  c.kind = std::move(kind);
  c.label = std::move(label);
  return c;
}

// Drops the value of a result so that operations returning Result<T> fit the Op signature; success
// becomes an empty Error.
template <class T>
Async<Error> ErrorOf(Async<Result<T>> t) {
  Result<T> r = co_await t;
  co_return r ? Error() : r.error();
}

using Op = std::function<Async<Error>(PasswordsModel&)>;

class OpsTest : public PasswordsTest {
 public:
  // Starts the model on a service that answers the given status. The answers are scripted in
  // on_make because they must be in place when the service is made, before Start sends its first
  // request. It uses ASSERT, so on failure it returns early and leaves the calls of the start in
  // place.
  void StartWith(const std::string& status_json) {
    on_make = [status_json](FakeService& s) {
      s.Script("status", status_json);
      s.Script("ping", std::string("{}"));
      // No account has vaults, so a reload after an operation yields an empty list, which can be
      // told from a list a test has put into the model.
      s.Script("listContainers", std::string("[]"));
    };
    ASSERT_TRUE(Run(model->Start(std::nullopt, false)));
    // The requests of the start itself are dropped, so tests compare only what their own operation
    // sent.
    svc().calls.clear();
  }
  // Scripts the operations' own requests with one outcome. A failure is passed on to connectStatus
  // and importFile unchanged, while a success is swapped for a body they can parse. status and
  // listContainers keep their answers from StartWith, so follow-ups succeed even when the
  // operations are scripted to fail.
  void ScriptAll(const Result<std::string>& answer) {
    for (const char* m : kMethods) svc().Script(m, answer);
    svc().Script("connectStatus", answer ? Result<std::string>(std::string(kConnect)) : answer);
    svc().Script("importFile", answer ? Result<std::string>(std::string(kEvent)) : answer);
  }
  // Runs one operation to its end and returns its error. The check is EXPECT because gtest's
  // ASSERT macros can't be used in a function that returns a value.
  Error RunOp(const Op& op) {
    Error out;
    // The coroutine takes its state as parameters and captures nothing: parameters are copied into
    // its frame, whereas captures would live in the lambda object and could be gone when it
    // resumes. The keep lambdas below follow the same rule.
    auto wrap = [](Async<Error> t, Error* into) -> Async<void> { *into = co_await t; };
    EXPECT_TRUE(Run(wrap(op(*model), &out)));
    return out;
  }
  // The model holds its newest event first. Inserting each at the front turns the list round, so
  // tests read it in the order things happened.
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    for (const AppEvent& e : model->events.get())
      out.insert(out.begin(), std::to_string(static_cast<int>(e.kind)) + "|" + e.text);
    return out;
  }
  // Formats an expected line the way Lines() does, with the kind as its number, so a mismatch
  // shows both kind and text.
  static std::string L(AppEvent::Kind k, const std::string& text) {
    return std::to_string(static_cast<int>(k)) + "|" + text;
  }
};

// One operation and its expected effects. The success test and the two failure tests share these
// rows, so calls must begin with the operation's own request and list the follow-ups after it.
struct OpRow {
  const char* name;
  Op op;
  std::vector<std::string> calls;  // after a success; a failure sends only the first
  bool notes_credentials;          // of the account in the first call
  bool drops_vaults;               // of "bw"
};

const std::string kStatusCall = "status(cached,user)";

// Labels in the expected calls show where a name is taken from. updateConnector sends the label
// "Work", but its reload says "Work Bitwarden", the label in the status read in between.
// keepassAdd with an empty label says "Opening " with nothing after it, because that text uses the
// label given, and its reload then says "Home KeePass" from the status.
std::vector<OpRow> Rows() {
  return {
      {"updateConnector",
       [](PasswordsModel& m) { return m.UpdateConnector(Config("bw", "bitwarden", "Work")); },
       {R"(updateConnector({"connector":{"id":"bw","kind":"bitwarden","label":"Work"}}))", kStatusCall,
        "listContainers(bw,refresh,Work Bitwarden)"},
       true,
       true},
      {"lock",
       [](PasswordsModel& m) { return m.Lock("bw"); },
       {R"(lock({"connector":"bw"},Locking Work Bitwarden))", kStatusCall},
       false,
       false},
      {"bwLogin",
       [](PasswordsModel& m) { return m.BwLogin("bw"); },
       {R"(bwLogin({"connector":"bw"},Logging in to Work Bitwarden))", kStatusCall,
        "listContainers(bw,refresh,Work Bitwarden)"},
       false,
       false},
      {"removeConnector",
       [](PasswordsModel& m) { return m.RemoveConnector("bw"); },
       {R"(removeConnector({"connector":"bw"}))", kStatusCall},
       false,
       true},
      {"keepassCreate without a key file",
       [](PasswordsModel& m) { return m.KeepassCreate("/k/new.kdbx", SecretText(std::string("pw 1")), std::nullopt); },
       {R"(keepassCreate({"path":"/k/new.kdbx","password":"pw 1"}))"},
       false,
       false},
      {"keepassCreate with a key file",
       [](PasswordsModel& m) {
         // The keyFile parameter appears only when a path is given; the row before passes nullopt
         // and expects no such key, not an empty one.
         return m.KeepassCreate("/k/new.kdbx", SecretText(std::string("pw")), std::string("/k/key.keyx"));
       },
       {R"(keepassCreate({"path":"/k/new.kdbx","password":"pw","keyFile":"/k/key.keyx"}))"},
       false,
       false},
      {"keepassAdd with an empty label",
       [](PasswordsModel& m) { return m.KeepassAdd(Config("kp", "keepass", ""), SecretText(std::string("pw"))); },
       {R"(keepassAdd({"connector":{"id":"kp","kind":"keepass","label":""},"password":"pw"},Opening ))", kStatusCall,
        "listContainers(kp,refresh,Home KeePass)"},
       true,
       false},
      {"connectInstallCredentials of pasted text",
       [](PasswordsModel& m) { return m.ConnectInstallCredentials(SecretText(std::string("{\"v\":1}"))); },
       {R"(connectInstallCredentials({"content":"{\"v\":1}"}))"},
       false,
       false},
      {"connectInstallCredentials of a file",
       [](PasswordsModel& m) { return m.ConnectInstallCredentialsFile("/c/1password-credentials.json"); },
       {R"(connectInstallCredentials({"path":"/c/1password-credentials.json"}))"},
       false,
       false},
      {"connectStart", [](PasswordsModel& m) { return m.ConnectStart(); }, {"connectStart({})"}, false, false},
      {"connectStop", [](PasswordsModel& m) { return m.ConnectStop(); }, {"connectStop({})"}, false, false},
      {"connectStatus without an account",
       [](PasswordsModel& m) {
         // Without an account the parameters are an empty object. The priority is the caller's
         // choice and shows in the recorded call, which is why this row ends in background and the
         // next in user.
         return ErrorOf(m.ConnectServerStatus(std::nullopt, PasswordsRPC::Priority::kBackground));
       },
       {"connectStatus({},background)"},
       false,
       false},
      {"connectStatus of an account",
       [](PasswordsModel& m) { return ErrorOf(m.ConnectServerStatus("op", PasswordsRPC::Priority::kUser)); },
       {R"(connectStatus({"connector":"op"},user))"},
       false,
       false},
      {"setImportFolder off",
       [](PasswordsModel& m) { return m.SetImportFolder(""); },
       {R"(setImportFolder({"path":""}))", kStatusCall},
       false,
       false},
      {"importFile",
       [](PasswordsModel& m) { return ErrorOf(m.ImportFile("/in/chrome.csv", true)); },
       {R"(importFile({"path":"/in/chrome.csv","delete":true}))", kStatusCall},
       false,
       false},
  };
}

// The rows run one after another on the same started model, so whatever a row may change is reset
// before the next.
TEST_F(OpsTest, EachOperationSendsItsParamsThenItsFollowUps) {
  StartWith(kAccounts);
  for (const OpRow& row : Rows()) {
    SCOPED_TRACE(row.name);
    ScriptAll(std::string(kOk));
    svc().calls.clear();
    model->credentials_changed.set({});
    // A vault list is planted for bw so that dropping it can be seen; without it the check below
    // would pass for an operation that drops nothing.
    model->containers.set({{"bw", {ContainerInfo{"fam", "Family", "vault", std::nullopt, std::nullopt}}}});
    EXPECT_THAT(RunOp(row.op), IsOk());
    EXPECT_EQ(svc().calls, row.calls);
    EXPECT_EQ(model->credentials_changed.get().size(), row.notes_credentials ? 1u : 0u);
    // The old vault list is gone (the reload after an update lists the account afresh: none).
    if (row.drops_vaults) {
      // Both outcomes count as dropped. removeConnector does not list again, so the entry should
      // be missing, while updateConnector lists again and stores the empty answer.
      EXPECT_TRUE(!model->containers.get().contains("bw") || model->containers.get().at("bw").empty());
    }
    // These operations write nothing to the event log on success, unlike Unlock, which has its own
    // tests below.
    EXPECT_TRUE(model->events.get().empty());
  }
}

TEST_F(OpsTest, NothingFollowsAFailedRequest) {
  StartWith(kAccounts);
  for (const OpRow& row : Rows()) {
    SCOPED_TRACE(row.name);
    // Only the operations' own requests fail. status would still answer, so a refresh sent by
    // mistake would show up as a second call instead of hanging the test.
    ScriptAll(Unexpected(MakePasswordsError(-32602, "unknown connector \"bw\"")));
    svc().calls.clear();
    model->credentials_changed.set({});
    model->containers.set({{"bw", {ContainerInfo{"fam", "Family", "vault", std::nullopt, std::nullopt}}}});
    Error err = RunOp(row.op);
    EXPECT_THAT(err, IsError(ErrPasswords));
    EXPECT_EQ(CodeOf(err), -32602);
    EXPECT_EQ(svc().calls, std::vector<std::string>{row.calls.front()});
    EXPECT_TRUE(model->credentials_changed.get().empty());
    // The planted list must survive: vaults are dropped only once the service has accepted the
    // change, so a refused update or removal leaves the screen as it was.
    EXPECT_TRUE(model->containers.get().contains("bw"));
    EXPECT_TRUE(model->events.get().empty());
  }
}

// StartWith is not called, so the model has no service to talk to. The error has to come from the
// model itself, with code -1, and services staying empty proves that no operation starts one on
// demand.
TEST_F(OpsTest, WithoutALinkEveryOperationFailsNotOpenAndSendsNothing) {
  for (const OpRow& row : Rows()) {
    SCOPED_TRACE(row.name);
    Error err = RunOp(row.op);
    EXPECT_EQ(CodeOf(err), -1);
    EXPECT_EQ(As<PasswordsError>(err)->message, "Passwords aren't turned on for this Mac.");
  }
  EXPECT_TRUE(services.empty());
  EXPECT_TRUE(model->events.get().empty());
}

TEST_F(OpsTest, ImportFileReturnsTheEventItGotBeforeRefreshing) {
  StartWith(kAccounts);
  // Without a scripted answer the refresh stays pending, which lets the test look at the operation
  // between its import and its refresh.
  svc().Unscript("status");
  // Starts as a failure, so the check for success passes only if the operation has really
  // delivered an event.
  Result<ImportEvent> event = Unexpected(Error());
  auto keep = [](Async<Result<ImportEvent>> t, Result<ImportEvent>* into) -> Async<void> { *into = co_await t; };
  auto done =
      Begin(keep(model->ImportFile("/in/chrome.csv", false), &event), [&] { return svc().Waits("importFile"); });
  ASSERT_TRUE(svc().Answer<ImportEvent>("importFile", std::string(kEvent)));
  ASSERT_TRUE(PumpUntil([&] { return svc().Waits("status"); }));
  // The import has been answered but the operation is still running: it finishes only after the
  // refresh, so a caller that gets the event also finds the status up to date.
  EXPECT_FALSE(*done);
  ASSERT_TRUE(svc().Answer<StatusResult>("status", std::string(kAccounts)));
  ASSERT_TRUE(PumpUntil([&] { return *done; }));
  ASSERT_THAT(event, IsOk());
  EXPECT_EQ(event->items, 1);
  EXPECT_EQ(event->added, 1);
  EXPECT_EQ(event->source, "Chrome");
}

// ---- secrets and new accounts --------------------------------------------------------------

TEST_F(OpsTest, SetSecretsSendsNonEmptyValuesInNameOrderAndRefreshesOnce) {
  StartWith(kAccounts);
  svc().Script("setSecret", std::string(kOk));
  EXPECT_THAT(RunOp([](PasswordsModel& m) {
                // The names are given out of order on purpose. They are sent as clientId, then
                // clientSecret, since 'I' sorts before 'S'; token is empty and is skipped.
                return m.SetSecrets("bw", Secrets({{"token", ""}, {"clientSecret", "s-2"}, {"clientId", "id-1"}}));
              }),
              IsOk());
  EXPECT_EQ(svc().calls, (std::vector<std::string>{
                             R"(setSecret({"connector":"bw","name":"clientId","value":"id-1"}))",
                             R"(setSecret({"connector":"bw","name":"clientSecret","value":"s-2"}))",
                             kStatusCall,
                         }));
  // The change is noted under the account's id with the time of the test clock, which moves only
  // when a test advances it.
  EXPECT_EQ(model->credentials_changed.get().at("bw"), clock.Now());

  // Nothing to send: one refresh all the same.
  svc().calls.clear();
  model->credentials_changed.set({});
  EXPECT_THAT(RunOp([](PasswordsModel& m) { return m.SetSecrets("bw", {}); }), IsOk());
  EXPECT_EQ(svc().calls, std::vector<std::string>{kStatusCall});
  // An empty set of secrets must not count as a change of credentials, even though the status is
  // read again.
  EXPECT_TRUE(model->credentials_changed.get().empty());
}

TEST_F(OpsTest, EachStoredSecretNotesTheChange) {
  StartWith(kAccounts);
  // Starts as an error so that IsOk at the end proves the operation wrote its result.
  Error err = Error(ErrPasswords);
  auto keep = [](Async<Error> t, Error* into) -> Async<void> { *into = co_await t; };
  auto done = Begin(keep(model->SetSecrets("bw", Secrets({{"clientId", "c"}, {"clientSecret", "s"}})), &err),
                    [&] { return svc().Waits("setSecret"); });
  // The first request is still unanswered. Noting the change now would claim a secret that may yet
  // be refused.
  EXPECT_FALSE(model->credentials_changed.get().contains("bw"));
  ASSERT_TRUE(svc().Answer<OKResponse>("setSecret", std::string(kOk)));
  // setSecret has no scripted answer, so the second secret waits here. By then the first must
  // already be noted, without waiting for the whole series.
  ASSERT_TRUE(PumpUntil([&] { return svc().Waits("setSecret"); }));
  const Time first = clock.Now();
  EXPECT_EQ(model->credentials_changed.get().at("bw"), first);
  // Moves the clock between the two answers so that their times differ; the second success must
  // replace the first time, not keep it.
  clock.Advance(std::chrono::seconds(3));
  ASSERT_TRUE(svc().Answer<OKResponse>("setSecret", std::string(kOk)));
  ASSERT_TRUE(PumpUntil([&] { return *done; }));
  EXPECT_THAT(err, IsOk());
  EXPECT_EQ(model->credentials_changed.get().at("bw"), clock.Now());
  EXPECT_NE(clock.Now(), first);
}

// Of the secrets a, b and c, a is stored and b is refused. c is never sent, and the closing status
// refresh is left out too, so the calls end with b.
TEST_F(OpsTest, AFailedSecretStopsTheSeries) {
  StartWith(kAccounts);
  Error err;
  auto keep = [](Async<Error> t, Error* into) -> Async<void> { *into = co_await t; };
  auto done = Begin(keep(model->SetSecrets("bw", Secrets({{"a", "1"}, {"b", "2"}, {"c", "3"}})), &err),
                    [&] { return svc().Waits("setSecret"); });
  ASSERT_TRUE(svc().Answer<OKResponse>("setSecret", std::string(kOk)));
  ASSERT_TRUE(PumpUntil([&] { return svc().Waits("setSecret"); }));
  ASSERT_TRUE(svc().Answer<OKResponse>("setSecret", Unexpected(MakePasswordsError(-32602, "secret \"b\": too long"))));
  ASSERT_TRUE(PumpUntil([&] { return *done; }));
  EXPECT_EQ(CodeOf(err), -32602);
  EXPECT_EQ(svc().calls, (std::vector<std::string>{
                             R"(setSecret({"connector":"bw","name":"a","value":"1"}))",
                             R"(setSecret({"connector":"bw","name":"b","value":"2"}))",
                         }));
  // The first one went through.
  EXPECT_TRUE(model->credentials_changed.get().contains("bw"));
}

// The expected calls are those of the smaller operations in a row: adding reads the status,
// storing the secrets reads it again, and signing in reads it once more and then lists the vaults.
// With no secrets the second step still refreshes, hence two status calls and nothing between
// them.
TEST_F(OpsTest, AddConnectorSignsInToBitwardenOnlyWhenGivenSecrets) {
  struct Row {
    const char* name;
    const char* kind;
    std::vector<std::pair<std::string, std::string>> secrets;
    std::vector<std::string> after_add;
  };
  const std::string add_bw = R"(addConnector({"connector":{"id":"bw","kind":"bitwarden","label":"Work Bitwarden"}}))";
  const std::string add_fake = R"(addConnector({"connector":{"id":"bw","kind":"fake","label":"Work Bitwarden"}}))";
  // What decides about signing in is whether the set of secrets has entries, not whether a value
  // is sent. {"token", ""} sends no setSecret, since the value is empty, yet bwLogin follows. A
  // kind other than bitwarden stores its token and stops there.
  const std::vector<Row> rows = {
      {"bitwarden without secrets", "bitwarden", {}, {add_bw, kStatusCall, kStatusCall}},
      {"bitwarden with one empty value",
       "bitwarden",
       {{"token", ""}},
       {add_bw, kStatusCall, kStatusCall, R"(bwLogin({"connector":"bw"},Logging in to Work Bitwarden))", kStatusCall,
        "listContainers(bw,refresh,Work Bitwarden)"}},
      {"bitwarden with a key",
       "bitwarden",
       {{"clientId", "c"}},
       {add_bw, kStatusCall, R"(setSecret({"connector":"bw","name":"clientId","value":"c"}))", kStatusCall,
        R"(bwLogin({"connector":"bw"},Logging in to Work Bitwarden))", kStatusCall,
        "listContainers(bw,refresh,Work Bitwarden)"}},
      {"another kind with a token",
       "fake",
       {{"token", "t"}},
       {add_fake, kStatusCall, R"(setSecret({"connector":"bw","name":"token","value":"t"}))", kStatusCall}},
  };
  StartWith(kAccounts);
  ScriptAll(std::string(kOk));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    svc().calls.clear();
    const std::string kind = row.kind;
    // A copy, because the row is const and the values are moved out when the operation is built.
    auto secrets = row.secrets;
    EXPECT_THAT(RunOp([&](PasswordsModel& m) {
                  return m.AddConnector(Config("bw", kind, "Work Bitwarden"), Secrets(std::move(secrets)));
                }),
                IsOk());
    EXPECT_EQ(svc().calls, row.after_add);
  }
}

TEST_F(OpsTest, AnAccountAddedStaysWhenItsSignInFails) {
  StartWith(kAccounts);
  ScriptAll(std::string(kOk));
  // Comes after ScriptAll, which also scripts bwLogin with a success and would otherwise replace
  // this failure.
  svc().Script("bwLogin", Unexpected(MakePasswordsError(-32000, "bw: Invalid API key")));
  Error err = RunOp([](PasswordsModel& m) {
    return m.AddConnector(Config("bw", "bitwarden", "Work Bitwarden"), Secrets({{"clientId", "c"}}));
  });
  EXPECT_EQ(CodeOf(err), -32000);
  // The login being the last call shows that no removeConnector is sent to undo the addition.
  EXPECT_EQ(svc().calls.back(), R"(bwLogin({"connector":"bw"},Logging in to Work Bitwarden))");
  EXPECT_NE(model->connector("bw"), nullptr);
}

// ---- unlock --------------------------------------------------------------------------------

TEST_F(OpsTest, UnlockClearsEveryRulesWaitForAnUnlockThenSyncs) {
  StartWith(kAccounts);
  ScriptAll(std::string(kOk));
  const RuleOutcome waiting{
      OutcomeKind::kNeedsUnlock, "Waiting for unlock", clock.Now(), std::nullopt, std::nullopt, 0};
  const RuleOutcome failed{OutcomeKind::kFailed, "Applied 0, failed 1: x", clock.Now(), std::nullopt, std::nullopt, 1};
  // r3 is not among the accounts' rules and has failed rather than waited. It is there to show
  // that an unlock clears outcomes by their kind and leaves other kinds alone.
  model->outcomes.set({{"r1", waiting}, {"r2", waiting}, {"r3", failed}});
  model->NotifyOnce(PasswordsModel::Notice::kUnlock, "r1");
  model->NotifyOnce(PasswordsModel::Notice::kUnlock, "r2");
  model->NotifyOnce(PasswordsModel::Notice::kRequestFailed, "r1");
  // r2 uses the other account: it is cleared all the same.
  EXPECT_THAT(RunOp([](PasswordsModel& m) { return m.Unlock("bw", SecretText(std::string("master pw"))); }), IsOk());
  // The sync it starts runs on its own; its first run waits here.
  ASSERT_TRUE(PumpUntil([&] { return svc().Waits("apply"); }));
  // Only the first three calls are compared, because the sync adds its own calls after them. apply
  // is unscripted and waits, so the state can be checked before the sync changes any outcome.
  EXPECT_EQ(std::vector<std::string>(svc().calls.begin(), svc().calls.begin() + 3),
            (std::vector<std::string>{
                R"(unlock({"connector":"bw","password":"master pw"},Unlocking Work Bitwarden))",
                kStatusCall,
                "listContainers(bw,refresh,Work Bitwarden)",
            }));
  EXPECT_EQ(Lines(), (std::vector<std::string>{L(AppEvent::Kind::kProgress, "Unlocking Work Bitwarden\u2026"),
                                               L(AppEvent::Kind::kSuccess, "Work Bitwarden unlocked."),
                                               L(AppEvent::Kind::kProgress, "Syncing 2 rules\u2026")}));
  EXPECT_EQ(model->outcomes.get().size(), 1u);
  EXPECT_EQ(model->outcomes.get().at("r3"), failed);
  // The unlock notices of r1 and r2 are forgotten, so a later wait can notify again. The failure
  // notice of r1 stays, since unlocking says nothing about a failed request.
  EXPECT_EQ(model->notified(), (std::set<std::string>{"fail-r1"}));
  // Then a sync of every rule for the user, in a task of its own.
  const std::string nothing = R"({"result":{"applied":0,"failed":0,"notRun":0}})";
  // The runs are answered one at a time, one per enabled rule: r1 and r2 give the two applies
  // counted below.
  ASSERT_TRUE(svc().Answer<ApplyResponse>("apply", nothing));
  ASSERT_TRUE(PumpUntil([&] { return svc().Waits("apply"); }));
  ASSERT_TRUE(svc().Answer<ApplyResponse>("apply", nothing));
  // Waits for the sync to be counted and the runner to be idle, so no third apply can still be on
  // its way when the calls are counted.
  ASSERT_TRUE(PumpUntil([&] { return model->sync_generation.get() == 1 && !model->runner_active.get(); }));
  size_t applies = 0;
  // The comparison gives 0 or 1, so the sum is the number of recorded apply calls.
  for (const std::string& c : svc().calls) applies += c.starts_with("apply(");
  EXPECT_EQ(applies, 2u);
}

// Without a password the request carries no password key at all. After the refusal no status call
// follows and no sync starts, and both the waiting outcome and its notice stay, so the user is not
// notified a second time for the same wait.
TEST_F(OpsTest, AFailedUnlockLogsAndChangesNothing) {
  StartWith(kAccounts);
  const RuleOutcome waiting{
      OutcomeKind::kNeedsUnlock, "Waiting for unlock", clock.Now(), std::nullopt, std::nullopt, 0};
  model->outcomes.set({{"r1", waiting}});
  model->NotifyOnce(PasswordsModel::Notice::kUnlock, "r1");
  svc().Script("unlock", Unexpected(MakePasswordsError(-32000, "wrong master password")));
  Error err = RunOp([](PasswordsModel& m) { return m.Unlock("bw", std::nullopt); });
  EXPECT_EQ(CodeOf(err), -32000);
  EXPECT_EQ(svc().calls, std::vector<std::string>{R"(unlock({"connector":"bw"},Unlocking Work Bitwarden))"});
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         L(AppEvent::Kind::kProgress, "Unlocking Work Bitwarden\u2026"),
                         L(AppEvent::Kind::kFailure, "Couldn't unlock Work Bitwarden: wrong master password"),
                     }));
  EXPECT_TRUE(model->outcomes.get().contains("r1"));
  EXPECT_TRUE(model->notified().contains("unlock-r1"));
}

TEST_F(OpsTest, UnlockSendsAnEmptyPasswordAsGivenAndLogsWithoutALink) {
  StartWith(kAccounts);
  svc().Script("unlock", std::string(kOk));
  // The sync that follows a successful unlock is not under test here, so its runs are answered at
  // once.
  svc().Script("apply", std::string(R"({"result":{"applied":0,"failed":0,"notRun":0}})"));
  // An empty SecretText is a given password and is sent as "", unlike nullopt in the test above,
  // which leaves the key out.
  EXPECT_THAT(RunOp([](PasswordsModel& m) { return m.Unlock("zz", SecretText(std::string())); }), IsOk());
  // An account the status does not hold is named by its id.
  EXPECT_EQ(svc().calls.front(), R"(unlock({"connector":"zz","password":""},Unlocking zz))");
  // The background sync must end before Stop, or its events could land in the log that is cleared
  // and compared below.
  ASSERT_TRUE(PumpUntil([&] { return model->sync_generation.get() == 1 && !model->runner_active.get(); }));

  model->Stop();
  model->events.set({});
  // The account is still named by its label after Stop, so the last known status is kept. The
  // progress line comes before the failure, which means Unlock logs its start even when there is
  // no link to send on.
  Error err = RunOp([](PasswordsModel& m) { return m.Unlock("bw", std::nullopt); });
  EXPECT_EQ(CodeOf(err), -1);
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         L(AppEvent::Kind::kProgress, "Unlocking Work Bitwarden\u2026"),
                         L(AppEvent::Kind::kFailure,
                           "Couldn't unlock Work Bitwarden: Passwords aren't turned on for "
                           "this Mac."),
                     }));
}

// Neither lock is scripted, so both requests stay open together; the second operation must not
// wait for the first or be merged with it, although both are for the same account.
TEST_F(OpsTest, TwoOperationsStartedTogetherBothReachTheService) {
  StartWith(kAccounts);
  svc().Script("status", std::string(kAccounts));
  Error first = Error(ErrPasswords);
  Error second = Error(ErrPasswords);
  auto keep = [](Async<Error> t, Error* into) -> Async<void> { *into = co_await t; };
  auto a = Begin(keep(model->Lock("bw"), &first), [&] { return svc().Waits("lock"); });
  // Two waiting requests prove that the second was sent while the first was unanswered.
  auto b = Begin(keep(model->Lock("bw"), &second), [&] { return svc().waiting.size() == 2; });
  // Answers go to the oldest waiting request first: the success belongs to the first operation and
  // the refusal to the second, and neither result may reach the other caller.
  ASSERT_TRUE(svc().Answer<OKResponse>("lock", std::string(kOk)));
  ASSERT_TRUE(svc().Answer<OKResponse>("lock", Unexpected(MakePasswordsError(-32000, "already locked"))));
  ASSERT_TRUE(PumpUntil([&] { return *a && *b; }));
  EXPECT_THAT(first, IsOk());
  EXPECT_EQ(CodeOf(second), -32000);
}

}  // namespace
}  // namespace vn::app
