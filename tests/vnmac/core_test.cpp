// The service object driven in-process: the methods that need no account server, and the
// error classification.
#include "cmd/vn-mac/core.h"

#include <gtest/gtest.h>

#include "client/collection.h"
#include "client/logview.h"

#include <cerrno>

#include "cmd/vn-mac/classify.h"
#include "harness.h"
#include "member/log.h"
#include "safaribm/safaribm.h"
#include "server.h"
#include "testing/faultfs/fault_fs.h"

namespace vn::mac::testing {
namespace {

std::string Fixture(const std::string& name) { return std::string(VN_TESTDATA) + "/safaribm/" + name; }

// Each test gets its own Core over a fresh temporary folder, with a fixed clock, a log kept in
// memory and a file system that can be told to fail. Calls go straight to the object, so a test
// can check the answer, the state in memory and the state file side by side.
class CoreTest : public ::testing::Test {
 protected:
  TempDir tmp;
  FixedClock clock;
  std::vector<std::string> logs;
  // Members are built in the order they are declared, so the clock and the list of lines must
  // stand above the logger that uses them.
  Logger log{[this](std::string_view l) { logs.emplace_back(l); }, clock};
  FaultFileSystem fs;
  std::string dir = tmp / "state";
  std::string safari = tmp / "Safari";
  // Declared last so that it is destroyed first, while the file system it holds a pointer to still
  // exists.
  std::unique_ptr<Core> core;

  void SetUp() override { Start(); }
  // Calling this again in the middle of a test acts as a restart: the new Core works on the same
  // folder, so what it knows comes from the state file, and it starts locked.
  void Start() {
    Deps d;
    d.fs = &fs;
    // A fixed name makes the proposed device name the same on whatever computer runs the tests.
    d.device_name = [] { return std::string("Safari on Test Mac"); };
    auto c = Core::New(dir, Config{"http://127.0.0.1:9", "127.0.0.1:9", 8}, safari, log, d);
    ASSERT_TRUE(c) << c.error().Message();
    core = std::move(*c);
  }
  // A second call replaces the earlier bookmarks file, which lets a test change what Safari holds
  // between two calls. An ASSERT that fails in here ends only this helper, not the test that
  // called it.
  void PutSafari(const std::string& fixture, const std::string& folder = {}) {
    std::string f = folder.empty() ? safari : folder;
    ASSERT_FALSE(RealFS().MkdirAll(f, 0700));
    WriteText(f + "/Bookmarks.plist", ReadText(Fixture(fixture)));
  }
  // The answer as JSON text: the result, or "error <code> <message> [<kind>]".
  std::string Call(std::string_view method, std::string_view params = {}) {
    auto r = core->Call(Context::Background(), method, params);
    // The kind is added only when there is one, so a refusal such as a bad parameter reads "error
    // -32602 ..." with no brackets.
    if (r.error) {
      std::string s = "error " + std::to_string(r.error->code) + " " + r.error->message;
      if (!r.error->kind.empty()) s += " [" + r.error->kind + "]";
      return s;
    }
    return r.result.empty() ? "{}" : r.result;
  }
  std::string FileText() { return ReadText(dir + "/state.json"); }
};

// The seed byte fills all 32 bytes of the "sign" key, while "kem" stays the same. The same account
// with another seed byte is therefore another device of that account, and its state key differs
// too.
std::string IdentityJSON(std::string_view account, uint8_t seed_byte = 7) {
  std::string sign = Base64Encode(Bytes(32, seed_byte));
  std::string kem = Base64Encode(Bytes(32, 0x42));
  return R"({"Account":")" + std::string(account) + R"(","Keys":{"sign":")" + sign + R"(","kem":")" + kem +
         R"("},"Collections":["bookmarks","meta"]})";
}

