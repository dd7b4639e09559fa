/*
 * Exercises the fake connector built by New, Demo and Factory from two sides: test helpers such as
 * Put, Edit and Items, which reach the stored items directly, and the connector calls that take a
 * Context and report an Error or a result. Stored items carry an id made of the connector's id and
 * a running number, a version counted per item and a time from the connector's clock, and the
 * tests pin how each operation moves these three. They also pin the order of the checks a call
 * passes before it touches a container, since the error a caller sees depends on it.
 */
#include "pw/connector/fake/fake.h"

#include <gtest/gtest.h>

#include "base/context.h"
#include "support/error_matchers.h"

namespace vn::pw::fake {
namespace {

using testing::IsError;
using testing::IsOk;

// Built on first use and kept for the whole run, so the returned reference stays valid in every
// test.
const Context& Ctx() {
  static const Context ctx = Context::Background();
  return ctx;
}

// Leaves ref empty, so the connector has to choose the id when the item is stored.
model::Item Login(std::string title) {
  model::Item it;
  it.type = std::string(model::kTypeLogin);
  it.title = std::move(title);
  it.password = "pw";
  return it;
}

std::vector<std::string> Titles(const std::vector<model::Item>& items) {
  std::vector<std::string> out;
  for (const auto& it : items) out.push_back(it.title);
  return out;
}

TEST(Fake, StoredChangesTickAFreshClockOneSecondEachFromNewYear) {
  auto c = New("t", nullptr, {"v"});
  model::Item a = c->Put("v", Login("a"));
  auto b = c->Create(Ctx(), "v", Login("b"));
  ASSERT_TRUE(b.has_value());
  // The clock moves before it stamps: the first store already reads one second past midnight. Put
  // and Create draw on the same clock, so the second store reads two.
  EXPECT_EQ(FormatRFC3339(a.modified), "2026-01-01T00:00:01Z");
  EXPECT_EQ(FormatRFC3339(b->modified), "2026-01-01T00:00:02Z");
  // A trash moves the item unchanged: no tick, no new version.
  ASSERT_THAT(c->Trash(Ctx(), a.ref), IsOk());
  EXPECT_EQ(c->Trashed("v").at(0).modified, a.modified);
  // Third store, third second. Had the trash above ticked too, this would read 00:00:04.
  EXPECT_EQ(FormatRFC3339(c->Put("v", Login("c")).modified), "2026-01-01T00:00:03Z");
}

TEST(Fake, VersionsCountStoresAndRemovedItemsAreGoneForUpdates) {
  auto c = New("t", nullptr, {"v"});
  auto made = c->Create(Ctx(), "v", Login("a"));
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(made->version, "1");
  // Create gave version "1" and two updates make it "3"; the archive below must not raise it
  // further.
  for (int i = 0; i < 2; i++) {
    auto up = c->Update(Ctx(), *made);
    ASSERT_TRUE(up.has_value());
    made = up;
  }
  ASSERT_THAT(c->Archive(Ctx(), made->ref), IsOk());
  ASSERT_EQ(c->Archived("v").size(), 1u);
  EXPECT_EQ(c->Archived("v")[0].version, "3");
  // The item still exists, but in the archive. Update and Trash look among the live items, so both
  // report it as not found.
  EXPECT_THAT(c->Update(Ctx(), *made), IsError(model::ErrNotFound));
  EXPECT_THAT(c->Trash(Ctx(), made->ref), IsError(model::ErrNotFound));
}

TEST(Fake, CreateIgnoresTheGivenIdAndPutKeepsOnlyALiveOne) {
  auto c = New("t", nullptr, {"v"});
  model::Item in = Login("a");
  // Put, at the end of this test, gets this same id, so both ways of storing are tried with an id
  // the connector never gave out.
  in.ref.id = "chosen";
  auto made = c->Create(Ctx(), "v", in);
  ASSERT_TRUE(made.has_value());
  // Ids are the connector's id, a dash and a number counted from 1; "chosen" leaves no trace.
  EXPECT_EQ(made->ref, (model::ItemRef{"t", "v", "t-1"}));
  model::Item again = c->Put("v", *made);  // a live id: replaced in place
  EXPECT_EQ(again.ref.id, "t-1");
  EXPECT_EQ(again.version, "2");
  // The number is 2 although this is the third store: replacing t-1 in place raised its version
  // and used up no id.
  EXPECT_EQ(c->Put("v", in).ref.id, "t-2");  // an unknown id: a new item
}

TEST(Fake, RemovalKindsAreCheckedBeforeTheContainer) {
  auto c = New("t", nullptr, {"v"});
  c->SetContainerRemovals("v", model::kRemovalArchive);
  // "gone" isn't among the containers given to New, yet a removal setting for it is accepted. That
  // makes it possible to see which check comes first.
  c->SetContainerRemovals("gone", model::kRemovalArchive);
  for (std::string_view container : {"v", "gone"}) {
    // Neither container holds an item t-1, and "gone" doesn't exist at all. Both calls still end
    // with the read-only error, so the removal kind is looked at before the container and the
    // item.
    Error err = c->Trash(Ctx(), model::ItemRef{"t", std::string(container), "t-1"});
    EXPECT_THAT(err, IsError(model::ErrReadOnly)) << container;
    EXPECT_EQ(err.Message(), "fake t: no trash: connector is read-only");
  }
  // Other containers keep the default, and a missing one is named.
  Error missing = c->Archive(Ctx(), model::ItemRef{"t", "other", "x"});
  EXPECT_THAT(missing, IsError(model::ErrNotFound));
  EXPECT_EQ(missing.Message(), R"(fake t: container "other": item not found)");
}

TEST(Fake, TheEntryCheckCountsFirstThenLockLimitAndHook) {
  auto c = New("t", nullptr, {"v"});
  // Status and the first List use up the two allowed calls, whatever their kind; the third call is
  // refused.
  c->SetLimit(2);
  EXPECT_THAT(c->Status(Ctx()), IsOk());
  EXPECT_TRUE(c->List(Ctx(), "v").has_value());
  EXPECT_THAT(c->List(Ctx(), "v"), IsError(model::ErrRateLimited));
  // One Status and two Lists: the refused List is counted as well, because counting comes before
  // the limit.
  EXPECT_EQ(c->Calls(kOpStatus) + c->Calls(kOpList), 3);

  // A hook's error comes before the container lookup.
  auto h = New("h", nullptr, {"v"});
  std::vector<std::string> seen;
  // Records each call it sees as operation/container/id and fails only the listing. An empty Error
  // lets the call go on.
  h->SetFail([&](std::string_view op, std::string_view container, std::string_view id) -> Error {
    seen.push_back(std::string(op) + "/" + std::string(container) + "/" + std::string(id));
    if (op == kOpList) return model::ErrUnavailable;
    return Error();
  });
  EXPECT_THAT(h->List(Ctx(), "nowhere"), IsError(model::ErrUnavailable));
  // The hook lets this one through, so the error comes from the lookup: nothing is stored as h-9.
  EXPECT_THAT(h->Update(Ctx(), model::Item{.ref = {"h", "v", "h-9"}}), IsError(model::ErrNotFound));
  // A listing has no item id, hence the empty last part.
  EXPECT_EQ(seen, (std::vector<std::string>{"list/nowhere/", "update/v/h-9"}));

  h->SetLocked(true);
  EXPECT_THAT(h->Containers(Ctx()), IsError(model::ErrLocked));
  // Containers wasn't called before on this connector, so the one call counted is the one the lock
  // refused.
  EXPECT_EQ(h->Calls(kOpContainers), 1);
}

TEST(Fake, AFailAfterErrorLeavesTheWriteInPlace) {
  auto c = New("t", nullptr, {"v"});
  c->SetFailAfter(
      [](std::string_view op, std::string_view, std::string_view) -> Error { return Errorf("after %s", op); });
  // This hook runs once the work is done: the caller gets an error and no item, yet the item is
  // stored. Code under test therefore can't take an error to mean that nothing was written.
  auto made = c->Create(Ctx(), "v", Login("a"));
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error().Message(), "after create");
  ASSERT_EQ(c->Items("v").size(), 1u);
  EXPECT_EQ(c->Trash(Ctx(), c->Items("v")[0].ref).Message(), "after trash");
  // The same for a trash: it reported an error, but the item has left the live list.
  EXPECT_TRUE(c->Items("v").empty());
}

TEST(Fake, ReadOnlyItemsAndPasskeysRefuseChanges) {
  auto c = Demo("demo-x");
  // The first personal item of a demo connector is a passkey, which refuses updates without any
  // read-only mark being set.
  auto passkey = c->Items("personal").at(0);
  ASSERT_TRUE(passkey.has_passkey);
  EXPECT_THAT(c->Update(Ctx(), passkey), IsError(model::ErrReadOnly));
  auto first = c->Items("family").at(0);
  c->SetReadOnly(first.ref.id, true);
  EXPECT_THAT(c->Update(Ctx(), first), IsError(model::ErrReadOnly));
  EXPECT_THAT(c->Archive(Ctx(), first.ref), IsError(model::ErrReadOnly));
  // Clearing the mark lets the same archive succeed, which shows that the refusals came from the
  // mark and left the item live.
  c->SetReadOnly(first.ref.id, false);
  EXPECT_THAT(c->Archive(Ctx(), first.ref), IsOk());
}

TEST(Fake, AnUpdateKeepsTheStoredAttachmentMark) {
  auto c = New("t", nullptr, {"v"});
  model::Item in = Login("a");
  in.has_attachments = true;
  model::Item stored = c->Put("v", in);
  // The caller's copy now says there are no attachments while the stored item says there are; the
  // stored mark must win.
  stored.has_attachments = false;
  auto up = c->Update(Ctx(), stored);
  ASSERT_TRUE(up.has_value());
  EXPECT_TRUE(up->has_attachments);
}

TEST(Fake, ListsSortShorterIdsFirst) {
  auto c = New("t", nullptr, {"v"});
  // Ten items are the fewest that show the order: plain text order would put t-10 right after t-1,
  // while shorter ids first gives t-1 to t-9 and then t-10.
  for (int i = 1; i <= 10; i++) c->Put("v", Login("n" + std::to_string(i)));
  auto listed = c->List(Ctx(), "v");
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->at(8).ref.id, "t-9");
  EXPECT_EQ(listed->at(9).ref.id, "t-10");
  // Results are copies: changing one changes nothing stored.
  (*listed)[0].title = "changed";
  EXPECT_EQ(c->Items("v")[0].title, "n1");
}

