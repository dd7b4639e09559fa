// Accounts in process: the status row of every kind and state, the checks of pasted tokens, the
// status cache on an injected clock, the requests of the day, and the demo connectors' factory.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "base/clock.h"
#include "cmd/vn-passwords/accounts.h"
#include "cmd/vn-passwords/demo.h"
#include "harness.h"
#include "support/error_matchers.h"

namespace vn::pw::service::testing {
namespace {

using vn::testing::IsError;
using vn::testing::IsOk;

// What a connector built under a real kind name does, by account id.
struct Behaviour {
  Error status;             // what Status answers
  bool fail_build = false;  // the factory fails
  bool removes_nothing = false;
};

// A connector with the optional abilities real connectors have: locking, a request counter and
// an API-key login.
class RealLike : public pw::testing::TestConnector,
                 public model::LockConnector,
                 public model::RequestCounter,
                 public model::LoginConnector,
                 public model::RemovalConnector {
 public:
  using TestConnector::TestConnector;
  model::Removal Removals(std::string_view) const override { return removals; }
  model::Removal removals = model::kRemovalTrash | model::kRemovalArchive;
  Error Lock(const Context&) override { return Error(); }
  int64_t Requests() const override { return requests; }
  Error Login(const Context&, std::string_view id, std::string_view secret) override {
    logins.push_back(std::string(id) + "/" + std::string(secret));
    return Error();
  }
  std::atomic<int64_t> requests{0};
  std::vector<std::string> logins;
};

// The real kind names, backed by RealLike, registered while a RowApp lives (this program links
// no real connector, and the tests after it may register the real ones).
class RealKinds {
 public:
  static RealKinds& Get() { return *Current(); }
  void Set(const std::string& id, Behaviour b) {
    std::lock_guard lock(mu_);
    behaviour_[id] = std::move(b);
  }
  std::shared_ptr<RealLike> Last(const std::string& id) {
    std::lock_guard lock(mu_);
    return last_[id];
  }
  ~RealKinds() { Current() = nullptr; }