TEST_F(CoreTest, StatusReadsSafari) {
  // A missing bookmarks file isn't an error of the call: status still succeeds and reports the
  // trouble in "problem".
  EXPECT_EQ(Call("status"),
            R"({"account":false,"unlocked":false,"safari":{"path":")" + safari +
                R"(","readable":false,"iCloud":false,"bookmarks":0,"problem":"no-access"},"passwords":false})");
  PutSafari("icloud-ok.bplist");
  // The expected count is read from the same fixture through the library, so the test holds no
  // number that would have to follow the fixture.
  auto file = safaribm::File::Load(safari + "/Bookmarks.plist");
  ASSERT_TRUE(file);
  // "iCloudState" appears only when the file was read and understood; the answers for a missing
  // file, an unknown format and Safari switched off leave it out.
  EXPECT_EQ(Call("status"), R"({"account":false,"unlocked":false,"safari":{"path":")" + safari +
                                R"(","readable":true,"iCloud":true,"bookmarks":)" + std::to_string(file->Count()) +
                                R"(,"iCloudState":"ok"},"passwords":false})");
  PutSafari("err-not-plist.bplist");
  // "readable" stays true here because the file could be opened; only its content is wrong, which
  // "problem" tells as "format" instead of "no-access".
  EXPECT_EQ(Call("status"),
            R"({"account":false,"unlocked":false,"safari":{"path":")" + safari +
                R"(","readable":true,"iCloud":false,"bookmarks":0,"problem":"format"},"passwords":false})");
}

TEST_F(CoreTest, SafariSwitchAndFolder) {
  PutSafari("minimal.bplist");
  // Off: nothing of Safari's file is read.
  EXPECT_EQ(Call("setSafariOff", R"({"off":true})"), R"({"ok":true,"safari":{"off":true,"path":")" + safari +
                                                         R"(","readable":false,"iCloud":false,"bookmarks":0}})");
  // Only what a call has set is stored. The Safari folder handed over at start-up isn't written,
  // or it would override a different one given at the next start.
  EXPECT_EQ(FileText(), R"({"safariOff":true})");
  // Without params the switch reads false: on again.
  EXPECT_EQ(Call("setSafariOff"), R"({"ok":true,"safari":{"path":")" + safari +
                                      R"(","readable":true,"iCloud":false,"bookmarks":1,"iCloudState":"off"}})");
  // Params of null count as an empty object. Both calls leave Safari on, so their order doesn't
  // matter.
  EXPECT_EQ(Call("setSafariOff", "null"), Call("setSafariOff", "{}"));

  const std::string refused = "error -32602 The Safari folder must be a full path.";
  // The cases are an empty path, a relative one, a tilde (which isn't expanded), a NUL inside the
  // path and no path at all. The NUL is written as a JSON escape, so it exists only once the
  // params are decoded.
  for (std::string_view bad : {R"({"path":""})", R"({"path":"relative/Safari"})", R"({"path":"~/Library/Safari"})",
                               R"({"path":"/Users/x\u0000/Safari"})", "{}"}) {
    EXPECT_EQ(Call("setSafariPath", bad), refused) << bad;
  }
  EXPECT_EQ(FileText(), "{}");  // nothing changed by the refusals
  ASSERT_FALSE(Call("setSafariOff", R"({"off":true})").starts_with("error"));
  std::string other = tmp / "Other";
  PutSafari("icloud-ok.bplist", other);
  // The path is cleaned before it is stored: after the temporary folder, "//x/../Other/./" loses
  // the double slash, "x/.." cancels out, and the dot and last slash go, leaving "/Other". The
  // folder x doesn't exist and needn't.
  EXPECT_EQ(Call("setSafariPath", R"({"path":")" + tmp.path() + R"(//x/../Other/./"})"),
            R"({"iCloud":true,"ok":true,"readable":true})");
  EXPECT_EQ(core->state().SafariPath, other);
  EXPECT_FALSE(core->state().SafariOff);  // choosing a folder switches Safari on
  // A folder that isn't there is still accepted and stored; the check is on the form of the path
  // alone, and "readable" tells the caller about the rest.
  EXPECT_EQ(Call("setSafariPath", R"({"path":")" + tmp.path() + R"(/Nothing"})"),
            R"({"iCloud":false,"ok":true,"readable":false})");
  EXPECT_NE(Call("status").find(R"("problem":"no-access")"), std::string::npos);
}

