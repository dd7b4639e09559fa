// The Connect connector over real libcurl against servers on loopback: the fake Connect server,
// a server that counts concurrent item fetches, and a hostile server whose every answer is set
// by the test.
#include "pw/connector/onepassword-connect/connector.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <set>
#include <thread>

#include "base/context.h"
#include "base/json/json.h"
#include "pw/connector/onepassword-connect/fakeserver.h"
#include "pw/engine/apply.h"
#include "pw/engine/planner.h"
#include "support/error_matchers.h"

namespace vn::pw::opconnect {
namespace {

using vn::testing::IsError;

// A token of the JSON Web Token form.
constexpr const char* kToken = "eyJhbGciOiJFUzI1NiJ9.eyJzdWIiOiJ0ZXN0In0.c2lnbmF0dXJl";

Context Bg() { return Context::Background(); }

std::shared_ptr<model::MemSecrets> TokenStore(std::string_view token = kToken) {
  auto s = std::make_shared<model::MemSecrets>();
  if (!token.empty()) {
    EXPECT_FALSE(s->Set("c", "token", token));
  }
  return s;
}

std::shared_ptr<Connector> Open(int port, std::shared_ptr<model::Secrets> secrets) {
  model::ConnectorConfig cfg;
  cfg.id = "c";
  cfg.kind = "1password-connect";
  cfg.connect_url = "http://127.0.0.1:" + std::to_string(port) + "/";
  auto c = Connector::New(cfg, std::move(secrets));
  EXPECT_TRUE(c) << c.error().Message();
  return c ? *c : nullptr;
}

// The fake server on a free loopback port with the vaults "family" and "private".
struct Served {
  FakeServer srv{kToken};
  int port = 0;
  Served() {
    srv.AddVault("family", "Family");
    srv.AddVault("private", "Private");
    auto p = srv.Listen("127.0.0.1", 0);
    EXPECT_TRUE(p) << p.error().Message();
    port = p.value_or(0);
  }
  // Requests of the connector under the server's key (the test's own reads not counted).
  int Count(const std::string& key) {
    auto r = srv.Requests();
    return (r.count(key) ? r[key] : 0) - (key == "GET item" ? own_reads : 0);
  }
  int own_reads = 0;
  // The stored item as the server holds it.
  json::Value Stored(const std::string& vault, const std::string& id) {
    own_reads++;
    FakeResponse r = srv.Serve({"GET", "/v1/vaults/" + vault + "/items/" + id, std::string("Bearer ") + kToken, ""});
    auto v = json::Parse(r.body);
    EXPECT_TRUE(v) << r.body;
    return v ? *v : json::Value();
  }
};

model::Item Login(std::string title, std::string password) {
  model::Item m;
  m.type = std::string(model::kTypeLogin);
  m.title = std::move(title);
  m.username = "me";
  m.password = std::move(password);
  m.urls = {"https://bank.example"};
  return m;
}

// The value's JSON with every object's members in name order.
std::string Normal(const json::Value& v) {
  if (v.is_object()) {
    std::map<std::string, std::string> sorted;
    for (const auto& m : v.members()) sorted[m.key] = Normal(m.value);
    std::string out = "{";
    for (const auto& [k, val] : sorted) out += (out.size() > 1 ? "," : "") + json::Encode(k).value_or("?") + ":" + val;
    return out + "}";
  }
  if (v.is_array()) {
    std::string out = "[";
    for (const auto& e : v.items()) out += (out.size() > 1 ? "," : "") + Normal(e);
    return out + "]";
  }
  return json::Encode(v).value_or("?");
}

const json::Value& At(const json::Value& v, std::string_view key) {
  static const json::Value null;
  const json::Value* m = v.Find(key, true);
  return m ? *m : null;
}
const json::Value& FieldAt(const json::Value& item, size_t i) { return At(item, "fields").items().at(i); }

// A member of a JSON object, compact; "<absent>" when missing.
std::string Member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.Find(key, false);
  return m ? json::Encode(*m).value_or("?") : "<absent>";
}

TEST(ConnectConnector, StatusHeartbeatBeforeToken) {
  Served s;
  auto secrets = TokenStore("");
  auto c = Open(s.port, secrets);
  s.srv.SetDown(true);
  Error down = c->Status(Bg());
  EXPECT_THAT(down, IsError(model::ErrUnavailable));
  EXPECT_EQ(down.Message(),
            "1password-connect: heartbeat: Connect server error (HTTP 503; it may still be starting or syncing)");
  s.srv.SetDown(false);
  Error no_token = c->Status(Bg());
  EXPECT_THAT(no_token, IsError(model::ErrLocked));
  EXPECT_EQ(no_token.Message(), "1password-connect: access token not set: connector is locked; unlock it in Vantrel");
  // A token stored while the connector lives is used at once: first a wrong one, then the right.
  ASSERT_FALSE(secrets->Set("c", "token", "eyJ.wrong.token"));
  Error rejected = c->Status(Bg());
  EXPECT_THAT(rejected, IsError(model::ErrLocked));
  EXPECT_EQ(rejected.Message(),
            "1password-connect: list vaults: the Connect server rejected the token (HTTP 401): connector is locked; "
            "unlock it in Vantrel");
  ASSERT_FALSE(secrets->Set("c", "token", kToken));
  EXPECT_THAT(c->Status(Bg()), vn::testing::IsOk());
  auto vaults = c->Containers(Bg());
  ASSERT_TRUE(vaults) << vaults.error().Message();
  ASSERT_EQ(vaults->size(), 2u);
  EXPECT_EQ((*vaults)[1].id, "private");
  EXPECT_EQ((*vaults)[1].name, "Private");
  EXPECT_EQ((*vaults)[1].kind, "vault");
  EXPECT_EQ(c->Requests(), 7);  // 1 + 1 + 2 + 2 + 1: heartbeats and vault lists
  EXPECT_EQ(c->Meta(), 3);
  EXPECT_EQ(c->Removals("family"), 0);
  EXPECT_THAT(c->Trash(Bg(), {"c", "family", "x"}), IsError(model::ErrReadOnly));
}

TEST(ConnectConnector, CreateUpdateKeepsUnknownMembersAndRepairsOTP) {
  Served s;
  auto c = Open(s.port, TokenStore());
  auto made = c->Create(Bg(), "family", Login("Bank", "hunter2pw"));
  ASSERT_TRUE(made) << made.error().Message();
  EXPECT_EQ(made->version, "1");
  EXPECT_EQ(made->ref.container, "family");
  EXPECT_EQ(made->password, "hunter2pw");
  EXPECT_EQ(s.Count("GET items"), 0);

  // Another client writes an item with members we do not know and a one-time password without a
  // "TOTP_" id: the server keeps it concealed.
  httplib::Client raw("127.0.0.1", s.port);
  auto posted = raw.Post("/v1/vaults/family/items", {{"Authorization", std::string("Bearer ") + kToken}},
                         R"({"title":"Mail","vault":{"id":"family"},"category":"LOGIN","x-item":{"a":1},
      "urls":[{"href":"https://mail.example","primary":true,"x-url":"u"}],
      "fields":[{"id":"username","purpose":"USERNAME","type":"STRING","value":"me","x-field":[1,2]},
                {"id":"password","purpose":"PASSWORD","type":"CONCEALED","value":"old"},
                {"id":"otp1","type":"OTP","label":"one-time password","value":"otpauth://totp/x?secret=ABC"}]})",
                         "application/json");
  ASSERT_TRUE(posted);
  ASSERT_EQ(posted->status, 200) << posted->body;
  std::string id = Member(*json::Parse(posted->body), "id");
  id = id.substr(1, id.size() - 2);
  EXPECT_EQ(Member(FieldAt(s.Stored("family", id), 2), "type"), "\"CONCEALED\"");

  auto listed = c->List(Bg(), "family");
  ASSERT_TRUE(listed) << listed.error().Message();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ(s.Count("GET items"), 1);
  EXPECT_EQ(s.Count("GET item"), 1);  // the created item came from the cache
  model::Item mail = (*listed)[1];
  EXPECT_TRUE(mail.repair);
  EXPECT_EQ(mail.totp, "otpauth://totp/x?secret=ABC");

  json::Value before = s.Stored("family", id);
  mail.password = "new-password";
  auto updated = c->Update(Bg(), mail);
  ASSERT_TRUE(updated) << updated.error().Message();
  EXPECT_FALSE(updated->repair);
  EXPECT_EQ(updated->version, "2");
  json::Value after = s.Stored("family", id);
  EXPECT_EQ(Normal(At(after, "x-item")), Normal(At(before, "x-item")));
  EXPECT_EQ(Normal(At(after, "urls")), Normal(At(before, "urls")));
  EXPECT_EQ(Member(FieldAt(after, 0), "x-field"), "[1,2]");
  EXPECT_EQ(Member(FieldAt(after, 1), "value"), "\"new-password\"");
  EXPECT_EQ(Member(FieldAt(after, 2), "id"), "\"TOTP_otp1\"");
  EXPECT_EQ(Member(FieldAt(after, 2), "type"), "\"OTP\"");

  // The listing after a write reads the item list again, and needs no item fetch.
  ASSERT_TRUE(c->List(Bg(), "family"));
  EXPECT_EQ(s.Count("GET items"), 2);
  EXPECT_EQ(s.Count("GET item"), 1);
}

