// Bookmark tree at a realistic size: 50,000 bookmarks in 500 folders, each side with 1% edits
// (retitles, moves, additions, deletions). JSON figures sit beside RapidJSON parsing the same
// bytes on its own and a plain copy of them.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tree/tree.h"

namespace vn::tree {
namespace {

// Two fixtures feed the benchmarks: one has short numbered IDs and three versions of a tree (base,
// local, remote), the other has generated IDs and two versions. Each is built on first use, kept
// for the life of the process and handed out as const, so the benchmarks share the same input.
// They fetch it before the timed loop, which keeps the building out of the figures. The JSON rows
// report throughput against the size of the marshalled base, so reading and writing can be set
// beside the RapidJSON and memcpy rows.
constexpr int kFolders = 500;
constexpr int kPerFolder = 100;

std::string FolderID(int f) { return "F" + std::to_string(f); }
std::string BookmarkID(int f, int i) { return "B" + std::to_string(f) + "x" + std::to_string(i); }

Tree Base() {
  Tree t;
  for (int f = 0; f < kFolders; f++) {
    // Folders 0, 10, 20 and so on go to the menu: 50 of the 500, with the other 450 on the
    // toolbar.
    const char* root = f % 10 == 0 ? "menu" : "toolbar";
    (void)t.Add(root, 1 << 30, Node{FolderID(f), Kind::Folder, "Folder " + std::to_string(f), "", {}});
    for (int i = 0; i < kPerFolder; i++) {
      (void)t.Add(FolderID(f), 1 << 30,
                  Node{BookmarkID(f, i),
                       Kind::Bookmark,
                       "Page " + std::to_string(i),
                       "https://site" + std::to_string(f) + ".example/page/" + std::to_string(i),
                       {}});
    }
  }
  return t;
}

// 1% of the bookmarks edited: 40% retitled, 30% moved, 15% new, 15% deleted. Moves and
// deletions are gathered into one change.
Tree Edit(const Tree& base, uint64_t seed, const std::string& side) {
  std::mt19937_64 rng(seed);
  // Plain modulo on the raw engine output gives the same picks for a seed with any standard
  // library, which std::uniform_int_distribution does not promise. n must be above zero.
  auto below = [&](int n) { return static_cast<int>(rng() % static_cast<uint64_t>(n)); };
  Tree t = base;
  Change c;
  std::map<std::string, std::string> movedTo;
  std::set<std::string> gone;
  // Returns the pending child list of a folder, copied from t on first use and edited in place
  // after that. Moves and deletions change only these lists, so t keeps its old structure until
  // Apply.
  auto list = [&](const std::string& folder) -> std::vector<std::string>& {
    auto it = c.Children.find(folder);
    if (it == c.Children.end()) it = c.Children.emplace(folder, t.Get(folder)->Children).first;
    return it->second;
  };
  int edits = kFolders * kPerFolder / 100;
  for (int e = 0; e < edits; e++) {
    int f = below(kFolders), i = below(kPerFolder);
    std::string id = BookmarkID(f, i);
    auto n = t.Get(id);
    // A deleted bookmark is still present in t until Apply, so Get alone would find it again; gone
    // keeps it from being moved or deleted twice. Such a draw is dropped, so fewer than 500 edits
    // may result.
    if (!n || gone.contains(id)) continue;
    int op = below(100);
    if (op < 40) {
      t.Update(id, n->Title + " " + side, n->URL);
    } else if (op < 85) {
      // t.Parent still names the original folder after a pending move. If a bookmark went from F3
      // to F7 and is drawn again, it must be taken out of the list of F7, which only movedTo
      // knows.
      std::string from = movedTo.contains(id) ? movedTo[id] : t.Parent(id);
      std::erase(list(from), id);
      if (op < 70) {
        std::string to = FolderID(below(kFolders));
        auto& dest = list(to);
        // The size is read after the removal above, so a move within one folder gets a valid
        // position. With 99 children left, below(100) gives 0 to 99, where 99 appends.
        dest.insert(dest.begin() + below(static_cast<int>(dest.size()) + 1), id);
        movedTo[id] = to;
      } else {
        c.Delete.push_back(id);
        gone.insert(id);
      }
    } else {
      std::string nid = side + std::to_string(e);
      (void)t.Add(FolderID(f), 0, Node{nid, Kind::Bookmark, "New", "https://new.example/" + side, {}});
      // Additions go into t at once. A child list copied earlier lacks the new ID and needs it put
      // in front as well; a list not copied yet will pick it up from t later.
      if (c.Children.contains(FolderID(f))) list(FolderID(f)).insert(list(FolderID(f)).begin(), nid);
    }
  }
  std::sort(c.Delete.begin(), c.Delete.end());
  if (Error err = t.Apply(c)) std::abort();
  return t;
}

// Members are initialised in the order declared, so base must stay first: the others are computed
// from it. The fixed seeds repeat the same edits on each run, and the side letters keep new IDs
// apart, such as L17 and R17.
struct Fixture {
  Tree base = Base();
  Tree local = Edit(base, 1, "L");
  Tree remote = Edit(base, 2, "R");
  std::string json = base.MarshalJSON();
};

// The pointer is never deleted, so the large trees cost no teardown at exit.
const Fixture& Data() {
  static const Fixture* f = new Fixture;
  return *f;
}

void BM_TreeMerge(benchmark::State& state) {
  const Fixture& d = Data();
  size_t conflicts = 0;
  for (auto _ : state) {
    MergeResult m = Merge(d.base, d.local, d.remote);
    // The inputs never change, so the count from the last iteration stands for the whole run.
    conflicts = m.Conflicts.size();
    benchmark::DoNotOptimize(m);
  }
  state.counters["nodes"] = static_cast<double>(d.base.Len());
  state.counters["conflicts"] = static_cast<double>(conflicts);
}
BENCHMARK(BM_TreeMerge)->Unit(benchmark::kMillisecond);

void BM_TreeDiff(benchmark::State& state) {
  const Fixture& d = Data();
  for (auto _ : state) benchmark::DoNotOptimize(Diff(d.base, d.local));
}
BENCHMARK(BM_TreeDiff)->Unit(benchmark::kMillisecond);

void BM_TreeApply(benchmark::State& state) {
  const Fixture& d = Data();
  Change c = Diff(d.base, d.local);
  // Copying the document and freeing it stay outside the timing.
  std::optional<Tree> t;
  for (auto _ : state) {
    state.PauseTiming();
    // The change was computed against base, so each Apply needs a fresh copy of it. emplace also
    // destroys the tree left by the iteration before, while the clock is stopped.
    t.emplace(d.base);
    state.ResumeTiming();
    benchmark::DoNotOptimize(t->Apply(c));
  }
}
BENCHMARK(BM_TreeApply)->Unit(benchmark::kMillisecond);

void BM_TreeValidate(benchmark::State& state) {
  const Fixture& d = Data();
  for (auto _ : state) benchmark::DoNotOptimize(d.base.Validate());
}
BENCHMARK(BM_TreeValidate)->Unit(benchmark::kMillisecond);

void BM_TreeJSONWrite(benchmark::State& state) {
  const Fixture& d = Data();
  for (auto _ : state) benchmark::DoNotOptimize(d.base.MarshalJSON());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.json.size()));
}
BENCHMARK(BM_TreeJSONWrite)->Unit(benchmark::kMillisecond);