// The work is on the text alone, so links aren't followed and nothing has to exist. A ".." at the
// root stays at the root: "/a/b/../../.." goes to "/a", then "/", and the third step changes
// nothing.
TEST(CleanPath, Lexical) {
  EXPECT_EQ(CleanPath("/a//b/./c/"), "/a/b/c");
  EXPECT_EQ(CleanPath("/a/b/../c"), "/a/c");
  EXPECT_EQ(CleanPath("/../a"), "/a");
  EXPECT_EQ(CleanPath("/"), "/");
  EXPECT_EQ(CleanPath("//"), "/");
  EXPECT_EQ(CleanPath("/a/b/../../.."), "/");
}

TEST_F(CoreTest, UnlockAdoptsReopensAndRefuses) {
  const std::string account = "account1for2the3unlock4test5here";
  const std::string id = IdentityJSON(account);
  // Refusals change nothing.
  const std::string refused = "error -32602 That isn't a Vantrel device identity.";
  // These have the right JSON types but no complete identity: a null or empty device, missing
  // keys, a "sign" key too short ("AAAA" decodes to 3 bytes, not 32), and an empty account.
  for (const std::string& bad :
       {std::string("{}"), std::string(R"({"device":null})"), std::string(R"({"device":{}})"),
        std::string(R"({"device":{"Account":"a"}})"),
        std::string(R"({"device":{"Account":"a","Keys":{"sign":"AAAA"}}})"), IdentityJSON("")}) {
    // Entries that are a bare identity still need the "device" wrapper; the others are whole
    // params already.
    std::string params = bad.starts_with("{\"Account\"") ? R"({"device":)" + bad + "}" : bad;
    EXPECT_EQ(Call("unlock", params), refused) << params;
  }
  // A value of the wrong JSON type fails in decoding, before the identity is checked, and so gets
  // the general message.
  for (const char* mistyped : {"[]", R"({"device":"x"})", R"({"device":5})", R"({"device":{"Keys":[]}})"}) {
    EXPECT_EQ(Call("unlock", mistyped), "error -32602 invalid params") << mistyped;
  }
  EXPECT_FALSE(core->unlocked());

  // No account yet: the identity's account is adopted, named and sealed.
  EXPECT_EQ(Call("unlock", R"({"device":)" + id + "}"), R"({"ok":true})");
  EXPECT_TRUE(core->unlocked());
  EXPECT_EQ(core->state().Account, account);
  EXPECT_EQ(core->state().Secret.Name, "Safari on Test Mac");
  auto file = json::Decode<StateFile>(FileText());
  ASSERT_TRUE(file);
  // The key is derived from the identity alone, so the test can open the file without help from
  // the running Core.
  auto key = StateKeyOf(*json::Decode<Identity>(id));
  ASSERT_TRUE(key);
  EXPECT_EQ(Unseal(*key, account, file->Sealed)->Name, "Safari on Test Mac");

  // Another account's identity is refused and changes nothing.
  std::string before = FileText();
  // The account is compared before anything is saved, which the unchanged file below confirms.
  // Adopting a second account here would lose the first one's sealed part.
  EXPECT_EQ(Call("unlock", R"({"device":)" + IdentityJSON("another2account", 9) + "}"),
            "error -32602 That device identity belongs to another Vantrel account.");
  EXPECT_EQ(FileText(), before);
  EXPECT_EQ(core->state().Account, account);

  // A restart starts locked; the same identity reopens the sealed part, twice.
  Start();
  EXPECT_FALSE(core->unlocked());
  // While locked the secret part in memory is empty, although the file still holds it sealed.
  EXPECT_EQ(core->state().Secret, SecretState{});
  EXPECT_EQ(Call("unlock", R"({"device":)" + id + "}"), R"({"ok":true})");
  EXPECT_EQ(core->state().Secret.Name, "Safari on Test Mac");
  EXPECT_EQ(Call("unlock", R"({"device":)" + id + "}"), R"({"ok":true})");
  EXPECT_EQ(core->state().Secret.Name, "Safari on Test Mac");
  // Both unlocks would answer ok even if the sealed part had been dropped, and the fresh name
  // would be the same, so the log has to be searched.
  for (const auto& l : logs) EXPECT_EQ(l.find("can't be opened"), std::string::npos) << l;

  // Another device of the same account can't open this one's sealed part: it starts afresh.
  EXPECT_EQ(Call("unlock", R"({"device":)" + IdentityJSON(account, 8) + "}"), R"({"ok":true})");
  // The fresh name equals the old one, so only this log line proves that the sealed part was given
  // up and not opened.
  bool logged = false;
  for (const auto& l : logs) logged |= l.find("sealed state can't be opened with this device") != std::string::npos;
  EXPECT_TRUE(logged);
  EXPECT_EQ(core->state().Secret.Name, "Safari on Test Mac");  // named afresh
}

