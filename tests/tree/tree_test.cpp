/*
 * Checks the tree by building one value in two ways, from ParseTree's short text, node by node,
 * through the Builder, through a Change or from JSON, and requiring both to be equal. The refusal
 * tests run tables of bad input against a fresh tree or builder, then check the error and that the
 * contents stayed as they were. Several tests feed IDs that share their first eight or sixteen
 * bytes through lookup, sorting, Diff, Apply and Merge. An Error is true when it holds a failure,
 * so ASSERT_FALSE around Add, Apply, Validate or UnmarshalJSON means the call succeeded, while
 * Update returns true on success.
 */
#include "tree/tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "base/bytes.h"
#include "base/json/json.h"
#include "support/error_matchers.h"
#include "tree/builder.h"
#include "tree/tree_text.h"

namespace vn::tree {
namespace {

using vn::testing::IsError;
using vn::testing::IsOk;

using testing::ParseTree;
using testing::PrintTree;

// Binary mode keeps the bytes as stored, which a byte-for-byte comparison needs. A file that
// cannot be opened gives an empty string and no error, so the caller has to check for that.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The URL comes before the title here, the reverse of Node's own field order. Both are strings, so
// swapped arguments would still compile.
Node Bookmark(std::string id, std::string url, std::string title = "") {
  return Node{std::move(id), Kind::Bookmark, std::move(title), std::move(url), {}};
}
Node Folder(std::string id, std::string title = "") {
  return Node{std::move(id), Kind::Folder, std::move(title), "", {}};
}

TEST(Tree, NewHasOnlyTheRoots) {
  Tree t = New();
  // Len leaves the four roots out, while IDs includes them and returns everything sorted.
  EXPECT_EQ(t.Len(), 0u);
  EXPECT_EQ(t.IDs(), (std::vector<std::string>{"menu", "mobile", "other", "toolbar"}));
  for (std::string_view r : kRoots) {
    EXPECT_TRUE(IsRoot(r));
    EXPECT_EQ(t.Get(r), (Node{std::string(r), Kind::Folder, "", "", {}}));
    // A root has no parent, reported as the empty string. A node inside a folder whose ID is empty
    // reports the same, so Parent alone does not identify a root.
    EXPECT_EQ(t.Parent(r), "");
  }
  EXPECT_FALSE(IsRoot("Toolbar"));
  EXPECT_TRUE(t.Tombs().empty());
  EXPECT_FALSE(t.Validate());
  EXPECT_EQ(t.MarshalJSON(),
            R"({"nodes":[{"id":"menu","k":1},{"id":"mobile","k":1},{"id":"other","k":1},{"id":"toolbar","k":1}]})");
}

TEST(Tree, NewIDIsSixteenBase32Characters) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; i++) {
    std::string id = NewID();
    // Ten bytes are 80 bits, and at five bits a character that makes exactly 16 characters with no
    // padding.
    ASSERT_EQ(id.size(), 16u);
    for (char c : id) EXPECT_TRUE((c >= 'A' && c <= 'Z') || (c >= '2' && c <= '7')) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
  // Ten random bytes in RFC 4648 Base32.
  Bytes ten;
  for (uint8_t i = 0; i < 10; i++) ten.push_back(i);
  FixedRandom fixed(ten);
  // The first 15 bits of the bytes 0, 1, 2 and so on are zero, which gives AAA; the next five are
  // 10000, or 16, which is Q in the Base32 alphabet.
  EXPECT_EQ(NewID(fixed), "AAAQEAYEAUDAOCAJ");
  // Nothing is left over, so NewID draws ten bytes and no more from its source.
  EXPECT_EQ(fixed.Remaining(), 0u);
}

TEST(Tree, FingerprintMatchesIndependentHashes) {
  // Expected values from tests/data/tree/fingerprints.py.
  struct Case {
    Kind kind;
    const char* title;
    const char* url;
    const char* hex;
  } cases[] = {
      {Kind::Bookmark, "Ignored title", "https://example.com/",
       "617ba3bc663c486a8e8d55b02eb4e925aec8c166bbf3d32d608782cc4f4b3524"},
      {Kind::Folder, "Work", "", "27a0ab9b03c5c13b08a98da39684534da24351462f9cc546e9c6c60abd9c1870"},
      {Kind::Separator, "Work", "", "98416fa85eea9ba8d7efe29e13bfdf29001fe219432a1cd25344fe762c3abf54"},
      {Kind::Folder, "", "", "4bf5122f344554c53bde2ebb8cd2b7e3d1600ad631c385a5d7cce23c7785459a"},
  };
  for (const Case& c : cases) {
    Hash h = Fingerprint(c.kind, c.title, c.url);
    EXPECT_EQ(HexEncode(h), c.hex) << c.title;
  }
  // A bookmark is identified by its URL alone, so retitling it keeps its fingerprint; a folder is
  // identified by its title.
  EXPECT_EQ(Fingerprint(Kind::Bookmark, "A", "https://x/"), Fingerprint(Kind::Bookmark, "B", "https://x/"));
  EXPECT_NE(Fingerprint(Kind::Folder, "A", ""), Fingerprint(Kind::Folder, "B", ""));
  // A folder's URL does not enter its fingerprint.
  EXPECT_EQ(Fingerprint(Kind::Folder, "A", "ignored"), Fingerprint(Kind::Folder, "A", ""));
}

TEST(Tree, AddPlacesByPosition) {
  Tree t = ParseTree("toolbar[f[a b]]");
  // Positions out of range are clamped: 5 in a folder of two means the end, and -1 means the
  // front. The children go from a b to a b end, then to first a b end, and position 2 then puts
  // sep in front of b.
  ASSERT_FALSE(t.Add("f", 5, Bookmark("end", "https://e/")));
  ASSERT_FALSE(t.Add("f", -1, Bookmark("first", "https://f/")));
  ASSERT_FALSE(t.Add("f", 2, Node{"sep", Kind::Separator, "", "", {}}));
  EXPECT_EQ(t.Get("f")->Children, (std::vector<std::string>{"first", "a", "sep", "b", "end"}));
  EXPECT_EQ(t.Parent("sep"), "f");
  // Six nodes: f itself and its five children. The roots are not counted.
  EXPECT_EQ(t.Len(), 6u);
  EXPECT_FALSE(t.Validate());
}

TEST(Tree, AddRefusalsChangeNothing) {
  // Each case breaks one rule and is otherwise acceptable, so a refusal can be traced to that
  // rule. The target holds a bookmark "a" and an empty folder "f".
  struct Case {
    const char* name;
    const char* parent;
    Node node;
  } cases[] = {
      {"existing ID", "toolbar", Bookmark("a", "https://x/")},
      {"root ID", "toolbar", Folder("menu")},
      {"empty ID", "toolbar", Bookmark("", "https://x/")},
      {"bookmark parent", "a", Bookmark("n", "https://x/")},
      {"missing parent", "nope", Bookmark("n", "https://x/")},
      {"kind 0", "toolbar", Node{"n", Kind{0}, "", "", {}}},
      {"kind 4", "toolbar", Node{"n", Kind{4}, "", "", {}}},
      {"bookmark without URL", "toolbar", Bookmark("n", "")},
      {"separator with URL", "toolbar", Node{"n", Kind::Separator, "", "https://x/", {}}},
      {"folder with URL", "toolbar", Node{"n", Kind::Folder, "", "https://x/", {}}},
      {"node with children", "toolbar", Node{"n", Kind::Folder, "", "", {"a"}}},
  };
  for (const Case& c : cases) {
    Tree t = ParseTree("toolbar[a f[]]");
    Error err = t.Add(c.parent, 0, c.node);
    EXPECT_THAT(err, IsError(ErrInvalidTree)) << c.name;
    // The exact text matters as well as the error's identity: Add returns the plain error, unlike
    // UnmarshalJSON, which appends which node or root was wrong.
    EXPECT_EQ(err.Message(), "tree: invalid tree") << c.name << ": bare, without context";
    EXPECT_EQ(t, ParseTree("toolbar[a f[]]")) << c.name;
  }
}

// Nodes appended in an order unlike their IDs' give the tree that adding each at the end gives,
// parents and children's order included.
TEST(Tree, BuilderMakesWhatAddingAtTheEndMakes) {
  // A step may name only a root or the node of an earlier step as its parent, because the number
  // is looked up with at(), which throws for an unknown name.
  struct Step {
    const char* parent;
    Node node;
  } steps[] = {
      {"toolbar", Folder("z", "Zed")},
      {"z", Bookmark("b", "https://b/", "B")},
      {"z", Folder("a")},
      {"a", Bookmark("y", "https://y/")},
      {"z", Node{"m", Kind::Separator, "", "", {}}},
      {"other", Bookmark("c", "https://c/")},
      {"mobile", Folder("e", "")},  // an empty title
      {"a", Bookmark("x", "https://x/")},
  };
  Tree added = New();
  Builder built;
  // The Builder refers to parents by number instead of ID. The roots hold 0 to 3 in this order,
  // which is not their sorted order, and each Append returns the number of the node it made.
  std::map<std::string, uint32_t> number{{"toolbar", 0}, {"menu", 1}, {"other", 2}, {"mobile", 3}};
  for (const Step& s : steps) {
    // The position is far beyond any child count here, so clamping turns it into "at the end",
    // which is where Append puts a node.
    ASSERT_FALSE(added.Add(s.parent, 1 << 30, s.node)) << s.node.ID;
    auto at = built.Append(number.at(s.parent), Node(s.node));
    ASSERT_TRUE(at.has_value()) << s.node.ID;
    number[s.node.ID] = *at;
  }
  EXPECT_TRUE(built.Has("toolbar"));
  EXPECT_TRUE(built.Has("y"));
  EXPECT_FALSE(built.Has("q"));
  Tree t = built.Finish();
  EXPECT_EQ(t, added);
  EXPECT_EQ(t.Parent("y"), "a");
  EXPECT_EQ(t.Get("z")->Children, (std::vector<std::string>{"b", "a", "m"}));
  EXPECT_FALSE(t.Validate());
  EXPECT_EQ(t.MarshalJSON(), added.MarshalJSON());
  // The builder is empty afterwards: only the roots once more.
  EXPECT_EQ(built.Finish(), New());
}

// IDs alike in their first eight bytes (or shorter, or holding a zero byte) are told apart by the
// rest, however the tree was made: loaded from its document, then added to, changed and merged,
// it answers as the tree that adding every node gives.
TEST(Tree, IDsAlikeInTheirFirstBytesStayApart) {
  // The lengths are given because building a string from a plain literal would stop at the first
  // zero byte. The first is then 8 bytes long and differs from the 7-byte "abcdefg" only by its
  // trailing zero, so a comparison that pads short IDs with zeros must also look at the length.
  const std::string zero7("abcdefg\0", 8), zero8("abcdefgh\0", 9);
  const std::vector<std::string> ids = {"abcdefgh", "abcdefgh2", "abcdefgh1", "abcdefg",
                                        zero7,      zero8,       "a",         "abcdefghZZ"};
  Tree added = New();
  for (const std::string& id : ids)
    ASSERT_THAT(added.Add("toolbar", 1 << 30, Bookmark(id, "https://" + id.substr(0, 3) + "/")), IsOk()) << id;
  // The first half from a document, the rest added to it.
  Tree loaded = New();
  // Half of the eight IDs is four, up to and including "abcdefg". Its twin with the trailing zero
  // is added after loading, so the pair meets across the two ways of filling the tree.
  for (size_t i = 0; i < ids.size() / 2; i++)
    ASSERT_THAT(loaded.Add("toolbar", 1 << 30, Bookmark(ids[i], "https://" + ids[i].substr(0, 3) + "/")), IsOk());
  Tree mixed;
  ASSERT_THAT(mixed.UnmarshalJSON(loaded.MarshalJSON()), IsOk());
  for (size_t i = ids.size() / 2; i < ids.size(); i++)
    ASSERT_THAT(mixed.Add("toolbar", 1 << 30, Bookmark(ids[i], "https://" + ids[i].substr(0, 3) + "/")), IsOk());
  EXPECT_EQ(mixed, added);
  EXPECT_EQ(mixed.MarshalJSON(), added.MarshalJSON());
  std::vector<std::string> sorted = ids;
  for (std::string_view r : kRoots) sorted.emplace_back(r);
  // std::string compares byte by byte and puts a prefix before the longer string, so "abcdefg"
  // sorts before the same letters followed by a zero byte. IDs must give this same order.
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(mixed.IDs(), sorted);
  for (const std::string& id : ids) {
    ASSERT_NE(mixed.Find(id), nullptr) << id;
    EXPECT_EQ(mixed.Find(id)->ID, id);
    EXPECT_EQ(mixed.Parent(id), "toolbar");
    // An ID is unique in the whole tree, not just in its folder, so adding it under another root
    // is refused too.
    EXPECT_THAT(mixed.Add("other", 0, Bookmark(id, "https://x/")), IsError(ErrInvalidTree)) << id;
  }
  EXPECT_EQ(mixed.Find("abcdefgh3"), nullptr);
  // Nine bytes with two zeros at the end: one zero more than an ID that is present, so only the
  // length tells them apart.
  EXPECT_EQ(mixed.Find(std::string("abcdefg\0\0", 9)), nullptr);
  EXPECT_THAT(mixed.Validate(), IsOk());
  EXPECT_TRUE(Diff(mixed, added).Empty());
  // A change deleting some and adding another with the same first bytes.
  Tree changed = added;
  ASSERT_TRUE(changed.Update("abcdefgh1", "One", "https://one/"));
  ASSERT_THAT(changed.Add("menu", 0, Folder("abcdefgh0")), IsOk());
  // Diff supplies the update of "abcdefgh1" and the new folder with its place in the menu. The
  // deletions and the toolbar's list are then written by hand, and that list names the six
  // remaining nodes in their old order.
  Change c = Diff(added, changed);
  c.Delete = {"abcdefgh2", zero7};
  c.Children["toolbar"] = {"abcdefgh", "abcdefgh1", "abcdefg", zero8, "a", "abcdefghZZ"};
  Tree applied = mixed;
  ASSERT_THAT(applied.Apply(c), IsOk());
  EXPECT_EQ(applied.Get("abcdefgh1")->Title, "One");
  EXPECT_EQ(applied.Parent("abcdefgh0"), "menu");
  EXPECT_EQ(applied.Find("abcdefgh2"), nullptr);
  EXPECT_EQ(applied.Find(zero7), nullptr);
  EXPECT_NE(applied.Find("abcdefg"), nullptr);
  // Eight bookmarks, less two deleted, plus one added folder make seven.
  EXPECT_EQ(applied.Len(), ids.size() - 1);
  // Merging the change in from the remote side gives the same tree.
  MergeResult m = Merge(mixed, mixed, applied);
  EXPECT_EQ(m.Result, applied);
  EXPECT_TRUE(m.Conflicts.empty());
}

// A large tree made by the builder, with runs of IDs alike in their first eight bytes among
// random ones, is the tree adding every node at the end makes; the walks that go through two
// trees side by side (Diff, LostBookmarks, Moved) tell those IDs apart too.
TEST(Tree, BuilderSortsManyAlikeIDs) {
  // The fixed seed repeats the shuffle, the numbers and the choice of folder, but the IDs from
  // NewID are not drawn from this generator.
  std::mt19937 rng(58);
  std::vector<std::string> ids;
  for (int i = 0; i < 1500; i++) ids.push_back(NewID());
  // The random number can repeat, so the loop index after the "x" is what keeps these IDs
  // distinct. Without it a repeated ID would make Add fail.
  for (int i = 0; i < 600; i++) ids.push_back("abcdefgh" + std::to_string(rng() % 100000) + "x" + std::to_string(i));
  ids.push_back("abcdefg");
  ids.push_back(std::string("abcdefg\0", 8));
  ids.push_back("a");
  // Alike in their first sixteen bytes, where the walks stop telling IDs apart by numbers: longer
  // ones, and those that differ only in length or in a zero byte at the end.
  for (int i = 0; i < 200; i++) ids.push_back("ABCDEFGHIJKLMNOP" + std::to_string(i));
  for (std::string_view id : {std::string_view("ABCDEFGHIJKLMNOP"), std::string_view("ABCDEFGHIJKLMNO"),
                              std::string_view("ABCDEFGHIJKLMNO\0", 16), std::string_view("ABCDEFGHIJKLMNOP\0", 17),
                              std::string_view("ABCDEFGHIJKLMNOQ")})
    ids.emplace_back(id);
  // Shuffled so that neither the sorted order nor the groups of similar IDs can be read off the
  // order in which the nodes are appended.
  std::shuffle(ids.begin(), ids.end(), rng);
  Tree added = New();
  Builder built(ids.size());
  ASSERT_THAT(added.Add("toolbar", 1 << 30, Folder("folder")), IsOk());
  const uint32_t folder = *built.Append(0, Folder("folder"));
  for (const std::string& id : ids) {
    const bool inside = rng() % 2 == 0;
    ASSERT_THAT(added.Add(inside ? "folder" : "other", 1 << 30, Bookmark(id, "https://b/")), IsOk()) << id;
    // Parent 2 is the root "other" in the Builder's numbering, matching the name given to Add
    // above. Both sides must use the same folder and order, or the trees differ.
    ASSERT_TRUE(built.Append(inside ? folder : 2, Bookmark(id, "https://b/")).has_value()) << id;
  }
  const Tree t = built.Finish();
  EXPECT_EQ(t, added);
  EXPECT_THAT(t.Validate(), IsOk());
  std::vector<std::string> sorted = ids;
  sorted.emplace_back("folder");
  for (std::string_view r : kRoots) sorted.emplace_back(r);
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(t.IDs(), sorted);
  for (const std::string& id : ids) {
    const Node* n = t.Find(id);
    ASSERT_NE(n, nullptr) << id;
    EXPECT_EQ(n->ID, id);
  }
  EXPECT_EQ(t.Find(std::string("ABCDEFGHIJKLMNOP\0\0", 18)), nullptr);
  // The numbered IDs with this prefix stop at 199, so this one is absent though it shares its
  // first sixteen bytes with over two hundred that exist.
  EXPECT_EQ(t.Find("ABCDEFGHIJKLMNOP9999"), nullptr);

  // Every third bookmark gone, every fifth retitled, every seventh moved to the menu.
  Tree changed = added;
  Change c;
  int64_t gone = 0, moved = 0;
  std::vector<std::string> other, inside, menu;
  // Deletion wins over the other two rules: index 15 is only deleted and index 21 is not moved.
  // Index 35 is both retitled and moved, and index 7 only moved. Going through the IDs in the
  // order they were added keeps the remaining children in their old order.
  for (size_t i = 0; i < ids.size(); i++) {
    const std::string& id = ids[i];
    if (i % 3 == 0) {
      c.Delete.push_back(id);
      gone++;
      continue;
    }
    // An update carries title and URL together, so the unchanged URL is repeated. The old title is
    // empty, which makes this a real change that Diff has to report.
    if (i % 5 == 0) c.Update.push_back(Node{id, Kind::Bookmark, "T", "https://b/", {}});
    if (i % 7 == 0) {
      menu.push_back(id);
      moved++;
    } else {
      (added.Parent(id) == "folder" ? inside : other).push_back(id);
    }
  }
  // The IDs were shuffled, but Diff lists its entries in ID order, so both lists are sorted to
  // compare equal below.
  std::sort(c.Delete.begin(), c.Delete.end());
  std::sort(c.Update.begin(), c.Update.end(), [](const Node& a, const Node& b) { return a.ID < b.ID; });
  c.Children["folder"] = inside;
  c.Children["other"] = other;
  c.Children["menu"] = menu;
  ASSERT_THAT(changed.Apply(c), IsOk());
  const Change d = Diff(t, changed);
  EXPECT_EQ(d.Delete, c.Delete);
  EXPECT_EQ(d.Update, c.Update);
  // A moved node shows up in the children lists of its folders, not as a deletion and an addition.
  EXPECT_TRUE(d.Add.empty());
  // With the base itself as remote, each bookmark that local deleted counts as lost. With the
  // trees exchanged on the next line local still has them all, so the count is zero.
  EXPECT_EQ(LostBookmarks(t, changed, t), gone);
  EXPECT_EQ(LostBookmarks(t, t, changed), 0);
  EXPECT_EQ(Moved(t, changed), moved);
  // A node that is both retitled and moved, such as index 35, counts twice: once in Update and
  // once as a move.
  EXPECT_EQ(ChangedNodes(t, changed), static_cast<int64_t>(d.Delete.size() + d.Update.size()) + moved);
  EXPECT_TRUE(Diff(t, added).Empty());
  EXPECT_TRUE(Reaches(t, d, changed));

  // Only the local side changed: the merge gives it, unless a node changed its kind, which the
  // merge decides field by field.
  EXPECT_EQ(Merge(t, changed, t).Result, changed);
  // Picks the last such ID under "other", since the node is put back under that root below and
  // should change its kind but not its parent.
  std::string alike;
  for (const std::string& id : ids)
    if (id.starts_with("abcdefgh") && added.Parent(id) == "other") alike = id;
  Tree kind_changed = added;
  // Update cannot change a node's kind, so the bookmark is deleted and a folder with the same ID
  // added. The deletion works without a new children list for "other".
  Change refolder;
  refolder.Delete = {alike};
  ASSERT_THAT(kind_changed.Apply(refolder), IsOk());
  ASSERT_THAT(kind_changed.Add("other", 0, Folder(alike)), IsOk());
  const MergeResult m = Merge(t, kind_changed, t);
  // Remote equals the base, yet a conflict is still reported: a change of kind is not simply taken
  // over from the side that made it.
  EXPECT_FALSE(m.Conflicts.empty()) << alike;
  EXPECT_THAT(m.Result.Validate(), IsOk());
}

TEST(Tree, BuilderRefusesWhatAddRefuses) {
  // The builder holds toolbar[a f[]]: a is 4, f is 5; 9 is no node.
  struct Case {
    const char* name;
    uint32_t parent;
    Node node;
  } cases[] = {
      {"existing ID", 0, Bookmark("a", "https://x/")},
      {"root ID", 0, Folder("menu")},
      {"empty ID", 0, Bookmark("", "https://x/")},
      {"bookmark parent", 4, Bookmark("n", "https://x/")},
      {"missing parent", 9, Bookmark("n", "https://x/")},
      {"kind 0", 0, Node{"n", Kind{0}, "", "", {}}},
      {"kind 4", 0, Node{"n", Kind{4}, "", "", {}}},
      {"bookmark without URL", 0, Bookmark("n", "")},
      {"separator with URL", 0, Node{"n", Kind::Separator, "", "https://x/", {}}},
      {"folder with URL", 0, Node{"n", Kind::Folder, "", "https://x/", {}}},
      {"node with children", 5, Node{"n", Kind::Folder, "", "", {"a"}}},
  };
  for (const Case& c : cases) {
    Builder b;
    // ParseTree fills in DefaultURL for a bookmark written without one, so the same URL is needed
    // here for the comparison at the end to hold. The roots take 0 to 3, which makes this node 4.
    ASSERT_EQ(b.Append(0, Bookmark("a", testing::DefaultURL("a"))), 4u);
    ASSERT_EQ(b.Append(0, Folder("f")), 5u);
    auto got = b.Append(c.parent, Node(c.node));
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_TRUE(Is(got.error(), ErrInvalidTree)) << c.name;
    EXPECT_EQ(got.error().Message(), "tree: invalid tree") << c.name << ": bare, without context";
    // Some cases use another ID than "n", so this check says nothing about them; comparing the
    // finished tree below covers those.
    EXPECT_FALSE(b.Has("n")) << c.name;
    EXPECT_EQ(b.Finish(), ParseTree("toolbar[a f[]]")) << c.name;
  }
}

// Checked at the end, a repeated ID is found once the tree is made; Has indexes what came before
// it and makes Append refuse a taken ID from then on.
TEST(Tree, BuilderCheckingIDsAtTheEnd) {
  // Both are 17 characters long and differ only in the last, so their first sixteen bytes are
  // equal.
  const std::string long_id = "ABCDEFGHIJKLMNOPQ", alike = "ABCDEFGHIJKLMNOPR";
  struct Case {
    const char* name;
    std::vector<std::string> ids;  // appended to the toolbar in turn
    bool unique;
  } cases[] = {
      {"all differ", {"a", "b", long_id, alike, "ABCDEFGHIJKLMNOP"}, true},
      {"a root's ID", {"a", "menu"}, false},
      {"sixteen bytes twice", {"ABCDEFGHIJKLMNOP", "a", "ABCDEFGHIJKLMNOP"}, false},
      {"a long ID twice", {long_id, alike, long_id}, false},
      {"one short of the other", {"ABCDEFGHIJKLMNO", std::string("ABCDEFGHIJKLMNO\0", 16)}, true},
  };
  for (const Case& c : cases) {
    // In this mode Append accepts an ID that is already taken, and the repeat comes to light only
    // in FinishIfUnique.
    Builder late(0, Builder::IDCheck::kAtFinish);
    Builder at_once;
    for (const std::string& id : c.ids) {
      ASSERT_TRUE(late.Append(0, Bookmark(id, "https://b/")).has_value()) << c.name << " " << id;
      (void)at_once.Append(0, Bookmark(id, "https://b/"));
    }
    std::optional<Tree> made = late.FinishIfUnique();
    EXPECT_EQ(made.has_value(), c.unique) << c.name;
    if (made) {
      EXPECT_EQ(*made, at_once.Finish()) << c.name;
    }
  }

  Builder b(0, Builder::IDCheck::kAtFinish);
  ASSERT_TRUE(b.Append(0, Bookmark("a", "https://b/")).has_value());
  // This first Has switches the builder over: from here on a taken ID is refused by Append,
  // whether it came before the call, like "a", or after it, like "b".
  EXPECT_TRUE(b.Has("a"));
  EXPECT_TRUE(b.Has("toolbar"));
  EXPECT_FALSE(b.Has("b"));
  EXPECT_FALSE(b.Append(0, Bookmark("a", "https://b/")).has_value());
  ASSERT_TRUE(b.Append(0, Bookmark("b", "https://b/")).has_value());
  EXPECT_FALSE(b.Append(0, Bookmark("b", "https://b/")).has_value());
  // The two refused appends left nothing behind, so the IDs count as unique and a tree comes back.
  // The URLs are spelled out because they are not the default ones.
  EXPECT_EQ(b.FinishIfUnique(), ParseTree("toolbar[a<https://b/> b<https://b/>]"));

  // Here the repeat is already in the builder when Has is called. Has still answers, but it does
  // not clear the clash, so finishing gives no tree.
  Builder clashed(0, Builder::IDCheck::kAtFinish);
  ASSERT_TRUE(clashed.Append(0, Bookmark("a", "https://b/")).has_value());
  ASSERT_TRUE(clashed.Append(0, Bookmark("a", "https://b/")).has_value());
  EXPECT_TRUE(clashed.Has("a"));
  EXPECT_EQ(clashed.FinishIfUnique(), std::nullopt);
}

TEST(Tree, Update) {
  Tree t = ParseTree("toolbar[a f[s#3]]");
  EXPECT_TRUE(t.Update("a", "New", "https://new/"));
  EXPECT_TRUE(t.Update("f", "Folder", ""));
  // A separator may carry a title, although it may not carry a URL.
  EXPECT_TRUE(t.Update("s", "Line", ""));
  EXPECT_EQ(PrintTree(t), "toolbar[a\"New\"<https://new/> f\"Folder\"[s\"Line\"#3]]");
  const Tree before = t;
  EXPECT_FALSE(t.Update("toolbar", "T", ""));
  EXPECT_FALSE(t.Update("nope", "T", ""));
  EXPECT_FALSE(t.Update("a", "T", ""));            // a bookmark keeps a URL
  EXPECT_FALSE(t.Update("f", "T", "https://x/"));  // a folder has none
  EXPECT_EQ(t, before);
}

TEST(Tree, Suppressed) {
  Change c;
  // Tombstones enter a tree through a Change; the map key is the deleted node's ID, but Suppressed
  // is asked with kind, title and URL, so the match goes by fingerprint.
  c.Tombs["gone"] = Tombstone{Fingerprint(Kind::Bookmark, "", "https://gone/"), 1000};
  c.Tombs["work"] = Tombstone{Fingerprint(Kind::Folder, "Work", ""), 1000};
  Tree t;
  ASSERT_FALSE(t.Apply(c));
  // The time limit is inclusive: with a deletion at 1000, an item dated 999 or 1000 is suppressed
  // and one dated 1001 is not. The title differs here without effect, as it is not part of a
  // bookmark's fingerprint.
  EXPECT_TRUE(t.Suppressed(Kind::Bookmark, "any title", "https://gone/", 1000));
  EXPECT_TRUE(t.Suppressed(Kind::Bookmark, "", "https://gone/", 999));
  EXPECT_FALSE(t.Suppressed(Kind::Bookmark, "", "https://gone/", 1001)) << "added after the deletion";
  EXPECT_FALSE(t.Suppressed(Kind::Bookmark, "", "https://other/", 0));
  EXPECT_TRUE(t.Suppressed(Kind::Folder, "Work", "", 1000));
  EXPECT_FALSE(t.Suppressed(Kind::Separator, "Work", "", 0)) << "the kind byte differs";
}

TEST(Tree, ValidateAcceptsUnknownKindWithoutURLOrChildren) {
  Tree t;
  // Reading is more lenient than Add, which refuses kind 4: the unknown kind is kept as its number
  // and passes Validate.
  ASSERT_FALSE(t.UnmarshalJSON(
      R"({"nodes":[{"id":"menu","k":1},{"id":"mobile","k":1},{"id":"other","k":1},{"id":"toolbar","k":1,"c":["z"]},{"id":"z","k":4}]})"));
  EXPECT_EQ(t.Get("z")->Kind, Kind{4});
  EXPECT_FALSE(t.Validate());
}

// The empty ID is a name like any other inside a document: a folder with it may hold nodes,
// which then have a parent (the empty ID) unlike the roots. Such a tree reads, validates, is
// changed and written back like any other.
TEST(Tree, FolderWithTheEmptyIDHoldsNodes) {
  // The nodes stand in ID order, with the empty ID first, and empty fields are left out. That is
  // the form MarshalJSON writes, so the text can be compared byte for byte after a round trip.
  const std::string text =
      R"({"nodes":[{"id":"","k":1,"t":"unnamed","c":["a","f"]},{"id":"a","k":2,"u":"https://a/"},)"
      R"({"id":"b","k":2,"u":"https://b/"},{"id":"f","k":1,"c":["b"]},{"id":"menu","k":1},{"id":"mobile","k":1},)"
      R"({"id":"other","k":1},{"id":"toolbar","k":1,"c":[""]}]})";
  Tree t;
  Error err = t.UnmarshalJSON(text);
  ASSERT_THAT(err, IsOk()) << err.Message();
  EXPECT_FALSE(t.Validate());
  EXPECT_EQ(t.Len(), 4u);
  EXPECT_EQ(t.Parent(""), "toolbar");
  EXPECT_EQ(t.Parent("f"), "");
  EXPECT_EQ(t.Parent("b"), "f");
  EXPECT_EQ(t.Get("")->Children, (std::vector<std::string>{"a", "f"}));
  EXPECT_EQ(t.MarshalJSON(), text);

  // A change that moves a node out of it and another in applies, and its diff reproduces it.
  Tree moved = t;
  Change c;
  // Children lists state the whole new content of a folder. "a" moves by being missing from one
  // list and present in the other, and "c", which names no parent in Add, gets its place from the
  // list too.
  c.Children[""] = {"f", "c"};
  c.Children["other"] = {"a"};
  c.Add = {Bookmark("c", "https://c/")};
  err = moved.Apply(c);
  ASSERT_THAT(err, IsOk()) << err.Message();
  EXPECT_EQ(moved.Parent("a"), "other");
  EXPECT_EQ(moved.Get("")->Children, (std::vector<std::string>{"f", "c"}));
  Tree again = t;
  ASSERT_FALSE(again.Apply(Diff(t, moved)));
  EXPECT_EQ(again, moved);

  // The parent-less state is kept apart from the empty ID: a node listed by no folder, while
  // the empty-ID folder exists, is still unreachable.
  Tree before = t;
  err = t.UnmarshalJSON(R"({"nodes":[{"id":"","k":1},{"id":"x","k":2,"u":"https://x/"},{"id":"menu","k":1},)"
                        R"({"id":"mobile","k":1},{"id":"other","k":1},{"id":"toolbar","k":1,"c":[""]}]})");
  EXPECT_EQ(err.Message(), "tree: invalid tree: unreachable nodes");
  EXPECT_EQ(t, before);
}

// ---- JSON ----------------------------------------------------------------------

std::string Doc(const std::string& toolbar, const std::string& extra, const char* mobile = R"({"id":"mobile","k":1})") {
  std::string nodes = R"({"id":"menu","k":1},)";
  // An empty string leaves the mobile root out altogether, which is how the missing-root case is
  // made.
  if (*mobile) nodes += std::string(mobile) + ",";
  nodes += R"({"id":"other","k":1},{"id":"toolbar","k":1,"c":[)" + toolbar + "]}";
  // Extra nodes follow the toolbar even when their IDs sort before it, because the reader does not
  // require the nodes to be in ID order.
  if (!extra.empty()) nodes += "," + extra;
  return R"({"nodes":[)" + nodes + "]}";
}

TEST(TreeJSON, RefusalsKeepTheOldContents) {
  // The message is compared in full, so these cases also fix which check reports first and which
  // node it names.
  struct Case {
    const char* name;
    std::string json;
    const char* message;
  } cases[] = {
      {"duplicate", Doc(R"("a")", R"({"id":"a","k":2,"u":"x"},{"id":"a","k":2,"u":"y"})"),
       R"(tree: invalid tree: duplicate "a")"},
      {"two parents", Doc(R"("f","a")", R"({"id":"f","k":1,"c":["a"]},{"id":"a","k":2,"u":"x"})"),
       R"(tree: invalid tree: "a" has two parents)"},
      {"missing root", Doc("", "", ""), R"(tree: invalid tree: root "mobile")"},
      {"root not a folder", Doc("", "", R"({"id":"mobile","k":3})"), R"(tree: invalid tree: root "mobile")"},
      {"child without node", Doc(R"("zz")", ""), R"(tree: invalid tree: node "zz")"},
      {"root listed as child", Doc(R"("menu")", ""), R"(tree: invalid tree: node "menu")"},
      {"unreachable", Doc("", R"({"id":"a","k":2,"u":"x"})"), R"(tree: invalid tree: unreachable nodes)"},
      {"bookmark without URL", Doc(R"("a")", R"({"id":"a","k":2})"), R"(tree: invalid tree: node "a" kind)"},
      {"folder with URL", Doc(R"("a")", R"({"id":"a","k":1,"u":"x"})"), R"(tree: invalid tree: node "a" kind)"},
      {"separator with children", Doc(R"("s")", R"({"id":"s","k":3,"c":["a"]},{"id":"a","k":2,"u":"x"})"),
       R"(tree: invalid tree: node "s" kind)"},
  };
  const Tree before = ParseTree("toolbar[a f[b]] ~t@1");
  for (const Case& c : cases) {
    Tree t = before;
    Error err = t.UnmarshalJSON(c.json);
    EXPECT_THAT(err, IsError(ErrInvalidTree)) << c.name << ": " << err.Message();
    EXPECT_EQ(err.Message(), c.message) << c.name;
    EXPECT_EQ(t, before) << c.name;
  }
}

TEST(TreeJSON, ReaderErrorsPassThrough) {
  Tree t = ParseTree("toolbar[a]");
  const Tree before = t;
  EXPECT_THAT(t.UnmarshalJSON(R"({"nodes":[)"), IsError(json::ErrSyntax));
  EXPECT_THAT(t.UnmarshalJSON(R"({"nodes":[{"id":"menu","k":"1"}]})"), IsError(json::ErrType));
  // 256 is one more than a byte can hold. It is refused as a type error instead of wrapping round
  // to 0.
  EXPECT_THAT(t.UnmarshalJSON(R"({"nodes":[{"id":"menu","k":256}]})"), IsError(json::ErrType));
  EXPECT_THAT(t.UnmarshalJSON(R"({"nodes":{}})"), IsError(json::ErrType));
  EXPECT_EQ(t, before);
}

TEST(TreeJSON, ReadsNamesWithoutRegardToCaseAndLastDuplicateWins) {
  Tree t;
  // "t" and "T" both match the title, so the later "new" replaces "old". The unknown member
  // "extra" is skipped along with its array.
  ASSERT_FALSE(t.UnmarshalJSON(
      R"({"NODES":[{"ID":"menu","K":1},{"id":"mobile","k":1},{"id":"other","k":1},)"
      R"({"id":"toolbar","k":1,"C":["a"]},{"Id":"a","k":2,"t":"old","T":"new","U":"https://a/","extra":[1,2]}],)"
      R"("Tombs":{"x":{"fingerprint":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32],"deletedat":7}}})"));
  EXPECT_EQ(t.Get("a"), (Node{"a", Kind::Bookmark, "new", "https://a/", {}}));
  ASSERT_EQ(t.Tombs().size(), 1u);
  EXPECT_EQ(t.Tombs().at("x").DeletedAt, 7);
  EXPECT_EQ(t.Tombs().at("x").Fingerprint[31], 32);
}

// tests/data/tree/small-tree.json is written by small-tree.py from Python's json module with
// the escaping the stored documents use.
TEST(TreeJSON, GoldenBytes) {
  Tree t = ParseTree("toolbar[b f[s#3]]");
  // The title gathers the difficult cases for escaping: angle brackets, an ampersand, the line
  // separator U+2028, quotes and the byte 0xff, which is not valid UTF-8.
  ASSERT_TRUE(t.Update("b", "<a> & \xe2\x80\xa8 \xff \"q\"", "https://e.example/?a=1&b=<2>"));
  ASSERT_TRUE(t.Update("f", "Caf\xc3\xa9", ""));
  Change tomb;
  Hash fp{};
  // The largest value is 31 * 8 = 248, which still fits in a byte. The fingerprint only needs to
  // be 32 recognisable bytes, not a real hash.
  for (int i = 0; i < 32; i++) fp[i] = static_cast<uint8_t>(i * 8);
  tomb.Tombs["old"] = Tombstone{fp, 1700000000123};
  ASSERT_FALSE(t.Apply(tomb));
  std::string golden = ReadFile(std::string(VN_TESTDATA) + "/tree/small-tree.json");
  // Stops here when the file was not found, since ReadFile returns an empty string in that case.
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(t.MarshalJSON(), golden);

  Tree back;
  ASSERT_FALSE(back.UnmarshalJSON(golden));
  // The invalid byte reads back as U+FFFD; everything else is the same.
  EXPECT_EQ(back.Get("b")->Title, "<a> & \xe2\x80\xa8 \xef\xbf\xbd \"q\"");
  // The title is the one field that does not survive the round trip, so the original is put back
  // before the trees are compared as a whole.
  ASSERT_TRUE(back.Update("b", t.Get("b")->Title, t.Get("b")->URL));
  EXPECT_EQ(back, t);
}

// A minimal record with a Tree as a field. The JSON code finds the fields through kJsonFields, so
// a member not listed there would not take part.
struct Holder {
  Tree tree;
  static constexpr auto kJsonFields = std::make_tuple(json::Field("tree", &Holder::tree));
};

TEST(TreeJSON, EmbedsInOtherRecords) {
  Holder h{ParseTree("menu[a]")};
  auto text = json::Encode(h);
  ASSERT_TRUE(text);
  // The embedded tree must have exactly the bytes it has on its own, so stored trees look the same
  // inside another record.
  EXPECT_EQ(*text, R"({"tree":)" + h.tree.MarshalJSON() + "}");
  auto back = json::Decode<Holder>(*text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->tree, h.tree);
  // The list of nodes is valid JSON but lacks the roots; the tree's own error has to come through
  // Decode unchanged in kind.
  EXPECT_THAT(json::Decode<Holder>(R"({"tree":{"nodes":[]}})").error(), IsError(ErrInvalidTree));
}

}  // namespace
}  // namespace vn::tree
