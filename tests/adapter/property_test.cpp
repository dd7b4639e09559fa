// Random browsers, mappings and target trees: the plan, carried out by a browser, makes the
// browser's tree equal the target, removes exactly the bookmarks it says, never touches a root
// or a foreign node, and planning again finds nothing to do.
#include <gtest/gtest.h>

#include <random>

#include "adapter/adapter.h"
#include "adapter/helpers.h"
#include "adapter/random_case.h"

namespace vn::adapter {
namespace {

using namespace testing;  // NOLINT

TEST(PlanProperty, SimulatedBrowserReachesTheTarget) {
  int same_mappings = 0;  // cases where ToTree found the mapping unchanged
  for (uint32_t seed = 1; seed <= 3000; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    RandomCase c = MakeRandomCase(rng, seed % 2 == 0 ? BrowserStyle::Safari : BrowserStyle::Any);

    PlanResult p = Plan(c.nodes, c.mapping, c.target);
    SimBrowser sim(c.nodes);
    Mapping mapping = c.mapping;
    int64_t removed = sim.Apply(p.Ops, mapping);
    if (HasFailure()) return;
    EXPECT_EQ(removed, p.Removed);

    std::vector<BrowserNode> after = sim.Nodes();
    ToTreeResult back = ToTree(after, mapping, c.target);
    ASSERT_EQ(Render(back.Tree), Render(c.target));
    EXPECT_TRUE(back.Suppressed.empty());

    // Left out when unchanged, the mapping is exactly the one given; otherwise it is made.
    for (const auto& [nodes, given] : {std::pair{&after, &mapping}, std::pair{&c.nodes, &c.mapping}}) {
      ToTreeResult made = ToTree(*nodes, *given, c.target);
      Browser indexed = Index(*nodes);
      KeepMappedIDs(indexed, *given);  // ToTree takes the mapped IDs the index holds
      ToTreeResult left = ToTree(indexed, *given, c.target, /*leave_same_mapping=*/true);
      if (left.same_mapping) {
        same_mappings++;
        EXPECT_TRUE(left.Mapping.empty());
        EXPECT_EQ(made.Mapping, *given);
        EXPECT_EQ(Render(left.Tree), Render(made.Tree));
        EXPECT_EQ(left.Exact, made.Exact);
      } else {
        EXPECT_NE(made.Mapping, *given);
        if (made.FromMapping) {
          EXPECT_EQ(left.Mapping, made.Mapping);  // no fresh IDs to differ
        }
      }
    }

    // Nothing is left to do, with the browser's mapping or with the one ToTree made.
    PlanResult again = Plan(after, mapping, c.target);
    EXPECT_TRUE(again.Ops.empty()) << again.Ops.size() << " ops, first " << ::testing::PrintToString(again.Ops[0]);
    EXPECT_TRUE(Plan(after, back.Mapping, c.target).Ops.empty());
    if (HasFailure()) return;
  }
  EXPECT_GT(same_mappings, 0);
}

// The other way round: a plan towards the browser's own tree changes nothing the tree holds.
// It only takes out what ToTree left out (nodes a tombstone suppressed, nodes under no root);
// the nodes it keeps may shift past those, but carry on as the same tree.
TEST(PlanProperty, BrowserTreeIsAFixedPoint) {
  for (uint32_t seed = 1; seed <= 1000; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    RandomCase c = MakeRandomCase(rng, seed % 2 == 0 ? BrowserStyle::Safari : BrowserStyle::Any);
    ToTreeResult t = ToTree(c.nodes, c.mapping, c.target);
    ASSERT_FALSE(t.Tree.Validate());
    PlanResult p = Plan(c.nodes, t.Mapping, t.Tree);
    for (const Op& op : p.Ops) {
      ASSERT_TRUE(op.Kind == "move" || op.Kind == "remove") << ::testing::PrintToString(op);
      if (op.Kind == "remove") {
        EXPECT_FALSE(t.Mapping.contains(op.BrowserID)) << op.BrowserID;
      }
    }
    SimBrowser sim(c.nodes);
    Mapping mapping = t.Mapping;
    sim.Apply(p.Ops, mapping);
    ASSERT_EQ(Render(ToTree(sim.Nodes(), mapping, t.Tree).Tree), Render(t.Tree));
  }
}

// A tree ToTree calls exact is the browser as it is: a plan towards it has nothing to do, and
// a tree it does not call exact is one a plan would change (or ToTree could not place every
// node, or had to mend a text). The second mapping of each case is mostly exact.
TEST(PlanProperty, AnExactTreeNeedsNoPlan) {
  int exact = 0, inexact = 0;
  for (uint32_t seed = 1; seed <= 1000; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    RandomCase c = MakeRandomCase(rng, seed % 2 == 0 ? BrowserStyle::Safari : BrowserStyle::Any);
    ToTreeResult first = ToTree(c.nodes, c.mapping, c.target);
    ToTreeResult again = ToTree(c.nodes, first.Mapping, first.Tree);
    for (const ToTreeResult* r : {&first, &again}) {
      PlanResult p = Plan(c.nodes, r->Mapping, r->Tree);
      if (r->Exact) {
        exact++;
        EXPECT_TRUE(r->FromMapping);
        EXPECT_EQ(p, PlanResult{}) << ::testing::PrintToString(p.Ops);
      } else {
        inexact++;
      }
    }
  }
  EXPECT_GT(exact, 300);
  EXPECT_GT(inexact, 300);
}

}  // namespace
}  // namespace vn::adapter