void BM_TreeJSONRead(benchmark::State& state) {
  const Fixture& d = Data();
  for (auto _ : state) {
    // A new tree for each pass means that its construction and destruction are part of the time.
    Tree t;
    benchmark::DoNotOptimize(t.UnmarshalJSON(d.json));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.json.size()));
}
BENCHMARK(BM_TreeJSONRead)->Unit(benchmark::kMillisecond);

// The same shape with sync IDs (16 characters: longer than a string holds inline) made folder
// by folder, as a sync's trees are: in ID order their nodes and texts lie all over memory. The
// JSON form written into a warm buffer, and the difference after 1% of the titles changed.
struct SyncIDs {
  Tree base, edited;
  size_t json_size = 0;
  SyncIDs() {
    std::vector<std::string> ids;
    for (int f = 0; f < kFolders; f++) {
      const std::string folder = NewID();
      (void)base.Add("toolbar", 1 << 30, Node{folder, Kind::Folder, "Folder " + std::to_string(f), "", {}});
      for (int i = 0; i < kPerFolder; i++) {
        ids.push_back(NewID());
        (void)base.Add(folder, 1 << 30,
                       Node{ids.back(),
                            Kind::Bookmark,
                            "Page " + std::to_string(i),
                            "https://site" + std::to_string(f) + ".example/page/" + std::to_string(i),
                            {}});
      }
    }
    edited = base;
    // IDs were collected folder by folder, 100 to each, so steps of 100 hit the first bookmark of
    // every folder: 500 retitled. The URL is passed back unchanged.
    for (size_t i = 0; i < ids.size(); i += 100) (void)edited.Update(ids[i], "Retitled", edited.Get(ids[i])->URL);
    json_size = base.MarshalJSON().size();
  }
};

