#include <gtest/gtest.h>

#include "support/error_matchers.h"
#include "tree/tree.h"
#include "tree/tree_text.h"

namespace vn::tree {
namespace {

using testing::ParseTree;
using testing::PrintConflicts;
using testing::PrintTree;
using vn::testing::IsOk;

struct MergeCase {
  const char* name;
  const char* base;
  const char* local;
  const char* remote;
  const char* want;       // the whole merged tree
  const char* conflicts;  // in order
};

void PrintTo(const MergeCase& c, std::ostream* os) { *os << c.name; }

class MergeTable : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeTable, WholeResultAndConflicts) {
  const MergeCase& c = GetParam();
  Tree base = ParseTree(c.base), local = ParseTree(c.local), remote = ParseTree(c.remote);
  MergeResult m = Merge(base, local, remote);
  EXPECT_EQ(PrintTree(m.Result), PrintTree(ParseTree(c.want)));
  EXPECT_EQ(m.Result, ParseTree(c.want)) << "same nodes, parents and tombstones";
  EXPECT_EQ(PrintConflicts(m.Conflicts), c.conflicts);
  EXPECT_FALSE(m.Result.Validate());
  // The inputs are only read.
  EXPECT_EQ(base, ParseTree(c.base));
  EXPECT_EQ(local, ParseTree(c.local));
  EXPECT_EQ(remote, ParseTree(c.remote));
}

const MergeCase kMergeCases[] = {
    {"same_tree_three_times", "toolbar[a f[b s#3 g[]]] menu[m] ~x@5", "toolbar[a f[b s#3 g[]]] menu[m] ~x@5",
     "toolbar[a f[b s#3 g[]]] menu[m] ~x@5", "toolbar[a f[b s#3 g[]]] menu[m] ~x@5", ""},
    {"local_adds_bookmark_local_list_wins", "toolbar[a b c]", "toolbar[a n b c]", "toolbar[a b c]", "toolbar[a n b c]",
     ""},
    {"local_addition_placed_after_its_preceding_sibling", "toolbar[a b c]", "toolbar[a n b c]", "toolbar[a b c r]",
     "toolbar[a n b c r]", ""},
    {"local_addition_first_goes_to_front", "toolbar[a b]", "toolbar[n a b]", "toolbar[b a]", "toolbar[n b a]", ""},
    {"both_append_local_then_remote", "toolbar[a b]", "toolbar[a b l]", "toolbar[a b r]", "toolbar[a b l r]", ""},
    {"local_deletes_untouched_bookmark", "toolbar[a b]", "toolbar[a]", "toolbar[a b]", "toolbar[a]", ""},
    {"remote_deletes_untouched_bookmark", "toolbar[a b]", "toolbar[a b]", "toolbar[b]", "toolbar[b]", ""},
    {"local_deletes_remote_retitles", "toolbar[a b]", "toolbar[a]", "toolbar[a b\"New\"]", "toolbar[a b\"New\"]",
     "edit-beats-delete:b"},
    {"remote_deletes_local_moves", "toolbar[a f[]]", "toolbar[f[a]]", "toolbar[f[]]", "toolbar[f[a]]",
     "edit-beats-delete:a"},
    {"both_delete", "toolbar[a b]", "toolbar[a]", "toolbar[a]", "toolbar[a]", ""},
    {"deleted_folder_comes_back_for_edited_child", "toolbar[x f[b]]", "toolbar[x]", "toolbar[x f[b\"T\"]]",
     "toolbar[x f[b\"T\"]]", "edit-beats-delete:b edit-beats-delete:f"},
    {"deleted_folder_chain_comes_back", "toolbar[f[g[b]]]", "toolbar[]", "toolbar[f[g[b<https://new/>]]]",
     "toolbar[f[g[b<https://new/>]]]", "edit-beats-delete:b edit-beats-delete:g edit-beats-delete:f"},
    {"remote_addition_into_folder_deleted_locally", "toolbar[f[a]]", "toolbar[]", "toolbar[f[a n]]", "toolbar[f[n]]",
     "edit-beats-delete:f"},
    {"both_retitle_folder_remote_wins", "toolbar[f\"F\"[]]", "toolbar[f\"L\"[]]", "toolbar[f\"R\"[]]",
     "toolbar[f\"R\"[]]", "title:f"},
    {"only_local_retitles", "toolbar[f\"F\"[]]", "toolbar[f\"L\"[]]", "toolbar[f\"F\"[]]", "toolbar[f\"L\"[]]", ""},
    {"only_remote_retitles", "toolbar[f\"F\"[]]", "toolbar[f\"F\"[]]", "toolbar[f\"R\"[]]", "toolbar[f\"R\"[]]", ""},
    {"both_retitle_the_same", "toolbar[a]", "toolbar[a\"T\"]", "toolbar[a\"T\"]", "toolbar[a\"T\"]", ""},
    {"both_change_url", "toolbar[a]", "toolbar[a<https://l/>]", "toolbar[a<https://r/>]", "toolbar[a<https://r/>]",
     "url:a"},
    {"local_title_remote_url", "toolbar[a]", "toolbar[a\"L\"]", "toolbar[a<https://r/>]", "toolbar[a\"L\"<https://r/>]",
     ""},
    {"both_move_to_different_folders", "toolbar[x A[] B[]]", "toolbar[A[x] B[]]", "toolbar[A[] B[x]]",
     "toolbar[A[] B[x]]", "parent:x"},
    {"both_move_remote_target_gone", "toolbar[x A[] B[]]", "toolbar[A[x]]", "toolbar[A[] B[x]]", "toolbar[A[x]]",
     "parent:x"},
    {"only_local_moves", "toolbar[x A[]]", "toolbar[A[x]]", "toolbar[x A[]]", "toolbar[A[x]]", ""},
    {"crossing_moves_cycle_back_under_base_parent", "toolbar[X[] Y[]]", "toolbar[Y[X[]]]", "toolbar[X[Y[]]]",
     "toolbar[X[Y[]]]", "cycle:X"},
    {"cycle_whose_base_parent_leads_back_goes_to_other", "toolbar[b[a[]] c[]]", "toolbar[c[b[a[]]]]",
     "toolbar[b[a[c[]]]]", "other[a[c[b[]]]]", "cycle:a"},
    {"only_local_reorders", "toolbar[a b c]", "toolbar[c a b]", "toolbar[a b c]", "toolbar[c a b]", ""},
    {"both_reorder_remote_wins_local_addition_follows_sibling", "toolbar[a b c]", "toolbar[c n a b]", "toolbar[b a c]",
     "toolbar[b a c n]", ""},
    {"new_folder_on_both_sides", "", "toolbar[f[a]]", "toolbar[f[b]]", "toolbar[f[a b]]", ""},
    {"new_bookmark_same_id_different_titles", "", "toolbar[a\"L\"]", "toolbar[a\"R\"]", "toolbar[a\"R\"]", "title:a"},
    {"tombstones_newest_wins", "~k@5", "~k@9", "~k@5", "~k@9", ""},
    {"tombstones_union_newest_per_key", "~k@5", "~k@5 ~j@1", "~j@2", "~j@2 ~k@5", ""},
    {"tombstone_naming_a_merged_node_dropped", "toolbar[a]", "toolbar[a] ~a@3", "toolbar[a] ~b@4", "toolbar[a] ~b@4",
     ""},
    {"remote_kind_wins", "", "toolbar[x#3]", "toolbar[x[]]", "toolbar[x[]]", ""},
    // The remote side is the base: the local tree, with the tombstones of all three that name
    // none of its nodes.
    {"remote_as_base_local_tree_with_the_tombstones", "toolbar[a b] ~k@5 ~a@1", "toolbar[f[b] a]",
     "toolbar[a b] ~k@5 ~a@1", "toolbar[f[b] a] ~k@5", ""},
    {"remote_as_base_newer_local_tombstone", "toolbar[a b] ~k@5", "toolbar[a] ~k@9 ~j@2", "toolbar[a b] ~k@5",
     "toolbar[a] ~j@2 ~k@9", ""},
    // A folder on one side is a bookmark on the other: the bookmark wins, and what lay in the
    // folder moves to the end of "other" instead of being lost.
    {"kind_clash_keeps_children_under_other", "other[o]", "toolbar[x[c1 c2[d]]] other[o]",
     "toolbar[x<https://x/>] other[o]", "toolbar[x<https://x/>] other[o c1 c2[d]]", "url:x kind:c1 kind:c2"},
    // The URL rule keeps the local (folder) URL, which a bookmark cannot have: the node keeps
    // the remote version whole.
    {"kind_clash_url_from_remote_version", "toolbar[x]", "toolbar[x[c]]", "toolbar[x]", "toolbar[x] other[c]",
     "kind:x kind:c"},
};

INSTANTIATE_TEST_SUITE_P(Tree, MergeTable, ::testing::ValuesIn(kMergeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TreeMerge, TombstonesOfEqualTimeKeepTheFirstSeen) {
  auto with = [](uint8_t mark, int64_t when) {
    Tree t;
    Change c;
    c.Tombs["k"] = Tombstone{Hash{mark}, when};
    EXPECT_FALSE(t.Apply(c));
    return t;
  };
  EXPECT_EQ(Merge(with(1, 5), with(2, 5), with(3, 5)).Result.Tombs().at("k").Fingerprint[0], 1);
  EXPECT_EQ(Merge(New(), with(2, 5), with(3, 5)).Result.Tombs().at("k").Fingerprint[0], 2);
  EXPECT_EQ(Merge(with(1, 5), with(2, 4), with(3, 9)).Result.Tombs().at("k").Fingerprint[0], 3);
}

// A node of a kind this system never makes can come in from outside. Where neither side has
// a version that can be added, it is left out, with a record.
TEST(TreeMerge, UnknownKindLeftOutWithRecord) {
  Tree remote;
  ASSERT_FALSE(remote.UnmarshalJSON(
      R"({"nodes":[{"id":"menu","k":1},{"id":"mobile","k":1},{"id":"other","k":1},{"id":"toolbar","k":1,"c":["a","z"]},)"
      R"({"id":"a","k":2,"u":"https://a.example/"},{"id":"z","k":9}]})"));
  MergeResult m = Merge(New(), New(), remote);
  EXPECT_EQ(PrintTree(m.Result), "toolbar[a]");
  EXPECT_EQ(PrintConflicts(m.Conflicts), "kind:z");
  // When the local side has a version that can be added, that version is kept.
  MergeResult kept = Merge(New(), ParseTree("toolbar[z\"Mine\"]"), remote);
  EXPECT_EQ(PrintTree(kept.Result), "toolbar[a z\"Mine\"]");
  EXPECT_EQ(PrintConflicts(kept.Conflicts), "title:z url:z kind:z");
}

// Only the local side changed, and it holds what the merge does not add as it is: the merge
// decides node by node rather than taking the local tree whole.
TEST(TreeMerge, OnlyLocalSideWithWhatTheMergeDoesNotAdd) {
  const std::string roots = R"({"id":"menu","k":1},{"id":"mobile","k":1},{"id":"other","k":1},)";
  struct Case {
    const char* name;
    std::string local;  // the local tree's document
    const char* want;   // PrintTree of the merge
  };
  const Case cases[] = {
      {"titled root",
       R"({"nodes":[)" + roots + R"({"id":"toolbar","k":1,"t":"T","c":["a"]},{"id":"a","k":2,"u":"https://a/"}]})",
       "toolbar[a<https://a/>]"},
      {"unknown kind",
       R"({"nodes":[)" + roots +
           R"({"id":"toolbar","k":1,"c":["a","z"]},{"id":"a","k":2,"u":"https://a/"},{"id":"z","k":9}]})",
       "toolbar[a<https://a/>]"},
  };
  const Tree base = ParseTree("toolbar[a]");
  for (const Case& c : cases) {
    Tree local;
    ASSERT_THAT(local.UnmarshalJSON(c.local), IsOk()) << c.name;
    const MergeResult m = Merge(base, local, base);
    EXPECT_EQ(PrintTree(m.Result), c.want) << c.name;
    EXPECT_EQ(m.Result.Get("toolbar")->Title, "") << c.name;
    EXPECT_THAT(m.Result.Validate(), IsOk()) << c.name;
  }
}

}  // namespace
}  // namespace vn::tree