TEST(ConnectConnector, RefetchesOnVersionOrUpdateTimeAlone) {
  Served s;
  auto c = Open(s.port, TokenStore());
  auto put = [&](int version, const char* at, const char* state = "") {
    s.srv.PutItem("family", Sprintf(R"({"id":"i1","title":"T","vault":{"id":"family"},"category":"LOGIN",)"
                                    R"("version":%d,"updatedAt":"%s","state":"%s"})",
                                    version, at, state));
  };
  struct Step {
    int version;
    const char* at;
    int fetches;  // item fetches so far
  };
  const Step steps[] = {
      {1, "2026-01-01T00:00:00Z", 1},
      {1, "2026-01-01T00:00:00Z", 1},  // the vault changed, this item did not
      {2, "2026-01-01T00:00:00Z", 2},  // version alone
      {2, "2026-01-01T00:00:01Z", 3},  // update time alone
  };
  int n = 0;
  for (const Step& st : steps) {
    SCOPED_TRACE(n++);
    put(st.version, st.at);
    // The vault list is read again only after 30 s, or with Containers.
    ASSERT_TRUE(c->Containers(Bg()));
    auto items = c->List(Bg(), "family");
    ASSERT_TRUE(items) << items.error().Message();
    ASSERT_EQ(items->size(), 1u);
    EXPECT_EQ(s.Count("GET item"), st.fetches);
  }
  // Unchanged vault: no request at all.
  int64_t before = c->Requests();
  ASSERT_TRUE(c->List(Bg(), "family"));
  EXPECT_EQ(c->Requests(), before);
  // An archived item is neither fetched nor answered.
  put(3, "2026-01-02T00:00:00Z", "ARCHIVED");
  ASSERT_TRUE(c->Containers(Bg()));
  auto items = c->List(Bg(), "family");
  ASSERT_TRUE(items);
  EXPECT_TRUE(items->empty());
  EXPECT_EQ(s.Count("GET item"), 3);
  // Updating it, uncached, finds it archived.
  model::Item m = Login("T", "x");
  m.ref = {"c", "family", "i1"};
  EXPECT_THAT(c->Update(Bg(), m), IsError(model::ErrNotFound));
}

