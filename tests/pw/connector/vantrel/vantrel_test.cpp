// The own-vault connector over an in-memory document with a clock the test sets: the mapping both
// ways, the order of folders and entries, the refusals, and modification times that always move
// forward.
#include "pw/connector/vantrel/vantrel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "base/context.h"
#include "support/error_matchers.h"

namespace vn::pw::vantrel {
namespace {

using vn::testing::IsError;
using vn::testing::IsOk;

inline const Sentinel ErrOff{"vault off"};

// A document in memory; Update works on a copy and keeps it only when fn succeeds.
class MemStore : public Store {
 public:
  Error Update(const std::function<Error(vault::Doc&)>& fn) override {
    if (off) return ErrOff;
    vault::Doc copy = doc.Clone();
    VN_CHECK(fn(copy));
    doc = std::move(copy);
    return Error();
  }
  Error View(const std::function<Error(const vault::Doc&)>& fn) override {
    if (off) return ErrOff;
    return fn(doc);
  }
  vault::Doc doc = vault::New();
  bool off = false;
};

struct Fixture {
  Fixture() : store(std::make_shared<MemStore>()), conn(store) {
    conn.now = [this] { return clock; };
  }
  std::shared_ptr<MemStore> store;
  Connector conn;
  int64_t clock = 1767225600000;
  const Context ctx = Context::Background();
};

model::Item Login(std::string title) {
  model::Item it;
  it.ref.connector = "bw";
  it.type = "login";
  it.title = std::move(title);
  it.username = "me";
  it.password = "pw";
  it.urls = {"https://a.example"};
  it.fields = {{"pin", "1234", true, "Extra"}};
  return it;
}

TEST(VantrelConnector, CreatesListsAndMapsEntriesBothWays) {
  Fixture f;
  f.store->doc.Folders["f1"] = vault::Folder{"Work", 5, 0};
  auto made = f.conn.Create(f.ctx, "imported", Login("Bank"));
  ASSERT_TRUE(made) << made.error().Message();
  EXPECT_EQ(made->ref.container, "imported");
  EXPECT_EQ(made->ref.id.size(), 24u);
  const vault::Entry& e = f.store->doc.Items.at(made->ref.id);
  EXPECT_EQ(e.Folder, "");
  EXPECT_EQ(e.Source, "bw");
  EXPECT_EQ(e.Created, f.clock);
  EXPECT_EQ(e.Modified, f.clock);
  EXPECT_EQ(e.Fields, (std::vector<vault::Field>{{"pin", "1234", true, "Extra"}}));
  auto listed = f.conn.List(f.ctx, "imported");
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  const model::Item& it = (*listed)[0];
  EXPECT_EQ(it.title, "Bank");
  EXPECT_EQ(it.fields, made->fields);
  EXPECT_EQ(it.version, std::to_string(f.clock));
  EXPECT_EQ(it.modified, Time::FromUnixMilli(f.clock));
  EXPECT_THAT(f.conn.List(f.ctx, "f1"), IsOk());
  EXPECT_THAT(f.conn.List(f.ctx, "nope"), IsError(model::ErrNotFound));
  EXPECT_EQ(f.conn.Meta(), 3);
  EXPECT_EQ(f.conn.Removals("f1"), model::kRemovalTrash);
  // In a folder of its own, with tags trimmed, without the empty one, once each and sorted.
  model::Item tagged = Login("Mail");
  tagged.tags = {" b", "a", "", "b ", "a"};
  auto in_work = f.conn.Create(f.ctx, "f1", tagged);
  ASSERT_TRUE(in_work);
  EXPECT_EQ(f.store->doc.Items.at(in_work->ref.id).Folder, "f1");
  EXPECT_EQ(in_work->tags, (std::vector<std::string>{"a", "b"}));
}

TEST(VantrelConnector, RefusesWhatTheVaultCannotHold) {
  Fixture f;
  struct Case {
    const char* name;
    std::function<void(model::Item&)> change;
  };
  const std::vector<Case> cases = {
      {"passkey", [](model::Item& i) { i.has_passkey = true; }},
      {"unsupported", [](model::Item& i) { i.unsupported = true; }},
      {"other", [](model::Item& i) { i.type = "other"; }},
      {"no type", [](model::Item& i) { i.type = ""; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    model::Item it = Login("X");
    c.change(it);
    EXPECT_THAT(f.conn.Create(f.ctx, "imported", it), IsError(model::ErrReadOnly));
  }
  EXPECT_TRUE(f.store->doc.Items.empty());
  EXPECT_THAT(f.conn.Create(f.ctx, "missing", Login("X")), IsError(model::ErrNotFound));
  f.store->off = true;
  EXPECT_THAT(f.conn.Status(f.ctx), IsError(ErrOff));
  EXPECT_THAT(f.conn.Containers(f.ctx), IsError(ErrOff));
  EXPECT_THAT(f.conn.Create(f.ctx, "imported", Login("X")), IsError(ErrOff));
}

TEST(VantrelConnector, EveryWriteMovesTheModificationTimeForward) {
  Fixture f;
  auto made = f.conn.Create(f.ctx, "imported", Login("A"));
  ASSERT_TRUE(made);
  const std::string id = made->ref.id;
  model::Item it = *made;
  std::vector<std::string> versions = {it.version};
  // The same millisecond, then a clock that went back: one past the previous time each time.
  for (int64_t clock : {f.clock, f.clock - 5000}) {
    f.clock = clock;
    it.notes += "x";
    auto up = f.conn.Update(f.ctx, it);
    ASSERT_TRUE(up);
    versions.push_back(up->version);
  }
  EXPECT_EQ(versions, (std::vector<std::string>{"1767225600000", "1767225600001", "1767225600002"}));
  // A change of type is taken; "other" included.
  it.type = "other";
  auto other = f.conn.Update(f.ctx, it);
  ASSERT_TRUE(other);
  EXPECT_EQ(f.store->doc.Items.at(id).Type, "other");
  EXPECT_EQ(other->version, "1767225600003");
  // An entry of an unknown or empty type lists as "other".
  f.store->doc.Items.at(id).Type = "";
  EXPECT_EQ(f.conn.List(f.ctx, "imported")->at(0).type, "other");

  ASSERT_THAT(f.conn.Trash(f.ctx, it.ref), IsOk());
  EXPECT_EQ(f.store->doc.Items.at(id).Trashed, 1767225600004);
  EXPECT_EQ(f.store->doc.Items.at(id).Modified, 1767225600004);
  EXPECT_THAT(f.conn.Trash(f.ctx, it.ref), IsError(model::ErrNotFound));
  EXPECT_THAT(f.conn.Update(f.ctx, it), IsError(model::ErrNotFound));
  EXPECT_TRUE(f.conn.List(f.ctx, "imported")->empty());
}

TEST(VantrelConnector, FoldersSortByNameThenIdAndTrashedOnesAreGone) {
  Fixture f;
  f.store->doc.Folders["b2"] = vault::Folder{"Same", 1, 0};
  f.store->doc.Folders["a9"] = vault::Folder{"Same", 1, 0};
  f.store->doc.Folders["zz"] = vault::Folder{"Alpha", 1, 0};
  f.store->doc.Folders["gone"] = vault::Folder{"Old", 1, 9};
  vault::Entry e;
  e.Folder = "gone";
  e.Type = "login";
  f.store->doc.Items["e1"] = e;
  auto containers = f.conn.Containers(f.ctx);
  ASSERT_TRUE(containers);
  std::vector<std::string> ids;
  for (const auto& c : *containers) ids.push_back(c.id + ":" + c.name + ":" + c.kind);
  EXPECT_EQ(ids, (std::vector<std::string>{"zz:Alpha:folder", "imported:Imported:folder", "a9:Same:folder",
                                           "b2:Same:folder"}));
  EXPECT_THAT(f.conn.List(f.ctx, "gone"), IsError(model::ErrNotFound));
  // Entries list in id order.
  for (std::string id : {"m", "c", "x"}) {
    vault::Entry x;
    x.Type = "note";
    f.store->doc.Items[id] = x;
  }
  std::vector<std::string> order;
  auto listed = f.conn.List(f.ctx, "imported");
  ASSERT_TRUE(listed);
  for (const auto& it : *listed) order.push_back(it.ref.id);
  EXPECT_EQ(order, (std::vector<std::string>{"c", "m", "x"}));
}

// A store that counts its saves.
class CountingStore : public MemStore {
 public:
  Error Update(const std::function<Error(vault::Doc&)>& fn) override {
    if (fail_next) {
      fail_next = false;
      return ErrOff;
    }
    saves++;
    return MemStore::Update(fn);
  }
  int saves = 0;
  bool fail_next = false;
};

TEST(VantrelConnector, ABatchIsStoredWithOneSaveOrNotAtAll) {
  auto store = std::make_shared<CountingStore>();
  Connector conn(store);
  const Context ctx = Context::Background();
  conn.BeginBatch();
  std::vector<model::Item> made;
  for (int i = 0; i < 5; i++) made.push_back(*conn.Create(ctx, "imported", Login("B" + std::to_string(i))));
  made[0].notes = "changed";
  ASSERT_TRUE(conn.Update(ctx, made[0]));
  ASSERT_THAT(conn.Trash(ctx, made[1].ref), IsOk());
  EXPECT_EQ(conn.List(ctx, "imported")->size(), 4u);  // the batch sees its own writes
  EXPECT_TRUE(store->doc.Items.empty());
  EXPECT_EQ(store->saves, 0);
  ASSERT_THAT(conn.Flush(ctx), IsOk());
  EXPECT_EQ(store->saves, 1);
  EXPECT_EQ(store->doc.Items.size(), 5u);
  EXPECT_EQ(store->doc.Items.at(made[0].ref.id).Notes, "changed");
  EXPECT_NE(store->doc.Items.at(made[1].ref.id).Trashed, 0);

  // A failed save drops the batch; writes outside a batch are saved one by one.
  conn.BeginBatch();
  ASSERT_TRUE(conn.Create(ctx, "imported", Login("Lost")));
  store->fail_next = true;
  EXPECT_THAT(conn.Flush(ctx), IsError(ErrOff));
  EXPECT_EQ(conn.List(ctx, "imported")->size(), 4u);
  ASSERT_TRUE(conn.Create(ctx, "imported", Login("Single")));
  EXPECT_EQ(store->saves, 2);
  EXPECT_EQ(conn.List(ctx, "imported")->size(), 5u);
}

// A store with versions: a batch's copy of an unchanged document is taken whole.
class VersionedStore : public CountingStore {
 public:
  Error Update(const std::function<Error(vault::Doc&)>& fn) override {
    VN_CHECK(CountingStore::Update(fn));
    version++;
    return Error();
  }
  Error ViewVersion(const std::function<Error(const vault::Doc&, uint64_t)>& fn) override {
    return View([&](const vault::Doc& d) { return fn(d, version); });
  }
  Result<bool> Replace(vault::Doc& d, uint64_t at) override {
    if (at != version) return false;
    replaced++;
    saves++;
    doc = std::move(d);
    version++;
    return true;
  }
  uint64_t version = 1;
  int replaced = 0;
};

TEST(VantrelConnector, ABatchKeepsWhatTheDocumentGotMeanwhile) {
  auto store = std::make_shared<VersionedStore>();
  Connector conn(store);
  const Context ctx = Context::Background();
  auto kept = conn.Create(ctx, "imported", Login("Kept"));
  ASSERT_TRUE(kept);

  // Nothing else changed the document: the batch's copy becomes it.
  conn.BeginBatch();
  auto a = conn.Create(ctx, "imported", Login("A"));
  ASSERT_TRUE(a);
  ASSERT_THAT(conn.Trash(ctx, kept->ref), IsOk());
  ASSERT_THAT(conn.Flush(ctx), IsOk());
  EXPECT_EQ(store->replaced, 1);
  EXPECT_EQ(store->saves, 2);
  EXPECT_EQ(store->doc.Items.size(), 2u);
  EXPECT_NE(store->doc.Items.at(kept->ref.id).Trashed, 0);

  // A write lands beside the batch (a sync, another caller): both are kept.
  conn.BeginBatch();
  auto b = conn.Create(ctx, "imported", Login("B"));
  ASSERT_TRUE(b);
  b->notes = "twice";
  ASSERT_TRUE(conn.Update(ctx, *b));
  ASSERT_THAT(store->Update([](vault::Doc& d) {
    vault::Entry e;
    e.Type = "note";
    e.Title = "meanwhile";
    d.Items["meanwhile"] = e;
    return Error();
  }),
              IsOk());
  ASSERT_THAT(conn.Flush(ctx), IsOk());
  EXPECT_EQ(store->replaced, 1);
  EXPECT_EQ(store->saves, 4);
  EXPECT_EQ(store->doc.Items.size(), 4u);
  EXPECT_EQ(store->doc.Items.at("meanwhile").Title, "meanwhile");
  EXPECT_EQ(store->doc.Items.at(b->ref.id).Notes, "twice");
  EXPECT_EQ(store->doc.Items.at(a->ref.id).Title, "A");
}

// A batch's new entries wait beside its copy: every read and write of the batch, and its
// Flush, sees them in their place among the entries already there.
TEST(VantrelConnector, ABatchsNewEntriesTakeTheirPlaceAmongTheOthers) {
  auto store = std::make_shared<VersionedStore>();
  for (std::string id : {"0000", "mmmm", "zzzz"}) {
    vault::Entry e;
    e.Type = "note";
    e.Title = "before " + id;
    store->doc.Items[id] = e;
  }
  Connector conn(store);
  const Context ctx = Context::Background();
  std::map<std::string, std::string> want;  // id -> title
  for (const auto& [id, e] : store->doc.Items) want[id] = e.Title;
  auto listed_titles = [&] {
    std::map<std::string, std::string> got;
    std::vector<std::string> order;
    auto listed = conn.List(ctx, "imported");
    EXPECT_TRUE(listed);
    for (const auto& it : *listed) got[it.ref.id] = it.title, order.push_back(it.ref.id);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    return got;
  };
  std::vector<model::Item> made;
  auto create = [&](int n, const std::string& prefix) {
    for (int i = 0; i < n; i++) {
      auto one = conn.Create(ctx, "imported", Login(prefix + std::to_string(i)));
      ASSERT_TRUE(one) << one.error().Message();
      want[one->ref.id] = one->title;
      made.push_back(*one);
    }
  };

  conn.BeginBatch();
  create(40, "a");
  EXPECT_EQ(listed_titles(), want);
  create(40, "b");
  // A write to a new entry and one to an older entry, both with new entries still waiting.
  create(5, "c");
  model::Item renamed = made[50];
  renamed.title = "renamed";
  ASSERT_TRUE(conn.Update(ctx, renamed));
  want[renamed.ref.id] = "renamed";
  create(5, "d");
  ASSERT_THAT(conn.Trash(ctx, model::ItemRef{"vantrel", "imported", "mmmm"}), IsOk());
  want.erase("mmmm");
  EXPECT_EQ(listed_titles(), want);
  EXPECT_EQ(store->doc.Items.size(), 3u);
  // New entries alone are waiting when a write lands beside the batch: Flush keeps both.
  create(30, "e");
  ASSERT_THAT(store->Update([](vault::Doc& d) {
    d.Items["meanwhile"] = vault::Entry{};
    d.Items["meanwhile"].Type = "note";
    d.Items["meanwhile"].Title = "meanwhile";
    return Error();
  }),
              IsOk());
  want["meanwhile"] = "meanwhile";
  ASSERT_THAT(conn.Flush(ctx), IsOk());
  EXPECT_EQ(store->replaced, 0);
  EXPECT_EQ(listed_titles(), want);
  EXPECT_NE(store->doc.Items.at("mmmm").Trashed, 0);

  // And with nothing beside it, the copy with its new entries becomes the document.
  conn.BeginBatch();
  create(20, "f");
  ASSERT_THAT(conn.Flush(ctx), IsOk());
  EXPECT_EQ(store->replaced, 1);
  EXPECT_EQ(listed_titles(), want);
}

}  // namespace
}  // namespace vn::pw::vantrel

namespace vn::pw::vantrel {
namespace {

// The vault's limits hold for every write, in a batch and outside one: a new entry past the
// limit of entries, and an entry whose encoding would pass the limit of one entry, fail for
// that item only and change nothing.
TEST(VantrelConnector, WritesStayWithinTheVaultsLimits) {
  auto full = [](size_t entries) {
    vault::Doc d = vault::New();
    for (size_t i = 0; i < entries; i++) {
      vault::Entry e;
      e.Type = "note";
      e.Modified = 1;
      d.Items.emplace("e" + std::to_string(i), std::move(e));
    }
    return d;
  };
  model::Item big = Login("Big");
  big.notes = std::string(vault::kMaxEntryBytes, 'x');
  for (bool batch : {false, true}) {
    SCOPED_TRACE(batch ? "in a batch" : "one by one");
    auto store = std::make_shared<CountingStore>();
    store->doc = full(vault::kMaxEntries - 2);
    store->doc.Items.at("e0").Type = "login";
    Connector conn(store);
    const Context ctx = Context::Background();
    if (batch) conn.BeginBatch();
    EXPECT_THAT(conn.Create(ctx, "imported", big), IsError(ErrEntryTooLarge));
    ASSERT_TRUE(conn.Create(ctx, "imported", Login("Fits 1")));
    ASSERT_TRUE(conn.Create(ctx, "imported", Login("Fits 2")));
    EXPECT_THAT(conn.Create(ctx, "imported", Login("One too many")), IsError(ErrVaultFull));
    // An update may make an entry no larger than the limit; a trash may not push it past.
    model::Item e0 = vantrel::ItemOf("e0", store->doc.Items.at("e0"));
    e0.notes = big.notes;
    EXPECT_THAT(conn.Update(ctx, e0), IsError(ErrEntryTooLarge));
    e0.notes = "fine";
    ASSERT_TRUE(conn.Update(ctx, e0));
    if (batch) {
      ASSERT_THAT(conn.Flush(ctx), IsOk());
    }
    EXPECT_EQ(store->doc.Items.size(), vault::kMaxEntries);
    EXPECT_EQ(store->doc.Items.at("e0").Notes, "fine");
  }
  // At the limit of one entry exactly, the trash time would take the entry past it.
  auto store = std::make_shared<CountingStore>();
  vault::Entry e;
  e.Type = "note";
  e.Modified = 1767225600000;
  e.Notes = "x";
  e.Notes = std::string(vault::kMaxEntryBytes - (vault::Encode(e).size() - 1), 'x');
  ASSERT_TRUE(vault::EntryFits(e));
  store->doc.Items["edge"] = e;
  Connector conn(store);
  conn.now = [] { return int64_t{1767225600001}; };
  EXPECT_THAT(conn.Trash(Context::Background(), model::ItemRef{"vantrel", "imported", "edge"}),
              IsError(ErrEntryTooLarge));
  EXPECT_EQ(store->doc.Items.at("edge").Trashed, 0);
}

TEST(VantrelConnector, ADocumentPastTheLimitsMayShrinkButNotGrow) {
  auto doc = [](size_t entries, size_t folders) {
    vault::Doc d = vault::New();
    for (size_t i = 0; i < entries; i++) d.Items.emplace("e" + std::to_string(i), vault::Entry{});
    for (size_t i = 1; i < folders; i++) d.Folders.emplace("f" + std::to_string(i), vault::Folder{});
    return d;
  };
  const size_t E = vault::kMaxEntries, F = vault::kMaxFolders;
  struct Case {
    const char* name;
    vault::Doc before, after;
    bool keep;
  } cases[] = {
      {"within the limits", doc(10, 1), doc(E, F), true},
      {"onto the limit", doc(E - 1, 1), doc(E, 1), true},
      {"past the limit of entries", doc(E, 1), doc(E + 1, 1), false},
      {"past the limit of folders", doc(1, F), doc(1, F + 1), false},
      {"past it already, smaller", doc(E + 5, 1), doc(E + 3, 1), true},
      {"past it already, the same size", doc(E + 5, 1), doc(E + 5, 1), true},
      {"past it already, larger", doc(E + 5, 1), doc(E + 6, 1), false},
      {"fewer entries but more folders past theirs", doc(E + 5, F), doc(E + 4, F + 1), false},
  };
  for (const Case& c : cases) EXPECT_EQ(MayKeep(c.before, c.after), c.keep) << c.name;
}

}  // namespace
}  // namespace vn::pw::vantrel
