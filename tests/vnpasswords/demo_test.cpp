// Demo mode through the real program: its accounts, rules and containers, its throw-away
// folder, slow demo accounts while status answers from the cache, and the account methods on
// the demo kind.
#include <gtest/gtest.h>

#include <filesystem>

#include "harness.h"

namespace vn::pw::service::testing {
namespace {

// The program in demo mode with its temporary folder inside the test's.
struct Demo {
  explicit Demo(TempDir& t, std::vector<std::string> env = {})
      : proc(t, {"--demo", "--api", kAPI, "rpc"}, WithTmp(t, std::move(env))) {}
  static std::vector<std::string> WithTmp(TempDir& t, std::vector<std::string> env) {
    std::filesystem::create_directories(t / "tmp");
    env.push_back("TMPDIR=" + (t / "tmp"));
    return env;
  }
  PasswordsProc proc;
};

std::vector<std::string> Strings(const json::Value& v) {
  std::vector<std::string> out;
  for (const auto& item : v.items()) out.push_back(item.AsString());
  return out;
}

// "id:deleteActions[:perUser]" per container of a listContainers answer.
std::vector<std::string> ContainerRows(const json::Value& answer) {
  std::vector<std::string> out;
  for (const auto& c : At(answer, "result").items()) {
    std::string row = At(c, "id").AsString() + ":" + Compact(At(c, "deleteActions"));
    if (At(c, "archivePerUser").AsBool()) row += ":perUser";
    out.push_back(row);
  }
  return out;
}

TEST(DemoMode, ShowsItsAccountsRulesAndContainersInAFolderItRemoves) {
  TempDir t;
  std::string first_dir;
  for (int run = 0; run < 2; run++) {
    Demo d(t);
    json::Value status = At(d.proc.Rpc("status"), "result");
    EXPECT_TRUE(At(status, "demo").AsBool());
    EXPECT_TRUE(At(status, "stateReady").AsBool());
    EXPECT_EQ(Strings(At(status, "kinds")),
              (std::vector<std::string>{"1password", "1password-connect", "bitwarden", "fake", "keepass"}));
    std::vector<std::string> accounts;
    for (const auto& c : At(status, "connectors").items())
      accounts.push_back(At(c, "id").AsString() + "/" + At(c, "label").AsString() + "/" + At(c, "status").AsString());
    // The demo's own vault is open from the start.
    EXPECT_EQ(accounts, (std::vector<std::string>{"vantrel/Vantrel/ok", "demo-1p/Demo 1Password/ok",
                                                  "demo-bw/Demo Bitwarden/ok"}));
    std::vector<std::string> rules;
    for (const auto& r : At(status, "rules").items())
      rules.push_back(At(r, "id").AsString() + (At(r, "enabled").AsBool() ? " enabled" : " preview"));
    EXPECT_EQ(rules, (std::vector<std::string>{"family enabled", "inbox preview"}));

    EXPECT_EQ(ContainerRows(d.proc.Rpc("listContainers", R"({"connector":"demo-bw"})")),
              (std::vector<std::string>{R"(personal:["archive","trash"])", R"(family:["archive","trash"]:perUser)"}));
    EXPECT_EQ(ContainerRows(d.proc.Rpc("listContainers", R"({"connector":"demo-1p"})")),
              (std::vector<std::string>{R"(personal:["archive"])", R"(family:["archive"])"}));

    // Each start has a folder of its own, and nothing of it outlives the program.
    std::string dir = At(status, "dir").AsString();
    EXPECT_TRUE(dir.starts_with(t / "tmp/vn-passwords-demo-")) << dir;
    EXPECT_TRUE(std::filesystem::exists(dir + "/config.enc"));
    EXPECT_NE(dir, first_dir);
    first_dir = dir;
    EXPECT_EQ(d.proc.Finish(), 0);
    EXPECT_EQ(t.List("tmp"), std::vector<std::string>{});
  }
}

TEST(DemoMode, RemovingTheFolderFollowsNoLinkInsideIt) {
  TempDir t;
  std::filesystem::create_directories(t / "outside");
  WriteText(t / "outside/keep.txt", "kept");
  Demo d(t);
  std::string dir = At(At(d.proc.Rpc("status"), "result"), "dir").AsString();
  std::filesystem::create_directory_symlink(t / "outside", dir + "/link");
  EXPECT_EQ(d.proc.Finish(), 0);
  EXPECT_FALSE(std::filesystem::exists(dir));
  EXPECT_EQ(ReadText(t / "outside/keep.txt"), "kept");
}

TEST(DemoMode, SlowAccountsLeaveStatusAndPingToTheCache) {
  TempDir t;
  Demo d(t, {"VANTREL_PW_DEMO_LATENCY=3s"});
  ASSERT_EQ(ErrorOf(d.proc.Call(Request("1", "status"))), "ok");  // fills the server's cache
  d.proc.Send(Request("2", "listContainers", R"({"connector":"demo-bw"})"));
  // The worker takes the request and then waits on the slow account for 3 s, which the account
  // announces.
  for (std::string line = d.proc.StderrLine(); line != "vn-passwords: demo account demo-bw: containers waits 3s";
       line = d.proc.StderrLine()) {
    ASSERT_NE(line, "<none>");
    ASSERT_NE(line, "<error>");
  }
  d.proc.Send(Request("3", "status"));
  d.proc.Send(Request("4", "ping"));
  // The two cached answers come first, saying what the worker is busy with.
  for (std::string_view id : {"3", "4"}) {
    json::Value a = ParseOrNull(d.proc.Next());
    EXPECT_EQ(Compact(At(a, "id")), id);
    EXPECT_TRUE(At(At(a, "result"), "cached").AsBool());
    EXPECT_EQ(At(At(At(a, "result"), "busy"), "method").AsString(), "listContainers");
  }
  json::Value slow = ParseOrNull(d.proc.Next());
  EXPECT_EQ(Compact(At(slow, "id")), "2");
  EXPECT_EQ(At(slow, "result").items().size(), 2u);
  json::Value fresh = ParseOrNull(d.proc.Call(Request("5", "status")));
  EXPECT_TRUE(At(At(fresh, "result"), "cached").is_null());
  EXPECT_TRUE(At(At(fresh, "result"), "busy").is_null());
  EXPECT_EQ(d.proc.Finish(), 0);
}

TEST(DemoMode, AccountMethodsOnTheDemoKind) {
  TempDir t;
  Demo d(t);
  auto call = [&](std::string_view method, std::string_view params) {
    return ErrorOf(d.proc.Call(Request("1", method, params)));
  };
  struct Case {
    std::string method, params, want;
  } cases[] = {
      {"addConnector", R"({"connector":{"id":"Work","kind":"fake"}})",
       "-32602: connector id must be 1-40 lowercase letters, digits or '-'"},
      {"addConnector", R"({"connector":{"id":"-a","kind":"fake"}})",
       "-32602: connector id must be 1-40 lowercase letters, digits or '-'"},
      {"addConnector", R"({"connector":{"id":")" + std::string(41, 'a') + R"(","kind":"fake"}})",
       "-32602: connector id must be 1-40 lowercase letters, digits or '-'"},
      {"addConnector", R"({"connector":{"id":"vantrel","kind":"fake"}})",
       R"(-32602: connector id "vantrel" is reserved for the Vantrel vault)"},
      {"addConnector", R"({"connector":{"id":"work","kind":"lastpass"}})",
       R"(-32602: unknown connector kind "lastpass")"},
      {"addConnector", R"({"connector":{"id":"demo-bw","kind":"fake"}})",
       R"(-32602: connector "demo-bw" already exists)"},
      {"addConnector", R"({"connector":{"id":"work","kind":"fake","bwServer":"ftp://x"}})",
       "-32602: server must be an http(s) URL, e.g. https://vault.example.com"},
      {"addConnector", R"({"connector":{"id":")" + std::string(40, 'a') + R"(","kind":"fake"}})", "ok"},
      {"addConnector", R"({"connector":{"id":"work","kind":"fake"}})", "ok"},
      {"updateConnector", R"({"connector":{"id":"work","kind":"bitwarden"}})",
       R"(-32602: connector "work": the kind can't change (remove it and add a new account instead))"},
      {"updateConnector", R"({"connector":{"id":"nobody"}})", R"(-32602: no connector "nobody" in config)"},
      {"removeConnector", R"({"connector":"demo-bw"})",
       R"(-32000: rule "Family mirror" uses connector "demo-bw"; remove the rule first)"},
      {"setSecret", R"({"connector":"work","name":"token","value":"x"})",
       R"(-32602: secret "token" can't be set for a fake connector)"},
      {"setPollSeconds", R"({"seconds":59})", "-32602: poll interval must be 60-86400 seconds"},
      {"setPollSeconds", R"({"seconds":86401})", "-32602: poll interval must be 60-86400 seconds"},
      {"setPollSeconds", R"({"seconds":86400})", "ok"},
      {"setPollSeconds", R"({"seconds":60})", "ok"},
      {"removeConnector", R"({"connector":"work"})", "ok"},
      {"removeConnector", R"({"connector":"work"})", R"(-32000: no connector "work" in config)"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.method, c.params), c.want) << c.method << " " << c.params;

  json::Value status = At(d.proc.Rpc("status"), "result");
  EXPECT_EQ(Compact(At(status, "pollSeconds")), "60");
  std::vector<std::string> ids;
  for (const auto& c : At(status, "connectors").items())
    ids.push_back(At(c, "id").AsString() + "/" + At(c, "label").AsString());
  // An empty label became the id; the refused and removed accounts left nothing behind.
  EXPECT_EQ(ids, (std::vector<std::string>{"vantrel/Vantrel", "demo-1p/Demo 1Password", "demo-bw/Demo Bitwarden",
                                           std::string(40, 'a') + "/" + std::string(40, 'a')}));
  // A relabelled account answers with its fresh row.
  json::Value updated = d.proc.Rpc("updateConnector", R"({"connector":{"id":"demo-1p","label":"Mine"}})");
  EXPECT_EQ(Compact(At(updated, "result")),
            R"({"connector":{"id":"demo-1p","kind":"fake","label":"Mine","status":"ok","secrets":[],)"
            R"("deleteActions":["archive"]},"ok":true})");
  EXPECT_EQ(Compact(At(d.proc.Rpc("prerequisites"), "result")), R"({"bitwardenCLI":false,"onePasswordApp":false})");
  EXPECT_EQ(d.proc.Finish(), 0);
}

}  // namespace
}  // namespace vn::pw::service::testing