// A mirror rule from one Connect vault into another converges: the second plan is empty, and an
// unchanged pair of vaults is planned without fetching an item.
TEST(ConnectConnector, MirrorRuleConverges) {
  Served s;
  s.srv.PutItem("family", R"({"id":"a1","title":"Bank","vault":{"id":"family"},"category":"LOGIN","version":1,
      "updatedAt":"2026-01-01T00:00:00Z","urls":[{"href":"https://bank.example","primary":true}],"tags":["t"],
      "fields":[{"id":"username","purpose":"USERNAME","type":"STRING","value":"me"},
                {"id":"password","purpose":"PASSWORD","type":"CONCEALED","value":"pw1"},
                {"id":"otp","type":"CONCEALED","value":"otpauth://totp/b?secret=JBSWY3DP"}]})");
  s.srv.PutItem("family", R"({"id":"a2","title":"Wifi","vault":{"id":"family"},"category":"SECURE_NOTE",
      "version":3,"updatedAt":"2026-01-01T00:00:00Z","favorite":true,
      "fields":[{"id":"notesPlain","purpose":"NOTES","type":"STRING","value":"n"}]})");
  auto c = Open(s.port, TokenStore());
  model::Rule rule;
  rule.id = "r1";
  rule.mode = "mirror";
  rule.enabled = true;
  rule.source = {"c", "family"};
  rule.target = {"c", "private"};
  engine::State state = engine::NewState();
  auto plan = [&] {
    engine::PlanOptions o;
    o.rule = rule;
    auto p = engine::PlanWith(Bg(), *c, *c, &state.Rule(rule), o);
    EXPECT_TRUE(p) << p.error().Message();
    return p.value_or(engine::RunPlan{});
  };
  engine::RunPlan first = plan();
  EXPECT_EQ(first.counts["create"], 2);
  engine::ApplyOptions ao;
  ao.approve = true;
  engine::Applied applied = engine::Apply(Bg(), first, *c, *c, &state.Rule(rule), ao);
  ASSERT_FALSE(applied.err) << applied.err.Message();
  EXPECT_EQ(applied.result.failed, 0);
  EXPECT_EQ(s.Count("POST items"), 2);
  // The misstored one-time password of the source is rewritten by the next run.
  engine::RunPlan second = plan();
  ASSERT_EQ(second.counts["update"], 1) << json::Encode(second.actions).value_or("");
  applied = engine::Apply(Bg(), second, *c, *c, &state.Rule(rule), ao);
  ASSERT_FALSE(applied.err) << applied.err.Message();
  EXPECT_EQ(Member(FieldAt(s.Stored("family", "a1"), 2), "id"), "\"TOTP_otp\"");
  int fetched = s.Count("GET item");
  engine::RunPlan third = plan();
  EXPECT_EQ(third.Changes(), 0) << json::Encode(third.actions).value_or("");
  EXPECT_EQ(s.Count("GET item"), fetched);
}

