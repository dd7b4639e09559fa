// A Bitwarden account through the real program, with the fake bw first on its PATH: adding it,
// signing in, unlocking, its containers, bw's data kept sealed in the service's data folder,
// locking, removing; and the program without any bw.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "harness.h"
#include "pw/connector/bitwarden/fakebw.h"

namespace vn::pw::service {
namespace {

using testing::At;
using testing::ErrorOf;
using testing::PasswordsProc;
using testing::Request;
using testing::ResultOf;
using testing::TempDir;

const std::string kAPI = "http://127.0.0.1:9";

// The client id, client secret and password sent in the test have to match these values. The one
// item starts without an organization, which places it in the personal vault and lets the copy be
// told from it later.
constexpr std::string_view kAccount = R"({"clientId":"user.cid","clientSecret":"csecret","password":"pw",
  "email":"me@example.com",
  "organizations":[{"id":"o1","name":"Acme"}],
  "collections":[{"id":"k1","organizationId":"o1","name":"Shared"}],
  "items":[{"id":"p1","type":1,"name":"Mail","login":{"username":"me","password":"a"}}]})";

// The status row of one account.
json::Value Row(PasswordsProc& p, std::string_view id) {
  json::Value st = p.Rpc("status");
  for (const auto& row : At(At(st, "result"), "connectors").items())
    if (At(row, "id").AsString() == id) return row;
  // Records a failure without ending the test, so the caller still goes on with the null value
  // returned below.
  ADD_FAILURE() << "no row " << id << " in " << testing::Compact(st);
  return json::Value();
}

// A folder that can't be listed gives an empty list, the same as an empty folder, so a caller has
// to expect a name to notice the difference.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> out;
  if (auto entries = RealFS().ListDir(dir))
    for (const auto& e : *entries) out.push_back(e.name);
  return out;
}

