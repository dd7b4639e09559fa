// The own vault at its limits and paths that aren't what they seem, through the real program over
// its pipes with the account server on a loopback port: imports (named file, watched folder)
// that would take the vault past 50,000 entries, an entry too large for it, a vault.enc an older
// build left past the limit, the sentences of a sync that can't go through, and paths holding a
// NUL. After every case the program, started again, opens and syncs, and the account's other
// device holds exactly the same entries.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "base/clock.h"
#include "vnpasswords/real_service.h"

namespace vn::pw::service::testing {
namespace {

namespace fsys = std::filesystem;

constexpr std::string_view kPastLimit =
    "That export would take Vantrel Passwords past 50,000 entries; nothing was imported.";

// A Chrome export of the rows; each row is a login titled by its text.
std::string Export(const std::vector<std::string>& titles) {
  std::string csv = "name,url,username,password\n";
  for (const auto& title : titles) csv += title + ",https://" + title + ".example/,ann,pw-" + title + "\n";
  return csv;
}

std::vector<std::string> NamedRows(std::string_view prefix, int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; i++) out.push_back(std::string(prefix) + "-" + std::to_string(i));
  return out;
}

// The newest event of the import log once it holds n (waiting for the watcher up to 60 s).
json::Value NewestEvent(RealService& s, size_t n) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    json::Value recent = At(At(s.Result("status"), "imports"), "recent");
    if (recent.items().size() >= n) return recent.items()[0];
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "no import event in time";
      return json::Value();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

std::string LimitEventText(const json::Value& e) {
  return "items " + std::to_string(At(e, "items").AsInt64().value_or(-1)) + " added " +
         std::to_string(At(e, "added").AsInt64().value_or(-1)) + " skipped " +
         std::to_string(At(e, "skipped").AsInt64().value_or(0)) + " error \"" + At(e, "error").AsString() + "\"";
}

// Every road of an import into a vault two entries short of its limit: what would pass the
// limit adds nothing, whether named or dropped into the watched folder, and leaves the export
// where it was; what fits is added whole.
TEST(OwnVaultLimits, ImportsThatWouldPassTheLimitAddNothing) {
  ServerAccount acct;
  TempDir t, other;
  fsys::create_directories(t / "inbox");
  SeedVault(t, Notes(vault::kMaxEntries - 2));
  {
    RealService a(t, acct);
    ASSERT_EQ(a.Open(acct.a), "ok");
    ASSERT_EQ(ErrorOf(a.Call("syncVault")), "ok");
    ASSERT_EQ(a.proc().Finish(), 0);
  }
  struct Case {
    const char* name;
    bool folder;
    int rows;
    std::string event;
    bool added;      // the export's entries are in the vault afterwards, once each
    size_t entries;  // in the vault afterwards
  };
  const std::string refused = "error \"" + std::string(kPastLimit) + "\"";
  const Case cases[] = {
      {"a named file past the limit", false, 3, "items 3 added 0 skipped 0 " + refused, false, vault::kMaxEntries - 2},
      {"the watched folder past the limit", true, 3, "items 3 added 0 skipped 0 " + refused, false,
       vault::kMaxEntries - 2},
      {"a named file onto the limit", false, 2, "items 2 added 2 skipped 0 error \"\"", true, vault::kMaxEntries},
      {"the watched folder at the limit", true, 1, "items 1 added 0 skipped 0 " + refused, false, vault::kMaxEntries},
  };
  size_t events = 0;
  for (size_t i = 0; i < std::size(cases); i++) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::vector<std::string> titles = NamedRows("case" + std::to_string(i), c.rows);
    const std::string name = "case" + std::to_string(i) + ".csv";
    {
      RealService a(t, acct);
      ASSERT_EQ(a.Open(acct.a), "ok");
      json::Value event;
      std::string file;
      if (c.folder) {
        a.Result("setImportFolder", R"({"path":)" + Quoted(t / "inbox") + "}");
        file = t / ("inbox/" + name);
        WriteText(t / ("." + name + ".part"), Export(titles));
        fsys::rename(t / ("." + name + ".part"), file);
        event = NewestEvent(a, ++events);
        a.Result("setImportFolder", R"({"path":""})");
      } else {
        file = t / name;
        WriteText(file, Export(titles));
        event = a.Result("importFile", R"({"path":)" + Quoted(file) + R"(,"delete":true})");
        ++events;
      }
      EXPECT_EQ(At(event, "file").AsString(), name);
      EXPECT_EQ(LimitEventText(event), c.event);
      // A refused export stays where the user put it; an imported one is destroyed.
      EXPECT_EQ(fsys::exists(file), At(event, "added").AsInt64() == 0);
      fsys::remove(file);
      ASSERT_EQ(a.proc().Finish(), 0);
    }
    vault::Doc synced = RestartsAndSyncs(t, acct, other);
    EXPECT_EQ(synced.Items.size(), c.entries);
    const std::map<std::string, int> have = Titles(synced);
    for (const auto& title : titles) {
      auto it = have.find(title);
      EXPECT_EQ(it == have.end() ? 0 : it->second, c.added ? 1 : 0) << title;
    }
  }
}

