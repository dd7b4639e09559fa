// The 1Password SDK connector's own costs, each beside its anchor in the same run:
//  - ToModel and ApplyUpdate of 10,000 items beside the engine's content hash of the same model
//    items (goal: each at most 2x the hash per item);
//  - a cold List of 5,000 items against the in-memory account with no latency beside ToModel of
//    those items: the connector's own time (the cold List less what the account spends answering
//    it, measured alone) has the goal of at most 1.5x; and a warm List (no request; goal: at most
//    5% of the cold);
//  - the same cold List (the vault list, the item list and 100 fetches of 50: every item listed
//    and got) through the real bridge program and a stand-in of the SDK's package holding the
//    same 5,000 items, beside the cold List in process: goal at most 2x. Twice: a new bridge's
//    first listing, and every request again on a bridge kept from listing to listing;
//  - a sync's listing of an unchanged vault by a connector kept from sync to sync (the vault list
//    read again, the items from its cache), in process and through the bridge.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/random.h"
#include "pw/connector/onepassword/bridge.h"
#include "pw/connector/onepassword/connector.h"
#include "pw/connector/onepassword/sdk_mapping.h"
#include "support/temp_dir.h"
#include "support/text_file.h"
#include "testing/pw/fakeop.h"
#include "testing/pw/fakeop_relay.h"