TEST(Fake, DemoSeedsFollowTheLastLetterOfTheId) {
  // Only the second family title differs: example.org for the id ending in w, example.net for the
  // one ending in p.
  struct Case {
    std::string id;
    std::vector<std::string> family;
  } cases[] = {
      {"demo-bw", {"Demo example.com", "Demo example.org", "Demo shop.example", "Demo note"}},
      {"demo-1p", {"Demo example.com", "Demo example.net", "Demo shop.example", "Demo note"}},
  };
  for (const auto& tc : cases) {
    auto c = Demo(tc.id);
    EXPECT_EQ(c->Kind(), "fake");
    EXPECT_EQ(c->Meta(), 3);
    EXPECT_EQ(c->Removals("family"), 3);
    auto containers = c->Containers(Ctx());
    ASSERT_TRUE(containers.has_value());
    EXPECT_EQ(*containers,
              (std::vector<model::Container>{{"personal", "personal", "vault"}, {"family", "family", "vault"}}));
    auto family = c->Items("family");
    EXPECT_EQ(Titles(family), tc.family) << tc.id;
    // Numbering starts in "family", although "personal" comes first in the container list.
    EXPECT_EQ(family[0].ref.id, tc.id + "-1");
    EXPECT_EQ(family[0].urls, std::vector<std::string>{"https://example.com"});
    EXPECT_EQ(family[0].username, "demo@example.com");
    // The password contains the connector's id, so a value that turns up elsewhere can be traced
    // to its connector.
    EXPECT_NE(family[0].password.find(tc.id), std::string::npos);
    EXPECT_EQ(family.back().notes, "made-up note");
    auto personal = c->Items("personal");
    ASSERT_EQ(personal.size(), 1u);
    EXPECT_EQ(personal[0].username, "pk");
    EXPECT_TRUE(personal[0].password.empty());
  }
  // Passwords differ per connector and per item.
  EXPECT_NE(Demo("demo-bw")->Items("family")[0].password, Demo("demo-1p")->Items("family")[0].password);
  EXPECT_NE(Demo("demo-bw")->Items("family")[0].password, Demo("demo-bw")->Items("family")[1].password);
}