// An entry whose encoding would pass 256 KiB is left out of an import and counted, with the
// reason; the rest of the export goes in, and the vault keeps syncing.
TEST(OwnVaultLimits, AnEntryTooLargeForTheVaultIsSkippedByAnImport) {
  ServerAccount acct;
  TempDir t, other;
  {
    RealService a(t, acct);
    ASSERT_EQ(a.Open(acct.a), "ok");
    const std::string file = t / "big.csv";
    WriteText(file,
              "name,url,username,password,note\nSmall,https://s.example/,ann,pw,short\nHuge,https://h.example/,"
              "bob,pw," +
                  std::string(300'000, 'n') + "\n");
    json::Value event = a.Result("importFile", R"({"path":)" + Quoted(file) + "}");
    EXPECT_EQ(LimitEventText(event),
              "items 2 added 1 skipped 1 error \"1 item was too large for Vantrel Passwords (over 256 KiB) and was "
              "skipped.\"");
    ASSERT_EQ(ErrorOf(a.Call("syncVault")), "ok");
    ASSERT_EQ(a.proc().Finish(), 0);
  }
  vault::Doc synced = RestartsAndSyncs(t, acct, other);
  EXPECT_EQ(Titles(synced), (std::map<std::string, int>{{"Small", 1}}));
}

// An export whose every entry is too large for the vault adds nothing, and stays where the user
// put it, named or in the watched folder: it holds the only readable copy of what was left out.
TEST(OwnVaultLimits, AnExportOfOnlyTooLargeEntriesIsKept) {
  ServerAccount acct;
  TempDir t, other;
  fsys::create_directories(t / "inbox");
  const std::string body =
      "name,url,username,password,note\nHuge,https://h.example/,bob,pw," + std::string(300'000, 'n') + "\n";
  const std::string sentence =
      "items 1 added 0 skipped 1 error \"1 item was too large for Vantrel Passwords (over 256 KiB) and was skipped.\"";
  struct Case {
    const char* name;
    bool folder;
  } cases[] = {{"a named file", false}, {"the watched folder", true}};
  size_t events = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      RealService a(t, acct);
      ASSERT_EQ(a.Open(acct.a), "ok");
      json::Value event;
      std::string file;
      if (c.folder) {
        a.Result("setImportFolder", R"({"path":)" + Quoted(t / "inbox") + "}");
        file = t / "inbox/huge.csv";
        WriteText(t / ".huge.csv.part", body);
        fsys::rename(t / ".huge.csv.part", file);
        event = NewestEvent(a, ++events);
        a.Result("setImportFolder", R"({"path":""})");
      } else {
        file = t / "huge.csv";
        WriteText(file, body);
        event = a.Result("importFile", R"({"path":)" + Quoted(file) + R"(,"delete":true})");
        ++events;
      }
      EXPECT_EQ(LimitEventText(event), sentence);
      EXPECT_EQ(ReadText(file), body);
      EXPECT_TRUE(ReadVault(t).Items.empty());
      fsys::remove(file);
      ASSERT_EQ(a.proc().Finish(), 0);
    }
    EXPECT_TRUE(RestartsAndSyncs(t, acct, other).Items.empty());
  }
}

// A vault.enc that an older build let grow past 50,000 entries opens and shows what it holds.
// It takes no additions; the next sync makes room from the trash, oldest first, and goes
// through.
TEST(OwnVaultLimits, AVaultFilePastTheLimitOpensAndShrinks) {
  ServerAccount acct;
  TempDir t, other;
  const int64_t now = SystemClock().Now().UnixMilli(), day = 86'400'000;
  SeedVault(t, Notes(vault::kMaxEntries + 2, {{0, now - 3 * day}, {1, now - 2 * day}, {2, now - day}}));
  {
    RealService a(t, acct);
    ASSERT_EQ(a.Open(acct.a), "ok");
    json::Value v = At(a.Result("ping"), "vault");
    EXPECT_EQ(At(v, "items").AsInt64(), int64_t{vault::kMaxEntries - 1});
    EXPECT_TRUE(At(v, "pending").AsBool());
    WriteText(t / "one.csv", Export({"One"}));
    const std::string import = R"({"path":)" + Quoted(t / "one.csv") + "}";
    EXPECT_EQ(At(a.Result("importFile", import), "error").AsString(), kPastLimit);

    json::Value synced = a.Result("syncVault");
    EXPECT_EQ(At(synced, "items").AsInt64(), int64_t{vault::kMaxEntries - 1});
    EXPECT_FALSE(At(synced, "pending").AsBool());
    vault::Doc d = ReadVault(t);
    EXPECT_EQ(d.Items.size(), vault::kMaxEntries);
    EXPECT_FALSE(d.Items.contains("n0"));
    EXPECT_FALSE(d.Items.contains("n1"));
    EXPECT_FALSE(d.Items.at("n2").Live());
    // Back at the limit: still no room for one more.
    EXPECT_EQ(At(a.Result("importFile", import), "error").AsString(), kPastLimit);
    ASSERT_EQ(a.proc().Finish(), 0);
  }
  EXPECT_EQ(RestartsAndSyncs(t, acct, other).Items.size(), vault::kMaxEntries);
}

// A sync that can't go through says what stopped it: a vault past what the other devices take
// is not a server out of reach. Such a vault still opens after a restart.
TEST(OwnVaultLimits, ASyncRefusedForTheLimitSaysSo) {
  ServerAccount acct;
  TempDir t;
  SeedVault(t, Notes(vault::kMaxEntries + 1));
  const std::string sentence =
      "the vault is past what Vantrel can sync (50,000 entries, 1,000 folders, 256 KiB an entry), so nothing was "
      "sent; remove some entries to sync again";
  for (int run = 0; run < 2; run++) {
    RealService a(t, acct);
    ASSERT_EQ(a.Open(acct.a), "ok");
    std::string answer = a.Call("syncVault");
    EXPECT_EQ(ErrorOf(answer).substr(0, 7), "-32000:") << answer;
    EXPECT_EQ(At(At(a.Result("ping"), "vault"), "error").AsString(), sentence);
    EXPECT_EQ(At(At(a.Result("ping"), "vault"), "items").AsInt64(), int64_t{vault::kMaxEntries + 1});
    ASSERT_EQ(a.proc().Finish(), 0);
  }
  EXPECT_EQ(acct.Commits(), 0);
  EXPECT_EQ(ReadVault(t).Items.size(), vault::kMaxEntries + 1);
}

// A NUL in a path would let the system read a shorter path than the one checked: every path
// parameter refuses it with its method's sentence, before anything else is looked at, and
// nothing is created, changed or recorded.
TEST(OddInput, PathsHoldingANulAreRefused) {
  ServerAccount acct;
  TempDir t, other;
  fsys::create_directories(t / "inbox");
  RealService a(t, acct);
  ASSERT_EQ(a.Open(acct.a), "ok");
  const std::string db = t / "Passwords.kdbx";
  a.Result("keepassCreate", R"({"path":)" + Quoted(db) + R"(,"password":"pw","keyFile":""})");
  const std::string db_bytes = ReadText(db);
  WriteText(t / "export.csv", Export({"Exported"}));
  auto nul = [](const std::string& a, std::string_view b) { return a + std::string(1, '\0') + std::string(b); };
  auto account = [&](const std::string& file, const std::string& key) {
    return R"({"connector":{"id":"kp","kind":"keepass","keepassFile":)" + Quoted(file) + R"(,"keepassKeyFile":)" +
           Quoted(key) + R"(},"password":"pw"})";
  };
  struct Case {
    const char* method;
    std::string params;
    std::string error;
  };
  const Case cases[] = {
      {"keepassCreate", R"({"path":)" + Quoted(nul(t / "a", "b.kdbx")) + R"(,"password":"pw","keyFile":""})",
       "-32602: keepass: choose the database file (.kdbx)"},
      {"keepassCreate",
       R"({"path":)" + Quoted(t / "New.kdbx") + R"(,"password":"pw","keyFile":)" + Quoted(nul(db, ".key")) + "}",
       "-32602: keepass: choose the key file again"},
      {"keepassCheck", account(nul(db, ".evil"), ""), "-32602: keepass: choose the database file (.kdbx)"},
      {"keepassCheck", account(db, nul(db, ".key")), "-32602: keepass: choose the key file again"},
      {"keepassAdd", account(nul(db, ".evil"), ""), "-32602: keepass: choose the database file (.kdbx)"},
      {"keepassAdd", account(db, nul(db, ".key")), "-32602: keepass: choose the key file again"},
      {"importFile", R"({"path":)" + Quoted(nul(t / "export.csv", ".evil")) + R"(,"delete":true})",
       "-32602: That file can't be read."},
      {"setImportFolder", R"({"path":)" + Quoted(nul(t / "inbox", "/x")) + "}",
       "-32602: Choose a folder on this computer."},
  };
  const auto sealed = SealedFiles(t);
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(a.Call(c.method, c.params)), c.error) << c.method << " " << c.params;
  EXPECT_EQ(SealedFiles(t), sealed);
  EXPECT_FALSE(fsys::exists(t / "a"));
  EXPECT_FALSE(fsys::exists(t / "New.kdbx"));
  EXPECT_EQ(ReadText(db), db_bytes);
  EXPECT_TRUE(fsys::exists(t / "export.csv"));
  json::Value status = a.Result("status");
  EXPECT_EQ(At(At(status, "imports"), "recent").items().size(), 0u);
  EXPECT_EQ(At(At(status, "imports"), "folder").AsString(), "");
  for (const json::Value& row : At(status, "connectors").items()) EXPECT_NE(At(row, "id").AsString(), "kp");
  ASSERT_EQ(a.proc().Finish(), 0);
  EXPECT_TRUE(RestartsAndSyncs(t, acct, other).Items.empty());
}

}  // namespace
}  // namespace vn::pw::service::testing
