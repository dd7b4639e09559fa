// The demo core's scripted batch run: a core made with VANTREL_DEMO_BATCH=120 and an account,
// unlocked, then the seven syncs of the run (three batches with two waits between them)
// through CoreAPI on the fake scheduler, so only the core's own work is timed, never its
// delays. Beside it, the anchor: seven bare copies of a CoreStatus, the least any answer costs.
// Goal: the whole run under 1 ms; the delays are the only wait a user sees.
#include <benchmark/benchmark.h>

#include "model/demo_core.h"
#include "runtime/main_executor.h"
#include "runtime/scheduler.h"

namespace {

using namespace vn;
using namespace vn::app;

constexpr int kSyncs = 7;

MainExecutor& Exec() {
  static MainExecutor exec;
  return exec;
}

void BM_DemoBatchRun(benchmark::State& state) {
  auto scheduler = std::make_shared<FakeScheduler>(Exec());
  const FixedClock clock(Time::FromUnix(1'773'144'000));
  const Environment env = {{"HOME", "/home/ann"}, {"VANTREL_DEMO_ACCOUNT", "1"}, {"VANTREL_DEMO_BATCH", "120"}};
  for (auto _ : state) {
    DemoCore core(env, clock, scheduler);
    core.Unlock(DemoCore::DemoDevice(), [&](Result<void> r) {
      if (!r) state.SkipWithError("not unlocked");
    });
    int64_t written = 0;
    for (int i = 0; i < kSyncs; i++) {
      core.Sync(false, [&](Result<SyncResult> r) {
        if (!r) return state.SkipWithError("sync failed");
        written += r->changedSafari;
        benchmark::DoNotOptimize(*r);
      });
      scheduler->Advance(DemoCore::kSyncDelay);
    }
    if (written != 120) state.SkipWithError("the run did not write its 120 edits");
  }
  state.SetItemsProcessed(state.iterations() * kSyncs);
}

void BM_DemoBatchRun_StatusCopyAnchor(benchmark::State& state) {
  CoreStatus s;
  s.account = true;
  s.unlocked = true;
  s.safari.path = "/home/ann/Library/Safari";
  s.safari.readable = true;
  s.safari.iCloud = true;
  s.safari.bookmarks = 128;
  s.safari.iCloudState = "ok";
  s.lastSync = "2026-03-10T12:00:00Z";
  s.lastResult = SyncResult{"ok", std::nullopt, 128, 50, 0, true, 0, std::nullopt, 70, std::nullopt};
  s.pending = 70;
  s.passwords = false;
  for (auto _ : state) {
    for (int i = 0; i < kSyncs; i++) {
      CoreStatus copy = s;
      benchmark::DoNotOptimize(copy);
    }
  }
  state.SetItemsProcessed(state.iterations() * kSyncs);
}

BENCHMARK(BM_DemoBatchRun)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DemoBatchRun_StatusCopyAnchor)->Unit(benchmark::kMicrosecond);

}  // namespace
