// KeePass accounts in process over a real pipe pair, with the real KeePass connector and
// keepassxc-cli as the peer that opens what the service writes: creating, checking and adding a
// database file, the sealed backups a rule's saves leave (same clock tick, clock set back), a
// backup that can't be written, the password that can't be stored, removal, and the file moved
// away. A program of its own: it registers the real connector kinds.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "base/clock.h"
#include "base/fs.h"
#include "base/stamp.h"
#include "cmd/vn-passwords/command.h"
#include "cmd/vn-passwords/keepass.h"
#include "pw/connector/keepass/file.h"
#include "pw/kdbx/peers.h"
#include "support/error_matchers.h"
#include "testing/faultfs/fault_fs.h"
#include "vnpasswords/harness.h"

namespace vn::pw::service::testing {
namespace {

using vn::testing::IsOk;

constexpr int64_t kStart = 1767259805;  // 2026-01-01T09:30:05Z
constexpr std::string_view kPassword = "correct horse";

std::string Quoted(std::string_view s) { return json::Encode(std::string(s)).value_or("<bad>"); }

std::string CreateParams(const std::string& path, std::string_view password, const std::string& key = "") {
  return R"({"path":)" + Quoted(path) + R"(,"password":)" + Quoted(password) + R"(,"keyFile":)" + Quoted(key) + "}";
}

model::ConnectorConfig KeePass(std::string id, std::string file, std::string label = "", std::string kind = "keepass") {
  model::ConnectorConfig c = Account(std::move(id), std::move(kind), std::move(label));
  c.keepass_file = std::move(file);
  return c;
}

std::string AccountParams(const model::ConnectorConfig& c, std::string_view password) {
  return R"({"connector":)" + json::Encode(c).value_or("<bad>") + R"(,"password":)" + Quoted(password) + "}";
}

int Mode(const std::string& path) {
  struct stat s {};
  return ::stat(path.c_str(), &s) == 0 ? static_cast<int>(s.st_mode & 07777) : -1;
}

Bytes FileBytes(const std::string& path) {
  auto b = RealFS().ReadFile(path, 64 << 20);
  EXPECT_TRUE(b) << path;
  return b.value_or(Bytes());
}

// "<status> <action>" of the account's row in a status answer.
std::string RowOf(const std::string& status, std::string_view id) {
  const json::Value answer = ParseOrNull(status);
  for (const json::Value& row : At(At(answer, "result"), "connectors").items()) {
    if (At(row, "id").AsString() == id) return At(row, "status").AsString() + " " + At(row, "action").AsString();
  }
  return "<no row> " + status;
}

// An App with its key over a data folder in the test's folder, files through a fault-injecting
// file system and time from a clock the test sets; the real connector kinds are registered.
struct KeePassApp {
  KeePassApp() : clock(Time::FromUnix(kStart, 120000000)), ta(t / "data", Options(this)) {
    static const bool registered = [] {
      RegisterAll();
      return true;
    }();
    (void)registered;
    Kinds::Get().Reset();
    EXPECT_THAT(app().settings.UseKey(Bytes(32, 9)), IsOk());
  }
  static AppOptions Options(KeePassApp* self) {
    AppOptions o;
    o.fs = &self->fs;
    o.clock = &self->clock;
    return o;
  }
  App& app() { return *ta.app; }
  std::string BackupDir(std::string_view id = "kp") { return app().settings.store()->Path("keepass/" + SafeID(id)); }
  // The backup names in the folder, sorted.
  std::vector<std::string> Backups(std::string_view id = "kp") {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(BackupDir(id), ec)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
  Bytes Opened(const std::string& name, std::string_view id = "kp") {
    auto b = app().settings.store()->LoadSealed("keepass/" + SafeID(id) + "/" + name);
    EXPECT_TRUE(b) << name << ": " << b.error().Message();
    return b.value_or(Bytes());
  }
  // A new database with the password, added as the account "kp" (in process, not over the pipe).
  void Added(const std::string& path) {
    ASSERT_THAT(KeepassCreate(path, kPassword, ""), IsOk());
    model::ConnectorConfig c = KeePass("kp", path, "Vault");
    ASSERT_THAT(KeepassAdd(app(), c, kPassword), IsOk());
  }
  model::Connector& Conn(const std::string& id) {
    auto c = app().connectors.Get(id);
    EXPECT_TRUE(c) << c.error().Message();
    return **c;
  }
  std::string RootContainer() {
    auto cs = Conn("kp").Containers(Context::Background());
    EXPECT_TRUE(cs && !cs->empty());
    return cs && !cs->empty() ? cs->front().id : "";
  }
  // One save of the database: a new entry written straight through the account's connector.
  Error Save(const std::string& title) {
    model::Item it;
    it.type = "login";
    it.title = title;
    it.password = "pw-" + title;
    auto made = Conn("kp").Create(Context::Background(), RootContainer(), it);
    return made ? Error() : made.error();
  }
  bool HasSecret(std::string_view id) {
    auto v = app().settings.secrets()->Get(id, "password");
    return static_cast<bool>(v);
  }

  TempDir t;
  FaultFileSystem fs;
  FixedClock clock;
  TestApp ta;
};

TEST(KeePassAccounts, SafeIDsAndFileActions) {
  struct {
    std::string id, safe;
  } ids[] = {{"kp-1", "kp-1"}, {"Work KP", "_ork___"}, {"a/../b", "a____b"}, {"é.x", "__x"}, {"", ""}};
  for (const auto& c : ids) EXPECT_EQ(SafeID(c.id), c.safe) << c.id;
  struct {
    Error err;
    std::string action;
  } errs[] = {
      {Errorf("keepass: %w: Passwords.kdbx", keepass::ErrFileMissing), "file"},
      {Errorf("keepass: %w", keepass::ErrKeyFileMissing), "file"},
      {Errorf("keepass: %w", keepass::ErrNotAllowed), "file"},
      // Downloading it is what helps, not choosing it again.
      {Errorf("keepass: %w: Passwords.kdbx", keepass::ErrNotDownloaded), ""},
      {Errorf("keepass: %w", keepass::ErrWrongPassword), ""},
      {Error(), ""},
  };
  for (const auto& c : errs) EXPECT_EQ(KeepassAction(c.err), c.action) << c.err.Message();
}

TEST(KeePassAccounts, CreateCheckAndAddOverThePipe) {
  ASSERT_TRUE(pw::kdbx::test::HavePeers());
  KeePassApp k;
  const std::string db = k.t / "Passwords.kdbx";
  InProcess s(k.app());

  ASSERT_EQ(ResultOf(s.Call(Request("1", "keepassCreate", CreateParams(db, kPassword)))), R"({"ok":true})");
  auto ls = pw::kdbx::test::KeePassXC("ls", db, {std::string(kPassword), std::nullopt});
  EXPECT_TRUE(ls.ok) << ls.out;
  EXPECT_TRUE(k.app().settings.config().connectors.empty());  // created, not added
  const Bytes made = FileBytes(db);
  EXPECT_EQ(ErrorOf(s.Call(Request("2", "keepassCreate", CreateParams("Passwords.kdbx", kPassword)))),
            "-32602: keepass: paths must be absolute");
  EXPECT_EQ(ErrorOf(s.Call(Request("3", "keepassCreate", CreateParams(db, kPassword)))),
            "-32602: keepass: Passwords.kdbx already exists; Vantrel won't replace it");
  EXPECT_EQ(FileBytes(db), made);  // an existing file is never replaced

  // A wrong password: refused, nothing stored.
  std::string wrong = s.Call(Request("4", "keepassCheck", AccountParams(KeePass("kp", db), "wrong")));
  EXPECT_EQ(ErrorOf(wrong), "-32602: " + keepass::ErrWrongPassword.Message());
  std::string wrong_add = s.Call(Request("5", "keepassAdd", AccountParams(KeePass("kp", db), "wrong")));
  EXPECT_EQ(ErrorOf(wrong_add), "-32602: " + keepass::ErrWrongPassword.Message());
  EXPECT_TRUE(k.app().settings.config().connectors.empty());
  EXPECT_FALSE(k.HasSecret("kp"));

  // The kind is KeePass's whatever the application sends.
  EXPECT_EQ(
      ResultOf(s.Call(Request("6", "keepassCheck", AccountParams(KeePass("kp", db, "", "1password"), kPassword)))),
      R"({"version":"4.0","name":"Passwords","groups":1,"entries":0,"recycleBin":true})");
  json::Value added = ParseOrNull(
      s.Call(Request("7", "keepassAdd", AccountParams(KeePass("kp", db, "Work \"KP\"", "bitwarden"), kPassword))));
  EXPECT_EQ(Compact(At(added, "error")), "null");
  EXPECT_EQ(Compact(At(At(added, "result"), "ok")), "true");
  EXPECT_EQ(At(At(At(added, "result"), "connector"), "status").AsString(), "ok");
  ASSERT_EQ(k.app().settings.config().connectors.size(), 1u);
  EXPECT_EQ(k.app().settings.config().connectors[0].kind, "keepass");
  auto stored = k.app().settings.secrets()->Get("kp", "password");
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, kPassword);

