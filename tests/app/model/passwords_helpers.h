// Shared by the passwords model's tests: a service answered step by step (or at once, as the
// test scripts), a notifier that records, and a model over a fake scheduler and a fixed clock.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"
#include "coreclient/messages.h"
#include "model/passwords_model.h"
#include "model_helpers.h"
#include "support/error_matchers.h"

namespace vn::app::testing {

// An error the service answers with the given code, and the code of an error (0 when it is not
// the service's).
inline Error Code(int64_t code, std::string message) { return MakePasswordsError(code, std::move(message)); }
inline int64_t CodeOf(const Error& e) {
  const PasswordsError* p = As<PasswordsError>(e);
  return p != nullptr ? p->code : 0;
}

// A record of the protocol read from its JSON text, by the link's reading rules.
template <class T>
T Read(std::string_view json) {
  // A text that does not decode fails the test with the text and the reason, yet a default T is
  // still returned, so the caller runs on with an empty record instead of stopping here.
  Result<T> r = vn::json::Decode<T>(json, kWireDecode);
  EXPECT_TRUE(r.has_value()) << json << ": " << (r ? "" : r.error().Message());
  return r ? std::move(*r) : T{};
}

// A service whose requests wait until the test answers them, unless an answer is scripted for
// their method. Every request is recorded as its method and, for some, a few of its parameters.
class FakeService final : public PasswordsService {
 public:
  // One request still waiting for its answer. Take appends it when no script exists for the
  // method, and Answer removes it.
  struct Request {
    std::string method;
    std::string params;
    // Erasing R lets requests with different result types share one queue. Answer casts it back
    // without a check, so the R a test names must be the one the request method passed to Take.
    std::shared_ptr<void> done;  // a Done<R>
  };

  // Filled by Take before it looks for a script, so scripted and waiting requests both appear
  // here.
  std::vector<std::string> calls;  // "method" or "method(params)", in order
  std::deque<Request> waiting;
  // Counts calls of Observe, not observers now registered: a second call replaces the first
  // observer but still raises this to 2.
  int observers = 0;
  int stops = 0;
  std::optional<JSONValue> opened_with;
  std::string key;  // the Base64 of the key "open" was given

  // Every later request of `method` is answered with this (JSON text of its result, or an
  // error).
  void Script(std::string method, Result<std::string> answer) { scripted_[std::move(method)] = std::move(answer); }
  // Later requests of the method wait again. Those already answered by the script are not
  // affected.
  void Unscript(const std::string& method) { scripted_.erase(method); }

  // Answers the oldest waiting request of `method`; false when none waits.
  template <class R>
  bool Answer(const std::string& method, Result<std::string> answer) {
    // Take appends at the back, so the first match from the front is the oldest request of the
    // method. Requests of other methods ahead of it stay where they are.
    for (auto it = waiting.begin(); it != waiting.end(); ++it) {
      if (it->method != method) continue;
      // The callback is held and its entry erased before it is called, because it may send another
      // request at once. That would push onto the deque and invalidate the iterator.
      auto done = std::static_pointer_cast<Done<R>>(it->done);
      waiting.erase(it);
      Deliver<R>(*done, std::move(answer));
      return true;
    }
    return false;
  }
  // Changes nothing, so it can be polled as a condition, for example with Begin or PumpUntil,
  // until the model has sent its request.
  bool Waits(const std::string& method) const {
    for (const Request& r : waiting)
      if (r.method == method) return true;
    return false;
  }

  // Hands an activity to the observer, as the link does on its own thread.
  void Publish(const Activity& a) {
    // The observer is copied under the lock and called after it is released. The mutex is not
    // recursive, so an observer that came back to Observe or Publish would deadlock if called
    // while it was held.
    std::function<void(const Activity&)> o;
    {
      std::lock_guard<std::mutex> l(mu_);
      o = observer_;
    }
    // An activity published before Observe was called is dropped, as the observer is still empty
    // then.
    if (o) o(a);
  }

