// The bridge to 1Password's JavaScript SDK, over its pipes: with the real SDK (as `npm ci`
// installed it beside the built bridge), with a stand-in SDK module whose account is a
// FakeOnePassword (fakeop_relay.h), and with stand-ins of the bridge itself that misbehave
// (tests/data/onepassword/misbehaving-bridge.js).
#include "pw/connector/onepassword/bridge.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <thread>

#include "base/context.h"
#include "base/json/json.h"
#include "base/process.h"
#include "pw/connector/onepassword/connector.h"
#include "support/error_matchers.h"
#include "support/npm_peer.h"
#include "support/temp_dir.h"
#include "support/text_file.h"
#include "testing/pw/fakeop.h"
#include "testing/pw/fakeop_relay.h"

namespace vn::pw::onepassword {
namespace {

using namespace std::chrono_literals;
using model::ErrLocked;
using model::ErrNeedsUser;
using model::ErrNotInstalled;
using testing::FakeOnePassword;
using testing::FakeOnePasswordRelay;
using testing::OpCall;
using vn::testing::IsError;
using vn::testing::IsOk;

const std::string kBridgeDir = VN_BINDIR "/lib/vantrel/op-bridge";
const std::string kSDKMissing = "1password: connect failed: 1Password's client SDK isn't available on this system";

std::string Text(const Sentinel& s) { return s.text(); }

// A connector of this kind and token whose clients come from `factory` (the installed bridge
// when unset).
std::shared_ptr<Connector> NewConnector(std::string_view auth, std::string token,
                                        std::optional<ClientFactory> factory = std::nullopt) {
  model::ConnectorConfig cfg;
  cfg.id = "op";
  cfg.kind = "1password";
  cfg.op_auth = std::string(auth);
  cfg.op_account = "me@example.com";
  auto secrets = std::make_shared<model::MemSecrets>();
  if (!token.empty()) {
    EXPECT_FALSE(secrets->Set("op", "token", token));
  }
  auto c = Connector::New(cfg, secrets);
  EXPECT_TRUE(c) << c.error().Message();
  if (factory) (*c)->SetClientFactory(*factory);
  return *c;
}

// A stand-in of bridge.js that misbehaves in the given way.
BridgeOptions Misbehaving(std::string mode) {
  BridgeOptions o;
  o.script = VN_TESTDATA "/onepassword/misbehaving-bridge.js";
  o.extra_env = {"VN_MISBEHAVE=" + std::move(mode)};
  return o;
}

TEST(BridgeSetup, TheBridgeIsFoundBesideTheProgramsFolder) {
  // Test programs sit in <build>/tests as the programs sit in <build>/bin.
  EXPECT_EQ(std::filesystem::weakly_canonical(DefaultBridgeScript()),
            std::filesystem::weakly_canonical(kBridgeDir + "/bridge.js"));
  EXPECT_TRUE(std::filesystem::exists(DefaultBridgeScript()));

  vn::testing::TempDir t;
  EXPECT_EQ(FindNode(t.path()), FindNode(""));  // nothing there: the usual folders
  EXPECT_TRUE(FindNode("").has_value());
  std::string own = t / "node";
  vn::testing::WriteText(own, "#!/bin/sh\n");
  ::chmod(own.c_str(), 0755);
  EXPECT_EQ(FindNode(t.path()), own);
}

TEST(BridgeSetup, OnlyHarmlessVariablesReachTheBridge) {
  const std::vector<std::string> inherited = {"HOME=/home/me",
                                              "NODE_OPTIONS=--require /tmp/evil.js",
                                              "PATH=/usr/bin:/bin",
                                              "NODE_PATH=/tmp/modules",
                                              "OP_SERVICE_ACCOUNT_TOKEN=ops_leak",
                                              "BW_SESSION=abc",
                                              "VANTREL_PW_BW_MASTER=pw",
                                              "HOMEDIR=/x",
                                              "LANG=C.UTF-8",
                                              "novalue",
                                              "=odd"};
  EXPECT_EQ(BridgeEnvironment(inherited, {"EXTRA=1"}),
            (std::vector<std::string>{"HOME=/home/me", "PATH=/usr/bin:/bin", "LANG=C.UTF-8", "EXTRA=1"}));
}

// The bridge process sees neither the token nor what the service's environment holds beyond
// the short list: the stand-in answers with everything it can see.
TEST(BridgeSetup, NoSecretInTheBridgesArgumentsOrEnvironment) {
  BridgeOptions o = Misbehaving("echo");
  o.environment = {"PATH=/usr/bin:/bin", "HOME=/tmp", "NODE_OPTIONS=--require /nonexistent/evil.js",
                   "OP_SERVICE_ACCOUNT_TOKEN=ops_fromtheenvironment"};
  auto b = Bridge::Start(o);
  ASSERT_TRUE(b) << b.error().Message();
  Error err = (*b)->Open(Context::Background(), "service-account", "", "ops_secrettoken123");
  const std::string prefix = "1Password SDK bridge: ";
  ASSERT_TRUE(err.Message().starts_with(prefix)) << err.Message();
  auto seen = json::Parse(err.Message().substr(prefix.size()));
  ASSERT_TRUE(seen) << err.Message();
  std::vector<std::string> argv;
  for (const json::Value& a : seen->Find("argv")->items()) argv.push_back(a.AsString());
  ASSERT_EQ(argv.size(), 2u);
  EXPECT_EQ(argv[1], o.script);
  std::vector<std::string> env;
  for (const auto& m : seen->Find("env")->members()) env.push_back(m.key + "=" + m.value.AsString());
  EXPECT_EQ(env, (std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=/tmp", "VN_MISBEHAVE=echo"}));
  EXPECT_EQ(err.Message().find("ops_"), std::string::npos) << err.Message();
}

TEST(BridgeSetup, WithoutNodeOrTheBridgeTheSDKIsMissing) {
  struct Case {
    const char* name;
    BridgeOptions options;
  };
  BridgeOptions no_node;
  no_node.node = "/nonexistent/node";
  BridgeOptions no_script;
  no_script.script = "/nonexistent/op-bridge/bridge.js";
  BridgeOptions no_sdk;
  no_sdk.script = testing::BuiltBridgeScript();
  no_sdk.sdk_module = "/nonexistent/sdk.js";
  const Case cases[] = {{"node", no_node}, {"bridge", no_script}, {"sdk package", no_sdk}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = NewBridgeClient(Context::Background(), c.options, "service-account", "", "ops_x");
    ASSERT_FALSE(client);
    EXPECT_THAT(client.error(), IsError(ErrSDKMissing));
    auto conn = NewConnector(kAuthServiceAccount, "ops_x", BridgeFactory(c.options));
    Error err = conn->Status(Context::Background());
    EXPECT_EQ(err.Message(), kSDKMissing);
    EXPECT_FALSE(Is(err, ErrLocked));
  }
}

// ---- the real SDK -------------------------------------------------------------------------

TEST(BridgeRealSDK, AMalformedTokenGetsTheSDKsOwnRefusal) {
  VN_NEED_NPM_PEER(kBridgeDir, "@1password/sdk");
  // The installed bridge, found beside this program, with the pinned SDK.
  auto client = NewSDKClient(Context::Background(), "service-account", "", "ops_notarealtoken");
  ASSERT_FALSE(client);
  EXPECT_TRUE(client.error().Message().starts_with(
      "invalid service account token, please make sure you provide a valid service account token as parameter:"))
      << client.error().Message();

  // Through the connector, the invalid-token row: the account is locked until a new token.
  auto conn = NewConnector(kAuthServiceAccount, "ops_notarealtoken");
  Error err = conn->Status(Context::Background());
  EXPECT_THAT(err, IsError(ErrLocked));
  EXPECT_EQ(err.Message(), "1password: connect: " + Text(ErrLocked));
  // A token of no known form: the SDK's sentence, which names no error the engine knows.
  conn = NewConnector(kAuthServiceAccount, "not-a-token");
  EXPECT_EQ(conn->Status(Context::Background()).Message(),
            "1password: connect failed: invalid user input: encountered the following errors: service account "
            "token had invalid format");
}

TEST(BridgeRealSDK, DesktopIntegrationWithoutTheApp) {
  VN_NEED_NPM_PEER(kBridgeDir, "@1password/sdk");
  ASSERT_FALSE(DesktopAppInstalled()) << "this machine has the 1Password app";
  auto conn = NewConnector(kAuthDesktop, "");
  // Status looks for the app's integration library: the install sentence.
  Error status = conn->Status(Context::Background());
  EXPECT_THAT(status, IsError(ErrNotInstalled));
  EXPECT_TRUE(status.Message().starts_with("1Password app not found. Install it from ")) << status.Message();
  // Unlock opens the SDK client, which finds no app to talk to: the user has to act.
  Error err = conn->Unlock(Context::Background());
  EXPECT_THAT(err, IsError(ErrNeedsUser));
  EXPECT_EQ(err.Message(), "1password: connect: " + Text(ErrNeedsUser));
}

TEST(BridgeRealSDK, ARequestAfterCloseIsRefused) {
  VN_NEED_NPM_PEER(kBridgeDir, "@1password/sdk");
  auto b = Bridge::Start({});
  ASSERT_TRUE(b) << b.error().Message();
  const Context ctx;
  EXPECT_FALSE((*b)->Open(ctx, "service-account", "", "ops_notarealtoken").ok());
  EXPECT_THAT((*b)->Close(ctx), IsOk());
  auto vaults = (*b)->ListVaults(ctx);
  ASSERT_FALSE(vaults);
  EXPECT_EQ(vaults.error().Message(), "1Password SDK bridge: no 1Password client is open");
  EXPECT_EQ(MapErr("list vaults", vaults.error(), {}, false, "").Message(),
            "1password: list vaults failed: 1Password SDK bridge: no 1Password client is open");
  EXPECT_FALSE((*b)->Gone());
}

// ---- the stand-in SDK module ----------------------------------------------------------------

struct Relayed {
  std::shared_ptr<FakeOnePassword> fake = std::make_shared<FakeOnePassword>();
  FakeOnePasswordRelay relay{fake};
  Relayed() {
    fake->AddVault("v1", "Personal");
    fake->Put(Item("one"));
  }
  static sdk::Item Item(std::string title, std::string notes = "") {
    sdk::Item i;
    i.vault_id = "v1";
    i.title = std::move(title);
    i.category = "Login";
    i.notes = std::move(notes);
    i.fields = {testing::SDKField("password", "password", "Concealed", "pw")};
    return i;
  }
};

TEST(BridgeFakeSDK, CloseLetsTheClientGoAndOpenMakesANewOne) {
  Relayed r;
  auto b = Bridge::Start(r.relay.Options());
  ASSERT_TRUE(b);
  const Context ctx;
  ASSERT_THAT((*b)->Open(ctx, "service-account", "", "ops_faketoken"), IsOk());
  auto vaults = (*b)->ListVaults(ctx);
  ASSERT_TRUE(vaults) << vaults.error().Message();
  EXPECT_EQ(vaults->at(0).title, "Personal");
  EXPECT_EQ(r.fake->OpenedWith().token, "ops_faketoken");
  EXPECT_EQ(r.fake->OpenedWith().integration_name, "Vantrel");

  ASSERT_THAT((*b)->Close(ctx), IsOk());
  auto after = (*b)->ListItems(ctx, "v1");
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().Message(), "1Password SDK bridge: no 1Password client is open");
  ASSERT_THAT((*b)->Open(ctx, "desktop", "me@example.com", ""), IsOk());
  EXPECT_EQ(r.fake->OpenedWith().desktop->account_name, "me@example.com");
  EXPECT_THAT((*b)->Open(ctx, "desktop", "me@example.com", ""), ::testing::Not(IsOk()));
}

TEST(BridgeFakeSDK, DeleteItem) {
  Relayed r;
  const std::string id = r.fake->Put(Relayed::Item("two")).id;
  auto b = Bridge::Start(r.relay.Options());
  ASSERT_TRUE(b);
  const Context ctx;
  ASSERT_THAT((*b)->Open(ctx, "service-account", "", "ops_faketoken"), IsOk());
  ASSERT_THAT((*b)->DeleteItem(ctx, "v1", id), IsOk());
  EXPECT_FALSE(r.fake->Get("v1", id));
  EXPECT_EQ(r.fake->Log().back(), "DeleteItem v1/" + id);
  EXPECT_EQ((*b)->DeleteItem(ctx, "v1", id).Message(), "item " + id + " not found");
}

TEST(BridgeFakeSDK, AKilledBridgeFailsItsCallAndTheNextCallOpensAnother) {
  Relayed r;
  auto conn = NewConnector(kAuthServiceAccount, "ops_faketoken", r.relay.Factory());
  const Context ctx;
  ASSERT_TRUE(conn->Containers(ctx));

  // Killed while it serves a call: that call fails.
  r.fake->Hold(OpCall::ListVaults);
  Result<std::vector<model::Container>> during;
  std::thread call([&] { during = conn->Containers(ctx); });
  ASSERT_TRUE(r.fake->WaitHeld(OpCall::ListVaults, 60s));
  ASSERT_EQ(r.relay.Bridges().size(), 1u);
  ASSERT_EQ(::kill(r.relay.Bridges()[0]->pid(), SIGKILL), 0);
  call.join();
  r.fake->Release();
  ASSERT_FALSE(during);
  EXPECT_EQ(during.error().Message(), "1password: list vaults failed: " + Text(ErrBridgeExited));

  // The next call opens a new bridge, with the token read again.
  auto next = conn->Containers(ctx);
  ASSERT_TRUE(next) << next.error().Message();
  EXPECT_EQ(r.fake->Calls(OpCall::Open), 2);

  // Killed while idle: the next call does not even notice.
  const pid_t idle = r.relay.Bridges().back()->pid();
  ASSERT_EQ(::kill(idle, SIGKILL), 0);
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!r.relay.Bridges().back()->Gone() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  auto again = conn->Containers(ctx);
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_EQ(r.fake->Calls(OpCall::Open), 3);
  EXPECT_EQ(r.fake->OpenedWith().token, "ops_faketoken");
}

// A call that hangs ends at the caller's deadline, and the connector goes on with a new bridge.
// (The bridge's own limit, for callers without a deadline, is a row of BridgeAnswers below.)
TEST(BridgeFakeSDK, AHangPastTheCallsTimeOut) {
  Relayed r;
  auto conn = NewConnector(kAuthServiceAccount, "ops_faketoken", r.relay.Factory());
  ASSERT_TRUE(conn->Containers(Context::Background()));
  r.fake->Hold(OpCall::ListVaults);
  {
    auto [ctx, cancel] = WithTimeout(Context::Background(), 300ms);
    auto vaults = conn->Containers(ctx);
    ASSERT_FALSE(vaults);
    EXPECT_THAT(vaults.error(), IsError(ErrDeadlineExceeded));
    EXPECT_EQ(vaults.error().Message(), "1password: list vaults: context deadline exceeded");
  }
  r.fake->Release();
  auto items = conn->List(Context::Background(), "v1");
  ASSERT_TRUE(items) << items.error().Message();
  EXPECT_EQ(items->size(), 1u);
  EXPECT_EQ(r.fake->Calls(OpCall::Open), 2);
}

// Requests sent all at once and the input closed: the bridge writes every answer, a large one
// into a full pipe included, before it ends.
TEST(BridgeFakeSDK, AtTheEndOfItsInputTheBridgeWritesEveryAnswerBeforeEnding) {
  vn::testing::TempDir t;
  const std::string notes(4 << 20, 'n');
  vn::testing::WriteText(t / "seed.json", R"({"vaults":[{"id":"v1","title":"Personal"}],"items":[)"
                                          R"({"id":"big","vaultId":"v1","title":"Big","notes":")" +
                                              notes + R"("}]})");
  ProcessOptions po;
  po.argv = {*FindNode(""), testing::BuiltBridgeScript(), "--sdk", testing::FakeSDKModule()};
  po.env = std::vector<std::string>{"PATH=/usr/bin:/bin", "VN_FAKE_OP_SEED=" + (t / "seed.json")};
  po.stdin_mode = po.stdout_mode = StdioMode::Pipe;
  auto p = Process::Start(po);
  ASSERT_TRUE(p) << p.error().Message();
  ASSERT_THAT(p->WriteAll(R"({"jsonrpc":"2.0","id":1,"method":"open","params":{"auth":"service-account","account":"",)"
                          R"("token":"ops_x","integrationName":"Vantrel","integrationVersion":"1"}})"
                          "\n"
                          R"({"jsonrpc":"2.0","id":2,"method":"getItems","params":{"vaultId":"v1","itemIds":["big"]}})"
                          "\n"
                          R"({"jsonrpc":"2.0","id":3,"method":"listVaults"})"
                          "\n"),
              IsOk());
  p->CloseStdin();
  auto out = p->ReadAllStdout(60s);
  ASSERT_TRUE(out) << out.error().Message();
  auto st = p->Wait(60s);
  ASSERT_TRUE(st && st->Success());
  std::vector<std::string> lines;
  for (size_t at = 0, nl; (nl = out->find('\n', at)) != std::string::npos; at = nl + 1) {
    lines.push_back(out->substr(at, nl - at));
  }
  ASSERT_EQ(lines.size(), 3u) << out->size() << " bytes";
  EXPECT_NE(lines[1].find(R"("notes":")" + notes + R"(")"), std::string::npos);
  EXPECT_EQ(lines[2], R"({"jsonrpc":"2.0","id":3,"result":[{"id":"v1","title":"Personal"}]})");
}

