// 1Password Connect accounts through the real program, against the fake Connect server on a free
// loopback port. (Rules between Connect vaults are run in process by the connector's own tests.)
#include <gtest/gtest.h>

#include "pw/connector/onepassword-connect/fakeserver.h"
#include "vnpasswords/harness.h"

namespace vn::pw::service::testing {
namespace {

constexpr const char* kToken = "eyJhbGciOiJFUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiJ2YW50cmVsIn0.c2lnbmF0dXJl";

std::string Row(const json::Value& status, std::string_view id) {
  for (const json::Value& r : At(status, "connectors").items()) {
    if (At(r, "id").AsString() == id) {
      return At(r, "status").AsString() + "|" + At(r, "error").AsString() + "|" + At(r, "action").AsString();
    }
  }
  return "<no row>";
}

TEST(ConnectAccounts, AddTokenStatusAndVaultsThroughTheProgram) {
  opconnect::FakeServer srv{kToken};
  srv.AddVault("family", "Family");
  srv.AddVault("private", "Private");
  srv.PutItem("family", R"({"id":"a1","title":"Bank","vault":{"id":"family"},"category":"LOGIN","version":1,
      "updatedAt":"2026-01-01T00:00:00Z","urls":[{"href":"https://bank.example","primary":true}],
      "fields":[{"id":"username","purpose":"USERNAME","type":"STRING","value":"me"},
                {"id":"password","purpose":"PASSWORD","type":"CONCEALED","value":"pw1"}]})");
  srv.PutItem("family", R"({"id":"a2","title":"Wifi","vault":{"id":"family"},"category":"SECURE_NOTE","version":3,
      "updatedAt":"2026-01-01T00:00:00Z","fields":[{"id":"notesPlain","purpose":"NOTES","type":"STRING","value":"n"}]})");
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
  EXPECT_EQ(Row(ParseOrNull(ResultOf(p.Call(Request("4", "status", R"({"refresh":true})")))), "cn"), "locked||token");
  ASSERT_EQ(ErrorOf(p.Call(Request("5", "setSecret",
                                   R"({"connector":"cn","name":"token","value":")" + std::string(kToken) + R"("})"))),
            "ok");
  EXPECT_EQ(Row(ParseOrNull(ResultOf(p.Call(Request("6", "status", R"({"refresh":true})")))), "cn"), "ok||");
  EXPECT_EQ(ResultOf(p.Call(Request("7", "listContainers", R"({"connector":"cn"})"))),
            R"([{"id":"family","name":"Family","kind":"vault","deleteActions":[]},)"
            R"({"id":"private","name":"Private","kind":"vault","deleteActions":[]}])");

  // The server starting (503): the heartbeat's sentence.
  srv.SetDown(true);
  EXPECT_EQ(Row(ParseOrNull(ResultOf(p.Call(Request("8", "status", R"({"refresh":true})")))), "cn"),
            "error|1password-connect: heartbeat: Connect server error (HTTP 503; it may still be starting or "
            "syncing)|");
  srv.SetDown(false);
  EXPECT_EQ(p.Finish(), 0);
  srv.Stop();
}

}  // namespace
}  // namespace vn::pw::service::testing
