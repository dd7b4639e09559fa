// 1Password Connect accounts through the real program, against the fake Connect server on a free
// loopback port: the account's status and vaults, and rules between its vaults and into the own
// vault (with the test account server on loopback).
#include <gtest/gtest.h>

#include <algorithm>

#include "account-server/server.h"
#include "keys/keys.h"
#include "pw/connector/onepassword-connect/fakeserver.h"
#include "support/bound_server.h"
#include "vnpasswords/harness.h"

namespace vn::pw::service::testing {
namespace {

constexpr const char* kToken = "eyJhbGciOiJFUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiJ2YW50cmVsIn0.c2lnbmF0dXJl";

std::string StatusRow(const json::Value& status, std::string_view id) {
  for (const json::Value& r : At(status, "connectors").items()) {
    if (At(r, "id").AsString() == id) {
      return At(r, "status").AsString() + "|" + At(r, "error").AsString() + "|" + At(r, "action").AsString();
    }
  }
  return "<no row>";
}

void SeedFamily(opconnect::FakeServer& srv) {
  srv.AddVault("family", "Family");
  srv.AddVault("private", "Private");
  srv.PutItem("family", R"({"id":"a1","title":"Bank","vault":{"id":"family"},"category":"LOGIN","version":1,
      "updatedAt":"2026-01-01T00:00:00Z","urls":[{"href":"https://bank.example","primary":true}],
      "fields":[{"id":"username","purpose":"USERNAME","type":"STRING","value":"me"},
                {"id":"password","purpose":"PASSWORD","type":"CONCEALED","value":"pw1"}]})");
  srv.PutItem("family", R"({"id":"a2","title":"Wifi","vault":{"id":"family"},"category":"SECURE_NOTE","version":3,
      "updatedAt":"2026-01-01T00:00:00Z","fields":[{"id":"notesPlain","purpose":"NOTES","type":"STRING","value":"n"}]})");
}

TEST(ConnectAccounts, AddTokenStatusAndVaultsThroughTheProgram) {
  opconnect::FakeServer srv{kToken};
  SeedFamily(srv);
  auto port = srv.Listen("127.0.0.1", 0);
  ASSERT_TRUE(port) << port.error().Message();
  const std::string url = "http://127.0.0.1:" + std::to_string(*port);

  TempDir t;
  PasswordsProc p(t, {"--dir", t / "data", "--api", "http://127.0.0.1:9", "rpc"});
  ASSERT_EQ(ErrorOf(p.Call(Request("1", "open", OpenParams(KeyOf(7), DeviceJSON())))), "ok");
  // The address is stored normalised.
  ASSERT_EQ(
      ErrorOf(p.Call(Request("2", "addConnector",
                             R"({"connector":{"id":"cn","kind":"1password-connect","label":"Connect","connectURL":" )" +
                                 url + R"(/ "}})"))),
      "ok");
  json::Value listed = ParseOrNull(ResultOf(p.Call(Request("3", "listConnectors"))));
  EXPECT_NE(Compact(listed).find(R"("connectURL":")" + url + "\""), std::string::npos) << Compact(listed);

  // No token: locked, and the row asks for one.
  EXPECT_EQ(StatusRow(ParseOrNull(ResultOf(p.Call(Request("4", "status", R"({"refresh":true})")))), "cn"),
            "locked||token");
  ASSERT_EQ(ErrorOf(p.Call(Request("5", "setSecret",
                                   R"({"connector":"cn","name":"token","value":")" + std::string(kToken) + R"("})"))),
            "ok");
  EXPECT_EQ(StatusRow(ParseOrNull(ResultOf(p.Call(Request("6", "status", R"({"refresh":true})")))), "cn"), "ok||");
  EXPECT_EQ(ResultOf(p.Call(Request("7", "listContainers", R"({"connector":"cn"})"))),
            R"([{"id":"family","name":"Family","kind":"vault","deleteActions":[]},)"
            R"({"id":"private","name":"Private","kind":"vault","deleteActions":[]}])");

  // The server starting (503): the heartbeat's sentence.
  srv.SetDown(true);
  EXPECT_EQ(StatusRow(ParseOrNull(ResultOf(p.Call(Request("8", "status", R"({"refresh":true})")))), "cn"),
            "error|1password-connect: heartbeat: Connect server error (HTTP 503; it may still be starting or "
            "syncing)|");
  srv.SetDown(false);
  EXPECT_EQ(p.Finish(), 0);
  srv.Stop();
}

