#include <gtest/gtest.h>

#include "support/error_matchers.h"
#include "tree/tree.h"
#include "tree/tree_text.h"

namespace vn::tree {
namespace {

using vn::testing::IsError;

using testing::ParseTree;
using testing::PrintTree;

const char kB[] = R"(https://b.example/)";

struct DiffCase {
  const char* name;
  const char* from;
  const char* to;
  const char* change;  // JSON
};

void PrintTo(const DiffCase& c, std::ostream* os) { *os << c.name; }

class DiffTable : public ::testing::TestWithParam<DiffCase> {};

TEST_P(DiffTable, ChangeAndItsApplication) {
  const DiffCase& c = GetParam();
  Tree from = ParseTree(c.from), to = ParseTree(c.to);
  Change diff = Diff(from, to);
  EXPECT_EQ(diff.MarshalJSON(), c.change);
  Tree applied = from;
  ASSERT_FALSE(applied.Apply(diff));
  EXPECT_EQ(applied, to);
}

const DiffCase kDiffCases[] = {
    {"same_tree", "toolbar[a f[b]] ~x@1", "toolbar[a f[b]] ~x@1", "{}"},
    {"new_trees", "", "", "{}"},
    {"retitle_bookmark", "toolbar[a b]", "toolbar[a b\"New\"]",
     R"({"update":[{"ID":"b","Kind":2,"Title":"New","URL":"https://b.example/","Children":null}]})"},
    {"move_between_folders", "toolbar[f[a b] g[]]", "toolbar[f[a] g[b]]", R"({"children":{"f":["a"],"g":["b"]}})"},
    {"reorder", "toolbar[a b c]", "toolbar[c a b]", R"({"children":{"toolbar":["c","a","b"]}})"},
    {"delete_folder_with_two_bookmarks", "toolbar[x f[b a]]", "toolbar[x]",
     R"({"children":{"toolbar":["x"]},"delete":["a","b","f"]})"},
    {"emptied_folder_recorded_new_empty_folder_not", "toolbar[f[a]]", "toolbar[f[] g[]]",
     R"({"add":[{"ID":"g","Kind":1,"Title":"","URL":"","Children":null}],"children":{"f":[],"toolbar":["f","g"]},"delete":["a"]})"},
    {"add_into_new_folder", "", "menu[f\"F\"[s#3]]",
     R"({"add":[{"ID":"f","Kind":1,"Title":"F","URL":"","Children":null},{"ID":"s","Kind":3,"Title":"","URL":"","Children":null}],)"
     R"("children":{"f":["s"],"menu":["f"]}})"},
    {"tombstones_new_changed_and_gone", "~a@1 ~b@2 ~c@3", "~a@1 ~b@5 ~d@0",
     R"({"tombs":{"b":{"Fingerprint":[)"
     "87,54,217,113,34,253,191,155,18,76,233,175,222,48,222,125,84,230,130,92,68,69,93,11,178,129,145,108,8,44,11,4"
     R"(],"DeletedAt":5},"d":{"Fingerprint":[)"
     "190,46,216,23,111,121,83,21,109,59,225,184,190,111,177,100,232,185,151,158,216,214,29,147,97,51,138,141,24,235,"
     "200,181"
     R"(],"DeletedAt":0}},"untomb":["c"]})"},
};

INSTANTIATE_TEST_SUITE_P(Tree, DiffTable, ::testing::ValuesIn(kDiffCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A tombstone the old tree lacks is new even when it is all zeros, so that applying the
// difference always gives the new tree.
TEST(TreeChange, ZeroTombstoneIsStillNew) {
  Tree to;
  Change zero;
  zero.Tombs["z"] = Tombstone{};
  ASSERT_FALSE(to.Apply(zero));
  Change diff = Diff(New(), to);
  EXPECT_EQ(diff, zero);
  Tree t;
  ASSERT_FALSE(t.Apply(diff));
  EXPECT_EQ(t, to);
}

TEST(TreeChange, KindChangeAloneIsNoUpdate) {
  Tree from = ParseTree("toolbar[x[]]"), to = ParseTree("toolbar[x#3]");
  EXPECT_TRUE(Diff(from, to).Empty());
}

TEST(TreeChange, ApplyRefusalsLeaveTheTreeUnchanged) {
  const Tree before = ParseTree("toolbar[a f[b]] other[c]");
  auto node = [](const char* id, Kind k, const char* url = "") { return Node{id, k, "", url, {}}; };
  struct Case {
    const char* name;
    Change change;
    const char* message;
  };
  std::vector<Case> cases;
  auto add = [&](const char* name, Change c, const char* message) { cases.push_back({name, std::move(c), message}); };
  {
    Change c;
    c.Update = {node("toolbar", Kind::Folder)};
    add("update a root", c, R"(tree: invalid tree: update "toolbar")");
  }
  {
    Change c;
    c.Update = {node("nope", Kind::Bookmark, kB)};
    add("update a missing node", c, R"(tree: invalid tree: update "nope")");
  }
  {
    Change c;
    c.Update = {node("a", Kind::Bookmark, "")};
    add("update a bookmark to no URL", c, R"(tree: invalid tree: update "a")");
  }
  {
    Change c;
    c.Update = {node("f", Kind::Bookmark, kB)};  // the kind carried is ignored: f stays a folder
    add("update a folder to a URL", c, R"(tree: invalid tree: update "f")");
  }
  {
    Change c;
    c.Delete = {"other"};
    add("delete a root", c, R"(tree: invalid tree: delete "other")");
  }
  {
    Change c;
    c.Delete = {"nope"};
    add("delete a missing node", c, R"(tree: invalid tree: delete "nope")");
  }
  {
    Change c;
    c.Add = {node("s", Kind::Separator, kB)};
    c.Children["toolbar"] = {"a", "f", "s"};
    add("add a separator with URL", c, R"(tree: invalid tree: add "s")");
  }
  {
    Change c;
    c.Add = {node("a", Kind::Bookmark, kB)};
    add("add an existing ID", c, R"(tree: invalid tree: add "a")");
  }
  {
    Change c;
    c.Add = {node("", Kind::Bookmark, kB)};
    add("add an empty ID", c, R"(tree: invalid tree: add "")");
  }
  {
    Change c;
    c.Add = {node("z", Kind{4})};
    add("add kind 4", c, R"(tree: invalid tree: add "z")");
  }
  {
    Change c;
    c.Children["a"] = {"c"};
    add("children of a bookmark", c, R"(tree: invalid tree: children of "a")");
  }
  {
    Change c;
    c.Children["nope"] = {};
    add("children of a missing node", c, R"(tree: invalid tree: children of "nope")");
  }
  {
    Change c;
    c.Add = {node("n", Kind::Bookmark, kB)};
    add("added node listed nowhere", c, "tree: invalid tree: unreachable nodes");
  }
  {
    Change c;
    c.Delete = {"f"};
    c.Children["toolbar"] = {"a"};
    add("folder deleted without its child", c, "tree: invalid tree: unreachable nodes");
  }
  {
    Change c;
    c.Children["other"] = {"c", "b"};
    add("one child under two folders", c, R"(tree: invalid tree: node "b")");
  }
  {
    Change c;
    c.Children["f"] = {"b", "f"};
    add("folder inside itself", c, R"(tree: invalid tree: node "f")");
  }
  for (const Case& c : cases) {
    Tree t = before;
    Error err = t.Apply(c.change);
    EXPECT_THAT(err, IsError(ErrInvalidTree)) << c.name;
    EXPECT_EQ(err.Message(), c.message) << c.name;
    EXPECT_EQ(t, before) << c.name;
  }
}

TEST(TreeChange, ChildrenNamingNoNodeAreDropped) {
  Tree t = ParseTree("toolbar[a]");
  Change c;
  c.Children["toolbar"] = {"ghost", "a", "ghost2"};
  ASSERT_FALSE(t.Apply(c));
  EXPECT_EQ(t.Get("toolbar")->Children, std::vector<std::string>{"a"});
}

TEST(TreeChange, UpdateKeepsTheKindAndPlace) {
  Tree t = ParseTree("toolbar[f[a]]");
  Change c;
  c.Update = {Node{"a", Kind::Folder, "T", "https://n/", {}}};
  ASSERT_FALSE(t.Apply(c));
  EXPECT_EQ(PrintTree(t), "toolbar[f[a\"T\"<https://n/>]]");
}

TEST(TreeChange, JSONForm) {
  Change c;
  ASSERT_FALSE(c.UnmarshalJSON("{}"));
  EXPECT_TRUE(c.Empty());
  ASSERT_FALSE(c.UnmarshalJSON(R"({"extra":1,"add":null})"));
  EXPECT_TRUE(c.Empty());
  ASSERT_FALSE(c.UnmarshalJSON(R"({"UNTOMB":["k"]})"));
  EXPECT_FALSE(c.Empty());
  EXPECT_EQ(c.Untomb, std::vector<std::string>{"k"});
  // Names in any case; the children inside a node are ignored.
  ASSERT_FALSE(c.UnmarshalJSON(
      R"({"Add":[{"id":"n","kind":2,"title":"T","url":"https://n/","children":["x"]}],"CHILDREN":{"toolbar":["n"]}})"));
  Tree t;
  ASSERT_FALSE(t.Apply(c));
  EXPECT_EQ(PrintTree(t), "toolbar[n\"T\"<https://n/>]");
  Change bad;
  EXPECT_THAT(bad.UnmarshalJSON(R"({"add":{}})"), IsError(json::ErrType));
  EXPECT_THAT(bad.UnmarshalJSON(R"({"add":[{"Kind":"2"}]})"), IsError(json::ErrType));
}

}  // namespace
}  // namespace vn::tree
