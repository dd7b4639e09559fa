// Safari's bookmarks file with 30,000 bookmarks and iCloud on: load and index it, apply 100
// operations, save it (backup, temporary file, flushes, rename). The anchor is Python's plistlib
// reading and writing the same file (bench/plistlib_anchor.py).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "python_anchor.h"
#include "safaribm/safaribm.h"

namespace {

using namespace vn;
using plist::Array;
using plist::Dict;
using plist::Value;

// Must stay a multiple of kPerFolder: the builders loop over whole folders, so 30,000 / 100 gives
// exactly 300 folders, while 30,050 would produce 301 full ones and 30,100 bookmarks. Plan's
// multipliers and offsets are also chosen against this count.
constexpr int kBookmarks = 30000;
constexpr int kPerFolder = 100;

// The offset keeps the last group at 12 digits for each index used here, so the ID has the shape
// of a UUID: LeafID(7) ends in 100000000007. Plan calls the same two functions to address nodes,
// so a change of format here reaches the file and the operations together.
std::string LeafID(int i) { return "B0000000-0000-4000-8000-" + std::to_string(100000000000 + i); }
std::string FolderID(int f) { return "F0000000-0000-4000-8000-" + std::to_string(100000000000 + f); }

// The result depends on i alone, so each run builds the same file. Hosts repeat after 977
// bookmarks, but the page number keeps the URLs distinct: i = 977 is on example0.com again, at
// /page/977.
Value Leaf(int i) {
  auto d = std::make_shared<Dict>();
  d->Set("WebBookmarkType", Value("WebBookmarkTypeLeaf"));
  d->Set("WebBookmarkUUID", Value(LeafID(i)));
  d->Set("URLString", Value("https://example" + std::to_string(i % 977) + ".com/page/" + std::to_string(i)));
  auto uri = std::make_shared<Dict>();
  uri->Set("title", Value("Bookmark number " + std::to_string(i)));
  d->Set("URIDictionary", Value(uri));
  auto sync = std::make_shared<Dict>();
  sync->Set("ServerID", Value("SRV-" + LeafID(i)));
  // 48 bytes that all hold the low byte of i, so the content repeats after 256 bookmarks: leaf 256
  // carries the same data as leaf 0. The ServerID above stays unique.
  sync->Set("Data", Value(plist::Data(48, static_cast<uint8_t>(i))));
  d->Set("Sync", Value(sync));
  return Value(d);
}

// A folder's title sits directly in its dictionary, whereas a leaf keeps its title inside
// URIDictionary. Children is set even when the folder is empty, as for MENU.
Value Folder(std::string id, std::string title, std::shared_ptr<Array> kids) {
  auto d = std::make_shared<Dict>();
  d->Set("WebBookmarkType", Value("WebBookmarkTypeList"));
  d->Set("Title", Value(title));
  d->Set("WebBookmarkUUID", Value(id));
  d->Set("Children", Value(kids));
  return Value(d);
}

// Nests three levels: the root holds BAR and MENU, BAR holds the 300 folders, and each of those
// holds 100 leaves. Folder f gets leaves f * 100 to f * 100 + 99, so leaf 1416 is in folder 14 at
// position 16.
std::string MakeFile() {
  auto barKids = std::make_shared<Array>();
  for (int f = 0; f * kPerFolder < kBookmarks; f++) {
    auto kids = std::make_shared<Array>();
    for (int i = f * kPerFolder; i < (f + 1) * kPerFolder; i++) kids->push_back(Leaf(i));
    barKids->push_back(Folder(FolderID(f), "Folder " + std::to_string(f), kids));
  }
  auto root = std::make_shared<Dict>();
  root->Set("Children",
            Value(std::make_shared<Array>(Array{Folder("BAR", "BookmarksBar", barKids),
                                                Folder("MENU", "BookmarksMenu", std::make_shared<Array>())})));
  root->Set("WebBookmarkFileVersion", Value::Int(1));
  root->Set("WebBookmarkUUID", Value("ROOT"));
  // The root's own sync record, next to the one in each leaf; together they make this the iCloud
  // variant. The lean file has neither.
  auto sync = std::make_shared<Dict>();
  sync->Set("CloudKitAccountHash", Value(plist::Data{1, 2}));
  sync->Set("CloudKitMigrationState", Value::Int(3));
  sync->Set("ServerData", Value(plist::Data{3, 4}));
  root->Set("Sync", Value(sync));
  return *plist::EncodeBinary(Value(root));
}

Value LeanLeaf(int i) {
  auto d = std::make_shared<Dict>();
  d->Set("WebBookmarkType", Value("WebBookmarkTypeLeaf"));
  d->Set("WebBookmarkUUID", Value("B" + std::to_string(i)));
  d->Set("URLString", Value("https://s" + std::to_string(i) + ".example/p"));
  auto uri = std::make_shared<Dict>();
  uri->Set("title", Value("Site " + std::to_string(i)));
  d->Set("URIDictionary", Value(uri));
  return Value(d);
}

// The file of the sync's benchmark (vnmac_sync_bench): short IDs, no iCloud records, the
// folders in the root.
std::string MakeLeanFile() {
  auto top = std::make_shared<Array>();
  top->push_back(Folder("BAR", "BookmarksBar", std::make_shared<Array>()));
  top->push_back(Folder("MENU", "BookmarksMenu", std::make_shared<Array>()));
  // The same 300 × 100 split as in MakeFile, but the folders become siblings of BAR and MENU
  // instead of children of BAR.
  for (int f = 0; f * kPerFolder < kBookmarks; f++) {
    auto kids = std::make_shared<Array>();
    for (int i = f * kPerFolder; i < (f + 1) * kPerFolder; i++) kids->push_back(LeanLeaf(i));
    top->push_back(Folder("F" + std::to_string(f), "Folder " + std::to_string(f), kids));
  }
  auto root = std::make_shared<Dict>();
  root->Set("WebBookmarkType", Value("WebBookmarkTypeList"));
  root->Set("WebBookmarkUUID", Value("ROOT"));
  root->Set("Children", Value(top));
  root->Set("WebBookmarkFileVersion", Value::Int(1));
  return *plist::EncodeBinary(Value(root));
}

// 40 renames, 20 moves between folders, 20 new bookmarks, 20 removals.
adapter::PlanResult Plan() {
  // The 80 operations on existing bookmarks hit 80 different leaves, so no removal takes away a
  // bookmark that is also renamed or moved. Recheck this when changing a multiplier, an offset or
  // a count. The total must stay 100, which BM_LoadIndexApply100Save compares with the number
  // applied.
  adapter::PlanResult p;
  for (int k = 0; k < 40; k++)
    p.Ops.push_back(
        {.Kind = "update", .BrowserID = LeafID(k * 701 % kBookmarks), .Title = "Renamed " + std::to_string(k)});
  // The 7 is added after the modulo, so the modulo does not bound the sum; the largest index here
  // is 19 * 1409 + 7 = 26778. For k = 1, leaf 1416 goes from folder 14 to folder 1. For k = 0,
  // leaf 7 is already in folder 0 and just shifts from position 7 to 3.
  for (int k = 0; k < 20; k++)
    p.Ops.push_back(
        {.Kind = "move", .BrowserID = LeafID(k * 1409 % kBookmarks + 7), .ParentID = FolderID(k), .Index = 3});
  // Parents are 13 folders apart, up to folder 247 of 300. Index 50 lands in the middle of about
  // 100 children, so the insertion is not a plain append.
  for (int k = 0; k < 20; k++)
    p.Ops.push_back({.Kind = "create",
                     .SyncID = "new" + std::to_string(k),
                     .ParentID = FolderID(k * 13),
                     .Index = 50,
                     .Type = "bookmark",
                     .Title = "New " + std::to_string(k),
                     .URL = "https://new.example/" + std::to_string(k)});
  for (int k = 0; k < 20; k++) p.Ops.push_back({.Kind = "remove", .BrowserID = LeafID(k * 1213 % kBookmarks + 11)});
  return p;
}

// Holds both encoded files in memory, so a benchmark can put a known content back on disk without
// building it again. The backups lie inside the temporary directory and go away with it.
struct Fixture {
  std::string dir, path, backups, bytes, lean;
  Fixture() {
    // A writable array, because mkdtemp replaces the X's in place.
    char tmpl[] = "/tmp/vn-safaribm-bench-XXXXXX";
    dir = mkdtemp(tmpl);
    path = dir + "/Bookmarks.plist";
    backups = dir + "/backups";
    bytes = MakeFile();
    lean = MakeLeanFile();
  }
  ~Fixture() { std::filesystem::remove_all(dir); }
  void Reset() const { Write(bytes); }
  // The stream is a temporary, so it is flushed and closed at the end of the statement, before a
  // caller loads the path.
  void Write(const std::string& content) const { std::ofstream(path, std::ios::binary | std::ios::trunc) << content; }
};

const Fixture& Data() {
  // Built on the first call and shared by the benchmarks, which call it before their timed loops,
  // so generating the files is not measured. The directory is removed at normal program exit.
  static Fixture f;
  return f;
}

void BM_LoadIndex(benchmark::State& state) {
  const Fixture& fx = Data();
  // The benchmarks share one path, and others leave the lean file or a saved, modified one there.
  fx.Reset();
  for (auto _ : state) {
    auto f = safaribm::File::Load(fx.path);
    auto nodes = f->Nodes();
    benchmark::DoNotOptimize(nodes);
  }
  state.counters["file_MB"] = static_cast<double>(fx.bytes.size()) / 1e6;
}
BENCHMARK(BM_LoadIndex)->Unit(benchmark::kMillisecond);

// What a sync reads: the load, then the node view taken from the file (TakeNodes). Beside it
// the floor it stands on, a full decode of the same bytes, in the same run; the goal is at most
// half of that. Arg 0: the iCloud file above; 1: the lean file of the sync's benchmark.
double decode_ms[2] = {0, 0};
const std::string& Content(const Fixture& fx, int64_t lean) { return lean ? fx.lean : fx.bytes; }

void DecodeWhole(benchmark::State& state) {
  const std::string& bytes = Content(Data(), state.range(0));
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto v = plist::Decode(bytes);
    benchmark::DoNotOptimize(v);
  }
  // The library may call this function several times while it looks for an iteration count; each
  // call overwrites the entry, so the last one counts.
  decode_ms[state.range(0)] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() /
                              static_cast<double>(state.iterations());
  state.counters["file_MB"] = static_cast<double>(bytes.size()) / 1e6;
}
BENCHMARK(DecodeWhole)->Arg(0)->Arg(1)->ArgName("lean")->Unit(benchmark::kMillisecond);