  // One file, one account: the same text of the path is refused whatever the id or label.
  const std::string taken = R"(-32602: Passwords.kdbx is already added as "Work \"KP\"")";
  for (const auto& c : {KeePass("kp", db), KeePass("other", db, "Other")})
    EXPECT_EQ(ErrorOf(s.Call(Request("8", "keepassAdd", AccountParams(c, kPassword)))), taken) << c.id;
  EXPECT_EQ(k.app().settings.config().connectors.size(), 1u);
  // Another spelling of the same file is not caught; the id rules of every account still hold.
  EXPECT_EQ(
      ErrorOf(s.Call(Request("9", "keepassAdd", AccountParams(KeePass("kp", k.t / "./Passwords.kdbx"), kPassword)))),
      R"(-32602: connector "kp" already exists)");
  EXPECT_EQ(ResultOf(s.Call(Request("10", "removeConnector", R"({"connector":"kp"})"))), R"({"ok":true})");
  EXPECT_FALSE(k.HasSecret("kp"));
  EXPECT_TRUE(k.app().settings.config().connectors.empty());
}

TEST(KeePassAccounts, MasterPasswordLengthAndKeyFileOnly) {
  KeePassApp k;
  InProcess s(k.app());
  // The file opens with it either way: the length is what decides.
  for (size_t n : {kMaxMasterPassword, kMaxMasterPassword + 1}) {
    const std::string path = k.t / ("long" + std::to_string(n) + ".kdbx");
    const std::string password(n, 'p');
    ASSERT_EQ(ResultOf(s.Call(Request("1", "keepassCreate", CreateParams(path, password)))), R"({"ok":true})");
    std::string id = "long" + std::to_string(n);
    std::string answer = s.Call(Request("2", "keepassAdd", AccountParams(KeePass(id, path), password)));
    if (n == kMaxMasterPassword) {
      EXPECT_EQ(ErrorOf(answer), "ok");
      EXPECT_TRUE(k.HasSecret(id));
    } else {
      EXPECT_EQ(ErrorOf(answer), "-32602: the master password is too long");
      EXPECT_FALSE(k.HasSecret(id));
    }
  }
  EXPECT_EQ(k.app().settings.config().connectors.size(), 1u);

  // A key file alone: the account is added and no secret is stored.
  const std::string key = k.t / "Passwords.keyx";
  WriteText(key, std::string(64, 'k'));
  const std::string path = k.t / "Keyed.kdbx";
  ASSERT_EQ(ResultOf(s.Call(Request("3", "keepassCreate", CreateParams(path, "", key)))), R"({"ok":true})");
  model::ConnectorConfig c = KeePass("keyed", path);
  c.keepass_key_file = key;
  json::Value added = ParseOrNull(s.Call(Request("4", "keepassAdd", AccountParams(c, ""))));
  EXPECT_EQ(At(At(At(added, "result"), "connector"), "status").AsString(), "ok") << Compact(added);
  EXPECT_FALSE(k.HasSecret("keyed"));

  // The key file moved away: once the account opens its file again (a new start of the
  // service), the row asks for the file.
  std::filesystem::rename(key, k.t / "Moved.keyx");
  k.app().connectors.Drop("keyed");
  EXPECT_EQ(RowOf(s.Call(Request("5", "status", R"({"refresh":true})")), "keyed"), "error file");
}

TEST(KeePassAccounts, APasswordThatCantBeStoredTakesTheAccountOutAgain) {
  KeePassApp k;
  const std::string db = k.t / "Passwords.kdbx";
  ASSERT_THAT(KeepassCreate(db, kPassword, ""), IsOk());
  InProcess s(k.app());

  k.fs.AddRule({.op = FaultFileSystem::Op::Open, .path_part = "secrets.enc", .count = 0, .fail_errno = EIO});
  std::string answer = s.Call(Request("1", "keepassAdd", AccountParams(KeePass("kp", db), kPassword)));
  EXPECT_EQ(ErrorOf(answer).substr(0, 8), "-32602: ");
  EXPECT_NE(ErrorOf(answer).find("secrets.enc"), std::string::npos) << answer;
  EXPECT_EQ(ErrorOf(answer).find('\n'), std::string::npos) << answer;
  EXPECT_TRUE(k.app().settings.config().connectors.empty());
  auto saved = k.app().settings.store()->LoadConfig();
  ASSERT_TRUE(saved);
  EXPECT_TRUE(saved->connectors.empty());

  // The configuration can't be saved without it either: both failures, one on each line; the
  // configuration as it is on disk stays what memory holds.
  k.fs.AddRule({.op = FaultFileSystem::Op::Open, .path_part = "config.enc", .nth = 2, .fail_errno = EIO});
  answer = s.Call(Request("2", "keepassAdd", AccountParams(KeePass("kp", db), kPassword)));
  std::string text = ErrorOf(answer);
  size_t nl = text.find('\n');
  ASSERT_NE(nl, std::string::npos) << text;
  EXPECT_NE(text.substr(0, nl).find("secrets.enc"), std::string::npos) << text;
  EXPECT_NE(text.substr(nl + 1).find("config.enc"), std::string::npos) << text;
  saved = k.app().settings.store()->LoadConfig();
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->connectors.size(), k.app().settings.config().connectors.size());
}

