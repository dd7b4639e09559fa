// Open and Save of whole KeePass databases of 10,000 and 50,000 entries (keepassxc-cli import of
// bench/make_kdbx_50k.py's document: KDBX 3.1, AES-256, AES-KDF of 1,000,000 rounds), beside the
// peers reading the same files in the same run:
//   - our Open, whole and on the derived key (no key derivation); goals without it: 10k in at
//     most 0.15 s, 50k in at most 0.8 s with a peak of at most 250 MB;
//   - our Save on the derived key (goal: at most 1.5 times Open without the key derivation);
//   - keepassxc-cli ls -R and a pykeepass open of the same file, as whole processes.
// The databases are made once and kept in the build folder (bench-data/).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "base/process.h"
#include "peak_memory.h"
#include "pw/kdbx/kdbx.h"

namespace {

using namespace vn;
using namespace vn::pw::kdbx;
namespace fs = std::filesystem;

constexpr const char* kPassword = "bench";

// A file that cannot be opened gives an empty string, not an error, so a failure only shows when
// the caller parses the bytes.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

fs::path Dir() { return VN_BENCH_DATA; }

// HOME lies inside the data folder, so the peers look for their settings there and not in the
// user's home. Get creates that folder before the first Run.
std::vector<std::string> Env() { return {"HOME=" + (Dir() / "home").string(), "LANG=C.UTF-8", "PATH=/usr/bin:/bin"}; }

// Feeds the input, then closes stdin so that the child sees its end. Stdout is drained before
// Wait, because a child listing 50,000 entries could fill the pipe and block without ever exiting.
// The output itself is dropped; true needs a complete read, an exit in time and a success status.
bool Run(std::vector<std::string> argv, const std::string& input) {
  ProcessOptions o;
  o.argv = std::move(argv);
  o.env = Env();
  o.stdin_mode = o.stdout_mode = StdioMode::Pipe;
  o.stderr_mode = StdioMode::Null;
  auto p = Process::Start(o);
  if (!p) return false;
  IgnoreError(p->WriteAll(input), "a failed peer fails below");
  p->CloseStdin();
  auto text = p->ReadAllStdout(std::chrono::minutes(10));
  auto status = p->Wait(std::chrono::minutes(10));
  return text && status && status->Success();
}

// `ok` is set last, so the other fields may be used only when it is true. `transformed` is the
// composite key after the file's own key derivation, which lets benchmarks open and save without
// paying for it again.
struct Input {
  bool ok = false;
  fs::path path;
  Bytes file;
  Key32 transformed;
};

Credentials Creds() {
  Credentials c;
  // 5 is the length of "bench" without its closing NUL, so it has to change together with
  // kPassword.
  c.password = Bytes(kPassword, kPassword + 5);
  return c;
}

const Input& Get(int entries) {
  static std::map<int, Input> cache;
  auto it = cache.find(entries);
  if (it != cache.end()) return it->second;
  // The entry goes in before any work, so a failed attempt stays cached with `ok` false and later
  // benchmarks of that size skip at once. Map nodes do not move, so references handed out earlier
  // survive the insertion of another size.
  Input& in = cache[entries];
  fs::path dir = Dir();
  fs::create_directories(dir / "home");
  // 10000 gives entries-10k.kdbx. The division drops the remainder, so sizes must be whole
  // thousands to get a file of their own.
  in.path = dir / ("entries-" + std::to_string(entries / 1000) + "k.kdbx");
  if (!fs::exists(in.path)) {
    std::fprintf(stderr, "making the %d-entry database with keepassxc-cli in %s\n", entries, dir.c_str());
    std::string script = (fs::path(VN_BENCH_DIR) / "make_kdbx_50k.py").string();
    auto gen =
        RunProgram({"/usr/bin/python3", script, std::to_string(entries)}, std::chrono::minutes(5), size_t{1} << 30);
    if (!gen || !gen->status.Success()) return in;
    fs::path src = dir / ("entries-" + std::to_string(entries / 1000) + "k.xml");
    // The temporary stream closes at the end of this statement, so the XML is fully written before
    // the import reads it.
    std::ofstream(src, std::ios::binary) << gen->out;
    std::string pw = std::string(kPassword) + "\n";
    if (!Run({"/usr/bin/keepassxc-cli", "import", "-q", "-p", src.string(), in.path.string()}, pw + pw)) return in;
  }
  std::string f = ReadFile(in.path);
  in.file.assign(f.begin(), f.end());
  auto h = ParseHeader(in.file);
  if (!h) return in;
  auto params = CheckKDF(h->kdf);
  auto composite = CompositeKey(Creds());
  if (!params || !composite) return in;
  // Derived once here, outside all timing loops, with the parameters from this file's header; the
  // key fits no file with another seed or round count.
  auto t = Transform(*params, *composite);
  if (!t) return in;
  in.transformed = *t;
  in.ok = true;
  return in;
}

// A macro because it declares `in` in the benchmark and returns from it. It has to stand before
// the timing loop, as the first Get may build the database.
#define VN_INPUT(state, n)                                                  \
  const Input& in = Get(n);                                                 \
  if (!in.ok) {                                                             \
    state.SkipWithError("no database (keepassxc-cli or python3 missing?)"); \
    return;                                                                 \
  }

void BM_Open(benchmark::State& state) {
  VN_INPUT(state, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto db = Open(in.file, Creds());
    if (!db) state.SkipWithError(db.error().Message().c_str());
    benchmark::DoNotOptimize(db);
  }
}
BENCHMARK(BM_Open)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_OpenWithoutKDF(benchmark::State& state) {
  VN_INPUT(state, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto db = Database::OpenWithTransformedKey(in.file, in.transformed);
    if (!db) state.SkipWithError(db.error().Message().c_str());
    benchmark::DoNotOptimize(db);
  }
  // Memory is measured on one extra open after the loop, which keeps the measuring out of the
  // reported time.
  state.counters["peak_MiB"] = bench::PeakExtraMiB([&] {
    auto db = Database::OpenWithTransformedKey(in.file, in.transformed);
    benchmark::DoNotOptimize(db);
  });
}
BENCHMARK(BM_OpenWithoutKDF)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

void BM_SaveWithoutKDF(benchmark::State& state) {
  VN_INPUT(state, static_cast<int>(state.range(0)));
  // Opened once outside the loop, so only saving is timed.
  auto db = Database::OpenWithTransformedKey(in.file, in.transformed);
  if (!db) return state.SkipWithError(db.error().Message().c_str());
  for (auto _ : state) {
    auto out = (*db)->SaveWithTransformedKey(in.transformed);
    if (!out) state.SkipWithError(out.error().Message().c_str());
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_SaveWithoutKDF)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

void BM_KeePassXCListAll(benchmark::State& state) {
  VN_INPUT(state, static_cast<int>(state.range(0)));
  for (auto _ : state)
    if (!Run({"/usr/bin/keepassxc-cli", "ls", "-R", "-q", in.path.string()}, std::string(kPassword) + "\n"))
      state.SkipWithError("keepassxc-cli ls failed");
}
// Wall-clock time matters here: the work runs in a child process, whose CPU time is not this
// process's own.
BENCHMARK(BM_KeePassXCListAll)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The password travels as an argument, so stdin stays empty.
void BM_PyKeePassOpen(benchmark::State& state) {
  VN_INPUT(state, static_cast<int>(state.range(0)));
  for (auto _ : state)
    if (!Run({"/usr/bin/python3", "-c",
              "import sys; from pykeepass import PyKeePass; PyKeePass(sys.argv[1], password=sys.argv[2])",
              in.path.string(), kPassword},
             ""))
      state.SkipWithError("pykeepass failed");
}
BENCHMARK(BM_PyKeePassOpen)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
