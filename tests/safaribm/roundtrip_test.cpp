// Every loadable fixture in every form: load, apply a scripted plan, save, load again, and check
// the listed items, everything else in the file, the change queue, the backup, the form and the
// file's mode; the saved files are also read by Python's plistlib.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <regex>

#include "safaribm/helpers.h"
#include "safaribm/safaribm.h"
#include "testing/fakesafari/fakesafari.h"

namespace vn::safaribm {
namespace {

using plist::Value;
using vn::testing::DataPath;
using vn::testing::ModeOf;
using vn::testing::ReadAll;
using vn::testing::TempDir;
using vn::testing::WriteAll;

// Matches the uppercase form of a random (version 4) UUID: the third group starts with 4, the
// fourth with 8, 9, A or B. Fixture IDs such as BAR-UUID do not have this shape, so they stay
// readable in the expected strings and only generated IDs are masked.
const std::regex kFresh("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");

// Every match becomes the same word, so a masked string shows where a generated ID stands but not
// which one. The test looks up the real IDs through the mapping for that reason.
std::string Masked(const std::string& s) { return std::regex_replace(s, kFresh, "NEW"); }

// Renders the change queue as one line per record, each field as key=value and a space, which is
// why the expected lines end in a space before the newline. Fields are walked in stored order, so
// their order is checked too. A missing Sync or Changes, or a Changes that is not an array, gives
// an empty string.
std::string QueueLines(const Value& root) {
  const plist::Dict* sync = MapAt(root.AsDict(), "Sync");
  const Value* c = sync ? sync->Find("Changes") : nullptr;
  std::string out;
  if (!c || !c->AsArray()) return out;
  for (const Value& r : *c->AsArray()) {
    // Each record must be a dictionary; AsDict() is dereferenced without a check.
    for (const auto& e : r.AsDict()->entries) {
      out += e.key.text + "=";
      const std::string* s = e.value.AsString();
      // Strings are written bare and masked; other values go through canonical JSON, giving for
      // example IsMove=true or ChangedAttributes=["Title","URL"].
      out += s ? Masked(*s) : fakesafari::CanonicalJSON(e.value);
      out += " ";
    }
    out += "\n";
  }
  return out;
}

// A plan together with what applying it must give. The expected values are written for one plan
// against one set of fixture contents, so a change to either means updating them together.
struct Script {
  PlanResult plan;
  // Operations that Apply must report as applied; this can be lower than the length of the plan,
  // as in Rich.
  int applied;
  std::string outline;               // after the save, new IDs shown as NEW
  std::vector<std::string> removed;  // items gone with everything they held
  std::string queue;                 // with iCloud on; none with it off
  // Records added by this plan alone. Records already in the fixture's queue appear in the queue
  // text but are not counted here.
  int queued;
};

// Four operations, all counted. The parent "new:s2" names the folder created by the operation with
// SyncID s2, which has no browser ID until the plan is applied, so that operation comes first. Its
// fixture is run with iCloud off, hence the empty queue and the zero.
Script Minimal() {
  return Script{
      PlanResult{{
          Op{.Kind = "create",
             .SyncID = "s1",
             .ParentID = "BAR-UUID",
             .Index = 1,
             .Type = "bookmark",
             .Title = "Added",
             .URL = "https://added.example/"},
          Op{.Kind = "update", .BrowserID = "START-UUID", .Title = "Start page"},
          Op{.Kind = "create",
             .SyncID = "s2",
             .ParentID = "MENU-UUID",
             .Index = 0,
             .Type = "folder",
             .Title = "Menu folder"},
          Op{.Kind = "create",
             .SyncID = "s3",
             .ParentID = "new:s2",
             .Index = 0,
             .Type = "bookmark",
             .Title = "In menu folder",
             .URL = "https://in.example/"},
      }},
      4,
      "BAR-UUID\"BookmarksBar\"[START-UUID\"Start page\"<https://start.example/>, "
      "NEW\"Added\"<https://added.example/>], "
      "MENU-UUID\"BookmarksMenu\"[NEW\"Menu folder\"[NEW\"In menu folder\"<https://in.example/>]]",
      {},
      "",
      0,
  };
}

// Creates, updates, moves (one of an item whose upload is still queued in one fixture) and
// removes a folder holding a subfolder, a hidden item and an item moved into it.
Script Rich() {
  // Holds just the first Delete, that of BBC-UUID. Being a std::string, it also lets the literals
  // around it be joined with +.
  const std::string deletes =
      "Token=NEW Type=Delete BookmarkType=Leaf BookmarkUUID=BBC-UUID BookmarkServerID=SRV-BBC-UUID "
      "DeletedBookmarkSyncData={\"data\":\"Y2s6QkJDLVVVSUQ=\"} \n";
  // Nine operations, eight of them applied: the separator shows up in neither the outline nor the
  // queue. Order matters, since ROOTLEAF-UUID is moved into TECH-UUID before NEWS-UUID, which
  // holds that folder, is removed, so it goes too and gets both a move record and a Delete.
  // Contents are deleted before their folder: BBC, then ROOTLEAF and ARS before TECH, then HIDDEN,
  // then NEWS. LWN-UUID, moved to index 0 of the root, is listed after the bar and the menu, so
  // the index does not count those two.
  return Script{
      PlanResult{{
          Op{.Kind = "create",
             .SyncID = "sf",
             .ParentID = "BAR-UUID",
             .Index = 1,
             .Type = "folder",
             .Title = "Created"},
          Op{.Kind = "create",
             .SyncID = "sb",
             .ParentID = "new:sf",
             .Index = 0,
             .Type = "bookmark",
             .Title = "Inside",
             .URL = "https://inside.example/"},
          Op{.Kind = "create", .SyncID = "ss", .ParentID = "BAR-UUID", .Index = 2, .Type = "separator"},
          Op{.Kind = "update", .BrowserID = "APPLE-UUID", .Title = "Apple Inc", .URL = "https://apple.com/"},
          Op{.Kind = "move", .BrowserID = "LWN-UUID", .ParentID = "ROOT-UUID", .Index = 0},
          Op{.Kind = "move", .BrowserID = "ROOTLEAF-UUID", .ParentID = "TECH-UUID", .Index = 0},
          Op{.Kind = "remove", .BrowserID = "NEWS-UUID"},
          Op{.Kind = "update", .BrowserID = "MENUITEM-UUID", .Title = "Menu entry"},
          Op{.Kind = "remove", .BrowserID = "EXAMPLE-UUID"},
      }},
      8,
      "BAR-UUID\"BookmarksBar\"[APPLE-UUID\"Apple Inc\"<https://apple.com/>, "
      "NEW\"Created\"[NEW\"Inside\"<https://inside.example/>], "
      "WIKI-UUID\"Wiki\"<https://wikipedia.org/>], MENU-UUID\"BookmarksMenu\"[MENUITEM-UUID\"Menu "
      "entry\"<https://menu.example/>], "
      "LWN-UUID\"LWN\"<https://lwn.net/>, OTHER-UUID\"Other\"[]",
      {"NEWS-UUID", "BBC-UUID", "TECH-UUID", "ARS-UUID", "HIDDEN-UUID", "ROOTLEAF-UUID", "EXAMPLE-UUID"},
      "Token=NEW Type=Add BookmarkType=Folder BookmarkUUID=NEW BookmarkServerID=NEW \n"
      "Token=NEW Type=Add BookmarkType=Leaf BookmarkUUID=NEW BookmarkServerID=NEW \n"
      "Token=NEW Type=Modify BookmarkType=Leaf BookmarkUUID=APPLE-UUID BookmarkServerID=SRV-APPLE-UUID "
      "ChangedAttributes=[\"Title\",\"URL\"] \n"
      "Token=NEW Type=Modify BookmarkType=Leaf BookmarkUUID=LWN-UUID BookmarkServerID=SRV-LWN-UUID IsMove=true \n"
      "Token=NEW Type=Modify BookmarkType=Leaf BookmarkUUID=ROOTLEAF-UUID BookmarkServerID=SRV-ROOTLEAF-UUID "
      "IsMove=true \n" +
          deletes +
          "Token=NEW Type=Delete BookmarkType=Leaf BookmarkUUID=ROOTLEAF-UUID BookmarkServerID=SRV-ROOTLEAF-UUID "
          "DeletedBookmarkSyncData={\"data\":\"Y2s6Uk9PVExFQUYtVVVJRA==\"} \n"
          "Token=NEW Type=Delete BookmarkType=Leaf BookmarkUUID=ARS-UUID BookmarkServerID=SRV-ARS-UUID "
          "DeletedBookmarkSyncData={\"data\":\"Y2s6QVJTLVVVSUQ=\"} \n"
          "Token=NEW Type=Delete BookmarkType=Folder BookmarkUUID=TECH-UUID BookmarkServerID=SRV-TECH-UUID "
          "DeletedBookmarkSyncData={\"data\":\"Y2s6VEVDSC1VVUlE\"} \n"
          "Token=NEW Type=Delete BookmarkType=Leaf BookmarkUUID=HIDDEN-UUID BookmarkServerID=SRV-HIDDEN-UUID "
          "DeletedBookmarkSyncData={\"data\":\"Y2s6SElEREVOLVVVSUQ=\"} \n"
          "Token=NEW Type=Delete BookmarkType=Folder BookmarkUUID=NEWS-UUID BookmarkServerID=SRV-NEWS-UUID "
          "DeletedBookmarkSyncData={\"data\":\"Y2s6TkVXUy1VVUlE\"} \n"
          "Token=NEW Type=Modify BookmarkType=Leaf BookmarkUUID=MENUITEM-UUID BookmarkServerID=SRV-MENUITEM-UUID "
          "ChangedAttributes=[\"Title\"] \n"
          "Token=NEW Type=Delete BookmarkType=Leaf BookmarkUUID=EXAMPLE-UUID BookmarkServerID=SRV-EXAMPLE-UUID "
          "DeletedBookmarkSyncData={\"data\":\"Y2s6RVhBTVBMRS1VVUlE\"} \n",
      13,
  };
}

// Safari had not uploaded "Root leaf" (its Add is queued, it has no Data) and has a rename of
// "Apple" queued: moving "Root leaf" queues nothing, removing it withdraws its Add.
Script Queued() {
  // The plan, the applied count, the outline and the removed items stay those of Rich; only the
  // queue differs. Moving "Root leaf" still counts as applied though it queues nothing.
  Script s = Rich();
  // The record already queued comes first and keeps its token, TOKEN-2, which masking leaves
  // alone. The plan's own change to APPLE-UUID is appended as a second Modify, not merged into the
  // first.
  s.queue =
      "Token=TOKEN-2 Type=Modify BookmarkType=Leaf BookmarkUUID=APPLE-UUID BookmarkServerID=SRV-APPLE-UUID "
      "ChangedAttributes=[\"Title\"] \n"
      "Token=NEW Type=Add BookmarkType=Folder BookmarkUUID=NEW BookmarkServerID=NEW \n"
      "Token=NEW Type=Add BookmarkType=Leaf BookmarkUUID=NEW BookmarkServerID=NEW \n"
      "Token=NEW Type=Modify BookmarkType=Leaf BookmarkUUID=APPLE-UUID BookmarkServerID=SRV-APPLE-UUID "
      "ChangedAttributes=[\"Title\",\"URL\"] \n"
      "Token=NEW Type=Modify BookmarkType=Leaf BookmarkUUID=LWN-UUID BookmarkServerID=SRV-LWN-UUID IsMove=true \n"
      "Token=NEW Type=Delete BookmarkType=Leaf BookmarkUUID=BBC-UUID BookmarkServerID=SRV-BBC-UUID "
      "DeletedBookmarkSyncData={\"data\":\"Y2s6QkJDLVVVSUQ=\"} \n"
      "Token=NEW Type=Delete BookmarkType=Leaf BookmarkUUID=ARS-UUID BookmarkServerID=SRV-ARS-UUID "
      "DeletedBookmarkSyncData={\"data\":\"Y2s6QVJTLVVVSUQ=\"} \n"
      "Token=NEW Type=Delete BookmarkType=Folder BookmarkUUID=TECH-UUID BookmarkServerID=SRV-TECH-UUID "
      "DeletedBookmarkSyncData={\"data\":\"Y2s6VEVDSC1VVUlE\"} \n"
      "Token=NEW Type=Delete BookmarkType=Leaf BookmarkUUID=HIDDEN-UUID BookmarkServerID=SRV-HIDDEN-UUID "
      "DeletedBookmarkSyncData={\"data\":\"Y2s6SElEREVOLVVVSUQ=\"} \n"
      "Token=NEW Type=Delete BookmarkType=Folder BookmarkUUID=NEWS-UUID BookmarkServerID=SRV-NEWS-UUID "
      "DeletedBookmarkSyncData={\"data\":\"Y2s6TkVXUy1VVUlE\"} \n"
      "Token=NEW Type=Modify BookmarkType=Leaf BookmarkUUID=MENUITEM-UUID BookmarkServerID=SRV-MENUITEM-UUID "
      "ChangedAttributes=[\"Title\"] \n"
      "Token=NEW Type=Delete BookmarkType=Leaf BookmarkUUID=EXAMPLE-UUID BookmarkServerID=SRV-EXAMPLE-UUID "
      "DeletedBookmarkSyncData={\"data\":\"Y2s6RVhBTVBMRS1VVUlE\"} \n";
  // Rich's 13 less the move and the Delete of ROOTLEAF-UUID. The text above has 12 lines because
  // it also shows the record that was there before.
  s.queued = 11;
  return s;
}

// Tells whether a key from fakesafari::Unlisted belongs to a removed item: either a field, as in
// item/NEWS-UUID/Sync, or the whole entry, as in unlisted/HIDDEN-UUID. The slash after the ID and
// the exact comparison keep one ID from matching a longer one that begins with it.
bool RemovedKey(const std::string& key, const std::vector<std::string>& removed) {
  for (const std::string& id : removed)
    if (key.starts_with("item/" + id + "/") || key == "unlisted/" + id) return true;
  return false;
}

TEST(SafariRoundTrip, EveryFixtureInEveryForm) {
  // Pairs a fixture name with the script written for its contents and with whether File must
  // report iCloud as on. Three forms of each of the seven make 21 runs.
  struct Family {
    const char* base;
    Script (*script)();
    bool icloud;
  } families[] = {
      {"minimal", Minimal, false},    {"rich", Rich, false},       {"icloud-ok", Rich, true},
      {"icloud-queue", Queued, true}, {"busy-device", Rich, true}, {"busy-migrating", Rich, true},
      {"busy-state2", Rich, true},
  };
  // Lives outside the loops because the copies in it are read by Python after the last fixture,
  // whereas each run's own directory is scoped to that run.
  TempDir out;
  std::vector<std::string> saved;
  std::vector<std::string> ours;
  for (const Family& fam : families) {
    for (const char* form : {"bplist", "xml", "gnustep"}) {
      std::string name = std::string(fam.base) + "." + form;
      // Names the fixture in any failure. A failed ASSERT ends the whole test, so later fixtures
      // are not run; a failed EXPECT lets the loop go on.
      SCOPED_TRACE(name);
      TempDir dir;
      std::string path = dir / "Bookmarks.plist";
      const std::string original = ReadAll(DataPath(name));
      WriteAll(path, original);
      // Set explicitly, and unlike the usual 0644, so that a save which created the file with
      // default permissions would normally be noticed below.
      chmod(path.c_str(), 0640);
      // Must be read before Save, which rewrites the same path; the format and the unlisted data
      // are compared against it.
      auto before = fakesafari::Read(path);
      ASSERT_TRUE(before);

      auto loaded = File::Load(path);
      ASSERT_TRUE(loaded) << loaded.error().Message();
      File f = std::move(*loaded);
      EXPECT_EQ(f.ICloud(), fam.icloud);
      Script s = fam.script();
      // Starts empty, so what it holds afterwards comes from Apply: browser IDs as keys, sync IDs
      // as values.
      Mapping m;
      ApplyResult r = f.Apply(s.plan, m);
      ASSERT_FALSE(r.err) << r.err.Message();
      EXPECT_EQ(r.applied, s.applied);
      EXPECT_EQ(r.queued, fam.icloud ? s.queued : 0);
      ASSERT_FALSE(f.Save(dir / "backups"));

      // The same form and mode; the backup holds the previous bytes.
      auto after = File::Load(path);
      ASSERT_TRUE(after) << after.error().Message();
      EXPECT_EQ(after->Format(), before->format);
      EXPECT_EQ(ModeOf(path), 0640u);
      std::vector<std::string> backups = dir.List("backups");
      // Exactly one, since the directory is new for each run and Save is called once.
      ASSERT_EQ(backups.size(), 1u);
      EXPECT_EQ(ReadAll(dir / ("backups/" + backups[0])), original);

      // The listed items as Safari will show them.
      EXPECT_EQ(Masked(fakesafari::Outline(after->Root())), s.outline);
      // The outline is searched unmasked here, so each ID handed out in the mapping must be the
      // one really stored in the file. Separators are skipped because they have no listed item to
      // find.
      for (const auto& [browser, sync] : m) {
        if (IsSeparator(browser)) continue;
        EXPECT_NE(fakesafari::Outline(after->Root()).find(browser), std::string::npos) << sync;
      }

      // Everything the sync does not manage is there, unchanged, except inside removed items;
      // the only new entries are the iCloud data of new items.
      auto was = fakesafari::Unlisted(before->root);
      auto now = fakesafari::Unlisted(after->Root());
      for (const auto& [key, value] : was) {
        // Removed items must take their data with them: a key left behind fails just as a lost one
        // does further down.
        if (RemovedKey(key, s.removed)) {
          EXPECT_FALSE(now.contains(key)) << key;
          continue;
        }
        auto it = now.find(key);
        ASSERT_NE(it, now.end()) << key;
        EXPECT_TRUE(plist::DeepEqual(value, it->second)) << key;
      }
      for (const auto& [key, value] : now) {
        if (was.contains(key)) continue;
        // A new key must read item/NEW/Sync once masked, and only with iCloud on; with it off, any
        // additional key fails.
        EXPECT_TRUE(fam.icloud && std::regex_match(Masked(key), std::regex("item/NEW/Sync"))) << key;
      }

      // Exactly the expected change records.
      EXPECT_EQ(QueueLines(after->Root()), fam.icloud ? s.queue : "");

      // plistlib reads the XML and binary forms but not GNUstep, so 14 of the 21 files are passed
      // on.
      if (after->Format() != plist::Format::GNUstep) {
        saved.push_back(out / name);
        WriteAll(saved.back(), ReadAll(path));
        // Pushed in step with saved, so the same index in both lists means the same file.
        ours.push_back(fakesafari::CanonicalJSON(after->Root()));
      }
    }
  }
  // Python's plistlib reads our files as we do.
  bool missing = false;
  std::vector<std::string> py = vn::testing::PythonDump(saved, &missing);
  // Reached only after all the checks above have run, so a machine without Python still gets
  // those.
  if (missing) GTEST_SKIP() << "python3 not installed";
  // Guards the indexing in the loop below, which relies on one dump per file in the same order.
  ASSERT_EQ(py.size(), saved.size());
  // Compared inside EXPECT_TRUE so that a mismatch prints the file's path instead of two whole
  // dumps.
  for (size_t i = 0; i < saved.size(); i++) EXPECT_TRUE(py[i] == ours[i]) << saved[i];
}

// What fakesafari's upload does to a saved file: records taken, new items given their iCloud
// data, the queue emptied; the next load sees nothing pending.
TEST(SafariRoundTrip, SafariDrainsTheQueue) {
  TempDir dir;
  std::string path = dir / "Bookmarks.plist";
  WriteAll(path, ReadAll(DataPath("icloud-ok.bplist")));
  File f = *File::Load(path);
  Mapping m;
  ApplyResult r = f.Apply(Rich().plan, m);
  ASSERT_FALSE(r.err);
  ASSERT_FALSE(f.Save(""));
  // Loaded again from disk, so this counts the records that were really saved: the 13 of Rich.
  EXPECT_EQ(File::Load(path)->PendingChanges(), 13);
  auto taken = fakesafari::Drain(path);
  ASSERT_TRUE(taken);
  EXPECT_EQ(*taken, 13);
  // A new load is needed because Drain changed the file on disk, while f still holds the state
  // from before it.
  File g = *File::Load(path);
  EXPECT_EQ(g.PendingChanges(), 0);
  // The new bookmark can now be removed with a Delete that carries Safari's data.
  std::string inside;
  // The mapping is keyed by browser ID, so finding the bookmark the plan called sb takes a scan
  // over the values.
  for (const auto& [browser, sync] : m)
    if (sync == "sb") inside = browser;
  r = g.Apply(PlanResult{{Op{.Kind = "remove", .BrowserID = inside}}}, m);
  ASSERT_FALSE(r.err);
  // One record shows that the item now counts as uploaded. Were its Add still queued, removing it
  // would withdraw that Add, as the Queued script expects for "Root leaf".
  EXPECT_EQ(r.queued, 1);
  std::string q = QueueLines(g.Root());
  EXPECT_TRUE(
      q.starts_with("Token=NEW Type=Delete BookmarkType=Leaf BookmarkUUID=NEW BookmarkServerID=NEW "
                    "DeletedBookmarkSyncData={\"data\":"))
      << q;
}

}  // namespace
}  // namespace vn::safaribm
