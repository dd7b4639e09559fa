/*
 * Drives the connector from NewTestConnector through writes, listings, injected failures, batches
 * and hooks. Each test builds its own connector, fills it, and compares what the calls return with
 * what inspection calls such as Live, Calls and Writes report. IDs follow the order of creation
 * within a connector, so i1 and i2 in the expected values depend on the order of the Create calls.
 */
#include "testing/pw/testconn.h"

#include <gtest/gtest.h>

#include "base/context.h"
#include "support/error_matchers.h"

namespace vn::pw::testing {
namespace {

using vn::testing::IsError;

using model::Item;

Item Login(std::string title) {
  Item it;
  it.type = "login";
  it.title = std::move(title);
  it.username = "u";
  return it;
}

TEST(TestConnector, WritesListsAndRemoves) {
  Context ctx;
  auto c = NewTestConnector({.id = "t", .archiver = true});
  c->AddContainer("v", "Vault");
  auto made = c->Create(ctx, "v", Login("A"));
  ASSERT_TRUE(made);
  EXPECT_EQ(made->ref, (model::ItemRef{"t", "v", "i1"}));
  EXPECT_FALSE(made->version.empty());
  EXPECT_FALSE(made->modified.IsZero());

  // The copy carries the version from Create, so the first Update matches; that write gives the
  // item a new version, and sending the same copy again conflicts.
  Item edit = *made;
  edit.title = "B";
  auto updated = c->Update(ctx, edit);
  ASSERT_TRUE(updated);
  EXPECT_NE(updated->version, made->version);
  // A stale version is refused.
  auto stale = c->Update(ctx, edit);
  ASSERT_FALSE(stale);
  EXPECT_THAT(stale.error(), IsError(ErrVersionConflict));

  auto listed = c->List(ctx, "v");
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0], *updated);  // what a write returns is what List shows

  auto second = c->Create(ctx, "v", Login("C"));
  // An Error is true when it holds a failure, the reverse of a Result, so ASSERT_FALSE here means
  // success.
  ASSERT_FALSE(c->Trash(ctx, made->ref));
  auto* archiver = dynamic_cast<model::Archiver*>(c.get());
  ASSERT_NE(archiver, nullptr);
  ASSERT_FALSE(archiver->Archive(ctx, second->ref));
  // The first item went to the trash and the second to the archive, so none is live.
  EXPECT_TRUE(c->Live("v").empty());
  EXPECT_EQ(c->Trashed("v").size(), 1u);
  EXPECT_EQ(c->Archived("v").size(), 1u);
  EXPECT_THAT(c->Trash(ctx, made->ref), IsError(model::ErrNotFound));
  EXPECT_THAT(c->List(ctx, "nope").error(), IsError(model::ErrNotFound));

  // A failed call is logged too, marked with " !". Create is logged by title, the others by
  // container and ID, and Live, Trashed and Archived leave no entry.
  EXPECT_EQ(c->Calls(), (std::vector<std::string>{"Create v A", "Update v/i1", "Update v/i1 !", "List v", "Create v C",
                                                  "Trash v/i1", "Archive v/i2", "Trash v/i1 !", "List nope !"}));
}

TEST(TestConnector, UpdateKeepsWhatTheModelDoesNotCarry) {
  Context ctx;
  auto c = NewTestConnector({.meta = model::kMetaFavorite});
  Item it = Login("A");
  it.has_attachments = true;
  it.tags = {"t"};
  Item stored = c->Put("v", it);
  c->MarkRepair("v", stored.ref.id);
  EXPECT_TRUE(c->Get("v", stored.ref.id)->repair);
  Item edit = *c->Get("v", stored.ref.id);
  // Of these three edits, the attachment flag is ignored and keeps its stored value, while the
  // repair mark ends up cleared and the favorite is taken over because meta names it.
  edit.has_attachments = false;
  edit.repair = false;
  edit.favorite = true;
  auto got = c->Update(ctx, edit);
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->has_attachments);
  EXPECT_FALSE(got->repair);
  EXPECT_TRUE(got->favorite);
  EXPECT_TRUE(got->tags.empty());  // this connector keeps no tags
}

