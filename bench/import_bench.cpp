// Imports of password exports: Parse of a Chrome export of 50 MiB (about 430,000 records, one
// in five with a quoted note over two lines), and Detect on its first 64 KiB. The anchor is
// Python's C csv reader reading the same file into a list (bench/csv_anchor.py).
#include <benchmark/benchmark.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "peak_memory.h"
#include "pw/importer/importer.h"
#include "python_anchor.h"

namespace {

using namespace vn;

std::string MakeExport() {
  std::string out = "name,url,username,password,note\r\n";
  out.reserve(pw::importer::kMaxFileSize);
  std::string rec;
  for (int i = 0;; i++) {
    std::string n = std::to_string(i);
    rec = "Site " + n + ",https://www.site" + n + ".example.com/account/login,user.name" + n + "@mail.example.com,Pw!" +
          n + "-x7Kq2,";
    if (i % 5 == 0) rec += "\"Recovery: " + n + "-AB12\r\nPIN \"\"" + n + "\"\"\"";
    rec += "\r\n";
    if (out.size() + rec.size() > pw::importer::kMaxFileSize) break;
    out += rec;
  }
  return out;
}

struct Fixture {
  std::string dir, path, bytes;
  Fixture() {
    char tmpl[] = "/tmp/vn-import-bench-XXXXXX";
    dir = mkdtemp(tmpl);
    path = dir + "/Chrome Passwords.csv";
    bytes = MakeExport();
    std::ofstream(path, std::ios::binary) << bytes;
  }
  ~Fixture() { std::filesystem::remove_all(dir); }
};

const Fixture& Data() {
  static Fixture f;
  return f;
}

// The memory one Parse takes above the file itself.
void BM_ParsePeakMemory(benchmark::State& state) {
  const Fixture& fx = Data();
  double extra_mb = -1;
  for (auto _ : state) {
    extra_mb = bench::PeakExtraMiB([&] {
      auto r = pw::importer::Parse(fx.path, AsBytes(fx.bytes));
      benchmark::DoNotOptimize(r);
    });
  }
  state.counters["peak_extra_MiB"] = extra_mb;
  state.counters["file_MiB"] = static_cast<double>(fx.bytes.size()) / 1048576.0;
}
// First, while the heap holds nothing it could reuse.
BENCHMARK(BM_ParsePeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Parse50MiBChrome(benchmark::State& state) {
  const Fixture& fx = Data();
  size_t items = 0;
  std::optional<vn::Result<pw::importer::ParsedExport>> r;
  for (auto _ : state) {
    r.emplace(pw::importer::Parse(fx.path, AsBytes(fx.bytes)));
    // Letting the result go is the caller's business (the anchor does not count it either).
    state.PauseTiming();
    if (!*r) {
      state.SkipWithError((*r).error().Message().c_str());
      break;
    }
    items = (*r)->items.size();
    r.reset();
    state.ResumeTiming();
  }
  state.counters["file_MB"] = static_cast<double>(fx.bytes.size()) / 1e6;
  state.counters["items"] = static_cast<double>(items);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fx.bytes.size()));
}
BENCHMARK(BM_Parse50MiBChrome)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_Detect64KiB(benchmark::State& state) {
  const Fixture& fx = Data();
  ByteView head = AsBytes(std::string_view(fx.bytes).substr(0, pw::importer::kSniffSize));
  for (auto _ : state) {
    auto f = pw::importer::Detect(fx.path, head);
    if (f != "chrome") state.SkipWithError("not recognised");
    benchmark::DoNotOptimize(f);
  }
}
BENCHMARK(BM_Detect64KiB)->Unit(benchmark::kMicrosecond);

// Python's csv.reader on the same file: mean seconds of list(csv.reader(f)), timed inside the
// interpreter (its start-up is not counted).
void BM_PythonCsvReaderAnchor(benchmark::State& state) { bench::RunPythonAnchor(state, "csv_anchor.py", Data().path); }
BENCHMARK(BM_PythonCsvReaderAnchor)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