void LoadTakeNodes(benchmark::State& state) {
  const Fixture& fx = Data();
  // Written before the clock starts, so the measured time covers the load from disk and the node
  // view but not the write.
  fx.Write(Content(fx, state.range(0)));
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto f = safaribm::File::Load(fx.path);
    auto nodes = f->TakeNodes();
    benchmark::DoNotOptimize(nodes);
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() /
                    static_cast<double>(state.iterations());
  // Left out when DecodeWhole did not run in this process, for example because of a filter. A
  // decode of 200 ms and a load of 90 ms give 0.45, which is within the goal.
  if (decode_ms[state.range(0)] > 0) state.counters["ratio_to_decode"] = ms / decode_ms[state.range(0)];
  state.counters["goal_ratio"] = 0.5;
}
BENCHMARK(LoadTakeNodes)->Arg(0)->Arg(1)->ArgName("lean")->Unit(benchmark::kMillisecond);

// The real files without flushes to the device: what the save costs apart from waiting for
// the disk (the anchor below does not flush either).
class NoFlushFS final : public FileSystem {
 public:
  // Needed because files flush through their own handle: overriding SyncDir alone would leave the
  // flush of the file's content in place. Owns the real file and passes on all but Sync.
  class File final : public WritableFile {
   public:
    explicit File(std::unique_ptr<WritableFile> f) : f_(std::move(f)) {}
    Error Write(ByteView data) override { return f_->Write(data); }
    Error Sync() override { return Error(); }
    Error Close() override { return f_->Close(); }
    Result<FileInfo> Stat() override { return f_->Stat(); }