TEST(TestConnector, Normalising) {
  Context ctx;
  auto c = NewTestConnector({.normalise = true});
  c->AddContainer("v");
  Item it = Login("  A ");
  it.urls = {" https://x ", " "};
  it.tags = {"b", " a", "b"};
  auto got = c->Create(ctx, "v", it);
  ASSERT_TRUE(got);
  // Texts are trimmed, a URL that is blank after trimming is dropped, and tags come out sorted
  // without duplicates: "b", " a", "b" gives "a", "b".
  EXPECT_EQ(got->title, "A");
  EXPECT_EQ(got->urls, std::vector<std::string>{"https://x"});
  EXPECT_EQ(got->tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(c->List(ctx, "v").value()[0], *got);
}

TEST(TestConnector, Faults) {
  Context ctx;
  auto c = NewTestConnector({});
  c->AddContainer("v");
  c->AddContainer("ro");
  c->AddContainer("fb");
  c->SetReadOnly("ro", true);
  c->SetForbidden("fb", true);
  auto ro = c->Create(ctx, "ro", Login("x"));
  EXPECT_THAT(ro.error(), IsError(model::ErrReadOnly));
  // The match goes one way: a forbidden container also counts as read-only, but a read-only one is
  // not forbidden. Code that tells them apart must test for ErrForbidden first.
  EXPECT_FALSE(Is(ro.error(), model::ErrForbidden));
  auto fb = c->Create(ctx, "fb", Login("x"));
  EXPECT_THAT(fb.error(), IsError(model::ErrForbidden));
  EXPECT_THAT(fb.error(), IsError(model::ErrReadOnly));

  const Sentinel boom{"boom"};
  // With 2 only the second List fails, and the calls before and after it pass. With 0, as for
  // Status below, the calls fail until ClearFaults.
  c->FailOn(Op::List, 2, boom);
  EXPECT_TRUE(c->List(ctx, "v"));
  EXPECT_THAT(c->List(ctx, "v").error(), IsError(boom));
  EXPECT_TRUE(c->List(ctx, "v"));
  c->FailOn(Op::Status, 0, model::ErrUnavailable);
  EXPECT_THAT(c->Status(ctx), IsError(model::ErrUnavailable));
  EXPECT_THAT(c->Status(ctx), IsError(model::ErrUnavailable));
  c->ClearFaults();
  EXPECT_FALSE(c->Status(ctx));

  // One write is let through and the next is refused; -1 lifts the limit again.
  c->SetRateLimit(1);
  EXPECT_TRUE(c->Create(ctx, "v", Login("1")));
  EXPECT_THAT(c->Create(ctx, "v", Login("2")).error(), IsError(model::ErrRateLimited));
  c->SetRateLimit(-1);
  c->SetLocked(true);
  EXPECT_THAT(c->List(ctx, "v").error(), IsError(model::ErrLocked));
  c->SetLocked(false);

  // The hook changes the listing, not the store: List shows two items while Live still has one.
  // front() needs the item created above.
  c->SetListHook([](std::string_view, std::vector<Item>& items) { items.push_back(items.front()); });
  EXPECT_EQ(c->List(ctx, "v").value().size(), 2u);  // one item listed twice
  EXPECT_EQ(c->Live("v").size(), 1u);
  c->SetListHook(nullptr);

  auto [cancelled, cancel] = WithCancel(ctx);
  cancel();
  EXPECT_THAT(c->List(cancelled, "v").error(), IsError(ErrCanceled));
  // Failed calls count as well: three around the injected fault, then one locked, one hooked and
  // one cancelled.
  EXPECT_EQ(c->CallCount(Op::List), 6);
}

TEST(TestConnector, FailedFlushDiscardsTheBatch) {
  Context ctx;
  auto c = NewTestConnector({.batcher = true});
  c->AddContainer("v");
  auto* b = dynamic_cast<model::Batcher*>(c.get());
  ASSERT_NE(b, nullptr);
  b->BeginBatch();
  ASSERT_TRUE(c->Create(ctx, "v", Login("kept")));
  ASSERT_FALSE(b->Flush(ctx));
  EXPECT_EQ(c->Flushes(), 1);

  // The first batch was flushed, so "kept" must survive; the failed flush takes back only what
  // this second batch wrote, and closes it.
  b->BeginBatch();
  ASSERT_TRUE(c->Create(ctx, "v", Login("lost")));
  EXPECT_EQ(c->Live("v").size(), 2u);  // visible while the batch is open
  c->FailOn(Op::Flush, 0, model::ErrUnavailable);
  EXPECT_THAT(b->Flush(ctx), IsError(model::ErrUnavailable));
  auto live = c->Live("v");
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0].title, "kept");
  EXPECT_FALSE(c->BatchOpen());
}

}  // namespace
}  // namespace vn::pw::testing

namespace vn::pw::testing {
namespace {

TEST(TestConnector, WriteHookAndWriteFaults) {
  auto c = NewTestConnector({.id = "t", .archiver = true});
  c->AddContainer("v");
  std::vector<std::string> seen;
  auto [ctx, cancel] = WithCancel(Context::Background());
  // The hook is called before the write's outcome is decided, with a number that starts at 1 and
  // runs on across all kinds of write. The init capture gives it its own copy of cancel.
  c->SetWriteHook([&, cancel = cancel](Op op, const model::ItemRef& ref, int n) -> Error {
    seen.push_back(std::string(OpName(op)) + " " + ref.container + "/" + ref.id + " " + std::to_string(n));
    if (n == 4) cancel();
    return {};
  });
  c->FailWrite(2, model::ErrUnavailable);
  auto a = c->Create(ctx, "v", Login("A"));
  ASSERT_TRUE(a);
  EXPECT_THAT(c->Update(ctx, *a).error(), IsError(model::ErrUnavailable));  // the second write
  ASSERT_FALSE(c->Trash(ctx, a->ref));
  // The hook cancelled the context before the fourth write looked at it.
  EXPECT_THAT(c->Create(ctx, "v", Login("B")).error(), IsError(ErrCanceled));
  // Writes that fail are seen and counted too. Create shows an empty ID because none has been
  // given yet.
  EXPECT_EQ(seen, (std::vector<std::string>{"Create v/ 1", "Update v/i1 2", "Trash v/i1 3", "Create v/ 4"}));
  EXPECT_EQ(c->Writes(), 4);
  // A is in the trash and B was never stored.
  EXPECT_EQ(c->Live("v").size(), 0u);
}

}  // namespace
}  // namespace vn::pw::testing
