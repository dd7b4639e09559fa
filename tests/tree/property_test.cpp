// Seeded property tests and the two-replica convergence simulation.
#include <gtest/gtest.h>

#include <set>

#include "support/error_matchers.h"
#include "tree/random_tree.h"
#include "tree/tree.h"
#include "tree/tree_text.h"

namespace vn::tree {
namespace {

using vn::testing::IsOk;

using testing::Model;
using testing::PrintConflicts;
using testing::PrintTree;
using testing::RandomEdit;
using testing::RandomModel;
using testing::Rng;

Model Edited(const Model& from, Rng& r, const std::string& prefix, int edits, int64_t now) {
  Model m = from;
  int counter = 0;
  for (int i = 0; i < edits; i++) RandomEdit(m, r, prefix, counter, now);
  return m;
}

Change ThroughJSON(const Change& c) {
  Change back;
  EXPECT_FALSE(back.UnmarshalJSON(c.MarshalJSON()));
  EXPECT_EQ(back, c);
  return back;
}

TEST(TreeProperty, MergeOfOneTreeThreeTimesIsThatTree) {
  for (uint64_t seed = 0; seed < 200; seed++) {
    Rng r(seed);
    Tree t = RandomModel(r, 40).ToTree();
    MergeResult m = Merge(t, t, t);
    ASSERT_EQ(m.Result, t) << "seed " << seed;
    ASSERT_TRUE(m.Conflicts.empty()) << "seed " << seed << ": " << PrintConflicts(m.Conflicts);
  }
}

TEST(TreeProperty, MergeWithOneSideUnchangedTakesTheOther) {
  for (uint64_t seed = 0; seed < 300; seed++) {
    Rng r(seed);
    Model base = RandomModel(r, 30);
    Tree b = base.ToTree();
    Tree l = Edited(base, r, "x", 8, 1000).ToTree();
    MergeResult m1 = Merge(b, l, b);
    ASSERT_EQ(PrintTree(m1.Result), PrintTree(l)) << "seed " << seed;
    ASSERT_EQ(m1.Result, l) << "seed " << seed;
    ASSERT_TRUE(m1.Conflicts.empty()) << "seed " << seed << ": " << PrintConflicts(m1.Conflicts);
    MergeResult m2 = Merge(b, b, l);
    ASSERT_EQ(m2.Result, l) << "seed " << seed;
    ASSERT_TRUE(m2.Conflicts.empty()) << "seed " << seed;
  }
}

TEST(TreeProperty, ApplyOfDiffThroughJSONReproducesTheTarget) {
  for (uint64_t seed = 0; seed < 300; seed++) {
    Rng r(seed);
    Model base = RandomModel(r, 30);
    Tree a = base.ToTree();
    Tree b = Edited(base, r, "x", 10, 1000).ToTree();
    Change c = ThroughJSON(Diff(a, b));
    Tree applied = a;
    ASSERT_FALSE(applied.Apply(c)) << "seed " << seed;
    ASSERT_EQ(applied, b) << "seed " << seed;
    ASSERT_EQ(applied.MarshalJSON(), b.MarshalJSON()) << "seed " << seed;
    ASSERT_TRUE(Diff(applied, b).Empty()) << "seed " << seed;
    ASSERT_TRUE(Diff(a, a).Empty());
  }
}

// Reaches vouches for an Apply that is then skipped: wherever it says yes, applying the diff
// succeeds and gives the target exactly. Unrelated trees from one small pool of IDs often give
// a node another kind, which a change cannot carry.
TEST(TreeProperty, ReachesOnlyWhereApplyGivesTheTarget) {
  int yes = 0, no = 0;
  for (uint64_t seed = 0; seed < 400; seed++) {
    Rng r(seed);
    Model base = RandomModel(r, 20, "n");
    Tree a = base.ToTree();
    Tree b = seed % 2 ? Edited(base, r, "x", 10, 1000).ToTree() : RandomModel(r, 20, "n").ToTree();
    Change c = ThroughJSON(Diff(a, b));
    Tree applied = a;
    Error err = applied.Apply(c);
    if (!Reaches(a, c, b)) {
      no++;
      continue;
    }
    yes++;
    ASSERT_THAT(err, IsOk()) << "seed " << seed;
    ASSERT_EQ(applied, b) << "seed " << seed;
  }
  EXPECT_GT(yes, 100);
  EXPECT_GT(no, 20);
  // What Apply refuses or cannot carry: a root with a title, a node with the empty ID, a node
  // of another kind.
  Tree plain = testing::ParseTree("toolbar[a]");
  Tree titled, empty;
  ASSERT_FALSE(titled.UnmarshalJSON(
      R"({"nodes":[{"id":"menu","k":1,"t":"M"},{"id":"mobile","k":1},{"id":"other","k":1},{"id":"toolbar","k":1}]})"));
  ASSERT_FALSE(empty.UnmarshalJSON(
      R"({"nodes":[{"id":"","k":1},{"id":"menu","k":1},{"id":"mobile","k":1},{"id":"other","k":1,"c":[""]},)"
      R"({"id":"toolbar","k":1}]})"));
  for (const Tree* to : {&titled, &empty}) {
    Tree applied = New();
    EXPECT_TRUE(applied.Apply(Diff(New(), *to)));
    EXPECT_FALSE(Reaches(New(), Diff(New(), *to), *to));
  }
  Tree separator = testing::ParseTree("toolbar[a#3]");
  EXPECT_FALSE(Reaches(plain, Diff(plain, separator), separator));
  EXPECT_TRUE(
      Reaches(plain, Diff(plain, testing::ParseTree("toolbar[a\"T\" b]")), testing::ParseTree("toolbar[a\"T\" b]")));
}

// The side-by-side count agrees with looking each bookmark of the base up in the other two.
TEST(TreeProperty, LostBookmarksAreThoseLocalLacksAndRemoteHas) {
  for (uint64_t seed = 0; seed < 200; seed++) {
    Rng r(seed);
    Model base = RandomModel(r, 30, "n");
    Tree b = base.ToTree();
    Tree l = Edited(base, r, "x", 8, 1000).ToTree();
    Tree rt = seed % 3 ? Edited(base, r, "y", 8, 1000).ToTree() : RandomModel(r, 30, "n").ToTree();
    int64_t want = 0;
    b.EachNode([&](const Node& n) { want += n.Kind == Kind::Bookmark && !l.Find(n.ID) && rt.Find(n.ID); });
    ASSERT_EQ(LostBookmarks(b, l, rt), want) << "seed " << seed;
    // The base itself as the remote tree (nothing new on the server), and an equal copy of it.
    int64_t gone = 0;
    b.EachNode([&](const Node& n) { gone += n.Kind == Kind::Bookmark && !l.Find(n.ID); });
    ASSERT_EQ(LostBookmarks(b, l, b), gone) << "seed " << seed;
    ASSERT_EQ(LostBookmarks(b, l, base.ToTree()), gone) << "seed " << seed;
  }
}

// The one-walk count is the size of the change Diff makes (added, updated, deleted) and the
// moves, for edited trees and for unrelated ones whose IDs often meet with other kinds,
// parents and titles.
TEST(TreeProperty, ChangedNodesCountsDiffAndMoves) {
  for (uint64_t seed = 0; seed < 300; seed++) {
    Rng r(seed);
    Model base = RandomModel(r, 30, "n");
    Tree from = base.ToTree();
    Tree to = seed % 3 ? Edited(base, r, "x", 1 + static_cast<int>(seed % 12), 1000).ToTree()
                       : RandomModel(r, 30, "n").ToTree();
    for (const auto& [a, b] : {std::pair{&from, &to}, std::pair{&to, &from}, std::pair{&from, &from}}) {
      const Change d = Diff(*a, *b);
      const int64_t want = static_cast<int64_t>(d.Add.size() + d.Update.size() + d.Delete.size()) + Moved(*a, *b);
      ASSERT_EQ(ChangedNodes(*a, *b), want) << "seed " << seed;
    }
  }
  EXPECT_EQ(ChangedNodes(New(), New()), 0);
  EXPECT_EQ(ChangedNodes(New(), testing::ParseTree("toolbar[a b[c]]")), 3);
}

// Three unrelated trees drawn from one small pool of IDs, so the same ID often has different
// kinds, parents and titles on each side. The merge must still give a valid tree, keep every
// node that both sides have and every node only one side added, and be deterministic.
TEST(TreeProperty, MergeOfUnrelatedTreesKeepsNodesAndStaysValid) {
  for (uint64_t seed = 0; seed < 400; seed++) {
    Rng r(seed);
    Tree b = RandomModel(r, 12, "n").ToTree();
    Tree l = RandomModel(r, 14, "n").ToTree();
    Tree rt = RandomModel(r, 14, "n").ToTree();
    MergeResult m = Merge(b, l, rt);
    ASSERT_FALSE(m.Result.Validate()) << "seed " << seed;
    for (const std::string& id : l.IDs()) {
      bool both = rt.Get(id).has_value();
      bool fresh = !b.Get(id).has_value();
      if (both || fresh) {
        EXPECT_TRUE(m.Result.Get(id).has_value()) << "seed " << seed << " lost " << id;
      }
    }
    for (const std::string& id : rt.IDs()) {
      if (!b.Get(id).has_value()) {
        EXPECT_TRUE(m.Result.Get(id).has_value()) << "seed " << seed << " lost " << id;
      }
    }
    MergeResult again = Merge(b, l, rt);
    ASSERT_EQ(again.Result.MarshalJSON(), m.Result.MarshalJSON());
    ASSERT_EQ(again.Conflicts, m.Conflicts);
  }
}

// The conflicts the rules predict from the three versions alone.
struct Predicted {
  std::set<std::string> title, url, parent, editBeatsDelete;
};

Predicted Predict(const Tree& b, const Tree& l, const Tree& r) {
  Predicted p;
  for (const std::string& id : b.IDs()) {
    if (IsRoot(id)) continue;
    auto bn = b.Get(id), ln = l.Get(id), rn = r.Get(id);
    if (ln && rn) {
      if (ln->Title != bn->Title && rn->Title != bn->Title && ln->Title != rn->Title) p.title.insert(id);
      if (ln->URL != bn->URL && rn->URL != bn->URL && ln->URL != rn->URL) p.url.insert(id);
      std::string bp = b.Parent(id), lp = l.Parent(id), rp = r.Parent(id);
      if (lp != rp && lp != bp && rp != bp) p.parent.insert(id);
    } else if (ln || rn) {
      const Tree& side = ln ? l : r;
      auto sn = ln ? ln : rn;
      if (sn->Title != bn->Title || sn->URL != bn->URL || side.Parent(id) != b.Parent(id)) {
        p.editBeatsDelete.insert(id);
      }
    }
  }
  return p;
}

std::set<std::string> WithReason(const std::vector<Conflict>& cs, std::string_view reason) {
  std::set<std::string> out;
  for (const Conflict& c : cs) {
    if (c.Reason == reason) out.insert(c.ID);
  }
  return out;
}

// Two replicas edit one base. A sends Diff(base, A) as JSON; B applies it to its copy of the
// base, merges with its own tree as local and sends Diff(A, merged) back as JSON; A applies
// that. Both must hold the same valid tree, byte for byte, with the conflicts the rules
// predict.
TEST(TreeSimulation, TwoReplicasConverge) {
  int cycles = 0;
  for (uint64_t seed = 0; seed < 1000; seed++) {
    Rng r(seed);
    Model base = RandomModel(r, 25);
    Model ma = Edited(base, r, "a", 1 + static_cast<int>(r.Below(8)), 2000);
    Model mb = Edited(base, r, "b", 1 + static_cast<int>(r.Below(8)), 3000);
    // Crossing moves: A puts X into Y while B puts Y into X.
    if (r.Chance(40)) {
      std::vector<std::string> folders;
      for (const std::string& f : base.Folders()) {
        if (!IsRoot(f) && ma.nodes.contains(f) && mb.nodes.contains(f)) folders.push_back(f);
      }
      if (folders.size() >= 2) {
        std::string x = r.Pick(folders), y = r.Pick(folders);
        if (x != y) {
          ma.Move(x, y, 0);
          mb.Move(y, x, 0);
        }
      }
    }
    Tree tb = base.ToTree(), ta = ma.ToTree(), tbb = mb.ToTree();

    // A -> B.
    std::string wireA = Diff(tb, ta).MarshalJSON();
    Change fromA;
    ASSERT_FALSE(fromA.UnmarshalJSON(wireA));
    Tree remoteAtB = tb;
    ASSERT_FALSE(remoteAtB.Apply(fromA)) << "seed " << seed;
    ASSERT_EQ(remoteAtB, ta) << "seed " << seed;

    MergeResult m = Merge(tb, tbb, remoteAtB);
    ASSERT_FALSE(m.Result.Validate()) << "seed " << seed;

    // B -> A.
    std::string wireB = Diff(remoteAtB, m.Result).MarshalJSON();
    Change fromB;
    ASSERT_FALSE(fromB.UnmarshalJSON(wireB));
    Tree atA = ta;
    ASSERT_FALSE(atA.Apply(fromB)) << "seed " << seed;
    ASSERT_EQ(atA.MarshalJSON(), m.Result.MarshalJSON()) << "seed " << seed;

    // The conflicts the rules predict (B is local, A is remote).
    Predicted p = Predict(tb, tbb, ta);
    EXPECT_EQ(WithReason(m.Conflicts, kReasonTitle), p.title) << "seed " << seed;
    EXPECT_EQ(WithReason(m.Conflicts, kReasonURL), p.url) << "seed " << seed;
    EXPECT_EQ(WithReason(m.Conflicts, kReasonParent), p.parent) << "seed " << seed;
    std::set<std::string> ebd = WithReason(m.Conflicts, kReasonEditBeatsDelete);
    for (const std::string& id : p.editBeatsDelete) EXPECT_TRUE(ebd.contains(id)) << "seed " << seed << " " << id;
    for (const std::string& id : ebd) {
      // Otherwise a folder brought back for what lies in it: deleted on one side.
      EXPECT_TRUE(p.editBeatsDelete.contains(id) || !ta.Get(id) || !tbb.Get(id)) << "seed " << seed << " " << id;
      EXPECT_TRUE(m.Result.Get(id)) << "seed " << seed << " " << id;
    }
    EXPECT_TRUE(WithReason(m.Conflicts, kReasonKind).empty()) << "seed " << seed;
    for (const Conflict& c : m.Conflicts) EXPECT_TRUE(m.Result.Get(c.ID)) << "seed " << seed << " " << c.ID;
    cycles += static_cast<int>(WithReason(m.Conflicts, kReasonCycle).size());

    // Nothing both sides kept is lost, nothing both sides deleted comes back.
    for (const std::string& id : ta.IDs()) {
      if (tbb.Get(id)) {
        EXPECT_TRUE(m.Result.Get(id)) << "seed " << seed << " " << id;
      }
    }
    for (const std::string& id : tb.IDs()) {
      if (!ta.Get(id) && !tbb.Get(id)) {
        EXPECT_FALSE(m.Result.Get(id)) << "seed " << seed << " " << id;
      }
    }
  }
  EXPECT_GT(cycles, 10) << "the crossing moves should make cycles";
}

}  // namespace
}  // namespace vn::tree