// The bridge writes the SDK's Dates itself (faster than Node does): every time comes across as
// the instant it was, to the millisecond, leap days and times before 1970 (which go through
// Node's own writer) included.
TEST(BridgeFakeSDK, TimesComeAcrossAsTheyWere) {
  const int64_t cases[] = {
      1,               // 1970-01-01T00:00:00.001Z
      951868799999,    // 2000-02-29T23:59:59.999Z
      4107542400000,   // 2100-03-01T00:00:00.000Z (2100 has no 29 February)
      1767225600123,   // 2026-01-01T00:00:00.123Z
      1767311999999,   // 2026-01-01T23:59:59.999Z (the day's text written before, kept)
      9214646399999,   // 2261-12-31T23:59:59.999Z
      -1,              // 1969-12-31T23:59:59.999Z
      -5000000000000,  // 1811-07-23T15:06:40.000Z
  };
  Relayed r;
  std::vector<std::string> ids;
  for (int64_t ms : cases) {
    sdk::Item i = Relayed::Item("at " + std::to_string(ms));
    i.updated_at = Time::FromUnixMilli(ms);
    i.created_at = Time::FromUnixMilli(ms - 86400000);
    ids.push_back(r.fake->Put(i).id);
  }
  auto b = Bridge::Start(r.relay.Options());
  ASSERT_TRUE(b);
  const Context ctx;
  ASSERT_THAT((*b)->Open(ctx, "service-account", "", "ops_faketoken"), IsOk());
  auto items = (*b)->GetItems(ctx, "v1", ids);
  ASSERT_TRUE(items) << items.error().Message();
  ASSERT_EQ(items->size(), std::size(cases));
  for (size_t k = 0; k < std::size(cases); k++) {
    SCOPED_TRACE(items->at(k).title);
    EXPECT_EQ(items->at(k).updated_at, Time::FromUnixMilli(cases[k]));
    EXPECT_EQ(items->at(k).created_at, Time::FromUnixMilli(cases[k] - 86400000));
  }
}

