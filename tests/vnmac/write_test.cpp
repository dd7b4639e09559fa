// Writing a plan into Safari's file within a batch budget, keeping the user's edits made
// between batches, and resuming a pending plan.
#include <gtest/gtest.h>

#include "adapter/adapter.h"
#include "cmd/vn-mac/sync.h"
#include "harness.h"
#include "safari.h"
#include "support/error_matchers.h"

namespace vn::mac::testing {
namespace {

using vn::testing::IsError;
using vn::testing::IsOk;

using adapter::Op;

// Aborts the whole test process when the file can't be loaded, since there is no File to return.
// The EXPECT before it prints the error first, so the cause is not lost.
safaribm::File Load(const std::string& path) {
  auto f = safaribm::File::Load(path);
  EXPECT_TRUE(f.has_value()) << (f ? "" : f.error().Message());
  if (!f) std::abort();
  return std::move(*f);
}

// The index is the same number as in the ID, so CreateOp(0), CreateOp(1) and so on append one
// after another in an empty folder. In a folder that already holds two items, numbering has to
// begin at 2 to do the same.
Op CreateOp(int i, const std::string& parent = "BAR-UUID") {
  Op op;
  op.Kind = "create";
  op.SyncID = "NEW" + std::to_string(i);
  op.ParentID = parent;
  op.Index = i;
  op.Type = "bookmark";
  op.Title = "New " + std::to_string(i);
  op.URL = "https://new" + std::to_string(i) + ".example/";
  return op;
}

Op RemoveOp(const std::string& browser, const std::string& sync) {
  Op op;
  op.Kind = "remove";
  op.BrowserID = browser;
  op.SyncID = sync;
  return op;
}

// Nodes with a role, such as the toolbar, are left out. Folders without a role count just like
// bookmarks, so one folder holding seven bookmarks gives 8.
int ListedCount(const safaribm::File& f) {
  int n = 0;
  for (const auto& node : f.Nodes()) n += node.Role.empty();
  return n;
}

TEST(WritePlan, StopsAtTheBudgetWhileICloudIsOnAndWritesEverythingWhenOff) {
  // With iCloud "ok" the budget caps the batch: 120 operations under a budget of 50 consume 50.
  // With "off" the budget is not applied, so a budget of 0 still lets all 2000 through.
  struct Case {
    std::string icloud;
    int64_t budget;
    int ops;
    int64_t consumed;
  };
  for (const Case& c : std::vector<Case>{{"ok", 50, 120, 50}, {"ok", 1, 3, 1}, {"off", 0, 2000, 2000}}) {
    SCOPED_TRACE(c.icloud + " " + std::to_string(c.ops));
    TempDir dir;
    std::string path = dir / "Bookmarks.plist";
    ASSERT_FALSE(WriteSafari(path, {}, {}, c.icloud));
    safaribm::File f = Load(path);
    std::vector<Op> ops;
    for (int i = 0; i < c.ops; i++) ops.push_back(CreateOp(i));
    adapter::Mapping m;
    Error err;
    WriteCounts w = WritePlan(f, ops, m, c.budget, SaveTo{dir / "backups", nullptr}, &err);
    ASSERT_THAT(err, IsOk()) << err.Message();
    EXPECT_EQ(w.consumed, c.consumed);
    EXPECT_EQ(w.written, c.consumed);
    // The mapping starts empty and each create that is written adds one entry, so its size must
    // match the consumed count. Operations left for a later batch must not appear in it.
    EXPECT_EQ(m.size(), static_cast<size_t>(c.consumed));
    // What was consumed is in the file on disk; a backup of the old file was made.
    safaribm::File back = Load(path);
    EXPECT_EQ(ListedCount(back), c.consumed);
    if (c.icloud == "ok") {
      EXPECT_GT(w.queued, 0);
      EXPECT_LE(w.queued, c.budget);
      // The queue is read from the reloaded file, which shows that the records for Safari to send
      // were saved along with the bookmarks and not just counted in memory.
      EXPECT_EQ(back.PendingChanges(), w.queued);
    }
    EXPECT_TRUE(std::filesystem::exists(dir / "backups"));
  }
}

// iCloud is on and the budget is 5, so only the empty plan can be what holds back the save.
// Neither the file's text nor the backup directory may change.
TEST(WritePlan, NothingWrittenSavesNothing) {
  TempDir dir;
  std::string path = dir / "Bookmarks.plist";
  ASSERT_FALSE(WriteSafari(path, {}, {}, "ok"));
  std::string before = ReadText(path);
  safaribm::File f = Load(path);
  adapter::Mapping m;
  Error err;
  WriteCounts w = WritePlan(f, {}, m, 5, SaveTo{dir / "backups", nullptr}, &err);
  EXPECT_THAT(err, IsOk());
  EXPECT_EQ(w.consumed, 0);
  EXPECT_EQ(ReadText(path), before);
  EXPECT_FALSE(std::filesystem::exists(dir / "backups"));
}

TEST(WritePlan, SplitsAFolderRemovalOverTheBudgetDeepestFirst) {
  TempDir dir;
  std::string path = dir / "Bookmarks.plist";
  // One folder of 12 bookmarks: removing it costs 13 records.
  ASSERT_FALSE(WriteSafari(path, {}, Folders(12, 12), "ok"));
  safaribm::File f = Load(path);
  adapter::Mapping m{{"F0", "T-F0"}};
  // Every bookmark in the folder is mapped, so the test can tell from the mapping which of them
  // were split off and removed.
  for (int i = 0; i < 12; i++) m["B" + std::to_string(i)] = "T-B" + std::to_string(i);
  ASSERT_EQ(f.DeleteCost("F0"), 13);
  // The create stands behind the removal and must not overtake it. If it did, the file would list
  // nine items below instead of eight.
  std::vector<Op> ops{RemoveOp("F0", "T-F0"), CreateOp(0)};
  Error err;
  WriteCounts w = WritePlan(f, ops, m, 5, SaveTo{dir / "backups", nullptr}, &err);
  ASSERT_THAT(err, IsOk()) << err.Message();
  // Five bookmarks went; the folder and the removal stay for the next batch.
  EXPECT_EQ(w.consumed, 0);
  // The removal is not consumed until its folder goes, so partial progress shows only in the
  // written count. Of the 13 records, 5 are used and 8 items stay: the folder and seven bookmarks.
  EXPECT_EQ(w.written, 5);
  EXPECT_EQ(w.queued, 5);
  safaribm::File back = Load(path);
  EXPECT_EQ(ListedCount(back), 1 + 7);
  // Entries leave the mapping together with their bookmarks. The folder keeps its entry because
  // the removal comes up again in the next batch and still refers to it.
  EXPECT_FALSE(m.contains("B0"));
  EXPECT_TRUE(m.contains("B5"));
  EXPECT_TRUE(m.contains("F0"));
}

// A folder whose delete cost comes from hidden items (not listed, so never split off) is over
// the budget: it must still go, or every later batch stops at it.
TEST(WritePlan, AFolderOfHiddenItemsOverTheBudgetGoesWhole) {
  TempDir dir;
  std::string path = dir / "Bookmarks.plist";
  SafariExtras ex;
  // Eight hidden items are enough to lift the cost of deleting the folder above the budget of 5
  // used below.
  for (int i = 0; i < 8; i++)
    ex.hidden_in.push_back(Leaf("H" + std::to_string(i), "Hidden", "https://h" + std::to_string(i) + ".example/"));
  ASSERT_FALSE(WriteSafari(path, {}, {Folder("F0", "Empty-looking", {})}, "ok", ex));
  safaribm::File f = Load(path);
  ASSERT_GT(f.DeleteCost("F0"), 5);
  // Splitting works on listed descendants. With none here, there is no smaller removal to do
  // first, and the choice is between the whole folder and nothing.
  ASSERT_TRUE(f.Descendants("F0").empty());
  adapter::Mapping m{{"F0", "T-F0"}};
  std::vector<Op> ops{RemoveOp("F0", "T-F0"), CreateOp(0)};
  Error err;
  WriteCounts w = WritePlan(f, ops, m, 5, SaveTo{dir / "backups", nullptr}, &err);
  ASSERT_THAT(err, IsOk()) << err.Message();
  // The oversized removal takes the batch for itself, so the create behind it waits. The empty
  // listing below confirms that it was not written.
  EXPECT_EQ(w.consumed, 1);
  EXPECT_FALSE(m.contains("F0"));
  EXPECT_EQ(ListedCount(Load(path)), 0);

  // Behind other writes of the same batch it waits for the next batch, which it then heads.
  ASSERT_FALSE(WriteSafari(path, {}, {Folder("F0", "Empty-looking", {})}, "ok", ex));
  safaribm::File g = Load(path);
  adapter::Mapping m2{{"F0", "T-F0"}};
  std::vector<Op> ops2{CreateOp(0), RemoveOp("F0", "T-F0")};
  w = WritePlan(g, ops2, m2, 5, SaveTo{dir / "backups", nullptr}, &err);
  ASSERT_THAT(err, IsOk());
  // The one consumed operation is the create. Once it is dropped from the plan the removal comes
  // first, which is the position where the first half of this test lets it exceed the budget.
  EXPECT_EQ(w.consumed, 1);
  EXPECT_TRUE(m2.contains("F0"));
}

TEST(WritePlan, AFileLayerErrorStopsWithoutSaving) {
  TempDir dir;
  std::string path = dir / "Bookmarks.plist";
  ASSERT_FALSE(WriteSafari(path, {}, {}, "off"));
  std::string before = ReadText(path);
  safaribm::File f = Load(path);
  adapter::Mapping m;
  // The first create succeeds in memory, the second names a parent that doesn't exist, and the
  // third is never reached.
  std::vector<Op> ops{CreateOp(0), CreateOp(1, "NO-SUCH-FOLDER"), CreateOp(2)};
  Error err;
  WriteCounts w = WritePlan(f, ops, m, 0, SaveTo{dir / "backups", nullptr}, &err);
  EXPECT_THAT(err, IsError(safaribm::ErrNoFolder)) << err.Message();
  // On an error, consumed counts what was applied to the File in memory, not what is on disk. A
  // caller must not record that progress, because the file still has its old text.
  EXPECT_EQ(w.consumed, 1);
  EXPECT_EQ(ReadText(path), before);
}

TEST(FilterPending, DropsWhatWouldUndoTheUsersEditsAndEverythingInADeletedFolder) {
  std::vector<adapter::BrowserNode> nodes = {
      {"BAR", "", 0, "Bar", "", "folder", 0, "toolbar"},
      {"A", "BAR", 0, "A renamed", "https://a/", "bookmark"},
      {"B", "BAR", 1, "B", "https://b/", "bookmark"},
      {"N", "BAR", 2, "Added", "https://n/", "bookmark"},
  };
  PendingApply p;
  // Compared with the nodes above, A has another title and so was edited by the user, B is
  // unchanged, GONE has disappeared, and N is absent here because the user added it.
  p.Seen = {{"A", {"BAR", "A", "https://a/"}}, {"B", {"BAR", "B", "https://b/"}}, {"GONE", {"BAR", "Gone", ""}}};
  adapter::Mapping m{{"A", "TA"}, {"B", "TB"}, {"GONE", "TGONE"}};
  // A parent written as "new:" plus a sync ID is an item the plan itself creates. Dropping TGONE
  // therefore drops TX inside it, and then TY inside TX, though TY never names the deleted folder.
  std::vector<Op> ops = {
      {"update", "TA", "A", "", 0, "", "A", "https://a/"},
      {"move", "TA", "A", "BAR", 1},
      {"remove", "TN", "N"},
      {"create", "TGONE", "", "BAR", 0, "folder", "Gone"},
      {"create", "TX", "", "new:TGONE", 0, "bookmark", "In gone", "https://x/"},
      {"create", "TY", "", "new:TX", 0, "bookmark", "deeper", "https://y/"},
      {"create", "TZ", "", "BAR", 3, "bookmark", "Kept", "https://z/"},
      {"update", "TB", "B", "", 0, "", "B2", "https://b/"},
      {"move", "TB", "B", "new:TGONE", 0},
  };
  std::vector<Op> kept = FilterPending(ops, nodes, m, p);
  std::vector<std::string> got;
  for (const Op& op : kept) got.push_back(op.Kind + " " + op.SyncID);
  // B is judged per operation: its move into the deleted folder is dropped, while its title update
  // stays because the user didn't touch B.
  EXPECT_EQ(got, (std::vector<std::string>{"create TZ", "update TB"}));
  // User is keyed by browser ID and Deleted by sync ID. TX and TY are filtered out without being
  // recorded as deleted, since the user deleted only the folder.
  EXPECT_EQ(p.User, (std::map<std::string, bool>{{"A", true}, {"N", true}}));
  EXPECT_EQ(p.Deleted, (std::map<std::string, bool>{{"TGONE", true}}));
}

TEST(Resume, WaitsForSafarisQueueThenWritesBatchesThenAdoptsThePlan) {
  TempDir dir;
  std::string path = dir / "Bookmarks.plist";
  ASSERT_FALSE(WriteSafari(path, {}, {}, "ok"));
  // The target: twelve bookmarks in the toolbar.
  tree::Tree target;
  for (int i = 0; i < 12; i++)
    ASSERT_FALSE(target.Add("toolbar", i,
                            tree::Node{"T" + std::to_string(i),
                                       tree::Kind::Bookmark,
                                       "S" + std::to_string(i),
                                       "https://s" + std::to_string(i) + ".example/",
                                       {}}));
  PendingApply p;
  // The target tree is spliced in as Base. The record set up here carries no list of operations,
  // so the creates come from comparing this tree with what the file holds.
  p.State = json::Raw{R"({"Base":)" + target.MarshalJSON() + R"(,"Seq":3,"Trusted":null,"Keys":{}})"};
  // These entries tie the target's built-in folders to the ones in the file, so that children of
  // "toolbar" have a real parent to be created in.
  p.Mapping = {{"BAR-UUID", "toolbar"}, {"MENU-UUID", "menu"}};
  p.Remaining = 12;
  State st;
  st.Account = "acct";
  st.Secret.Bookmarks = json::Raw{R"({"Base":null})"};
  st.Secret.Pending = json::Raw{*json::Encode(p)};

  std::vector<int64_t> pending;
  for (int round = 0; round < 6; round++) {
    safaribm::File f = Load(path);
    auto r = Resume(f, st, 5, SaveTo{dir / "backups", nullptr});
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    // Each round must go on from the returned state. Reusing the old one would bring back a
    // pending record that knows nothing of the batch just written.
    st = r->state;
    if (r->done) {
      EXPECT_FALSE(r->result.has_value());
      EXPECT_TRUE(st.Secret.Pending.empty());
      EXPECT_EQ(st.Secret.Bookmarks, p.State);
      EXPECT_EQ(st.Secret.Mapping.size(), 14u);
      break;
    }
    ASSERT_TRUE(r->result && r->result->Pending);
    if (r->result->Waiting) {
      // Nothing written while Safari has records to send.
      pending.push_back(-1);
      // Drain plays Safari's part and empties the queue. Without it each later round would find
      // the same records and go on waiting.
      ASSERT_TRUE(fakesafari::Drain(path).has_value());
      continue;
    }
    // This is the size of the whole target, not of the file so far: it is already 12 in the first
    // round, when only five bookmarks are written.
    EXPECT_EQ(r->result->Bookmarks, 12);
    EXPECT_TRUE(r->result->TriggerSafari);
    pending.push_back(*r->result->Pending);
    // Safari has not sent the batch yet on the first try of the next round.
  }
  // With a budget of 5, 12 leaves 7, then 2, then 0. Each -1 is a round that found the queue still
  // full, and one follows the last batch too.
  EXPECT_EQ(pending, (std::vector<int64_t>{7, -1, 2, -1, 0, -1}));
  EXPECT_EQ(ListedCount(Load(path)), 12);
}

TEST(Resume, KeepsABookmarkTheUserAddedBetweenBatches) {
  TempDir dir;
  std::string path = dir / "Bookmarks.plist";
  ASSERT_FALSE(WriteSafari(path, {Leaf("OLD1", "Old 1", "https://old1/"), Leaf("OLD2", "Old 2", "https://old2/")}, {},
                           "off", SafariExtras{false, false, false, {}}));
  // The target has an empty toolbar; the user adds "USER" after the plan began.
  tree::Tree target;
  PendingApply p;
  p.State = json::Raw{R"({"Base":)" + target.MarshalJSON() + R"(})"};
  p.Mapping = {{"BAR-UUID", "toolbar"}, {"MENU-UUID", "menu"}, {"OLD1", "T1"}, {"OLD2", "T2"}};
  // Both old bookmarks are recorded as seen, so removing them is the plan's own work. USER is
  // missing from this list, and that is what marks it as the user's.
  p.Seen = {{"OLD1", {"BAR-UUID", "Old 1", "https://old1/"}}, {"OLD2", {"BAR-UUID", "Old 2", "https://old2/"}}};
  p.Remaining = 2;
  State st;
  st.Secret.Pending = json::Raw{*json::Encode(p)};
  // The edit goes to the file on disk after the pending record was made, and before Load reads it,
  // as a change by the user between batches would.
  ASSERT_FALSE(fakesafari::Edit(path, [](plist::Dict& root) {
    plist::Dict* bar = root.Find("Children")->AsArray()->at(0).AsDict();
    bar->Find("Children")->AsArray()->push_back(ItemValue(Leaf("USER", "Mine", "https://mine/")));
  }));
  safaribm::File f = Load(path);
  auto r = Resume(f, st, 0, SaveTo{dir / "backups", nullptr});
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  // Both removals fit in this call because iCloud is off, yet the plan is not reported done:
  // finishing is left to a later call.
  ASSERT_FALSE(r->done);
  EXPECT_EQ(r->result->ChangedSafari, 2);
  std::vector<std::string> left;
  for (const auto& n : Load(path).Nodes())
    if (n.Role.empty()) left.push_back(n.ID);
  EXPECT_EQ(left, std::vector<std::string>{"USER"});
  // The user's item is stored in the pending record, so later batches also know to leave it alone.
  auto next = json::Decode<PendingApply>(r->state.Secret.Pending.text);
  ASSERT_TRUE(next.has_value());
  EXPECT_TRUE(next->User.contains("USER"));
}

TEST(ApplyBatch, OperationsThatChangeNothingAreConsumedWithoutUsingTheBudget) {
  TempDir dir;
  std::string path = dir / "Bookmarks.plist";
  ASSERT_FALSE(WriteSafari(path, {Leaf("A", "A", "https://a/"), Leaf("B", "B", "https://b/")}, {}, "ok",
                           SafariExtras{false, false, false, {}}));
  safaribm::File f = Load(path);
  adapter::Mapping m{{"A", "TA"}, {"B", "TB"}};
  // Three moves to where the items are, then two creates: a budget of two takes all five.
  std::vector<Op> ops{{"move", "TA", "A", "BAR-UUID", 0},
                      {"move", "TB", "B", "BAR-UUID", 1},
                      {"update", "TA", "A", "", 0, "", "A", "https://a/"},
                      CreateOp(2),
                      CreateOp(3)};
  Error err;
  WriteCounts w = ApplyBatch(f, ops, m, 2, &err);
  ASSERT_THAT(err, IsOk()) << err.Message();
  // The first three operations cost nothing and the two creates cost one each, which uses the
  // budget of 2 exactly. Charging for the first three would stop the batch before either create.
  EXPECT_EQ(w.consumed, 5);
  EXPECT_EQ(w.written, 2);
  EXPECT_EQ(w.queued, 2);
}

// A pending record as written just before a batch of two creates (N1, N2) and the removal of
// OLD replaced Safari's file.
PendingApply Writing() {
  PendingApply p;
  // The flag means that a save was begun and its outcome is unknown. Seen and Mapping already
  // describe the file after the batch, while Before and Dropped hold what is needed to go back.
  p.Writing = true;
  p.Before = {{"OLD", {"BAR-UUID", "Old", "https://old/"}}, {"KEEP", {"BAR-UUID", "Keep", "https://keep/"}}};
  p.Seen = {{"KEEP", {"BAR-UUID", "Keep", "https://keep/"}},
            {"N1", {"BAR-UUID", "N1", "https://n1/"}},
            {"N2", {"BAR-UUID", "N2", "https://n2/"}}};
  p.Mapping = {{"KEEP", "TK"}, {"N1", "T1"}, {"N2", "T2"}};
  p.Dropped = {{"OLD", "TOLD"}};
  p.Remaining = 0;
  return p;
}

// Safari's bar holding these items, as Writing() knows them (others: made by the user).
std::vector<adapter::BrowserNode> Bar(const std::vector<std::string>& ids) {
  PendingApply w = Writing();
  std::map<std::string, SeenNode> known = w.Before;
  // insert keeps an entry that is already there, so Before wins for an ID on both sides. KEEP is
  // the only such ID and is equal in both.
  known.insert(w.Seen.begin(), w.Seen.end());
  std::vector<adapter::BrowserNode> out{{"BAR-UUID", "", 0, "", "", "folder", 0, "toolbar"}};
  for (size_t i = 0; i < ids.size(); i++) {
    // An ID that neither side knows gets a made-up title and address, which makes it look like an
    // item the user added.
    SeenNode n = known.contains(ids[i]) ? known[ids[i]] : SeenNode{"BAR-UUID", ids[i], "https://" + ids[i] + "/"};
    out.push_back({ids[i], "BAR-UUID", static_cast<int64_t>(i), n.Title, n.URL, "bookmark"});
  }
  return out;
}

TEST(SettleWrite, TellsFromSafarisFileWhetherTheBatchReachedIt) {
  struct Case {
    std::string name;
    std::vector<std::string> file;
    bool landed;
  };
  // KEEP is the same before and after, so it decides nothing. N1 and N2 speak for the new file and
  // OLD for the old one. MINE belongs to neither side and must not sway the result.
  const Case cases[] = {
      {"the batch is in the file", {"KEEP", "N1", "N2"}, true},
      {"and the user deleted one of its new items since", {"KEEP", "N2"}, true},
      {"the old file is still there", {"OLD", "KEEP"}, false},
      {"the old file, and the user added one of their own", {"OLD", "KEEP", "MINE"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PendingApply p = Writing();
    SettleWrite(p, Bar(c.file));
    EXPECT_FALSE(p.Writing);
    EXPECT_TRUE(p.Before.empty());
    EXPECT_TRUE(p.Dropped.empty());
    if (c.landed) {
      // Seen keeps N1 even where the user deleted it. The gap between Seen and the file is how
      // that deletion can be noticed afterwards.
      EXPECT_EQ(p.Seen, Writing().Seen);
      EXPECT_EQ(p.Mapping, Writing().Mapping);
      EXPECT_EQ(p.Remaining, 0);
    } else {
      EXPECT_EQ(p.Seen, Writing().Before);
      // Going back takes the entries of N1 and N2 out of the mapping and returns OLD from Dropped.
      EXPECT_EQ(p.Mapping, (adapter::Mapping{{"KEEP", "TK"}, {"OLD", "TOLD"}}));
      // The value is 1 although the batch had three operations: it says that work is left, not how
      // much.
      EXPECT_EQ(p.Remaining, 1);  // the batch is still to be written
    }
  }
  // A batch that only moved: the side most of its items are on.
  PendingApply p;
  p.Writing = true;
  p.Before = {{"A", {"F1", "A", "https://a/"}}, {"B", {"F1", "B", "https://b/"}}};
  // The same IDs are on both sides with the same titles and addresses, so only the parent folder
  // can tell old from new.
  p.Seen = {{"A", {"F2", "A", "https://a/"}}, {"B", {"F2", "B", "https://b/"}}};
  p.Mapping = {{"A", "TA"}, {"B", "TB"}};
  std::vector<adapter::BrowserNode> moved = {{"A", "F2", 0, "A", "https://a/", "bookmark"},
                                             {"B", "F1", 0, "B", "https://b/", "bookmark"}};
  PendingApply q = p;
  // A is in F2 and B still in F1, a tie of one to one, and a tie counts as not landed.
  SettleWrite(q, moved);  // one each way: not shown to have landed
  EXPECT_EQ(q.Seen, p.Before);
  moved[1].ParentID = "F2";
  // SettleWrite changes the record it is given, so the second try needs a fresh copy. Now both
  // items are in F2, two to none, and the batch counts as landed.
  q = p;
  SettleWrite(q, moved);
  EXPECT_EQ(q.Seen, p.Seen);
}

TEST(LocalChanges, CountsAddsUpdatesDeletesAndFolderMovesButNotReorders) {
  tree::Tree base;
  ASSERT_FALSE(base.Add("toolbar", 0, tree::Node{"F", tree::Kind::Folder, "F", "", {}}));
  ASSERT_FALSE(base.Add("toolbar", 1, tree::Node{"A", tree::Kind::Bookmark, "A", "https://a/", {}}));
  ASSERT_FALSE(base.Add("toolbar", 2, tree::Node{"B", tree::Kind::Bookmark, "B", "https://b/", {}}));
  ASSERT_FALSE(base.Add("toolbar", 3, tree::Node{"C", tree::Kind::Bookmark, "C", "https://c/", {}}));
  adapter::Mapping m{{"bar", "toolbar"}, {"f", "F"}, {"a", "A"}, {"b", "B"}, {"c", "C"}};
  std::vector<adapter::BrowserNode> nodes = {
      {"bar", "", 0, "", "", "folder", 0, "toolbar"},     {"f", "bar", 0, "F", "", "folder"},
      {"b", "bar", 1, "B", "https://b/", "bookmark"},      // reordered only
      {"a", "f", 0, "A", "https://a/", "bookmark"},        // moved into F
      {"n", "bar", 2, "New", "https://new/", "bookmark"},  // added
  };                                                       // C deleted
  // The three are A's move into F, the new node and the deleted C. B went from index 2 to 1 under
  // the same parent, which does not count.
  EXPECT_EQ(LocalChanges(nodes, m, &base), 3);
  nodes[2].Title = "B2";  // and updated
  EXPECT_EQ(LocalChanges(nodes, m, &base), 4);
  // First sync: every node is an addition.
  EXPECT_EQ(LocalChanges(nodes, {}, nullptr), 4);
}

}  // namespace
}  // namespace vn::mac::testing