TEST(KeePassAccounts, SixRuleSavesKeepTheFiveNewestSealedBackups) {
  ASSERT_TRUE(pw::kdbx::test::HavePeers());
  KeePassApp k;
  const std::string db = k.t / "Passwords.kdbx";
  k.Added(db);
  model::Rule r = RuleOf("r1", "src", "kp");
  r.target.container = k.RootContainer();
  ASSERT_THAT(k.app().settings.WriteConfig({k.app().settings.config().connectors[0], Account("src")}, {r}, 0), IsOk());
  auto& src = dynamic_cast<pw::testing::TestConnector&>(k.Conn("src"));
  InProcess s(k.app());

  Bytes before_last;
  for (int i = 1; i <= 6; i++) {
    model::Item it;
    it.type = "login";
    it.title = "Login " + std::to_string(i);
    it.password = "pw" + std::to_string(i);
    src.Put("c1", it);
    if (i == 6) before_last = FileBytes(db);
    std::string answer = s.Call(Request(std::to_string(i), "apply", R"({"ruleId":"r1"})"));
    ASSERT_EQ(ErrorOf(answer), "ok") << answer;
    k.clock.Advance(std::chrono::seconds(1));
  }
  auto ls = pw::kdbx::test::KeePassXC("ls", db, {std::string(kPassword), std::nullopt});
  EXPECT_NE(ls.out.find("Login 6"), std::string::npos) << ls.out;

  std::vector<std::string> names = k.Backups();
  ASSERT_EQ(names.size(), kKeepassBackups);
  // Written one second apart from 09:30:05.12: the first is gone, and the names sort as written.
  EXPECT_EQ(names.front(), "20260101T093006.120000000Z.enc");
  EXPECT_EQ(names.back(), "20260101T093010.120000000Z.enc");
  for (const std::string& n : names) {
    EXPECT_EQ(Mode(k.BackupDir() + "/" + n), 0600) << n;
    EXPECT_NE(FileBytes(k.BackupDir() + "/" + n), k.Opened(n)) << "sealed: " << n;
  }
  EXPECT_EQ(Mode(k.BackupDir()), 0700);
  EXPECT_EQ(k.Opened(names.back()), before_last);
  EXPECT_NE(before_last, FileBytes(db));
}

