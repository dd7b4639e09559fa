// Turning passwords off through the service run in process over a pipe pair, against the loopback
// account server, with the fake `docker` as the Connect host's only candidate and the fake `bw`
// first on PATH: the answer, the warnings and the log lines for each way it can go, what is left
// of the data folder, and the service keyless afterwards.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "base/dirlock.h"

#include "account-server/server.h"
#include "client/client.h"
#include "cmd/vn-passwords/connect.h"
#include "cmd/vn-passwords/vault.h"
#include "faultfs/fault_fs.h"
#include "keys/keys.h"
#include "pw/connector/bitwarden/connector.h"
#include "pw/connector/bitwarden/fakebw.h"
#include "pw/connector/vantrel/vantrel.h"
#include "support/bound_server.h"
#include "support/error_matchers.h"
#include "vault/vault.h"
#include "vnpasswords/fakedocker.h"
#include "vnpasswords/harness.h"
#include "vnpasswords/server_account.h"

namespace vn::pw::service::testing {
namespace {

using vn::testing::IsError;

using vn::testing::IsOk;
namespace fsys = std::filesystem;

constexpr std::string_view kNotOpened = "-32602: Vantrel hasn't opened passwords on this device yet";
constexpr std::string_view kNotSent =
    "-32000: Vantrel Passwords has changes on this Mac that aren't on Vantrel's server yet, and they couldn't be "
    "sent just now. Check your internet connection and try again, so nothing is lost.";
constexpr std::string_view kStartDocker =
    "-32000: Vantrel set up a 1Password Connect server on this Mac. Start Docker (or OrbStack) so Vantrel can "
    "remove it, then try again.";
constexpr std::string_view kNotErased =
    "-32000: Some of Vantrel's password files on this Mac couldn't be removed. Try again.";
const std::string kChangesLost =
    "Changes to Vantrel Passwords made on this Mac that hadn't reached Vantrel's server yet were removed with it.";
const std::string kConnectLeft =
    "Vantrel couldn't remove the 1Password Connect server it set up on this Mac because Docker isn't running. Its "
    "containers are named vantrel-connect: remove them in Docker (or OrbStack) when it's running.";
const std::string kConnectLog = "vn-passwords: turnOff: the Connect server wasn't taken down\n";
const std::string kLogoutLog = "vn-passwords: turnOff: a Bitwarden logout didn't finish\n";
const std::string kEraseLog = "vn-passwords: turnOff: some files couldn't be removed\n";
const std::string kDown = "compose -p vantrel-connect -f docker-compose.yaml down -v";

// The fake bw first on this process's PATH while it lives.
class BwOnPath {
 public:
  explicit BwOnPath(const bitwarden::testing::FakeBW& bw) {
    const char* p = std::getenv("PATH");
    old_ = p ? p : "";
    ::setenv("PATH", (bw.BinDir() + ":" + old_).c_str(), 1);
    // The real kind, for this test only.
    EXPECT_FALSE(registry::Registered("bitwarden")) << "an earlier test left its bitwarden kind behind";
    if (!registry::Registered("bitwarden")) bitwarden::RegisterBitwarden();
  }
  ~BwOnPath() { ::setenv("PATH", old_.c_str(), 1); }