// A server in front of the fake one that counts concurrent item fetches and fails the third of
// ten: the first two answer at once, the third fails once they have been answered, the others
// wait to be released.
TEST(ConnectConnector, FetchAllStopsAtTheFirstFailure) {
  FakeServer fake{kToken};
  fake.AddVault("family", "Family");
  for (int i = 1; i <= 10; i++) {
    fake.PutItem("family", Sprintf(R"({"id":"i%02d","title":"T%d","vault":{"id":"family"},"category":"LOGIN",)"
                                   R"("version":1,"updatedAt":"2026-01-01T00:00:00Z"})",
                                   i, i));
  }
  std::mutex m;
  std::condition_variable cv;
  int in_flight = 0, max_in_flight = 0, answered = 0;
  bool failing = true, released = false, failed = false;
  int late = 0;  // item GETs that arrived after the failure was answered
  std::vector<std::string> asked;
  httplib::Server http;
  http.set_tcp_nodelay(true);
  http.set_keep_alive_timeout(1);
  http.Get(R"(.*)", [&](const httplib::Request& req, httplib::Response& res) {
    std::string id;
    bool item = req.path.find("/items/") != std::string::npos;
    if (item) {
      id = req.path.substr(req.path.rfind('/') + 1);
      std::unique_lock lock(m);
      asked.push_back(id);
      if (failed) late++;
      max_in_flight = std::max(max_in_flight, ++in_flight);
      if (failing && id == "i03") {
        cv.wait_for(lock, std::chrono::seconds(10), [&] { return answered >= 2; });
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        lock.lock();
        in_flight--;
        failed = true;
        res.status = 500;
        res.set_content(R"({"message":"boom","status":500})", "application/json");
        return;
      }
      if (failing && id != "i01" && id != "i02") {
        cv.wait_for(lock, std::chrono::seconds(10), [&] { return released; });
      }
    }
    FakeResponse out = fake.Serve({req.method, req.path, req.get_header_value("Authorization"), req.body});
    res.status = out.status;
    res.set_content(out.body, "application/json");
    if (item) {
      std::lock_guard lock(m);
      in_flight--;
      answered++;
      cv.notify_all();
    }
  });
  int port = http.bind_to_any_port("127.0.0.1");
  std::thread serve([&] { http.listen_after_bind(); });

  auto c = Open(port, TokenStore());
  auto first = c->List(Bg(), "family");
  ASSERT_FALSE(first);
  EXPECT_THAT(first.error(), IsError(model::ErrUnavailable));
  EXPECT_EQ(first.error().Message(),
            "1password-connect: get item: Connect server error (HTTP 500; it may still be starting or syncing)");
  {
    std::lock_guard lock(m);
    EXPECT_EQ(max_in_flight, 4);
    EXPECT_EQ(late, 0);
    EXPECT_EQ(std::set<std::string>(asked.begin(), asked.end()),
              (std::set<std::string>{"i01", "i02", "i03", "i04", "i05", "i06"}));
    failing = false;
    released = true;
    asked.clear();
    cv.notify_all();
  }
  {
    // The held fetches end before the next listing counts.
    std::unique_lock lock(m);
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return in_flight == 0; });
    max_in_flight = 0;
  }
  auto second = c->List(Bg(), "family");
  ASSERT_TRUE(second) << second.error().Message();
  EXPECT_EQ(second->size(), 10u);
  EXPECT_EQ((*second)[9].title, "T10");
  {
    std::lock_guard lock(m);
    EXPECT_LE(max_in_flight, 4);
    // What the failed listing fetched is kept.
    EXPECT_EQ(std::set<std::string>(asked.begin(), asked.end()),
              (std::set<std::string>{"i03", "i04", "i05", "i06", "i07", "i08", "i09", "i10"}));
  }
  http.stop();
  serve.join();
}

