// Property-list codec speed on Safari-like bookmark files. The binary writer must stay linear:
// the Complexity fit over 12,500 to 100,000 bookmarks shows it.
#include <benchmark/benchmark.h>

#include <string>

#include "safaribm/plist.h"

namespace {

using namespace vn::plist;

// The id keeps one length for every bookmark: the 24-character prefix is followed by 100000000000
// + i, which is 12 digits, so i = 7 ends in 100000000007. That constant is too large for a 32-bit
// int, so the sum is made in a wider type and cannot overflow.
Value Leaf(int i) {
  auto d = std::make_shared<Dict>();
  std::string id = "00000000-0000-4000-8000-" + std::to_string(100000000000 + i);
  d->Set("WebBookmarkType", Value("WebBookmarkTypeLeaf"));
  d->Set("WebBookmarkUUID", Value(id));
  d->Set("URLString", Value("https://example" + std::to_string(i % 977) + ".com/page/" + std::to_string(i)));
  auto uri = std::make_shared<Dict>();
  uri->Set("title", Value("Bookmark number " + std::to_string(i)));
  d->Set("URIDictionary", Value(uri));
  auto sync = std::make_shared<Dict>();
  sync->Set("ServerID", Value("SRV-" + id));
  // The cast keeps i modulo 256, so bookmarks 0 and 256 carry equal Data but different strings.
  sync->Set("Data", Value(Data(48, static_cast<uint8_t>(i))));
  d->Set("Sync", Value(sync));
  return Value(d);
}

// N bookmarks in folders of 100 under the bookmarks bar.
Value Bookmarks(int n) {
  auto bar = std::make_shared<Dict>();
  bar->Set("WebBookmarkType", Value("WebBookmarkTypeList"));
  bar->Set("Title", Value("BookmarksBar"));
  bar->Set("WebBookmarkUUID", Value("BAR"));
  auto barKids = std::make_shared<Array>();
  // Counts folders up to the first one that would start at or past n: 250 bookmarks give three
  // folders, and n = 0 gives a bar with an empty Children array.
  for (int f = 0; f * 100 < n; f++) {
    auto folder = std::make_shared<Dict>();
    folder->Set("WebBookmarkType", Value("WebBookmarkTypeList"));
    folder->Set("Title", Value("Folder " + std::to_string(f)));
    folder->Set("WebBookmarkUUID", Value("FOLDER-" + std::to_string(f)));
    auto kids = std::make_shared<Array>();
    // The i < n bound cuts the last folder short: with n = 250, folder 2 holds bookmarks 200 to
    // 249.
    for (int i = f * 100; i < n && i < (f + 1) * 100; i++) kids->push_back(Leaf(i));
    folder->Set("Children", Value(kids));
    barKids->push_back(Value(folder));
  }
  bar->Set("Children", Value(barKids));
  auto root = std::make_shared<Dict>();
  root->Set("WebBookmarkFileVersion", Value::Int(1));
  root->Set("WebBookmarkUUID", Value("ROOT"));
  // Array is spelled out because make_shared cannot deduce a type from a bare braced list.
  root->Set("Children", Value(std::make_shared<Array>(Array{Value(bar)})));
  return Value(root);
}

// The tree is built once before the loop, so only the encoding is timed. The tree does not change
// between passes, which is why the size kept from the last pass serves for the file_MB counter.
void BM_EncodeBinary(benchmark::State& state) {
  Value v = Bookmarks(static_cast<int>(state.range(0)));
  size_t bytes = 0;
  for (auto _ : state) {
    auto out = EncodeBinary(v);
    bytes = out->size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
  // Hands the bookmark count to the Complexity fit, which needs an N for each run.
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_EncodeBinary)
    ->Arg(12500)
    ->Arg(25000)
    ->Arg(50000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// The input is encoded before the timing starts, and its source tree is gone by then. Each decoded
// result is destroyed inside the loop, so the time includes freeing it.
void BM_DecodeBinary(benchmark::State& state) {
  std::string bytes = *EncodeBinary(Bookmarks(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    auto v = DecodeBinary(bytes);
    benchmark::DoNotOptimize(v);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_DecodeBinary)
    ->Arg(12500)
    ->Arg(25000)
    ->Arg(50000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

void BM_EncodeXML(benchmark::State& state) {
  Value v = Bookmarks(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto out = EncodeXML(v);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_EncodeXML)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_DecodeXML(benchmark::State& state) {
  std::string bytes = *EncodeXML(Bookmarks(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    auto v = DecodeXML(bytes);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_DecodeXML)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
