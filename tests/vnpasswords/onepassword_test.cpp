// 1Password accounts as the real program shows them: this machine has no 1Password app. In
// process, the app's presence comes from a list of candidate files the test makes or leaves out.
#include <gtest/gtest.h>

#include "cmd/vn-passwords/accounts.h"
#include "pw/connector/onepassword/access.h"
#include "pw/connector/onepassword/connector.h"
#include "support/npm_peer.h"
#include "testing/pw/fakeop.h"
#include "vnpasswords/harness.h"

namespace vn::pw::service::testing {
namespace {

TEST(OnePasswordAccounts, StatusRowsOverPipes) {
  TempDir t;
  std::string dir = PasswordsProc::DataDir(t);
  std::filesystem::create_directories(dir);
  WriteText(dir + "/config.json", R"({"connectors":[
      {"id":"work","kind":"1password","label":"Work","opAuth":"desktop","opAccount":"me@example.com"},
      {"id":"svc","kind":"1password","label":"","opAuth":"service-account"},
      {"id":"bad","kind":"1password","label":"","opAuth":"sso"}],"rules":[]})");
  PasswordsProc p(t, {"rpc"});
  json::Value status = ParseOrNull(ResultOf(p.Call(Request("1", "status"))));
  const auto& rows = At(status, "connectors").items();
  ASSERT_EQ(rows.size(), 3u) << Compact(status);
  std::map<std::string, std::pair<std::string, std::string>> got;
  std::map<std::string, std::string> action;
  for (const json::Value& r : rows) {
    got[At(r, "id").AsString()] = {At(r, "status").AsString(), At(r, "error").AsString()};
    action[At(r, "id").AsString()] = At(r, "action").AsString();
  }
  EXPECT_EQ(action["work"], "install");
  EXPECT_EQ(action["svc"], "token");
  // No app here: the install sentence, without any request.
  EXPECT_EQ(got["work"].first, "error");
  EXPECT_EQ(got["work"].second,
            "1Password app not found. Install it from https://1password.com/downloads/mac, sign in, and turn on "
            "Settings › Developer › Integrate with other apps: a required app or tool isn't installed");
  // No token stored: locked.
  EXPECT_EQ(got["svc"], (std::pair<std::string, std::string>{"locked", ""}));
  EXPECT_EQ(got["bad"].first, "error");
  EXPECT_EQ(got["bad"].second, "connector \"bad\": 1password: opAuth must be \"desktop\" or \"service-account\"");
  EXPECT_NE(Compact(At(status, "kinds")).find("\"1password\""), std::string::npos);
  // The program's probe for the app is the connector's: no app on this machine.
  EXPECT_EQ(Compact(At(ParseOrNull(p.Call(Request("2", "prerequisites"))), "result")).find("\"onePasswordApp\":true"),
            std::string::npos);
}

// A service account's client is opened through the bridge installed beside the program
// (<build>/lib/vantrel/op-bridge, beside <build>/bin), which loads the pinned SDK: a token of the
// right form that the SDK refuses locks the account (without the bridge, unlocking would answer
// that the SDK isn't available).
TEST(OnePasswordAccounts, AServiceAccountReachesTheRealSDKThroughTheInstalledBridge) {
  VN_NEED_NPM_PEER(VN_BINDIR "/lib/vantrel/op-bridge", "@1password/sdk");
  TempDir t;
  PasswordsProc p(t, {"rpc"});
  ASSERT_EQ(ErrorOf(p.Call(Request("1", "open", OpenParams(KeyOf(7), DeviceJSON())))), "ok");
  ASSERT_EQ(ErrorOf(p.Call(Request("2", "addConnector",
                                   R"({"connector":{"id":"svc","kind":"1password","opAuth":"service-account"}})"))),
            "ok");
  // "ops_" and the Base64url of {"a":1}: the service's own check of the form passes.
  ASSERT_EQ(
      ErrorOf(p.Call(Request("3", "setSecret", R"({"connector":"svc","name":"token","value":"ops_eyJhIjoxfQ"})"))),
      "ok");
  EXPECT_EQ(ErrorOf(p.Call(Request("4", "unlock", R"({"connector":"svc"})"))),
            "-32003: 1password: connect: " + std::string(model::ErrLocked.Message()));
  json::Value status = ParseOrNull(ResultOf(p.Call(Request("5", "status"))));
  const json::Value* row = nullptr;
  for (const json::Value& r : At(status, "connectors").items()) {
    if (At(r, "id").AsString() == "svc") row = &r;
  }
  ASSERT_NE(row, nullptr) << Compact(status);
  EXPECT_EQ(At(*row, "status").AsString(), "locked") << Compact(*row);
  EXPECT_EQ(Compact(At(*row, "secrets")), R"(["token"])");
}

// A desktop account's row and the prerequisites answer follow the probe for the app: missing, it
// asks for the install; present, for the approval in the app until a session is open.
TEST(OnePasswordAccounts, DesktopRowFollowsTheAppProbeInProcess) {
  struct Case {
    std::string name;
    bool app_present;
    bool unlock;
    std::string status, action;
    bool prerequisite;
  };
  const Case cases[] = {
      {"no app", false, false, "error", "install", false},
      {"app, no session", true, false, "needsHuman", "touchId", true},
      {"app, approved in the app", true, true, "ok", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    std::string lib = t / "1password/libop_sdk_ipc_client.so";
    if (c.app_present) {
      std::filesystem::create_directories(t / "1password");
      WriteText(lib, "");
    }
    auto probe = [candidates = std::vector<std::string>{t / "elsewhere/libop_sdk_ipc_client.so", lib}] {
      return onepassword::DesktopAppInstalled(candidates);
    };
    struct Restore {
      KindChecks saved = Checks();
      ~Restore() { Checks() = saved; }
    } restore;
    Checks().onepassword_app = probe;

    TestApp a(t / "data");
    App& app = *a.app;
    ASSERT_FALSE(app.settings.UseKey(Bytes(32, 1)));
    model::ConnectorConfig cfg = Account("work", "1password", "Work");
    cfg.op_auth = "desktop";
    cfg.op_account = "me@example.com";
    app.settings.ReplaceConfig({cfg}, {}, 0);
    auto conn = onepassword::Connector::New(cfg, app.settings.secrets());
    ASSERT_TRUE(conn) << conn.error().Message();
    auto fake = std::make_shared<pw::testing::FakeOnePassword>();
    fake->AddVault("v1", "Private");
    (*conn)->SetClientFactory(fake->Factory());
    (*conn)->SetAppCheck(probe);
    app.connectors.Adopt("work", *conn);

    InProcess s(app);
    if (c.unlock) {
      EXPECT_EQ(ErrorOf(s.Call(Request("1", "unlock", R"({"connector":"work"})"))), "ok");
    }
    json::Value status = ParseOrNull(ResultOf(s.Call(Request("2", "status"))));
    const auto& rows = At(status, "connectors").items();
    ASSERT_EQ(rows.size(), 1u) << Compact(status);
    EXPECT_EQ(At(rows[0], "status").AsString(), c.status) << Compact(rows[0]);
    EXPECT_EQ(At(rows[0], "action").AsString(), c.action) << Compact(rows[0]);
    json::Value prerequisites = At(ParseOrNull(s.Call(Request("3", "prerequisites"))), "result");
    EXPECT_EQ(At(prerequisites, "onePasswordApp").AsBool(), c.prerequisite) << Compact(prerequisites);
  }
}

}  // namespace
}  // namespace vn::pw::service::testing
