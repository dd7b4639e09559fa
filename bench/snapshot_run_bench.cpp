// The whole screenshot run (vantrel-app --snapshot over the demo vantrel-passwords, from the
// start of the process to its exit), beside its anchor: the sum of the run's settle times, the
// time the run spends waiting by design (0.2 s for each of the 16 images of the first part, 0.5 s
// or 2.5 s for the password images: 3.2 s and 19.5 s). Goal: an overhead (the counter
// "overhead_s", the run less its settle times) under 10 s on two cores, e.g.
//   taskset -c 0-1 build/bench/bench/snapshot_run_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/process.h"

namespace {

constexpr double kFirstPartSettle = 16 * 0.2;
constexpr double kPasswordsSettle = 24 * 0.5 + 3 * 2.5;

std::string FreshSnapshotDir() {
  std::string t = std::filesystem::temp_directory_path().string() + "/vn-snapshot-bench-XXXXXX";
  if (::mkdtemp(t.data()) == nullptr) std::abort();
  return t;
}

// One run, its wall time in seconds; negative when it failed.
double SnapshotRunOnce() {
  const std::string dir = FreshSnapshotDir();
  std::vector<std::string> env = {"PATH=/usr/bin:/bin",
                                  "HOME=" + dir + "/home",
                                  "XDG_CONFIG_HOME=" + dir + "/home/.config",
                                  "XDG_RUNTIME_DIR=" + dir + "/run",
                                  "TMPDIR=" + dir,
                                  "TZ=UTC",
                                  "LANG=C.UTF-8",
                                  "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/vantrel-bench-bus",
                                  std::string("VANTREL_PASSWORDS_BIN=") + VN_PASSWORDS_BIN};
  std::filesystem::create_directories(dir + "/run");
  vn::ProcessOptions o;
  o.argv = {VN_APP_BIN, "--snapshot", dir + "/out"};
  o.env = env;
  o.stdout_mode = vn::StdioMode::Null;
  o.stderr_mode = vn::StdioMode::Null;
  const auto start = std::chrono::steady_clock::now();
  vn::Result<vn::Process> p = vn::Process::Start(o);
  if (!p) return -1;
  vn::Result<vn::ExitStatus> st = p->Wait(std::chrono::minutes(10));
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return st && st->Success() ? took : -1;
}

void SnapshotSettleTimesAnchor(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(kFirstPartSettle + kPasswordsSettle);
  state.counters["settle_s"] = kFirstPartSettle + kPasswordsSettle;
}
BENCHMARK(SnapshotSettleTimesAnchor)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

void SnapshotWholeRun(benchmark::State& state) {
  double took = 0;
  for (auto _ : state) {
    took = SnapshotRunOnce();
    if (took < 0) {
      state.SkipWithError("the run failed");
      return;
    }
    state.SetIterationTime(took);
  }
  state.counters["overhead_s"] = took - (kFirstPartSettle + kPasswordsSettle);
}
BENCHMARK(SnapshotWholeRun)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