// "title@vault" of every item the Connect server holds in a vault, sorted.
std::vector<std::string> VaultTitles(opconnect::FakeServer& srv, std::string_view vault) {
  opconnect::FakeResponse r =
      srv.Serve({"GET", "/v1/vaults/" + std::string(vault) + "/items", "Bearer " + std::string(kToken), ""});
  std::vector<std::string> out;
  const json::Value items = ParseOrNull(r.body);
  for (const json::Value& it : items.items()) out.push_back(At(it, "title").AsString());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ConnectRules, AMirrorBetweenVaultsConvergesAndACopyReachesTheOwnVault) {
  opconnect::FakeServer srv{kToken};
  SeedFamily(srv);
  auto port = srv.Listen("127.0.0.1", 0);
  ASSERT_TRUE(port) << port.error().Message();
  // The account server, with an account whose device takes part in the vault. The program
  // signs for the host and port of its --api address, so the server must know its port first.
  vn::testing::ServerOptions o;
  o.pow_bits = 8;
  std::unique_ptr<vn::testing::AccountServer> server = vn::testing::StartBoundServer(o);
  ASSERT_TRUE(server);
  client::Client base;
  base.BaseURL = server->BaseURL();
  base.Host = base.BaseURL.substr(base.BaseURL.find("//") + 2);
  const std::vector<std::string> collections = {"bookmarks", "vault"};
  auto device = base.CreateAccount(Context::Background(), collections, 8, keys::NewRecoverySecret());
  ASSERT_TRUE(device) << device.error().Message();

  TempDir t;
  PasswordsProc p(t, {"--dir", t / "data", "--api", server->BaseURL(), "rpc"});
  ASSERT_EQ(ErrorOf(p.Call(Request("1", "open", OpenParams(KeyOf(7), json::Encode(*device).value_or(""))))), "ok");
  ASSERT_EQ(
      ErrorOf(p.Call(Request("2", "addConnector",
                             R"({"connector":{"id":"cn","kind":"1password-connect","connectURL":"http://127.0.0.1:)" +
                                 std::to_string(*port) + R"("}})"))),
      "ok");
  ASSERT_EQ(ErrorOf(p.Call(Request("3", "setSecret",
                                   R"({"connector":"cn","name":"token","value":")" + std::string(kToken) + R"("})"))),
            "ok");
  ASSERT_EQ(ErrorOf(p.Call(Request(
                "4", "setRules",
                R"({"rules":[{"id":"m","name":"Family to private","source":{"connector":"cn","container":"family"},)"
                R"("target":{"connector":"cn","container":"private"},"mode":"mirror","enabled":true},)"
                R"({"id":"c","name":"Family to Vantrel","source":{"connector":"cn","container":"family"},)"
                R"("target":{"connector":"vantrel","container":"imported"},"mode":"copy","enabled":true}]})"))),
            "ok");

  // The mirror: approved, applied, and the next plan has nothing to do.
  std::string applied = p.Call(Request("5", "apply", R"({"ruleId":"m","approve":true})"));
  ASSERT_EQ(ErrorOf(applied), "ok") << applied;
  EXPECT_EQ(VaultTitles(srv, "private"), (std::vector<std::string>{"Bank", "Wifi"}));
  json::Value plan = At(p.Rpc("plan", R"({"ruleId":"m"})"), "result");
  EXPECT_EQ(Compact(At(plan, "actions")), "null") << Compact(plan);
  EXPECT_EQ(At(plan, "sourceCount").AsInt64(), 2);
  EXPECT_EQ(At(plan, "targetCount").AsInt64(), 2);

  // The copy into the own vault, which then syncs with the account server.
  applied = p.Call(Request("6", "apply", R"({"ruleId":"c","approve":true})"));
  ASSERT_EQ(ErrorOf(applied), "ok") << applied;
  json::Value vault = At(At(p.Rpc("ping"), "result"), "vault");
  EXPECT_EQ(At(vault, "items").AsInt64(), 2) << Compact(vault);
  EXPECT_FALSE(At(vault, "pending").AsBool()) << Compact(vault);
  plan = At(p.Rpc("plan", R"({"ruleId":"c"})"), "result");
  EXPECT_EQ(Compact(At(plan, "actions")), "null") << Compact(plan);
  EXPECT_EQ(p.Finish(), 0);
  srv.Stop();
}

}  // namespace
}  // namespace vn::pw::service::testing