// Text comes across as it was, whatever its characters and wherever it falls in an answer: in
// a listing long enough to be written in parts (the first half of its titles ASCII, the second
// mixed), in items larger than the bridge's buffers, alone and together.
TEST(BridgeFakeSDK, TextComesAcrossAsItWas) {
  const std::string titles[] = {
      "plain ASCII",
      "caf\xC3\xA9 na\xC3\xAFve",                 // Latin-1 letters: one byte each to Node, two in UTF-8
      "tea \xE2\x98\x95 \xE2\x82\xAC",            // beyond Latin-1
      "smile \xF0\x9F\x98\x80 \xF0\x9F\x8E\x89",  // beyond the BMP: surrogate pairs to Node
      "quote \" backslash \\ tab \t line\n",
  };
  std::string big_latin, big_astral;
  for (int i = 0; i < 100000; i++) big_latin += "\xC3\xA9";
  for (int i = 0; i < 40000; i++) big_astral += "\xF0\x9F\x98\x80";
  const std::vector<std::string> notes = {std::string(200 << 10, 'a'), big_latin, big_astral};
  Relayed r;
  std::map<std::string, std::string> title_of;  // id -> title
  for (int i = 0; i < 600; i++) {
    const std::string title = (i < 300 ? titles[0] : titles[i % std::size(titles)]) + " " + std::to_string(i);
    title_of[r.fake->Put(Relayed::Item(title)).id] = title;
  }
  std::vector<std::string> big_ids;
  for (const std::string& n : notes) big_ids.push_back(r.fake->Put(Relayed::Item("big", n)).id);
  auto b = Bridge::Start(r.relay.Options());
  ASSERT_TRUE(b);
  const Context ctx;
  ASSERT_THAT((*b)->Open(ctx, "service-account", "", "ops_faketoken"), IsOk());
  auto overviews = (*b)->ListItems(ctx, "v1");
  ASSERT_TRUE(overviews) << overviews.error().Message();
  ASSERT_EQ(overviews->size(), 1 + 600 + 3u);
  for (const sdk::ItemOverview& o : *overviews) {
    if (auto t = title_of.find(o.id); t != title_of.end()) {
      EXPECT_EQ(o.title, t->second);
    }
  }
  for (size_t k = 0; k < notes.size(); k++) {
    auto alone = (*b)->GetItems(ctx, "v1", {big_ids[k]});
    ASSERT_TRUE(alone) << alone.error().Message();
    ASSERT_EQ(alone->size(), 1u);
    EXPECT_EQ(alone->at(0).notes, notes[k]) << k;
  }
  auto together = (*b)->GetItems(ctx, "v1", big_ids);
  ASSERT_TRUE(together) << together.error().Message();
  ASSERT_EQ(together->size(), notes.size());
  for (size_t k = 0; k < notes.size(); k++) EXPECT_EQ(together->at(k).notes, notes[k]) << k;
}

