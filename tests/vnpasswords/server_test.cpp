// The server in process over a real pipe pair, with accounts of test kinds: the worker, the
// cached answers while it is busy, the queue, errors and their codes, the connector cache.
#include <gtest/gtest.h>

#include "cmd/vn-passwords/rpc.h"
#include "harness.h"
#include "pw/engine/apply.h"
#include "support/error_matchers.h"

namespace vn::pw::service::testing {
namespace {

using vn::testing::IsError;

Bytes FillKey(uint8_t fill) { return Bytes(32, fill); }

// An App with the key in use and two accounts of the kind "test", "a" and "b".
struct Fixture {
  explicit Fixture(const TempDir& t) : ta(t.path()) {
    Kinds::Get().Reset();
    EXPECT_FALSE(app().settings.UseKey(FillKey(1)));
    EXPECT_FALSE(app().settings.WriteConfig({Account("a", "test", "Work"), Account("b")}, {RuleOf("r1", "a", "b")}, 0));
  }
  App& app() { return *ta.app; }
  TestApp ta;
};

// Holds every Containers call of the accounts built from now on until Release.
struct HeldContainers {
  HeldContainers() {
    Kinds::Get().OnBuild([this](pw::testing::TestConnector& c) {
      c.SetCallHook(pw::testing::Op::Containers, [this](const Context& ctx) { return latch.Wait(ctx); });
    });
  }
  ~HeldContainers() {
    latch.Release();
    Kinds::Get().OnBuild(nullptr);
  }
  Latch latch;
};

std::string BusyMethod(const std::string& answer) {
  return At(At(At(ParseOrNull(answer), "result"), "busy"), "method").AsString();
}
bool Cached(const std::string& answer) { return At(At(ParseOrNull(answer), "result"), "cached").AsBool(); }

TEST(Server, AnswersStatusAndPingFromTheCacheOnlyWhileBusy) {
  TempDir t;
  Fixture f(t);
  HeldContainers held;
  InProcess s(f.app());

  // Before any status completed, a status would wait in the queue: take one now.
  std::string first = s.Call(Request("1", "status"));
  EXPECT_FALSE(Cached(first));
  EXPECT_TRUE(At(At(ParseOrNull(first), "result"), "busy").is_null());

  s.Send(Request("2", "listContainers", R"({"connector":"a"})"));
  held.latch.AwaitWaiters(1);
  // The worker is held: status and ping come from the cache, with what the worker does.
  std::string cached = s.Call(Request("3", "status"));
  EXPECT_TRUE(Cached(cached));
  EXPECT_EQ(BusyMethod(cached), "listContainers");
  json::Value result = At(ParseOrNull(cached), "result");
  EXPECT_EQ(result.members().back().key, "cached");
  EXPECT_EQ(result.members()[result.members().size() - 2].key, "busy");
  // The cached status is the first one plus "busy" and "cached".
  json::Value without = result;
  without.Remove("busy");
  without.Remove("cached");
  EXPECT_EQ(Compact(without), ResultOf(first));
  EXPECT_TRUE(ParseRFC3339(At(At(result, "busy"), "since").AsString())) << cached;

  std::string ping = s.Call(Request("4", "ping"));
  EXPECT_TRUE(Cached(ping));
  EXPECT_EQ(BusyMethod(ping), "listContainers");
  EXPECT_EQ(Compact(At(At(ParseOrNull(ping), "result"), "vault")), Compact(At(result, "vault")));

  // A notification is never answered from the cache: it waits its turn.
  s.Send(Notification("status"));
  held.latch.Release();
  std::string listed = s.Next();
  EXPECT_EQ(ResultOf(listed), R"([{"id":"c1","name":"One","kind":"vault","deleteActions":["trash"]},)"
                              R"({"id":"c2","name":"Two","kind":"vault","deleteActions":["trash"]}])");
  // Once the queue is empty and the worker idle, status is fresh again.
  EXPECT_EQ(ResultOf(s.Call(Request("5", "getRules"))).substr(0, 10), R"([{"id":"r1)");
  std::string fresh = s.Call(Request("6", "status"));
  EXPECT_FALSE(Cached(fresh));
  EXPECT_TRUE(At(At(ParseOrNull(fresh), "result"), "busy").is_null());
  EXPECT_FALSE(s.Finish());
}

TEST(Server, AStatusWhileTheWorkerBuildsOneGetsThePreviousAtOnce) {
  TempDir t;
  Fixture f(t);
  Latch latch;
  // The accounts' health checks wait: a status hangs in the middle of its rows.
  Kinds::Get().OnBuild([&](pw::testing::TestConnector& c) {
    c.SetCallHook(pw::testing::Op::Status, [&](const Context& ctx) { return latch.Wait(ctx); });
  });
  InProcess s(f.app());
  EXPECT_EQ(ResultOf(s.Call(Request("1", "ping"))),
            R"({"vault":{"open":false,"enabled":false,"items":0,"pending":false}})");
  s.Send(Request("2", "status"));
  latch.AwaitWaiters(1);
  // No status completed yet: this one waits in the queue. Ping answers from the cache.
  s.Send(Request("3", "status"));
  std::string ping = s.Call(Request("4", "ping"));
  EXPECT_TRUE(Cached(ping));
  EXPECT_EQ(BusyMethod(ping), "status");
  latch.Release();
  EXPECT_EQ(At(ParseOrNull(s.Next()), "id").NumberText(), "2");
  EXPECT_EQ(At(ParseOrNull(s.Next()), "id").NumberText(), "3");
  Kinds::Get().OnBuild(nullptr);
  EXPECT_FALSE(s.Finish());
}

// Holds each Containers call until the test lets that one go; unlike Latch it can be used again.
class Gate {
 public:
  Error Wait(const Context& ctx) {
    std::unique_lock lock(mu_);
    const int me = ++entered_;
    cv_.notify_all();
    while (released_ < me && !ctx.Done()) cv_.wait_for(lock, std::chrono::milliseconds(20));
    return Error();
  }
  void ReleaseOne() {
    std::lock_guard lock(mu_);
    ++released_;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int entered_ = 0, released_ = 0;
};

// The reader takes a request and the status behind it from one read, before the worker has
// woken for the request: the status still comes from the cache at once, never queued behind a
// request that may run for minutes.
TEST(Server, AStatusRightBehindAQueuedRequestIsAnsweredFromTheCache) {
  TempDir t;
  Fixture f(t);
  Gate gate;
  Kinds::Get().OnBuild([&](pw::testing::TestConnector& c) {
    c.SetCallHook(pw::testing::Op::Containers, [&](const Context& ctx) { return gate.Wait(ctx); });
  });
  InProcess s(f.app());
  EXPECT_FALSE(Cached(s.Call(Request("1", "status"))));
  for (int i = 0; i < 50; i++) {
    const std::string list_id = std::to_string(10 + 2 * i), status_id = std::to_string(11 + 2 * i);
    const char* method = i % 2 ? "ping" : "status";
    s.Write(Request(list_id, "listContainers", R"({"connector":"a"})") + "\n" + Request(status_id, method) + "\n");
    std::string cached = s.Next();
    ASSERT_EQ(At(ParseOrNull(cached), "id").NumberText(), status_id) << cached;
    EXPECT_TRUE(Cached(cached)) << cached;
    EXPECT_EQ(BusyMethod(cached), "listContainers");
    gate.ReleaseOne();
    EXPECT_EQ(At(ParseOrNull(s.Next()), "id").NumberText(), list_id);
  }
  Kinds::Get().OnBuild(nullptr);
  EXPECT_FALSE(s.Finish());
}

TEST(Server, AFullQueueStopsTheReaderAndEveryRequestIsAnsweredInOrder) {
  TempDir t;
  Fixture f(t);
  HeldContainers held;
  std::mutex mu;
  std::condition_variable cv;
  size_t most = 0, queued = 0;
  ServeOptions opts;
  opts.on_queued = [&](size_t waiting) {
    std::lock_guard lock(mu);
    most = std::max(most, waiting);
    queued++;
    cv.notify_all();
  };
  InProcess s(f.app(), opts);
  s.Send(Request("0", "listContainers", R"({"connector":"a"})"));
  held.latch.AwaitWaiters(1);
  // 300 requests behind the held call (none that a cache could answer).
  std::string burst;
  for (int i = 1; i <= 300; i++) burst += Request(std::to_string(i), "getRules") + "\n";
  std::thread writer([&] { s.Write(burst); });
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return queued >= 1 + kQueueSize; });
  }
  // The reader now waits for room: nothing more is queued while the worker is held (one more
  // would show within the wait).
  {
    std::unique_lock lock(mu);
    EXPECT_FALSE(cv.wait_for(lock, std::chrono::milliseconds(200), [&] { return queued > 1 + kQueueSize; }));
    EXPECT_EQ(queued, 1 + kQueueSize);
    EXPECT_EQ(most, kQueueSize);
  }
  held.latch.Release();
  writer.join();
  s.CloseInput();
  for (int i = 0; i <= 300; i++) EXPECT_EQ(At(ParseOrNull(s.Next()), "id").NumberText(), std::to_string(i));
  EXPECT_EQ(s.Next(), "<none>");
  EXPECT_FALSE(s.Finish());
  std::lock_guard lock(mu);
  EXPECT_EQ(most, kQueueSize);
}

