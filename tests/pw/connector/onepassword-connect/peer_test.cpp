// 1Password's own Connect client (the npm package, pinned in peer/package-lock.json and installed
// by the test command) writes into our fake Connect server; our connector then reads what it
// wrote and repairs its misstored one-time password.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/context.h"
#include "base/json/json.h"
#include "base/process.h"
#include "pw/connector/onepassword-connect/connector.h"
#include "pw/connector/onepassword-connect/fakeserver.h"

namespace vn::pw::opconnect {
namespace {

// Shared by all sides: the fake server accepts it, the script gets it as an argument, and the
// connector reads it from its secrets.
constexpr const char* kPeerToken = "eyJhbGciOiJFUzI1NiJ9.eyJzdWIiOiJwZWVyIn0.c2ln";

std::string PeerDir() { return std::string(VN_TESTDATA) + "/../pw/connector/onepassword-connect/peer"; }

// Runs the peer script; its standard output.
std::string RunPeer(std::vector<std::string> args) {
  ProcessOptions o;
  // The script's own arguments follow its path, so the command ("create") comes first, then the
  // URL and the token.
  o.argv = {"/usr/bin/node", PeerDir() + "/peer.js"};
  for (auto& a : args) o.argv.push_back(std::move(a));
  o.stdout_mode = o.stderr_mode = StdioMode::Pipe;
  auto p = Process::Start(o);
  EXPECT_TRUE(p) << p.error().Message();
  if (!p) return "";
  auto out = p->ReadAllStdout(std::chrono::seconds(60));
  // Read only to explain a failed exit in the message below.
  auto err = p->ReadAllStderr(std::chrono::seconds(5));
  auto st = p->Wait(std::chrono::seconds(10));
  EXPECT_TRUE(st && st->Success()) << (err ? *err : "");
  // A failed run is recorded but doesn't stop the test here; an empty result then fails to parse
  // in the caller.
  return out.value_or("");
}

TEST(ConnectPeer, OnePasswordsClientWritesOurConnectorRepairs) {
  ASSERT_TRUE(std::filesystem::exists(PeerDir() + "/node_modules/@1password/connect"))
      << "the peer is installed by ./run test (npm ci in " << PeerDir() << ")";
  FakeServer srv{kPeerToken};
  srv.AddVault("family", "Family");
  srv.AddVault("private", "Private");
  auto port = srv.Listen("127.0.0.1", 0);
  ASSERT_TRUE(port);
  const std::string url = "http://127.0.0.1:" + std::to_string(*port);

  // The script prints one JSON object with the vault titles it read and the id of the item it
  // created.
  auto out = json::Parse(RunPeer({"create", url, kPeerToken}));
  ASSERT_TRUE(out);
  EXPECT_EQ(json::Encode(*out->Find("vaults")).value_or(""), R"(["Family","Private"])");
  std::string id = out->Find("id")->AsString();
  // The first id that the fake server hands out, so nothing else may create an item before the
  // script does.
  EXPECT_EQ(id, "newitem0000000000000000001");

  auto secrets = std::make_shared<model::MemSecrets>();
  // The secret is filed under the connector's id, so "c" has to match cfg.id below. Set returns an
  // error value that is false on success.
  ASSERT_FALSE(secrets->Set("c", "token", kPeerToken));
  model::ConnectorConfig cfg;
  cfg.id = "c";
  cfg.connect_url = url;
  auto c = Connector::New(cfg, secrets);
  ASSERT_TRUE(c);
  auto items = (*c)->List(Context::Background(), "family");
  ASSERT_TRUE(items) << items.error().Message();
  ASSERT_EQ(items->size(), 1u);
  model::Item m = items->front();
  EXPECT_EQ(m.type, "login");
  EXPECT_EQ(m.title, "Peer login");
  EXPECT_EQ(m.username, "peer-user");
  EXPECT_EQ(m.password, "peer-pass-1");
  EXPECT_EQ(m.urls, std::vector<std::string>{"https://peer.example"});
  EXPECT_EQ(m.tags, std::vector<std::string>{"peer"});
  EXPECT_EQ(m.totp, "otpauth://totp/peer?secret=JBFHX9CSUMMI2IFV");
  EXPECT_TRUE(m.repair);  // the server kept the id-less OTP field concealed

  // Only the password is changed; the repair of the one-time password has to come along with this
  // ordinary update.
  m.password = "peer-pass-2";
  auto updated = (*c)->Update(Context::Background(), m);
  ASSERT_TRUE(updated) << updated.error().Message();
  EXPECT_FALSE(updated->repair);
  EXPECT_EQ(updated->totp, m.totp);
  EXPECT_EQ(updated->password, "peer-pass-2");
  // Asks the server directly instead of through the connector, so that the check sees the stored
  // types and ids and not the mapped item.
  FakeResponse stored = srv.Serve({"GET", "/v1/vaults/family/items/" + id, std::string("Bearer ") + kPeerToken, ""});
  auto v = json::Parse(stored.body);
  ASSERT_TRUE(v);
  // Exactly one field may be of type OTP: none would mean that the repair wasn't stored, two that
  // it was added twice.
  int otp = 0;
  for (const json::Value& f : v->Find("fields")->items()) {
    if (f.Find("type")->AsString() == "OTP") {
      otp++;
      EXPECT_TRUE(f.Find("id")->AsString().starts_with("TOTP_")) << stored.body;
    }
  }
  EXPECT_EQ(otp, 1) << stored.body;
  c->reset();  // its kept-alive connection would hold the server's stop
  srv.Stop();
}

}  // namespace
}  // namespace vn::pw::opconnect
