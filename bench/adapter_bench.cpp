// Mapping Safari's bookmarks onto the synced tree and planning back, at a realistic size:
// 50,000 bookmarks in 500 folders, plus one flat folder of 10,000 (long lists are where a
// careless position lookup turns quadratic).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "adapter/adapter.h"
#include "tree/tree.h"

namespace vn::adapter {
namespace {

struct Fixture {
  std::vector<BrowserNode> nodes;
  Mapping mapping;
  tree::Tree tree;

  Fixture() {
    auto add = [&](std::string id, std::string parent, int64_t index, std::string type, std::string title,
                   std::string url) {
      BrowserNode n;
      n.ID = std::move(id);
      n.ParentID = std::move(parent);
      n.Index = index;
      n.Type = std::move(type);
      n.Title = std::move(title);
      n.URL = std::move(url);
      nodes.push_back(std::move(n));
    };
    nodes.push_back(BrowserNode{"BAR", "", 0, "", "", "folder", 0, "toolbar", false});
    nodes.push_back(BrowserNode{"ROOT", "", 0, "", "", "folder", 0, "other", false});
    for (int f = 0; f < 500; ++f) {
      std::string fid = "F" + std::to_string(f);
      add(fid, "BAR", f, "folder", "Folder " + std::to_string(f), "");
      for (int i = 0; i < 100; ++i) {
        add(fid + "x" + std::to_string(i), fid, i, "bookmark", "Page " + std::to_string(i),
            "https://site" + std::to_string(f) + ".example/" + std::to_string(i));
      }
    }
    for (int i = 0; i < 10000; ++i) {
      add("L" + std::to_string(i), "ROOT", i, "bookmark", "Item", "https://long.example/" + std::to_string(i));
    }
    ToTreeResult r = ToTree(nodes, {}, tree::New());
    mapping = std::move(r.Mapping);
    tree = std::move(r.Tree);
  }
};

const Fixture& Data() {
  static const Fixture f;
  return f;
}

// A sync with nothing changed: every node keeps its mapped ID.
void BM_ToTreeMapped(benchmark::State& state) {
  const Fixture& f = Data();
  for (auto _ : state) benchmark::DoNotOptimize(ToTree(f.nodes, f.mapping, f.tree));
}
BENCHMARK(BM_ToTreeMapped)->Unit(benchmark::kMillisecond);

// A first sync against an account that holds the same bookmarks: every node is matched by
// content.
void BM_ToTreeMatched(benchmark::State& state) {
  const Fixture& f = Data();
  for (auto _ : state) benchmark::DoNotOptimize(ToTree(f.nodes, {}, f.tree));
}
BENCHMARK(BM_ToTreeMatched)->Unit(benchmark::kMillisecond);

// Nothing to do.
void BM_PlanEqual(benchmark::State& state) {
  const Fixture& f = Data();
  for (auto _ : state) benchmark::DoNotOptimize(Plan(f.nodes, f.mapping, f.tree));
}
BENCHMARK(BM_PlanEqual)->Unit(benchmark::kMillisecond);

// An empty browser receiving the whole tree: 60,500 creates.
void BM_PlanCreateAll(benchmark::State& state) {
  const Fixture& f = Data();
  std::vector<BrowserNode> roots(f.nodes.begin(), f.nodes.begin() + 2);
  for (auto _ : state) benchmark::DoNotOptimize(Plan(roots, {}, f.tree));
}
BENCHMARK(BM_PlanCreateAll)->Unit(benchmark::kMillisecond);

// The long folder reversed: 9,999 moves in a list of 10,000.
void BM_PlanReverseLongFolder(benchmark::State& state) {
  const Fixture& f = Data();
  std::vector<BrowserNode> nodes = f.nodes;
  for (BrowserNode& n : nodes)
    if (n.ParentID == "ROOT") n.Index = 10000 - n.Index;
  for (auto _ : state) benchmark::DoNotOptimize(Plan(nodes, f.mapping, f.tree));
}
BENCHMARK(BM_PlanReverseLongFolder)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vn::adapter
