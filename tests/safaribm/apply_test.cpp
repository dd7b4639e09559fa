// The node view with separators, and applying operations with Safari's iCloud change queue.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <regex>

#include "safaribm/helpers.h"
#include "safaribm/safaribm.h"
#include "support/error_matchers.h"
#include "testing/fakesafari/fakesafari.h"

namespace vn::safaribm {
namespace {

using vn::testing::IsError;

using plist::Array;
using plist::Dict;
using plist::Value;
using vn::testing::DataPath;
using vn::testing::ReadAll;
using vn::testing::TempDir;
using vn::testing::WriteAll;

// Works on a copy, so a test that saves never touches the fixture. The name is fixed: a second
// load into the same folder writes over the first copy. ASSERT macros need a void function, hence
// the abort when there is no File to return.
File LoadFixture(const TempDir& dir, const std::string& fixture) {
  std::string path = dir / "Bookmarks.plist";
  WriteAll(path, ReadAll(DataPath(fixture)));
  auto f = File::Load(path);
  EXPECT_TRUE(f.has_value()) << (f ? "" : f.error().Message());
  if (!f) std::abort();
  return std::move(*f);
}

// Lists the nodes as "parent/index=ID " in the order of Nodes, without the top folders, which have
// a role. The space after each entry lets starts_with checks end on a whole ID.
std::string Placed(const File& f) {
  std::string out;
  for (const BrowserNode& n : f.Nodes()) {
    if (!n.Role.empty()) continue;
    out += n.ParentID + "/" + std::to_string(n.Index) + "=" + n.ID + " ";
  }
  return out;
}

// The change queue, one line per record: its keys in order, with values for the readable ones.
std::string Queue(const File& f) {
  // A file without a Sync dictionary and one without a Changes array both give an empty text.
  const Dict* sync = MapAt(f.Root().AsDict(), "Sync");
  const Value* c = sync ? sync->Find("Changes") : nullptr;
  if (!c || !c->AsArray()) return "";
  // Matches random (version 4) UUIDs in capitals. These differ from run to run, so they print as
  // NEW, while fixture IDs such as APPLE-UUID do not match and stay readable.
  static const std::regex fresh("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
  std::string out;
  for (const Value& r : *c->AsArray()) {
    for (const auto& e : r.AsDict()->entries) {
      out += e.key.text + "=";
      if (const std::string* s = e.value.AsString())
        out += std::regex_match(*s, fresh) ? "NEW" : *s;
      else
        out += fakesafari::CanonicalJSON(e.value);
      out += " ";
    }
    out += "\n";
  }
  return out;
}

// The sync ID is how a plan names an item that has no browser ID yet: a later operation can use
// "new:" and this ID as its parent.
Op Create(std::string sync, std::string parent, int64_t index, std::string type, std::string title = "",
          std::string url = "") {
  return Op{
      .Kind = "create", .SyncID = sync, .ParentID = parent, .Index = index, .Type = type, .Title = title, .URL = url};
}
Op Move(std::string id, std::string parent, int64_t index) {
  return Op{.Kind = "move", .BrowserID = id, .ParentID = parent, .Index = index};
}
Op Remove(std::string id) { return Op{.Kind = "remove", .BrowserID = id}; }
// An empty url leaves the address as it is; it does not clear it.
Op Update(std::string id, std::string title, std::string url = "") {
  return Op{.Kind = "update", .BrowserID = id, .Title = title, .URL = url};
}

// ---- node view and separators ---------------------------------------------------------------

TEST(SafariNodes, FieldsFromTheFile) {
  TempDir dir;
  File f = LoadFixture(dir, "rich.bplist");
  std::vector<BrowserNode> nodes = f.Nodes();
  // The top folders come first, with a role but no parent, index or title, although the bar is
  // titled "BookmarksBar" in the file.
  EXPECT_EQ(nodes[0], (BrowserNode{.ID = "BAR-UUID", .Type = "folder", .Role = "toolbar"}));
  EXPECT_EQ(nodes[1], (BrowserNode{.ID = "ROOT-UUID", .Type = "folder", .Role = "other"}));
  EXPECT_EQ(nodes[2], (BrowserNode{.ID = "MENU-UUID", .Type = "folder", .Role = "menu"}));
  EXPECT_EQ(nodes[3], (BrowserNode{.ID = "APPLE-UUID",
                                   .ParentID = "BAR-UUID",
                                   .Index = 0,
                                   .Title = "Apple",
                                   .URL = "https://www.apple.com/",
                                   .Type = "bookmark"}));
  EXPECT_EQ(nodes[4],
            (BrowserNode{.ID = "NEWS-UUID", .ParentID = "BAR-UUID", .Index = 1, .Title = "News", .Type = "folder"}));
  // This is Wiki: a folder's own children are listed together before the contents of News, so it
  // follows News directly.
  EXPECT_EQ(nodes[5].Index, 2) << "the leaf without address is not counted";
}

TEST(SafariNodes, SeparatorsGoBackWhereTheyWere) {
  TempDir dir;
  File f = LoadFixture(dir, "rich.bplist");
  // Separators are placed by rising index, not in the order given, and an index counts the
  // separators already placed. The bar holds Apple, News, Wiki: "one" at 1 gives Apple, one, News,
  // Wiki, and then "three" at 3 lands between News and Wiki. Placing "three" first would have put
  // it behind Wiki.
  f.SetSeparators({
      {"sep:three", "BAR-UUID", 3},
      {"sep:one", "BAR-UUID", 1},
      {"sep:one", "BAR-UUID", 4},    // taken once: the lower index came first
      {"sep:end", "TECH-UUID", 99},  // beyond the end: at the end
      {"sep:gone", "NO-SUCH-FOLDER", 0},
      {"plain", "BAR-UUID", 0},  // no separator ID
      {"sep:into-item", "APPLE-UUID", 0},
  });
  EXPECT_TRUE(Placed(f).starts_with(
      "BAR-UUID/0=APPLE-UUID BAR-UUID/1=sep:one BAR-UUID/2=NEWS-UUID BAR-UUID/3=sep:three BAR-UUID/4=WIKI-UUID "))
      << Placed(f);
  // Tech holds two items, so index 99 becomes 2.
  EXPECT_NE(Placed(f).find("TECH-UUID/2=sep:end"), std::string::npos);
  // Sorted by separator ID, and with the index where each one ended up rather than the one asked
  // for. The entries with an unknown folder, a bookmark as parent or no "sep:" prefix were dropped
  // without an error.
  std::vector<Separator> want = {{"sep:end", "TECH-UUID", 2}, {"sep:one", "BAR-UUID", 1}, {"sep:three", "BAR-UUID", 3}};
  EXPECT_EQ(f.Separators(), want);
  EXPECT_EQ(f.Separators(), want) << "stable between calls";
  for (const BrowserNode& n : f.Nodes())
    if (IsSeparator(n.ID)) {
      EXPECT_EQ(n.Type, "separator");
    }
  // Safari's file never holds them.
  EXPECT_EQ(f.Raw().find("sep:"), std::string::npos);
  // The second load gives an untouched tree to compare with.
  EXPECT_TRUE(plist::DeepEqual(f.Root(), LoadFixture(dir, "rich.bplist").Root()));
}

// A file let go of after its nodes were read (or while they were) answers, applies and saves as
// the loaded one does.
TEST(SafariNodes, AShelvedFileIsTheLoadedOne) {
  // One folder for each file, because LoadFixture uses the same file name every time and these
  // files are saved and loaded again.
  TempDir dir_kept, dir_shelved, dir_taken;
  File kept = LoadFixture(dir_kept, "icloud-ok.bplist");
  File shelved = LoadFixture(dir_shelved, "icloud-ok.bplist");
  const std::vector<Separator> seps = {{"sep:one", "BAR-UUID", 1}, {"sep:end", "TECH-UUID", 99}};
  // Both files get the same calls, so a later difference can come only from shelving.
  for (File* f : {&kept, &shelved}) {
    f->SetSeparators(seps);
    f->SetSeparators({{"sep:two", "NEWS-UUID", 0}});
  }
  shelved.Shelve();
  ASSERT_TRUE(shelved.Shelved());
  // Has to be asked before Nodes: Separators leaves the file shelved, while Nodes needs the tree
  // and brings it back.
  EXPECT_EQ(shelved.Separators(), kept.Separators());
  EXPECT_TRUE(shelved.Shelved()) << "the separators come from the copy";
  EXPECT_EQ(shelved.Nodes(), kept.Nodes());
  EXPECT_FALSE(shelved.Shelved());
  EXPECT_TRUE(plist::DeepEqual(shelved.Root(), kept.Root()));

  // Taking the nodes gives the same view and lets go of the tree as Shelve does.
  File taken = LoadFixture(dir_taken, "icloud-ok.bplist");
  taken.SetSeparators(seps);
  taken.SetSeparators({{"sep:two", "NEWS-UUID", 0}});
  // Unlike Nodes, TakeNodes leaves the file shelved, also when it had to read the tree again for
  // the answer.
  EXPECT_EQ(taken.TakeNodes(), kept.Nodes());
  EXPECT_TRUE(taken.Shelved());
  EXPECT_EQ(taken.Separators(), kept.Separators());
  EXPECT_EQ(taken.TakeNodes(), kept.Nodes()) << "again, from the bytes";
  EXPECT_TRUE(taken.Shelved());
  EXPECT_EQ(taken.Count(), kept.Count());
  EXPECT_TRUE(plist::DeepEqual(taken.Root(), kept.Root()));
  EXPECT_EQ(Placed(taken), Placed(kept));

  // Let go of again, every query and the plan's writes find the tree and separators as they were.
  shelved.Shelve();
  // Shelved anew before these queries, since one that needs the tree loads it back and the next
  // would then not be tested on a shelved file.
  EXPECT_EQ(shelved.DeleteCost("NEWS-UUID"), kept.DeleteCost("NEWS-UUID"));
  shelved.Shelve();
  EXPECT_EQ(shelved.Descendants("NEWS-UUID"), kept.Descendants("NEWS-UUID"));
  shelved.Shelve();
  EXPECT_EQ(shelved.PendingChanges(), kept.PendingChanges());
  EXPECT_EQ(shelved.Count(), kept.Count());
  shelved.Shelve();
  // One plan with an update, a move, a removal and a new separator, so that tree, queue, mapping
  // and separators all change and can be compared.
  const PlanResult plan{{Update("APPLE-UUID", "Apple Inc"), Move("WIKI-UUID", "TECH-UUID", 0), Remove("BBC-UUID"),
                         Create("new", "BAR-UUID", 0, "separator")}};
  // Apply writes to the mapping it is given, so each file needs its own copy.
  Mapping mk = {{"BBC-UUID", "s-bbc"}, {"APPLE-UUID", "s-apple"}}, ms = mk;
  ApplyResult rk = kept.Apply(plan, mk), rs = shelved.Apply(plan, ms);
  ASSERT_FALSE(rk.err);
  ASSERT_FALSE(rs.err);
  EXPECT_EQ(rs.applied, rk.applied);
  EXPECT_EQ(rs.queued, rk.queued);
  EXPECT_EQ(ms, mk);
  EXPECT_EQ(Placed(shelved), Placed(kept));
  EXPECT_EQ(Queue(shelved), Queue(kept));
  EXPECT_EQ(shelved.Separators(), kept.Separators());

  // A changed file is kept whole: its changes are in no bytes yet.
  shelved.Shelve();
  EXPECT_FALSE(shelved.Shelved());
  EXPECT_EQ(Placed(shelved), Placed(kept));
  ASSERT_FALSE(kept.Save(""));
  ASSERT_FALSE(shelved.Save(""));
  shelved.Shelve();
  EXPECT_FALSE(shelved.Shelved()) << "a saved file is not let go of either";
  // Loaded again from disk to show that the queue and the tree reached the file. Separators are
  // not compared here, as they are not part of it.
  auto a = File::Load(dir_kept / "Bookmarks.plist");
  auto b = File::Load(dir_shelved / "Bookmarks.plist");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(Queue(*b), Queue(*a));
  EXPECT_EQ(fakesafari::Outline(b->Root()), fakesafari::Outline(a->Root()));
}

// ---- Apply ----------------------------------------------------------------------------------

TEST(SafariApply, CreatesIntoFoldersMadeByTheSamePlan) {
  // Run on both files because the outcome depends on ICloud(): with it, new items get a Sync entry
  // and queued records; without it, neither.
  for (const char* fixture : {"rich.bplist", "icloud-ok.bplist"}) {
    SCOPED_TRACE(fixture);
    TempDir dir;
    File f = LoadFixture(dir, fixture);
    Mapping m;
    // The folder's browser ID is made up during Apply, so the bookmark names its parent by sync ID
    // as "new:f1". The folder has to come first in the plan; a name not made yet is an error.
    ApplyResult r = f.Apply(PlanResult{{Create("f1", "BAR-UUID", 1, "folder", "New folder"),
                                        Create("b1", "new:f1", 0, "bookmark", "Inside", "https://inside.example/")}},
                            m);
    ASSERT_FALSE(r.err) << r.err.Message();
    EXPECT_EQ(r.applied, 2);
    ASSERT_EQ(m.size(), 2u);
    std::string folder, bookmark;
    // The mapping goes from browser ID to sync ID. The new browser IDs are random, so they are
    // found here by the sync IDs the plan used.
    for (const auto& [browser, sync] : m) (sync == "f1" ? folder : bookmark) = browser;
    std::string outline = fakesafari::Outline(f.Root());
    EXPECT_NE(outline.find(folder + "\"New folder\"[" + bookmark + "\"Inside\"<https://inside.example/>]"),
              std::string::npos)
        << outline;
    // The records Safari expects of new items.
    Value rec = Value::NewDict();
    // If the folder is not found, rec stays an empty dictionary and the comparison of keys below
    // fails, without a null being read.
    for (const Value& top : *ChildrenOf(f.Root().AsDict()))
      if (StrAt(top.AsDict(), "WebBookmarkUUID") == "BAR-UUID")
        for (const Value& v : *ChildrenOf(top.AsDict()))
          if (StrAt(v.AsDict(), "WebBookmarkUUID") == folder) rec = v;
    std::vector<std::string> keys;
    for (const auto& e : rec.AsDict()->entries) keys.push_back(e.key.text);
    // The order of the keys is part of the check, with Sync last.
    std::vector<std::string> want = {"WebBookmarkType", "Title", "WebBookmarkUUID", "Children"};
    if (f.ICloud()) want.push_back("Sync");
    EXPECT_EQ(keys, want);
    if (f.ICloud()) {
      std::string server(StrAt(MapAt(rec.AsDict(), "Sync"), "ServerID"));
      EXPECT_EQ(r.queued, 2);
      EXPECT_EQ(Queue(f),
                "Token=NEW Type=Add BookmarkType=Folder BookmarkUUID=NEW BookmarkServerID=NEW \n"
                "Token=NEW Type=Add BookmarkType=Leaf BookmarkUUID=NEW BookmarkServerID=NEW \n");
      // Queue prints each fresh UUID as NEW and so cannot show whether two of them are equal. The
      // real values are compared here: the first record must carry the folder's own ID and the
      // server ID stored with it.
      const Value* changes = MapAt(f.Root().AsDict(), "Sync")->Find("Changes");
      EXPECT_EQ(StrAt((*changes->AsArray())[0].AsDict(), "BookmarkServerID"), server);
      EXPECT_EQ(StrAt((*changes->AsArray())[0].AsDict(), "BookmarkUUID"), folder);
    } else {
      EXPECT_EQ(r.queued, 0);
      EXPECT_EQ(Queue(f), "");
      EXPECT_EQ(MapAt(f.Root().AsDict(), "Sync"), nullptr);
    }
  }
}

TEST(SafariApply, UpdatesQueueOneModifyWithWhatChanged) {
  TempDir dir;
  File f = LoadFixture(dir, "icloud-ok.bplist");
  Mapping m;
  // An update gives at most one record, which names only what really changed: Title and URL for
  // Apple, but Title alone for News, since a folder has no address and the given one is ignored.
  ApplyResult r = f.Apply(PlanResult{{Update("APPLE-UUID", "Apple Inc", "https://apple.com/"),
                                      Update("BBC-UUID", "BBC", "https://bbc.co.uk/"),  // nothing changes
                                      Update("WIKI-UUID", "Wikipedia"),                 // empty URL: address kept
                                      Update("NEWS-UUID", "Headlines", "https://ignored.example/")}},
                          m);
  ASSERT_FALSE(r.err);
  EXPECT_EQ(r.applied, 3);  // the update that changes nothing does not count
  EXPECT_EQ(r.queued, 3);
  EXPECT_EQ(Queue(f),
            "Token=NEW Type=Modify BookmarkType=Leaf BookmarkUUID=APPLE-UUID BookmarkServerID=SRV-APPLE-UUID "
            "ChangedAttributes=[\"Title\",\"URL\"] \n"
            "Token=NEW Type=Modify BookmarkType=Leaf BookmarkUUID=WIKI-UUID BookmarkServerID=SRV-WIKI-UUID "
            "ChangedAttributes=[\"Title\"] \n"
            "Token=NEW Type=Modify BookmarkType=Folder BookmarkUUID=NEWS-UUID BookmarkServerID=SRV-NEWS-UUID "
            "ChangedAttributes=[\"Title\"] \n");
  std::string outline = fakesafari::Outline(f.Root());
  EXPECT_NE(outline.find("WIKI-UUID\"Wikipedia\"<https://wikipedia.org/>"), std::string::npos);
  EXPECT_NE(outline.find("NEWS-UUID\"Headlines\"["), std::string::npos);
}

TEST(SafariApply, NothingMoreWhileTheAddIsQueued) {
  TempDir dir;
  File f = LoadFixture(dir, "icloud-queue.bplist");
  Mapping m;
  // The fixture's queue holds two records, the Add of this bookmark and a Modify of Apple. As the
  // Add is still waiting, both operations change the tree but queue nothing, and the count stays
  // at 2.
  ApplyResult r = f.Apply(PlanResult{{Update("ROOTLEAF-UUID", "Renamed"), Move("ROOTLEAF-UUID", "BAR-UUID", 0)}}, m);
  ASSERT_FALSE(r.err);
  EXPECT_EQ(r.applied, 2);
  EXPECT_EQ(r.queued, 0);
  EXPECT_EQ(f.PendingChanges(), 2);
  // Removing it before Safari uploaded it withdraws its records instead of queueing a delete.
  r = f.Apply(PlanResult{{Remove("ROOTLEAF-UUID")}}, m);
  ASSERT_FALSE(r.err);
  // queued counts records added, so withdrawing one does not make it negative.
  EXPECT_EQ(r.queued, 0);
  EXPECT_EQ(Queue(f),
            "Token=TOKEN-2 Type=Modify BookmarkType=Leaf BookmarkUUID=APPLE-UUID "
            "BookmarkServerID=SRV-APPLE-UUID ChangedAttributes=[\"Title\"] \n");
}

TEST(SafariApply, RemovingAFolderQueuesDeletesDeepestFirst) {
  TempDir dir;
  File f = LoadFixture(dir, "icloud-ok.bplist");
  Mapping m = {{"BBC-UUID", "s-bbc"}, {"TECH-UUID", "s-tech"}, {"LWN-UUID", "s-lwn"}, {"APPLE-UUID", "s-apple"}};
  ApplyResult r = f.Apply(
      PlanResult{{Create("sub", "NEWS-UUID", 1, "folder", "Sub"), Create("sep1", "TECH-UUID", 1, "separator")}}, m);
  ASSERT_FALSE(r.err);
  EXPECT_EQ(r.applied, 1) << "a separator is not applied to Safari's items";
  std::string sub;
  for (const auto& [browser, sync] : m)
    if (sync == "sub") sub = browser;
  // The contents of a folder come before the folder itself, so LWN and Ars precede Tech. News is
  // not in its own list, and neither are the separator and the hidden item.
  EXPECT_EQ(f.Descendants("NEWS-UUID"),
            (std::vector<std::string>{"BBC-UUID", sub, "LWN-UUID", "ARS-UUID", "TECH-UUID"}));
  EXPECT_EQ(f.Descendants("APPLE-UUID"), std::vector<std::string>{});
  // Counts the folder itself and also what the view does not show, but not the separator in Tech.
  EXPECT_EQ(f.DeleteCost("NEWS-UUID"), 7) << "News, BBC, Sub, Tech, LWN, Ars and the hidden item";
  EXPECT_EQ(f.DeleteCost("BBC-UUID"), 1);
  EXPECT_EQ(f.DeleteCost("NO-SUCH"), 0);
  r = f.Apply(PlanResult{{Remove("NEWS-UUID")}}, m);
  ASSERT_FALSE(r.err);
  // Seven items go but only six records are added, as the new subfolder was never uploaded.
  EXPECT_EQ(r.queued, 6);
  EXPECT_EQ(Queue(f),
            "Token=NEW Type=Delete BookmarkType=Leaf BookmarkUUID=BBC-UUID BookmarkServerID=SRV-BBC-UUID "
            "DeletedBookmarkSyncData={\"data\":\"Y2s6QkJDLVVVSUQ=\"} \n"
            "Token=NEW Type=Delete BookmarkType=Leaf BookmarkUUID=LWN-UUID BookmarkServerID=SRV-LWN-UUID "
            "DeletedBookmarkSyncData={\"data\":\"Y2s6TFdOLVVVSUQ=\"} \n"
            "Token=NEW Type=Delete BookmarkType=Leaf BookmarkUUID=ARS-UUID BookmarkServerID=SRV-ARS-UUID "
            "DeletedBookmarkSyncData={\"data\":\"Y2s6QVJTLVVVSUQ=\"} \n"
            "Token=NEW Type=Delete BookmarkType=Folder BookmarkUUID=TECH-UUID BookmarkServerID=SRV-TECH-UUID "
            "DeletedBookmarkSyncData={\"data\":\"Y2s6VEVDSC1VVUlE\"} \n"
            "Token=NEW Type=Delete BookmarkType=Leaf BookmarkUUID=HIDDEN-UUID BookmarkServerID=SRV-HIDDEN-UUID "
            "DeletedBookmarkSyncData={\"data\":\"Y2s6SElEREVOLVVVSUQ=\"} \n"
            "Token=NEW Type=Delete BookmarkType=Folder BookmarkUUID=NEWS-UUID BookmarkServerID=SRV-NEWS-UUID "
            "DeletedBookmarkSyncData={\"data\":\"Y2s6TkVXUy1VVUlE\"} \n")
      << "the new subfolder's Add is withdrawn, not answered by a Delete";
  // Mapping entries of everything inside are gone, separators included; others stay.
  EXPECT_EQ(m, (Mapping{{"APPLE-UUID", "s-apple"}}));
  EXPECT_EQ(Placed(f).find("NEWS-UUID"), std::string::npos);
  // The separator in Tech went with its folder.
  EXPECT_EQ(f.Separators(), std::vector<Separator>{});
}

TEST(SafariApply, NewItemsStayBeforeTheReadingList) {
  TempDir dir;
  File f = LoadFixture(dir, "rich.bplist");
  Mapping m;
  // ROOT-UUID stands for the items that lie directly in the file's root, beside entries such as
  // History and the reading list that its indexes do not count. It holds Other and Root leaf, so
  // index 2 is behind Root leaf yet before the reading list, and index 0 is before Other but
  // behind the menu folder.
  ASSERT_FALSE(f.Apply(PlanResult{{Create("x", "ROOT-UUID", 2, "bookmark", "Last", "https://last.example/"),
                                   Move("APPLE-UUID", "ROOT-UUID", 0)}},
                       m)
                   .err);
  std::vector<std::string> raw;
  // A folder keeps its title in Title and a bookmark in URIDictionary, so joining the two gives
  // whichever is there.
  for (const Value& v : *ChildrenOf(f.Root().AsDict()))
    raw.push_back(std::string(StrAt(v.AsDict(), "Title")) +
                  std::string(StrAt(MapAt(v.AsDict(), "URIDictionary"), "title")));
  EXPECT_EQ(raw, (std::vector<std::string>{"History", "BookmarksBar", "BookmarksMenu", "Apple", "Other", "Root leaf",
                                           "Last", "com.apple.ReadingList"}));
}

TEST(SafariApply, SeparatorsLiveOnlyInTheView) {
  TempDir dir;
  File f = LoadFixture(dir, "icloud-ok.bplist");
  // A deep copy, because Apply changes the tree in place.
  Value before = plist::Clone(f.Root());
  Mapping m;
  ApplyResult r =
      f.Apply(PlanResult{{Create("s1", "BAR-UUID", 1, "separator"), Create("s2", "MENU-UUID", 0, "separator"),
                          Move("sep:s1", "MENU-UUID", 1), Create("s1", "BAR-UUID", 0, "separator")}},
              m);
  ASSERT_FALSE(r.err);
  EXPECT_EQ(r.applied, 0);
  EXPECT_EQ(r.queued, 0);
  EXPECT_TRUE(plist::DeepEqual(before, f.Root())) << "Safari's file and queue are untouched";
  // A separator's browser ID is "sep:" and its sync ID, so it is known in advance, unlike the
  // random ID of a new item.
  EXPECT_EQ(m, (Mapping{{"sep:s1", "s1"}, {"sep:s2", "s2"}}));
  // Created a second time, the separator is there once, at its new place.
  EXPECT_EQ(f.Separators(), (std::vector<Separator>{{"sep:s1", "BAR-UUID", 0}, {"sep:s2", "MENU-UUID", 0}}));
  r = f.Apply(PlanResult{{Remove("sep:s2")}}, m);
  ASSERT_FALSE(r.err);
  EXPECT_EQ(m, (Mapping{{"sep:s1", "s1"}}));
}

// An item of the file whose UUID looks like a separator's ID keeps it.
TEST(SafariApply, SeparatorIDsNeverTakeOverItems) {
  TempDir dir;
  std::string path = dir / "Bookmarks.plist";
  WriteAll(path, ReadAll(DataPath("rich.bplist")));
  // Edits the file on disk before it is loaded, giving Wiki an ID with the prefix of a separator.
  ASSERT_FALSE(fakesafari::Edit(path, [](Dict& root) {
    for (const Value& top : *ChildrenOf(&root))
      if (StrAt(top.AsDict(), "WebBookmarkUUID") == "BAR-UUID")
        for (const Value& v : *ChildrenOf(top.AsDict()))
          if (StrAt(v.AsDict(), "WebBookmarkUUID") == "WIKI-UUID")
            v.AsDict()->Set("WebBookmarkUUID", Value("sep:clash"));
  }));
  File f = *File::Load(path);
  // A clash is dropped silently here, but the same clash in a plan below is an error.
  f.SetSeparators({{"sep:clash", "BAR-UUID", 0}});
  EXPECT_EQ(f.Separators(), std::vector<Separator>{});
  Mapping m;
  ApplyResult r = f.Apply(PlanResult{{Create("clash", "BAR-UUID", 0, "separator")}}, m);
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.Message(), "safaribm: separator \"sep:clash\" clashes with an item");
  EXPECT_TRUE(Placed(f).starts_with("BAR-UUID/0=APPLE-UUID BAR-UUID/1=NEWS-UUID BAR-UUID/2=sep:clash ")) << Placed(f);
  // Wiki's place in the list. Its type comes from the item in the file, not from the look of its
  // ID.
  EXPECT_EQ(f.Nodes()[5].Type, "bookmark");
}

TEST(SafariApply, AMoveToWhereTheItemIsChangesNothing) {
  TempDir dir;
  File f = LoadFixture(dir, "icloud-ok.bplist");
  Mapping m;
  const std::string before = Placed(f);
  // APPLE-UUID is first in the bar: at 0, or at any position before the start, it stays.
  for (int64_t at : {0, -3}) {
    ApplyResult r = f.Apply(PlanResult{{Move("APPLE-UUID", "BAR-UUID", at)}}, m);
    ASSERT_FALSE(r.err);
    EXPECT_EQ(r.applied, 0) << at;
    EXPECT_EQ(r.queued, 0) << at;
  }
  EXPECT_EQ(Placed(f), before);
  EXPECT_EQ(f.PendingChanges(), 0);
  // A real move still counts and queues its record.
  ApplyResult r = f.Apply(PlanResult{{Move("APPLE-UUID", "BAR-UUID", 1)}}, m);
  EXPECT_EQ(r.applied, 1);
  EXPECT_EQ(r.queued, 1);
}

TEST(SafariApply, MovesCountPositionsAfterLeaving) {
  TempDir dir;
  File f = LoadFixture(dir, "rich.bplist");
  Mapping m;
  // The index counts after the item has left. Without Apple the bar is News, Wiki, and position 2
  // is its end. Counted with Apple still in place, it would have landed between the two.
  ASSERT_FALSE(f.Apply(PlanResult{{Move("APPLE-UUID", "BAR-UUID", 2)}}, m).err);
  EXPECT_TRUE(Placed(f).starts_with("BAR-UUID/0=NEWS-UUID BAR-UUID/1=WIKI-UUID BAR-UUID/2=APPLE-UUID ")) << Placed(f);
  // Safari's order of listed items follows.
  std::string outline = fakesafari::Outline(f.Root());
  // Checked in two pieces, as the file also holds entries that the view leaves out.
  EXPECT_TRUE(outline.starts_with("BAR-UUID\"BookmarksBar\"[NEWS-UUID")) << outline;
  EXPECT_NE(outline.find("WIKI-UUID\"Wiki\"<https://wikipedia.org/>, APPLE-UUID"), std::string::npos) << outline;
}

TEST(SafariApply, ErrorsStopTheCallAndKeepEarlierOperations) {
  // The refused cases follow a few rules: a parent must be a folder that exists by then, the top
  // folders and hidden items cannot be changed by ID, and a folder cannot move into itself or
  // anything below it.
  struct Case {
    Op op;
    const Sentinel* kind;
    const char* text;
  } cases[] = {
      {Op{.Kind = "rename", .BrowserID = "APPLE-UUID"}, &ErrUnknownOp, "safaribm: unknown op \"rename\""},
      {Move("APPLE-UUID", "WIKI-UUID", 0), &ErrNoFolder, "safaribm: no folder \"WIKI-UUID\""},
      {Create("n", "new:never-made", 0, "bookmark", "x", "https://x/"), &ErrNoFolder,
       "safaribm: no folder \"new:never-made\""},
      {Update("BAR-UUID", "x"), &ErrNoBookmark, "safaribm: no bookmark \"BAR-UUID\""},
      {Remove("ROOT-UUID"), &ErrNoBookmark, "safaribm: no bookmark \"ROOT-UUID\""},
      {Move("MENU-UUID", "BAR-UUID", 0), &ErrNoBookmark, "safaribm: no bookmark \"MENU-UUID\""},
      {Remove("HIDDEN-UUID"), &ErrNoBookmark, "safaribm: no bookmark \"HIDDEN-UUID\""},
      {Remove("sep:not-there"), &ErrNoBookmark, "safaribm: no bookmark \"sep:not-there\""},
      {Move("NEWS-UUID", "TECH-UUID", 0), &ErrMoveIntoSelf, "safaribm: move into own subtree"},
      {Move("NEWS-UUID", "NEWS-UUID", 0), &ErrMoveIntoSelf, "safaribm: move into own subtree"},
  };
  // The failing operation stands between two good ones: "First" must stay applied and "Never" must
  // not be reached. The file is loaded afresh each time because the first update is not undone.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TempDir dir;
    File f = LoadFixture(dir, "icloud-ok.bplist");
    Mapping m;
    ApplyResult r = f.Apply(PlanResult{{Update("APPLE-UUID", "First"), c.op, Update("WIKI-UUID", "Never")}}, m);
    ASSERT_TRUE(r.err);
    EXPECT_THAT(r.err, IsError(*c.kind));
    EXPECT_EQ(r.err.Message(), c.text);
    EXPECT_EQ(r.applied, 1);
    // No records are reported for a failed call, even though the first update changed the tree.
    EXPECT_EQ(r.queued, 0);
    std::string outline = fakesafari::Outline(f.Root());
    EXPECT_NE(outline.find("\"First\""), std::string::npos);
    EXPECT_EQ(outline.find("\"Never\""), std::string::npos);
    // Tech must still be in place with its contents, so a refused move has not already detached
    // the folder.
    EXPECT_NE(outline.find("TECH-UUID\"Tech\"["), std::string::npos);
  }
}

}  // namespace
}  // namespace vn::safaribm
