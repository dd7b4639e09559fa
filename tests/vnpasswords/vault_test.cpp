// The own vault: two services over the test account server, each over a real pipe pair and its
// own data folder, with devices made by the sync core; open, vault.enc, syncs and their error
// sentences, writes during a sync, trash purging, and the demo program's vault.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "account-server/server.h"
#include "client/collection.h"
#include "cmd/vn-passwords/vault.h"
#include "harness.h"
#include "keys/keys.h"
#include "support/error_matchers.h"

namespace vn::pw::service::testing {
namespace {

using vn::testing::IsError;
using vn::testing::IsOk;

constexpr const char* kHost = "vantrel.test";

// The account server and one account with devices A and B, both in "vault".
struct ServerAccount {
  ServerAccount() {
    vn::testing::ServerOptions o;
    o.pow_bits = 8;
    o.host = kHost;
    server = std::make_unique<vn::testing::AccountServer>(o);
    EXPECT_THAT(server->Start(), IsOk());
    base.BaseURL = server->BaseURL();
    base.Host = kHost;
    auto secret = keys::NewRecoverySecret();
    const std::vector<std::string> both = {"bookmarks", "vault"};
    auto a_dev = base.CreateAccount(Context::Background(), both, 8, secret);
    EXPECT_TRUE(a_dev) << a_dev.error().Message();
    auto b_dev = base.Join(Context::Background(), both, secret);
    EXPECT_TRUE(b_dev) << b_dev.error().Message();
    a = json::Encode(*a_dev).value_or("");
    b = json::Encode(*b_dev).value_or("");
  }
  int Requests(std::string_view path) {
    int n = 0;
    for (const auto& r : server->Requests()) n += r.path == path;
    return n;
  }
  std::unique_ptr<vn::testing::AccountServer> server;
  client::Client base;
  std::string a, b;  // device identities as JSON
};

// A service over a folder of its own, pointed at the account server, with an account "a" of the
// test kind and a copy rule from a/c1 into the vault's "imported".
struct VaultService {
  VaultService(const std::string& dir, const std::string& api) : ta(dir) {
    App& a = app();
    a.vault.SetServer(api, kHost);
  }
  App& app() { return *ta.app; }
  TestApp ta;
};

std::string Open(InProcess& s, const std::string& device, uint8_t key = 1) {
  return s.Call(Request("1", "open", OpenParams(KeyOf(key), device)));
}
json::Value Vault(InProcess& s) { return At(ParseOrNull(s.Call(Request("2", "ping"))), "result"); }

// A service with the own vault opened on device A and synced once.
class SyncedOwnVault : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ErrorOf(Open(s, acct.a)), "ok");
    ASSERT_EQ(ErrorOf(s.Call(Request("3", "syncVault"))), "ok");
  }
  ServerAccount acct;
  TempDir t;
  VaultService a{t.path(), acct.server->BaseURL()};
  InProcess s{a.app()};
};

TEST(OwnVault, ACopyIntoTheVaultReachesTheOtherDevice) {
  ServerAccount acct;
  TempDir t;
  VaultService a(t / "a", acct.server->BaseURL());
  VaultService b(t / "b", acct.server->BaseURL());
  InProcess sa(a.app()), sb(b.app());
  ASSERT_EQ(ErrorOf(Open(sa, acct.a)), "ok");
  model::Rule r = RuleOf("in", "a", "vantrel", "copy");
  r.target.container = "imported";
  ASSERT_THAT(a.app().settings.WriteConfig({Account("a")}, {r}, 0), IsOk());
  auto& conn = dynamic_cast<pw::testing::TestConnector&>(**a.app().connectors.Get("a"));
  for (int i = 0; i < 3; i++) {
    model::Item it;
    it.type = "login";
    it.title = "Copied " + std::to_string(i);
    it.password = "p";
    conn.Put("c1", it);
  }
  acct.server->ClearRequests();
  std::string applied = sa.Call(Request("3", "apply", R"({"ruleId":"in","approve":true})"));
  ASSERT_EQ(ErrorOf(applied), "ok") << applied;
  // A sync before the run and one after it (each reads the log, pulls, and the second commits).
  EXPECT_EQ(acct.Requests("/v1/pull"), 2);
  EXPECT_EQ(acct.Requests("/v1/commit"), 1);
  json::Value va = At(Vault(sa), "vault");
  EXPECT_EQ(At(va, "items").AsInt64(), 3);
  EXPECT_FALSE(At(va, "pending").AsBool());
  EXPECT_FALSE(At(va, "lastSync").AsString().empty());

  ASSERT_EQ(ErrorOf(Open(sb, acct.b, 2)), "ok");
  std::string synced = sb.Call(Request("4", "syncVault"));
  json::Value vb = At(ParseOrNull(synced), "result");
  ASSERT_EQ(ErrorOf(synced), "ok");
  EXPECT_EQ(At(vb, "items").AsInt64(), 3) << Compact(vb);
  json::Value containers =
      At(ParseOrNull(sb.Call(Request("5", "listContainers", R"({"connector":"vantrel"})"))), "result");
  ASSERT_EQ(containers.items().size(), 1u);
  EXPECT_EQ(At(containers.items()[0], "id").AsString(), "imported");
}

