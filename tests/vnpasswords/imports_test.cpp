// Imports into the own vault through the real program: the import folder and its watcher, the
// import of one named file, the log of the newest imports, against the account server on a
// loopback port.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "account-server/server.h"
#include "client/client.h"
#include "cmd/vn-passwords/vault.h"
#include "faultfs/fault_fs.h"
#include "harness.h"
#include "keys/keys.h"
#include "pw/connector/vantrel/vantrel.h"
#include "pw/importer/support.h"
#include "support/error_matchers.h"
#include "vnpasswords/server_account.h"

namespace vn::pw::service::testing {
namespace {

using vn::testing::IsOk;
namespace fsys = std::filesystem;

std::string Str(std::string_view s) { return json::Encode(std::string(s)).value_or(""); }

json::Value Imports(PasswordsProc& p) {
  return At(At(ParseOrNull(p.Call(Request("9", "status"))), "result"), "imports");
}

// Waits (up to 60 s) until the import log holds n events; answers the log.
json::Value AwaitEvents(PasswordsProc& p, size_t n) {
  for (int i = 0; i < 600; i++) {
    json::Value imports = Imports(p);
    if (At(imports, "recent").items().size() >= n) return imports;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ADD_FAILURE() << "no import event in time";
  return Imports(p);
}

std::string EventText(const json::Value& e) {
  return At(e, "file").AsString() + " items " + std::to_string(At(e, "items").AsInt64().value_or(-1)) + " added " +
         std::to_string(At(e, "added").AsInt64().value_or(-1)) + " duplicates " +
         std::to_string(At(e, "duplicates").AsInt64().value_or(-1)) + " error \"" + At(e, "error").AsString() + "\"";
}

const char* kOneRow = "name,url,username,password\nSite A,https://a.example/,ann,pw-a\n";
const char* kThreeRows =
    "name,url,username,password\nSite A,https://a.example/,ann,pw-a\nSite B,https://b.example/,bob,pw-b\n"
    "Site C,https://c.example/,cy,pw-c\n";

// Saves a file into a watched folder the way a browser does: under another name, then renamed.
void Drop(const std::string& dir, const std::string& name, std::string_view text) {
  WriteText(dir + "/." + name + ".part", text);
  fsys::rename(dir + "/." + name + ".part", dir + "/" + name);
}

TEST(Imports, TheFolderImportsNewEntriesDestroysTheFileAndSyncsOnce) {
  ServerAccount acct;
  TempDir t;
  fsys::create_directories(t / "inbox");
  PasswordsProc a(t, {"--api", acct.server->BaseURL(), "rpc"});
  ASSERT_EQ(ErrorOf(a.Call(Request("1", "open", OpenParams(KeyOf(1), acct.a)))), "ok");

  // One entry already in the vault, through importFile.
  WriteText(t / "first.csv", kOneRow);
  std::string first = a.Call(Request("2", "importFile", R"({"path":)" + Str(t / "first.csv") + "}"));
  ASSERT_EQ(ErrorOf(first), "ok") << first;
  EXPECT_EQ(EventText(At(ParseOrNull(first), "result")), "first.csv items 1 added 1 duplicates 0 error \"\"");
  EXPECT_TRUE(fsys::exists(t / "first.csv"));  // not asked to delete it

  std::string set = a.Call(Request("3", "setImportFolder", R"({"path":)" + Str(t / "inbox") + "}"));
  ASSERT_EQ(ErrorOf(set), "ok") << set;
  EXPECT_TRUE(At(At(At(ParseOrNull(set), "result"), "imports"), "on").AsBool()) << set;

  // Let the first import's sync finish, then count.
  for (int i = 0; i < 600 && acct.Commits() < 1; i++) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const int commits = acct.Commits();
  Drop(t / "inbox", "Chrome Passwords.csv", kThreeRows);
  json::Value imports = AwaitEvents(a, 2);
  EXPECT_EQ(EventText(At(imports, "recent").items()[0]),
            "Chrome Passwords.csv items 3 added 2 duplicates 1 error \"\"");
  EXPECT_FALSE(fsys::exists(t / "inbox/Chrome Passwords.csv"));
  for (int i = 0; i < 600 && acct.Commits() < commits + 1; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(acct.Commits(), commits + 1);

  // The same file again adds nothing and starts no sync: a sync asked for after its event is
  // the only one that reaches the server, and it has nothing to send.
  auto pulls = [&] {
    int n = 0;
    for (const auto& r : acct.server->Requests()) n += r.path == "/v1/pull";
    return n;
  };
  Drop(t / "inbox", "again.csv", kThreeRows);
  imports = AwaitEvents(a, 3);
  EXPECT_EQ(EventText(At(imports, "recent").items()[0]), "again.csv items 3 added 0 duplicates 3 error \"\"");
  const int pulled = pulls();
  ASSERT_EQ(ErrorOf(a.Call(Request("4", "syncVault"))), "ok");
  EXPECT_EQ(pulls(), pulled + 1);
  EXPECT_EQ(acct.Commits(), commits + 1);

  // The other device sees the three entries.
  TempDir tb;
  PasswordsProc b(tb, {"--api", acct.server->BaseURL(), "rpc"});
  ASSERT_EQ(ErrorOf(b.Call(Request("1", "open", OpenParams(KeyOf(2), acct.b)))), "ok");
  std::string synced = b.Call(Request("2", "syncVault"));
  EXPECT_EQ(At(At(ParseOrNull(synced), "result"), "items").AsInt64(), int64_t{3}) << synced;

  // Turning the folder off.
  std::string off = a.Call(Request("4", "setImportFolder", R"({"path":""})"));
  ASSERT_EQ(ErrorOf(off), "ok") << off;
  json::Value info = At(At(ParseOrNull(off), "result"), "imports");
  EXPECT_FALSE(At(info, "on").AsBool());
  EXPECT_EQ(At(info, "folder").AsString(), "");
  EXPECT_TRUE(At(info, "problem").is_null()) << Compact(info);
  EXPECT_EQ(a.Finish(), 0);
  EXPECT_EQ(b.Finish(), 0);
}

TEST(Imports, NamedFilesFoldersAndTheLog) {
  ServerAccount acct;
  TempDir t;
  fsys::create_directories(t / "home/Dropbox");
  fsys::create_directories(t / "gone");
  fsys::create_directories(t / "a folder");
  ASSERT_EQ(::mkfifo((t / "fifo.csv").c_str(), 0600), 0);
  {
    // One byte over 50 MiB, sparse.
    WriteText(t / "big.csv", "");
    fsys::resize_file(t / "big.csv", 52'428'801);
  }
  WriteText(t / "notes.txt", "nothing to import here\n");
  WriteText(t / "locked.json", R"({"encrypted":true,"passwordProtected":true})");

  PasswordsProc p(t, {"--api", acct.server->BaseURL(), "rpc"});
  ASSERT_EQ(ErrorOf(p.Call(Request("1", "open", OpenParams(KeyOf(1), acct.a)))), "ok");
  auto import = [&](const std::string& path) {
    return ErrorOf(p.Call(Request("2", "importFile", R"({"path":)" + Str(path) + R"(,"delete":true})")));
  };
  EXPECT_EQ(import(t / "missing.csv"), "-32602: That file can't be read.");
  EXPECT_EQ(import(t / "a folder"), "-32602: That file can't be read.");
  EXPECT_EQ(import(t / "fifo.csv"), "-32602: That file can't be read.");
  EXPECT_EQ(import(t / "big.csv"), "-32602: That file is too large to be a password export.");
  EXPECT_EQ(import(t / "notes.txt"), "-32602: That isn't a password export Vantrel can read.");
  EXPECT_EQ(At(Imports(p), "recent").items().size(), 0u);  // none of these is recorded
  std::string locked = p.Call(Request("3", "importFile", R"({"path":)" + Str(t / "locked.json") + "}"));
  EXPECT_EQ(At(At(ParseOrNull(locked), "result"), "error").AsString(),
            "This export has a password. Export again without one.");
  EXPECT_TRUE(fsys::exists(t / "locked.json"));

  auto folder = [&](const std::string& path) {
    return ErrorOf(p.Call(Request("4", "setImportFolder", R"({"path":)" + Str(path) + "}")));
  };
  EXPECT_EQ(folder("relative/folder"), "-32602: Choose a folder on this computer.");
  EXPECT_EQ(folder(t / "notes.txt"), "-32602: Choose a folder on this computer.");
  EXPECT_EQ(folder(t / "home/Dropbox"),
            "-32602: Dropbox syncs that folder, so an export saved there would be uploaded before Vantrel deletes "
            "it. Choose a folder that isn't synced, such as Downloads.");
  EXPECT_EQ(folder(t / "gone"), "ok");
  fsys::remove(t / "gone");
  json::Value info = Imports(p);
  EXPECT_EQ(At(info, "problem").AsString(), "The import folder can't be read. Choose it again.");

  // 21 more events: the log keeps the 20 newest, newest first, and survives a restart.
  for (int i = 0; i < 21; i++) {
    const std::string name = t / ("locked" + std::to_string(i) + ".json");
    WriteText(name, R"({"encrypted":true,"passwordProtected":true})");
    ASSERT_EQ(import(name), "ok");
  }
  json::Value recent = At(Imports(p), "recent");
  ASSERT_EQ(recent.items().size(), 20u);
  EXPECT_EQ(At(recent.items()[0], "file").AsString(), "locked20.json");
  EXPECT_EQ(At(recent.items()[19], "file").AsString(), "locked1.json");
  EXPECT_EQ(p.Finish(), 0);
  EXPECT_EQ(p.RestOfStderr(), "");

  PasswordsProc again(t, {"--api", acct.server->BaseURL(), "rpc"});
  ASSERT_EQ(ErrorOf(again.Call(Request("1", "open", OpenParams(KeyOf(1), acct.a)))), "ok");
  recent = At(Imports(again), "recent");
  ASSERT_EQ(recent.items().size(), 20u);
  EXPECT_EQ(At(recent.items()[0], "file").AsString(), "locked20.json");
  EXPECT_FALSE(fsys::exists(PasswordsProc::DataDir(t) + "/imports.json"));
  EXPECT_TRUE(fsys::exists(PasswordsProc::DataDir(t) + "/imports.enc"));
  EXPECT_EQ(again.Finish(), 0);
}

// The named file is gone or replaced between the read and its destruction: a file that vanished
// counts as deleted, and one swapped in meanwhile is left alone and the event says so.
TEST(Imports, DeleteOfAFileThatVanishedOrWasReplacedAfterTheRead) {
  ServerAccount acct;
  TempDir t;
  FaultFileSystem fs;
  AppOptions o;
  o.fs = &fs;
  TestApp ta(t / "data", o);
  App& app = *ta.app;
  acct.Serve(app);
  InProcess s(app);
  ASSERT_EQ(ErrorOf(s.Call(Request("1", "open", OpenParams(KeyOf(3), acct.a)))), "ok");

  const std::string vanished = t / "vanished.csv", swapped = t / "swapped.csv";
  WriteText(vanished, kOneRow);
  WriteText(swapped, kThreeRows);
  // Destroy opens the file for writing first: the hooks act just before that open.
  int hooked = 0;
  fs.AddRule({.op = FaultFileSystem::Op::Open, .path_part = "vanished.csv", .before = [&] {
                hooked++;
                fsys::remove(vanished);
              }});
  fs.AddRule({.op = FaultFileSystem::Op::Open, .path_part = "swapped.csv", .before = [&] {
                hooked++;
                fsys::remove(swapped);
                WriteText(swapped, "not the export that was read\n");
              }});
  auto import = [&](const std::string& path) {
    return s.Call(Request("2", "importFile", R"({"path":)" + Str(path) + R"(,"delete":true})"));
  };
  std::string gone = import(vanished);
  ASSERT_EQ(ErrorOf(gone), "ok") << gone;
  EXPECT_EQ(EventText(At(ParseOrNull(gone), "result")), "vanished.csv items 1 added 1 duplicates 0 error \"\"");

  std::string other = import(swapped);
  ASSERT_EQ(ErrorOf(other), "ok") << other;
  EXPECT_EQ(EventText(At(ParseOrNull(other), "result")),
            "swapped.csv items 3 added 2 duplicates 1 error \"imported, but the file couldn't be deleted; delete it "
            "yourself\"");
  EXPECT_EQ(ReadText(swapped), "not the export that was read\n");
  EXPECT_EQ(hooked, 2);
}

// Exports in the older and wider shapes that real applications wrote, imported by the real
// program: the event names the application and what the items could not carry, and the vault
// holds the golden items of each file; a Windows (CR LF) export adds nothing after the same
// export with LF line ends; and an export none of whose entries can be imported says so, adds
// nothing and is not deleted.
TEST(Imports, OlderAndWiderExportShapes) {
  ServerAccount acct;
  TempDir t;
  struct Case {
    std::string bytes;
    std::string file;
    const char* source;
    const char* golden;
    const char* notice;
  };
  namespace fixtures = importer::testing;
  const Case cases[] = {
      {fixtures::Fixture("protonpass-without-email.csv"), "Proton Pass_export_2023-11-20.csv", "Proton Pass",
       "protonpass-without-email.golden.json", ""},
      {fixtures::Fixture("bitwarden-without-encrypted.json"), "bitwarden_export_20210601.json", "Bitwarden",
       "bitwarden-without-encrypted.golden.json", ""},
      {fixtures::Fixture("1password-all-fields.csv"), "1Password Export.csv", "1Password",
       "1password-all-fields.golden.json", ""},
      {fixtures::Fixture("keepassxc-crlf-notes.csv"), "Passwords.csv", "KeePassXC", "keepassxc-crlf-notes.golden.json",
       ""},
      {fixtures::AttachmentsArchive(), "1PasswordExport-BEN-20240301.1pux", "1Password", "1pux-attachments.golden.json",
       "4 attachments were not imported"},
      {fixtures::Fixture("safari-cr-line-ends.csv"), "Old Mac Passwords.csv", "Apple Passwords",
       "safari-cr-line-ends.golden.json", ""},
  };
  std::map<std::string, importer::ParsedExport> goldens;  // by format
  size_t total = 0;
  {
    PasswordsProc p(t, {"--api", acct.server->BaseURL(), "rpc"});
    ASSERT_EQ(ErrorOf(p.Call(Request("1", "open", OpenParams(KeyOf(1), acct.a)))), "ok");
    auto import = [&](const std::string& path, bool remove) {
      return p.Call(
          Request("2", "importFile", R"({"path":)" + Str(path) + R"(,"delete":)" + (remove ? "true" : "false") + "}"));
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.file);
      auto golden =
          json::Decode<importer::ParsedExport>(ReadText(vn::testing::DataPath(std::string("importer/") + c.golden)));
      ASSERT_TRUE(golden) << golden.error().Message();
      const int64_t n = static_cast<int64_t>(golden->items.size());
      total += golden->items.size();
      WriteText(t / c.file, c.bytes);
      std::string answer = import(t / c.file, true);
      ASSERT_EQ(ErrorOf(answer), "ok") << answer;
      json::Value ev = At(ParseOrNull(answer), "result");
      EXPECT_EQ(EventText(ev),
                c.file + " items " + std::to_string(n) + " added " + std::to_string(n) + " duplicates 0 error \"\"");
      EXPECT_EQ(At(ev, "source").AsString(), c.source);
      EXPECT_EQ(At(ev, "notice").AsString(), c.notice);
      EXPECT_FALSE(fsys::exists(t / c.file));
      goldens.emplace(golden->format, std::move(*golden));
    }
    // The Windows export again, with LF line ends: nothing new.
    const std::string lf = [] {
      std::string crlf = importer::testing::Fixture("keepassxc-crlf-notes.csv"), out;
      for (size_t i = 0; i < crlf.size(); i++)
        if (!(crlf[i] == '\r' && i + 1 < crlf.size() && crlf[i + 1] == '\n')) out.push_back(crlf[i]);
      return out;
    }();
    WriteText(t / "Passwords (LF).csv", lf);
    EXPECT_EQ(EventText(At(ParseOrNull(import(t / "Passwords (LF).csv", false)), "result")),
              "Passwords (LF).csv items 3 added 0 duplicates 3 error \"\"");

    // An export whose entries are all of kinds that are not imported: said so, nothing added,
    // the file kept even when asked to delete it.
    WriteText(t / "logins.csv", importer::testing::Fixture("firefox-only-own-logins.csv"));
    std::string none = import(t / "logins.csv", true);
    ASSERT_EQ(ErrorOf(none), "ok") << none;
    json::Value ev = At(ParseOrNull(none), "result");
    EXPECT_EQ(EventText(ev),
              "logins.csv items 0 added 0 duplicates 0 error \"Vantrel found 2 entries in this export but can't "
              "import any of them; nothing was imported.\"");
    EXPECT_EQ(At(ev, "source").AsString(), "Firefox");
    EXPECT_TRUE(fsys::exists(t / "logins.csv"));
    std::string status = p.Call(Request("3", "status"));
    EXPECT_EQ(At(At(At(ParseOrNull(status), "result"), "vault"), "items").AsInt64(), static_cast<int64_t>(total))
        << status;
    EXPECT_EQ(p.Finish(), 0);
  }

  // What the program saved: each file's golden items, as entries of "import:<format>".
  TestApp ta(PasswordsProc::DataDir(t));
  acct.Serve(*ta.app);
  InProcess s(*ta.app);
  ASSERT_EQ(ErrorOf(s.Call(Request("1", "open", OpenParams(KeyOf(1), acct.a)))), "ok");
  std::map<std::string, std::vector<std::array<uint8_t, 32>>> saved;
  ASSERT_THAT(ta.app->vault.state()->View([&](const vault::Doc& d) {
    for (const auto& [id, e] : d.Items) {
      if (e.Live()) saved[e.Source].push_back(vantrel::ItemOf(id, e).Hash());
    }
    return Error();
  }),
              IsOk());
  EXPECT_EQ(saved.size(), goldens.size());
  for (auto& [format, golden] : goldens) {
    SCOPED_TRACE(format);
    std::vector<std::array<uint8_t, 32>> want;
    for (const model::Item& it : golden.items) want.push_back(it.Hash());
    std::vector<std::array<uint8_t, 32>>& got = saved["import:" + format];
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want);
  }
}

// An older build's plain imports.json is sealed into imports.enc once the key is there, then
// destroyed; a damaged imports.enc gives an empty log, replaced at the next save.
TEST(Imports, ThePlainLogMovesIntoTheSealedFileAndADamagedOneStartsEmpty) {
  ServerAccount acct;
  TempDir t;
  fsys::create_directories(t / "inbox");
  const std::string data = PasswordsProc::DataDir(t);
  fsys::create_directories(data);
  WriteText(
      data + "/imports.json",
      R"({"folder":)" + Str(t / "inbox") +
          R"(,"recent":[{"time":"2026-01-02T03:04:05Z","file":"old.csv","items":2,"added":2,"duplicates":0,"near":0}]})");
  {
    PasswordsProc p(t, {"--api", acct.server->BaseURL(), "rpc"});
    ASSERT_EQ(ErrorOf(p.Call(Request("1", "open", OpenParams(KeyOf(1), acct.a)))), "ok");
    json::Value info = Imports(p);
    EXPECT_EQ(At(info, "folder").AsString(), t / "inbox");
    EXPECT_TRUE(At(info, "on").AsBool());
    ASSERT_EQ(At(info, "recent").items().size(), 1u);
    EXPECT_EQ(At(At(info, "recent").items()[0], "file").AsString(), "old.csv");
    EXPECT_FALSE(fsys::exists(data + "/imports.json"));
    EXPECT_TRUE(fsys::exists(data + "/imports.enc"));
    EXPECT_EQ(p.Finish(), 0);
  }
  WriteText(data + "/imports.enc", "not a sealed file");
  PasswordsProc p(t, {"--api", acct.server->BaseURL(), "rpc"});
  ASSERT_EQ(ErrorOf(p.Call(Request("1", "open", OpenParams(KeyOf(1), acct.a)))), "ok");
  json::Value info = Imports(p);
  EXPECT_EQ(At(info, "folder").AsString(), "");
  EXPECT_EQ(At(info, "recent").items().size(), 0u);
  ASSERT_EQ(ErrorOf(p.Call(Request("2", "setImportFolder", R"({"path":)" + Str(t / "inbox") + "}"))), "ok");
  EXPECT_NE(ReadText(data + "/imports.enc"), "not a sealed file");
  EXPECT_EQ(p.Finish(), 0);
}

}  // namespace
}  // namespace vn::pw::service::testing
