// Bitwarden's own command-line client (the npm package @bitwarden/cli, pinned in
// peer/package-lock.json and installed by ./run test) run by the runner and the session code,
// its data folder under a test folder and its server an address that refuses connections. Without
// the package the rows fail, saying why.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "base/process.h"
#include "pw/connector/bitwarden/connector.h"
#include "pw/connector/bitwarden/fakebw.h"
#include "support/error_matchers.h"
#include "support/npm_peer.h"
#include "support/temp_dir.h"
#include "support/text_file.h"

namespace vn::pw::bitwarden {
namespace {

using vn::testing::IsError;
using vn::testing::IsOk;

const std::string kPeerDir = VN_TESTDATA "/../pw/connector/bitwarden/peer";
const std::string kBw = kPeerDir + "/node_modules/.bin/bw";
const std::string kPackage = "@bitwarden/cli";

// An HTTPS address on this machine where nothing listens: the port stays bound here, never
// listened on, so connections to it are refused for as long as the test runs.
class RefusingServer {
 public:
  RefusingServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      std::abort();
    }
    url_ = "https://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  }
  ~RefusingServer() { ::close(fd_); }
  const std::string& URL() const { return url_; }

 private:
  int fd_ = -1;
  std::string url_;
};

// The real bw for one test: its own data folder, secrets and a server that refuses.
struct RealBw {
  vn::testing::TempDir dir{"vn-realbw"};
  RefusingServer server;
  std::shared_ptr<model::MemSecrets> secrets = std::make_shared<model::MemSecrets>();
  std::shared_ptr<Connector> conn;

  RealBw() {
    model::ConnectorConfig cfg;
    cfg.id = "bw-real";
    cfg.kind = "bitwarden";
    cfg.bw_server = server.URL();
    Options o;
    o.bw_path = kBw;
    o.data_dir = DataDir();
    // bw is a Node program: the child's PATH must reach node.
    o.environment = std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=" + dir.path()};
    auto c = Connector::New(cfg, secrets, std::move(o));
    if (!c) std::abort();
    conn = *c;
  }
  std::string DataDir() const { return dir / "data"; }
  std::string DataFile() const { return dir / "data/data.json"; }
};

// bw run directly, with its data folder under the test's.
RunResult RunBw(const std::string& data_dir, std::vector<std::string> args) {
  RunSpec r;
  r.argv = {kBw};
  r.argv.insert(r.argv.end(), args.begin(), args.end());
  r.env = std::vector<std::string>{"PATH=/usr/bin:/bin", "BITWARDENCLI_APPDATA_DIR=" + data_dir};
  auto res = RunProgram(Context::Background(), r);
  EXPECT_TRUE(res) << res.error().Message();
  return res ? *res : RunResult{};
}

TEST(RealBw, ThePinnedClientSignedOut) {
  VN_NEED_NPM_PEER(kPeerDir, kPackage);
  vn::testing::TempDir t;
  RunResult version = RunBw(t / "data", {"--version"});
  EXPECT_EQ(version.out, "2026.9.0\n");
  RunResult status = RunBw(t / "data", {"status", "--raw"});
  EXPECT_TRUE(status.status.Success());
  EXPECT_EQ(status.out, R"({"serverUrl":null,"lastSync":null,"status":"unauthenticated"})");

  // The runner's own reading of bw's status answer.
  RealBw bw;
  auto state = bw.conn->State(Context::Background());
  ASSERT_TRUE(state) << state.error().Message();
  EXPECT_EQ(*state, "unauthenticated");
}

TEST(RealBw, LockAndLogoutSignedOut) {
  VN_NEED_NPM_PEER(kPeerDir, kPackage);
  RealBw bw;
  // bw lock says "You are not logged in.": locked.
  Error lock = bw.conn->Lock(Context::Background());
  EXPECT_THAT(lock, IsError(model::ErrLocked));
  EXPECT_EQ(lock.Message(), "bitwarden lock: " + std::string(model::ErrLocked.Message()));
  ASSERT_TRUE(std::filesystem::exists(bw.DataDir()));
  // Signing out an account bw doesn't know is no failure; the data folder goes.
  EXPECT_THAT(bw.conn->Logout(Context::Background()), IsOk());
  EXPECT_FALSE(std::filesystem::exists(bw.DataDir()));
}

TEST(RealBw, LoginWithAMadeUpKeyAgainstAServerThatRefuses) {
  VN_NEED_NPM_PEER(kPeerDir, kPackage);
  // A user key (bw tries the server, which refuses) and an organisation's (bw refuses it
  // itself): either way bw's text may carry anything, so it is withheld.
  for (std::string id : {"user.00000000-0000-0000-0000-000000000000", "organization.made-up"}) {
    SCOPED_TRACE(id);
    RealBw bw;
    Error err = bw.conn->Login(Context::Background(), id, "made-up-secret");
    EXPECT_EQ(err.Message(), "bitwarden login failed (bw output withheld: may contain vault data)");
    EXPECT_FALSE(bw.secrets->Get("bw-real", kClientIDSecret));
    // `config server` took: bw's own file names the address.
    EXPECT_NE(vn::testing::ReadText(bw.DataFile()).find(bw.server.URL()), std::string::npos);
    EXPECT_EQ(err.Message().find("made-up-secret"), std::string::npos);
  }
}

TEST(RealBw, ItsDataFileIsSealedAndOpenedAgainByteForByte) {
  VN_NEED_NPM_PEER(kPeerDir, kPackage);
  RealBw bw;
  // Without a seal and open pair bw's file stays plain: what bw itself wrote.
  EXPECT_FALSE(bw.conn->Login(Context::Background(), "user.made-up", "made-up-secret").ok());
  const std::string plain = vn::testing::ReadText(bw.DataFile());
  ASSERT_NE(plain.find(bw.server.URL()), std::string::npos) << plain;

  ASSERT_THAT(bw.conn->SetAtRest(testing::TagSeal("k"), testing::TagOpen("k")), IsOk());
  EXPECT_FALSE(std::filesystem::exists(bw.DataFile()));
  auto open = [&]() -> std::string {
    std::string sealed = vn::testing::ReadText(bw.DataFile() + ".enc");
    auto bytes =
        testing::TagOpen("k")(ByteView(reinterpret_cast<const uint8_t*>(sealed.data()), sealed.size()), "bw:bw-real");
    EXPECT_TRUE(bytes) << bytes.error().Message();
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
  };
  EXPECT_EQ(open(), plain);

  // The next run gets the file back: bw still knows its server and its own identity.
  auto state = bw.conn->State(Context::Background());
  ASSERT_TRUE(state) << state.error().Message();
  EXPECT_EQ(*state, "unauthenticated");
  EXPECT_FALSE(std::filesystem::exists(bw.DataFile()));
  EXPECT_EQ(open(), plain);
}

}  // namespace
}  // namespace vn::pw::bitwarden