TEST_F(SyncedOwnVault, AWriteDuringASyncStaysAndIsPending) {
  // The sync's pull is held until the write is done.
  acct.server->DelayNext("/v1/pull", 1, std::chrono::seconds(60));
  VaultSync during;
  std::thread sync([&] { during = a.app().vault.SyncInfo(Context::Background()); });
  const bool held = acct.server->AwaitDelayed(1);
  EXPECT_TRUE(held) << "the sync's pull never reached the server";
  EXPECT_THAT(a.app().vault.state()->Update([](vault::Doc& d) {
    vault::Entry e;
    e.Type = "login";
    e.Title = "meanwhile";
    e.Modified = 1;
    d.Items["meanwhile1"] = e;
    return Error();
  }),
              IsOk());
  acct.server->ReleaseDelayed();
  sync.join();
  ASSERT_TRUE(held);
  ASSERT_THAT(during.err, IsOk());
  EXPECT_EQ(during.info.items, 1);
  EXPECT_TRUE(during.info.pending);
  EXPECT_TRUE(a.app().vault.Summary().pending);
  ASSERT_EQ(ErrorOf(s.Call(Request("4", "syncVault"))), "ok");
  EXPECT_FALSE(a.app().vault.Summary().pending);
}

TEST_F(SyncedOwnVault, PendingSaysWhetherTheVaultDiffersFromItsLastSync) {
  EXPECT_FALSE(a.app().vault.Summary().pending);
  ASSERT_THAT(a.app().vault.state()->Update([](vault::Doc&) { return Error(); }), IsOk());
  EXPECT_FALSE(a.app().vault.Summary().pending) << "an update that changes nothing";

  auto conn = a.app().connectors.Get("vantrel");
  ASSERT_TRUE(conn);
  auto* batch = dynamic_cast<model::Batcher*>(conn->get());
  ASSERT_NE(batch, nullptr);
  model::Item item;
  item.type = "login";
  item.title = "Bank";
  batch->BeginBatch();
  auto made = (*conn)->Create(Context::Background(), "imported", item);
  ASSERT_TRUE(made);
  EXPECT_FALSE(a.app().vault.Summary().pending) << "a batch not flushed yet";
  ASSERT_THAT(batch->Flush(Context::Background()), IsOk());
  EXPECT_TRUE(a.app().vault.Summary().pending);
  EXPECT_EQ(a.app().vault.Summary().items, 1);

  // Taking the entry out again leaves what the last sync brought.
  ASSERT_THAT(a.app().vault.state()->Update([&](vault::Doc& d) {
    d.Items.erase(made->ref.id);
    return Error();
  }),
              IsOk());
  EXPECT_FALSE(a.app().vault.Summary().pending);
  ASSERT_TRUE((*conn)->Create(Context::Background(), "imported", item));
  EXPECT_TRUE(a.app().vault.Summary().pending);
  ASSERT_EQ(ErrorOf(s.Call(Request("4", "syncVault"))), "ok");
  EXPECT_FALSE(a.app().vault.Summary().pending);
  EXPECT_EQ(a.app().vault.Summary().items, 1);
}