TEST(Fake, DemoConnectorsShareOneClock) {
  auto a = Demo("demo-a");
  auto b = Demo("demo-b");
  // Compares an item stored late in the first connector with the first one stored in the second.
  // With a clock each, b's first stamp would be the earlier one, so the order of construction
  // matters here.
  Time last_a = a->Items("personal")[0].modified;
  Time first_b = b->Items("family")[0].modified;
  EXPECT_GT(first_b.unix_nanos, last_a.unix_nanos);
  auto factory = Factory(model::ConnectorConfig{.id = "demo-c", .kind = "fake"}, nullptr);
  ASSERT_TRUE(factory.has_value());
  EXPECT_EQ((*factory)->ID(), "demo-c");
}

TEST(Fake, EditChangesACopyOfALiveItem) {
  auto c = New("t", nullptr, {"v"});
  model::Item a = c->Put("v", Login("a"));
  EXPECT_TRUE(c->Edit("v", a.ref.id, [](model::Item& it) { it.title = "b"; }));
  // No live item has this id: Edit answers false, and the checks below find title and version as
  // the first edit left them.
  EXPECT_FALSE(c->Edit("v", "t-99", [](model::Item& it) { it.title = "x"; }));
  EXPECT_EQ(c->Items("v")[0].title, "b");
  // An edit counts as a store, so the version goes from "1" to "2".
  EXPECT_EQ(c->Items("v")[0].version, "2");
}

TEST(FakeDeath, PutIntoAMissingContainerStops) {
  auto c = New("t", nullptr, {"v"});
  // Put hands back the item itself, with no room for an error, so a missing container ends the
  // process. EXPECT_DEATH runs the call in a child process and matches the text on its standard
  // error.
  EXPECT_DEATH(c->Put("nope", Login("a")), "fake: no container nope");
}

}  // namespace
}  // namespace vn::pw::fake