 private:
  friend struct RowApp;
  static RealKinds*& Current() {
    static RealKinds* k = nullptr;
    return k;
  }
  RealKinds() {
    for (const std::string& kind : kNames) {
      registry::Register(kind,
                         [this, kind](const model::ConnectorConfig& cfg,
                                      std::shared_ptr<model::Secrets>) -> Result<std::shared_ptr<model::Connector>> {
                           std::lock_guard lock(mu_);
                           Behaviour b = behaviour_[cfg.id];
                           if (b.fail_build) return Unexpected(Errorf("no app for %s", cfg.id));
                           pw::testing::TestOptions o;
                           o.id = cfg.id;
                           o.kind = kind;
                           auto c = std::make_shared<RealLike>(o);
                           if (b.removes_nothing) c->removals = 0;
                           c->AddContainer("c1", "One");
                           if (b.status) c->FailOn(pw::testing::Op::Status, 0, b.status);
                           last_[cfg.id] = c;
                           return std::shared_ptr<model::Connector>(c);
                         });
    }
    Current() = this;
  }
  static inline const std::vector<std::string> kNames = {"1password", "1password-connect", "bitwarden", "keepass"};
  registry::ScopedKinds scope_{kNames};  // first: it takes the kinds away last
  std::mutex mu_;
  std::map<std::string, Behaviour> behaviour_;
  std::map<std::string, std::shared_ptr<RealLike>> last_;
};

// Restores the kind checks a test changes.
struct ChecksGuard {
  ChecksGuard() : saved(Checks()) {}
  ~ChecksGuard() { Checks() = saved; }
  KindChecks saved;
};

inline const Sentinel ErrTestFileGone{"the KeePass file isn't there any more"};

// An App with in-memory secrets and the real kinds.
struct RowApp {
  explicit RowApp(AppOptions opts = {}) : t(), a(t / "data", opts) {
    EXPECT_THAT(app().settings.UseKey(Bytes(32, 7)), IsOk());
    app().settings.SetSecrets(std::make_shared<model::MemSecrets>());
  }
  App& app() { return *a.app; }
  RealKinds kinds;
  TempDir t;
  TestApp a;
};

std::string ActionsText(const std::optional<std::vector<std::string>>& v) {
  if (!v) return "null";
  std::string s = "[";
  for (const auto& x : *v) s += (s.size() > 1 ? "," : "") + x;
  return s + "]";
}

TEST(StatusRow, FollowsTheKindTheSecretsAndTheError) {
  ChecksGuard guard;
  Checks().keepass_file_error = [](const Error& err) { return Is(err, ErrTestFileGone); };
  const Error not_installed = model::Mark(Errorf("1Password app not found"), model::ErrNotInstalled);
  const Error bw_missing = model::Mark(Errorf("Bitwarden CLI (bw) not found. Install it."), model::ErrNotInstalled);
  struct Case {
    std::string kind, op_auth;
    std::vector<std::string> secrets;  // set for the account; "session" and "password" are never shown
    Behaviour b;
    bool bw_found;
    // status, error, action, secrets shown, canLock, deleteActions
    std::string status, error, action, shown;
    bool can_lock;
    std::string delete_actions;
  } cases[] = {
      {"1password", "desktop", {}, {}, true, "ok", "", "", "", true, "[archive,trash]"},
      {"1password",
       "desktop",
       {},
       {model::ErrNeedsUser},
       true,
       "needsHuman",
       "",
       "touchId",
       "",
       false,
       "[archive,trash]"},
      {"1password", "desktop", {}, {model::ErrLocked}, true, "locked", "", "", "", false, "[archive,trash]"},
      {"1password",
       "desktop",
       {},
       {not_installed},
       true,
       "error",
       "1Password app not found",
       "install",
       "",
       false,
       "[archive,trash]"},
      {"1password",
       "service-account",
       {},
       {model::ErrLocked},
       true,
       "locked",
       "",
       "token",
       "",
       false,
       "[archive,trash]"},
      {"1password",
       "service-account",
       {"token"},
       {model::ErrNeedsUser},
       true,
       "needsHuman",
       "",
       "",
       "token",
       false,
       "[archive,trash]"},
      {"1password", "service-account", {"token"}, {}, true, "ok", "", "", "token", true, "[archive,trash]"},
      {"bitwarden",
       "",
       {"clientId", "clientSecret", "session"},
       {model::ErrLocked},
       true,
       "locked",
       "",
       "password",
       "clientId,clientSecret",
       false,
       "[archive,trash]"},
      {"bitwarden",
       "",
       {"clientId"},
       {model::ErrLocked},
       true,
       "locked",
       "",
       "apiKey",
       "clientId",
       false,
       "[archive,trash]"},
      {"bitwarden",
       "",
       {},
       {model::ErrLocked},
       false,
       "error",
       "Bitwarden CLI (bw) not found. Install it.",
       "install",
       "",
       false,
       "[archive,trash]"},
      {"bitwarden", "", {}, {}, false, "ok", "", "", "", true, "[archive,trash]"},  // the probe runs only on an error
      {"bitwarden", "", {}, {model::ErrNeedsUser}, true, "needsHuman", "", "", "", false, "[archive,trash]"},
      {"1password-connect",
       "",
       {},
       {model::ErrUnavailable},
       true,
       "error",
       "password manager unavailable",
       "token",
       "",
       false,
       "[archive,trash]"},
      {"1password-connect",
       "",
       {"token"},
       {model::ErrRateLimited},
       true,
       "error",
       "rate limited by the password manager; will retry",
       "",
       "token",
       false,
       "[archive,trash]"},
      {"keepass", "", {"password"}, {model::ErrLocked}, true, "locked", "", "password", "", false, "[archive,trash]"},
      {"keepass",
       "",
       {},
       {Errorf("keepass: %w", ErrTestFileGone)},
       true,
       "error",
       "keepass: the KeePass file isn't there any more",
       "file",
       "",
       false,
       "[archive,trash]"},
      {"keepass", "", {}, {Errorf("disk on fire")}, true, "error", "disk on fire", "", "", false, "[archive,trash]"},
      {"keepass", "", {}, {Error(), true}, true, "error", R"(connector "a": no app for a)", "", "", false, "null"},
      {"keepass", "", {}, {Error(), false, true}, true, "ok", "", "", "", true, "[]"},
      {"1password",
       "desktop",
       {},
       {Error(), true},
       true,
       "error",
       R"(connector "a": no app for a)",
       "",
       "",
       false,
       "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind + " " + c.op_auth + " " + c.b.status.Message() + (c.b.fail_build ? " (no build)" : ""));
    RowApp r;
    RealKinds::Get().Set("a", c.b);
    Checks().find_bw_cli = [&]() -> Error { return c.bw_found ? Error() : bw_missing; };
    model::ConnectorConfig cfg = Account("a", c.kind);
    cfg.op_auth = c.op_auth;
    r.app().settings.ReplaceConfig({cfg}, {}, 0);
    for (const auto& name : c.secrets) ASSERT_THAT(r.app().settings.secrets()->Set("a", name, "v"), IsOk());
    ConnectorStatus row = r.app().connectors.StatusOf(Context::Background(), cfg);
    EXPECT_EQ(row.status, c.status);
    EXPECT_EQ(row.error, c.error);
    EXPECT_EQ(row.action, c.action);
    std::string shown;
    for (const auto& s : row.secrets) shown += (shown.empty() ? "" : ",") + s;
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(row.can_lock, c.can_lock);
    EXPECT_EQ(ActionsText(row.delete_actions), c.delete_actions);
    // Only SDK accounts count requests, and only once their connector was built.
    EXPECT_EQ(row.requests_today.has_value(), c.kind == "1password" && !c.b.fail_build);
  }
}

std::string TokenOf(std::string_view alphabet_json, bool url, bool padded) {
  std::string b64 = Base64Encode(AsBytes(alphabet_json));
  if (url)
    for (char& ch : b64) ch = ch == '+' ? '-' : ch == '/' ? '_' : ch;
  if (!padded)
    while (!b64.empty() && b64.back() == '=') b64.pop_back();
  return b64;
}

TEST(Tokens, ServiceAccountAndConnectTokensAreCheckedForTheirShape) {
  // JSON whose Base64 holds "+" and "/" (or "-" and "_") and needs padding.
  const std::string payload = R"({"signInAddress":"my.1password.com","k":"??>>~~"})";
  ASSERT_NE(Base64Encode(AsBytes(payload)).find_first_of("+/"), std::string::npos);
  ASSERT_TRUE(Base64Encode(AsBytes(payload)).ends_with("="));
  const std::string jwt_head = TokenOf(R"({"alg":"ES256","typ":"JWT"})", true, false);
  struct Case {
    std::string value;
    bool op_ok, connect_ok;
  } cases[] = {
      {"ops_" + TokenOf(payload, true, false), true, false},
      {"ops_" + TokenOf(payload, true, true), true, false},
      {"ops_" + TokenOf(payload, false, false), true, false},
      {"ops_" + TokenOf(payload, false, true), true, false},
      {"ops_" + TokenOf(payload, true, false).insert(8, " "), false, false},
      {"ops_" + TokenOf(payload, true, false) + "\n", false, false},
      {"ops_" + TokenOf("not json at all", true, false), false, false},
      {"opx_" + TokenOf(payload, true, false), false, false},
      {"ops_", false, false},
      {jwt_head + ".eyJzdWIiOiIxIn0.c2ln", false, true},
      {jwt_head + "==.eyJzdWIiOiIxIn0.c2ln", false, true},  // trailing "=" of the first part dropped
      {TokenOf("not json", true, false) + ".e30.c2ln", false, false},
      {jwt_head + ".e30.c2ln.more", false, false},
      {jwt_head + ".e30", false, false},
      {jwt_head + ".e30 .c2ln", false, false},
      {TokenOf(payload, false, true) + ".e30.c2ln", false, false},  // the standard alphabet
  };
  for (const auto& c : cases) {
    Error op = CheckOPToken(c.value);
    Error connect = CheckConnectToken(c.value);
    EXPECT_EQ(!op, c.op_ok) << c.value;
    EXPECT_EQ(!connect, c.connect_ok) << c.value;
    if (op) {
      EXPECT_EQ(op.Message(),
                R"(this doesn't look like a 1Password service-account token (it starts with "ops_" and is one long )"
                R"(line; copy it from the token field, not the account name or ID))");
    }
    if (connect) {
      EXPECT_EQ(connect.Message(),
                R"(this doesn't look like a 1Password Connect access token (a long single line starting with )"
                R"("eyJ"; a service-account token starting with "ops_" won't work here))");
    }
  }
}

TEST(Tokens, SetSecretTrimsBoundsAndChecksByKind) {
  RowApp r;
  App& app = r.app();
  model::ConnectorConfig sa = Account("sa", "1password");
  sa.op_auth = "service-account";
  app.settings.ReplaceConfig(
      {sa, Account("bw", "bitwarden"), Account("kp", "keepass"), Account("cn", "1password-connect")}, {}, 0);
  const std::string token = "ops_" + TokenOf(R"({"a":1})", true, false);
  struct Case {
    std::string id, name, value, want;  // want: "ok" or the message
  } cases[] = {
      {"sa", "token", "  " + token + "\n", "ok"},
      {"sa", "token", "ops_abc", "this doesn't look like a 1Password service-account token"},
      {"sa", "session", "x", R"(secret "session" can't be set for a 1password connector)"},
      {"bw", "session", "x", R"(secret "session" can't be set for a bitwarden connector)"},
      {"kp", "password", "x", R"(secret "password" can't be set for a keepass connector)"},
      {"bw", "clientId", " \t ", R"(secret "clientId": value is empty or too long)"},
      {"bw", "clientId", std::string(8193, 'x'), R"(secret "clientId": value is empty or too long)"},
      {"bw", "clientId", " " + std::string(8192, 'x') + " ", "ok"},
      {"cn", "token", token, "this doesn't look like a 1Password Connect access token"},
      {"nobody", "token", token, R"(no connector "nobody" in config)"},
  };
  for (const auto& c : cases) {
    Error err = app.connectors.SetSecret(c.id, c.name, c.value);
    if (c.want == "ok")
      EXPECT_THAT(err, IsOk()) << c.id << " " << c.name;
    else
      EXPECT_TRUE(err.Message().starts_with(c.want)) << err.Message();
  }
  EXPECT_EQ(app.settings.secrets()->Get("sa", "token").value_or(""), token);  // stored trimmed
  EXPECT_EQ(app.settings.secrets()->Get("bw", "clientId").value_or("").size(), 8192u);
  EXPECT_THAT(app.settings.secrets()->Get("bw", "session"), IsError(model::ErrNoSecret));
}

TEST(Accounts, UpdateKeepsOrDropsTheTokenByHowTheAccountSignsIn) {
  RowApp r;
  App& app = r.app();
  ChecksGuard guard;
  Checks().connect_url = [](std::string_view url) -> Result<std::string> { return std::string(url) + "/"; };
  model::ConnectorConfig sa = Account("op", "1password", "Work");
  sa.op_auth = "service-account";
  app.settings.ReplaceConfig({sa, Account("bw", "bitwarden")}, {}, 0);
  ASSERT_THAT(app.settings.secrets()->Set("op", "token", "t1"), IsOk());
  ASSERT_THAT(app.settings.secrets()->Set("bw", "clientId", "id"), IsOk());

  // A label-only change keeps every secret.
  ASSERT_THAT(app.connectors.Update(Account("op", "", "Job")), IsOk());
  EXPECT_EQ(app.settings.config().connectors[0].label, "Job");
  EXPECT_EQ(app.settings.config().connectors[0].op_auth, "service-account");
  EXPECT_EQ(app.settings.secrets()->Get("op", "token").value_or(""), "t1");
  // To a Connect server: the token goes, the default address is set and checked.
  ASSERT_THAT(app.connectors.Update(Account("op", "1password-connect")), IsOk());
  EXPECT_EQ(app.settings.config().connectors[0].connect_url, "http://127.0.0.1:18080/");
  EXPECT_EQ(app.settings.config().connectors[0].op_auth, "");
  EXPECT_THAT(app.settings.secrets()->Get("op", "token"), IsError(model::ErrNoSecret));
  // And back: the new token goes too; without a sign-in method the change is refused.
  ASSERT_THAT(app.settings.secrets()->Set("op", "token", "t2"), IsOk());
  EXPECT_EQ(app.connectors.Update(Account("op", "1password")).Message(),
            "choose a 1Password sign-in method (desktop or service-account)");
  EXPECT_EQ(app.settings.config().connectors[0].kind, "1password-connect");
  model::ConnectorConfig desktop = Account("op", "1password");
  desktop.op_auth = "desktop";
  ASSERT_THAT(app.connectors.Update(desktop), IsOk());
  EXPECT_EQ(app.settings.config().connectors[0].connect_url, "");
  EXPECT_THAT(app.settings.secrets()->Get("op", "token"), IsError(model::ErrNoSecret));
  // Bitwarden to KeePass is refused; a Bitwarden server must be an address, and an empty one
  // returns to Bitwarden's own server.
  EXPECT_EQ(app.connectors.Update(Account("bw", "keepass")).Message(),
            R"(connector "bw": the kind can't change (remove it and add a new account instead))");
  model::ConnectorConfig server = Account("bw", "");
  server.bw_server = "https://vault.example.org";
  ASSERT_THAT(app.connectors.Update(server), IsOk());
  EXPECT_EQ(app.settings.config().connectors[1].bw_server, "https://vault.example.org");
  server.bw_server = "vault.example.org";
  EXPECT_EQ(app.connectors.Update(server).Message(), "server must be an http(s) URL, e.g. https://vault.example.com");
  ASSERT_THAT(app.connectors.Update(Account("bw", "")), IsOk());
  EXPECT_EQ(app.settings.config().connectors[1].bw_server, "");
  EXPECT_EQ(app.settings.secrets()->Get("bw", "clientId").value_or(""), "id");
}

TEST(Accounts, RemovingDeletesTheKindsSecretsAndSignsBitwardenOut) {
  RowApp r;
  App& app = r.app();
  app.settings.ReplaceConfig({Account("bw", "bitwarden"), Account("kp", "keepass"), Account("x", "test")},
                             {RuleOf("r1", "x", "x")}, 0);
  for (auto name : {"clientId", "clientSecret", "session"})
    ASSERT_THAT(app.settings.secrets()->Set("bw", name, "v"), IsOk());
  ASSERT_THAT(app.settings.secrets()->Set("kp", "password", "v"), IsOk());
  EXPECT_EQ(app.connectors.Remove(Context::Background(), "x").Message(),
            R"(rule "Rule r1" uses connector "x"; remove the rule first)");
  EXPECT_EQ(app.settings.config().connectors.size(), 3u);
  ASSERT_THAT(app.connectors.Remove(Context::Background(), "bw"), IsOk());
  ASSERT_THAT(app.connectors.Remove(Context::Background(), "kp"), IsOk());
  for (auto [id, name] : {std::pair{"bw", "clientId"}, {"bw", "clientSecret"}, {"bw", "session"}, {"kp", "password"}})
    EXPECT_THAT(app.settings.secrets()->Get(id, name), IsError(model::ErrNoSecret)) << name;
  EXPECT_EQ(app.settings.config().connectors.size(), 1u);
  // The stored configuration agrees.
  auto stored = app.settings.store()->LoadConfig();
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->connectors.size(), 1u);
}

TEST(Accounts, BwLoginNeedsBothKeysAndAConnectorThatLogsIn) {
  RowApp r;
  App& app = r.app();
  app.settings.ReplaceConfig({Account("bw", "bitwarden"), Account("x", "test")}, {}, 0);
  const Context ctx = Context::Background();
  EXPECT_EQ(app.connectors.BwLogin(ctx, "bw").Message(), R"(connector "bw": set clientId and clientSecret first)");
  ASSERT_THAT(app.settings.secrets()->Set("bw", "clientId", "id"), IsOk());
  ASSERT_THAT(app.settings.secrets()->Set("bw", "clientSecret", ""), IsOk());  // stored, even empty
  ASSERT_THAT(app.connectors.BwLogin(ctx, "bw"), IsOk());
  EXPECT_EQ(RealKinds::Get().Last("bw")->logins, std::vector<std::string>{"id/"});
  EXPECT_EQ(app.connectors.BwLogin(ctx, "x").Message(), R"(connector "x" has no API-key login)");
  EXPECT_EQ(app.connectors.BwLogin(ctx, "nobody").Message(), R"(no connector "nobody" in config)");
}

TEST(StatusCache, AsksEachAccountOncePer30SecondsUnlessDropped) {
  FakeMonotonicClock mono;
  AppOptions opts;
  opts.mono = &mono;
  RowApp r(opts);
  App& app = r.app();
  model::Rule rule = RuleOf("r1", "a", "b");
  ASSERT_THAT(app.settings.WriteConfig({Account("a"), Account("b")}, {rule}, 0), IsOk());
  const Context ctx = Context::Background();
  auto asked = [&] {
    return Kinds::Get().Last("a")->CallCount(pw::testing::Op::Status) +
           Kinds::Get().Last("b")->CallCount(pw::testing::Op::Status);
  };
  auto status = [&](std::string_view params) { ASSERT_TRUE(app.Dispatch(ctx, "status", params).has_value()); };
  status("");
  EXPECT_EQ(asked(), 2);
  mono.Advance(std::chrono::seconds(10));
  status("");
  EXPECT_EQ(asked(), 2);
  status(R"({"refresh":true})");
  EXPECT_EQ(asked(), 4);
  mono.Advance(std::chrono::seconds(30));
  status("");
  EXPECT_EQ(asked(), 6);
  // A failed run makes both accounts be asked again; a good one proves both work.
  app.connectors.NoteConnectors(model::ErrUnavailable, rule);
  status("");
  EXPECT_EQ(asked(), 8);
  mono.Advance(std::chrono::seconds(31));
  app.connectors.NoteConnectors(Error(), rule);
  status("");
  EXPECT_EQ(asked(), 8);
  // A refreshing listing of a connector without Refresh keeps its entry.
  ASSERT_TRUE(app.Dispatch(ctx, "listContainers", R"({"connector":"a","refresh":true})").has_value());
  EXPECT_TRUE(app.connectors.status_cache().contains("a"));
  status("");
  EXPECT_EQ(asked(), 8);
}

TEST(LastWrite, OnlySuccessfulWritesNamingAnAccountCount) {
  RowApp r;
  App& app = r.app();
  auto entry = [](std::string action, bool ok, std::string connector, int64_t t) {
    engine::AuditEntry e;
    e.action = std::move(action);
    e.ok = ok;
    e.connector = std::move(connector);
    e.time = Time::FromUnix(t);
    return e;
  };
  app.connectors.NoteWrite(entry("create", true, "a", 100));
  app.connectors.NoteWrite(entry("update", false, "a", 200));
  app.connectors.NoteWrite(entry("link", true, "a", 300));
  app.connectors.NoteWrite(entry("skip", true, "a", 400));
  app.connectors.NoteWrite(entry("trash", true, "", 500));
  app.connectors.NoteWrite(entry("conflictCopy", true, "b", 600));
  EXPECT_EQ(app.connectors.last_write().at("a"), Time::FromUnix(100));
  EXPECT_EQ(app.connectors.last_write().at("b"), Time::FromUnix(600));
  EXPECT_EQ(app.connectors.last_write().size(), 2u);
}

TEST(RequestsToday, SurviveARebuildAndStartAgainAtLocalMidnight) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  FixedClock clock(Time::FromUnix(1767225600 + 23 * 3600));  // 2026-01-01 23:00 local
  AppOptions opts;
  opts.clock = &clock;
  RowApp r(opts);
  App& app = r.app();
  model::ConnectorConfig sa = Account("op", "1password");
  sa.op_auth = "service-account";
  model::ConnectorConfig never = Account("never", "1password");
  never.op_auth = "desktop";
  app.settings.ReplaceConfig({sa, never, Account("cn", "1password-connect")}, {}, 0);
  const Context ctx = Context::Background();
  auto row = [&](const model::ConnectorConfig& c) { return app.connectors.StatusOf(ctx, c); };