TEST_F(SyncedOwnVault, FailedSyncsKeepTheirLastSuccessAndSaySoInWords) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string error;  // how the summary's error begins
    bool cancel = false;
  };
  const std::vector<Case> cases = {
      {"server refuses", [&] { acct.server->FailNext("/v1/pull", 1, 503, "down", "try later"); },
       "Vantrel server: vantrel api: 503 down: try later"},
      {"log signature", [&] { acct.server->FlipLogSignatureNext(0); },
       "the vault on the server failed verification; nothing was changed here"},
      {"cancelled", [] {}, "sync was interrupted", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string last = At(At(Vault(s), "vault"), "lastSync").AsString();
    ASSERT_FALSE(last.empty());
    c.arrange();
    VaultSync out;
    if (c.cancel) {
      auto [ctx, cancel] = WithCancel(Context::Background());
      cancel();
      out = a.app().vault.SyncInfo(ctx);
    } else {
      out = a.app().vault.SyncInfo(Context::Background());
    }
    EXPECT_TRUE(out.err);
    EXPECT_EQ(out.info.error.substr(0, c.error.size()), c.error);
    json::Value v = At(Vault(s), "vault");
    EXPECT_EQ(At(v, "lastSync").AsString(), last);
    EXPECT_EQ(At(v, "error").AsString().substr(0, c.error.size()), c.error);
    ASSERT_EQ(ErrorOf(s.Call(Request("4", "syncVault"))), "ok");
    EXPECT_TRUE(At(At(Vault(s), "vault"), "error").is_null());
  }
  // Two syncs asked at once run one after the other; both answer a summary.
  VaultSync x, y;
  std::thread t1([&] { x = a.app().vault.SyncInfo(Context::Background()); });
  std::thread t2([&] { y = a.app().vault.SyncInfo(Context::Background()); });
  t1.join();
  t2.join();
  EXPECT_THAT(x.err, IsOk());
  EXPECT_THAT(y.err, IsOk());
  // Nothing listens: the address is given in the sentence.
  acct.server->Stop();
  std::string answer = s.Call(Request("5", "syncVault"));
  EXPECT_EQ(ErrorOf(answer).substr(0, 7), "-32000:");
  EXPECT_EQ(At(At(Vault(s), "vault"), "error").AsString().substr(0, 24), "couldn't reach Vantrel: ");
}

TEST(OwnVault, OpenChecksItsParamsAndRestoresTheVaultFile) {
  ServerAccount acct;
  TempDir t;
  std::string vault_enc;
  {
    VaultService a(t.path(), acct.server->BaseURL());
    InProcess s(a.app());
    for (const std::string& bad :
         {OpenParams(KeyOf(1, 31), acct.a), OpenParams(KeyOf(1, 33), acct.a), OpenParams("not base64!", acct.a),
          OpenParams(KeyOf(1), R"({"Account":"x","Collections":["vault"]})")}) {
      EXPECT_EQ(ErrorOf(s.Call(Request("1", "open", bad))), "-32602: open needs the device and a 32-byte key");
    }
    EXPECT_FALSE(a.app().vault.state());
    EXPECT_FALSE(a.app().settings.key_ready());
    // A device without "vault": open, not enabled, and its sync is refused as locked.
    ASSERT_EQ(ResultOf(Open(s, DeviceJSON({"bookmarks"}))),
              R"({"ok":true,"vault":{"open":true,"enabled":false,"items":0,"pending":false}})");
    EXPECT_EQ(ErrorOf(s.Call(Request("2", "syncVault"))),
              "-32003: passwords aren't turned on for this device in Vantrel");
    // The real device: a synced entry is kept in vault.enc.
    ASSERT_EQ(ResultOf(Open(s, acct.a)),
              R"({"ok":true,"vault":{"open":true,"enabled":true,"items":0,"pending":false}})");
    ASSERT_THAT(a.app().vault.state()->Update([](vault::Doc& d) {
      vault::Entry e;
      e.Type = "note";
      e.Modified = 1;
      d.Items["kept1"] = e;
      return Error();
    }),
                IsOk());
    ASSERT_EQ(ErrorOf(s.Call(Request("3", "syncVault"))), "ok");
    vault_enc = ReadText(a.app().settings.store()->Path("vault.enc"));
  }
  VaultService again(t.path(), acct.server->BaseURL());
  InProcess s(again.app());
  std::string opened = ResultOf(Open(s, acct.a));
  EXPECT_NE(opened.find(R"("items":1,"pending":false,"lastSync":)"), std::string::npos) << opened;
  // A vault.enc sealed under another key fails open and leaves the vault that was there.
  {
    TempDir other_dir;
    VaultService other(other_dir.path(), acct.server->BaseURL());
    InProcess so(other.app());
    ASSERT_EQ(ErrorOf(Open(so, acct.a, 9)), "ok");
    ASSERT_THAT(other.app().vault.state()->Update([](vault::Doc&) { return Error(); }), IsOk());
    WriteText(again.app().settings.store()->Path("vault.enc"),
              ReadText(other.app().settings.store()->Path("vault.enc")));
  }
  EXPECT_EQ(ErrorOf(Open(s, acct.a)).substr(0, 7), "-32000:");
  EXPECT_EQ(again.app().vault.Summary().items, 1);
  EXPECT_NE(ReadText(again.app().settings.store()->Path("vault.enc")), vault_enc);
}