// A request queued while the worker ran the interrupted one is answered without running (it
// used to wait for an answer that never came while the reader waited for more input).
TEST(Server, CancellingStopsTheWorkerAfterItsAnswer) {
  TempDir t;
  Fixture f(t);
  HeldContainers held;
  std::mutex mu;
  std::condition_variable cv;
  size_t queued = 0;
  ServeOptions opts;
  opts.on_queued = [&](size_t) {
    std::lock_guard lock(mu);
    queued++;
    cv.notify_all();
  };
  InProcess s(f.app(), opts);
  s.Send(Request("1", "listContainers", R"({"connector":"a"})"));
  held.latch.AwaitWaiters(1);
  s.Send(Request("2", "setRules", R"({"rules":[]})"));
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return queued == 2; }));
  }
  s.Cancel();
  held.latch.Release();
  // The held call gives up on the cancelled context; the queued one is answered, not run.
  EXPECT_EQ(ErrorOf(s.Next()), "-32000: context canceled");
  EXPECT_EQ(ErrorOf(s.Next()), "-32000: context canceled");
  EXPECT_EQ(f.app().settings.config().rules.size(), 1u);
  // The reader stops at its next hand-over: nothing answers a later request, and the server
  // returns while its input is still open.
  s.Send(Request("3", "getRules"));
  EXPECT_EQ(s.Next(), "<none>");
  EXPECT_FALSE(s.Finish());
}