TEST_F(CoreTest, ForgetWhileLockedKeepsOnlyTheSafariFolder) {
  const std::string account = "account1for2the3forget4test5here";
  ASSERT_EQ(Call("unlock", R"({"device":)" + IdentityJSON(account) + "}"), R"({"ok":true})");
  ASSERT_EQ(Call("setSafariPath", R"({"path":"/Somewhere/Safari"})"), R"({"iCloud":false,"ok":true,"readable":false})");
  ASSERT_FALSE(Call("setSafariOff", R"({"off":true})").starts_with("error"));
  Start();  // locked
  // "ok" speaks for this Mac and "left" for the server: the local state is dropped although the
  // device wasn't taken out of the account.
  EXPECT_EQ(Call("forget"), R"({"left":false,"ok":true})");
  // The switch set to off above is dropped along with the account; only the chosen folder outlives
  // a forget.
  EXPECT_EQ(FileText(), R"({"safariPath":"/Somewhere/Safari"})");
  EXPECT_EQ(core->state().Account, "");
  EXPECT_FALSE(core->state().SafariOff);
  // After forget, unlock adopts the identity's account again.
  EXPECT_EQ(Call("unlock", R"({"device":)" + IdentityJSON(account) + "}"), R"({"ok":true})");
  EXPECT_EQ(core->state().Account, account);
}

TEST_F(CoreTest, ForgetFailsWhenTheStateFileCantBeRemoved) {
  ASSERT_EQ(Call("setSafariPath", R"({"path":"/S"})"), R"({"iCloud":false,"ok":true,"readable":false})");
  fs.FailNth(FaultFileSystem::Op::Remove);
  // 35 is the length of the expected text. What follows it is the system's own error message,
  // which the test leaves open.
  EXPECT_EQ(Call("forget").substr(0, 35), "error -32000 Something went wrong: ");
  // The file is left whole after the failure, so the forget can simply be called again.
  EXPECT_EQ(FileText(), R"({"safariPath":"/S"})");
}

TEST_F(CoreTest, FailedSaveIsAnErrorAndChangesNothing) {
  // Saving goes through a rename, so making that fail makes the save fail.
  fs.FailNth(FaultFileSystem::Op::Rename);
  std::string r = Call("setSafariOff", R"({"off":true})");
  EXPECT_TRUE(r.starts_with("error -32000 Something went wrong: ")) << r;
  // The state in memory must not run ahead of the file, or Safari would be off until the next
  // restart and then on again.
  EXPECT_FALSE(core->state().SafariOff);
}

TEST_F(CoreTest, BatchSize) {
  // Sizes below 1 are raised to 1, so -5 and 0 both give 1; a batch of 0 would never let an edit
  // through. Larger sizes are kept as given.
  for (auto [given, used] : std::vector<std::pair<int64_t, int64_t>>{{-5, 1}, {0, 1}, {1, 1}, {2, 2}, {50, 50}}) {
    core->SetBatch(given);
    EXPECT_EQ(core->batch(), used);
  }
}

