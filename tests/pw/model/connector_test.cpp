/*
 * Checks rules shared by connectors: which identities an error answers to once wrapped or marked,
 * how a removal bit set turns into names, how abilities are read from a connector object, and how
 * in-memory secrets are keyed. The ability tests build connectors from small option sets, and each
 * test makes its own objects, so none depends on another having run.
 */
#include "pw/model/connector.h"

#include <gtest/gtest.h>

#include "support/error_matchers.h"
#include "testing/pw/testconn.h"

namespace vn::pw::model {
namespace {

using vn::testing::IsError;

// The relation runs one way: a forbidden error also counts as read-only, but a plain read-only
// error must not pass for forbidden, or the two could not be told apart.
TEST(Errors, ForbiddenAnswersToReadOnlyOnly) {
  Error forbidden = Errorf("container %q: %w", "v", ErrForbidden);
  EXPECT_THAT(forbidden, IsError(ErrForbidden));
  EXPECT_THAT(forbidden, IsError(ErrReadOnly));
  Error ro = Errorf("container %q: %w", "v", ErrReadOnly);
  EXPECT_THAT(ro, IsError(ErrReadOnly));
  EXPECT_FALSE(Is(ro, ErrForbidden));
  EXPECT_EQ(ErrForbidden.Message(), "not allowed to write in this container");
}

TEST(Errors, Mark) {
  const Sentinel own{"tool: session expired"};
  Error inner = Errorf("bw: %w", own);
  Error marked = Mark(inner, ErrLocked);
  EXPECT_EQ(marked.Message(), "bw: tool: session expired");
  EXPECT_THAT(marked, IsError(own));
  EXPECT_THAT(marked, IsError(ErrLocked));
  EXPECT_FALSE(Is(marked, ErrNeedsUser));
  // Wrapping the marked error keeps both identities.
  Error outer = Errorf("connector %q: %w", "b", marked);
  EXPECT_THAT(outer, IsError(own));
  EXPECT_THAT(outer, IsError(ErrLocked));
  // Marking an empty error has to leave it empty; otherwise a success would turn into a failure.
  EXPECT_FALSE(Mark(Error(), ErrLocked));
}

TEST(Removal, Names) {
  struct {
    Removal r;
    std::vector<std::string> want;
  } cases[] = {
      {0, {}},
      {kRemovalTrash, {"trash"}},
      {kRemovalArchive, {"archive"}},
      {3, {"archive", "trash"}},
      {7, {"archive", "trash"}},
      {kRemovalPerUserArchive, {}},
  };
  // Names come in a fixed order, archive before trash. 7 holds one more bit than 3 yet gains no
  // name.
  for (const auto& c : cases) EXPECT_EQ(RemovalNames(c.r), c.want) << int(c.r);
}

TEST(Removal, OfConnectorAbilities) {
  using testing::NewTestConnector;
  auto plain = NewTestConnector({});
  auto archiver = NewTestConnector({.archiver = true});
  // A listed 0 means no removal at all, unlike a container that is missing from the map.
  auto per_container =
      NewTestConnector({.archiver = true, .removals = std::map<std::string, Removal>{{"none", 0}, {"shared", 6}}});
  EXPECT_EQ(RemovalsOf(*plain, "v"), kRemovalTrash);
  EXPECT_EQ(RemovalsOf(*archiver, "v"), kRemovalTrash | kRemovalArchive);
  EXPECT_EQ(RemovalsOf(*per_container, "none"), 0);
  EXPECT_EQ(RemovalsOf(*per_container, "shared"), 6);
  EXPECT_EQ(RemovalsOf(*per_container, "other"), kRemovalTrash);  // the connector's own default

  EXPECT_EQ(MetaOf(*plain), 0);
  EXPECT_EQ(MetaOf(*NewTestConnector({.meta = kMetaFavorite | kMetaTags})), 3);
  EXPECT_EQ(MetaOf(*NewTestConnector({.meta = 0})), 0);
  EXPECT_EQ(dynamic_cast<Batcher*>(plain.get()), nullptr);
  EXPECT_NE(dynamic_cast<Batcher*>(NewTestConnector({.batcher = true}).get()), nullptr);
}

TEST(MemSecrets, KeysDoNotCollide) {
  MemSecrets s;
  ASSERT_FALSE(s.Set("a", "bc", "one"));
  ASSERT_FALSE(s.Set("ab", "c", "two"));
  EXPECT_EQ(s.Get("a", "bc").value(), "one");
  EXPECT_EQ(s.Get("ab", "c").value(), "two");
  // The NUL keeps "a" + "bc" apart from "ab" + "c", which would both join to "abc". The length 4
  // is passed because a bare literal would end at the NUL.
  EXPECT_EQ(MemSecrets::Key("a", "bc"), std::string("a\0bc", 4));

  EXPECT_FALSE(s.Delete("a", "bc"));
  EXPECT_FALSE(s.Delete("a", "bc"));  // a missing secret is no error
  auto gone = s.Get("a", "bc");
  ASSERT_FALSE(gone);
  EXPECT_THAT(gone.error(), IsError(ErrNoSecret));
  ASSERT_FALSE(s.Set("ab", "c", "three"));
  EXPECT_EQ(s.Get("ab", "c").value(), "three");
}

}  // namespace
}  // namespace vn::pw::model