TEST(Server, ErrorsKeepTheirCodes) {
  struct Case {
    Error err;
    int code;
  };
  const Case cases[] = {
      {Errorf("x: %w", model::ErrLocked), kNeedsUnlock},
      {model::Mark(Errorf("touch it"), model::ErrNeedsUser), kNeedsUnlock},
      {ErrNoKeyYet, kNeedsUnlock},
      {ErrVaultOff, kNeedsUnlock},
      {Errorf("%w: 30 items", engine::ErrNeedsApproval), kNeedsApproval},
      {ErrPlanChanged, kPlanChangedCode},
      {ErrRuleDisabled, kRuleDisabledCode},
      {ErrNotOpened, rpc::kAppError},
      {model::ErrRateLimited, rpc::kAppError},
      // An rpcError keeps its own code, even around a locked error.
      {Errorf("outer: %w", MakeError<rpc::RpcError>(rpc::kInvalidParams, "inner", "", model::ErrLocked)),
       rpc::kInvalidParams},
  };
  for (const auto& c : cases) {
    rpc::RpcError e = ToRPCError(c.err);
    EXPECT_EQ(e.code, c.code) << c.err.Message();
    EXPECT_EQ(e.message, As<rpc::RpcError>(c.err) ? "inner" : c.err.Message());
  }
}

