/*
 * Feeds hand-built browser node lists, a mapping from browser IDs to sync IDs and a reference tree
 * to ToTree, and checks the tree, the new mapping and the suppressed IDs that come back. A node's
 * sync ID comes from the mapping if it can be used, else from a like node in the same folder of
 * the reference, else it is made fresh. Some cases pass the result on to Plan, which must then
 * leave the browser as it is or ask only for the expected operations. Index, KindOf and TypeOf are
 * also tested on their own.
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

// There is no "mobile" root here. The three roots take positions 0 to 2 of the list, so the first
// node a test adds with With is nodes[3].
std::vector<BrowserNode> SafariRoots() { return {Root("BAR", "toolbar"), Root("ROOT", "other"), Root("MENU", "menu")}; }

// Appends without sorting, so a test can reach a node by its position: the last one added is
// nodes.back().
std::vector<BrowserNode> With(std::vector<BrowserNode> nodes, std::vector<BrowserNode> more) {
  nodes.insert(nodes.end(), more.begin(), more.end());
  return nodes;
}

TEST(Kinds, OfBrowserNodes) {
  BrowserNode n;
  n.Type = "bookmark";
  EXPECT_EQ(KindOf(n), Kind::Folder) << "a bookmark without URL is a folder";
  n.URL = "https://a/";
  EXPECT_EQ(KindOf(n), Kind::Bookmark);
  n.Type = "folder";
  EXPECT_EQ(KindOf(n), Kind::Folder);
  n.Type = "separator";
  EXPECT_EQ(KindOf(n), Kind::Separator);
  // The URL set above is still there, and it is what makes an unknown type a bookmark.
  n.Type = "something";
  EXPECT_EQ(KindOf(n), Kind::Bookmark);
  EXPECT_EQ(TypeOf(Kind::Folder), "folder");
  EXPECT_EQ(TypeOf(Kind::Separator), "separator");
  EXPECT_EQ(TypeOf(Kind::Bookmark), "bookmark");
}

// The nodes are listed out of order on purpose: b1 at index 1 comes before b0 at index 0, so the
// order of children must come from the index and not from the list.
TEST(ToTree, PlacesRootContentKeepsMappedIDsAndMapsEverything) {
  auto nodes = With(SafariRoots(), {
                                       Bookmark("b1", "BAR", 1, "Two", "https://two/"),
                                       Bookmark("b0", "BAR", 0, "One", "https://one/"),
                                       Folder("f", "ROOT", 0, "Docs"),
                                       Bookmark("b2", "f", 0, "Three", "https://three/"),
                                       Sep("s", "f", 1),
                                       Bookmark("m", "MENU", 0, "Menu", "https://menu/"),
                                   });
  Mapping mapping{{"b0", "ONE"}, {"f", "DOCS"}};
  auto r = ToTree(nodes, mapping, tree::New());
  ASSERT_FALSE(r.Tree.Validate());
  // Six nodes besides the three roots give six entries: the two mapped ones keep their sync IDs
  // and the other four get new ones.
  EXPECT_EQ(r.Mapping.size(), 6u);
  EXPECT_EQ(r.Mapping.at("b0"), "ONE");
  EXPECT_EQ(r.Mapping.at("f"), "DOCS");
  EXPECT_THAT(r.Tree.Get("toolbar")->Children, ElementsAre("ONE", r.Mapping.at("b1")));
  EXPECT_THAT(r.Tree.Get("other")->Children, ElementsAre("DOCS"));
  EXPECT_THAT(r.Tree.Get("DOCS")->Children, ElementsAre(r.Mapping.at("b2"), r.Mapping.at("s")));
  EXPECT_THAT(r.Tree.Get("menu")->Children, ElementsAre(r.Mapping.at("m")));
  auto s = r.Tree.Get(r.Mapping.at("s"));
  EXPECT_EQ(s->Kind, Kind::Separator);
  EXPECT_EQ(r.Tree.Get(r.Mapping.at("b1"))->Title, "Two");
  // With an empty reference nothing can match b1, so this is a fresh ID, 16 characters long.
  EXPECT_EQ(r.Mapping.at("b1").size(), 16u);
  // Role folders are not nodes of the tree; their IDs are not mapped.
  EXPECT_FALSE(r.Mapping.contains("BAR"));
  EXPECT_FALSE(r.Tree.Get("BAR"));
  EXPECT_THAT(r.Suppressed, IsEmpty());
}

TEST(ToTree, ForeignNodesStayOutWithEverythingInside) {
  auto nodes = With(SafariRoots(), {
                                       Locked(Folder("lf", "BAR", 0, "Managed")),
                                       Bookmark("in", "lf", 0, "Inside", "https://in/"),
                                       Folder("deep", "lf", 1, "Deep"),
                                       Bookmark("deeper", "deep", 0, "Deeper", "https://deeper/"),
                                       Bookmark("place", "BAR", 1, "Recent", "place:sort=8"),
                                       Bookmark("ok", "BAR", 2, "Ok", "https://ok/"),
                                   });
  // "lf", "in" and "deeper" are mapped although they are foreign: an old entry must not bring a
  // foreign node into the tree.
  Mapping mapping{{"lf", "LF"}, {"in", "IN"}, {"deeper", "DEEPER"}, {"ok", "OK"}};
  auto r = ToTree(nodes, mapping, tree::New());
  EXPECT_THAT(r.Tree.Get("toolbar")->Children, ElementsAre("OK"));
  // Len leaves out the root folders: the toolbar is there, yet only OK counts.
  EXPECT_EQ(r.Tree.Len(), 1u);
  // The returned mapping is built anew from the nodes placed in the tree, so the entries of
  // foreign nodes are gone from it.
  EXPECT_EQ(r.Mapping, (Mapping{{"ok", "OK"}}));

  Browser b = Index(nodes);
  // "lf" is foreign because it is locked and "place" because of its URL; the other three only
  // because a folder above them is foreign, "deeper" two levels down.
  for (const char* id : {"lf", "in", "deep", "deeper", "place"}) EXPECT_TRUE(b.Foreign(id)) << id;
  EXPECT_FALSE(b.Foreign("ok"));
  EXPECT_FALSE(b.Foreign("BAR"));
}

// A repeated ID answers as its first node, whether or not the mapping holds it; an entry
// mapped to the empty ID is held all the same.
TEST(Index, InMappingByNodeNumber) {
  auto nodes = With(SafariRoots(), {
                                       Bookmark("a", "BAR", 0, "A", "https://a/"),
                                       Bookmark("b", "BAR", 1, "B", "https://b/"),
                                       Bookmark("a", "BAR", 2, "A again", "https://a2/"),
                                       Bookmark("c", "BAR", 3, "C", "https://c/"),
                                       Bookmark("c", "BAR", 4, "C again", "https://c2/"),
                                       Bookmark("e", "BAR", 5, "E", "https://e/"),
                                   });
  // "gone" belongs to no node and must not disturb the result, which has one flag for each node.
  const Mapping mapping{{"a", "A"}, {"e", ""}, {"gone", "G"}};
  Browser b = Index(nodes);
  // The first round asks before KeepMappedIDs has run and the second after it; both must give the
  // same answers.
  for (bool kept : {false, true}) {
    if (kept) KeepMappedIDs(b, mapping);  // read from the index from here on
    const std::vector<bool> known = InMapping(b, mapping);
    ASSERT_EQ(known.size(), nodes.size());
    // The roots are checked too. The two nodes "a" (positions 3 and 5) are both known, the two
    // nodes "c" (6 and 7) both unknown, and "e" (8) is known despite its empty sync ID.
    for (size_t i = 0; i < nodes.size(); i++)
      EXPECT_EQ(known[i], mapping.contains(nodes[i].ID)) << i << " " << nodes[i].ID << " kept " << kept;
  }
}

TEST(ToTree, TypesAndURLs) {
  auto nodes = With(SafariRoots(), {
                                       Bookmark("nourl", "BAR", 0, "No URL", ""),
                                       Folder("furl", "BAR", 1, "Folder"),
                                   });
  // Puts a URL on the folder "furl". The type "folder" decides over the URL, and the tree's node
  // must not carry the URL along.
  nodes.back().URL = "https://ignored/";
  auto r = ToTree(nodes, {}, tree::New());
  auto a = r.Tree.Get(r.Mapping.at("nourl"));
  auto f = r.Tree.Get(r.Mapping.at("furl"));
  EXPECT_EQ(a->Kind, Kind::Folder);
  EXPECT_EQ(f->Kind, Kind::Folder);
  EXPECT_EQ(f->URL, "");
}

TEST(ToTree, TwoNodesMappedToOneIDFirstKeepsItSecondMatchesOrGetsFresh) {
  tree::Tree ref = MakeTree({
      {"toolbar", "X", Kind::Bookmark, "X", "https://x/"},
      {"toolbar", "Y", Kind::Bookmark, "Y", "https://y/"},
  });
  auto nodes = With(SafariRoots(), {
                                       Bookmark("a", "BAR", 0, "A", "https://x/"),
                                       Bookmark("b", "BAR", 1, "B", "https://y/"),
                                       Bookmark("c", "BAR", 2, "C", "https://z/"),
                                   });
  // All three claim X. The first, a, keeps it; b falls back to matching and finds Y by its URL in
  // the toolbar; c's URL is not in the reference, so it gets an ID that is neither.
  Mapping mapping{{"a", "X"}, {"b", "X"}, {"c", "X"}};
  auto r = ToTree(nodes, mapping, ref);
  EXPECT_EQ(r.Mapping.at("a"), "X");
  EXPECT_EQ(r.Mapping.at("b"), "Y") << "matched by URL in the same folder";
  EXPECT_NE(r.Mapping.at("c"), "X");
  EXPECT_NE(r.Mapping.at("c"), "Y");
  // Three nodes in, three out: a clash of IDs must not merge or drop a node.
  EXPECT_EQ(r.Tree.Len(), 3u);
}

TEST(ToTree, ContentMatchingBySameFolderOnly) {
  tree::Tree ref = MakeTree({
      {"toolbar", "BM", Kind::Bookmark, "Old title", "https://same/"},
      {"toolbar", "F", Kind::Folder, "Work", ""},
      {"toolbar", "S1", Kind::Separator, "", ""},
      {"toolbar", "S2", Kind::Separator, "", ""},
      {"other", "OTHERBM", Kind::Bookmark, "Elsewhere", "https://elsewhere/"},
  });
  auto nodes = With(SafariRoots(), {
                                       Bookmark("a", "BAR", 0, "New title", "https://same/"),
                                       Folder("f", "BAR", 1, "Work"),
                                       Sep("s1", "BAR", 2),
                                       Sep("s2", "BAR", 3),
                                       Sep("s3", "BAR", 4),
                                       Bookmark("e", "BAR", 5, "Elsewhere", "https://elsewhere/"),
                                   });
  // Separators have no title or URL to tell them apart, so they match in order: s1 takes S1, s2
  // takes S2, and s3 finds none left and gets a fresh ID.
  auto r = ToTree(nodes, {}, ref);
  EXPECT_EQ(r.Mapping.at("a"), "BM") << "a bookmark matches by URL whatever its title";
  EXPECT_EQ(r.Tree.Get("BM")->Title, "New title");
  EXPECT_EQ(r.Mapping.at("f"), "F");
  EXPECT_EQ(r.Mapping.at("s1"), "S1");
  EXPECT_EQ(r.Mapping.at("s2"), "S2");
  EXPECT_NE(r.Mapping.at("s3").size(), 0u);
  EXPECT_NE(r.Mapping.at("s3"), "S1");
  EXPECT_NE(r.Mapping.at("e"), "OTHERBM") << "the same URL in another folder does not match";
}

TEST(ToTree, ClaimedIDsAreNotTakenByMatching) {
  tree::Tree ref = MakeTree({{"toolbar", "BM", Kind::Bookmark, "T", "https://same/"}});
  // "later" is mapped to BM but comes second; "first" must not take BM by its URL.
  auto nodes = With(SafariRoots(), {
                                       Bookmark("first", "BAR", 0, "T", "https://same/"),
                                       Bookmark("later", "ROOT", 0, "T", "https://moved/"),
                                   });
  auto r = ToTree(nodes, {{"later", "BM"}}, ref);
  EXPECT_NE(r.Mapping.at("first"), "BM");
  // The mapping outweighs both place and content: this node is in "other" with another URL than BM
  // has in the reference, and is BM all the same.
  EXPECT_EQ(r.Mapping.at("later"), "BM");
}

// Works on its own copy of the tree and returns it with one tombstone added. The key "gone" is no
// node's ID in these tests; the fingerprint is what ties the tombstone to a browser node. Apply
// gives an error, so false means it worked.
tree::Tree WithTomb(tree::Tree t, Kind kind, std::string title, std::string url, int64_t deletedAt) {
  tree::Change c;
  c.Tombs["gone"] = tree::Tombstone{tree::Fingerprint(kind, title, url), deletedAt};
  EXPECT_FALSE(t.Apply(c));
  return t;
}

TEST(ToTree, TombstonesSuppressNodesAddedBeforeTheDeletion) {
  // The title is left empty here while the nodes below have titles of their own: a bookmark is
  // recognised as deleted by its URL alone.
  tree::Tree ref = WithTomb(tree::New(), Kind::Bookmark, "", "https://deleted/", 1000);
  auto nodes = With(SafariRoots(), {
                                       Folder("f", "BAR", 0, "Keep"),
                                       Bookmark("old", "f", 0, "Deleted", "https://deleted/"),
                                       Bookmark("new", "f", 1, "Again", "https://deleted/"),
                                       Bookmark("same", "f", 2, "At", "https://deleted/"),
                                   });
  // After three roots and the folder at position 3, these are "old", "same" and "new" by position:
  // 4, 6 and 5. With the deletion at 1000, a node added at 0 or at exactly 1000 is suppressed, and
  // one added at 1001 counts as added again and stays.
  nodes[4].DateAdded = 0;
  nodes[5].DateAdded = 1001;
  nodes[6].DateAdded = 1000;
  auto r = ToTree(nodes, {}, ref);
  EXPECT_THAT(r.Suppressed, ElementsAre("old", "same"));
  EXPECT_FALSE(r.Mapping.contains("old"));
  EXPECT_TRUE(r.Mapping.contains("new"));
  // The folder "Keep" and the bookmark "new" remain.
  EXPECT_EQ(r.Tree.Len(), 2u);

  // A suppressed folder goes with everything inside it; a mapped node is never suppressed.
  tree::Tree ref2 = WithTomb(tree::New(), Kind::Folder, "Gone", "", 5);
  auto nodes2 = With(SafariRoots(), {
                                        Folder("g", "BAR", 0, "Gone"),
                                        Bookmark("in", "g", 0, "In", "https://in/"),
                                        Folder("g2", "BAR", 1, "Gone"),
                                    });
  auto r2 = ToTree(nodes2, {{"g2", "G2"}}, ref2);
  // Only the top of the suppressed subtree is reported; "in" is not listed, though it is left out
  // of the tree and the mapping too.
  EXPECT_THAT(r2.Suppressed, ElementsAre("g"));
  EXPECT_EQ(r2.Mapping, (Mapping{{"g2", "G2"}}));
}

TEST(ToTree, MissingRootsKeepTheReferenceContent) {
  tree::Tree ref = MakeTree({
      {"mobile", "MF", Kind::Folder, "Phone", ""},
      {"MF", "MB", Kind::Bookmark, "On the phone", "https://phone/"},
      {"menu", "MM", Kind::Bookmark, "Menu", "https://menu/"},
      {"toolbar", "TB", Kind::Bookmark, "Bar", "https://bar/"},
  });
  // Safari without a menu: "menu" and "mobile" keep the reference's content.
  std::vector<BrowserNode> nodes = {Root("BAR", "toolbar"), Root("ROOT", "other")};
  // The list decides which roots the browser has. TB is dropped because the toolbar is there and
  // empty, while the content of "menu" and "mobile" is copied with its IDs.
  auto r = ToTree(nodes, {}, ref);
  EXPECT_THAT(r.Tree.Get("mobile")->Children, ElementsAre("MF"));
  EXPECT_THAT(r.Tree.Get("MF")->Children, ElementsAre("MB"));
  EXPECT_THAT(r.Tree.Get("menu")->Children, ElementsAre("MM"));
  EXPECT_THAT(r.Tree.Get("toolbar")->Children, IsEmpty()) << "the browser's empty toolbar wins";

  // No root folders at all: exactly the reference's content.
  auto none = ToTree({Bookmark("x", "nowhere", 0, "X", "https://x/")}, {}, ref);
  // "x" has a parent that is not in the list, so it hangs under no root and gets neither a place
  // in the tree nor a mapping entry.
  EXPECT_EQ(Render(none.Tree), Render(ref));
  EXPECT_THAT(none.Mapping, IsEmpty());
}

TEST(ToTree, AMappedIDAlreadyCopiedFromAMissingRootIsNotReused) {
  // Another device moved folder F into the menu; this Safari has no menu and still holds F in
  // "other". F's copy in the menu keeps the ID; the browser's folder and its content stay.
  tree::Tree ref = MakeTree({{"menu", "F", Kind::Folder, "F", ""}, {"F", "C", Kind::Bookmark, "C", "https://c/"}});
  std::vector<BrowserNode> nodes = {Root("BAR", "toolbar"), Root("ROOT", "other"), Folder("f", "ROOT", 0, "F"),
                                    Bookmark("c2", "f", 0, "C2", "https://c2/")};
  // The menu's content, F with C inside, is taken from the reference, so F is in use before the
  // browser's own folder asks for it.
  auto r = ToTree(nodes, {{"f", "F"}, {"c2", "C2"}}, ref);
  ASSERT_FALSE(r.Tree.Validate());
  EXPECT_THAT(r.Tree.Get("menu")->Children, ElementsAre("F"));
  EXPECT_THAT(r.Tree.Get("F")->Children, ElementsAre("C"));
  ASSERT_TRUE(r.Mapping.contains("f"));
  EXPECT_NE(r.Mapping.at("f"), "F");
  // Only the clashing ID changes. C2 keeps its mapped ID and follows its folder to the new one.
  EXPECT_THAT(r.Tree.Get(r.Mapping.at("f"))->Children, ElementsAre("C2"));
}

TEST(ToTree, InvalidUTF8IsReplacedSoTheTreeIsStable) {
  // In UTF-8 the byte e9 starts a three-byte sequence that never comes here, and ff is never
  // valid. Each becomes one U+FFFD, the bytes ef bf bd.
  auto nodes = With(SafariRoots(), {Bookmark("b", "BAR", 0, "Caf\xe9", "https://x/\xff")});
  auto r = ToTree(nodes, {{"b", "B"}}, tree::New());
  auto n = r.Tree.Get("B");
  EXPECT_EQ(n->Title, "Caf\xef\xbf\xbd");
  EXPECT_EQ(n->URL, "https://x/\xef\xbf\xbd");
  // The tree survives its JSON form unchanged, so the next sync sees no change.
  tree::Tree back;
  ASSERT_FALSE(back.UnmarshalJSON(r.Tree.MarshalJSON()));
  EXPECT_TRUE(tree::Diff(r.Tree, back).Empty());
  // A plan towards it writes the replaced texts back once, so that this browser holds what
  // every other device gets; after that it leaves the browser alone.
  EXPECT_THAT(Plan(nodes, r.Mapping, r.Tree).Ops,
              ElementsAre(Op{"update", "B", "b", "", 0, "", "Caf\xef\xbf\xbd", "https://x/\xef\xbf\xbd"}));
  // Does by hand what the update above would do in the browser; planning again must then find
  // nothing to change.
  nodes.back().Title = n->Title;
  nodes.back().URL = n->URL;
  EXPECT_THAT(Plan(nodes, r.Mapping, r.Tree).Ops, IsEmpty());
}

TEST(ToTree, BadMappingEntriesDoNotLoseNodes) {
  // An empty sync ID or a root's name in the mapping must not keep a bookmark out of the tree
  // (a node left out would be deleted from the account and then from the browser).
  auto nodes = With(SafariRoots(), {
                                       Bookmark("e", "BAR", 0, "Empty", "https://e/"),
                                       Bookmark("r", "BAR", 1, "Root", "https://r/"),
                                   });
  // The entry for BAR is ignored because a root folder is not mapped, which leaves two entries for
  // the two bookmarks, both with IDs other than those given here.
  auto r = ToTree(nodes, {{"e", ""}, {"r", "toolbar"}, {"BAR", "XX"}}, tree::New());
  EXPECT_EQ(r.Tree.Len(), 2u);
  EXPECT_EQ(r.Mapping.size(), 2u);
  EXPECT_FALSE(r.Mapping.at("e").empty());
  EXPECT_NE(r.Mapping.at("r"), "toolbar");
}

TEST(ToTree, MalformedListsNeitherLoopNorCrash) {
  // A folder listed under itself, a parent cycle, a repeated ID and a deep chain.
  std::vector<BrowserNode> nodes = SafariRoots();
  // "self", "c1" and "c2" have parents, but following them never leads to a root, so none of the
  // three reaches the tree.
  nodes.push_back(Folder("self", "self", 0, "Self"));
  nodes.push_back(Folder("c1", "c2", 0, "C1"));
  nodes.push_back(Folder("c2", "c1", 0, "C2"));
  nodes.push_back(Folder("dup", "BAR", 0, "Dup"));
  nodes.push_back(Folder("dup", "dup", 0, "Dup again"));
  std::string parent = "BAR";
  // Each folder is the parent of the next, 20000 levels deep, to show up any step that cannot cope
  // with such depth. The first sits at index 1 of the toolbar, after "dup".
  for (int i = 0; i < 20000; ++i) {
    std::string id = "d" + std::to_string(i);
    nodes.push_back(Folder(id, parent, 1, "deep"));
    parent = id;
  }
  auto r = ToTree(nodes, {}, tree::New());
  EXPECT_FALSE(r.Tree.Validate());
  // The 20000 folders of the chain and one "dup"; its repeat and the three folders in cycles are
  // not counted.
  EXPECT_EQ(r.Tree.Len(), 20001u);
  auto p = Plan(nodes, r.Mapping, r.Tree);
  // Plan may ask to remove nodes that have no place in the tree, but it must not create, move or
  // update anything for this list.
  for (const Op& op : p.Ops) EXPECT_EQ(op.Kind, "remove") << op.BrowserID;
}

}  // namespace
}  // namespace vn::adapter
