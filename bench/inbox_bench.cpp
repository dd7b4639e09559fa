// A pass of the import folder watcher over 1,000 remembered files (files that are not exports,
// rejected once and unchanged since), beside its floor in the same run: a bare listing of the
// folder with an lstat of each entry. Goal: the pass at most 20 ms.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "base/context.h"
#include "base/fs.h"
#include "pw/inbox/watcher.h"
#include "support/temp_dir.h"

namespace {

struct Folder {
  vn::testing::TempDir t{"vn-inbox-bench"};
  vn::pw::inbox::Watcher w;
  Folder() {
    for (int i = 0; i < 1000; i++) {
      std::ofstream(t / ("note-" + std::to_string(i) + ".txt")) << "not an export " << i << "\n";
    }
    w.dir = t.path();
    w.now = [] { return vn::Time::FromUnix(4102444800); };  // every file is old enough
    for (int pass = 0; pass < 2; pass++) vn::IgnoreError(w.Scan(vn::Context::Background()), "set-up");
  }
};

Folder& Shared() {
  static Folder* f = new Folder();
  return *f;
}

void BM_ScanOf1000RememberedFiles(benchmark::State& state) {
  Folder& f = Shared();
  for (auto _ : state) {
    auto events = f.w.Scan(vn::Context::Background());
    if (!events || !events->empty()) state.SkipWithError("unexpected events");
  }
}
BENCHMARK(BM_ScanOf1000RememberedFiles)->Unit(benchmark::kMillisecond);

void BM_FloorListAndLstat(benchmark::State& state) {
  Folder& f = Shared();
  for (auto _ : state) {
    auto entries = vn::RealFS().ListDir(f.t.path());
    if (!entries) state.SkipWithError("listing failed");
    for (const auto& e : *entries) benchmark::DoNotOptimize(vn::RealFS().Lstat(f.t.path() + "/" + e.name));
  }
}
BENCHMARK(BM_FloorListAndLstat)->Unit(benchmark::kMillisecond);

}  // namespace