TEST(Server, LockAndUnlockGoThroughTheConnectorsOperations) {
  TempDir t;
  Fixture f(t);
  ASSERT_FALSE(f.app().settings.WriteConfig(
      {Account("a", "test", "Work"), Account("b"), Account("t", "touch"), Account("p", "plain")}, {}, 0));
  InProcess s(f.app());
  std::string locked = s.Call(Request("1", "lock", R"({"connector":"a"})"));
  EXPECT_EQ(ResultOf(locked),
            R"({"connector":{"id":"a","kind":"test","label":"Work","status":"ok","secrets":[],"canLock":true,)"
            R"("deleteActions":["trash"]},"ok":true})");
  EXPECT_EQ(Kinds::Get().LastAs<KindConnector>("a")->locks, 1);
  EXPECT_EQ(ErrorOf(s.Call(Request("2", "lock", R"({"connector":"p"})"))),
            "-32602: connector p can't be locked from here");
  EXPECT_EQ(ErrorOf(s.Call(Request("3", "lock", R"({"connector":"zz"})"))), "-32000: no connector \"zz\" in config");
  // A Lock that fails with a locked error answers -32003.
  Kinds::Get().LastAs<KindConnector>("a")->lock_err = Errorf("test: %w", model::ErrLocked);
  EXPECT_EQ(ErrorOf(s.Call(Request("4", "lock", R"({"connector":"a"})"))),
            "-32003: test: connector is locked; unlock it in Vantrel");

  EXPECT_EQ(ErrorOf(s.Call(Request("5", "unlock", R"({"connector":"b"})"))),
            "-32000: connector \"b\" needs a password to unlock");
  EXPECT_EQ(ErrorOf(s.Call(Request("6", "unlock", R"({"connector":"b","password":"pw"})"))), "ok");
  EXPECT_EQ(Kinds::Get().LastAs<KindConnector>("b")->unlocked_with, "pw");
  // Unlock without a password is tried first, and the password is not used.
  EXPECT_EQ(ErrorOf(s.Call(Request("7", "unlock", R"({"connector":"t","password":"pw"})"))), "ok");
  EXPECT_EQ(Kinds::Get().LastAs<TouchConnector>("t")->touch_unlocks, 1);
  EXPECT_EQ(Kinds::Get().LastAs<TouchConnector>("t")->unlocked_with, "");
  EXPECT_EQ(ErrorOf(s.Call(Request("8", "unlock", R"({"connector":"p","password":"pw"})"))),
            "-32000: connector \"p\" can't be unlocked from here");
  EXPECT_FALSE(s.Finish());
}

TEST(Server, ListContainersNamesDeleteActions) {
  TempDir t;
  Fixture f(t);
  Kinds::Get().OnBuild([](pw::testing::TestConnector& c) { c.AddContainer("c3", "Three", "shared"); });
  ASSERT_FALSE(f.app().settings.WriteConfig({Account("a"), Account("p", "plain")}, {}, 0));
  InProcess s(f.app());
  EXPECT_EQ(ResultOf(s.Call(Request("1", "listContainers", R"({"connector":"p","refresh":true})"))),
            R"([{"id":"c1","name":"One","kind":"vault","deleteActions":["trash"]},)"
            R"({"id":"c2","name":"Two","kind":"vault","deleteActions":["trash"]},)"
            R"({"id":"c3","name":"Three","kind":"shared","deleteActions":["trash"]}])");
  EXPECT_EQ((f.app().connectors.container_names().at("p")),
            (std::map<std::string, std::string>{{"c1", "One"}, {"c2", "Two"}, {"c3", "Three"}}));
  Kinds::Get().Last("p")->FailOn(pw::testing::Op::Containers, 0, Errorf("p: %w", model::ErrUnavailable));
  EXPECT_EQ(ErrorOf(s.Call(Request("2", "listContainers", R"({"connector":"p"})"))),
            "-32000: p: password manager unavailable");
  EXPECT_EQ(ErrorOf(s.Call(Request("3", "listContainers", R"({"connector":"vantrel"})"))),
            "-32003: Vantrel hasn't opened passwords on this device yet");
  Kinds::Get().OnBuild(nullptr);
  EXPECT_FALSE(s.Finish());
}

