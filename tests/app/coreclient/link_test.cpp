// The whole link against the real vantrel-core: found through the environment, started on
// the first call, killed in the middle of a sync held by the loopback test account server,
// started again with the next id, and stopped.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "coreclient/rpc_core.h"
#include "helpers.h"
#include "support/error_matchers.h"
#include "support/temp_dir.h"
#include "vnmac/server.h"

namespace vn::app {
namespace {

using vn::testing::IsError;

using app::testing::Await;
using app::testing::CoreBinary;
using app::testing::Future;
using app::testing::IdleWithin;
using app::testing::Lines;
using std::chrono::milliseconds;
using std::chrono::seconds;

class LinkTest : public ::testing::Test {
 protected:
  // The environment of a development build that points vantrel-core into the test's folder.
  Environment Env() const {
    return {{"VANTREL_CORE_BIN", CoreBinary()}, {"VANTREL_DIR", tmp / "state"}, {"VANTREL_SAFARI", tmp / "Safari"}};
  }
  RPCCore Core(std::shared_ptr<RPCClient> client) { return RPCCore(std::move(client), on); }
  void Stop(RPCCore& core) {
    std::promise<void> stopped;
    core.Stop([&] { stopped.set_value(); });
    stopped.get_future().wait();
  }

  vn::testing::TempDir tmp{"link"};
  std::shared_ptr<MemoryLogSink> sink = std::make_shared<MemoryLogSink>();
  std::shared_ptr<Executor> on = std::make_shared<InlineExecutor>();
};

// version, status, newSecret and sync (no account yet) through a wrapper script, named by
// VANTREL_CORE_BIN, that records the program's input: ids 1 to 4, one line each.
TEST_F(LinkTest, FirstCallsThroughARecordingWrapper) {
  const std::string wrapper = tmp / "core.sh", input = tmp / "input.log";
  std::ofstream(wrapper) << "#!/bin/sh\ntee -a '" << input << "' | '" << CoreBinary() << "' \"$@\"\n";
  ::chmod(wrapper.c_str(), 0755);
  Environment env = Env();
  env["VANTREL_CORE_BIN"] = wrapper;
  Result<RPCClient::Launch> launch = RPCClient::Locate(env, false, "");
  ASSERT_TRUE(launch) << launch.error().Message();
  EXPECT_EQ(launch->executable, wrapper);
  EXPECT_EQ(launch->arguments, (std::vector<std::string>{"--dir", tmp / "state", "--safari", tmp / "Safari"}));
  auto client = RPCClient::Make(*launch, {.log = sink});
  RPCCore core = Core(client);

  Result<std::string> version = Await<std::string>([&](auto d) { core.Version(std::move(d)); });
  ASSERT_TRUE(version) << version.error().Message();
  EXPECT_FALSE(version->empty());
  Result<CoreStatus> status = Await<CoreStatus>([&](auto d) { core.Status(std::move(d)); });
  ASSERT_TRUE(status) << status.error().Message();
  EXPECT_FALSE(status->account);
  EXPECT_EQ(status->safari.path, tmp / "Safari");
  EXPECT_FALSE(status->safari.readable);
  Result<NewSecret> secret = Await<NewSecret>([&](auto d) { core.NewSecret(std::move(d)); });
  ASSERT_TRUE(secret) << secret.error().Message();
  EXPECT_EQ(secret->words.size(), 24u);
  Result<SyncResult> sync = Await<SyncResult>([&](auto d) { core.Sync(false, std::move(d)); });
  ASSERT_FALSE(sync);
  EXPECT_THAT(sync.error(), IsError(ErrCoreNoAccount));
  EXPECT_EQ(sync.error().Message(), "This Mac isn't set up with a Vantrel account yet.");

  EXPECT_EQ(Lines(input), (std::vector<std::string>{
                              R"({"jsonrpc":"2.0","id":1,"method":"version","params":{}})",
                              R"({"jsonrpc":"2.0","id":2,"method":"status","params":{}})",
                              R"({"jsonrpc":"2.0","id":3,"method":"newSecret","params":{}})",
                              R"({"jsonrpc":"2.0","id":4,"method":"sync","params":{}})",
                          }));
  // One public summary per request reached the log under "core".
  ASSERT_TRUE(sink->WaitFor(4, seconds(10)));
  for (const LogEntry& e : sink->Entries()) {
    EXPECT_EQ(e.category, "core");
    EXPECT_TRUE(e.is_public) << e.text;
  }
  Stop(core);
  EXPECT_TRUE(IdleWithin(*client, seconds(10)));
  EXPECT_EQ(client->Inspect().exits, 0u);
}

// With the loopback account server: create, then a sync that the server holds while the test
// kills the program; the call fails with the exit status, the next call starts the program
// again with the next id, and sync and devices work. stop's exit is not counted; a new client
// numbers from 1 again.
TEST_F(LinkTest, KilledInTheMiddleOfASync) {
  vn::mac::testing::TestServer server;
  ASSERT_TRUE(server.server);
  std::filesystem::create_directories(tmp / "Safari");
  std::filesystem::copy_file(std::string(VN_TESTDATA) + "/safaribm/minimal.bplist", tmp / "Safari/Bookmarks.plist");
  Environment env = Env();
  env["VANTREL_API"] = server.url;
  env["VANTREL_POW"] = std::to_string(vn::mac::testing::kTestPoW);
  Result<RPCClient::Launch> launch = RPCClient::Locate(env, false, "");
  ASSERT_TRUE(launch) << launch.error().Message();
  EXPECT_EQ(launch->arguments, (std::vector<std::string>{"--dir", tmp / "state", "--api", server.url, "--pow", "8",
                                                         "--safari", tmp / "Safari"}));
  auto client = RPCClient::Make(*launch, {.log = sink});
  RPCCore core = Core(client);

  Result<NewSecret> secret = Await<NewSecret>([&](auto d) { core.NewSecret(std::move(d)); });
  ASSERT_TRUE(secret) << secret.error().Message();
  std::string words;
  for (const std::string& w : secret->words) words += (words.empty() ? "" : " ") + w;
  Result<JSONValue> identity = Await<JSONValue>([&](auto d) { core.Create(words, std::move(d)); });
  ASSERT_TRUE(identity) << identity.error().Message();
  ASSERT_TRUE(identity->Member("Collections"));

  // The sync reads the log, then pulls; the pull is held until the program is gone.
  server->DelayNext("/v1/pull", 1, seconds(60));
  Future<SyncResult> held;
  core.Sync(false, held.done());
  ASSERT_TRUE(server->AwaitDelayed(1)) << "the sync's pull never reached the server";
  const pid_t first = client->Inspect().pid;
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  Result<SyncResult> killed = held.get();
  server->ReleaseDelayed();
  ASSERT_FALSE(killed);
  EXPECT_THAT(killed.error(), IsError(ErrCoreTransport));
  EXPECT_EQ(killed.error().Message(), "Vantrel's sync helper stopped unexpectedly (status 9).");
  EXPECT_EQ(client->Inspect().next_id, 4);

  Result<void> unlocked = Await<void>([&](auto d) { core.Unlock(*identity, std::move(d)); });
  ASSERT_TRUE(unlocked) << unlocked.error().Message();
  RPCClient::State st = client->Inspect();
  EXPECT_NE(st.pid, first);
  EXPECT_EQ(st.generation, 2);
  EXPECT_EQ(st.next_id, 5);
  EXPECT_EQ(st.exits, 1u);

  Result<SyncResult> synced = Await<SyncResult>([&](auto d) { core.Sync(false, std::move(d)); });
  ASSERT_TRUE(synced) << synced.error().Message();
  EXPECT_EQ(synced->status, "ok");
  Result<std::vector<Device>> devices = Await<std::vector<Device>>([&](auto d) { core.Devices(std::move(d)); });
  ASSERT_TRUE(devices) << devices.error().Message();
  ASSERT_EQ(devices->size(), 1u);
  EXPECT_TRUE((*devices)[0].thisDevice);

  Stop(core);
  ASSERT_TRUE(IdleWithin(*client, seconds(10)));
  EXPECT_EQ(client->Inspect().exits, 1u) << "stop's exit is not counted";

  // A new client starts its own program and numbers from 1; the account is still there.
  auto again = RPCClient::Make(*launch, {.log = sink});
  RPCCore core2 = Core(again);
  Result<CoreStatus> status = Await<CoreStatus>([&](auto d) { core2.Status(std::move(d)); });
  ASSERT_TRUE(status) << status.error().Message();
  EXPECT_TRUE(status->account);
  EXPECT_FALSE(status->unlocked);
  EXPECT_EQ(again->Inspect().next_id, 2);
  EXPECT_EQ(again->Inspect().generation, 1);
}

}  // namespace
}  // namespace vn::app
