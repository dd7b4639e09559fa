// The connector's vault operations against the fake bw: what runs when, containers, listing,
// the writes and their refusals.
#include "pw/connector/bitwarden/connector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pw/connector/bitwarden/fakebw.h"
#include "pw/registry/registry.h"
#include "support/error_matchers.h"

namespace vn::pw::bitwarden {
namespace {

using ::testing::ElementsAre;
using testing::FakeBW;
using vn::testing::IsError;
using vn::testing::IsOk;

// An account with one organisation and a collection of an organisation it doesn't see, and
// items in every state.
constexpr std::string_view kAccount = R"({"clientId":"user.cid","clientSecret":"csecret","password":"pw",
  "email":"me@example.com",
  "organizations":[{"object":"organization","id":"o1","name":"Acme"}],
  "collections":[{"id":"k1","organizationId":"o1","name":"Shared"},{"id":"k2","organizationId":"o9","name":"Loose"}],
  "items":[
    {"id":"p1","type":1,"name":"Personal login","organizationId":null,"collectionIds":[],
     "login":{"username":"me","password":"a","uris":[{"uri":"https://a.example","match":null}]},
     "revisionDate":"2026-01-01T00:00:00Z"},
    {"id":"p2","type":2,"name":"Personal note","notes":"n","secureNote":{"type":0}},
    {"id":"t1","type":1,"name":"Trashed","deletedDate":"2026-01-02T00:00:00Z","login":{}},
    {"id":"a1","type":1,"name":"Archived","archivedDate":"2026-01-02T00:00:00Z","login":{}},
    {"id":"c1","type":1,"name":"Shared login","organizationId":"o1","collectionIds":["k1"],"login":{"username":"team"}},
    {"id":"l1","type":1,"name":"Linked","login":{"username":"x"},
     "fields":[{"name":"L","type":3,"linkedId":100,"value":null}]},
    {"id":"v1","type":3,"name":"Card","card":{"number":"4111"}}
  ]})";

// Each test gets a connector already signed in and unlocked on a fake bw of its own, so what one
// test writes, trashes or locks can't reach another. Tests judge the connector from two sides: by
// what it returns, and by the commands and account file the fake leaves behind.
class BitwardenConnector : public ::testing::Test {
 protected:
  // A failed ASSERT here makes gtest skip the test body. The log is cleared last, so that a test's
  // first look at it shows the runs the test caused and not those of signing in and unlocking.
  void SetUp() override {
    conn = bw.New();
    ASSERT_THAT(conn->Login(Context(), "user.cid", "csecret"), IsOk());
    ASSERT_THAT(conn->Unlock(Context(), "pw"), IsOk());
    bw.ClearLog();
  }
  // A listing that fails is recorded as a test failure and gives an empty vector, so the caller's
  // matcher still has something to compare.
  std::vector<std::string> Titles(std::string_view container) {
    std::vector<std::string> out;
    auto items = conn->List(Context(), container);
    EXPECT_TRUE(items) << items.error().Message();
    if (items)
      for (const auto& it : *items) out.push_back(it.title);
    return out;
  }
  // Reads the fake's account file directly, past the connector and its cache, and so adds nothing
  // to the log. The named copy of the account keeps the items alive while the loop walks them. An
  // id not found gives a null value.
  json::Value Stored(std::string_view id) {
    const json::Value account = bw.Account();
    for (const auto& it : account.Find("items")->items())
      if (it.Find("id")->AsString() == id) return it;
    return json::Value();
  }

  // Declared before the connector: members are destroyed in reverse order, so the fixture lets go
  // of the connector while the fake's folder still exists.
  FakeBW bw{kAccount};
  std::shared_ptr<Connector> conn;
};

TEST_F(BitwardenConnector, ListingRunsAtMostFourCommandsAndIsCached) {
  // Seven items are stored and four expected, in stored order: t1 is in the trash, a1 is archived
  // and c1 belongs to organisation o1.
  EXPECT_THAT(Titles("personal"), ElementsAre("Personal login", "Personal note", "Linked", "Card"));
  EXPECT_EQ(bw.Commands(), (std::vector<std::string>{"sync", "list organizations", "list collections", "list items"}));
  bw.ClearLog();
  // Another container than the one listed first, yet nothing runs: the first listing fetched the
  // items of all containers at once.
  EXPECT_THAT(Titles("k1"), ElementsAre("Shared login"));
  EXPECT_TRUE(bw.Commands().empty());
  // Status on an unlocked account drops the cache: the next listing syncs.
  ASSERT_THAT(conn->Status(Context()), IsOk());
  bw.ClearLog();
  EXPECT_THAT(Titles("personal"), ::testing::SizeIs(4));
  EXPECT_EQ(bw.Commands(), (std::vector<std::string>{"sync", "list organizations", "list collections", "list items"}));

  // The personal vault comes first, then the collections. k1's organisation o1 is known, so its
  // name is prefixed to give "Acme / Shared"; k2 names o9, which isn't among the organisations,
  // and keeps its bare name.
  auto cols = conn->Containers(Context());
  ASSERT_TRUE(cols);
  EXPECT_THAT(*cols, ElementsAre(model::Container{"personal", "Personal vault", "personal"},
                                 model::Container{"k1", "Acme / Shared", "collection"},
                                 model::Container{"k2", "Loose", "collection"}));
  auto none = conn->List(Context(), "");
  ASSERT_FALSE(none);
  EXPECT_THAT(none.error(), IsError(model::ErrNotFound));
  EXPECT_EQ(none.error().Message(), "bitwarden: container: item not found");
  EXPECT_EQ(conn->Removals(""), model::kRemovalTrash | model::kRemovalArchive);
  EXPECT_EQ(conn->Removals("k1"), model::kRemovalTrash | model::kRemovalArchive | model::kRemovalPerUserArchive);
  EXPECT_EQ(conn->Meta(), 3);
}

