// The facade's confirmation arithmetic: which deletions count towards the upload check, and
// where the check trips.
#include "extcore/facade.h"

#include <gtest/gtest.h>

namespace vn::extcore {
namespace {

tree::Node Bookmark(std::string id) { return tree::Node{id, tree::Kind::Bookmark, id, "https://" + id + "/", {}}; }

TEST(UploadGuard, TripsAboveFiftyOrATenthOfAtLeastTwenty) {
  struct Case {
    int64_t count, total;
    bool ask;
  };
  const Case cases[] = {
      {51, 100000, true}, {50, 500, false}, {50, 499, true}, {10, 19, false}, {3, 20, true},
      {2, 20, false},     {0, 0, false},    {51, 0, true},   {1, 1, false},
  };
  for (const auto& c : cases) EXPECT_EQ(UploadGuard(c.count, c.total), c.ask) << c.count << " of " << c.total;
}

TEST(DeletedBookmarks, CountsOnlyBookmarksTheServerStillHas) {
  tree::Tree base;
  for (const char* id : {"a", "b", "c", "d"}) ASSERT_FALSE(base.Add("toolbar", 9, Bookmark(id)));
  ASSERT_FALSE(base.Add("toolbar", 9, tree::Node{"f", tree::Kind::Folder, "F", "", {}}));
  tree::Tree local = base, remote = base;
  // a: deleted here only (counts); b: deleted on both sides (does not); f: a folder (does not);
  // d: deleted on the server only (does not).
  tree::Tree lonly;
  ASSERT_FALSE(lonly.Add("toolbar", 0, Bookmark("c")));
  ASSERT_FALSE(lonly.Add("toolbar", 1, Bookmark("d")));
  tree::Tree ronly;
  for (const char* id : {"a", "c"}) ASSERT_FALSE(ronly.Add("toolbar", 9, Bookmark(id)));
  ASSERT_FALSE(ronly.Add("toolbar", 9, tree::Node{"f", tree::Kind::Folder, "F", "", {}}));
  EXPECT_EQ(DeletedBookmarks(base, lonly, ronly), 1);
  EXPECT_EQ(DeletedBookmarks(base, local, remote), 0);
  EXPECT_EQ(CountBookmarks(base), 4);
}

}  // namespace
}  // namespace vn::extcore