   private:
    std::unique_ptr<WritableFile> f_;
  };
  Result<Bytes> ReadFile(const std::string& p, size_t max) override { return RealFS().ReadFile(p, max); }
  Result<std::unique_ptr<WritableFile>> OpenWrite(const std::string& p, WriteMode how, mode_t mode) override {
    // A failed open returns its error here, so File never wraps a missing handle.
    VN_TRY(auto f, RealFS().OpenWrite(p, how, mode));
    return std::unique_ptr<WritableFile>(std::make_unique<File>(std::move(f)));
  }
  // The second half of leaving out flushes, for directories. The remaining calls go to the real
  // file system, so backup, temporary file and rename still happen on disk.
  Error SyncDir(const std::string&) override { return Error(); }
  Error Rename(const std::string& a, const std::string& b) override { return RealFS().Rename(a, b); }
  Error Remove(const std::string& p) override { return RealFS().Remove(p); }
  Error RemoveDir(const std::string& p) override { return RealFS().RemoveDir(p); }
  Error MkdirAll(const std::string& p, mode_t m) override { return RealFS().MkdirAll(p, m); }
  Error Chmod(const std::string& p, mode_t m) override { return RealFS().Chmod(p, m); }
  Result<FileInfo> Stat(const std::string& p) override { return RealFS().Stat(p); }
  Result<FileInfo> Lstat(const std::string& p) override { return RealFS().Lstat(p); }
  Result<std::string> Readlink(const std::string& p) override { return RealFS().Readlink(p); }
  Result<std::string> Realpath(const std::string& p) override { return RealFS().Realpath(p); }
  Result<std::vector<DirEntry>> ListDir(const std::string& p) override { return RealFS().ListDir(p); }
};