// Answers a hostile server may give, and failures below HTTP, each as the sentence the user sees.
TEST(ConnectConnector, HostileServer) {
  std::mutex m;
  int status = 200;
  std::string body;
  std::chrono::milliseconds delay{0};
  std::string heartbeat_auth = "<none>", vaults_auth;
  httplib::Server http;
  http.set_tcp_nodelay(true);
  http.set_keep_alive_timeout(1);
  auto handler = [&](const httplib::Request& req, httplib::Response& res) {
    std::unique_lock lock(m);
    if (req.path == "/heartbeat") heartbeat_auth = req.get_header_value("Authorization");
    if (req.path == "/v1/vaults") vaults_auth = req.get_header_value("Authorization");
    auto d = delay;
    res.status = status;
    res.set_content(body, "application/json");
    lock.unlock();
    if (d.count() > 0) std::this_thread::sleep_for(d);
  };
  http.Get(R"(.*)", handler);
  http.Post(R"(.*)", handler);
  int port = http.bind_to_any_port("127.0.0.1");
  std::thread serve([&] { http.listen_after_bind(); });

  // No Authorization on the heartbeat; the token on everything else.
  auto c = Open(port, TokenStore());
  body = "[]";
  ASSERT_THAT(c->Status(Bg()), vn::testing::IsOk());
  EXPECT_EQ(heartbeat_auth, "");
  EXPECT_EQ(vaults_auth, std::string("Bearer ") + kToken);

  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  const std::string big(70 << 20, 'a');
  struct Case {
    std::string name;
    int status;
    std::string body;
    bool get;  // fetch an item (else create one with the password "hunter2pw")
    std::string want;
    const Sentinel* is;
  };
  const Case cases[] = {
      {"401", 401, R"({"message":"Invalid token"})", false,
       "1password-connect: create item: the Connect server rejected the token (HTTP 401): connector is locked; unlock "
       "it in Vantrel",
       &model::ErrLocked},
      {"403", 403, "{}", false,
       "1password-connect: create item: this access token isn't allowed to do that in this vault (HTTP 403); create "
       "a Connect token with read and write access to it: not allowed to write in this container",
       &model::ErrForbidden},
      {"404", 404, "{}", true, "1password-connect: get item: item not found", &model::ErrNotFound},
      {"429", 429, "{}", false, "1password-connect: create item: rate limited by the password manager; will retry",
       &model::ErrRateLimited},
      {"500", 500, R"({"message":"hunter2pw"})", false,
       "1password-connect: create item: Connect server error (HTTP 500; it may still be starting or syncing)",
       &model::ErrUnavailable},
      {"503", 503, "not ready", true,
       "1password-connect: get item: Connect server error (HTTP 503; it may still be starting or syncing)",
       &model::ErrUnavailable},
      {"400 with the password", 400,
       R"({"message":"field value hunter2pw is bad; token eyJabc.def was used","status":400})", false,
       "1password-connect: create item failed: HTTP 400: field value [redacted] is bad; token [redacted] was used",
       nullptr},
      {"400 not JSON", 400, "<html>hunter2pw</html>", false, "1password-connect: create item failed: HTTP 400",
       nullptr},
      {"200 empty to item", 200, "", true,
       "1password-connect: get item failed: unexpected response from the Connect server (GET item)", nullptr},
      {"200 of 70 MiB", 200, R"({"id":")" + big + R"("})", true,
       "1password-connect: get item failed: unexpected response from the Connect server (GET item)", nullptr},
      {"500 of 70 MiB", 500, R"({"message":")" + big + R"("})", true,
       "1password-connect: get item: Connect server error (HTTP 500; it may still be starting or syncing)",
       &model::ErrUnavailable},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    {
      std::lock_guard lock(m);
      status = k.status;
      body = k.body;
    }
    auto conn = Open(port, TokenStore());
    Error err;
    if (k.get) {
      model::Item item = Login("T", "x");
      item.ref = {"c", "family", "i1"};
      auto r = conn->Update(Bg(), item);
      err = r ? Error() : r.error();
    } else {
      auto r = conn->Create(Bg(), "family", Login("Bank", "hunter2pw"));
      err = r ? Error() : r.error();
    }
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), k.want);
    if (k.is) {
      EXPECT_THAT(err, IsError(*k.is));
    }
    EXPECT_FALSE(Is(err, ErrUnreachable));
  }

  // Below HTTP: a server sleeping past a short time-out, a cancelled request, a closed port.
  {
    std::lock_guard lock(m);
    status = 200;
    body = "[]";
    delay = std::chrono::milliseconds(700);
  }
  auto slow = Open(port, TokenStore());
  slow->SetTimeout(std::chrono::milliseconds(150));
  auto timed_out = slow->Containers(Bg());
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().Message(), "1password-connect: Connect server not reachable at " + base + " (timed out)");
  EXPECT_THAT(timed_out.error(), IsError(model::ErrUnavailable));

  auto [ctx, cancel] = WithCancel(Bg());
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    cancel();
  });
  auto canceled = Open(port, TokenStore())->Containers(ctx);
  canceller.join();
  ASSERT_FALSE(canceled);
  EXPECT_EQ(canceled.error().Message(), "1password-connect: list vaults: context canceled");
  EXPECT_THAT(canceled.error(), IsError(ErrCanceled));

  http.stop();
  serve.join();
  auto closed = Open(port, TokenStore())->Status(Bg());
  EXPECT_EQ(closed.Message(), "1password-connect: Connect server not reachable at " + base + " (is it running?)");
  EXPECT_THAT(closed, IsError(model::ErrUnavailable));
  EXPECT_THAT(closed, IsError(ErrUnreachable));
}

