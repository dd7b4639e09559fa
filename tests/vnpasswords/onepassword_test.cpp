// 1Password accounts as the real program shows them: this machine has no 1Password app.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vn::pw::service::testing