// Arg 1: with the flushes of the real save; 0: without them.
void BM_LoadIndexApply100Save(benchmark::State& state) {
  const Fixture& fx = Data();
  adapter::PlanResult plan = Plan();
  NoFlushFS noFlush;
  FileSystem& fs = state.range(0) ? RealFS() : noFlush;
  for (auto _ : state) {
    state.PauseTiming();
    // Save changes the file, so without this the next pass would look for bookmarks that the last
    // one removed. It is kept out of the timing and rewrites only the bookmarks file; the backup
    // directory stays between passes.
    fx.Reset();
    state.ResumeTiming();
    auto f = safaribm::File::Load(fs, fx.path);
    auto nodes = f->Nodes();
    // A fresh mapping for each pass, so nothing recorded for the created bookmarks carries over.
    adapter::Mapping m;
    auto r = f->Apply(plan, m);
    // A plan applied only in part would do less work and look faster, so it counts as a failure.
    if (r.err || r.applied != 100) state.SkipWithError(r.err ? r.err.Message().c_str() : "not all applied");
    if (vn::Error e = f->Save(fx.backups)) state.SkipWithError(e.Message().c_str());
    benchmark::DoNotOptimize(nodes);
  }
}
BENCHMARK(BM_LoadIndexApply100Save)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// Python's plistlib on the same file: mean seconds of one read + load + dump + write, timed
// inside the interpreter (its start-up is not counted).
void BM_PythonPlistlibAnchor(benchmark::State& state) {
  const Fixture& fx = Data();
  // Puts the iCloud file back, since the save benchmark before it leaves a modified one at this
  // path.
  fx.Reset();
  bench::RunPythonAnchor(state, "plistlib_anchor.py", fx.path);
}
// Manual time reports what the script measured instead of the time around starting Python. The
// fixed count keeps the library from repeating the run to find one.
BENCHMARK(BM_PythonPlistlibAnchor)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