  void Observe(std::function<void(const Activity&)> observer) override {
    observers++;
    {
      std::lock_guard<std::mutex> l(mu_);
      observer_ = observer;
    }
    // The new observer gets an empty activity at once, on the caller's thread. The member above
    // was assigned a copy, so the parameter can still be called here without the lock.
    observer(Activity{});
  }
  // Counts the stop and leaves the waiting requests unanswered. A test that stops the side with a
  // request held has to deliver the late answer itself, which lets it choose how that request
  // ends.
  Async<void> Stop() override {
    stops++;
    co_return;
  }
  // The device and key are kept in their own fields and left out of the parameters, so the call is
  // recorded as plain "open". A second open overwrites both fields.
  void Open(const JSONValue& device, const Bytes& k, Done<OpenResult> done) override {
    opened_with = device;
    key = Base64Encode(k);
    Take<OpenResult>("open", "", std::move(done));
  }
  // Recorded as, for example, "status(cached,user)" or "status(refresh,background)".
  void Status(bool refresh, Priority priority, Done<StatusResult> done) override {
    Take<StatusResult>(
        "status", std::string(refresh ? "refresh" : "cached") + (priority == Priority::kUser ? ",user" : ",background"),
        std::move(done));
  }
  void TurnOff(Done<TurnOffResult> done) override { Take<TurnOffResult>("turnOff", "", std::move(done)); }
  // Recorded under the same method as TurnOff, so one script for "turnOff" answers both, decoded
  // as whichever result the caller expects. The word "leaving" tells them apart in the calls.
  void TurnOffLeaving(Done<TurnOffLeavingResult> done) override {
    Take<TurnOffLeavingResult>("turnOff", "leaving", std::move(done));
  }
  // The priority is the one argument not recorded. A cached request for "bw" with the label "Work"
  // reads "listContainers(bw,cached,Work)".
  void ListContainers(const std::string& connector, bool refresh, const std::string& label, Priority,
                      Done<std::vector<ContainerInfo>> done) override {
    Take<std::vector<ContainerInfo>>("listContainers", connector + "," + (refresh ? "refresh" : "cached") + "," + label,
                                     std::move(done));
  }
  void SetPollSeconds(int64_t seconds, Done<OKResponse> done) override {
    Take<OKResponse>("setPollSeconds", std::to_string(seconds), std::move(done));
  }
  // The rule is appended when there is one: a limit of 50 gives "getActivity(50)", and with rule
  // r1 "getActivity(50,r1)".
  void GetActivity(int64_t limit, std::optional<std::string> rule_id, Done<std::vector<ActivityEntry>> done) override {
    Take<std::vector<ActivityEntry>>("getActivity", std::to_string(limit) + (rule_id ? "," + *rule_id : ""),
                                     std::move(done));
  }
  // Recorded as the params object the link writes, then the priority and the label's name.
  void ApplyQueued(const std::string& rule_id, const std::string& rule_name, bool retry_blocked, pwparams::Pass pass,
                   Priority priority, Done<ApplyResponse> done) override {
    // The rule, the retry flag and the pass come from the caller. The two values between them are
    // the same for each queued run, so they show in the recorded text as constants.
    pwparams::QueuedApply p{rule_id, false, std::nullopt, retry_blocked, std::move(pass)};
    Result<std::string> json = vn::json::Encode(p);
    Take<ApplyResponse>(
        "apply", json.value_or("?") + "," + (priority == Priority::kUser ? "user" : "background") + "," + rule_name,
        std::move(done));
  }
  void Ping(Done<PingResult> done) override { Take<PingResult>("ping", "", std::move(done)); }
  void SyncVault(Priority priority, Done<VaultInfo> done) override {
    Take<VaultInfo>("syncVault", priority == Priority::kUser ? "user" : "background", std::move(done));
  }