TEST(BitwardenAccount, SignInUnlockContainersLockAndRemove) {
  TempDir t;
  bitwarden::testing::FakeBW bw(kAccount);
  // The fake's folder leads PATH, so the name `bw` resolves to it before the system folders are
  // searched.
  PasswordsProc p(t, {"--api", kAPI, "rpc"}, {"PATH=" + bw.BinDir() + ":/usr/bin:/bin"});
  ASSERT_EQ(ErrorOf(p.Call(Request("1", "open", testing::OpenParams(testing::KeyOf(7), testing::DeviceJSON())))), "ok");
  // The refused request uses the id "bw" as well; the accepted one after it shows that the refusal
  // left no account holding that id.
  EXPECT_EQ(
      ErrorOf(p.Call(Request("2", "addConnector",
                             R"({"connector":{"id":"bw","kind":"bitwarden","bwServer":"ftp://vault.example"}})"))),
      "-32602: server must be an http(s) URL, e.g. https://vault.example.com");
  ASSERT_EQ(ErrorOf(p.Call(Request("3", "addConnector", R"({"connector":{"id":"bw","kind":"bitwarden"}})"))), "ok");
  json::Value row = Row(p, "bw");
  EXPECT_EQ(At(row, "status").AsString(), "locked");
  // The action names the next thing the account lacks: the API key first, then the password once
  // both secrets are set.
  EXPECT_EQ(At(row, "action").AsString(), "apiKey");

  for (auto [name, value] : {std::pair{"clientId", "user.cid"}, std::pair{"clientSecret", "csecret"}}) {
    ASSERT_EQ(ErrorOf(p.Call(Request("4", "setSecret",
                                     R"({"connector":"bw","name":")" + std::string(name) + R"(","value":")" +
                                         std::string(value) + R"("})"))),
              "ok");
  }
  EXPECT_EQ(At(Row(p, "bw"), "action").AsString(), "password");
  ASSERT_EQ(ErrorOf(p.Call(Request("5", "bwLogin", R"({"connector":"bw"})"))), "ok");
  json::Value unlocked = p.Rpc("unlock", R"({"connector":"bw","password":"pw"})");
  const json::Value& urow = At(At(unlocked, "result"), "connector");
  EXPECT_EQ(At(urow, "status").AsString(), "ok") << testing::Compact(unlocked);
  EXPECT_TRUE(At(urow, "canLock").AsBool());
  EXPECT_EQ(testing::Compact(At(urow, "deleteActions")), R"(["archive","trash"])");

  // Two status calls within 30 s ask bw once (the first drops what unlock cached).
  bw.ClearLog();
  p.Rpc("status", R"({"refresh":true})");
  // Row sends the second status request, this time without "refresh", so it has to be answered
  // from what the first one learned.
  EXPECT_EQ(At(Row(p, "bw"), "status").AsString(), "ok");
  EXPECT_THAT(bw.Commands(), ::testing::ElementsAre("status"));

  json::Value cols = p.Rpc("listContainers", R"({"connector":"bw"})");
  // The whole text is compared, so order counts: the personal vault precedes the collection, whose
  // name joins organization and collection as "Acme / Shared".
  EXPECT_EQ(testing::Compact(At(cols, "result")),
            R"([{"id":"personal","name":"Personal vault","kind":"personal","deleteActions":["archive","trash"]},)"
            R"({"id":"k1","name":"Acme / Shared","kind":"collection","deleteActions":["archive","trash"],)"
            R"("archivePerUser":true}])");

  // A mirror rule from the personal vault into the collection converges; the next plan is empty.
  ASSERT_EQ(ErrorOf(p.Call(Request("7", "setRules",
                                   R"({"rules":[{"id":"r1","name":"Share","source":{"connector":"bw",)"
                                   R"("container":"personal"},"target":{"connector":"bw",)"
                                   R"("container":"k1"},"mode":"mirror","enabled":true}]})"))),
            "ok");
  std::string applied = p.Call(Request("8", "apply", R"({"ruleId":"r1","approve":true})"));
  ASSERT_EQ(ErrorOf(applied), "ok") << applied;
  json::Value plan = At(p.Rpc("plan", R"({"ruleId":"r1"})"), "result");
  // A plan without actions carries null here, not an empty list.
  EXPECT_EQ(testing::Compact(At(plan, "actions")), "null") << testing::Compact(plan);
  EXPECT_EQ(At(plan, "sourceCount").AsInt64(), At(plan, "targetCount").AsInt64());
  const json::Value account = bw.Account();
  // Counts the copies on the fake's side, not from the service's own report. One personal "Mail"
  // must give exactly one item in o1; a second would mean that the mirror duplicated it.
  int in_collection = 0;
  for (const auto& it : At(account, "items").items()) {
    if (At(it, "organizationId").AsString() != "o1") continue;
    in_collection++;
    EXPECT_EQ(testing::Compact(At(it, "collectionIds")), R"(["k1"])");
    EXPECT_EQ(At(it, "name").AsString(), "Mail");
  }
  EXPECT_EQ(in_collection, 1);

  // bw's data lies in the service's own data folder, sealed between requests.
  const std::string data = PasswordsProc::DataDir(t) + "/bitwarden/bw";
  // ElementsAre allows no other name, so an unsealed data.json left beside the sealed one would
  // fail here.
  EXPECT_THAT(Names(data), ::testing::ElementsAre("data.json.enc"));
  for (const auto& run : bw.Log()) EXPECT_EQ(run.data_dir, data) << run.Command();

  json::Value locked = p.Rpc("lock", R"({"connector":"bw"})");
  EXPECT_EQ(At(At(At(locked, "result"), "connector"), "status").AsString(), "locked") << testing::Compact(locked);

  bw.ClearLog();
  ASSERT_EQ(ErrorOf(p.Call(Request("6", "removeConnector", R"({"connector":"bw"})"))), "ok");
  // Removing an account that is already locked still signs `bw` out, and runs no other command.
  EXPECT_THAT(bw.Commands(), ::testing::ElementsAre("logout"));
  EXPECT_EQ(::access(data.c_str(), F_OK), -1);
  EXPECT_EQ(p.Finish(), 0);
}

TEST(BitwardenAccount, WithoutBwTheRowSaysInstall) {
  TempDir t;
  // The only PATH entry is a folder that doesn't exist. Adding the account succeeds all the same;
  // the missing tool shows up in its row, not as a refused request.
  PasswordsProc p(t, {"--api", kAPI, "rpc"}, {"PATH=/nonexistent"});
  ASSERT_EQ(ErrorOf(p.Call(Request("1", "open", testing::OpenParams(testing::KeyOf(7), testing::DeviceJSON())))), "ok");
  ASSERT_EQ(ErrorOf(p.Call(Request("2", "addConnector", R"({"connector":{"id":"bw","kind":"bitwarden"}})"))), "ok");
  json::Value row = Row(p, "bw");
  EXPECT_EQ(At(row, "status").AsString(), "error");
  EXPECT_EQ(At(row, "action").AsString(), "install");
  EXPECT_THAT(At(row, "error").AsString(), ::testing::StartsWith("Bitwarden CLI (bw) not found. "));
  EXPECT_EQ(testing::Compact(At(p.Rpc("prerequisites"), "result")).find(R"("bitwardenCLI":false)") != std::string::npos,
            true);
  EXPECT_EQ(p.Finish(), 0);
}

}  // namespace
}  // namespace vn::pw::service