  EXPECT_EQ(app.connectors.RequestsToday("never"), -1);  // never built
  ASSERT_EQ(row(sa).requests_today, 0);
  RealKinds::Get().Last("op")->requests = 7;
  EXPECT_EQ(row(sa).requests_today, 7);
  // A new secret builds a new connector object; the day's count goes on from 7.
  ASSERT_THAT(app.connectors.SetSecret("op", "token", "ops_" + TokenOf(R"({"a":1})", true, false)), IsOk());
  EXPECT_EQ(app.connectors.RequestsToday("op"), 7);  // dropped, carried
  ASSERT_EQ(row(sa).requests_today, 7);
  RealKinds::Get().Last("op")->requests = 2;
  EXPECT_EQ(row(sa).requests_today, 9);
  // Connect accounts never show a count.
  EXPECT_FALSE(row(Account("cn", "1password-connect")).requests_today.has_value());
  // Past local midnight the count starts again from the counter's value then.
  clock.Advance(std::chrono::hours(2));
  EXPECT_EQ(row(sa).requests_today, 0);
  RealKinds::Get().Last("op")->requests = 5;
  EXPECT_EQ(row(sa).requests_today, 3);
  // An account whose build fails and that made no requests today shows none.
  RealKinds::Get().Set("never", Behaviour{Error(), true});
  EXPECT_FALSE(row(never).requests_today.has_value());
  ::unsetenv("TZ");
  ::tzset();
}

// Environment values of demo mode, read at every build of a demo connector.
TEST(DemoEnvironment, ItemsAndLatencyAreReadAndCapped) {
  struct ItemsCase {
    std::string text;
    int64_t want;
  } items[] = {{"10000", 5000},
               {"5000", 5000},
               {"12", 12},
               {"1", 1},
               {std::string(25, '9'), 5000},
               {"0", 0},
               {"-3", 0},
               {"abc", 0},
               {"", 0},
               {"12x", 0},
               {" 5", 0},
               {"+7", 7},
               {"-", 0},
               {std::string("-") + std::string(25, '9'), 0}};
  for (const auto& c : items) EXPECT_EQ(DemoItems(c.text), c.want) << c.text;
  using namespace std::chrono_literals;
  struct LatencyCase {
    std::string text;
    std::chrono::nanoseconds want;
  } latencies[] = {{"90s", 60s}, {"60s", 60s}, {"1.5s", 1500ms}, {"300ms", 300ms}, {"1m30s", 60s},
                   {"1m", 60s},  {"2s", 2s},   {"-1s", 0s},      {"1x", 0s},       {"abc", 0s},
                   {"", 0s},     {"5", 0s},    {"0", 0s},        {"1h", 60s},      {"45.5s", 45500ms}};
  for (const auto& c : latencies) EXPECT_EQ(DemoLatency(c.text).count(), c.want.count()) << c.text;
}

TEST(DemoEnvironment, TheFactorySeedsExtraItemsCopierFieldsAndRemovals) {
  const Context ctx = Context::Background();
  auto family = [&](std::string id) {
    auto c = DemoFactory(Account(id, "fake"), nullptr);
    EXPECT_TRUE(c.has_value());
    auto items = (*c)->List(ctx, "family");
    EXPECT_TRUE(items.has_value());
    return std::make_pair(*c, *items);
  };
  ::unsetenv(kDemoItemsEnv);
  ::unsetenv(kDemoLatencyEnv);
  auto [bw, bw_items] = family("demo-bw");
  ASSERT_EQ(bw_items.size(), 4u);
  for (size_t i = 0; i < bw_items.size(); i++) {
    ASSERT_EQ(bw_items[i].fields.size(), 3u) << i;
    EXPECT_EQ(bw_items[i].fields[0], (model::Field{"_1p_item_id", "demo-" + std::to_string(i), false, ""}));
    EXPECT_EQ(bw_items[i].fields[1].value, "demo-vault");
    EXPECT_EQ(bw_items[i].fields[2].value, "2020-01-01");
    EXPECT_TRUE(bw_items[i].HasForeignFields());
  }
  auto personal = bw->List(ctx, "personal");
  ASSERT_TRUE(personal.has_value());
  EXPECT_TRUE(personal->at(0).fields.empty());
  EXPECT_EQ(model::RemovalsOf(*bw, "family"), 7);
  EXPECT_EQ(model::RemovalsOf(*bw, "personal"), 3);
  auto [op, op_items] = family("demo-1p");
  EXPECT_EQ(op_items.size(), 4u);
  EXPECT_TRUE(op_items[0].fields.empty());
  EXPECT_EQ(model::RemovalsOf(*op, "family"), 2);

  // Read again at each build: 10000 asks for the cap, and both accounts share 40 logins.
  ::setenv(kDemoItemsEnv, "10000", 1);
  EXPECT_EQ(family("demo-bw").second.size(), 4u + 40u + 5000u);
  EXPECT_EQ(family("demo-1p").second.size(), 4u + 40u);
  ::setenv(kDemoItemsEnv, "-3", 1);
  EXPECT_EQ(family("demo-bw").second.size(), 4u);

  // A delay holds every operation, Status included.
  ::setenv(kDemoLatencyEnv, "300ms", 1);
  auto slow = DemoFactory(Account("demo-1p", "fake"), nullptr);
  ASSERT_TRUE(slow.has_value());
  auto started = std::chrono::steady_clock::now();
  EXPECT_THAT((*slow)->Status(ctx), IsOk());
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
  ::unsetenv(kDemoItemsEnv);
  ::unsetenv(kDemoLatencyEnv);
}

}  // namespace
}  // namespace vn::pw::service::testing