TEST(OwnVault, OldTrashIsPurgedAfterThirtyDays) {
  const Time now = Time::FromUnix(1767225600);
  const int64_t ms = now.UnixMilli();
  const int64_t day = 24 * 3600 * 1000;
  vault::Doc d = vault::New();
  auto entry = [](int64_t trashed) {
    vault::Entry e;
    e.Type = "login";
    e.Trashed = trashed;
    return e;
  };
  d.Items["old"] = entry(ms - 30 * day - 1);
  d.Items["edge"] = entry(ms - 30 * day);
  d.Items["recent"] = entry(ms - 29 * day);
  d.Items["live"] = entry(0);
  d.Folders["f"] = vault::Folder{"Gone", 1, ms - 365 * day};
  PurgeTrash(d, now);
  std::vector<std::string> ids;
  for (const auto& [id, _] : d.Items) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<std::string>{"edge", "live", "recent"}));
  EXPECT_TRUE(d.Folders.contains("f"));
}

TEST(OwnVault, TheDemoProgramHasAVaultThatCannotSync) {
  TempDir t;
  std::filesystem::create_directories(t / "tmp");
  PasswordsProc p(t, {"--demo", "--api", "http://127.0.0.1:9", "rpc"}, {"TMPDIR=" + (t / "tmp")});
  json::Value status = At(p.Rpc("status"), "result");
  EXPECT_EQ(Compact(At(status, "vault")), R"({"open":true,"enabled":true,"items":0,"pending":false})");
  bool row = false;
  for (const auto& c : At(status, "connectors").items()) row = row || At(c, "id").AsString() == "vantrel";
  EXPECT_TRUE(row);
  json::Value failed = p.Rpc("syncVault");
  EXPECT_EQ(std::string(At(At(failed, "error"), "code").NumberText()), "-32000");
  json::Value ping = At(p.Rpc("ping"), "result");
  EXPECT_EQ(At(At(ping, "vault"), "error").AsString().substr(0, 24), "couldn't reach Vantrel: ");
  EXPECT_EQ(p.Finish(), 0);
}

TEST(Background, TasksAreCancelledAndJoinedBeforeTheServiceGoes) {
  TempDir t;
  auto ta = std::make_unique<TestApp>(t.path());
  std::atomic<int> ended{0};
  for (int i = 0; i < 3; i++) {
    ta->app->Go([&, app = ta->app.get()](const Context& ctx) {
      while (!ctx.Done()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      (void)app->vault.Summary();  // the state is still there
      ended++;
    });
  }
  ta.reset();
  EXPECT_EQ(ended.load(), 3);
}

// Background tasks that have ended are joined by the next Go: a service that runs for days
// holds only the threads still at work, and StopBackground still waits for every one of them.
TEST(Background, EndedTasksAreJoinedAndStopWaitsForTheRest) {
  TempDir t;
  TestApp ta(t.path());
  App& app = *ta.app;
  std::atomic<int> done{0};
  for (int i = 0; i < 200; i++) {
    app.Go([&](const Context&) { done++; });
    while (done.load() < i + 1) std::this_thread::yield();
  }
  // Only the last few may still be held (a thread is between its work's end and its flag), never
  // one per task run.
  EXPECT_LT(app.BackgroundThreads(), 20u);

  std::atomic<bool> saw_cancel{false};
  app.Go([&](const Context& ctx) {
    while (!ctx.Done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    saw_cancel = true;
  });
  app.StopBackground();
  EXPECT_TRUE(saw_cancel.load());
  EXPECT_EQ(app.BackgroundThreads(), 0u);
}

}  // namespace
}  // namespace vn::pw::service::testing
