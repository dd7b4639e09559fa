// Demo mode's Connect set-up through the real program: each state its local Connect server can
// pretend to be in, as the Connect screens and the account rows see it.
#include <gtest/gtest.h>

#include <filesystem>

#include "harness.h"

namespace vn::pw::service::testing {
namespace {

constexpr std::string_view k503 =
    "1password-connect: heartbeat: Connect server error (HTTP 503; it may still be starting or syncing)";

std::vector<std::string> DemoEnv(const TempDir& t, std::string_view state) {
  std::filesystem::create_directories(t / "tmp");
  return {"TMPDIR=" + (t / "tmp"), "VANTREL_PW_DEMO_CONNECT=" + std::string(state)};
}

// "status|error|action" of an account's row.
std::string AccountRow(const json::Value& status, std::string_view id) {
  for (const json::Value& r : At(status, "connectors").items())
    if (At(r, "id").AsString() == id)
      return At(r, "status").AsString() + "|" + At(r, "error").AsString() + "|" + At(r, "action").AsString();
  return "<no row>";
}

TEST(DemoConnect, EachPretendStateAsTheScreensSeeIt) {
  struct Row {
    std::string state;
    std::string docker;  // "found/running/error"
    bool credentials;
    std::string containers;  // "running/total"
    bool reachable;
    std::string task;  // "phase/step", or "none"
    std::string row;   // the account's status row
  };
  const std::string e503 = "error|" + std::string(k503) + "|";
  const std::vector<Row> rows = {
      {"missing", "false/false/", false, "0/0", false, "none", e503 + "token"},
      {"stopped", "true/false/Cannot connect to the Docker daemon", false, "0/0", false, "none", e503 + "token"},
      {"nocreds", "true/true/", false, "0/0", false, "none", e503 + "token"},
      {"notstarted", "true/true/", true, "0/0", false, "none", e503 + "token"},
      {"starting", "true/true/", true, "2/2", false, "running/waiting", e503},
      {"notoken", "true/true/", true, "2/2", true, "none", "locked||token"},
      {"running", "true/true/", true, "2/2", true, "none", "ok||"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.state);
    TempDir t;
    PasswordsProc p(t, {"--demo", "--api", kAPI, "rpc"}, DemoEnv(t, r.state));
    json::Value st = At(p.Rpc("connectStatus", R"({"connector":"demo-op-connect"})"), "result");
    const json::Value& d = At(st, "docker");
    EXPECT_EQ(Compact(At(d, "found")) + "/" + Compact(At(d, "running")) + "/" + At(d, "error").AsString(), r.docker);
    if (At(d, "found").AsBool()) {
      EXPECT_TRUE(At(d, "path").AsString().ends_with("/demo-bin/docker"));
    }
    EXPECT_EQ(At(st, "credentials").AsBool(), r.credentials);
    EXPECT_EQ(std::string(At(st, "containersRunning").NumberText()) + "/" +
                  std::string(At(st, "containersTotal").NumberText()),
              r.containers);
    EXPECT_TRUE(At(st, "local").AsBool());
    EXPECT_EQ(At(st, "reachable").AsBool(), r.reachable);
    const json::Value& task = At(st, "task");
    EXPECT_EQ(task.is_null() ? "none" : At(task, "phase").AsString() + "/" + At(task, "step").AsString(), r.task);
    if (!task.is_null()) {
      // Begun 20 seconds before the program started.
      auto started = ParseRFC3339(At(task, "started").AsString());
      ASSERT_TRUE(started);
      int64_t ago = SystemClock().Now().Unix() - started->Unix();
      EXPECT_GE(ago, 20);
      EXPECT_LT(ago, 80);
      EXPECT_EQ(ErrorOf(p.Call(Request("2", "connectStart"))), "-32000: Connect is already starting");
    }
    EXPECT_EQ(AccountRow(At(p.Rpc("status", R"({"refresh":true})"), "result"), "demo-op-connect"), r.row);
    if (r.state == "running") {
      EXPECT_EQ(ResultOf(p.Call(Request("3", "listContainers", R"({"connector":"demo-op-connect"})"))),
                R"([{"id":"family","name":"Family","kind":"vault","deleteActions":[]},)"
                R"({"id":"private","name":"Private","kind":"vault","deleteActions":[]}])");
    }
    EXPECT_EQ(p.Finish(), 0);
  }
}

TEST(DemoConnect, TheAccountsAndRulesItAdds) {
  TempDir t;
  PasswordsProc p(t, {"--demo", "--api", kAPI, "rpc"}, DemoEnv(t, "running"));
  json::Value status = At(p.Rpc("status"), "result");
  std::vector<std::string> accounts, rules;
  for (const auto& c : At(status, "connectors").items())
    accounts.push_back(At(c, "id").AsString() + "/" + At(c, "kind").AsString() + "/" + At(c, "label").AsString());
  EXPECT_EQ(accounts, (std::vector<std::string>{
                          "vantrel/vantrel/Vantrel",
                          "demo-1p/fake/Demo 1Password",
                          "demo-bw/fake/Demo Bitwarden",
                          "demo-op-connect/1password-connect/Demo 1Password (Connect)",
                          "demo-op-app/1password/Demo 1Password (app)",
                          "demo-op-sa/1password/Demo 1Password (service account)",
                      }));
  for (const auto& r : At(status, "rules").items())
    rules.push_back(At(r, "id").AsString() + ":" + At(At(r, "source"), "connector").AsString() + "/" +
                    At(At(r, "source"), "container").AsString() + ">" + At(At(r, "target"), "connector").AsString() +
                    "/" + At(At(r, "target"), "container").AsString() + ":" + At(r, "mode").AsString() +
                    (At(r, "enabled").AsBool() ? "" : ":off"));
  EXPECT_EQ(rules, (std::vector<std::string>{
                       "family:demo-bw/family>demo-1p/family:mirror",
                       "inbox:demo-bw/personal>demo-1p/personal:copy:off",
                       "connect-family:demo-bw/family>demo-op-connect/family:mirror:off",
                       "connect-work:demo-bw/personal>demo-op-connect/work:copy:off",
                   }));
  // The credentials the pretend server was set up with, owner-only.
  std::string dir = At(status, "dir").AsString();
  EXPECT_EQ(ReadText(dir + "/connect/1password-credentials.json"),
            R"({"verifier":{},"encCredentials":{},"deviceUuid":"demo","uniqueKey":{}})");
  EXPECT_EQ(std::filesystem::status(dir + "/demo-bin/docker").permissions(), std::filesystem::perms::owner_all);
  EXPECT_EQ(p.Finish(), 0);
}

TEST(DemoConnect, APlanWithoutTheTokenIsSkippedOnTheCommandLine) {
  TempDir t;
  PasswordsProc p(t, {"--demo", "--api", kAPI, "plan", "--rule", "connect-family"}, DemoEnv(t, "notoken"));
  std::string out = p.RestOfStdout();
  EXPECT_EQ(p.Wait(), 0);
  EXPECT_TRUE(out.starts_with("rule connect-family: skipped, needs unlock: ")) << out;
  EXPECT_NE(out.find("1password-connect: access token not set: "), std::string::npos) << out;
}

}  // namespace
}  // namespace vn::pw::service::testing