TEST(ConnectConnector, NewChecksAddressThenStore) {
  model::ConnectorConfig cfg;
  cfg.id = "c";
  cfg.kind = "1password-connect";
  cfg.connect_url = "http://192.168.1.5:8080";
  auto bad = Connector::New(cfg, nullptr);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(),
            "1password-connect: use https for a Connect server on another machine (plain http is only allowed on "
            "127.0.0.1/localhost)");
  cfg.connect_url = "https://connect.example.com/base/";
  auto no_store = Connector::New(cfg, nullptr);
  ASSERT_FALSE(no_store);
  EXPECT_EQ(no_store.error().Message(), "1password-connect: needs a secret store for the token");
  auto ok = Connector::New(cfg, TokenStore());
  ASSERT_TRUE(ok);
  EXPECT_EQ((*ok)->Base(), "https://connect.example.com/base");
}

TEST(ConnectREST, PathKindAndEscapes) {
  EXPECT_EQ(PathKind("/v1/vaults/a/items/b"), "item");
  EXPECT_EQ(PathKind("/v1/vaults/a/items"), "items");
  EXPECT_EQ(PathKind("/v1/vaults"), "vaults");
  EXPECT_EQ(PathKind("/heartbeat"), "heartbeat");
  EXPECT_EQ(PathKind(""), "");
  EXPECT_EQ(EscapeSegment("a/b c?#%"), "a%2Fb%20c%3F%23%25");
  EXPECT_EQ(EscapeSegment(".."), "%2E%2E");
  EXPECT_EQ(EscapeSegment("."), "%2E");
  EXPECT_EQ(EscapeSegment("..."), "...");
}

}  // namespace
}  // namespace vn::pw::opconnect
