// What a sync writes into Safari's file, with iCloud Bookmarks on, when another device made a
// small change: the operations written and the records added to Safari's iCloud change queue,
// beside the number of edits the user made (the anchor: ideally the three are equal). Each case
// plans from Safari's file towards the other device's tree and applies the plan to the file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "adapter/adapter.h"
#include "safaribm/safaribm.h"
#include "tree/tree.h"

namespace vn::adapter {
namespace {

struct Item {
  std::string id, title, url;
};

std::string Escaped(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else {
      out += c;
    }
  }
  return out;
}

// A bookmarks file in the XML form with iCloud Bookmarks set up and the items on the bar, each
// one known to iCloud already.
std::string BarFile(const std::vector<Item>& bar) {
  std::string x =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
      "<key>WebBookmarkFileVersion</key><integer>1</integer><key>WebBookmarkUUID</key><string>ROOT</string>"
      "<key>WebBookmarkType</key><string>WebBookmarkTypeList</string>"
      "<key>Sync</key><dict><key>CloudKitAccountHash</key><data>AAEC</data><key>CloudKitMigrationState</key>"
      "<integer>3</integer><key>CloudKitDeviceIdentifier</key><string>DEV</string><key>ServerData</key>"
      "<data>AAEC</data></dict><key>Children</key><array><dict><key>WebBookmarkType</key>"
      "<string>WebBookmarkTypeList</string><key>WebBookmarkUUID</key><string>BAR</string><key>Title</key>"
      "<string>BookmarksBar</string><key>Children</key><array>";
  for (const Item& it : bar) {
    x += "<dict><key>WebBookmarkType</key><string>WebBookmarkTypeLeaf</string><key>WebBookmarkUUID</key><string>" +
         it.id + "</string><key>URLString</key><string>" + Escaped(it.url) +
         "</string><key>URIDictionary</key><dict><key>title</key><string>" + Escaped(it.title) +
         "</string></dict><key>Sync</key><dict><key>ServerID</key><string>S-" + it.id +
         "</string><key>Data</key><data>AAEC</data></dict></dict>";
  }
  return x + "</array></dict></array></dict></plist>\n";
}

std::vector<Item> Items(int n) {
  std::vector<Item> out;
  for (int i = 0; i < n; i++)
    out.push_back(
        {"ID" + std::to_string(i), "Page " + std::to_string(i), "https://p" + std::to_string(i) + ".example/"});
  return out;
}

struct Case {
  std::vector<Item> before, after;  // Safari's bar here, and the other device's bar
  int edits;                        // what the user did there
};

Case MakeCase(int which) {
  Case c;
  c.before = Items(40);
  c.after = c.before;
  switch (which) {
    case 0:  // one bookmark moved near the front of the bar
      c.after.erase(c.after.begin());
      c.after.insert(c.after.begin() + 3, c.before[0]);
      c.edits = 1;
      break;
    case 1:  // the first bookmark moved to the end
      c.after.erase(c.after.begin());
      c.after.push_back(c.before[0]);
      c.edits = 1;
      break;
    case 2:  // the first five bookmarks removed
      c.after.erase(c.after.begin(), c.after.begin() + 5);
      c.edits = 5;
      break;
    default:  // a place: bookmark in the middle of the bar, nothing changed
      c.before.insert(c.before.begin() + 2, Item{"PLACE", "Most visited", "place:sort=8"});
      c.after = c.before;
      c.edits = 0;
      break;
  }
  return c;
}

std::vector<BrowserNode> NodesOf(const std::string& path) {
  auto f = safaribm::File::Load(path);
  if (!f) std::abort();
  return f->Nodes();
}

void BM_WrittenForOneEdit(benchmark::State& state) {
  Case c = MakeCase(static_cast<int>(state.range(0)));
  char dir[] = "/tmp/vn-moves-bench-XXXXXX";
  if (mkdtemp(dir) == nullptr) std::abort();
  const std::string here = std::string(dir) + "/Bookmarks.plist", there = std::string(dir) + "/other.plist";
  std::ofstream(here) << BarFile(c.before);
  std::ofstream(there) << BarFile(c.after);
  // The synced tree both Macs started from, and the other device's tree after its edit.
  const std::vector<BrowserNode> nodes = NodesOf(here);
  ToTreeResult base = ToTree(nodes, {}, tree::New());
  ToTreeResult target = ToTree(NodesOf(there), base.Mapping, base.Tree);
  int64_t ops = 0, written = 0, queued = 0;
  for (auto _ : state) {
    PlanResult plan = Plan(nodes, base.Mapping, target.Tree);
    auto f = safaribm::File::Load(here);
    if (!f) std::abort();
    Mapping m = base.Mapping;
    safaribm::ApplyResult r = f->Apply(plan, m);
    if (r.err) std::abort();
    ops = static_cast<int64_t>(plan.Ops.size());
    written = r.applied;
    queued = r.queued;
  }
  state.counters["edits"] = c.edits;
  state.counters["planned"] = static_cast<double>(ops);
  state.counters["written"] = static_cast<double>(written);
  state.counters["records"] = static_cast<double>(queued);
  std::remove(here.c_str());
  std::remove(there.c_str());
  rmdir(dir);
}
// 0: one moved near the front; 1: the first moved to the end; 2: the first five removed;
// 3: a place: bookmark in the middle, nothing changed.
BENCHMARK(BM_WrittenForOneEdit)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vn::adapter