TEST(BridgeFakeSDK, AnItemTooLargeForAnAnswerFailsItsListing) {
  Relayed r;
  r.fake->Put(Relayed::Item("huge", std::string(17 << 20, 'n')));
  auto conn = NewConnector(kAuthServiceAccount, "ops_faketoken", r.relay.Factory());
  auto items = conn->List(Context::Background(), "v1");
  ASSERT_FALSE(items);
  EXPECT_EQ(items.error().Message(), "1password: get items failed: " + Text(ErrBridgeTooLong));
  // The connector goes on with a new bridge.
  auto vaults = conn->Containers(Context::Background());
  ASSERT_TRUE(vaults) << vaults.error().Message();
}

// ---- a bridge that misbehaves -------------------------------------------------------------

TEST(BridgeAnswers, WhateverTheBridgeAnswersBecomesAnErrorOfTheCall) {
  struct Case {
    std::string mode;
    const Sentinel* want;
  };
  const Case cases[] = {
      {"garbage", &ErrBridgeGarbage}, {"wrong-id", &ErrBridgeGarbage}, {"half", &ErrBridgeGarbage},
      {"exit", &ErrBridgeExited},     {"silent", &ErrBridgeSilent},    {"long", &ErrBridgeTooLong},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    BridgeOptions o = Misbehaving(c.mode);
    if (c.want == &ErrBridgeSilent) o.call_limit = 300ms;
    auto b = Bridge::Start(o);
    ASSERT_TRUE(b) << b.error().Message();
    auto vaults = (*b)->ListVaults(Context::Background());
    ASSERT_FALSE(vaults);
    EXPECT_THAT(vaults.error(), IsError(*c.want));
    EXPECT_TRUE((*b)->Gone());
    EXPECT_THAT((*b)->ListVaults(Context::Background()).error(), IsError(ErrBridgeGone));
    EXPECT_EQ(MapErr("list vaults", vaults.error(), {}, false, "").Message(),
              "1password: list vaults failed: " + Text(*c.want));

    // Through the connector, opening the client.
    auto conn = NewConnector(kAuthServiceAccount, "ops_faketoken", BridgeFactory(o));
    EXPECT_EQ(conn->Status(Context::Background()).Message(), "1password: connect failed: " + Text(*c.want));
  }
}