  // Recorded as the params object the link writes (secrets included: they are the test's own),
  // and the activity label where the request has one.
  void Plan(const std::string& rule_id, const std::string& rule_name, Done<RunPlan> done) override {
    Take<RunPlan>("plan", Json(pwparams::Plan{rule_id}) + ",Comparing " + rule_name, std::move(done));
  }
  void ApplyPlan(const std::string& rule_id, const std::string& rule_name, const RunPlan& plan,
                 Done<ApplyResponse> done) override {
    // Shares the method "apply" with ApplyQueued, so a script for it answers both. The approval
    // and fingerprint are taken from the plan, and the text ends in the label here, where a queued
    // run ends in its priority and rule name.
    Take<ApplyResponse>(
        "apply",
        Json(pwparams::PreviewedApply{rule_id, plan.needsApproval, plan.fingerprint}) + ",Syncing " + rule_name,
        std::move(done));
  }
  void Decline(const std::string& rule_id, const std::string& rule_name, const std::string& fingerprint,
               Done<OKResponse> done) override {
    Take<OKResponse>("decline", Json(pwparams::Decline{rule_id, fingerprint}) + ",Declining " + rule_name,
                     std::move(done));
  }
  void SetRules(std::vector<Rule> rules, Done<OKResponse> done) override {
    Take<OKResponse>("setRules", Json(pwparams::SetRules{std::move(rules)}), std::move(done));
  }
  void AddConnector(ConnectorConfig config, Done<OKResponse> done) override {
    Take<OKResponse>("addConnector", Json(pwparams::Connector{std::move(config)}), std::move(done));
  }
  void UpdateConnector(ConnectorConfig config, Done<OKResponse> done) override {
    Take<OKResponse>("updateConnector", Json(pwparams::Connector{std::move(config)}), std::move(done));
  }
  void RemoveConnector(const std::string& connector, Done<OKResponse> done) override {
    Take<OKResponse>("removeConnector", Json(pwparams::ConnectorId{connector}), std::move(done));
  }
  void Unlock(const std::string& connector, std::optional<SecretText> password, const std::string& label,
              Done<OKResponse> done) override {
    Take<OKResponse>("unlock", Json(pwparams::Unlock{connector, std::move(password)}) + ",Unlocking " + label,
                     std::move(done));
  }
  void Lock(const std::string& connector, const std::string& label, Done<OKResponse> done) override {
    Take<OKResponse>("lock", Json(pwparams::ConnectorId{connector}) + ",Locking " + label, std::move(done));
  }
  void BwLogin(const std::string& connector, const std::string& label, Done<OKResponse> done) override {
    Take<OKResponse>("bwLogin", Json(pwparams::ConnectorId{connector}) + ",Logging in to " + label, std::move(done));
  }
  void SetSecret(const std::string& connector, const std::string& name, SecretText value,
                 Done<OKResponse> done) override {
    Take<OKResponse>("setSecret", Json(pwparams::SetSecret{connector, name, std::move(value)}), std::move(done));
  }
  void KeepassCreate(const std::string& path, SecretText password, std::optional<std::string> key_file,
                     Done<OKResponse> done) override {
    Take<OKResponse>("keepassCreate", Json(pwparams::KeepassCreate{path, std::move(password), std::move(key_file)}),
                     std::move(done));
  }
  void KeepassAdd(ConnectorConfig config, SecretText password, Done<OKResponse> done) override {
    // Read before the config is moved. Inside the call below, the order in which the operands of +
    // are evaluated would not guarantee that the label is still there.
    const std::string label = "Opening " + config.label;
    Take<OKResponse>("keepassAdd", Json(pwparams::KeepassAdd{std::move(config), std::move(password)}) + "," + label,
                     std::move(done));
  }
  void ConnectInstallCredentials(SecretText content, Done<OKResponse> done) override {
    // Sets the content and leaves the path alone, while the file variant below does the reverse.
    // Both use one method name, so the recorded JSON is what tells them apart.
    pwparams::InstallCredentials p;
    p.content.emplace(std::move(content));
    Take<OKResponse>("connectInstallCredentials", Json(p), std::move(done));
  }
  void ConnectInstallCredentialsFile(const std::string& path, Done<OKResponse> done) override {
    pwparams::InstallCredentials p;
    p.path = path;
    Take<OKResponse>("connectInstallCredentials", Json(p), std::move(done));
  }
  // The literal "{}" makes the call read "connectStart({})". An empty string would have recorded
  // the bare method name, as Ping and Prerequisites do.
  void ConnectStart(Done<OKResponse> done) override { Take<OKResponse>("connectStart", "{}", std::move(done)); }
  void ConnectStop(Done<OKResponse> done) override { Take<OKResponse>("connectStop", "{}", std::move(done)); }
  void ConnectServerStatus(std::optional<std::string> connector, Priority priority,
                           Done<app::ConnectStatus> done) override {
    Take<app::ConnectStatus>("connectStatus",
                             Json(pwparams::ConnectStatus{std::move(connector)}) + "," +
                                 (priority == Priority::kUser ? "user" : "background"),
                             std::move(done));
  }
  void SetImportFolder(const std::string& path, Done<SetImportFolderResult> done) override {
    Take<SetImportFolderResult>("setImportFolder", Json(pwparams::SetImportFolder{path}), std::move(done));
  }
  void ImportFile(const std::string& path, bool delete_file, Done<ImportEvent> done) override {
    Take<ImportEvent>("importFile", Json(pwparams::ImportFile{path, delete_file}), std::move(done));
  }
  void Prerequisites(Done<app::Prerequisites> done) override {
    Take<app::Prerequisites>("prerequisites", "", std::move(done));
  }
  void ForeignFieldsPreview(const std::string& connector, Done<ForeignPreview> done) override {
    Take<ForeignPreview>("foreignFieldsPreview", Json(pwparams::ConnectorId{connector}), std::move(done));
  }
  void CleanForeignFields(const std::string& connector, const std::string& container,
                          Done<CopierCleanupResult> done) override {
    Take<CopierCleanupResult>("cleanForeignFields", Json(pwparams::CleanForeignFields{connector, container}),
                              std::move(done));
  }