TEST_F(CoreTest, NewSecretGivesWordsAndCodeOfOneSecret) {
  auto v = json::Parse(Call("newSecret"));
  ASSERT_TRUE(v);
  const auto& words = v->Find("words")->items();
  ASSERT_EQ(words.size(), 24u);
  std::string kit = v->Find("kit")->AsString();
  EXPECT_TRUE(kit.starts_with("vantrel:v1:"));
  // 11 is the length of the prefix "vantrel:v1:" and 52 that of the code behind it.
  EXPECT_EQ(kit.size(), 11u + 52u);
  // The secret exists only in the answer, so the caller has to keep it and hand it back to create
  // or join.
  EXPECT_EQ(core->state(), State{});  // nothing stored
}

TEST(DeviceRows, ThisDeviceFirstWithAddedTimes) {
  auto pub = [](uint8_t b) { return Bytes(32, b); };
  // The device list holds ids while the log entries hold public keys. A row finds its entry by
  // deriving the id from the key, so both sides must be built from the same bytes.
  auto id = [&](uint8_t b) { return keys::AccountID(pub(b)); };
  // This device is put last in the list on purpose, so that the test sees it move to the front
  // while the other two keep their order. Bob has neither a last-seen time nor a log entry.
  std::vector<extcore::DeviceInfo> devices = {
      {id(1), "Anna", {"bookmarks", "meta"}, false, false, Time::FromUnix(1767225600)},
      {id(2), "Bob", {"bookmarks", "meta"}, false, false, {}},
      {id(3), "Zed (this one)", {"bookmarks", "meta", "vault"}, true, true, Time::FromUnix(1767229200)},
  };
  std::vector<member::Entry> log(4);
  // This entry carries no device, so its time of 100 must not turn up in a row.
  log[0].Op = member::kOpCreate;
  log[0].Time = 100;
  log[1].Op = member::kOpAddDevice;
  log[1].Time = 1000;
  log[1].Device = member::Device{pub(1), {}, {}, {}};
  log[2].Op = member::kOpAddDevice;
  log[2].Time = 2000;
  log[2].Device = member::Device{pub(3), {}, {}, {}};
  log[3].Op = member::kOpAddDevice;  // the same device added again: the later time counts
  log[3].Time = 3000;
  log[3].Device = member::Device{pub(1), {}, {}, {}};

  auto rows = DeviceRows(devices, &log);
  // Device 3 was added at 2000 seconds, which is 00:33:20. Device 1 has entries at 1000 and 3000;
  // the later one wins and gives 00:50:00. Bob's two unknown times are left out of the JSON
  // instead of being written as zero.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(
      *json::Encode(rows),
      R"x([{"name":"Zed (this one)","thisDevice":true,"added":"1970-01-01T00:33:20Z","lastSeen":"2026-01-01T01:00:00Z"},)x"
      R"x({"name":"Anna","thisDevice":false,"added":"1970-01-01T00:50:00Z","lastSeen":"2026-01-01T00:00:00Z"},)x"
      R"x({"name":"Bob","thisDevice":false}])x");
  // Without the log no row has an added time.
  for (const auto& r : DeviceRows(devices, nullptr)) EXPECT_TRUE(r.Added.IsZero());
  // Rows come from the device list alone; log entries without a listed device make none.
  EXPECT_TRUE(DeviceRows({}, &log).empty());
}

TEST(TrimSpace, UnicodeWhiteSpace) {
  EXPECT_EQ(TrimSpace(" \t\n Anna \r\n"), "Anna");
  // The blanks at both ends take two or three bytes each in UTF-8 and go as whole characters,
  // while the wide blank between the words stays.
  EXPECT_EQ(TrimSpace("\u00a0\u3000Anna\u2003Mac\u202f"), "Anna\u2003Mac");
  EXPECT_EQ(TrimSpace("\u00a0 \u2028"), "");
  // Bytes that aren't valid UTF-8 don't count as blanks, so they stop the trimming and the blanks
  // inside them stay.
  EXPECT_EQ(TrimSpace("\xff Anna \xfe"), "\xff Anna \xfe");
  // The last letter is two bytes, 0xC3 0xA9. Trimming byte by byte could cut into such a
  // character; it must stay whole.
  EXPECT_EQ(TrimSpace("Ann\u00e9 "), "Ann\u00e9");
}

