// The account methods of the real program over its pipes, against the loopback test account
// server: the life cycle of two devices, every refusal with its kind, and the error kinds the
// server's failures turn into.
#include <gtest/gtest.h>

#include <algorithm>

#include "cmd/vn-mac/core.h"
#include "cmd/vn-mac/state.h"
#include "member/log.h"
#include "server.h"

namespace vn::mac::testing {
namespace {

using std::chrono::milliseconds;

class AccountTest : public ServerTest {
 protected:
  // The words of a fresh secret, joined by blanks, and its recovery code.
  std::pair<std::string, std::string> NewSecret(CoreProc& core) {
    json::Value r = At(core.Rpc("newSecret"), "result");
    std::string words;
    for (const auto& w : At(r, "words").items()) words += (words.empty() ? "" : " ") + w.AsString();
    return {words, At(r, "kit").AsString()};
  }
  json::Value Enrol(CoreProc& core, std::string_view method, std::string_view secret, std::string_view name = "",
                    bool replace = false) {
    return core.Rpc(method, R"({"secret":)" + Quoted(secret) + R"(,"name":)" + Quoted(name) + R"(,"replace":)" +
                                (replace ? "true" : "false") + "}");
  }
  // The opened secret part of a process's state file, with its device identity's key.
  SecretState SecretOf(const std::string& name, const json::Value& device) {
    auto id = json::Decode<Identity>(Text(device));
    EXPECT_TRUE(id);
    auto file = json::Decode<StateFile>(ReadText(tmp / (name + "/state/state.json")));
    EXPECT_TRUE(file);
    auto key = StateKeyOf(*id);
    auto secret = Unseal(*key, file->Account, file->Sealed);
    EXPECT_TRUE(secret) << secret.error().Message();
    return secret.value_or(SecretState{});
  }
};

TEST_F(AccountTest, LifeCycleOfTwoDevices) {
  CoreProc a(Args("a"));
  auto [words, kit] = NewSecret(a);
  ASSERT_EQ(ErrorOf(a.Rpc("setSafariPath", R"({"path":"/Users/anna/Library/Safari/"})")), "ok");

  // Create, with a name of blanks only: the computer's name is proposed instead.
  json::Value created = Enrol(a, "create", words, " \t ", true);
  ASSERT_EQ(ErrorOf(created), "ok");
  json::Value device_a = At(At(created, "result"), "device");
  std::string account = At(device_a, "Account").AsString();
  EXPECT_EQ(account.size(), 32u);
  EXPECT_EQ(Text(At(device_a, "Collections")), R"(["bookmarks","meta"])");
  EXPECT_EQ(At(At(device_a, "Keys"), "sign").AsString().size(), 44u);
  EXPECT_TRUE(a.LogMatching("^create: ").starts_with("create: ok after "));
  json::Value st = At(a.Rpc("status"), "result");
  EXPECT_EQ(Text(At(st, "account")), "true");
  EXPECT_EQ(Text(At(st, "unlocked")), "true");
  EXPECT_EQ(Text(At(st, "passwords")), "false");
  SecretState sa = SecretOf("a", device_a);
  EXPECT_EQ(sa.Name, DefaultDeviceName());
  EXPECT_FALSE(sa.PendingReplace);  // create never stores it

  // A second Mac joins with the recovery code pasted across lines, in lower case.
  CoreProc b(Args("b"));
  std::string code = kit.substr(11);
  for (auto& c : code) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string pasted = "My code is:\n  VANTREL:v1:" + code.substr(0, 20) + "\n" + code.substr(20, 16) + "\r\n" +
                       code.substr(36) + ".\nKeep it safe.";
  json::Value joined = Enrol(b, "join", pasted, "  Anna's MacBook  ", true);
  ASSERT_EQ(ErrorOf(joined), "ok");
  json::Value device_b = At(At(joined, "result"), "device");
  EXPECT_EQ(At(device_b, "Account").AsString(), account);
  EXPECT_NE(At(At(device_b, "Keys"), "sign").AsString(), At(At(device_a, "Keys"), "sign").AsString());
  SecretState sb = SecretOf("b", device_b);
  EXPECT_EQ(sb.Name, "Anna's MacBook");
  EXPECT_TRUE(sb.PendingReplace);
  EXPECT_EQ(b.Finish(), 0);

  // The first Mac's program ends with its input and starts again locked.
  EXPECT_EQ(a.Finish(), 0);
  CoreProc a2(Args("a"));
  st = At(a2.Rpc("status"), "result");
  EXPECT_EQ(Text(At(st, "account")), "true");
  EXPECT_EQ(Text(At(st, "unlocked")), "false");
  EXPECT_EQ(At(At(st, "safari"), "path").AsString(), "/Users/anna/Library/Safari");

  // Set-up is refused while an account is set up, locked or not.
  const std::string belongs = "-32602 : This Mac already belongs to a Vantrel account. Leave it first.";
  EXPECT_EQ(ErrorOf(Enrol(a2, "create", words)), belongs);
  EXPECT_EQ(ErrorOf(Enrol(a2, "join", words)), belongs);

  // Unlock with the identity the application kept.
  EXPECT_EQ(Text(a2.Rpc("unlock", R"({"device":)" + Text(device_a) + "}")),
            R"({"jsonrpc":"2.0","id":1,"result":{"ok":true}})");
  EXPECT_EQ(Text(At(At(a2.Rpc("status"), "result"), "unlocked")), "true");
  EXPECT_EQ(SecretOf("a", device_a).Name, sa.Name);  // the sealed part opened and was sealed again

  // Forget leaves the account on the server and keeps only the Safari folder here.
  server->ClearRequests();
  EXPECT_EQ(Text(At(a2.Rpc("forget"), "result")), R"({"left":true,"ok":true})");
  auto log = server->Log(account);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().Op, member::kOpRemoveDevice);
  EXPECT_EQ(log.back().DeviceID, json::Decode<Identity>(Text(device_a))->ID());
  EXPECT_EQ(ReadText(tmp / "a/state/state.json"), R"({"safariPath":"/Users/anna/Library/Safari"})");
  st = At(a2.Rpc("status"), "result");
  EXPECT_EQ(Text(At(st, "account")), "false");
  EXPECT_EQ(Text(At(st, "unlocked")), "false");
  EXPECT_TRUE(a2.LogMatching("^forget: ").starts_with("forget: ok after "));
  EXPECT_EQ(a2.Finish(), 0);
}

TEST_F(AccountTest, SetUpRefusals) {
  CoreProc core(Args("r"));
  auto [words, kit] = NewSecret(core);

  // Words that aren't a secret are refused before the server is asked.
  server->ClearRequests();
  const std::string invalid = "-32602 : Those aren't valid Vantrel recovery words. Check each word and try again.";
  for (std::string_view bad : {"", "one two three", "vantrel:v1:SHORT", "abandon abandon abandon"}) {
    EXPECT_EQ(ErrorOf(Enrol(core, "create", bad)), invalid) << bad;
    EXPECT_EQ(ErrorOf(Enrol(core, "join", bad)), invalid) << bad;
  }
  std::string wrong_word = words.substr(0, words.rfind(' ')) + " zzzz";
  EXPECT_EQ(ErrorOf(Enrol(core, "join", wrong_word)), invalid);
  EXPECT_TRUE(server->Requests().empty());
  EXPECT_EQ(ErrorOf(core.Rpc("create", R"({"secret":7})")), "-32602 : invalid params");

  // Safari folders that aren't full paths.
  for (std::string_view bad : {R"({"path":"Library/Safari"})", R"({"path":""})", R"({"path":"/a\u0000b"})"}) {
    EXPECT_EQ(ErrorOf(core.Rpc("setSafariPath", bad)), "-32602 : The Safari folder must be a full path.") << bad;
  }

  // Good words of no account.
  EXPECT_EQ(ErrorOf(Enrol(core, "join", words)), "-32602 : No Vantrel account uses those words.");

  // The server's refusals of set-up requests.
  struct Case {
    const char* method;
    const char* path;
    int status;
    const char* code;
    std::string answer;
  };
  const std::string rejected_pre = "-32000 rejected: Vantrel's server didn't accept this set-up request (";
  const std::string rejected_post =
      "). Make sure Vantrel for Mac is up to date; if this keeps happening, contact support@vantrel.app.";
  const std::string too_many = "-32000 server: Too many set-up attempts from this network. Please try again later.";
  const Case cases[] = {
      {"create", "/v1/account", 409, "exists", "-32602 : An account with those words already exists. Join it instead."},
      {"create", "/v1/account", 429, "", too_many},
      {"create", "/v1/account", 429, "slow_down", too_many},
      {"join", "/v1/log", 429, "", too_many},
      {"create", "/v1/account", 403, "forbidden", rejected_pre + "forbidden" + rejected_post},
      {"create", "/v1/account", 400, "bad_pow", rejected_pre + "bad_pow" + rejected_post},
      {"create", "/v1/account", 404, "no_account", rejected_pre + "no_account" + rejected_post},
      {"join", "/v1/log", 401, "clock_skew", rejected_pre + "clock_skew" + rejected_post},
      {"create", "/v1/account", 409, "too_many_devices",
       "-32000 limit: This Vantrel account already has 20 devices. Remove one you no longer use (in Vantrel's device "
       "list on another device), then try again."},
      {"create", "/v1/account", 500, "exists", "-32602 : An account with those words already exists. Join it instead."},
      {"create", "/v1/account", 500, "internal",
       "-32000 server: Vantrel's server couldn't complete the request. Vantrel will try again."},
      {"create", "/v1/account", 503, "",
       "-32000 server: Vantrel's server couldn't complete the request. Vantrel will try again."},
  };
  std::string created_words;
  for (const auto& c : cases) {
    std::string secret = words;
    if (std::string_view(c.method) == "join") {
      // An account to join.
      if (created_words.empty()) {
        CoreProc other(Args("other"));
        created_words = NewSecret(other).first;
        ASSERT_EQ(ErrorOf(Enrol(other, "create", created_words)), "ok");
      }
      secret = created_words;
    }
    server->FailNext(c.path, 1, c.status, c.code);
    EXPECT_EQ(ErrorOf(Enrol(core, c.method, secret)), c.answer) << c.method << " " << c.status << " " << c.code;
  }

  // Creating an account that exists: this test server answers with the code "conflict".
  EXPECT_EQ(ErrorOf(Enrol(core, "create", created_words)), rejected_pre + "conflict" + rejected_post);
  EXPECT_EQ(ErrorOf(Enrol(core, "join", created_words, "Second")), "ok");
  EXPECT_EQ(Text(At(At(core.Rpc("status"), "result"), "account")), "true");
  // Refusals by the state.
  EXPECT_EQ(ErrorOf(core.Rpc("unlock", R"({"device":{"Account":"x"}})")),
            "-32602 : That isn't a Vantrel device identity.");
  CoreProc stranger(Args("stranger"));
  json::Value other_device = At(At(Enrol(stranger, "create", NewSecret(stranger).first), "result"), "device");
  EXPECT_EQ(ErrorOf(core.Rpc("unlock", R"({"device":)" + Text(other_device) + "}")),
            "-32602 : That device identity belongs to another Vantrel account.");
}

TEST_F(AccountTest, ServerFailuresByKind) {
  CoreProc core(Args("k"));
  const std::string words = NewSecret(core).first;
  struct Case {
    int status;
    const char* code;
    std::string answer;
  };
  const Case cases[] = {
      {500, "too_big",
       "-32000 limit: Your bookmarks are over Vantrel's 5 MB limit (about 30,000 bookmarks). Remove some to keep "
       "syncing."},
      {500, "clock_skew", "-32000 server: This Mac's clock is wrong. Check the date and time in System Settings."},
      {500, "no_account",
       "-32000 deleted: This Vantrel account no longer exists: Vantrel deletes accounts that no device has used for "
       "12 months. Safari's bookmarks are untouched; set Vantrel up again as a new account to keep syncing."},
      {500, "device_removed", "-32000 removed: This Mac was removed from your Vantrel account."},
      {500, "upgrade_required",
       "-32000 rejected: This version of Vantrel for Mac is out of date. Install the update to keep syncing."},
      {502, "conflict", "-32000 server: Vantrel's server couldn't complete the request. Vantrel will try again."},
      {500, "Too_Big", "-32000 server: Vantrel's server couldn't complete the request. Vantrel will try again."},
  };
  for (const auto& c : cases) {
    server->FailNext("/v1/account", 1, c.status, c.code);
    EXPECT_EQ(ErrorOf(Enrol(core, "create", words)), c.answer) << c.code;
    std::string kind = c.answer.substr(7, c.answer.find(':') - 7);
    EXPECT_TRUE(core.LogMatching("^create: ").starts_with("create: error (" + kind + ") after ")) << c.code;
  }
  const std::string network =
      "-32000 network: Vantrel can't reach its server. It will try again when the Mac is online.";
  // A dropped connection.
  server->DropNext("/v1/account", 1);
  EXPECT_EQ(ErrorOf(Enrol(core, "create", words)), network);
  // No server at all.
  {
    CoreProc lost({"-dir", tmp / "lost/state", "-api", "http://127.0.0.1:" + std::to_string(FreePort()), "-pow", "8"});
    EXPECT_EQ(ErrorOf(Enrol(lost, "create", words)), network);
  }
  // A server that stalls past the request's deadline.
  {
    auto args = Args("stall");
    CoreProc slow(args, {"VANTREL_CORE_DEADLINE_MS=400"});
    server->DelayNext("/v1/account", 1, milliseconds(5000));
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(ErrorOf(Enrol(slow, "create", words)), network);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
    EXPECT_TRUE(slow.LogMatching("^create: ").starts_with("create: error (network) after "));
  }
  // After all that the words still make an account.
  EXPECT_EQ(ErrorOf(Enrol(core, "create", words)), "ok");
}

// Proof-of-work bits of 0 or less ask for no work at all: the program creates an account at
// once against a server that asks for none.
TEST_F(AccountTest, CreatesWithoutProofOfWork) {
  TestServer free_server(0);
  for (std::string_view bits : {"0", "-1"}) {
    std::string name = "nopow" + std::string(bits);
    CoreProc core({"-dir", tmp / (name + "/state"), "-safari", tmp / (name + "/Safari"), "-api", free_server.url,
                   "-pow", std::string(bits)});
    json::Value created = Enrol(core, "create", NewSecret(core).first);
    ASSERT_EQ(ErrorOf(created), "ok") << bits;
    std::string account = At(At(At(created, "result"), "device"), "Account").AsString();
    EXPECT_EQ(free_server->Log(account).size(), 2u) << bits;
    auto requests = free_server->Requests();
    auto made = std::find_if(requests.begin(), requests.end(), [](const auto& r) { return r.path == "/v1/account"; });
    ASSERT_NE(made, requests.end());
    EXPECT_NE(made->body.find(R"("PoW":0})"), std::string::npos) << "nonce 0, found at once";
    free_server->ClearRequests();
    EXPECT_EQ(core.Finish(), 0);
  }
}

TEST_F(AccountTest, ForgetGoesOnWhenLeavingFails) {
  CoreProc core(Args("f"));
  ASSERT_EQ(ErrorOf(Enrol(core, "create", NewSecret(core).first)), "ok");
  server->FailNext("/v1/log", 1, 403, "device_removed");
  EXPECT_EQ(Text(At(core.Rpc("forget"), "result")), R"({"left":false,"ok":true})");
  EXPECT_EQ(core.LogMatching("^forget"), "forget: couldn't leave the account (removed)");
  EXPECT_EQ(ReadText(tmp / "f/state/state.json"), "{}");
  // Nothing left to leave: no server call.
  server->ClearRequests();
  EXPECT_EQ(Text(At(core.Rpc("forget"), "result")), R"({"left":false,"ok":true})");
  EXPECT_TRUE(server->Requests().empty());
}

}  // namespace
}  // namespace vn::mac::testing