 private:
  // Calls done once on each path: with the given error, or with the outcome of decoding the JSON.
  // A script that does not decode fails the test, and the caller still receives the decoding
  // error, so its task is not left hanging.
  template <class R>
  static void Deliver(Done<R>& done, Result<std::string> answer) {
    if (!answer) {
      done(Unexpected(answer.error()));
      return;
    }
    Result<R> r = vn::json::Decode<R>(*answer, kWireDecode);
    EXPECT_TRUE(r.has_value()) << *answer;
    done(std::move(r));
  }
  // Parameters that cannot be encoded are recorded as "?", which shows up as a mismatch when a
  // test compares the calls.
  template <class P>
  static std::string Json(const P& params) {
    Result<std::string> json = vn::json::Encode(params);
    return json.value_or("?");
  }
  // The common path of the requests: record the call, then answer from the script or queue it. A
  // scripted answer is delivered before the request method returns, so the model's callback runs
  // inside its own call to the service.
  template <class R>
  void Take(const std::string& method, std::string params, Done<R> done) {
    calls.push_back(params.empty() ? method : method + "(" + params + ")");
    auto it = scripted_.find(method);
    if (it != scripted_.end()) {
      // The script is copied and not used up, so it goes on answering the method until it is
      // replaced or removed.
      Deliver<R>(done, it->second);
      return;
    }
    waiting.push_back({method, std::move(params), std::make_shared<Done<R>>(std::move(done))});
  }

  // Keyed by the method name alone: a script applies whatever the parameters are.
  std::map<std::string, Result<std::string>> scripted_;
  // Guards observer_ and nothing else. The calls, the queue and the scripts are used without a
  // lock, so requests and answers have to stay on one thread, while Publish may run on another.
  std::mutex mu_;
  std::function<void(const Activity&)> observer_;
};

// A notifier that records.
class RecordingNotifier final : public Notifier {
 public:
  bool available = true;
  std::vector<std::string> posts;  // "id|title|body"
  // Counts the calls for removal. The recorded posts are left as they are, so a test can still
  // read what was posted earlier.
  int removals = 0;
  bool Available() const override { return available; }
  void RequestAuthorization() override {}
  void Post(const std::string& id, const std::string& title, const std::string& body) override {
    posts.push_back(id + "|" + title + "|" + body);
  }
  void RemovePasswordsNotifications() override { removals++; }
};

// The passwords key the keyring holds, for both ways of reading it; counts the reads.
struct FakeKey {
  std::mutex mu;
  // The outer error stands for a keyring that refuses, and an empty optional for one that holds
  // nothing. The default is a valid key of 32 bytes.
  Result<std::optional<Bytes>> stored = std::optional<Bytes>(Bytes(32, 0x5a));
  // Atomic, so a test can read the counters without taking the mutex. Both ways of reading add to
  // loads, refused reads included.
  std::atomic<int> loads{0};
  std::atomic<int> creates{0};
  // An error is returned as it is, with no key made. A stored key of 32 bytes is returned
  // unchanged; nothing stored, or another length such as 16, is replaced by a new key, which the
  // next read then finds.
  Result<Bytes> LoadOrCreate() {
    std::lock_guard<std::mutex> l(mu);
    loads++;
    if (!stored) return Unexpected(stored.error());
    if (*stored && (*stored)->size() == 32) return **stored;
    creates++;
    stored = std::optional<Bytes>(Bytes(32, 0x11));
    return **stored;
  }
  // Returns what is stored, even with a wrong length, and makes nothing. Checking the size is left
  // to the caller.
  Result<std::optional<Bytes>> Load() {
    std::lock_guard<std::mutex> l(mu);
    loads++;
    return stored;
  }
};

// Owns what the model depends on, so tests arrange a case by changing these fields, and look at
// the services after the model has let go of them. A test that needs a fresh model assigns another
// Make() to model.
class PasswordsTest : public ::testing::Test {
 public:
  void SetUp() override { model = Make(); }
  void TearDown() override {
    // The model goes first, then three rounds of executor and Qt events run what it left queued.
    // One round may queue work for the next, and it has to run while the fixture's fields, which
    // the model's callbacks point to, still exist.
    model.reset();
    for (int i = 0; i < 3; i++) {
      MainExecutor::Shared()->RunPending();
      QCoreApplication::processEvents();
    }
  }

