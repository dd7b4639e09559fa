// The account's life cycle in the real program as the device list sees it, and the refusals of
// the methods that need an unlocked account, over the pipes against the loopback test server.
#include <gtest/gtest.h>

#include "api/api.h"
#include "base/bytes.h"
#include "base/clock.h"
#include "keys/words.h"
#include "member/device.h"
#include "member/log.h"
#include "server.h"

namespace vn::mac::testing {
namespace {

class LifeCycleTest : public ServerTest {
 protected:
  json::Value Enrol(CoreProc& core, std::string_view method, std::string_view secret, std::string_view name) {
    return core.Rpc(method, R"({"secret":)" + Quoted(secret) + R"(,"name":)" + Quoted(name) + "}");
  }
  // The words of a fresh secret, joined by blanks.
  static std::string NewWords(CoreProc& core) {
    const json::Value fresh = core.Rpc("newSecret");
    std::string words;
    for (const auto& w : At(At(fresh, "result"), "words").items()) words += w.AsString() + " ";
    return words;
  }
  // Each row of a devices answer as "name" plus " (this)" for this device's row.
  static std::vector<std::string> Rows(const json::Value& answer) {
    std::vector<std::string> out;
    for (const auto& r : At(At(answer, "result"), "devices").items()) {
      out.push_back(At(r, "name").AsString() + (At(r, "thisDevice").AsBool() ? " (this)" : ""));
      EXPECT_FALSE(At(r, "added").is_null()) << Text(r);
    }
    return out;
  }
};

TEST_F(LifeCycleTest, DevicesFollowCreateJoinRestartAndForget) {
  CoreProc a(Args("a"));
  json::Value secret = At(a.Rpc("newSecret"), "result");
  std::string kit = At(secret, "kit").AsString();
  ASSERT_EQ(At(secret, "words").items().size(), 24u);
  std::string words;
  for (const auto& w : At(secret, "words").items()) words += w.AsString() + "\n";  // one word a line

  json::Value created = Enrol(a, "create", words, "Anna's iMac");
  ASSERT_EQ(ErrorOf(created), "ok");
  json::Value device_a = At(At(created, "result"), "device");
  json::Value st = At(a.Rpc("status"), "result");
  EXPECT_EQ(Text(At(st, "account")), "true");
  EXPECT_EQ(Text(At(st, "unlocked")), "true");
  EXPECT_EQ(Rows(a.Rpc("devices")), std::vector<std::string>{"Anna's iMac (this)"});
  EXPECT_TRUE(a.LogMatching("^devices: ").starts_with("devices: ok after "));

  // The second Mac pastes the code broken over lines, with a carriage return among them.
  CoreProc b(Args("b"));
  std::string pasted = kit.substr(0, 25) + "\n" + kit.substr(25, 20) + "\r\n  " + kit.substr(45) + "\n";
  ASSERT_EQ(ErrorOf(Enrol(b, "join", pasted, "Anna's MacBook")), "ok");
  EXPECT_EQ(Rows(b.Rpc("devices")), (std::vector<std::string>{"Anna's MacBook (this)", "Anna's iMac"}));
  EXPECT_EQ(Rows(a.Rpc("devices")), (std::vector<std::string>{"Anna's iMac (this)", "Anna's MacBook"}));

  // A's program ends with its input; started again it is locked until the identity comes back.
  EXPECT_EQ(a.Finish(), 0);
  CoreProc a2(Args("a"));
  EXPECT_EQ(ErrorOf(a2.Rpc("devices")), "-32000 locked: Vantrel is locked. Unlock it to sync.");
  ASSERT_EQ(ErrorOf(a2.Rpc("unlock", R"({"device":)" + Text(device_a) + "}")), "ok");
  EXPECT_EQ(Rows(a2.Rpc("devices")), (std::vector<std::string>{"Anna's iMac (this)", "Anna's MacBook"}));

  // B leaves; A sees it gone.
  EXPECT_EQ(Text(At(b.Rpc("forget"), "result")), R"({"left":true,"ok":true})");
  EXPECT_EQ(ErrorOf(b.Rpc("devices")), "-32000 no-account: This Mac isn't set up with a Vantrel account yet.");
  EXPECT_EQ(Rows(a2.Rpc("devices")), std::vector<std::string>{"Anna's iMac (this)"});
  EXPECT_EQ(a2.Finish(), 0);
  EXPECT_EQ(b.Finish(), 0);
}

// Other devices are listed by name in byte order, a name before the longer names it begins
// ("Safari on Mac" before "Safari on Mac Pro" before "Safari on Mac mini"); this device first.
TEST_F(LifeCycleTest, DeviceListOrdersNamesThatArePrefixesOfOthers) {
  CoreProc viewer(Args("v"));
  const std::string words = NewWords(viewer);
  ASSERT_EQ(ErrorOf(Enrol(viewer, "create", words, "Zed's iMac")), "ok");
  int n = 0;
  for (const char* name : {"Safari on Mac mini", "Safari on Mac", "Safari on Mac Pro", "Safari on Mac"}) {
    CoreProc other(Args("o" + std::to_string(n++)));
    ASSERT_EQ(ErrorOf(Enrol(other, "join", words, name)), "ok") << name;
    ASSERT_EQ(ErrorOf(other.Rpc("devices")), "ok") << name;  // publishes its name
    EXPECT_EQ(other.Finish(), 0);
  }
  EXPECT_EQ(Rows(viewer.Rpc("devices")),
            (std::vector<std::string>{"Zed's iMac (this)", "Safari on Mac", "Safari on Mac", "Safari on Mac Pro",
                                      "Safari on Mac mini"}));
  EXPECT_EQ(viewer.Finish(), 0);
}

// A membership log that lists no device (the recovery words removed the only one and started a
// new epoch) answers "devices" with an empty list, not null.
TEST_F(LifeCycleTest, DevicesOfALogWithoutMembersIsAnEmptyList) {
  CoreProc core(Args("e"));
  const std::string words = NewWords(core);
  json::Value created = Enrol(core, "create", words, "Anna's iMac");
  ASSERT_EQ(ErrorOf(created), "ok");
  EXPECT_EQ(Rows(core.Rpc("devices")), std::vector<std::string>{"Anna's iMac (this)"});

  // The server's log, then the root's removal of the device and the root's rotation.
  const std::string account = At(At(At(created, "result"), "device"), "Account").AsString();
  std::vector<member::Entry> entries = server->Log(account);
  auto state = member::Replay(entries);
  ASSERT_TRUE(state) << state.error().Message();
  ASSERT_EQ(state->Members.size(), 1u);
  auto secret = keys::ParseMnemonic(words);
  ASSERT_TRUE(secret);
  const member::Signer root = member::RootSigner(secret->MasterKey());
  const int64_t now = SystemClock().Now().Unix();
  entries.push_back(state->RemoveDevice(root, state->Members.begin()->first, now));
  ASSERT_FALSE(state->Apply(entries.back()));
  auto rotated = state->Rotate(root, {}, now);
  ASSERT_TRUE(rotated) << rotated.error().Message();
  entries.push_back(rotated->first);
  ASSERT_FALSE(state->Apply(entries.back()));
  ASSERT_TRUE(state->Members.empty());
  auto log = json::Encode(api::LogResponse{entries, {}});
  ASSERT_TRUE(log);

  // Every reading of the log during the call gets that log; the collection itself is unchanged.
  server->ReplyNext("/v1/log", 3, 200, *log);
  EXPECT_EQ(Text(core.Rpc("devices")), R"({"jsonrpc":"2.0","id":1,"result":{"devices":[]}})");
  EXPECT_EQ(core.Finish(), 0);
}

// Every method that needs an unlocked account refuses with the same static errors, without
// asking the server; the refusals change nothing.
TEST_F(LifeCycleTest, MethodsThatNeedAnUnlockedAccount) {
  const std::string no_account = "-32000 no-account: This Mac isn't set up with a Vantrel account yet.";
  const std::string locked = "-32000 locked: Vantrel is locked. Unlock it to sync.";
  struct Call {
    const char* method;
    const char* params;
  };
  const Call calls[] = {
      {"sync", ""},
      {"sync", R"({"confirmDeletes":true})"},
      {"devices", ""},
      {"turnOnPasswords", R"({"secret":"abandon"})"},
      {"turnOnPasswords", ""},
      {"finishTurnOn", ""},
      {"turnOffPasswords", ""},
  };
  auto check = [&](CoreProc& core, const std::string& want, const std::string& state_file) {
    const std::string before = ReadText(state_file);
    server->ClearRequests();
    for (const auto& c : calls) {
      EXPECT_EQ(ErrorOf(core.Rpc(c.method, c.params)), want) << c.method << " " << c.params;
      std::string kind = want.substr(7, want.find(':') - 7);
      EXPECT_TRUE(core.LogMatching("^" + std::string(c.method) + ": ")
                      .starts_with(std::string(c.method) + ": error (" + kind + ") after "));
    }
    EXPECT_TRUE(server->Requests().empty());
    EXPECT_EQ(ReadText(state_file), before);
  };

  CoreProc fresh(Args("n"));
  ASSERT_EQ(ErrorOf(fresh.Rpc("setSafariOff", R"({"off":true})")), "ok");  // writes a state file
  check(fresh, no_account, tmp / "n/state/state.json");

  {
    CoreProc setup(Args("l"));
    std::string words;
    json::Value fresh_secret = setup.Rpc("newSecret");
    for (const auto& w : At(At(fresh_secret, "result"), "words").items()) words += w.AsString() + " ";
    ASSERT_EQ(ErrorOf(Enrol(setup, "create", words, "")), "ok");
    EXPECT_EQ(setup.Finish(), 0);
  }
  CoreProc restarted(Args("l"));
  check(restarted, locked, tmp / "l/state/state.json");
}

// What unlock refuses as a device identity, and that a refusal keeps the program locked and its
// file as it was.
TEST_F(LifeCycleTest, UnlockRefusals) {
  json::Value device;
  {
    CoreProc setup(Args("u"));
    std::string words;
    json::Value fresh_secret = setup.Rpc("newSecret");
    for (const auto& w : At(At(fresh_secret, "result"), "words").items()) words += w.AsString() + " ";
    json::Value created = Enrol(setup, "create", words, "");
    ASSERT_EQ(ErrorOf(created), "ok");
    device = At(At(created, "result"), "device");
    EXPECT_EQ(setup.Finish(), 0);
  }
  const std::string account = At(device, "Account").AsString();
  const std::string sign = At(At(device, "Keys"), "sign").AsString();
  const std::string kem = At(At(device, "Keys"), "kem").AsString();
  auto identity = [&](std::string_view acct, std::string_view keys) {
    return R"({"device":{"Account":)" + Quoted(acct) + R"(,"Keys":)" + std::string(keys) +
           R"(,"Collections":["bookmarks","meta"]}})";
  };
  auto keys = [&](std::string_view s) { return R"({"sign":)" + Quoted(s) + R"(,"kem":)" + Quoted(kem) + "}"; };
  const std::string not_identity = "-32602 : That isn't a Vantrel device identity.";
  struct Case {
    const char* what;
    std::string params;
    std::string want;
  };
  const Case cases[] = {
      {"no params", "", not_identity},
      {"no device", "{}", not_identity},
      {"device null", R"({"device":null})", not_identity},
      {"device a string", R"({"device":"x"})", "-32602 : invalid params"},
      {"device a number", R"({"device":5})", "-32602 : invalid params"},
      {"account a number", R"({"device":{"Account":5}})", "-32602 : invalid params"},
      {"signing key a number", identity(account, R"({"sign":5,"kem":)" + Quoted(kem) + "}"), "-32602 : invalid params"},
      {"empty account", identity("", keys(sign)), not_identity},
      {"no keys", R"({"device":{"Account":)" + Quoted(account) + "}}", not_identity},
      {"no signing key", identity(account, R"({"kem":)" + Quoted(kem) + "}"), not_identity},
      {"signing key of 31 bytes", identity(account, keys(Base64Encode(Bytes(31, 1)))), not_identity},
      {"signing key of 64 bytes", identity(account, keys(Base64Encode(Bytes(64, 1)))), not_identity},
      {"signing key not Base64", identity(account, keys("%%%")), not_identity},
      {"another account", identity("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", keys(sign)),
       "-32602 : That device identity belongs to another Vantrel account."},
      {"params an array", "[1]", "-32602 : invalid params"},
  };
  CoreProc core(Args("u"));
  const std::string before = ReadText(tmp / "u/state/state.json");
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorOf(core.Rpc("unlock", c.params)), c.want) << c.what;
    EXPECT_EQ(Text(At(At(core.Rpc("status"), "result"), "unlocked")), "false") << c.what;
  }
  EXPECT_EQ(ReadText(tmp / "u/state/state.json"), before);
  EXPECT_EQ(ErrorOf(core.Rpc("unlock", R"({"device":)" + Text(device) + "}")), "ok");
  EXPECT_EQ(core.Finish(), 0);
}

}  // namespace
}  // namespace vn::mac::testing