// ---- requests sent ahead --------------------------------------------------------------------

// Takes the batches GetItemBatches hands over and counts the requests it sends.
struct Taken final : BatchReceiver {
  int sent = 0;
  int handed = 0;
  // The most requests sent and not yet handed over when another one went out.
  int most_ahead = 0;
  std::vector<std::string> items;  // "<title> <id>" of each item handed over, in order
  void Sending() override {
    most_ahead = std::max(most_ahead, sent - handed);
    sent++;
  }
  Error Take(std::vector<sdk::Item> batch) override {
    handed++;
    for (const sdk::Item& i : batch) items.push_back(i.title + " " + i.id);
    return {};
  }
};

// n batches of one id each: "i0", "i1", ... (padded to id_size bytes when given).
std::vector<std::vector<std::string>> OneIdBatches(int n, size_t id_size = 0) {
  std::vector<std::vector<std::string>> out;
  for (int k = 0; k < n; k++) {
    std::string id = "i" + std::to_string(k);
    if (id.size() < id_size) id.resize(id_size, 'x');
    out.push_back({id});
  }
  return out;
}

BridgeOptions Ahead(size_t ahead, int batches, std::string then = "") {
  BridgeOptions o = Misbehaving("ahead");
  o.extra_env.push_back("VN_AHEAD=" + std::to_string(ahead));
  o.extra_env.push_back("VN_BATCHES=" + std::to_string(batches));
  o.extra_env.push_back("VN_AHEAD_THEN=" + then);
  // A client that sent fewer requests ahead than the stand-in waits for would get no answer.
  o.call_limit = 60s;
  return o;
}