TEST_F(BitwardenConnector, LockedAndSignedOut) {
  ASSERT_THAT(conn->Lock(Context()), IsOk());
  bw.ClearLog();
  // The four calls run while the list is built, before the first check. The empty log afterwards
  // shows that a locked connector refuses them itself instead of starting bw to find out.
  for (auto err : {ErrorOf(conn->List(Context(), "personal")), ErrorOf(conn->Containers(Context())),
                   conn->Status(Context()), conn->Trash(Context(), {"bw-1", "personal", "p1"})}) {
    EXPECT_THAT(err, IsError(model::ErrLocked));
  }
  EXPECT_TRUE(bw.Commands().empty());
  // A session bw no longer accepts: the run answers locked.
  ASSERT_THAT(bw.secrets->Set("bw-1", "session", "stale"), IsOk());
  // The store written to above is the same object the connector was given, so this call picks up
  // the stale session.
  Error st = conn->Status(Context());
  EXPECT_THAT(st, IsError(model::ErrLocked));
  EXPECT_EQ(st.Message(), "bitwarden: vault locked: " + std::string(model::ErrLocked.Message()));
}

TEST_F(BitwardenConnector, CreateSendsOnlyTheContainersOrganisation) {
  // An item type the connector can't create is turned down before any command, which the still
  // empty log proves.
  model::Item card;
  card.type = "card";
  auto refused = conn->Create(Context(), "personal", card);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error(), IsError(model::ErrReadOnly));
  EXPECT_EQ(refused.error().Message(), "bitwarden: creating card items is not supported: connector is read-only");
  EXPECT_TRUE(bw.Commands().empty());

  model::Item login;
  login.type = "login";
  login.title = "New";
  login.username = "u";
  login.password = "secret-pw";
  login.urls = {"https://n.example"};
  for (std::string container : {"personal", "k1"}) {
    SCOPED_TRACE(container);
    // Cleared for each container, so the runs looked at below belong to this round.
    bw.ClearLog();
    auto made = conn->Create(Context(), container, login);
    ASSERT_TRUE(made) << made.error().Message();
    EXPECT_FALSE(made->ref.id.empty());
    EXPECT_EQ(made->ref.container, container);
    json::Value stored = Stored(made->ref.id);
    // A personal item is stored with null for both members, while one made in k1 carries the
    // collection's organisation o1 and a list holding just k1.
    if (container == "personal") {
      EXPECT_TRUE(stored.Find("organizationId")->is_null());
      EXPECT_TRUE(stored.Find("collectionIds")->is_null());
    } else {
      EXPECT_EQ(*stored.Find("organizationId"), json::Value("o1"));
      EXPECT_EQ(*stored.Find("collectionIds"), *json::Parse(R"(["k1"])"));
    }
    // The item went on standard input, never in the arguments.
    auto log = bw.Log();
    // The log was copied before the listing below can add runs of its own, so its last entry is
    // the create. It must not be empty, or back() would be undefined.
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().Command(), "create item");
    EXPECT_FALSE(log.back().stdin_text.empty());
    // The input isn't empty, yet the password can't be found in it as plain text, as it could be
    // if the item went over as bare JSON.
    EXPECT_THAT(log.back().stdin_text, ::testing::Not(::testing::HasSubstr("secret-pw")));
    // What Create returns is what a listing shows.
    auto listed = conn->List(Context(), container);
    ASSERT_TRUE(listed);
    auto it = std::find_if(listed->begin(), listed->end(), [&](const auto& i) { return i.ref.id == made->ref.id; });
    ASSERT_NE(it, listed->end());
    // Compares the whole item, not just its id, so a member that Create fills differently from a
    // listing fails here.
    EXPECT_EQ(*it, *made);
  }
  EXPECT_THAT(conn->Create(Context(), "nowhere", login), IsError(model::ErrNotFound));
}