TEST(ConnectorCache, RebuildsOnlyAccountsThatChanged) {
  TempDir t;
  Fixture f(t);
  App& app = f.app();
  auto a1 = app.connectors.Get("a");
  ASSERT_TRUE(a1);
  ASSERT_TRUE(app.connectors.Get("b"));
  EXPECT_EQ(*app.connectors.Get("a"), *a1);  // the same object on every call
  EXPECT_EQ(Kinds::Get().LastAs<KindConnector>("a")->at_rest_calls, 1);

  // New rules alone keep every object.
  ASSERT_FALSE(app.settings.SetRules({RuleOf("r2", "b", "a")}));
  EXPECT_EQ(*app.connectors.Get("a"), *a1);
  EXPECT_EQ(Kinds::Get().Builds("a"), 1);

  // A new label is another account: rebuilt, and given its sealing once more.
  ASSERT_FALSE(app.settings.WriteConfig({Account("a", "test", "Home"), Account("b")}, app.settings.config().rules, 0));
  auto a2 = app.connectors.Get("a");
  ASSERT_TRUE(a2);
  EXPECT_NE(*a2, *a1);
  EXPECT_EQ(Kinds::Get().Builds("a"), 2);
  EXPECT_EQ(Kinds::Get().Builds("b"), 1);
  EXPECT_EQ(Kinds::Get().LastAs<KindConnector>("a")->at_rest_calls, 1);
  EXPECT_EQ(app.connectors.Label("a"), "Home");
  EXPECT_EQ(app.connectors.Label("b"), "b");
  EXPECT_EQ(app.connectors.Label("gone"), "gone");

  // The sealing the connector got uses the store's key.
  auto k = Kinds::Get().LastAs<KindConnector>("a");
  auto sealed = k->seal(AsBytes("bw data"), "bitwarden/a/data.json");
  ASSERT_TRUE(sealed);
  EXPECT_EQ(AsChars(*app.settings.store()->OpenBytes(*sealed, "bitwarden/a/data.json")), "bw data");
  EXPECT_FALSE(k->open(*sealed, "another name"));

  // An account removed from the configuration loses its object; a build failure is not cached.
  ASSERT_FALSE(app.settings.WriteConfig({Account("b"), Account("u", "unknown-kind")}, {}, 0));
  EXPECT_FALSE(app.connectors.Built("a"));
  auto u = app.connectors.Get("u");
  ASSERT_FALSE(u);
  EXPECT_THAT(u.error(), IsError(registry::ErrUnknownKind));
  EXPECT_EQ(u.error().Message(), "connector \"u\": unknown connector kind \"unknown-kind\"");
  EXPECT_FALSE(app.connectors.Built("u"));
  // The own vault's connector is never the configuration's to drop.
  app.connectors.Adopt("vantrel", *app.connectors.Get("b"));
  ASSERT_FALSE(app.settings.WriteConfig({Account("b", "test", "Renamed")}, {}, 0));
  EXPECT_TRUE(app.connectors.Built("vantrel"));
  EXPECT_FALSE(app.connectors.Built("b"));
  app.connectors.Drop("vantrel");
  // The own vault before "open": locked, and nothing cached.
  auto own = app.connectors.Get("vantrel");
  ASSERT_FALSE(own);
  EXPECT_THAT(own.error(), IsError(model::ErrLocked));
  EXPECT_THAT(own.error(), IsError(ErrNotOpened));
  EXPECT_FALSE(app.connectors.Built("vantrel"));
}