// The stand-in answers only once the expected number of requests is waiting (and ends when it
// sees more): the batches are fetched, in order, only when the client sends at least that many
// ahead; and it never has more than that many out when it sends the next.
TEST(BridgeAhead, KeepsAFewRequestsAheadAndHandsTheAnswersOverInOrder) {
  struct Case {
    int batches;
    size_t id_size;
    size_t ahead;  // what the stand-in expects
  };
  const Case cases[] = {
      {1, 0, kBridgeAhead},
      {2, 0, kBridgeAhead},
      {static_cast<int>(2 * kBridgeAhead + 1), 0, kBridgeAhead},
      // Requests this large fit the byte bound only one at a time.
      {4, kBridgeAheadBytes * 2 / 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.batches) + " batches of ids of " + std::to_string(c.id_size));
    auto b = Bridge::Start(Ahead(c.ahead, c.batches));
    ASSERT_TRUE(b) << b.error().Message();
    const auto batches = OneIdBatches(c.batches, c.id_size);
    Taken taken;
    ASSERT_THAT((*b)->GetItemBatches(Context::Background(), "v1", batches, taken), IsOk());
    std::vector<std::string> want;
    for (int k = 0; k < c.batches; k++) want.push_back("batch " + std::to_string(k) + " " + batches[k][0]);
    EXPECT_EQ(taken.items, want);
    EXPECT_EQ(taken.sent, c.batches);
    EXPECT_EQ(taken.most_ahead, std::min<int>(static_cast<int>(c.ahead), c.batches - 1));
    EXPECT_FALSE((*b)->Gone());
  }
}