  // The callbacks that capture the fixture read paused, make_error and on_make when they are
  // called, so a test may change those after the model is made. The scheduler, sink, notifier and
  // key are handed over here, so replacing one of them takes another Make().
  std::shared_ptr<PasswordsModel> Make() {
    PasswordsModel::Deps d;
    d.exec = MainExecutor::Shared();
    d.scheduler = scheduler;
    d.clock = &clock;
    d.log = sink;
    d.make_service = [this](bool demo) -> Result<std::shared_ptr<PasswordsService>> {
      // Recorded before the error is checked, so an attempt that fails is listed as well, although
      // it adds no service.
      made.push_back(demo ? "demo" : "real");
      if (make_error) return Unexpected(make_error);
      services.push_back(std::make_shared<FakeService>());
      // Runs before the model gets the service, so scripts set here are in place for its first
      // request.
      if (on_make) on_make(*services.back());
      return std::static_pointer_cast<PasswordsService>(services.back());
    };
    d.notifier = [n = notifier]() -> Notifier& { return *n; };
    d.paused = [this] { return paused; };
    d.load_or_create_key = [k = key] { return k->LoadOrCreate(); };
    d.load_key = [k = key] { return k->Load(); };
    d.locale = "en_US";
    auto m = std::make_shared<PasswordsModel>(std::move(d));
    // The shell's lines are kept from turn to turn, rule by rule: on every turn of every test they
    // must read as if made from scratch.
    m->changes.OnChanged([p = m.get()] { ExpectShellLinesFresh(*p); });
    return m;
  }

  // Compares what the model keeps with the same values computed anew. The ids are compared as
  // lists, so a stale order fails as much as a missing rule.
  static void ExpectShellLinesFresh(const PasswordsModel& m) {
    EXPECT_EQ(m.overallLine.get(), m.OverallLine());
    std::vector<std::string> kept, fresh;
    for (const RuleRef& r : m.rulesAwaitingApproval.get()) kept.push_back(r.id);
    for (const RuleStatus* r : m.RulesAwaitingApproval()) fresh.push_back(r->rule.id);
    EXPECT_EQ(kept, fresh);
  }

  // Services are numbered in the order they were made. An index with no service throws, so a
  // condition polled before the first link exists has to check the list first.
  FakeService& svc(size_t i = 0) { return *services.at(i); }

  // Runs the task to its end (every request it makes answered by scripts).
  bool Run(Async<void> task) { return RunToEnd(std::move(task)); }
  // Starts the task and runs until `until` holds.
  template <class Pred>
  std::shared_ptr<bool> Begin(Async<void> task, Pred until) {
    auto ended = std::make_shared<bool>(false);
    // Captures nothing and takes the task and flag as parameters. A coroutine keeps its parameters
    // in its frame, but the captures of a lambda would be gone once the lambda object is, here
    // when Begin returns.
    auto wrap = [](Async<void> t, std::shared_ptr<bool> flag) -> Async<void> {
      co_await t;
      *flag = true;
    };
    Spawn(*MainExecutor::Shared(), wrap(std::move(task), ended));
    // The task is usually still suspended at this point. The caller answers what it waits for,
    // then pumps until the returned flag is true.
    EXPECT_TRUE(PumpUntil(until));
    return ended;
  }

  std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>(*MainExecutor::Shared());
  FixedClock clock{At("2026-03-10T12:00:00Z")};
  std::shared_ptr<MemoryLogSink> sink = std::make_shared<MemoryLogSink>();
  std::shared_ptr<RecordingNotifier> notifier = std::make_shared<RecordingNotifier>();
  std::shared_ptr<FakeKey> key = std::make_shared<FakeKey>();
  bool paused = false;
  // An empty Error means that making a service succeeds.
  Error make_error;
  std::function<void(FakeService&)> on_make;
  std::vector<std::string> made;
  std::vector<std::shared_ptr<FakeService>> services;
  std::shared_ptr<PasswordsModel> model;
};

// A status of two accounts (a Bitwarden account and the own vault) and two rules.
inline constexpr const char* kStatus = R"({
  "version":"1","dir":"/p","demo":false,"stateReady":true,
  "connectors": [
    {"id": "bw", "kind": "bitwarden", "label": "Work Bitwarden", "status": "ok", "deleteActions": ["trash"]},
    {"id": "own", "kind": "vantrel", "label": "", "status": "ok"}
  ],
  "rules": [
    {"id": "r1", "name": "Family", "source": {"connector": "bw", "container": "fam"},
     "target": {"connector": "own", "container": "v"}, "mode": "mirror", "enabled": true},
    {"id": "r2", "name": "", "source": {"connector": "bw", "container": ""},
     "target": {"connector": "own", "container": "v"}, "mode": "copy", "enabled": true}
  ],
  "pollSeconds": 600
})";

}  // namespace vn::app::testing