TEST_F(CoreTest, SetUpChecksTheStateFolderBeforeTheServer) {
  TestServer server;
  Deps d;
  d.fs = &fs;
  // This Core replaces the one from SetUp on the same folder, now with the address of a live
  // server. The proof-of-work setting has to match the one the server expects.
  auto c = Core::New(dir, Config{server.url, "127.0.0.1:" + std::to_string(server->port()), kTestPoW}, safari, log, d);
  ASSERT_TRUE(c);
  core = std::move(*c);
  auto secret = json::Parse(Call("newSecret"));
  std::string words;
  for (const auto& w : secret->Find("words")->items()) words += (words.empty() ? "" : " ") + w.AsString();
  // With opening files made to fail, the state can't be written. Create must notice before it asks
  // the server, or an account would exist whose device identity this Mac couldn't save.
  fs.FailNth(FaultFileSystem::Op::Open);
  std::string r = Call("create", R"({"secret":")" + words + R"("})");
  EXPECT_TRUE(r.starts_with("error -32000 Something went wrong: ")) << r;
  EXPECT_TRUE(server->Requests().empty());
  EXPECT_FALSE(core->unlocked());
  // With the folder writable again the same words make the account.
  r = Call("create", R"({"secret":")" + words + R"(","name":"Test"})");
  ASSERT_TRUE(r.starts_with(R"({"device":{"Account":")")) << r;
  // A count of 1 covers both attempts: the failed one never reached the server, so the same words
  // were still free to use.
  EXPECT_EQ(server.Count("/v1/account"), 1);
  EXPECT_TRUE(core->unlocked());
  EXPECT_EQ(core->state().Secret.Name, "Test");
}

// The computer's name comes first, with its blanks trimmed. If nothing is left, the host name is
// used without a ".local" ending, while other endings such as ".lan" stay. If that is empty too,
// as with ".local" alone, the name is "Mac".
TEST(DeviceName, FromComputerOrHostName) {
  EXPECT_EQ(DeviceNameFrom("  Anna's MacBook \n", "host.local"), "Safari on Anna's MacBook");
  EXPECT_EQ(DeviceNameFrom("", "annas-mbp.local"), "Safari on annas-mbp");
  EXPECT_EQ(DeviceNameFrom(" \n", "annas-mbp.lan"), "Safari on annas-mbp.lan");
  EXPECT_EQ(DeviceNameFrom("", ""), "Safari on Mac");
  EXPECT_EQ(DeviceNameFrom("", ".local"), "Safari on Mac");
}

// Errors are recognised by type or identity through any depth of wrapping and joining, not by
// their text: a plain error that reads "too_big" stays a general failure, while an APIError with
// that code becomes "limit".
TEST(Classify, KindsOfLocalFailures) {
  struct Case {
    Error err;
    int code;
    std::string kind;
    std::string message;
  };
  const std::string no_access = "Vantrel can't read Safari's bookmarks. Choose the Safari folder again.";
  const std::string network = "Vantrel can't reach its server. It will try again when the Mac is online.";
  // Where two causes are joined, the rows fix which one wins. A missing file beats a server
  // refusal, and a server refusal beats failed verification, so changing the order of the checks
  // in Classify changes these answers. A passed deadline counts as "network", but a cancelled call
  // doesn't.
  const Case cases[] = {
      {OSErr("open", "/x/Bookmarks.plist", EACCES), -32000, "no-access", no_access},
      {OSErr("open", "/x/Bookmarks.plist", EPERM), -32000, "no-access", no_access},
      {OSErr("open", "/x/Bookmarks.plist", ENOENT), -32000, "no-access", no_access},
      {Errorf("loading: %w", OSErr("read", "/x", EACCES)), -32000, "no-access", no_access},
      {Join({Errorf("first"), Errorf("deep: %w", Errorf("deeper: %w", OSErr("stat", "/y", EPERM)))}), -32000,
       "no-access", no_access},
      {Errorf("x: %w", safaribm::ErrUnexpected), -32000, "format",
       "Safari's bookmarks file has a layout Vantrel doesn't recognise, so Vantrel left it alone."},
      {safaribm::ErrChanged, -32000, "conflict",
       "Safari kept changing its bookmarks during the sync. Vantrel will try again shortly."},
      {Errorf("request: %w", ErrDeadlineExceeded), -32000, "network", network},
      {OSErr("connect", "", ECONNREFUSED), -32000, "network", network},
      {OSErr("read", "", EIO), -32000, "server", "Something went wrong: read: " + std::string(strerror(EIO))},
      {Errorf("plain failure"), -32000, "server", "Something went wrong: plain failure"},
      {ErrCanceled, -32000, "server", "Something went wrong: context canceled"},
      {Errorf("sync: %w", MakeError<client::APIError>(413, "too_big", "over")), -32000, "limit",
       "Your bookmarks are over Vantrel's 5 MB limit (about 30,000 bookmarks). Remove some to keep syncing."},
      {Errorf("too_big"), -32000, "server", "Something went wrong: too_big"},
      {MakeError<client::APIError>(404, "", ""), -32000, "server",
       "Vantrel's server couldn't complete the request. Vantrel will try again."},
      {Errorf("post: %w", MakeError<http::TransportError>("http://x", 7, "refused")), -32000, "network", network},
      // A missing file beats a server refusal wrapped with it.
      {Join({MakeError<client::APIError>(500, "too_big", ""), OSErr("open", "/s", ENOENT)}), -32000, "no-access",
       no_access},
      // An RpcError passes unchanged, whatever wraps it.
      {Errorf("wrapped: %w", BadParams("Nope.")), -32602, "", "Nope."},
      // The sync core's refusals of the server's data and its key changes.
      {Errorf("pull: %w", client::ErrWaitingLockOut), -32000, "network",
       "A lock-out started on another device isn't finished yet. Open Vantrel on that device, or add a device with "
       "your 24 words, and Vantrel will carry on."},
      {Errorf("pull: %w", client::ErrFinishingLockOut), -32000, "network",
       "Another device is changing your account's keys. Vantrel will try again shortly."},
      {client::ErrRotating, -32000, "network",
       "Another device is changing your account's keys. Vantrel will try again shortly."},
      {Errorf("head 3: %w: bad signature", client::ErrServerData), -32000, "server",
       "Data from Vantrel's server failed verification, so Vantrel didn't use it."},
      {Errorf("%w 3", client::ErrNoEpochKey), -32000, "server",
       "Something went wrong: client: no key for this epoch 3"},
      {client::ErrOlderData, -32000, "server",
       "Something went wrong: client: server returned older data than this device already trusts"},
      // A server refusal comes before the verification rows.
      {Join({client::ErrServerData, MakeError<client::APIError>(409, "conflict", "")}), -32000, "server",
       "Vantrel's server couldn't complete the request. Vantrel will try again."},
      {ErrLocked(), -32000, "locked", "Vantrel is locked. Unlock it to sync."},
      {ErrNoAccountSetUp(), -32000, "no-account", "This Mac isn't set up with a Vantrel account yet."},
      {ErrICloudBusy(), -32000, "icloud-busy",
       "Safari is still setting up iCloud Bookmarks. Vantrel will continue when it's finished."},
  };
  for (const auto& c : cases) {
    RpcError e = Classify(c.err);
    // The error's own text is printed with each check because it is what tells the rows apart when
    // one fails.
    EXPECT_EQ(e.code, c.code) << c.err.Message();
    EXPECT_EQ(e.kind, c.kind) << c.err.Message();
    EXPECT_EQ(e.message, c.message) << c.err.Message();
  }
  // This error is built without a kind, so its message stands in for one and the caller never gets
  // an empty word.
  EXPECT_EQ(KindOf(RpcError(-32601, "method not found")), "method not found");
}

}  // namespace
}  // namespace vn::mac::testing
