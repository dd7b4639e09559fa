// A folder chain 100,000 deep: every walk over a tree must keep its own stack.
#include <gtest/gtest.h>

#include "tree/tree.h"

namespace vn::tree {
namespace {

constexpr int kDepth = 100000;

std::string ChainID(int i) { return "d" + std::to_string(i); }

// toolbar > d0 > d1 > ... > d(kDepth-1) > leaf, as JSON text.
std::string ChainJSON() {
  std::string s = R"({"nodes":[{"id":"menu","k":1},{"id":"mobile","k":1},{"id":"other","k":1},)";
  s += R"({"id":"toolbar","k":1,"c":["d0"]},)";
  for (int i = 0; i < kDepth; i++) {
    std::string child = i + 1 < kDepth ? ChainID(i + 1) : "leaf";
    s += R"({"id":")" + ChainID(i) + R"(","k":1,"c":[")" + child + R"("]},)";
  }
  s += R"({"id":"leaf","k":2,"u":"https://leaf.example/"}]})";
  return s;
}

class DeepChain : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    chain_ = new Tree;
    ASSERT_FALSE(chain_->UnmarshalJSON(ChainJSON()));
  }
  static void TearDownTestSuite() { delete chain_; }
  static Tree* chain_;
};
Tree* DeepChain::chain_ = nullptr;

TEST_F(DeepChain, LoadsValidatesAndWritesBack) {
  const Tree& t = *chain_;
  EXPECT_EQ(t.Len(), static_cast<size_t>(kDepth) + 1);
  EXPECT_FALSE(t.Validate());
  EXPECT_EQ(t.Parent("leaf"), ChainID(kDepth - 1));
  Tree back;
  ASSERT_FALSE(back.UnmarshalJSON(t.MarshalJSON()));
  EXPECT_EQ(back, t);
}

TEST_F(DeepChain, DiffAndApplyFromEmpty) {
  Change c = Diff(New(), *chain_);
  EXPECT_EQ(c.Add.size(), static_cast<size_t>(kDepth) + 1);
  Tree t;
  ASSERT_FALSE(t.Apply(c));
  EXPECT_EQ(t, *chain_);
  Change back = Diff(*chain_, New());
  EXPECT_EQ(back.Delete.size(), static_cast<size_t>(kDepth) + 1);
  EXPECT_EQ(back.Children.at("toolbar"), std::vector<std::string>{});
}

TEST_F(DeepChain, MergesUnchanged) {
  MergeResult m = Merge(*chain_, *chain_, *chain_);
  EXPECT_EQ(m.Result, *chain_);
  EXPECT_TRUE(m.Conflicts.empty());
}

// Local deletes the whole chain; remote retitles the leaf: every folder above it comes back.
TEST_F(DeepChain, EditedLeafBringsBackEveryAncestor) {
  Tree local = New();
  Tree remote = *chain_;
  ASSERT_TRUE(remote.Update("leaf", "Edited", "https://leaf.example/"));
  MergeResult m = Merge(*chain_, local, remote);
  EXPECT_EQ(m.Result, remote);
  ASSERT_EQ(m.Conflicts.size(), static_cast<size_t>(kDepth) + 1);
  EXPECT_EQ(m.Conflicts.front(), (Conflict{"leaf", "edit-beats-delete"}));
  EXPECT_EQ(m.Conflicts.back(), (Conflict{ChainID(0), "edit-beats-delete"}));
}

// Local hangs the top of the chain under its deepest folder's new sibling and remote moves
// that sibling under the top: a cycle spanning the whole chain, broken once.
TEST_F(DeepChain, CycleThroughTheWholeChainIsBroken) {
  Tree base = *chain_;
  ASSERT_FALSE(base.Add("toolbar", 1, Node{"y", Kind::Folder, "", "", {}}));
  // Local: d0 moves into y.   Remote: y moves into the deepest folder.
  Change toLocal;
  toLocal.Children["toolbar"] = {"y"};
  toLocal.Children["y"] = {"d0"};
  Tree local = base;
  ASSERT_FALSE(local.Apply(toLocal));
  Change toRemote;
  toRemote.Children["toolbar"] = {"d0"};
  toRemote.Children[ChainID(kDepth - 1)] = {"leaf", "y"};
  Tree remote = base;
  ASSERT_FALSE(remote.Apply(toRemote));

  MergeResult m = Merge(base, local, remote);
  EXPECT_FALSE(m.Result.Validate());
  EXPECT_EQ(m.Result.Len(), base.Len());
  ASSERT_EQ(m.Conflicts.size(), 1u);
  EXPECT_EQ(m.Conflicts[0].Reason, "cycle");
}

}  // namespace
}  // namespace vn::tree