TEST(Server, StatusDroppersForgetEveryCachedHealthCheck) {
  TempDir t;
  Fixture f(t);
  InProcess s(f.app());
  ASSERT_EQ(ErrorOf(s.Call(Request("1", "status"))), "ok");
  auto calls = [] { return Kinds::Get().Last("a")->CallCount(pw::testing::Op::Status); };
  EXPECT_EQ(calls(), 1);
  ASSERT_EQ(ErrorOf(s.Call(Request("2", "status"))), "ok");
  EXPECT_EQ(calls(), 1);  // within 30 seconds: from memory
  ASSERT_EQ(ErrorOf(s.Call(Request("3", "status", R"({"refresh":true})"))), "ok");
  EXPECT_EQ(calls(), 2);
  // Dropped before the method runs, even when its params then fail.
  EXPECT_EQ(ErrorOf(s.Call(Request("4", "lock", "[]"))).substr(0, 24), "-32602: invalid params: ");
  ASSERT_EQ(ErrorOf(s.Call(Request("5", "status"))), "ok");
  EXPECT_EQ(calls(), 3);
  // Other methods keep it.
  ASSERT_EQ(ErrorOf(s.Call(Request("6", "getRules"))), "ok");
  ASSERT_EQ(ErrorOf(s.Call(Request("7", "status"))), "ok");
  EXPECT_EQ(calls(), 3);
  EXPECT_FALSE(s.Finish());
}

TEST(Server, StatusReportsTheStateOfEachRule) {
  TempDir t;
  Fixture f(t);
  App& app = f.app();
  model::Rule moved = RuleOf("r2", "b", "a");
  ASSERT_FALSE(app.settings.SetRules({RuleOf("r1", "a", "b"), moved}));
  engine::State st = engine::NewState();
  engine::RuleState& r1 = st.Rule(app.settings.config().rules[0]);
  r1.links.Set({"s1", "t1", "h", "h", "", ""});
  r1.last_run = Time::FromUnix(1767225600);
  r1.last_failed = 2;
  // State of r2 recorded for other endpoints: not shown.
  model::Rule old = moved;
  old.target.container = "elsewhere";
  st.Rule(old).links.Set({"s9", "t9", "h", "h", "", ""});
  ASSERT_FALSE(app.settings.store()->SaveState(st));
  StatusResult s = app.Status(Context::Background());
  ASSERT_TRUE(s.state_ready);
  ASSERT_EQ(s.rules.size(), 2u);
  EXPECT_EQ(s.rules[0].links, 1);
  EXPECT_EQ(s.rules[0].last_failed, 2);
  EXPECT_EQ(s.rules[0].last_run, Time::FromUnix(1767225600));
  EXPECT_EQ(s.rules[1].links, 0);
  EXPECT_TRUE(s.rules[1].last_run.IsZero());
  EXPECT_EQ(s.poll_seconds, 300);
  EXPECT_EQ(s.connectors.size(), 2u);
  auto text = json::Encode(s.rules[1]);
  EXPECT_EQ(*text,
            R"({"id":"r2","name":"Rule r2","source":{"connector":"b","container":"c1"},)"
            R"("target":{"connector":"a","container":"c2"},"mode":"mirror","enabled":true,"lastFailed":0,"links":0})");
}

// ---- the answer of "apply"