TEST(KeePassAccounts, BackupsOfOneClockTickAndAfterTheClockWentBack) {
  KeePassApp k;
  const std::string db = k.t / "Passwords.kdbx";
  k.Added(db);
  // Five saves in one tick of the clock: five backups, a nanosecond apart.
  for (int i = 1; i <= 5; i++) ASSERT_THAT(k.Save("Same tick " + std::to_string(i)), IsOk());
  std::vector<std::string> names = k.Backups();
  ASSERT_EQ(names.size(), 5u);
  EXPECT_EQ(names[0], "20260101T093005.120000000Z.enc");
  EXPECT_EQ(names[4], "20260101T093005.120000004Z.enc");

  // The clock goes back an hour: the new backup sorts first and is kept; the oldest of the
  // others goes.
  const Bytes before = FileBytes(db);
  k.clock.Set(Time::FromUnix(kStart - 3600));
  ASSERT_THAT(k.Save("After the step back"), IsOk());
  names = k.Backups();
  ASSERT_EQ(names.size(), 5u);
  EXPECT_EQ(names[0], "20260101T083005.000000000Z.enc");
  EXPECT_EQ(k.Opened(names[0]), before);
  EXPECT_EQ(names[1], "20260101T093005.120000001Z.enc");
}

TEST(KeePassAccounts, ABackupThatCantBeWrittenStopsTheSave) {
  KeePassApp k;
  const std::string db = k.t / "Passwords.kdbx";
  k.Added(db);
  ASSERT_THAT(k.Save("First"), IsOk());
  const Bytes before = FileBytes(db);
  k.fs.AddRule({.op = FaultFileSystem::Op::Open, .path_part = "keepass/kp/", .fail_errno = ENOSPC});
  Error err = k.Save("Second");
  EXPECT_EQ(err.Message().rfind("keepass: couldn't keep a backup of the file, so nothing was saved: ", 0), 0u)
      << err.Message();
  EXPECT_EQ(FileBytes(db), before);
  EXPECT_EQ(k.Backups().size(), 1u);
  ASSERT_THAT(k.Save("Third"), IsOk());
  EXPECT_EQ(k.Backups().size(), 2u);
}