namespace {

namespace op = vn::pw::onepassword;
using vn::pw::model::Item;

using vn::pw::testing::SDKField;

// A login as people keep them: two websites, a one-time password and a few custom fields in two
// sections.
op::sdk::Item Sample(int i, std::string vault = "v1") {
  std::string n = std::to_string(i);
  op::sdk::Item it;
  it.id = "item" + n;
  it.vault_id = std::move(vault);
  it.title = "Account " + n;
  it.category = "Login";
  it.notes = "Notes for account " + n + ", kept for the benchmark.";
  it.tags = {"work", "tag" + std::to_string(i % 7)};
  it.version = 3;
  it.updated_at = vn::Time::FromUnix(1767225600 + i);
  it.websites = {{"https://login.example" + n + ".com", "website", "AnywhereOnWebsite"},
                 {"https://app.example" + n + ".com/sign-in", "app", "AnywhereOnWebsite"}};
  it.sections = {{"add more", ""}, {"sec" + n, "Security questions"}};
  it.fields = {SDKField("username", "username", "Text", "user" + n + "@example.com"),
               SDKField("password", "password", "Concealed", "correct horse battery " + n),
               SDKField("onetimepassword", "one-time password", "Totp", "JBSWY3DPEHPK3PXP", "add more"),
               SDKField("q1", "first pet", "Concealed", "rex " + n, "sec" + n),
               SDKField("q2", "birth city", "Concealed", "paris", "sec" + n),
               SDKField("pin", "PIN", "Concealed", std::to_string(1000 + i % 9000)),
               SDKField("mail", "recovery email", "Email", "r" + n + "@example.org")};
  return it;
}

std::vector<op::sdk::Item> Samples(int n) {
  std::vector<op::sdk::Item> out;
  out.reserve(n);
  for (int i = 0; i < n; i++) out.push_back(Sample(i));
  return out;
}

void BM_ContentHash10k(benchmark::State& state) {
  std::vector<Item> models;
  for (const auto& it : Samples(10000)) models.push_back(op::ToModel("op", it));
  for (auto _ : state) {
    for (const Item& m : models) benchmark::DoNotOptimize(m.Hash());
  }
}
BENCHMARK(BM_ContentHash10k)->Unit(benchmark::kMillisecond);

void BM_ToModel10k(benchmark::State& state) {
  std::vector<op::sdk::Item> items = Samples(10000);
  for (auto _ : state) {
    for (const auto& it : items) benchmark::DoNotOptimize(op::ToModel("op", it));
  }
}
BENCHMARK(BM_ToModel10k)->Unit(benchmark::kMillisecond);

void BM_ApplyUpdate10k(benchmark::State& state) {
  std::vector<op::sdk::Item> items = Samples(10000);
  std::vector<Item> models;
  for (const auto& it : items) {
    Item m = op::ToModel("op", it);
    m.password += "!";
    m.fields[0].value += "?";
    models.push_back(std::move(m));
  }
  vn::DeterministicRandom rng("bench");
  for (auto _ : state) {
    for (size_t i = 0; i < items.size(); i++) benchmark::DoNotOptimize(op::ApplyUpdate(items[i], models[i], rng));
  }
}
BENCHMARK(BM_ApplyUpdate10k)->Unit(benchmark::kMillisecond);

void BM_ToModel5k(benchmark::State& state) {
  std::vector<op::sdk::Item> items = Samples(5000);
  for (auto _ : state) {
    for (const auto& it : items) {
      Item m = op::ToModel("op", it);
      benchmark::DoNotOptimize(m);
    }
  }
}
BENCHMARK(BM_ToModel5k)->Unit(benchmark::kMillisecond);

struct Account {
  std::shared_ptr<vn::pw::testing::FakeOnePassword> fake = std::make_shared<vn::pw::testing::FakeOnePassword>();
  std::shared_ptr<vn::pw::model::MemSecrets> secrets = std::make_shared<vn::pw::model::MemSecrets>();
  Account(int n) {
    fake->AddVault("v1", "Personal");
    for (int i = 0; i < n; i++) fake->Put(Sample(i));
    vn::IgnoreError(secrets->Set("op", "token", "ops_bench"), "in memory");
  }
  std::shared_ptr<op::Connector> Connector() {
    vn::pw::model::ConnectorConfig cfg;
    cfg.id = "op";
    cfg.op_auth = "service-account";
    auto c = *op::Connector::New(cfg, secrets);
    c->SetClientFactory(fake->Factory());
    c->SetClock([f = fake] { return vn::Time::FromUnix(1767225600); });
    return c;
  }
};

// A new connector's first listing: vault list, item list, 100 batches of 50.
void BM_ListCold5k(benchmark::State& state) {
  Account a(5000);
  vn::Context ctx;
  for (auto _ : state) {
    state.PauseTiming();
    auto c = a.Connector();
    state.ResumeTiming();
    auto items = c->List(ctx, "v1");
    state.PauseTiming();  // not the freeing of the connector and its answer
    if (!items || items->size() != 5000) state.SkipWithError("listing failed");
    items = {};
    c.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ListCold5k)->Unit(benchmark::kMillisecond);

// What the in-memory account itself spends answering a cold listing's requests (the vault list,
// the item list, 100 batches of 50): the cold listing less this is the connector's own time.
void BM_AccountAnswersCold5k(benchmark::State& state) {
  Account a(5000);
  vn::Context ctx;
  for (auto _ : state) {
    benchmark::DoNotOptimize(a.fake->ListVaults(ctx));
    auto overviews = a.fake->ListItems(ctx, "v1");
    std::vector<std::string> batch;
    for (size_t at = 0; at < overviews->size(); at += 50) {
      batch.clear();
      for (size_t i = at; i < std::min(overviews->size(), at + 50); i++) batch.push_back((*overviews)[i].id);
      auto got = a.fake->GetItems(ctx, "v1", batch);
      benchmark::DoNotOptimize(got);
      state.PauseTiming();
      got = {};
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_AccountAnswersCold5k)->Unit(benchmark::kMillisecond);

// The same vault listed again within 30 s: no request.
void BM_ListWarm5k(benchmark::State& state) {
  Account a(5000);
  vn::Context ctx;
  auto c = a.Connector();
  if (!c->List(ctx, "v1")) state.SkipWithError("listing failed");
  int64_t before = c->Requests();
  for (auto _ : state) {
    auto items = c->List(ctx, "v1");
    benchmark::DoNotOptimize(items);
    state.PauseTiming();
    items = {};
    state.ResumeTiming();
  }
  if (c->Requests() != before) state.SkipWithError("a warm listing made requests");
}
BENCHMARK(BM_ListWarm5k)->Unit(benchmark::kMillisecond);

// What a connector kept for the service's life meets at each sync of a vault that has not
// changed: the vault list read again (its 30 s are past) and, the vault's content version being
// the one listed, the items answered from the connector's cache: one request.
void ListUnchanged(benchmark::State& state, op::Connector& c) {
  auto now = std::make_shared<int64_t>(1767225600);
  c.SetClock([now] { return vn::Time::FromUnix(*now); });
  vn::Context ctx;
  if (auto first = c.List(ctx, "v1"); !first || first->size() != 5000) state.SkipWithError("listing failed");
  const int64_t before = c.Requests();
  for (auto _ : state) {
    *now += 31;
    auto items = c.List(ctx, "v1");
    benchmark::DoNotOptimize(items);
    state.PauseTiming();
    if (!items || items->size() != 5000) state.SkipWithError("listing failed");
    items = {};
    state.ResumeTiming();
  }
  if (c.Requests() - before != static_cast<int64_t>(state.iterations())) {
    state.SkipWithError("not one request a listing");
  }
}

void BM_ListUnchanged5k(benchmark::State& state) {  // NOLINT(readability-identifier-naming): as its neighbours
  Account a(5000);
  ListUnchanged(state, *a.Connector());
}
BENCHMARK(BM_ListUnchanged5k)->Unit(benchmark::kMillisecond);

// The bridge's options for a stand-in of the SDK's package holding the account's records: it reads
// them from a file in `dir` once and answers from memory, so what is measured is the bridge and
// not a relay.
op::BridgeOptions SeededBridge(Account& a, const vn::testing::TempDir& dir) {
  vn::Context ctx;
  auto vaults = a.fake->ListVaults(ctx);
  auto overviews = a.fake->ListItems(ctx, "v1");
  std::vector<std::string> ids;
  for (const auto& o : *overviews) ids.push_back(o.id);
  auto items = a.fake->GetItems(ctx, "v1", ids);
  std::string seed = R"({"vaults":)" + *vn::json::Encode(*vaults) + R"(,"items":)" + *vn::json::Encode(*items) + "}";
  vn::testing::WriteText(dir / "seed.json", seed);
  op::BridgeOptions o;
  o.script = vn::pw::testing::BuiltBridgeScript();
  o.sdk_module = vn::pw::testing::FakeSDKModule();
  o.extra_env = {"VN_FAKE_OP_SEED=" + (dir / "seed.json")};
  return o;
}

// Opens clients on bridges made with `o`, noting the process of the last one in *pid.
op::ClientFactory NotingBridgeFactory(op::BridgeOptions o, pid_t* pid) {
  return [o = std::move(o), pid](const vn::Context& ctx, std::string_view auth, std::string_view account,
                                 std::string_view token) -> vn::Result<std::shared_ptr<op::API>> {
    VN_TRY(std::shared_ptr<op::Bridge> bridge, op::Bridge::Start(o));
    *pid = bridge->pid();
    if (vn::Error err = bridge->Open(ctx, auth, account, token)) return vn::Unexpected(std::move(err));
    return std::shared_ptr<op::API>(std::move(bridge));
  };
}

// The time every thread of process pid has run so far, in ms (what Linux tells in
// /proc/<pid>/task/<tid>/schedstat; 0 where it doesn't).
double RunMs(pid_t pid) {
  double ns = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "schedstat");
    double run = 0;
    if (in >> run) ns += run;
  }
  return ns / 1e6;
}

// Lists the vault once per iteration by a new connector whose client comes from `factory`, and
// reports the bridge process's own CPU per listing (bridge_cpu_ms; `pid` is the bridge's, set by
// the factory). With `open_first` each connector opens its client before the clock runs; with
// `requests` every listing must make that many requests.
void BridgeListings(benchmark::State& state, Account& a, const op::ClientFactory& factory, const pid_t& pid,
                    bool open_first, int64_t requests = 0) {
  vn::Context ctx;
  static std::string why;  // outlives the run, which keeps the text of a skip
  double bridge_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto c = a.Connector();
    c->SetClientFactory(factory);
    if (vn::Error err = open_first ? c->Status(ctx) : vn::Error()) {
      why = err.Message();
      state.SkipWithError(why.c_str());
    }
    const double ran = RunMs(pid);
    state.ResumeTiming();
    auto items = c->List(ctx, "v1");
    state.PauseTiming();
    bridge_ms += RunMs(pid) - ran;
    if (!items || items->size() != 5000 || (requests > 0 && c->Requests() != requests)) {
      why = !items ? items.error().Message() : items->size() != 5000 ? "short listing" : "not every request made";
      state.SkipWithError(why.c_str());
    }
    items = {};
    c.reset();
    state.ResumeTiming();
  }
  state.counters["bridge_cpu_ms"] = benchmark::Counter(bridge_ms, benchmark::Counter::kAvgIterations);
}

// The cold listing through the bridge: a new connector's first listing, on a bridge process of
// its own that has answered nothing but the opening of its client (started, and the client
// opened, before the clock runs).
void BM_BridgeListCold5k(benchmark::State& state) {
  Account a(5000);
  vn::testing::TempDir dir("vn-opbench");
  pid_t pid = 0;
  BridgeListings(state, a, NotingBridgeFactory(SeededBridge(a, dir), &pid), pid, true);
}
// CPU: the whole of this process (the batches' answers are read on a thread of their own), not
// the bridge's; bridge_cpu_ms: the bridge process's (Node's) own, every thread of it.
BENCHMARK(BM_BridgeListCold5k)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// Every request of a cold listing again, on a bridge process that has answered them before: one
// bridge (and its client) for the whole run, as a connector keeps its bridge for its life, and
// each listing made by a connector with nothing cached, so that the vault list, the item list
// and all 100 batches are asked for and read again. Its anchor is BM_ListCold5k, made the same
// way in process.
void BM_BridgeListAgain5k(benchmark::State& state) {  // NOLINT(readability-identifier-naming): as its neighbours
  Account a(5000);
  vn::Context ctx;
  vn::testing::TempDir dir("vn-opbench");
  pid_t pid = 0;
  auto bridge = NotingBridgeFactory(SeededBridge(a, dir), &pid)(ctx, "service-account", "", "ops_bench");
  if (!bridge) {
    static std::string why;
    why = bridge.error().Message();
    state.SkipWithError(why.c_str());
    return;
  }
  const std::shared_ptr<op::API> kept = *bridge;
  op::ClientFactory same = [kept](const vn::Context&, std::string_view, std::string_view, std::string_view) {
    return vn::Result<std::shared_ptr<op::API>>(kept);
  };
  BridgeListings(state, a, same, pid, false, 102);
}
BENCHMARK(BM_BridgeListAgain5k)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// A sync's listing of an unchanged vault (ListUnchanged) through the bridge; its anchor is
// BM_ListUnchanged5k.
void BM_BridgeListUnchanged5k(benchmark::State& state) {  // NOLINT(readability-identifier-naming): as its neighbours
  Account a(5000);
  vn::testing::TempDir dir("vn-opbench");
  pid_t pid = 0;
  auto c = a.Connector();
  c->SetClientFactory(NotingBridgeFactory(SeededBridge(a, dir), &pid));
  ListUnchanged(state, *c);
}
BENCHMARK(BM_BridgeListUnchanged5k)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// A batch answer as the bridge writes it.
struct BatchAnswer {
  vn::json::Raw id;
  op::sdk::ItemsGetAllResponse result;
  static constexpr auto kJsonFields =
      std::make_tuple(vn::json::Field("id", &BatchAnswer::id), vn::json::Field("result", &BatchAnswer::result));
};

// Of the bridge's cost, this side's share: reading the 100 batch answers of a cold listing
// (JSON of the SDK's records, as the bridge writes them) into the SDK's records, alone.
void BM_BridgeAnswersRead5k(benchmark::State& state) {
  Account a(5000);
  vn::Context ctx;
  auto overviews = a.fake->ListItems(ctx, "v1");
  std::vector<std::string> answers;
  for (size_t at = 0; at < overviews->size(); at += 50) {
    std::vector<std::string> batch;
    for (size_t i = at; i < std::min(overviews->size(), at + 50); i++) batch.push_back((*overviews)[i].id);
    answers.push_back(R"({"jsonrpc":"2.0","id":1,"result":)" + *vn::json::Encode(*a.fake->GetAll(ctx, "v1", batch)) +
                      "}");
  }
  for (auto _ : state) {
    for (const std::string& text : answers) {
      BatchAnswer answer;
      benchmark::DoNotOptimize(vn::json::Decode(text, answer));
      benchmark::DoNotOptimize(op::CollectItems(std::move(answer.result)));
    }
  }
}
BENCHMARK(BM_BridgeAnswersRead5k)->Unit(benchmark::kMillisecond);

// A listItems answer as the bridge writes it.
struct OverviewsAnswer {
  vn::json::Raw id;
  std::vector<op::sdk::ItemOverview> result;
  static constexpr auto kJsonFields =
      std::make_tuple(vn::json::Field("id", &OverviewsAnswer::id), vn::json::Field("result", &OverviewsAnswer::result));
};

// This side's share of the item list's answer in a cold listing (the one step no other work
// overlaps): reading the 5,000 overviews.
void BM_BridgeOverviewsRead5k(benchmark::State& state) {
  Account a(5000);
  vn::Context ctx;
  const std::string text =
      R"({"jsonrpc":"2.0","id":3,"result":)" + *vn::json::Encode(*a.fake->ListItems(ctx, "v1")) + "}";
  for (auto _ : state) {
    OverviewsAnswer answer;
    benchmark::DoNotOptimize(vn::json::Decode(text, answer));
  }
}
BENCHMARK(BM_BridgeOverviewsRead5k)->Unit(benchmark::kMillisecond);

}  // namespace
