// Writes into the account's own vault, on disk: an approved copy rule creating n items in the
// vault (its writes batched: one copy of the document and one vault.enc save per batch) beside
// the same rule into an in-memory connector, so the difference is the vault's share; beside
// that, one Update adding the same n entries (what an import does), and, to show the ratio, one
// save per write without a batch. The vault's server syncs around the run fail at once (nothing
// listens on the address).
//
// And a syncVault with nothing to send or pull, 10,000 entries, against the test account server
// on a loopback port, beside the sync core's own no-change Sync of the same document (the
// service adds its locking, the three-way fold and one vault.enc save).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account-server/server.h"
#include "base/context.h"
#include "client/collection.h"
#include "cmd/vn-passwords/app.h"
#include "cmd/vn-passwords/vault.h"
#include "cpu_time.h"
#include "keys/keys.h"
#include "member/device.h"
#include "pw/connector/vantrel/vantrel.h"
#include "pw/registry/registry.h"
#include "testing/pw/testconn.h"

namespace {

using namespace vn;
using namespace vn::pw;

std::map<std::string, std::shared_ptr<pw::testing::TestConnector>>& Conns() {
  static auto* m = new std::map<std::string, std::shared_ptr<pw::testing::TestConnector>>();
  return *m;
}

void RegisterKind() {
  static const bool done = [] {
    registry::Register("vaultbench",
                       [](const model::ConnectorConfig& cfg,
                          std::shared_ptr<model::Secrets>) -> Result<std::shared_ptr<model::Connector>> {
                         return std::shared_ptr<model::Connector>(Conns().at(cfg.id));
                       });
    return true;
  }();
  (void)done;
}

model::Item Login(int i) {
  model::Item it;
  it.type = "login";
  it.title = "Site " + std::to_string(i);
  it.username = "user" + std::to_string(i);
  it.password = "pw-" + std::to_string(i);
  it.urls = {"https://site" + std::to_string(i) + ".example.com"};
  return it;
}

// A service over a fresh folder with its key, an opened vault and the account "src".
struct Fixture {
  explicit Fixture(int n) {
    RegisterKind();
    dir = std::filesystem::temp_directory_path().string() + "/vn-vault-bench-XXXXXX";
    if (!::mkdtemp(dir.data())) std::abort();
    pw::testing::TestOptions so, to;
    so.id = "src", to.id = "tgt";
    auto src = pw::testing::NewTestConnector(so);
    for (int i = 0; i < n; i++) src->Put("a", Login(i));
    Conns()["src"] = src;
    Conns()["tgt"] = pw::testing::NewTestConnector(to);
    Conns()["tgt"]->AddContainer("b");
    auto made = service::NewApp(dir, false, service::Log([](std::string_view) {}));
    if (!made || made->app->settings.UseKey(Bytes(32, 1))) std::abort();
    app = std::move(made->app);
    app->vault.SetServer("http://127.0.0.1:1", "vantrel.invalid");
    client::Device d;
    d.Account = "bench";
    d.Keys = *member::NewDeviceKeys();
    d.Collections = {"vault"};
    if (app->vault.Open(d)) std::abort();
    model::ConnectorConfig a{.id = "src", .kind = "vaultbench"}, b{.id = "tgt", .kind = "vaultbench"};
    if (app->settings.WriteConfig({a, b}, {}, 0)) std::abort();
  }
  ~Fixture() {
    app.reset();
    Conns().clear();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  model::Rule Copy(std::string to, std::string container) {
    model::Rule r;
    r.id = "copy";
    r.name = "Copy";
    r.mode = "copy";
    r.enabled = true;
    r.source = {"src", "a"};
    r.target = {std::move(to), std::move(container)};
    return r;
  }
  std::string dir;
  std::unique_ptr<service::App> app;
};

double Seconds(const std::function<void()>& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Wall and CPU seconds of f(): on a machine busy with other work the wall times of a long run
// and a short one stretch differently, so the ratios are given in CPU time as well.
struct Spent {
  double wall = 0, cpu = 0;
  Spent& operator+=(const Spent& o) {
    wall += o.wall, cpu += o.cpu;
    return *this;
  }
};
Spent Measure(const std::function<void()>& f) {
  Spent s;
  const double c0 = vn::bench::ThreadCPUSeconds();
  s.wall = Seconds(f);
  s.cpu = vn::bench::ThreadCPUSeconds() - c0;
  return s;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// The approved copy of n items into the vault (the iteration's time), beside the same rule into
// the in-memory account and one Update adding the same entries, each on a fresh service.
// Each iteration pairs a vault run with a memory run, in alternating order so that which goes
// first is no part of the share; the share of an iteration is the difference of its pair. The
// share is small beside runs of most of a second, so the counters take the medians over the
// iterations: a neighbour's burst of work spoils one pair, not the figure.
void BM_CopyIntoVault(benchmark::State& st) {
  const int n = static_cast<int>(st.range(0));
  Spent vault_s, memory_s;
  std::vector<double> share_wall, share_cpu, update_wall, update_cpu;
  auto copy = [&](const char* to, const char* container) {
    Fixture f(n);
    service::SyncOutcome o;
    const Spent s =
        Measure([&] { o = f.app->runs.Sync(Context::Background(), true, "", false, f.Copy(to, container)); });
    if (o.err || !o.result.errors.empty() || o.result.applied < n) {
      fprintf(stderr, "vault bench: copy into %s applied %lld: %s\n", to, static_cast<long long>(o.result.applied),
              o.err ? o.err.Message().c_str() : o.result.errors.front().err.c_str());
      std::abort();
    }
    return s;
  };
  bool vault_first = true;
  for (auto _ : st) {
    Spent v, m;
    if (vault_first) {
      v = copy("vantrel", "imported");
      m = copy("tgt", "b");
    } else {
      m = copy("tgt", "b");
      v = copy("vantrel", "imported");
    }
    vault_first = !vault_first;
    Fixture f(0);
    std::vector<vault::Entry> entries;
    for (int i = 0; i < n; i++) entries.push_back(vantrel::EntryOf(Login(i)));
    const Spent u = Measure([&] {
      Error err = f.app->vault.state()->Update([&](vault::Doc& d) {
        for (auto& e : entries) d.Items.emplace(vault::NewID(), e);
        return Error();
      });
      if (err) std::abort();
    });
    vault_s += v;
    memory_s += m;
    share_wall.push_back(v.wall - m.wall);
    share_cpu.push_back(v.cpu - m.cpu);
    update_wall.push_back(u.wall);
    update_cpu.push_back(u.cpu);
    st.SetIterationTime(v.wall);
  }
  const double k = 1e3 / static_cast<double>(st.iterations());
  st.counters["run_ms"] = vault_s.wall * k;
  st.counters["same_rule_in_memory_ms"] = memory_s.wall * k;
  st.counters["vault_share_ms"] = Median(share_wall) * 1e3;
  st.counters["one_update_ms"] = Median(update_wall) * 1e3;
  st.counters["share_over_update"] = Median(share_wall) / Median(update_wall);
  st.counters["vault_share_cpu_ms"] = Median(share_cpu) * 1e3;
  st.counters["one_update_cpu_ms"] = Median(update_cpu) * 1e3;
  st.counters["share_over_update_cpu"] = Median(share_cpu) / Median(update_cpu);
}
BENCHMARK(BM_CopyIntoVault)
    ->Arg(10000)
    ->ArgName("items")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(12);

// The vault's own part of such a run, without the engine: n creates through the connector in
// one batch, its Flush, and the failing sync and summary that follow a run, beside one Update
// adding the same entries, each on a fresh service. Alternating which goes first keeps the
// order of the two out of the ratio.
void BM_VaultBatchAlone(benchmark::State& st) {
  const int n = static_cast<int>(st.range(0));
  std::vector<model::Item> items;
  std::vector<vault::Entry> entries;
  for (int i = 0; i < n; i++) {
    items.push_back(Login(i));
    entries.push_back(vantrel::EntryOf(items.back()));
  }
  Spent batch_s, update_s;
  auto batch = [&] {
    Fixture f(0);
    auto conn = f.app->connectors.Get("vantrel");
    auto* b = conn ? dynamic_cast<model::Batcher*>(conn->get()) : nullptr;
    if (!b) std::abort();
    return Measure([&] {
      b->BeginBatch();
      for (const auto& it : items)
        if (!(*conn)->Create(Context::Background(), "imported", it)) std::abort();
      if (b->Flush(Context::Background())) std::abort();
      IgnoreError(f.app->vault.Sync(Context::Background()), "nothing listens: fails at once");
      benchmark::DoNotOptimize(f.app->vault.Summary());
    });
  };
  auto update = [&] {
    Fixture f(0);
    return Measure([&] {
      Error err = f.app->vault.state()->Update([&](vault::Doc& d) {
        for (auto& e : entries) d.Items.emplace(vault::NewID(), e);
        return Error();
      });
      if (err) std::abort();
    });
  };
  bool batch_first = true;
  for (auto _ : st) {
    Spent b;
    if (batch_first) {
      b = batch();
      update_s += update();
    } else {
      update_s += update();
      b = batch();
    }
    batch_first = !batch_first;
    batch_s += b;
    st.SetIterationTime(b.wall);
  }
  const double k = 1e3 / static_cast<double>(st.iterations());
  st.counters["batch_ms"] = batch_s.wall * k;
  st.counters["one_update_ms"] = update_s.wall * k;
  st.counters["batch_over_update"] = batch_s.wall / update_s.wall;
  st.counters["batch_cpu_ms"] = batch_s.cpu * k;
  st.counters["one_update_cpu_ms"] = update_s.cpu * k;
  st.counters["batch_over_update_cpu"] = batch_s.cpu / update_s.cpu;
}
BENCHMARK(BM_VaultBatchAlone)
    ->Arg(10000)
    ->ArgName("items")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(6);

// n creates through the connector outside a batch: one copy of the document and one save each.
void BM_SavePerWrite(benchmark::State& st) {
  const int n = static_cast<int>(st.range(0));
  for (auto _ : st) {
    Fixture f(0);
    auto conn = f.app->connectors.Get("vantrel");
    if (!conn) std::abort();
    const double s = Seconds([&] {
      for (int i = 0; i < n; i++)
        if (!(*conn)->Create(Context::Background(), "imported", Login(i))) std::abort();
    });
    st.SetIterationTime(s);
    st.counters["per_write_ms"] = s * 1e3 / n;
  }
}
BENCHMARK(BM_SavePerWrite)->Arg(1000)->ArgName("items")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// A service whose vault is opened with a device of an account on the test server.
struct SyncFixture {
  explicit SyncFixture(int n) {
    vn::testing::ServerOptions o;
    o.pow_bits = 4;
    server = std::make_unique<vn::testing::AccountServer>(o);
    if (server->Start()) std::abort();
    base.BaseURL = server->BaseURL();
    base.Host = o.host;
    auto d = base.CreateAccount(Context::Background(), std::vector<std::string>{"vault"}, o.pow_bits,
                                keys::NewRecoverySecret());
    if (!d) std::abort();
    dev = *d;
    dir = std::filesystem::temp_directory_path().string() + "/vn-vault-sync-bench-XXXXXX";
    if (!::mkdtemp(dir.data())) std::abort();
    auto made = service::NewApp(dir, false, service::Log([](std::string_view) {}));
    if (!made || made->app->settings.UseKey(Bytes(32, 1))) std::abort();
    app = std::move(made->app);
    app->vault.SetServer(base.BaseURL, base.Host);
    if (app->vault.Open(dev)) std::abort();
    Error err = app->vault.state()->Update([&](vault::Doc& doc) {
      for (int i = 0; i < n; i++) doc.Items.emplace(vault::NewID(), vantrel::EntryOf(Login(i)));
      return Error();
    });
    if (err || app->vault.Sync(Context::Background())) std::abort();
  }
  ~SyncFixture() {
    app.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::unique_ptr<vn::testing::AccountServer> server;
  client::Client base;
  client::Device dev;
  std::string dir;
  std::unique_ptr<service::App> app;
};

// The counter one_save_ms is an Update that changes nothing: a copy of the document and one
// vault.enc save, the allowance a sync has beyond the collection's own.
void BM_NoChangeSyncVault(benchmark::State& st) {
  SyncFixture f(static_cast<int>(st.range(0)));
  double save_s = 0;
  for (auto _ : st) {
    if (f.app->vault.Sync(Context::Background())) std::abort();
    st.PauseTiming();
    save_s += Seconds([&] {
      if (f.app->vault.state()->Update([](vault::Doc&) { return Error(); })) std::abort();
    });
    st.ResumeTiming();
  }
  st.counters["one_save_ms"] = save_s * 1e3 / static_cast<double>(st.iterations());
}
BENCHMARK(BM_NoChangeSyncVault)->Arg(10000)->ArgName("items")->Unit(benchmark::kMillisecond);

// The anchor: the sync core's collection, restored from its last state, syncing the same document.
void BM_NoChangeCollectionSync(benchmark::State& st) {
  SyncFixture f(0);
  vault::Doc doc;
  for (int i = 0; i < st.range(0); i++) doc.Items.emplace(vault::NewID(), vantrel::EntryOf(Login(i)));
  std::optional<client::StateOf<client::VaultKind>> state;
  auto sync = [&] {
    client::VaultCollection coll = f.dev.Vault(f.base);
    if (state) coll.Restore(*state);
    auto out = coll.Sync(Context::Background(), doc);
    if (!out) std::abort();
    state = coll.State();
    return std::move(out->Merged);
  };
  doc = sync();
  for (auto _ : st) sync();
}
BENCHMARK(BM_NoChangeCollectionSync)->Arg(10000)->ArgName("items")->Unit(benchmark::kMillisecond);

}  // namespace
