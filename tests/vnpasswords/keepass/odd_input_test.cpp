// KeePass files and the own vault under limits and odd input, through the real program over its
// pipes with the account server on a loopback port (and its build over the fault-injecting file
// system where a save must be stopped or overtaken at one exact point): a rule that would take
// the vault past 50,000 entries, an item too large for the vault, the temporaries a killed save
// leaves beside the database, another application's save in the last moment before the swap,
// and key settings too costly to open. After every case the program, started again, opens and
// syncs, and the account's other device holds exactly the same entries.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "base/crypto/crypto.h"
#include "pw/kdbx/header.h"
#include "pw/kdbx/kdbx.h"
#include "pw/kdbx/peers.h"
#include "support/fixture.h"
#include "vnpasswords/real_service.h"

namespace vn::pw::service::testing {
namespace {

namespace fsys = std::filesystem;

constexpr std::string_view kPw = "correct horse";

std::string FaultsBinary() { return std::string(VN_BINDIR) + "/testing/faultpasswords/vantrel-passwords-faults"; }

kdbx::Credentials Creds(std::string_view password = kPw) {
  kdbx::Credentials c;
  c.password = Bytes(password.begin(), password.end());
  return c;
}

// A database with cheap key settings (every open and save of the service stays quick), the
// password kPw, and one login per title in its root group; notes where given.
Bytes MakeDatabase(const std::vector<std::string>& titles, const std::map<std::string, std::string>& notes = {}) {
  auto db = kdbx::NewWithKDF("Passwords", 0, 0, 0);
  for (const auto& title : titles) {
    kdbx::Entry* e = db->root->NewEntry();
    e->Set("Title", title, false);
    e->Set("UserName", "ann", false);
    e->Set("Password", "pw-" + title, true);
    if (auto it = notes.find(title); it != notes.end()) e->Set("Notes", it->second, false);
  }
  auto saved = db->Save(Creds());
  EXPECT_TRUE(saved) << saved.error().Message();
  return saved.value_or(Bytes());
}

void WriteBytes(const std::string& path, ByteView data) {
  WriteText(path, std::string(reinterpret_cast<const char*>(data.data()), data.size()));
}

// The titles in the database's root group, sorted, as our reader sees them.
std::vector<std::string> RootTitles(const std::string& path) {
  std::string text = ReadText(path);
  auto db = kdbx::Open(AsBytes(text), Creds());
  EXPECT_TRUE(db) << db.error().Message();
  std::vector<std::string> out;
  if (!db) return out;
  for (const kdbx::Entry* e : (*db)->root->entries) out.emplace_back(e->Get("Title"));
  std::sort(out.begin(), out.end());
  return out;
}

// The same, as keepassxc-cli lists it: the real peer opens what the service wrote.
std::vector<std::string> PeerTitles(const std::string& path) {
  auto ls = kdbx::test::KeePassXC("ls", path, {std::string(kPw), std::nullopt});
  EXPECT_TRUE(ls.ok) << ls.out;
  std::vector<std::string> out;
  size_t start = 0;
  while (start < ls.out.size()) {
    size_t nl = ls.out.find('\n', start);
    if (nl == std::string::npos) nl = ls.out.size();
    std::string line = ls.out.substr(start, nl - start);
    if (!line.empty() && line.back() != '/') out.push_back(line);  // groups end in "/"
    start = nl + 1;
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Files beside the database whose names begin like the service's temporaries.
std::vector<std::string> Temporaries(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fsys::directory_iterator(dir)) {
    std::string name = e.path().filename();
    if (name.starts_with(".Passwords.kdbx.vantrel-")) out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A vault of logins with the given titles (ids "v0", "v1", ...).
vault::Doc Logins(const std::vector<std::string>& titles, size_t notes_before = 0) {
  vault::Doc d = Notes(notes_before);
  for (size_t i = 0; i < titles.size(); i++) {
    vault::Entry e;
    e.Type = "login";
    e.Title = titles[i];
    e.Username = "ann";
    e.Password = "pw-" + titles[i];
    e.Modified = 1;
    d.Items.emplace("v" + std::to_string(i), std::move(e));
  }
  return d;
}

// The program with the database added as account "kp" and one rule "r" between the account's
// root group and the vault's "imported" folder (into the vault, or out of it).
struct KeePassRule {
  KeePassRule(RealService& s, const std::string& db, bool into_vault) {
    s.Result("keepassAdd", R"({"connector":{"id":"kp","label":"KP","keepassFile":)" + Quoted(db) + R"(},"password":)" +
                               Quoted(kPw) + "}");
    json::Value containers = s.Result("listContainers", R"({"connector":"kp"})");
    EXPECT_FALSE(containers.items().empty());
    root = containers.items().empty() ? "" : At(containers.items()[0], "id").AsString();
    const std::string kp = R"({"connector":"kp","container":)" + Quoted(root) + "}";
    const std::string own = R"({"connector":"vantrel","container":"imported"})";
    s.Result("setRules", R"({"rules":[{"id":"r","name":"R","source":)" + (into_vault ? kp : own) + R"(,"target":)" +
                             (into_vault ? own : kp) + R"(,"mode":"copy","enabled":true}]})");
  }
  std::string root;
};

std::string Apply(RealService& s) { return s.Call("apply", R"({"ruleId":"r","approve":true})"); }

// Adds a login to the database's root group, as another application would.
void AddToDatabase(const std::string& path, const std::string& title) {
  std::string text = ReadText(path);
  auto db = kdbx::Open(AsBytes(text), Creds());
  ASSERT_TRUE(db) << db.error().Message();
  kdbx::Entry* e = (*db)->root->NewEntry();
  e->Set("Title", title, false);
  e->Set("Password", "pw-" + title, true);
  auto saved = (*db)->Save(Creds());
  ASSERT_TRUE(saved) << saved.error().Message();
  WriteBytes(path, *saved);
}

// A rule that fits writes all it planned; one that would take the vault past 50,000 entries
// stops before it writes anything, and the activity log shows nothing done.
TEST(KeePassIntoTheVault, ARuleThatWouldPassTheLimitWritesNothing) {
  ASSERT_TRUE(kdbx::test::HavePeers());
  ServerAccount acct;
  TempDir t, other;
  const std::string db = t / "Passwords.kdbx";
  SeedVault(t, Notes(vault::kMaxEntries - 2));
  WriteBytes(db, MakeDatabase({"K-0", "K-1"}));
  {
    RealService a(t, acct);
    ASSERT_EQ(a.Open(acct.a), "ok");
    KeePassRule rule(a, db, true);
    std::string answer = Apply(a);
    json::Value result = At(At(ParseOrNull(answer), "result"), "result");
    EXPECT_EQ(Compact(At(result, "written")), R"({"create":2})") << answer;
    EXPECT_EQ(At(result, "failed").AsInt64(), int64_t{0}) << answer;
    ASSERT_EQ(a.proc().Finish(), 0);
  }
  vault::Doc synced = RestartsAndSyncs(t, acct, other);
  EXPECT_EQ(synced.Items.size(), vault::kMaxEntries);
  EXPECT_EQ(Titles(synced), (std::map<std::string, int>{{"K-0", 1}, {"K-1", 1}}));

  // One more entry in the database: the vault has no room for it.
  AddToDatabase(db, "K-2");
  {
    RealService a(t, acct);
    ASSERT_EQ(a.Open(acct.a), "ok");
    const std::string activity = Compact(a.Result("getActivity", R"({"ruleId":"r"})"));
    // The vault syncs before the run (vault.enc takes the sync's state): its entries stay.
    const auto sealed = SealedFiles(t, {"config.enc", "secrets.enc"});
    const std::string db_bytes = ReadText(db);
    EXPECT_EQ(ErrorOf(Apply(a)),
              "-32000: This rule would take Vantrel Passwords past 50,000 entries (it holds 50000, and the rule would "
              "add 1); nothing was written.");
    EXPECT_EQ(Compact(a.Result("getActivity", R"({"ruleId":"r"})")), activity);
    EXPECT_EQ(SealedFiles(t, {"config.enc", "secrets.enc"}), sealed);
    EXPECT_EQ(ReadText(db), db_bytes);
    EXPECT_EQ(ReadVault(t).Items.size(), vault::kMaxEntries);
    ASSERT_EQ(a.proc().Finish(), 0);
  }
  synced = RestartsAndSyncs(t, acct, other);
  EXPECT_EQ(synced.Items.size(), vault::kMaxEntries);
  EXPECT_EQ(Titles(synced), (std::map<std::string, int>{{"K-0", 1}, {"K-1", 1}}));
}

// An item whose entry would pass 256 KiB fails on its own; the rest of the run is written and
// the vault keeps syncing.
TEST(KeePassIntoTheVault, AnItemTooLargeForTheVaultFailsAlone) {
  ASSERT_TRUE(kdbx::test::HavePeers());
  ServerAccount acct;
  TempDir t, other;
  const std::string db = t / "Passwords.kdbx";
  WriteBytes(db, MakeDatabase({"Small", "Huge"}, {{"Huge", std::string(300'000, 'n')}}));
  {
    RealService a(t, acct);
    ASSERT_EQ(a.Open(acct.a), "ok");
    KeePassRule rule(a, db, true);
    for (int run = 0; run < 2; run++) {
      SCOPED_TRACE(run);
      json::Value result = At(At(ParseOrNull(Apply(a)), "result"), "result");
      EXPECT_EQ(Compact(At(result, "written")), run == 0 ? R"({"create":1})" : "null") << Compact(result);
      EXPECT_EQ(At(result, "failed").AsInt64(), int64_t{1}) << Compact(result);
      ASSERT_EQ(At(result, "errors").items().size(), 1u) << Compact(result);
      EXPECT_EQ(At(At(result, "errors").items()[0], "error").AsString(),
                "vantrel: \"Huge\": vantrel: the item is too large for the vault (over 256 KiB)");
    }
    EXPECT_EQ(ErrorOf(a.Call("syncVault")), "ok");
    ASSERT_EQ(a.proc().Finish(), 0);
  }
  EXPECT_EQ(Titles(RestartsAndSyncs(t, acct, other)), (std::map<std::string, int>{{"Small", 1}}));
}

// A save killed between writing its temporary and swapping it in leaves a full copy of the
// database beside it. The next open removes it, once it is old enough that no save can still be
// writing it, and only files of exactly its own name pattern that are not links.
TEST(KeePassFiles, AKilledSavesTemporaryGoesAtTheNextOpen) {
  ASSERT_TRUE(kdbx::test::HavePeers());
  ServerAccount acct;
  TempDir t, other;
  const std::string dir = t / "kp";
  fsys::create_directories(dir);
  const std::string db = dir + "/Passwords.kdbx";
  WriteBytes(db, MakeDatabase({"Before"}));
  const std::string before = ReadText(db);
  SeedVault(t, Logins({"V-0", "V-1"}));
  {
    // Killed just before the new file would take the database's name, however it would.
    RealService a(
        t, acct,
        {"VN_FAULTS=kill-before:exchange:/.Passwords.kdbx.vantrel-:1;kill-before:rename:/.Passwords.kdbx.vantrel-:1"},
        FaultsBinary());
    ASSERT_EQ(a.Open(acct.a), "ok");
    KeePassRule rule(a, db, false);
    a.proc().Send(Request("99", "apply", R"({"ruleId":"r","approve":true})"));
    EXPECT_EQ(a.proc().Wait(), 128 + SIGKILL);
  }
  EXPECT_EQ(ReadText(db), before);
  const std::vector<std::string> left = Temporaries(dir);
  ASSERT_EQ(left.size(), 1u);
  const std::string stale = dir + "/" + left[0];

  // Beside it: a temporary of a save that may still be running, a link and a file of another
  // database that look alike.
  const std::string recent = dir + "/.Passwords.kdbx.vantrel-0123456789ab.tmp";
  const std::string link = dir + "/.Passwords.kdbx.vantrel-abcdef012345.tmp";
  const std::string foreign = dir + "/.Other.kdbx.vantrel-abcdef012345.tmp";
  const std::string longer = dir + "/.Passwords.kdbx.vantrel-abcdef0123456.tmp";
  WriteText(recent, "a save still at work");
  WriteText(t / "target.txt", "not the service's");
  fsys::create_symlink(t / "target.txt", link);
  WriteText(foreign, "another database's");
  WriteText(longer, "not the pattern");
  const auto old = fsys::file_time_type::clock::now() - std::chrono::minutes(11);
  for (const std::string& p : {stale, foreign, longer}) fsys::last_write_time(p, old);
  {
    struct timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 660, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, link.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }

  {
    RealService a(t, acct);
    ASSERT_EQ(a.Open(acct.a), "ok");
    a.Result("listContainers", R"({"connector":"kp"})");  // opens the database
    EXPECT_FALSE(fsys::exists(stale));
    EXPECT_TRUE(fsys::exists(recent));
    EXPECT_TRUE(fsys::is_symlink(link));
    EXPECT_EQ(ReadText(t / "target.txt"), "not the service's");
    EXPECT_TRUE(fsys::exists(foreign));
    EXPECT_TRUE(fsys::exists(longer));
    // The run goes through this time.
    json::Value result = At(At(ParseOrNull(Apply(a)), "result"), "result");
    EXPECT_EQ(Compact(At(result, "written")), R"({"create":2})") << Compact(result);
    ASSERT_EQ(a.proc().Finish(), 0);
  }
  EXPECT_EQ(PeerTitles(db), (std::vector<std::string>{"Before", "V-0", "V-1"}));
  EXPECT_EQ(Temporaries(dir), (std::vector<std::string>{".Passwords.kdbx.vantrel-0123456789ab.tmp",
                                                        ".Passwords.kdbx.vantrel-abcdef012345.tmp",
                                                        ".Passwords.kdbx.vantrel-abcdef0123456.tmp"}));
  RestartsAndSyncs(t, acct, other);
}

// Another application saves the database in the last moment before the service swaps its own
// save in: the swap shows it, puts that file back and writes the run again on top of it, so both
// saves are in the file and the run reports what it did. Where names can't be swapped, the save
// goes by rename after comparing the content, as before.
TEST(KeePassFiles, APeerSaveInTheLastMomentIsKept) {
  ASSERT_TRUE(kdbx::test::HavePeers());
  struct Case {
    const char* name;
    std::string faults;
    bool peer;
  } cases[] = {
      // The other save comes just before the new file would take the database's name, however
      // it would (a swap, or where there is none, a rename).
      {"another save in the window", "peer-save:exchange:/Passwords.kdbx:1;peer-save:rename:/Passwords.kdbx:1", true},
      {"no swapping on this file system", "einval:exchange:/Passwords.kdbx:1:0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerAccount acct;
    TempDir t, other;
    const std::string db = t / "Passwords.kdbx", peer = t / "peer.kdbx.new";
    WriteBytes(db, MakeDatabase({"Before"}));
    {
      // The other application's save: the file as it was, with an entry of its own.
      std::string text = ReadText(db);
      auto opened = kdbx::Open(AsBytes(text), Creds());
      ASSERT_TRUE(opened) << opened.error().Message();
      (*opened)->root->NewEntry()->Set("Title", "Peer", false);
      auto saved = (*opened)->Save(Creds());
      ASSERT_TRUE(saved) << saved.error().Message();
      WriteBytes(peer, *saved);
    }
    SeedVault(t, Logins({"V-0", "V-1"}));
    {
      RealService a(t, acct, {"VN_FAULTS=" + c.faults, "VN_PEER_FROM=" + peer, "VN_PEER_TO=" + db}, FaultsBinary());
      ASSERT_EQ(a.Open(acct.a), "ok");
      KeePassRule rule(a, db, false);
      json::Value result = At(At(ParseOrNull(Apply(a)), "result"), "result");
      EXPECT_EQ(Compact(At(result, "written")), R"({"create":2})") << Compact(result);
      EXPECT_EQ(At(result, "failed").AsInt64(), int64_t{0}) << Compact(result);
      ASSERT_EQ(a.proc().Finish(), 0);
    }
    std::vector<std::string> want = {"Before", "V-0", "V-1"};
    if (c.peer) want = {"Before", "Peer", "V-0", "V-1"};
    EXPECT_EQ(PeerTitles(db), want);
    EXPECT_EQ(RootTitles(db), want);
    EXPECT_EQ(fsys::exists(peer), !c.peer);
    EXPECT_TRUE(Temporaries(t.path()).empty());
    RestartsAndSyncs(t, acct, other);
  }
}

// A database file whose key settings pass the work bound, made from a real file by raising one
// setting in its header (and, for KDBX 4, the header's checksum with it): opening it stops at
// the settings, before any key derivation.
Bytes RaiseKdf(const std::string& fixture, std::string_view key, uint64_t value) {
  std::string text = ReadText(vn::testing::DataPath("kdbx/" + fixture));
  Bytes data(text.begin(), text.end());
  auto h = kdbx::ParseHeader(data);
  EXPECT_TRUE(h) << h.error().Message();
  if (!h) return data;
  h->kdf.SetU64(key, value);
  Bytes out = h->Marshal();
  size_t rest = h->raw.size();
  if (h->IsV4()) {
    auto sum = crypto::Sha256(out);
    out.insert(out.end(), sum.begin(), sum.end());
    rest += 32;
  }
  out.insert(out.end(), data.begin() + static_cast<ptrdiff_t>(rest), data.end());
  return out;
}

TEST(KeePassFiles, KeySettingsTooCostlyToOpenSaySo) {
  ServerAccount acct;
  TempDir t, other;
  struct Case {
    const char* file;
    Bytes data;
    std::string sentence, detail;
  } cases[] = {
      {"argon2.kdbx", RaiseKdf("kdbx40-chacha20-argon2id.kdbx", "M", uint64_t{4} << 30),
       "This database's key settings would take too long to open here (Argon2, 4096 MiB of memory, 1 iterations, 2 "
       "threads); lower them in KeePass.",
       "kdbx: unsupported database: Argon2 parameters over the limit (memory 4096 MiB, 1 iterations, 2 threads)"},
      {"aeskdf.kdbx", RaiseKdf("kdbx31-password.kdbx", "R", uint64_t{1} << 32),
       "This database's key settings would take too long to open here (AES-KDF, 4294967296 rounds); lower them in "
       "KeePass.",
       "kdbx: unsupported database: AES-KDF rounds 4294967296 over the limit"},
  };
  RealService a(t, acct);
  ASSERT_EQ(a.Open(acct.a), "ok");
  const auto sealed = SealedFiles(t);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = t / c.file;
    WriteBytes(path, c.data);
    const std::string account =
        R"({"connector":{"id":"kp","keepassFile":)" + Quoted(path) + R"(},"password":"correct horse battery"})";
    EXPECT_EQ(ErrorOf(a.Call("keepassCheck", account)), "-32602: " + c.sentence);
    EXPECT_EQ(ErrorOf(a.Call("keepassAdd", account)), "-32602: " + c.sentence);
    EXPECT_EQ(ReadText(path), std::string(c.data.begin(), c.data.end()));
  }
  EXPECT_EQ(SealedFiles(t), sealed);
  json::Value status = a.Result("status");
  for (const json::Value& row : At(status, "connectors").items()) EXPECT_NE(At(row, "id").AsString(), "kp");
  ASSERT_EQ(a.proc().Finish(), 0);
  // The exact settings are in the log.
  const std::string log = a.proc().RestOfStderr();
  for (const Case& c : cases) {
    EXPECT_NE(log.find("vn-passwords: keepass " + std::string(c.file) + ": " + c.detail + "\n"), std::string::npos)
        << log;
  }
  EXPECT_TRUE(RestartsAndSyncs(t, acct, other).Items.empty());
}

}  // namespace
}  // namespace vn::pw::service::testing