 private:
  registry::ScopedKinds kinds_{{"bitwarden"}};
  std::string old_;
};

enum class Pending { None, ServerUp, ServerDown };
enum class Compose { None, DockerRunning, DockerStopped, NoDocker, DownFails };

// The service over <test>/data with the fake docker and bw, and a file outside the data folder
// that links inside it point to.
struct Stage {
  explicit Stage(Compose compose)
      : docker(t / "docker-bin"),
        bw_path(bw),
        ta(t / "data", Options(compose == Compose::NoDocker ? t / "nowhere/docker" : docker.Path())),
        rpc(*ta.app) {
    switch (compose) {
      case Compose::DockerStopped:
        docker.State(R"({"infoError":"Cannot connect to the Docker daemon. Is the docker daemon running?"})");
        break;
      case Compose::DownFails:
        docker.State(
            R"({"downFail":"Error response from daemon: removal of container vantrel-connect is already in progress"})");
        break;
      default:
        break;
    }
    fsys::create_directories(t / "outside/dir");
    WriteText(t / "outside/secret.txt", "keep me");
    WriteText(t / "outside/dir/inner.txt", "keep me too");
  }
  static AppOptions Options(std::string docker_path) {
    AppOptions o;
    o.connect = [docker_path](ConnectSettings& c) { c.docker = {docker_path}; };
    return o;
  }
  std::string Data(std::string_view name = "") const {
    return name.empty() ? t / "data" : t / ("data/" + std::string(name));
  }
  std::string Call(std::string_view method, std::string_view params = {}) {
    return rpc.Call(Request("1", method, params));
  }
  // Files of the service's and links inside its folder that point out of it.
  void PutFiles(bool compose) {
    fsys::create_directories(Data("connect"));
    if (compose) WriteText(Data("connect/docker-compose.yaml"), std::string(kComposeText));
    fsys::create_symlink(t / "outside/secret.txt", Data("connect/linked.txt"));
    fsys::create_symlink(t / "outside/dir", Data("keepass"));
    fsys::create_symlink(t / "outside/secret.txt", Data("imports.json"));
  }
  std::vector<std::string> ComposeRuns() const {
    std::vector<std::string> out;
    for (const auto& r : docker.Runs())
      if (r.starts_with("compose")) out.push_back(r);
    return out;
  }
  // The log lines of turning off, in order.
  std::string TurnOffLogs() {
    std::string out, all = ta.Logs();
    size_t start = 0;
    for (size_t nl; (nl = all.find('\n', start)) != std::string::npos; start = nl + 1) {
      std::string line = all.substr(start, nl + 1 - start);
      if (line.find("turnOff") != std::string::npos) out += line;
    }
    return out;
  }
  json::Value Status() { return ParseOrNull(ResultOf(Call("status"))); }