// An answer out of order, or the bridge ending with requests still waiting: the call fails at
// once with the stream's error, nothing after it is handed over, and the bridge is gone.
TEST(BridgeAhead, AFailedStreamFailsEveryRequestStillWaiting) {
  struct Case {
    std::string then;
    const Sentinel* want;
    std::vector<std::string> handed;
  };
  const Case cases[] = {
      {"swap", &ErrBridgeGarbage, {}},
      {"exit", &ErrBridgeExited, {"batch 0 i0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.then);
    auto b = Bridge::Start(Ahead(kBridgeAhead, 6, c.then));
    ASSERT_TRUE(b) << b.error().Message();
    Taken taken;
    Error err = (*b)->GetItemBatches(Context::Background(), "v1", OneIdBatches(6), taken);
    EXPECT_THAT(err, IsError(*c.want));
    EXPECT_EQ(taken.items, c.handed);
    EXPECT_TRUE((*b)->Gone());
    EXPECT_THAT((*b)->GetItemBatches(Context::Background(), "v1", OneIdBatches(1), taken), IsError(ErrBridgeGone));
  }
}

// A deadline that passes while answers are due ends the call with the context's error: the
// bridge, out of step now, is gone, and nothing was handed over.
TEST(BridgeAhead, ADeadlineWhileAnswersAreDueEndsTheCall) {
  // The stand-in answers only once one request more than the client sends ahead is waiting.
  auto b = Bridge::Start(Ahead(kBridgeAhead + 1, 20));
  ASSERT_TRUE(b) << b.error().Message();
  auto [ctx, cancel] = WithTimeout(Context::Background(), 300ms);
  Taken taken;
  EXPECT_THAT((*b)->GetItemBatches(ctx, "v1", OneIdBatches(20), taken), IsError(ErrDeadlineExceeded));
  EXPECT_EQ(taken.sent, static_cast<int>(kBridgeAhead));
  EXPECT_TRUE(taken.items.empty());
  EXPECT_TRUE((*b)->Gone());
}

// One bridge fetches batch after batch for the whole of its life: a call after one whose receiver
// refused a batch (the answers still due read and dropped) hands over every batch of its own,
// in order, and nothing of the one before.
TEST(BridgeFakeSDK, BatchFetchesOneAfterAnotherOnOneBridge) {
  Relayed r;
  std::vector<std::vector<std::string>> batches;
  std::vector<std::string> want;
  for (int k = 0; k < 5; k++) {
    const sdk::Item put = r.fake->Put(Relayed::Item("item " + std::to_string(k)));
    batches.push_back({put.id});
    want.push_back(put.title + " " + put.id);
  }
  auto b = Bridge::Start(r.relay.Options());
  ASSERT_TRUE(b) << b.error().Message();
  auto [ctx, cancel] = WithTimeout(Context::Background(), 60s);
  ASSERT_THAT((*b)->Open(ctx, "service-account", "", "ops_faketoken"), IsOk());
  struct Refusing final : BatchReceiver {
    int taken = 0;
    void Sending() override {}
    Error Take(std::vector<sdk::Item>) override {
      taken++;
      return Errorf("full");
    }
  };
  for (int round = 0; round < 3; round++) {
    SCOPED_TRACE(round);
    Taken taken;
    ASSERT_THAT((*b)->GetItemBatches(ctx, "v1", batches, taken), IsOk());
    EXPECT_EQ(taken.items, want);
    Refusing refusing;
    EXPECT_EQ((*b)->GetItemBatches(ctx, "v1", batches, refusing).Message(), "full");
    EXPECT_EQ(refusing.taken, 1);
    EXPECT_FALSE((*b)->Gone());
  }
}

}  // namespace
}  // namespace vn::pw::onepassword
