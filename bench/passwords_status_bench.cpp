// The "status" answer of vantrel-passwords with 20 accounts, 50 rules and a state.enc of 50,000
// links, beside its anchor in the same run:
// - LoadState: opening and decoding the same state.enc alone, which every status does;
// - Status: the whole answer as the worker builds it (account rows from the 30-second health
//   cache, rule rows from the state, the JSON text).
// The goal is Status at most 1.5 times LoadState.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "base/context.h"
#include "cmd/vn-passwords/app.h"
#include "pw/engine/state.h"
#include "pw/registry/registry.h"
#include "pw/store/store.h"
#include "support/temp_dir.h"
#include "testing/pw/testconn.h"

namespace {

using namespace vn;
constexpr int kAccounts = 20;
constexpr int kRules = 50;
constexpr int kLinks = 50000;

std::string Hex64(int i, char tag) {
  std::string s = std::to_string(i) + tag;
  return std::string(64 - s.size(), '0') + s;
}

// A data folder with the configuration and the state, opened once for the whole run.
struct Fixture {
  Fixture() : dir("vnpw-status-bench") {
    pw::registry::Register("bench",
                           [](const pw::model::ConnectorConfig& cfg,
                              std::shared_ptr<pw::model::Secrets>) -> Result<std::shared_ptr<pw::model::Connector>> {
                             pw::testing::TestOptions o;
                             o.id = cfg.id;
                             o.kind = "bench";
                             return std::shared_ptr<pw::model::Connector>(pw::testing::NewTestConnector(o));
                           });
    auto made = pw::service::NewApp(dir.path(), false, pw::service::Log([](std::string_view) {}));
    if (!made) std::abort();
    app = std::move(made->app);
    if (app->settings.UseKey(Bytes(32, 9))) std::abort();
    std::vector<pw::model::ConnectorConfig> accounts;
    for (int i = 0; i < kAccounts; i++) accounts.push_back({.id = "acct" + std::to_string(i), .kind = "bench"});
    std::vector<pw::model::Rule> rules;
    pw::engine::State state = pw::engine::NewState();
    for (int r = 0; r < kRules; r++) {
      pw::model::Rule rule;
      rule.id = "rule" + std::to_string(r);
      rule.name = "Rule " + std::to_string(r);
      rule.source = {"acct" + std::to_string(r % kAccounts), "c1"};
      rule.target = {"acct" + std::to_string((r + 1) % kAccounts), "c2"};
      rule.mode = "mirror";
      rule.enabled = true;
      std::vector<pw::engine::Link> links;
      for (int i = r; i < kLinks; i += kRules)
        links.push_back({"s" + std::to_string(i), "t" + std::to_string(i), Hex64(i, 's'), Hex64(i, 't'), "m3:", "m3:"});
      pw::engine::RuleState& rs = state.Rule(rule);
      rs.links = pw::engine::Links(std::move(links));
      rs.last_run = rs.last_checked = Time::FromUnix(1767225600);
      rules.push_back(std::move(rule));
    }
    if (app->settings.WriteConfig(std::move(accounts), std::move(rules), 0)) std::abort();
    if (app->settings.store()->SaveState(state)) std::abort();
  }
  vn::testing::TempDir dir;
  std::unique_ptr<pw::service::App> app;
};

Fixture& Get() {
  static Fixture* f = new Fixture();
  return *f;
}

void LoadState(benchmark::State& st) {
  Fixture& f = Get();
  for (auto _ : st) {
    auto s = f.app->settings.store()->LoadState();
    if (!s || s->rules.size() != kRules) st.SkipWithError("load failed");
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(LoadState)->Unit(benchmark::kMillisecond);

void Status(benchmark::State& st) {
  Fixture& f = Get();
  const Context ctx = Context::Background();
  for (auto _ : st) {
    auto r = f.app->Dispatch(ctx, "status", "");
    if (!r) st.SkipWithError("status failed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(Status)->Unit(benchmark::kMillisecond);

}  // namespace
