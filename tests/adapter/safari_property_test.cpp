// The planner against Safari's real file layer: random targets are planned, carried out by
// File::Apply, saved and read back, and the file's bookmarks then map onto the target tree.
// Runs with iCloud Bookmarks off and on (the change queue is written as Safari expects it).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <random>

#include "adapter/adapter.h"
#include "adapter/helpers.h"
#include "adapter/random_case.h"
#include "safaribm/helpers.h"
#include "safaribm/safaribm.h"

namespace vn::adapter {
namespace {

using namespace testing;  // NOLINT
using vn::testing::DataPath;
using vn::testing::ReadAll;
using vn::testing::WriteAll;

// A folder for the file, in memory when the system has one: saving syncs the file to disk,
// and thousands of syncs to a real disk take most of the test's time.
struct MemDir : vn::testing::TempDir {
  MemDir() : vn::testing::TempDir("vn-adapter", MemoryBase()) {}
};

// Saves the file and loads it again as the next sync would, separators put back.
void Reload(safaribm::File& f, const std::string& path) {
  std::vector<Separator> seps = f.Separators();
  ASSERT_FALSE(f.Save(""));
  auto again = safaribm::File::Load(path);
  ASSERT_TRUE(again) << again.error().Message();
  f = std::move(*again);
  f.SetSeparators(seps);
}

int64_t Bookmarks(const std::vector<BrowserNode>& nodes) {
  int64_t n = 0;
  for (const BrowserNode& b : nodes)
    if (b.Role.empty() && KindOf(b) == tree::Kind::Bookmark) ++n;
  return n;
}

int64_t CreatedBookmarks(const PlanResult& p) {
  int64_t n = 0;
  for (const Op& op : p.Ops)
    if (op.Kind == "create" && op.Type == "bookmark") ++n;
  return n;
}

// Plans towards the target, applies, and checks what the file layer did.
void Carry(safaribm::File& f, Mapping& mapping, const tree::Tree& target) {
  std::vector<BrowserNode> before = f.Nodes();
  PlanResult p = Plan(before, mapping, target);
  safaribm::ApplyResult r = f.Apply(p, mapping);
  ASSERT_FALSE(r.err) << r.err.Message();
  EXPECT_EQ(Bookmarks(f.Nodes()), Bookmarks(before) + CreatedBookmarks(p) - p.Removed);
  if (!f.ICloud()) {
    EXPECT_EQ(r.queued, 0);
  }
}

// Safari has no "mobile" folder and this file may lack a menu: those roots keep the target's
// content in ToTree, so the whole tree must come back.
void ExpectMapsOnto(const safaribm::File& f, const Mapping& mapping, const tree::Tree& target) {
  std::vector<BrowserNode> nodes = f.Nodes();
  ToTreeResult back = ToTree(nodes, mapping, target);
  ASSERT_EQ(Render(back.Tree), Render(target));
  EXPECT_TRUE(Plan(nodes, mapping, target).Ops.empty());
}

TEST(SafariPlanProperty, FileLayerReachesTheTarget) {
  MemDir dir;
  const std::string path = dir / "Bookmarks.plist";
  for (uint32_t seed = 1; seed <= 240; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const bool icloud = seed % 2 == 0;
    WriteAll(path, ReadAll(DataPath(icloud ? "icloud-ok.bplist" : seed % 3 ? "rich.bplist" : "no-menu.bplist")));
    auto loaded = safaribm::File::Load(path);
    ASSERT_TRUE(loaded) << loaded.error().Message();
    safaribm::File f = std::move(*loaded);
    ASSERT_EQ(f.ICloud(), icloud);

    // A first sync of the file against a random account tree.
    ToTreeResult first = ToTree(f.Nodes(), {}, tree::New());
    TreeModel model = TreeModel::From(first.Tree);
    model.Edit(rng, 12, "A");
    tree::Tree t0 = model.Build();
    Mapping mapping = first.Mapping;
    Carry(f, mapping, t0);
    if (HasFailure()) return;
    ExpectMapsOnto(f, mapping, t0);

    // The next sync: in some rounds Safari has taken the file in between, so the sync starts
    // from what is on disk with the separators kept aside. The mapping lost a few entries.
    // (A separator's ID is made from its sync ID, so its entry is never lost apart from it.)
    if (seed % 4 == 1) Reload(f, path);
    if (HasFailure()) return;
    for (auto it = mapping.begin(); it != mapping.end();) {
      bool drop = !safaribm::IsSeparator(it->first) && std::uniform_int_distribution<int>(0, 9)(rng) == 0;
      it = drop ? mapping.erase(it) : std::next(it);
    }

    model.Edit(rng, 10, "B");
    tree::Tree t1 = model.Build();
    Carry(f, mapping, t1);
    if (HasFailure()) return;
    if (seed % 4 == 1 || seed % 4 == 2) Reload(f, path);
    ExpectMapsOnto(f, mapping, t1);
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace vn::adapter