const SyncIDs& SyncIDData() {
  static const SyncIDs* d = new SyncIDs;
  return *d;
}

void TreeJSONWriteSyncIDs(benchmark::State& state) {
  const SyncIDs& d = SyncIDData();
  std::string out;
  for (auto _ : state) {
    // clear() leaves the capacity in place in the usual standard libraries, so after the first
    // pass the string need not grow again.
    out.clear();
    json::Writer w(out);
    benchmark::DoNotOptimize(d.base.ToJson(w));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.json_size));
}
BENCHMARK(TreeJSONWriteSyncIDs)->Unit(benchmark::kMillisecond);

void TreeDiffSyncIDs(benchmark::State& state) {
  const SyncIDs& d = SyncIDData();
  for (auto _ : state) benchmark::DoNotOptimize(Diff(d.base, d.edited));
}
BENCHMARK(TreeDiffSyncIDs)->Unit(benchmark::kMillisecond);

// Counting the changed nodes in one walk, beside the count from the change itself and the
// moves (Diff, then Moved).
void TreeChangedNodesSyncIDs(benchmark::State& state) {
  const SyncIDs& d = SyncIDData();
  for (auto _ : state) benchmark::DoNotOptimize(ChangedNodes(d.base, d.edited));
}
BENCHMARK(TreeChangedNodesSyncIDs)->Unit(benchmark::kMillisecond);

void TreeDiffAndMovedSyncIDs(benchmark::State& state) {
  const SyncIDs& d = SyncIDData();
  for (auto _ : state) {
    const Change c = Diff(d.base, d.edited);
    // Adding up all four counts gives the optimiser one value that depends on both the change and
    // the moves.
    benchmark::DoNotOptimize(c.Add.size() + c.Update.size() + c.Delete.size() + Moved(d.base, d.edited));
  }
}
BENCHMARK(TreeDiffAndMovedSyncIDs)->Unit(benchmark::kMillisecond);

// Anchors: the parsing library alone on the same bytes, and a copy of them.
void BM_TreeJSONRapidJSONParseOnly(benchmark::State& state) {
  const Fixture& d = Data();
  for (auto _ : state) {
    rapidjson::Document doc;
    // This form of Parse leaves its input untouched, so the shared bytes can be parsed again.
    // Building and freeing the document are timed too.
    doc.Parse(d.json.data(), d.json.size());
    benchmark::DoNotOptimize(doc.HasParseError());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.json.size()));
}
BENCHMARK(BM_TreeJSONRapidJSONParseOnly)->Unit(benchmark::kMillisecond);

void BM_TreeJSONMemcpy(benchmark::State& state) {
  const Fixture& d = Data();
  // Allocated and filled before the loop, so the timed part is the copy alone.
  std::string out(d.json.size(), '\0');
  for (auto _ : state) {
    std::memcpy(out.data(), d.json.data(), d.json.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.json.size()));
}
BENCHMARK(BM_TreeJSONMemcpy)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vn::tree
