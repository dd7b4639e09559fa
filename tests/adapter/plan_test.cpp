/*
 * Checks the exact operations Plan produces for small hand-written browsers, and where its
 * mass-removal guard trips. A test lists browser nodes, maps browser IDs to sync IDs, builds a
 * target tree and compares Ops with an ordered list made by Create, Update, Move and Remove. Order
 * matters in these comparisons, because an index refers to the folder as the earlier operations
 * have left it. Removed and Guard are checked next to the operations, and the last two tests look
 * at the guard alone, first directly through MassRemoval and then through Plan.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "adapter/adapter.h"
#include "adapter/helpers.h"

namespace vn::adapter {
namespace {

using namespace testing;  // NOLINT
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tree::Kind;

Op Create(std::string sync, std::string parent, int64_t index, std::string type, std::string title,
          std::string url = "") {
  // Op is filled by position: kind, sync ID, browser ID, parent, index, type, title, URL. The
  // browser ID is empty because the node does not exist in the browser yet.
  return Op{"create", std::move(sync), "", std::move(parent), index, std::move(type), std::move(title), std::move(url)};
}
Op Update(std::string sync, std::string browser, std::string title, std::string url = "") {
  // Parent, index and type stay empty or zero, so an expected update matches only if Plan leaves
  // those fields at the same values.
  return Op{"update", std::move(sync), std::move(browser), "", 0, "", std::move(title), std::move(url)};
}
Op Move(std::string sync, std::string browser, std::string parent, int64_t index) {
  return Op{"move", std::move(sync), std::move(browser), std::move(parent), index, "", "", ""};
}
Op Remove(std::string sync, std::string browser) {
  return Op{"remove", std::move(sync), std::move(browser), "", 0, "", "", ""};
}

// Five bookmarks a..e in the toolbar, mapped to A..E.
struct Five {
  // Parents in the expected operations are browser IDs such as "BAR", while target trees name the
  // same root by its role, "toolbar".
  std::vector<BrowserNode> nodes{Root("BAR", "toolbar"), Root("ROOT", "other")};
  Mapping mapping;
  Five() {
    for (int i = 0; i < 5; ++i) {
      std::string b(1, static_cast<char>('a' + i)), s(1, static_cast<char>('A' + i));
      nodes.push_back(Bookmark(b, "BAR", i, s, "https://" + b + "/"));
      mapping[b] = s;
    }
  }
  // Builds a toolbar holding just the letters in `order`, in that order. A letter left out is
  // missing from the target: "ABCD" has no E.
  tree::Tree Target(const std::string& order) const {
    std::vector<TN> t;
    for (char s : order) {
      // Maps a sync ID back to its browser letter, 'E' to 'e', so that the URL equals the one the
      // constructor gave and no update mixes with the moves.
      std::string b(1, static_cast<char>(s - 'A' + 'a'));
      t.push_back({"toolbar", std::string(1, s), Kind::Bookmark, std::string(1, s), "https://" + b + "/"});
    }
    return MakeTree(t);
  }
};

TEST(Plan, BrowserEqualToTargetNeedsNothing) {
  Five f;
  PlanResult p = Plan(f.nodes, f.mapping, f.Target("ABCDE"));
  EXPECT_THAT(p.Ops, IsEmpty());
  EXPECT_EQ(p.Removed, 0);
  EXPECT_FALSE(p.Guard);
}

TEST(Plan, Moves) {
  Five f;
  // Moving E to the front shifts a to d along with it, so one operation is enough.
  EXPECT_THAT(Plan(f.nodes, f.mapping, f.Target("EABCD")).Ops, ElementsAre(Move("E", "e", "BAR", 0)));
  // Positions are settled from left to right. With a b c d e, B goes to 0, giving b a c d e, then
  // C to 1, D to 2 and E to 3. By then a has been pushed to the end and needs no move, so the
  // result is four moves and not a single move of A.
  EXPECT_THAT(Plan(f.nodes, f.mapping, f.Target("BCDEA")).Ops,
              ElementsAre(Move("B", "b", "BAR", 0), Move("C", "c", "BAR", 1), Move("D", "d", "BAR", 2),
                          Move("E", "e", "BAR", 3)));
  // Into another root: the browser ID of the target folder.
  tree::Tree t = f.Target("ABCD");
  // Add returns something that tests false on success, hence ASSERT_FALSE.
  ASSERT_FALSE(t.Add("other", 0, tree::Node{"E", Kind::Bookmark, "E", "https://e/", {}}));
  EXPECT_THAT(Plan(f.nodes, f.mapping, t).Ops, ElementsAre(Move("E", "e", "ROOT", 0)));
}

TEST(Plan, Updates) {
  std::vector<BrowserNode> nodes = {Root("BAR", "toolbar"), Bookmark("b", "BAR", 0, "Old", "https://old/"),
                                    Sep("s", "BAR", 1), Folder("f", "BAR", 2, "Same")};
  // A URL on a browser folder must not count as a difference, as the target folder has none.
  nodes.back().URL = "https://a-folder-with-a-url/";
  nodes.back().Type = "folder";
  Mapping m{{"b", "B"}, {"s", "S"}, {"f", "F"}};
  tree::Tree t = MakeTree({{"toolbar", "B", Kind::Bookmark, "New", "https://new/"},
                           {"toolbar", "S", Kind::Separator, "titled", ""},
                           {"toolbar", "F", Kind::Folder, "Same", ""}});
  // Only B is updated. The separator's title "titled" differs from the browser's but yields no
  // operation, and F already matches.
  EXPECT_THAT(Plan(nodes, m, t).Ops, ElementsAre(Update("B", "b", "New", "https://new/")));

  tree::Tree retitled = MakeTree({{"toolbar", "B", Kind::Bookmark, "Old", "https://old/"},
                                  {"toolbar", "S", Kind::Separator, "", ""},
                                  {"toolbar", "F", Kind::Folder, "Renamed", ""}});
  EXPECT_THAT(Plan(nodes, m, retitled).Ops, ElementsAre(Update("F", "f", "Renamed", "")));
}

TEST(Plan, NewFolderWithTwoBookmarks) {
  std::vector<BrowserNode> nodes = {Root("BAR", "toolbar"), Bookmark("x", "BAR", 0, "X", "https://x/")};
  tree::Tree t = MakeTree({{"toolbar", "X", Kind::Bookmark, "X", "https://x/"},
                           {"toolbar", "F", Kind::Folder, "New folder", ""},
                           {"F", "B1", Kind::Bookmark, "One", "https://1/"},
                           {"F", "B2", Kind::Bookmark, "Two", "https://2/"},
                           {"toolbar", "S", Kind::Separator, "", ""}});
  // A created folder has no browser ID while planning, so its children name their parent as "new:"
  // plus its sync ID. Both children come before S, the folder's next sibling, and their indices
  // start again at 0 inside the new folder.
  EXPECT_THAT(Plan(nodes, {{"x", "X"}}, t).Ops, ElementsAre(Create("F", "BAR", 1, "folder", "New folder"),
                                                            Create("B1", "new:F", 0, "bookmark", "One", "https://1/"),
                                                            Create("B2", "new:F", 1, "bookmark", "Two", "https://2/"),
                                                            Create("S", "BAR", 2, "separator", "")));
}

TEST(Plan, ForeignAndUnmappedNodesInFrontKeepTheirPlaces) {
  std::vector<BrowserNode> nodes = {Root("BAR", "toolbar"), Locked(Bookmark("lock", "BAR", 0, "L", "https://l/")),
                                    Bookmark("a", "BAR", 1, "A", "https://a/"),
                                    Bookmark("b", "BAR", 2, "B", "https://b/")};
  Mapping m{{"a", "A"}, {"b", "B"}};
  tree::Tree t = MakeTree({{"toolbar", "N", Kind::Bookmark, "N", "https://n/"},
                           {"toolbar", "B", Kind::Bookmark, "B", "https://b/"},
                           {"toolbar", "A", Kind::Bookmark, "A", "https://a/"}});
  // The locked node keeps index 0, so the target's first place is index 1. After N is created the
  // list is lock N a b; moving B to 2 gives lock N b a, which leaves A in place without an
  // operation.
  EXPECT_THAT(Plan(nodes, m, t).Ops,
              ElementsAre(Create("N", "BAR", 1, "bookmark", "N", "https://n/"), Move("B", "b", "BAR", 2)));
  // An empty folder of the browser: creates go to its end.
  EXPECT_THAT(Plan({Root("BAR", "toolbar"), Locked(Bookmark("lock", "BAR", 0, "L", "https://l/"))}, {},
                   MakeTree({{"toolbar", "N", Kind::Bookmark, "N", "https://n/"}}))
                  .Ops,
              ElementsAre(Create("N", "BAR", 1, "bookmark", "N", "https://n/")));
}

TEST(Plan, RemovalsComeLastInBrowserIDOrderAndCountBookmarks) {
  std::vector<BrowserNode> nodes = {Root("BAR", "toolbar"),
                                    Folder("zf", "BAR", 0, "Gone"),
                                    Bookmark("z1", "zf", 0, "1", "https://1/"),
                                    Folder("zsub", "zf", 1, "Sub"),
                                    Bookmark("z2", "zsub", 0, "2", "https://2/"),
                                    Bookmark("z3", "zsub", 1, "3", "https://3/"),
                                    Sep("asep", "BAR", 1),
                                    Bookmark("m", "BAR", 2, "M", "https://m/")};
  Mapping m{{"zf", "ZF"}, {"z1", "Z1"}};
  tree::Tree t = MakeTree({{"toolbar", "N", Kind::Bookmark, "N", "https://n/"}});
  PlanResult p = Plan(nodes, m, t);
  // The create comes first, at index 0, while the old nodes are still there. Removes are sorted by
  // browser ID (asep, m, zf), and unmapped nodes carry an empty sync ID. Removing zf covers its
  // contents, so z1, zsub, z2 and z3 get no operation of their own.
  EXPECT_THAT(p.Ops, ElementsAre(Create("N", "BAR", 0, "bookmark", "N", "https://n/"), Remove("", "asep"),
                                 Remove("", "m"), Remove("ZF", "zf")));
  // Counts bookmarks and not operations: m plus the three below zf. Folders and the separator add
  // nothing.
  EXPECT_EQ(p.Removed, 4);
  // The count goes down through subfolders: z1 directly in zf, z2 and z3 in zsub.
  EXPECT_EQ(CountBookmarks(Index(nodes), "zf"), 3);
  EXPECT_EQ(CountBookmarks(Index(nodes), "asep"), 0);
}

TEST(Plan, RootsTheBrowserLacksGetNoOperations) {
  std::vector<BrowserNode> nodes = {Root("BAR", "toolbar"), Root("ROOT", "other")};
  tree::Tree t =
      MakeTree({{"mobile", "M", Kind::Bookmark, "M", "https://m/"}, {"menu", "MM", Kind::Folder, "Menu", ""}});
  PlanResult p = Plan(nodes, {}, t);
  EXPECT_THAT(p.Ops, IsEmpty());
}

TEST(Plan, NothingInsideAnUnmodifiableFolderIsTouched) {
  std::vector<BrowserNode> nodes = {Root("BAR", "toolbar"),
                                    Locked(Folder("managed", "BAR", 0, "Managed")),
                                    Bookmark("in1", "managed", 0, "In", "https://in/"),
                                    Folder("sub", "managed", 1, "Sub"),
                                    Bookmark("in2", "sub", 0, "Deeper", "https://deeper/"),
                                    Bookmark("p", "BAR", 1, "Most visited", "place:sort=8")};
  // Even a stale mapping of a node inside does not make the plan move or remove it.
  Mapping m{{"in1", "IN1"}};
  // IN1 is wanted under "other", a root this browser lacks, so no create is expected for it
  // either. The unmapped "place:" bookmark is not in the target, yet it is neither removed nor
  // counted.
  tree::Tree t = MakeTree({{"other", "IN1", Kind::Bookmark, "In", "https://in/"}});
  PlanResult p = Plan(nodes, m, t);
  EXPECT_THAT(p.Ops, IsEmpty());
  EXPECT_EQ(p.Removed, 0);
}

TEST(Plan, AMappedNodeOfAnotherKindIsReplacedNotReused) {
  // The merged tree holds F as a folder, the browser node mapped to F is a bookmark: it cannot
  // receive children, so a folder is created and the bookmark removed.
  std::vector<BrowserNode> nodes = {Root("BAR", "toolbar"), Bookmark("b", "BAR", 0, "F", "https://f/")};
  tree::Tree t = MakeTree({{"toolbar", "F", Kind::Folder, "F", ""}, {"F", "C", Kind::Bookmark, "C", "https://c/"}});
  PlanResult p = Plan(nodes, {{"b", "F"}}, t);
  // The create and the remove both carry sync ID F, but only the remove has a browser ID. The new
  // folder takes index 0 while the old bookmark still exists.
  EXPECT_THAT(p.Ops, ElementsAre(Create("F", "BAR", 0, "folder", "F"),
                                 Create("C", "new:F", 0, "bookmark", "C", "https://c/"), Remove("F", "b")));
  EXPECT_EQ(p.Removed, 1);
}

TEST(Plan, RootFoldersInTheMappingAreNeverMoved) {
  std::vector<BrowserNode> nodes = {Root("BAR", "toolbar"), Root("ROOT", "other")};
  tree::Tree t = MakeTree({{"toolbar", "F", Kind::Folder, "", ""}});
  // The mapping claims that the root ROOT is F. The plan disregards that entry and creates a new
  // folder instead of moving the root.
  EXPECT_THAT(Plan(nodes, {{"ROOT", "F"}}, t).Ops, ElementsAre(Create("F", "BAR", 0, "folder", "")));
}

TEST(Plan, BookmarksMovedOutOfARemovedFolderAreNotCounted) {
  // Sixty bookmarks move from folder "old" to the toolbar and "old" goes: nothing is deleted.
  std::vector<BrowserNode> nodes = {Root("BAR", "toolbar"), Folder("old", "BAR", 0, "Old")};
  Mapping m{{"old", "OLD"}};
  std::vector<TN> t;
  for (int i = 0; i < 60; ++i) {
    std::string id = "b" + std::to_string(i);
    nodes.push_back(Bookmark(id, "old", i, id, "https://" + id + "/"));
    m[id] = "B" + std::to_string(i);
    t.push_back({"toolbar", m[id], Kind::Bookmark, id, "https://" + id + "/"});
  }
  PlanResult p = Plan(nodes, m, MakeTree(t));
  // Sixty moves and one remove. The remove has to be last, because deleting "old" earlier would
  // take along bookmarks that had not been moved out yet.
  ASSERT_EQ(p.Ops.size(), 61u);
  EXPECT_EQ(p.Ops.back(), Remove("OLD", "old"));
  EXPECT_EQ(p.Removed, 0);
  EXPECT_FALSE(p.Guard);
}

TEST(Guard, Boundaries) {
  struct Case {
    int64_t removed, total;
    bool guard;
  };
  // The rows fit two limits. More than 50 removals trip the guard at any listed total, as 51 of
  // 10000 does. From a total of 20 upwards, more than a tenth does too: 2 of 20 passes and 3 of 20
  // trips, 50 of 500 passes and 50 of 499 trips. Below 20 the share is ignored, so even 19 of 19
  // passes.
  const std::vector<Case> cases = {
      {50, 50, true},  {51, 51, true},  {50, 500, false}, {51, 10000, true}, {50, 10000, false},
      {10, 19, false}, {19, 19, false}, {2, 20, false},   {3, 20, true},     {20, 200, false},
      {21, 200, true}, {1, 19, false},  {0, 0, false},    {50, 499, true},   {0, 20, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MassRemoval(c.removed, c.total), c.guard) << c.removed << " of " << c.total;
  }
}

// A toolbar of `total` bookmarks, of which the target keeps all but `removed`; plus 500
// bookmarks inside an unmodifiable folder, which count for nothing.
PlanResult PlanRemoving(int total, int removed) {
  std::vector<BrowserNode> nodes = {Root("BAR", "toolbar"), Locked(Folder("managed", "BAR", 0, "Managed"))};
  for (int i = 0; i < 500; ++i) nodes.push_back(Bookmark("m" + std::to_string(i), "managed", i, "", "https://m/"));
  Mapping m;
  std::vector<TN> t;
  for (int i = 0; i < total; ++i) {
    std::string id = "b" + std::to_string(i);
    // Index 0 belongs to the managed folder, so the bookmarks start at 1.
    nodes.push_back(Bookmark(id, "BAR", i + 1, id, "https://" + id + "/"));
    m[id] = "S" + id;
    // Drops the first `removed` bookmarks from the target while their mapping stays. The others
    // keep their relative order.
    if (i >= removed) t.push_back({"toolbar", "S" + id, Kind::Bookmark, id, "https://" + id + "/"});
  }
  return Plan(nodes, m, MakeTree(t));
}

TEST(Guard, ThroughPlan) {
  struct Case {
    int total, removed;
    bool guard;
  };
  // The small totals show that managed bookmarks stay out of the total: 3 of 20 is above a tenth,
  // but 3 of 520 would not be. The same goes for 21 of 200 against 21 of 700.
  const std::vector<Case> cases = {
      {500, 50, false}, {500, 51, true}, {19, 10, false},  {19, 19, false},
      {20, 2, false},   {20, 3, true},   {200, 20, false}, {200, 21, true},
  };
  for (const Case& c : cases) {
    PlanResult p = PlanRemoving(c.total, c.removed);
    EXPECT_EQ(p.Removed, c.removed);
    EXPECT_EQ(p.Guard, c.guard) << c.removed << " of " << c.total;
  }
}

}  // namespace
}  // namespace vn::adapter