  TempDir t;
  FakeDocker docker;
  bitwarden::testing::FakeBW bw{R"({"clientId":"user.cid","clientSecret":"csecret","password":"pw",
      "email":"me@example.com"})"};
  BwOnPath bw_path;
  TestApp ta;
  InProcess rpc;
};

struct Row {
  const char* name;
  bool opened;
  bool leaving;
  Pending pending;
  Compose compose;
  bool logout_fails;
  // What comes back: "ok" and the result, or "code: message".
  std::string answer;
  std::string logs;
  bool erased;
  bool compose_down;  // `docker compose ... down -v` ran
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

class TurnOff : public ::testing::TestWithParam<Row> {};

TEST_P(TurnOff, AnswersWarnsLogsAndErasesAsItShould) {
  const Row& row = GetParam();
  ServerAccount acct;
  ASSERT_NE(acct.server, nullptr);
  Stage s(row.compose);
  App& app = *s.ta.app;
  acct.Serve(app);
  if (row.logout_fails) s.bw.Set("fail", *json::Parse(R"({"logout":"Unexpected error."})"));

  if (row.opened) {
    ASSERT_EQ(ErrorOf(s.Call("open", OpenParams(KeyOf(3), acct.a))), "ok");
    ASSERT_EQ(ErrorOf(s.Call("addConnector", R"({"connector":{"id":"bw","kind":"bitwarden"}})")), "ok");
    ASSERT_EQ(ErrorOf(s.Call("setSecret", R"({"connector":"bw","name":"clientId","value":"user.cid"})")), "ok");
    ASSERT_EQ(ErrorOf(s.Call("setSecret", R"({"connector":"bw","name":"clientSecret","value":"csecret"})")), "ok");
    ASSERT_EQ(ErrorOf(s.Call("bwLogin", R"({"connector":"bw"})")), "ok");
    ASSERT_THAT(
        app.settings.WriteConfig({app.settings.config().connectors[0], Account("a")}, {RuleOf("r1", "a", "a")}, 0),
        IsOk());
    fsys::create_directories(s.t / "inbox");
    ASSERT_EQ(ErrorOf(s.Call("setImportFolder", R"({"path":")" + (s.t / "inbox") + R"("})")), "ok");
    ASSERT_TRUE(At(At(s.Status(), "imports"), "on").AsBool());
  }
  if (row.pending != Pending::None) {
    ASSERT_THAT(app.vault.state()->Update([](vault::Doc& doc) {
      model::Item it;
      it.type = "login";
      it.title = "Made here";
      it.password = "p";
      doc.Items.emplace(vault::NewID(), vantrel::EntryOf(it));
      return Error();
    }),
                IsOk());
    ASSERT_TRUE(app.vault.state()->Info().pending);
    if (row.pending == Pending::ServerDown) acct.server->Stop();
  }
  s.PutFiles(row.compose != Compose::None);
  acct.server->ClearRequests();

  std::string answer = s.Call("turnOff", row.leaving ? R"({"leaving":true})" : "");
  std::string got = ErrorOf(answer);
  if (got == "ok") got = "ok " + ResultOf(answer);
  EXPECT_EQ(got, row.answer);
  EXPECT_EQ(s.TurnOffLogs(), row.logs);
  EXPECT_EQ(s.ComposeRuns(), row.compose_down ? std::vector<std::string>{kDown} : std::vector<std::string>{});
  if (row.compose_down) {
    EXPECT_EQ(At(s.docker.Log().back(), "ended").AsString(), "compose");
  }

  // Links inside the folder were removed, never followed.
  EXPECT_EQ(ReadText(s.t / "outside/secret.txt"), "keep me");
  EXPECT_EQ(ReadText(s.t / "outside/dir/inner.txt"), "keep me too");

  json::Value st = s.Status();
  if (row.erased) {
    EXPECT_FALSE(fsys::exists(fsys::symlink_status(s.Data()))) << "the data folder is still there";
    EXPECT_FALSE(At(st, "stateReady").AsBool());
    EXPECT_EQ(At(st, "stateError").AsString(), "Vantrel hasn't opened passwords on this device yet");
    EXPECT_FALSE(At(At(st, "vault"), "open").AsBool());
    EXPECT_EQ(ResultOf(s.Call("getRules")), "[]");
    EXPECT_EQ(ErrorOf(s.Call("setSecret", R"({"connector":"bw","name":"clientId","value":"x"})")),
              "-32602: no connector \"bw\" in config");
    if (row.opened) {
      std::vector<std::string> cmds = s.bw.Commands();
      EXPECT_NE(std::find(cmds.begin(), cmds.end(), "logout"), cmds.end());
    }
    if (row.pending == Pending::ServerUp) {
      // The change reached the server before the files went: the other device gets it.
      EXPECT_GE(acct.Commits(), 1);
      TestApp other(s.t / "b");
      acct.Serve(*other.app);
      InProcess ob(*other.app);
      ASSERT_EQ(ErrorOf(ob.Call(Request("1", "open", OpenParams(KeyOf(4), acct.b)))), "ok");
      std::string synced = ob.Call(Request("2", "syncVault"));
      EXPECT_EQ(At(ParseOrNull(ResultOf(synced)), "items").AsInt64(), 1) << synced;
    }
    return;
  }
  // Refused: the key and the configuration are still in memory and the files on disk.
  if (row.opened) {
    EXPECT_TRUE(At(st, "stateReady").AsBool()) << Compact(st);
    EXPECT_EQ(ResultOf(s.Call("getRules")).find("\"r1\"") != std::string::npos, true);
    EXPECT_TRUE(fsys::exists(s.Data("config.enc")));
    EXPECT_TRUE(fsys::exists(s.Data("secrets.enc")));
    if (row.pending != Pending::None) {
      EXPECT_TRUE(fsys::exists(s.Data("vault.enc")));
    }
    // Refused at the Connect server: the import folder's watcher was stopped already.
    if (row.pending != Pending::ServerDown) {
      EXPECT_FALSE(At(At(st, "imports"), "on").AsBool());
    }
  }
  EXPECT_TRUE(fsys::exists(fsys::symlink_status(s.Data("keepass"))));
  if (row.compose != Compose::None) {
    EXPECT_TRUE(fsys::exists(s.Data("connect/docker-compose.yaml")));
  }
}

const std::string kOk = "ok {\"ok\":true}";
const std::string kOkNoWarnings = "ok {\"ok\":true,\"warnings\":[]}";
std::string OkWarnings(const std::vector<std::string>& w) {
  std::string out = "ok {\"ok\":true,\"warnings\":[";
  for (size_t i = 0; i < w.size(); i++) out += (i ? "," : "") + *json::Encode(w[i]);
  return out + "]}";
}
std::string RemoveFailed(std::string_view last) {
  return "-32000: Removing the 1Password Connect server failed: " + std::string(last);
}

INSTANTIATE_TEST_SUITE_P(
    Matrix, TurnOff,
    ::testing::Values(
        // Before "open": refused without `leaving`, and nothing touched (not even docker).
        Row{"NotOpened", false, false, Pending::None, Compose::DockerRunning, false, std::string(kNotOpened), "", false,
            false},
        // ... with `leaving` everything goes, with nothing to sync and no warning.
        Row{"NotOpenedLeaving", false, true, Pending::None, Compose::DockerRunning, false, kOkNoWarnings, "", true,
            true},
        Row{"Plain", true, false, Pending::None, Compose::None, false, kOk, "", true, false},
        Row{"PlainLeaving", true, true, Pending::None, Compose::None, false, kOkNoWarnings, "", true, false},
        // Pending changes are sent first; when they can't be, only `leaving` goes on.
        Row{"PendingSent", true, false, Pending::ServerUp, Compose::None, false, kOk, "", true, false},
        Row{"PendingServerDown", true, false, Pending::ServerDown, Compose::DockerRunning, false, std::string(kNotSent),
            "", false, false},
        Row{"PendingServerDownLeaving", true, true, Pending::ServerDown, Compose::None, false,
            OkWarnings({kChangesLost}), "", true, false},
        // The Connect server: taken down when Docker runs, nothing to do without docker, refused
        // (or a warning) while Docker is stopped, and the command's last line when it fails.
        Row{"DockerRunning", true, false, Pending::None, Compose::DockerRunning, false, kOk, "", true, true},
        Row{"NoDocker", true, false, Pending::None, Compose::NoDocker, false, kOk, "", true, false},
        Row{"DockerStopped", true, false, Pending::None, Compose::DockerStopped, false, std::string(kStartDocker), "",
            false, false},
        Row{"DockerStoppedLeaving", true, true, Pending::None, Compose::DockerStopped, false,
            OkWarnings({kConnectLeft}), kConnectLog, true, false},
        Row{"DownFails", true, false, Pending::None, Compose::DownFails, false,
            RemoveFailed("Error response from daemon: removal of container vantrel-connect is already in progress"), "",
            false, true},
        Row{"DownFailsLeaving", true, true, Pending::None, Compose::DownFails, false, OkWarnings({kConnectLeft}),
            kConnectLog, true, true},
        // A Bitwarden logout that fails is logged and the rest goes on.
        Row{"LogoutFails", true, false, Pending::None, Compose::DockerRunning, true, kOk, kLogoutLog, true, true},
        // Everything that can go wrong at once when leaving: both warnings, in order.
        Row{"AllFailLeaving", true, true, Pending::ServerDown, Compose::DockerStopped, true,
            OkWarnings({kChangesLost, kConnectLeft}), kConnectLog + kLogoutLog, true, false}),
    [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

// A file that can't be removed: the answer says so, the log has its line, and the key, the
// configuration and the own vault stay in memory, so turning off again once the file can go works.
TEST(TurnOffErase, AFailedEraseKeepsTheKeyAndStateAndSaysSo) {
  ServerAccount acct;
  ASSERT_NE(acct.server, nullptr);
  TempDir t;
  FaultFileSystem fs;
  AppOptions o;
  o.fs = &fs;
  o.connect = [&t](ConnectSettings& c) { c.docker = {t / "nowhere/docker"}; };
  TestApp ta(t / "data", o);
  App& app = *ta.app;
  acct.Serve(app);
  InProcess s(app);
  ASSERT_EQ(ErrorOf(s.Call(Request("1", "open", OpenParams(KeyOf(3), acct.a)))), "ok");
  ASSERT_THAT(app.settings.WriteConfig({Account("a")}, {RuleOf("r1", "a", "a")}, 0), IsOk());
  ASSERT_THAT(app.settings.secrets()->Set("a", "token", "t0ken"), IsOk());
  fs.AddRule({.op = FaultFileSystem::Op::Remove, .path_part = "secrets.enc", .count = 0, .fail_errno = EACCES});

  EXPECT_EQ(ErrorOf(s.Call(Request("2", "turnOff"))), kNotErased);
  EXPECT_EQ(ta.Logs(), kEraseLog);
  json::Value st = ParseOrNull(ResultOf(s.Call(Request("3", "status"))));
  EXPECT_TRUE(At(st, "stateReady").AsBool()) << Compact(st);
  EXPECT_TRUE(At(At(st, "vault"), "open").AsBool());
  EXPECT_NE(ResultOf(s.Call(Request("4", "getRules"))).find("\"r1\""), std::string::npos);
  EXPECT_EQ(app.settings.secrets()->Get("a", "token").value_or(""), "t0ken");
  EXPECT_TRUE(fsys::exists(t / "data"));

  fs.ClearFaults();
  EXPECT_EQ(ResultOf(s.Call(Request("5", "turnOff"))), R"({"ok":true})");
  EXPECT_FALSE(fsys::exists(t / "data"));
  EXPECT_EQ(ResultOf(s.Call(Request("6", "getRules"))), "[]");
}

// After turning off, "open" starts from nothing in a new folder that is this service's alone.
TEST(TurnOffErase, OpenAfterwardsStartsAFreshFolderAndTakesItsLock) {
  ServerAccount acct;
  ASSERT_NE(acct.server, nullptr);
  TempDir t;
  TestApp ta(t / "data");
  App& app = *ta.app;
  acct.Serve(app);
  ASSERT_THAT(app.ClaimFolder(), IsOk());
  InProcess s(app);
  ASSERT_EQ(ErrorOf(s.Call(Request("1", "open", OpenParams(KeyOf(3), acct.a)))), "ok");
  ASSERT_THAT(app.settings.WriteConfig({Account("a")}, {RuleOf("r1", "a", "a")}, 0), IsOk());
  ASSERT_EQ(ResultOf(s.Call(Request("2", "turnOff"))), R"({"ok":true})");
  EXPECT_FALSE(fsys::exists(t / "data"));

  ASSERT_EQ(ErrorOf(s.Call(Request("3", "open", OpenParams(KeyOf(5), acct.a)))), "ok");
  EXPECT_EQ(ResultOf(s.Call(Request("4", "getRules"))), "[]");
  EXPECT_TRUE(fsys::exists(t / "data/.lock"));
  auto second = LockDir(t / "data");
  ASSERT_FALSE(second);
  EXPECT_THAT(second.error(), IsError(ErrDirLocked));
}

}  // namespace
}  // namespace vn::pw::service::testing