TEST(KeePassAccounts, RemovalTakesTheBackupsAndAMovedFileAsksForTheFile) {
  KeePassApp k;
  const std::string db = k.t / "Passwords.kdbx";
  k.Added(db);
  ASSERT_THAT(k.Save("One"), IsOk());
  ASSERT_EQ(k.Backups().size(), 1u);
  const std::string other = k.t / "Other.kdbx";
  ASSERT_THAT(KeepassCreate(other, kPassword, ""), IsOk());
  model::ConnectorConfig c = KeePass("never-saved", other);
  ASSERT_THAT(KeepassAdd(k.app(), c, kPassword), IsOk());
  InProcess s(k.app());

  // Moved away: the row asks for the file.
  std::string status = s.Call(Request("1", "status", R"({"refresh":true})"));
  EXPECT_EQ(RowOf(status, "kp"), "ok ");
  std::filesystem::rename(db, k.t / "Moved.kdbx");
  status = s.Call(Request("1", "status", R"({"refresh":true})"));
  EXPECT_EQ(RowOf(status, "kp"), "error file");

  EXPECT_EQ(ResultOf(s.Call(Request("2", "removeConnector", R"({"connector":"kp"})"))), R"({"ok":true})");
  EXPECT_FALSE(std::filesystem::exists(k.BackupDir()));
  EXPECT_FALSE(k.HasSecret("kp"));
  // No backup folder at all is no failure.
  EXPECT_FALSE(std::filesystem::exists(k.BackupDir("never-saved")));
  EXPECT_EQ(ResultOf(s.Call(Request("3", "removeConnector", R"({"connector":"never-saved"})"))), R"({"ok":true})");
  EXPECT_FALSE(k.HasSecret("never-saved"));
  EXPECT_TRUE(k.app().settings.config().connectors.empty());
}

TEST(KeePassAccounts, TheProgramKeepsTheAccountAcrossARestart) {
  ASSERT_TRUE(pw::kdbx::test::HavePeers());
  TempDir t;
  const std::string db = t / "Passwords.kdbx";
  const std::string open = Request("0", "open", OpenParams(KeyOf(7), DeviceJSON()));
  {
    PasswordsProc p(t, {"--api", "http://127.0.0.1:9", "rpc"});
    ASSERT_EQ(ErrorOf(p.Call(open)), "ok");
    ASSERT_EQ(ErrorOf(p.Call(Request("1", "keepassCreate", CreateParams(db, kPassword)))), "ok");
    EXPECT_TRUE(pw::kdbx::test::KeePassXC("ls", db, {std::string(kPassword), std::nullopt}).ok);
    EXPECT_EQ(ErrorOf(p.Call(Request("2", "keepassCheck", AccountParams(KeePass("kp", db), "wrong")))),
              "-32602: " + keepass::ErrWrongPassword.Message());
    EXPECT_EQ(ErrorOf(p.Call(Request("3", "keepassAdd", AccountParams(KeePass("kp", db, "Vault"), kPassword)))), "ok");
  }
  PasswordsProc p(t, {"--api", "http://127.0.0.1:9", "rpc"});
  ASSERT_EQ(ErrorOf(p.Call(open)), "ok");
  EXPECT_EQ(RowOf(p.Call(Request("1", "status")), "kp"), "ok ");
  EXPECT_EQ(ErrorOf(p.Call(Request("2", "keepassAdd", AccountParams(KeePass("again", db), kPassword)))),
            R"(-32602: Passwords.kdbx is already added as "Vault")");
  EXPECT_EQ(ErrorOf(p.Call(Request("3", "removeConnector", R"({"connector":"kp"})"))), "ok");
  EXPECT_EQ(RowOf(p.Call(Request("4", "status")), "kp").rfind("<no row>", 0), 0u);
  // The file itself stays, and opens.
  EXPECT_EQ(ResultOf(p.Call(Request("5", "keepassCheck", AccountParams(KeePass("kp", db), kPassword)))),
            R"({"version":"4.0","name":"Passwords","groups":1,"entries":0,"recycleBin":true})");
}

}  // namespace
}  // namespace vn::pw::service::testing
