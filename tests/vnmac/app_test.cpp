// Start-up of the real program: flags, the account-server address, the state folder.
#include "cmd/vn-mac/app.h"
#include "cmd/vn-mac/state.h"

#include <gtest/gtest.h>

#include "base/fs.h"
#include "harness.h"

namespace vn::mac::testing {
namespace {

TEST(Startup, VersionPrintsAndDoesNothingElse) {
  TempDir t;
  WriteText(t / "file", "x");
  // The state folder can't be made (its parent is a file), and nothing tries to.
  for (std::vector<std::string> args : {std::vector<std::string>{"-version", "-dir", t / "file/state"},
                                        {"--version=true", "--dir=" + (t / "file/state")},
                                        {"-dir", t / "file/state", "--version"}}) {
    // The three forms cover one dash, two dashes with the value after an equals sign, and the
    // switch given last. The last form shows that flags before it don't start any work while
    // parsing is still under way.
    CoreProc core(args);
    EXPECT_EQ(core.RestOfStdout(), std::string(VN_VERSION) + "\n");
    EXPECT_EQ(core.RestOfStderr(), "");
    EXPECT_EQ(core.Finish(), 0);
  }
}

TEST(Startup, BadFlagsPrintUsageAndEndWithTwo) {
  // In turn: an unknown flag, a value that isn't a number, a flag whose value is missing, and a
  // switch given something other than true or false.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"-nosuch"}, {"-pow", "many"}, {"-batch"}, {"-version=maybe"}}) {
    CoreProc core(args);
    std::string err = core.RestOfStderr();
    EXPECT_NE(err.find("Usage of vantrel-core:"), std::string::npos) << err;
    for (const char* help : {"state directory", "Vantrel API base URL (default \"https://",
                             "signup proof-of-work bits (must match the server) (default 22)",
                             "Safari folder (until the app sets one with setSafariPath)",
                             "max bookmark edits written per sync while iCloud Bookmarks is on (default 50)",
                             "print the version and exit"}) {
      EXPECT_NE(err.find(help), std::string::npos) << help;
    }
    // Usage goes to stderr alone. Stdout carries the program's answers, so help text must not turn
    // up there.
    EXPECT_EQ(core.RestOfStdout(), "");
    // Code 2 is kept for a bad command line; start-up failures after good flags end with 1, as the
    // tests below expect.
    EXPECT_EQ(core.Finish(), 2);
  }
}

TEST(Startup, AddressWithoutHostEndsWithOne) {
  TempDir t;
  for (std::string api : {"bare", "/just/a/path", "https:opaque", "http://", "http://bad host/", "://x", "ht tp://x"}) {
    CoreProc core({"-dir", t / "state", "-api", api});
    EXPECT_EQ(core.Log(), "bad --api " + Quote(api));
    EXPECT_EQ(core.Finish(), 1) << api;
    EXPECT_EQ(core.RestOfStdout(), "");
  }
}

TEST(Startup, StateFolderOrFileThatCantBeUsedEndsWithOne) {
  TempDir t;
  WriteText(t / "file", "x");
  {
    CoreProc core({"-dir", t / "file/state", "-api", "http://127.0.0.1:9"});
    // The failure names the parent, not the state folder itself, because making the folders stops
    // at the first part of the path that is a plain file.
    EXPECT_EQ(core.Log(), "mkdir " + (t / "file") + ": Not a directory");
    EXPECT_EQ(core.Finish(), 1);
  }
  {
    // A state file that can't be read (here: a folder of that name).
    ASSERT_FALSE(RealFS().MkdirAll(t / "s2/state.json", 0700));
    CoreProc core({"-dir", t / "s2", "-api", "http://127.0.0.1:9"});
    // Only the file's name is looked for, so the wording of the read error may change freely.
    EXPECT_NE(core.Log().find("state.json"), std::string::npos);
    EXPECT_EQ(core.Finish(), 1);
  }
  {
    // A missing state folder is made, parents too, for the owner only.
    CoreProc core({"-dir", t / "new/deep/state", "-api", "http://127.0.0.1:9"});
    EXPECT_EQ(core.Finish(), 0);
    auto info = RealFS().Stat(t / "new/deep/state");
    ASSERT_TRUE(info);
    // 0700 gives the owner full access and the group and others none.
    EXPECT_EQ(info->perm(), 0700u);
  }
}

TEST(Defaults, FoldersBelowHome) {
  EXPECT_EQ(DefaultSafariDir("/Users/anna"), "/Users/anna/Library/Safari");
  std::string dir = DefaultStateDir("/Users/anna");
  EXPECT_TRUE(dir.ends_with("/Vantrel")) << dir;
}

}  // namespace
}  // namespace vn::mac::testing

namespace vn::mac::testing {
namespace {

TEST(GoldenState, OpensThroughTheProgramWithTheKeptIdentity) {
  TempDir t;
  ASSERT_FALSE(RealFS().MkdirAll(t / "state", 0700));
  WriteText(t / "state/state.json", ReadText(TestData("state_golden.json")));
  const std::string identity = ReadText(TestData("state_golden_identity.json"));
  CoreProc core({"-dir", t / "state", "-api", "http://127.0.0.1:9"});
  auto st = At(core.Rpc("status"), "result");
  EXPECT_EQ(Text(At(st, "account")), "true");
  EXPECT_EQ(Text(At(st, "unlocked")), "false");
  // The last sync time and the Safari folder are answered while still locked, so both must stay
  // outside the sealed part of the file.
  EXPECT_EQ(At(st, "lastSync").AsString(), "2026-03-04T05:06:07.5+01:00");
  EXPECT_EQ(At(At(st, "safari"), "path").AsString(), "/golden/Safari");
  EXPECT_EQ(Text(core.Rpc("unlock", R"({"device":)" + identity + "}")),
            R"({"jsonrpc":"2.0","id":1,"result":{"ok":true}})");
  EXPECT_EQ(Text(At(At(core.Rpc("status"), "result"), "unlocked")), "true");
  // The program has to end before its log and state file are read, so that both are complete.
  EXPECT_EQ(core.Finish(), 0);
  std::string logs = core.RestOfStderr();
  // Unlock answers ok even when the sealed part can't be opened and is started afresh, so only the
  // log tells the two outcomes apart.
  EXPECT_EQ(logs.find("can't be opened"), std::string::npos) << logs;
  // Sealed again under the same key, with what it held.
  auto file = json::Decode<StateFile>(ReadText(t / "state/state.json"));
  ASSERT_TRUE(file);
  // 64 hex digits make the 32 bytes of the key; cutting there drops whatever follows them in the
  // file, such as a line end.
  auto key = HexDecode(ReadText(TestData("state_golden_key.hex")).substr(0, 64));
  StateKey k;
  std::copy(key->begin(), key->end(), k.begin());
  auto secret = Unseal(k, file->Account, file->Sealed);
  ASSERT_TRUE(secret);
  // The encoded text is compared exactly, so a renamed, reordered or lost field in the secret part
  // fails here.
  EXPECT_EQ(*json::Encode(*secret), ReadText(TestData("state_golden_secret.json")));
}

}  // namespace
}  // namespace vn::mac::testing