TEST_F(BitwardenConnector, UpdateRefusalsAndEdits) {
  auto items = conn->List(Context(), "personal");
  ASSERT_TRUE(items);
  // Returns a copy from the listing taken above and doesn't check for a miss, so it may be asked
  // just for ids in that listing. That is why the trashed t1 is tried below by changing the id on
  // a copy of p1.
  auto find = [&](std::string_view id) {
    return *std::find_if(items->begin(), items->end(), [&](const auto& i) { return i.ref.id == id; });
  };
  // A linked field: refused, nothing written.
  model::Item linked = find("l1");
  linked.unsupported = false;  // as a caller that ignored the mark would send it
  json::Value before = Stored("l1");
  bw.ClearLog();
  auto r = conn->Update(Context(), linked);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), IsError(model::ErrReadOnly));
  EXPECT_EQ(r.error().Message(), "bitwarden: item has passkey or linked fields: connector is read-only");
  // The item is fetched first and the refusal rests on what bw holds, not on the caller's mark; no
  // edit command follows.
  EXPECT_EQ(bw.Commands(), (std::vector<std::string>{"get item l1"}));
  EXPECT_EQ(Stored("l1"), before);
  // Marked items are refused before anything runs, and so are ids bw would read as options.
  bw.ClearLog();
  EXPECT_THAT(conn->Update(Context(), find("v1")), IsError(model::ErrReadOnly));
  model::Item dash = find("p1");
  dash.ref.id = "-x";
  EXPECT_THAT(conn->Update(Context(), dash), IsError(model::ErrNotFound));
  EXPECT_THAT(conn->Trash(Context(), dash.ref), IsError(model::ErrNotFound));
  EXPECT_THAT(conn->Archive(Context(), dash.ref), IsError(model::ErrNotFound));
  EXPECT_TRUE(bw.Commands().empty());
  // Changing the type, or an item gone to the trash.
  model::Item retyped = find("p1");
  retyped.type = "note";
  EXPECT_THAT(conn->Update(Context(), retyped), IsError(model::ErrReadOnly));
  model::Item trashed = find("p1");
  trashed.ref.id = "t1";
  EXPECT_THAT(conn->Update(Context(), trashed), IsError(model::ErrNotFound));

  // An edit keeps what bw sent that the model doesn't carry.
  model::Item p1 = find("p1");
  p1.password = "b";
  auto updated = conn->Update(Context(), p1);
  ASSERT_TRUE(updated) << updated.error().Message();
  EXPECT_EQ(updated->password, "b");
  json::Value stored = Stored("p1");
  // The model holds just the address, so the "match" member can come through only if the edit is
  // laid over bw's own object.
  EXPECT_EQ(*stored.Find("login")->Find("uris"), *json::Parse(R"([{"uri":"https://a.example","match":null}])"));
  EXPECT_EQ(stored.Find("login")->Find("password")->AsString(), "b");
}

TEST_F(BitwardenConnector, TrashAndArchive) {
  ASSERT_THAT(conn->Trash(Context(), {"bw-1", "personal", "p2"}), IsOk());
  // The listing reflects each removal at once, so a cached one from before the write must not be
  // served.
  EXPECT_THAT(Titles("personal"), ElementsAre("Personal login", "Linked", "Card"));
  ASSERT_THAT(conn->Archive(Context(), {"bw-1", "personal", "p1"}), IsOk());
  EXPECT_THAT(Titles("personal"), ElementsAre("Linked", "Card"));
  // Already archived counts as done.
  EXPECT_THAT(conn->Archive(Context(), {"bw-1", "personal", "a1"}), IsOk());
  // An id the account doesn't have is an error, unlike the item above that was archived
  // beforehand.
  EXPECT_THAT(conn->Trash(Context(), {"bw-1", "personal", "nope"}), IsError(model::ErrNotFound));

  // Without premium: from then on only the trash.
  bw.Set("noPremium", true);
  Error e = conn->Archive(Context(), {"bw-1", "personal", "l1"});
  // One error answers to both: callers that know just the general read-only refusal still
  // recognise it, and others can tell that archiving is what's unavailable.
  EXPECT_THAT(e, IsError(model::ErrReadOnly));
  EXPECT_THAT(e, IsError(ErrNoArchive));
  EXPECT_EQ(conn->Removals("personal"), model::kRemovalTrash);
  // A collection loses the per-user archive flag as well as the plain one, though the refused item
  // was a personal one.
  EXPECT_EQ(conn->Removals("k1"), model::kRemovalTrash);
}

TEST(BitwardenRegistry, FactoryBuildsTheKind) {
  registry::ScopedKinds scope({"bitwarden"});
  RegisterBitwarden();
  ASSERT_TRUE(registry::Registered("bitwarden"));
  model::ConnectorConfig cfg;
  cfg.id = "r1";
  cfg.kind = "bitwarden";
  auto c = registry::Open(cfg, std::make_shared<model::MemSecrets>());
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ((*c)->ID(), "r1");
  // Callers hold the base type and find the at-rest functions by a cast, so the object the factory
  // makes must have that interface too.
  EXPECT_NE(dynamic_cast<model::AtRestConnector*>(c->get()), nullptr);
  cfg.id = "";
  // New is called directly from here on, so these messages are the connector's own checks: first
  // an empty ID, then, with the ID filled in, a null store.
  EXPECT_EQ(Connector::New(cfg, std::make_shared<model::MemSecrets>()).error().Message(),
            "bitwarden: connector ID is empty");
  cfg.id = "x";
  EXPECT_EQ(Connector::New(cfg, nullptr).error().Message(), "bitwarden: no secret store");
}

}  // namespace
}  // namespace vn::pw::bitwarden