TEST(ApplyAnswer, WrapsEachOutcome) {
  engine::RunPlan plan;
  plan.rule_id = "r1";
  plan.mode = "mirror";
  plan.needs_approval = true;
  plan.guard_reason = "30 items would be updated or removed (limit 20)";
  plan.fingerprint = "00112233445566ff";
  auto outcome = [&](Error err, bool with_plan = true) {
    SyncOutcome o;
    if (with_plan) o.plan = plan;
    o.result.rule_id = "r1";
    o.err = std::move(err);
    return o;
  };
  bool declined = false;
  auto ask = [&](const engine::RunPlan& p) {
    EXPECT_EQ(p.fingerprint, plan.fingerprint);
    return declined;
  };

  // Held by the guard: -32001 with exactly three data members.
  for (bool d : {false, true}) {
    declined = d;
    auto r = AnswerApply(outcome(Errorf("%w: %s", engine::ErrNeedsApproval, plan.guard_reason)), ask);
    ASSERT_FALSE(r);
    rpc::RpcError e = ToRPCError(r.error());
    EXPECT_EQ(e.code, kNeedsApproval);
    EXPECT_EQ(e.message, "plan needs approval (mass-change guard): 30 items would be updated or removed (limit 20)");
    json::Value data = ParseOrNull(e.data);
    ASSERT_EQ(data.members().size(), 3u);
    EXPECT_EQ(Compact(At(data, "declined")), d ? "true" : "false");
    EXPECT_EQ(At(data, "guardReason").AsString(), plan.guard_reason);
    EXPECT_EQ(Compact(At(data, "plan")), *json::Encode(plan));
  }
  // Without a plan, a changed plan, a locked account: the error itself.
  struct Case {
    Error err;
    bool with_plan;
    int code;
  };
  const Case errors[] = {
      {Errorf("listing: %w", model::ErrUnavailable), false, rpc::kAppError},
      {ErrPlanChanged, true, kPlanChangedCode},
      {Errorf("a: %w", model::ErrLocked), true, kNeedsUnlock},
      {ErrRuleDisabled, false, kRuleDisabledCode},
  };
  for (const auto& c : errors) {
    auto r = AnswerApply(outcome(c.err, c.with_plan), ask);
    ASSERT_FALSE(r);
    EXPECT_EQ(ToRPCError(r.error()).code, c.code) << c.err.Message();
  }
  // Any other error after planning joins the result's errors.
  auto r = AnswerApply(outcome(Errorf("saving state: %w", ErrNotAvailable)), ask);
  ASSERT_TRUE(r);
  json::Value v = ParseOrNull(r->json);
  EXPECT_EQ(Compact(At(At(v, "result"), "errors")),
            R"([{"action":{"group":0,"kind":"","title":""},"error":"saving state: not available yet"}])");
  EXPECT_EQ(Compact(At(v, "plan")), *json::Encode(plan));
  r = AnswerApply(outcome(Error()), ask);
  ASSERT_TRUE(r);
  EXPECT_TRUE(At(At(ParseOrNull(r->json), "result"), "errors").is_null());
}

// ---- progress

TEST(Server, ProgressShowsOnlyForTheRunningRule) {
  TempDir t;
  Fixture f(t);
  App& app = f.app();
  HeldContainers held;
  InProcess s(app);
  ASSERT_EQ(ErrorOf(s.Call(Request("1", "status"))), "ok");
  // listContainers carries a ruleId in its params: that names the busy request's rule.
  s.Send(Request("2", "listContainers", R"({"connector":"a","ruleId":"r1","pass":{"index":1,"total":2}})"));
  held.latch.AwaitWaiters(1);
  RuleProgress other;
  other.rule_id = "r9";
  other.phase = "applying";
  app.runs.ReportProgress(other);
  std::string before = s.Call(Request("3", "ping"));
  EXPECT_TRUE(At(At(At(ParseOrNull(before), "result"), "busy"), "progress").is_null());
  // The pass is echoed for "apply" only.
  EXPECT_TRUE(At(At(At(ParseOrNull(before), "result"), "busy"), "pass").is_null());
  EXPECT_EQ(At(At(At(ParseOrNull(before), "result"), "busy"), "ruleId").AsString(), "r1");
  auto reporter = app.runs.ProgressReporter("r1");
  ASSERT_TRUE(reporter);
  engine::Progress p;
  p.done = 3;
  p.total = 10;
  p.kind = "create";
  p.applied = 3;
  p.final = true;
  reporter(p);
  std::string after = s.Call(Request("4", "ping"));
  json::Value progress = At(At(At(ParseOrNull(after), "result"), "busy"), "progress");
  EXPECT_EQ(At(progress, "ruleId").AsString(), "r1");
  EXPECT_EQ(At(progress, "phase").AsString(), "applying");
  EXPECT_EQ(Compact(At(progress, "done")), "3");
  EXPECT_EQ(Compact(At(progress, "final")), "true");
  EXPECT_FALSE(At(progress, "updated").is_null());
  held.latch.Release();
  EXPECT_EQ(ErrorOf(s.Next()), "ok");
  EXPECT_FALSE(s.Finish());
  // Outside the server there is no sink, and no reporter.
  EXPECT_FALSE(app.runs.ProgressReporter("r1"));
}

}  // namespace
}  // namespace vn::pw::service::testing
