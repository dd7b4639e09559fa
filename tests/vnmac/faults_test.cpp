// The bookmark sync through the faults a new user's Macs meet: kills and full disks at the writes
// of a sync, answers lost on the network, edits made between the batches of a plan, a second
// launch on the same state folder, a clock set back, and Safari files the sync must not choke
// on. Every case runs the real program over its pipes (the fault-injecting build where a write
// must fail or end it) against the loopback account server and the Safari stand-in.
#include <gtest/gtest.h>

#include <filesystem>

#include "cmd/vn-mac/core.h"
#include "cmd/vn-mac/state.h"
#include "macs.h"

namespace vn::mac::testing {
namespace {

class FaultsTest : public MacsTest {
 protected:
  // A sync whose answer may never come (the program was killed): the raw answer line.
  static std::string RawSync(Mac& m) { return m.core->Call(R"({"jsonrpc":"2.0","id":1,"method":"sync"})"); }

  // Syncs the Mac until its plan is written and nothing waits for Safari, letting Safari send
  // its change queue between syncs; the last result. At most `rounds` syncs.
  json::Value SyncUntilSettled(Mac& m, int rounds = 12) {
    json::Value r;
    for (int i = 0; i < rounds; i++) {
      r = m.Sync();
      EXPECT_TRUE(fakesafari::Drain(m.plist()).has_value());
      if (At(r, "pending").is_null() && !At(r, "waiting").AsBool()) return r;
    }
    ADD_FAILURE() << m.name << " still has a plan pending after " << rounds << " syncs: " << Text(r);
    return r;
  }

  // After a kill: the program started again and handed the identity.
  void Relaunch(Mac& m, const std::string& faults = "") {
    m.core->Wait();
    Launch(m, faults);
    m.Unlock();
  }
};

// How often each URL is listed in a bookmarks file.
std::map<std::string, int> URLCounts(const std::string& path) {
  std::map<std::string, int> out;
  auto f = safaribm::File::Load(path);
  EXPECT_TRUE(f.has_value());
  if (!f) return out;
  for (const auto& n : f->Nodes())
    if (!n.URL.empty()) out[n.URL]++;
  return out;
}

// Titles of the listed items in a folder of a bookmarks file, in order.
std::vector<std::string> FolderTitles(const std::string& path, const std::string& folder_title) {
  std::vector<std::string> out;
  auto f = safaribm::File::Load(path);
  if (!f) return out;
  std::string folder = folder_title == "BookmarksBar" ? f->Bar() : IDOf(path, folder_title);
  std::vector<adapter::BrowserNode> nodes = f->Nodes();
  std::sort(nodes.begin(), nodes.end(), [](const auto& x, const auto& y) { return x.Index < y.Index; });
  for (const auto& n : nodes)
    if (n.ParentID == folder) out.push_back(n.Title);
  return out;
}

std::vector<SafariItem> Leaves(const std::string& tag, int from, int to) {
  std::vector<SafariItem> out;
  for (int i = from; i < to; i++) {
    std::string n = tag + std::to_string(i);
    out.push_back(Leaf(n, n, "https://" + n + ".example/"));
  }
  return out;
}

// The bar of the wedge: folders G, F and H, with F = [a, y1, y2, y3, b, x].
std::vector<SafariItem> WedgeBar() {
  return {Folder("G", "G", {Leaf("g0", "g0", "https://g0/")}),
          Folder("F", "F",
                 {Leaf("a", "a", "https://a/"), Leaf("y1", "y1", "https://y1/"), Leaf("y2", "y2", "https://y2/"),
                  Leaf("y3", "y3", "https://y3/"), Leaf("b", "b", "https://b/"), Leaf("x", "x", "https://x/")}),
          Folder("H", "H", {Leaf("h0", "h0", "https://h0/")})};
}

TEST_F(FaultsTest, BatchesEndAfterTheUserMovesOrDeletesANodeBetweenThem) {
  struct Case {
    int batch;
    bool remove;  // the user deletes x instead of moving it into G
  };
  int n = 0;
  for (Case c : {Case{3, false}, Case{3, true}, Case{50, false}, Case{50, true}}) {
    SCOPED_TRACE("batch " + std::to_string(c.batch) + (c.remove ? ", x deleted" : ", x moved"));
    std::string ta = "a" + std::to_string(n), tb = "b" + std::to_string(n++);
    auto a = Creator(WedgeBar(), {}, "ok", c.batch, SafariExtras{false, false, false, {}}, ta);
    a->Sync();
    auto b = Joiner({}, "off", 50, SafariExtras{false, false, false, {}}, tb);
    b->Sync();
    // B reorders F to [x, y1, y2, y3, a, b] and fills G and H: the first batch of A is G's.
    std::string bf = IDOf(b->plist(), "F");
    ASSERT_FALSE(MoveItem(b->plist(), IDOf(b->plist(), "x"), bf, 0));
    ASSERT_FALSE(MoveItem(b->plist(), IDOf(b->plist(), "a"), bf, 4));
    for (const SafariItem& it : Leaves("g", 1, 1 + c.batch))
      ASSERT_FALSE(AddItem(b->plist(), IDOf(b->plist(), "G"), it));
    for (const SafariItem& it : Leaves("h", 1, 4)) ASSERT_FALSE(AddItem(b->plist(), IDOf(b->plist(), "H"), it));
    b->Sync();

    json::Value r = a->Sync();
    ASSERT_GT(Int(r, "pending"), 0) << Text(r);
    ASSERT_TRUE(fakesafari::Drain(a->plist()).has_value());
    if (c.remove) {
      ASSERT_FALSE(RemoveItem(a->plist(), "x"));
    } else {
      ASSERT_FALSE(MoveItem(a->plist(), "x", "G", 0));
    }
    SyncUntilSettled(*a);
    b->Sync();
    a->Sync();
    EXPECT_EQ(Shape(a->plist()), Shape(b->plist()));
    EXPECT_EQ(FolderTitles(a->plist(), "F"), (std::vector<std::string>{"y1", "y2", "y3", "a", "b"}));
    std::vector<std::string> g = FolderTitles(b->plist(), "G");
    EXPECT_EQ(std::count(g.begin(), g.end(), "x"), c.remove ? 0 : 1);
    EXPECT_EQ(g.size(), static_cast<size_t>(1 + c.batch + (c.remove ? 0 : 1)));
  }
}

TEST_F(FaultsTest, AResumedBatchCutShortByAKillOrAFullDiskIsNeitherRepeatedNorLost) {
  struct Case {
    std::string name;
    std::string faults;  // the program's own unlock writes the state once before the sync
    bool killed;
  };
  const Case cases[] = {
      {"killed right after Safari's file was replaced", "kill-after:rename:/Bookmarks.plist:1", true},
      {"killed right before Safari's file was replaced", "kill-before:rename:/Bookmarks.plist:1", true},
      {"killed right after the state was replaced", "kill-after:rename:/state.json:2", true},
      {"disk full at the sync's first state write", "enospc:write:/.state-:2", false},
      {"disk full at the sync's second state write", "enospc:write:/.state-:3", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string ta = "a" + std::to_string(n), tb = "b" + std::to_string(n++);
    auto a = Creator({Leaf("k1", "k1", "https://k1/")}, {}, "ok", 3, SafariExtras{false, false, false, {}}, ta);
    a->Sync();
    auto b = Joiner({}, "off", 50, SafariExtras{false, false, false, {}}, tb);
    b->Sync();
    for (const SafariItem& it : Leaves("n", 1, 10)) ASSERT_FALSE(AddItem(b->plist(), "BAR-UUID", it));
    b->Sync();

    EXPECT_EQ(Int(a->Sync(), "pending"), 6);  // n1..n3 written
    ASSERT_TRUE(fakesafari::Drain(a->plist()).has_value());
    EXPECT_EQ(a->core->Finish(), 0);
    Launch(*a, c.faults);
    a->Unlock();
    if (c.killed) {
      EXPECT_EQ(RawSync(*a), "<none>");
      Relaunch(*a);
    } else {
      EXPECT_NE(ErrorOf(a->Rpc("sync")), "ok");
    }
    SyncUntilSettled(*a);
    b->Sync();
    a->Sync();
    for (const auto* m : {a.get(), b.get()}) {
      std::map<std::string, int> want{{"https://k1/", 1}};
      for (int i = 1; i < 10; i++) want["https://n" + std::to_string(i) + ".example/"] = 1;
      EXPECT_EQ(URLCounts(m->plist()), want) << m->name;
    }
    EXPECT_EQ(Shape(a->plist()), Shape(b->plist()));
  }
}

TEST_F(FaultsTest, AnUnlockWhoseSaveFailsLeavesTheStateAsItWas) {
  auto a =
      Creator({Leaf("k1", "k1", "https://k1/"), Leaf("k2", "k2", "https://k2/")},
              {Folder("F", "F", {Leaf("k3", "k3", "https://k3/")})}, "off", 50, SafariExtras{false, false, false, {}});
  a->Sync();
  auto b = Joiner({});
  b->Sync();
  EXPECT_EQ(a->core->Finish(), 0);
  Launch(*a, "enospc:write:/.state-:1");
  EXPECT_NE(ErrorOf(a->Rpc("unlock", R"({"device":)" + Text(a->device) + "}")), "ok");
  // Still locked, and nothing of the sealed state was lost.
  EXPECT_EQ(Text(At(At(a->Rpc("status"), "result"), "unlocked")), "false");
  EXPECT_EQ(ErrorOf(a->Rpc("sync")), "-32000 locked: Vantrel is locked. Unlock it to sync.");
  a->Unlock();

  // B moves k2 into F and deletes k1: A takes both up and has nothing of its own to send.
  ASSERT_FALSE(MoveItem(b->plist(), IDOf(b->plist(), "k2"), IDOf(b->plist(), "F"), 0));
  ASSERT_FALSE(RemoveItem(b->plist(), IDOf(b->plist(), "k1")));
  b->Sync();
  json::Value r = a->Sync();
  EXPECT_EQ(Int(r, "changedCloud"), 0) << Text(r);
  EXPECT_EQ(Int(r, "changedSafari"), 2) << Text(r);
  b->Sync();
  EXPECT_EQ(Shape(a->plist()), Shape(b->plist()));
  EXPECT_EQ(URLCounts(a->plist()), (std::map<std::string, int>{{"https://k2/", 1}, {"https://k3/", 1}}));
}

TEST_F(FaultsTest, ThisMacsOwnAcceptedCommitNeverRevertsItsLaterEdit) {
  enum Trigger { kKilledAfterCommit, kAnswerLost, kSafariStillSending };
  struct Case {
    std::string name;
    Trigger trigger;
  };
  const Case cases[] = {{"killed after the commit", kKilledAfterCommit},
                        {"the commit's answer lost", kAnswerLost},
                        {"Safari still sending its queue", kSafariStillSending}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool icloud = c.trigger == kSafariStillSending;
    std::string ta = "a" + std::to_string(n), tb = "b" + std::to_string(n++);
    auto a = Creator({Leaf("X", "x", "https://x/")}, {}, icloud ? "ok" : "off", 50,
                     SafariExtras{false, false, false, {}}, ta);
    a->Sync();
    auto b = Joiner({}, "off", 50, SafariExtras{false, false, false, {}}, tb);
    b->Sync();
    if (icloud) {
      // Something for A to write, so its sync has to wait for Safari.
      ASSERT_FALSE(AddItem(b->plist(), "BAR-UUID", Leaf("O", "other", "https://other/")));
      b->Sync();
    }

    // The user renames X; the sync commits the rename but keeps nothing of it.
    ASSERT_FALSE(Retitle(a->plist(), "X", "x2", icloud));
    switch (c.trigger) {
      case kKilledAfterCommit:
        EXPECT_EQ(a->core->Finish(), 0);
        Launch(*a, "kill-before:open:/.state-:2");
        a->Unlock();
        EXPECT_EQ(RawSync(*a), "<none>");
        Relaunch(*a);
        break;
      case kAnswerLost:
        server->LoseAnswerNext("/v1/commit", 1);
        EXPECT_NE(ErrorOf(a->Rpc("sync")), "ok");
        break;
      case kSafariStillSending:
        EXPECT_EQ(Text(At(a->Sync(), "waiting")), "true");
        ASSERT_TRUE(fakesafari::Drain(a->plist()).has_value());
        break;
    }
    ASSERT_EQ(server->Commits(At(a->device, "Account").AsString(), "bookmarks").size(), icloud ? 3u : 2u);

    // Then renames it again: the newer title is the one that stays, everywhere.
    ASSERT_FALSE(Retitle(a->plist(), "X", "x3", icloud));
    ASSERT_TRUE(fakesafari::Drain(a->plist()).has_value());
    json::Value r = SyncUntilSettled(*a);
    EXPECT_EQ(Int(r, "conflicts"), 0) << Text(r);
    b->Sync();
    EXPECT_EQ(FolderTitles(a->plist(), "BookmarksBar").front(), "x3");
    EXPECT_EQ(FolderTitles(b->plist(), "BookmarksBar").front(), "x3");
    EXPECT_EQ(Shape(a->plist()), Shape(b->plist()));
  }
}

TEST_F(FaultsTest, ASecondProgramOnTheSameStateFolderIsRefusedAtOnce) {
  auto a = Creator({}, {}, "off");
  CoreProc second({"-dir", a->state(), "-safari", a->dir + "/Safari", "-api", server.url});
  second.Send(R"({"jsonrpc":"2.0","id":1,"method":"version"})");
  EXPECT_EQ(second.Finish(), 1);
  EXPECT_EQ(second.RestOfStdout(), "");
  EXPECT_NE(second.Log().find("already running"), std::string::npos);
  // The first one goes on; once it has ended, the folder is free again.
  EXPECT_EQ(ErrorOf(a->Rpc("status")), "ok");
  EXPECT_EQ(a->core->Finish(), 0);
  Launch(*a);
  EXPECT_EQ(ErrorOf(a->Rpc("status")), "ok");
}

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

bool AnyStartsWith(const std::vector<std::string>& names, std::string_view prefix) {
  return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return n.starts_with(prefix); });
}

// A fresh run whose first sync gives the answer the state keeps from the last one saves only
// what a sync changes, in the settled file beside the state file. Killed on either side of
// that save, or out of disk there, or killed at its unlock right after the state file was
// written (so that the settled file of the run before names an older state file), the next run
// answers the same, and its state still opens (no temporary of the killed run is left behind).
TEST_F(FaultsTest, ASettledSyncKilledOrOutOfDiskAtItsSaveAnswersTheSameAfter) {
  auto a = Creator({Leaf("k1", "k1", "https://k1/"), Leaf("k2", "k2", "https://k2/")}, {}, "off");
  a->Sync();
  const std::string settled = Text(a->Sync());  // nothing changed: this answer is kept
  EXPECT_EQ(Text(a->Sync()), settled);          // and saved in the settled file
  struct Case {
    std::string faults;  // the run's unlock writes the state file once before the sync
    enum { Killed, Failed, KilledAtUnlock } end;
  };
  const Case cases[] = {
      {"kill-before:rename:/settled.json:1", Case::Killed},
      {"kill-after:rename:/settled.json:1", Case::Killed},
      {"kill-before:sync:/.state-:2", Case::Killed},
      {"enospc:write:/.state-:2", Case::Failed},
      {"kill-after:rename:/state.json:1", Case::KilledAtUnlock},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.faults);
    EXPECT_EQ(a->core->Finish(), 0);
    ASSERT_TRUE(std::filesystem::exists(a->state() + "/settled.json"));
    Launch(*a, c.faults);
    if (c.end == Case::KilledAtUnlock) {
      EXPECT_EQ(
          a->core->Call(R"({"jsonrpc":"2.0","id":1,"method":"unlock","params":{"device":)" + Text(a->device) + "}}"),
          "<none>");
      a->core->Wait();
      // The settled file of the run before stayed, naming the state file as it was then.
      EXPECT_TRUE(std::filesystem::exists(a->state() + "/settled.json"));
    } else {
      a->Unlock();
      if (c.end == Case::Killed) {
        EXPECT_EQ(RawSync(*a), "<none>");
        a->core->Wait();
      } else {
        EXPECT_NE(ErrorOf(a->Rpc("sync")), "ok");
        EXPECT_EQ(a->core->Finish(), 0);
      }
    }
    Launch(*a);
    a->Unlock();
    EXPECT_EQ(Text(a->Sync()), settled);
    EXPECT_EQ(Text(a->Sync()), settled);
    std::vector<std::string> names = Names(a->state());
    EXPECT_FALSE(AnyStartsWith(names, ".state-"));
  }
  EXPECT_EQ(URLCounts(a->plist()), (std::map<std::string, int>{{"https://k1/", 1}, {"https://k2/", 1}}));
}

TEST_F(FaultsTest, StaleTemporariesOfKilledRunsAreWipedAtStartUp) {
  auto a = Creator({Leaf("k1", "k1", "https://k1/")}, {}, "off");
  a->Sync();
  auto b = Joiner({});
  b->Sync();
  const std::string safari = a->dir + "/Safari";
  struct Kill {
    std::string faults, folder, prefix;
  };
  // Killed with the new Safari file written but not in place, then with the new state.
  const Kill kills[] = {{"kill-before:rename:/Bookmarks.plist:1", safari, ".Bookmarks.plist.vantrel-"},
                        {"kill-before:rename:/state.json:2", a->state(), ".state-"}};
  int i = 0;
  EXPECT_EQ(a->core->Finish(), 0);
  for (const Kill& k : kills) {
    SCOPED_TRACE(k.faults);
    std::string id = "n" + std::to_string(i++);
    ASSERT_FALSE(AddItem(b->plist(), "BAR-UUID", Leaf(id, id, "https://" + id + "/")));
    b->Sync();
    Launch(*a, k.faults);
    a->Unlock();
    EXPECT_EQ(RawSync(*a), "<none>");
    a->core->Wait();
    EXPECT_TRUE(AnyStartsWith(Names(k.folder), k.prefix));
  }
  // Names that are not the program's own temporaries, and one that is but is a link: only the
  // link itself may go.
  WriteText(tmp / "victim", "keep");
  std::filesystem::create_symlink(tmp / "victim", safari + "/.Bookmarks.plist.vantrel-0123456789ab");
  WriteText(safari + "/.Bookmarks.plist.other", "not ours");
  WriteText(a->state() + "/.state-copy.json", "not ours");

  Launch(*a);
  EXPECT_EQ(ErrorOf(a->Rpc("version")), "ok");
  EXPECT_EQ(Names(safari), (std::vector<std::string>{".Bookmarks.plist.other", "Bookmarks.plist"}));
  std::vector<std::string> state = Names(a->state());
  EXPECT_EQ(std::count_if(state.begin(), state.end(), [](const std::string& n) { return n.starts_with(".state-"); }),
            1);
  EXPECT_NE(std::find(state.begin(), state.end(), ".state-copy.json"), state.end());
  EXPECT_EQ(ReadText(tmp / "victim"), "keep");
  // Nothing the killed runs were writing is lost.
  a->Unlock();
  SyncUntilSettled(*a);
  EXPECT_EQ(Shape(a->plist()), Shape(b->plist()));
}

TEST_F(FaultsTest, ABackupWrittenAfterTheClockWentBackIsKept) {
  auto a = Creator({Leaf("k1", "k1", "https://k1/")}, {}, "off");
  a->Sync();
  auto b = Joiner({});
  b->Sync();
  // Five backups from a time the clock showed later than now.
  std::string backups = a->state() + "/backups";
  std::filesystem::create_directories(backups);
  for (int i = 0; i < 5; i++)
    WriteText(backups + "/Bookmarks-20991231T23595" + std::to_string(i) + ".000000000Z.plist.enc", "older");
  ASSERT_FALSE(AddItem(b->plist(), "BAR-UUID", Leaf("n", "n", "https://n/")));
  b->Sync();
  std::string before = ReadText(a->plist());
  EXPECT_EQ(Int(a->Sync(), "changedSafari"), 1);

  // Five remain, and the newest written (the file as it was before this sync) is one of them.
  std::vector<std::string> names = Names(backups);
  EXPECT_EQ(names.size(), 5u);
  auto id = json::Decode<Identity>(Text(a->device));
  ASSERT_TRUE(id.has_value());
  auto key = StateKeyOf(*id);
  ASSERT_TRUE(key.has_value());
  int opened = 0;
  for (const std::string& n : names) {
    std::string s = ReadText(backups + "/" + n);
    auto plain = OpenBytes(*key, kBackupLabel, id->Account, Bytes(s.begin(), s.end()));
    if (plain && std::string(plain->begin(), plain->end()) == before) opened++;
  }
  EXPECT_EQ(opened, 1) << ::testing::PrintToString(names);
}

TEST_F(FaultsTest, AnXMLFileTakesTitlesXMLCannotHoldAndKeepsSyncing) {
  auto a = Creator({Leaf("k1", "k1", "https://k1/")}, {}, "off");
  auto xml = fakesafari::Read(a->plist());
  ASSERT_TRUE(xml.has_value());
  ASSERT_FALSE(fakesafari::Write(a->plist(), xml->root, plist::Format::XML));
  a->Sync();
  auto b = Joiner({});
  b->Sync();
  // Titles with a control character and a noncharacter from a Mac whose file is binary.
  const std::string odd[] = {"bell\x07here", "unit\x1fsep",
                             "non\xEF\xBF\xBF"
                             "char"};
  for (int i = 0; i < 3; i++)
    ASSERT_FALSE(
        AddItem(b->plist(), "BAR-UUID", Leaf("o" + std::to_string(i), odd[i], "https://o" + std::to_string(i) + "/")));
  b->Sync();
  json::Value r = a->Sync();
  EXPECT_EQ(Int(r, "changedSafari"), 3) << Text(r);
  EXPECT_EQ(Shape(a->plist()), Shape(b->plist()));
  // Further changes both ways.
  ASSERT_FALSE(AddItem(b->plist(), "BAR-UUID", Leaf("later", "later", "https://later/")));
  b->Sync();
  EXPECT_EQ(Int(a->Sync(), "changedSafari"), 1);
  ASSERT_FALSE(AddItem(a->plist(), "BAR-UUID", Leaf("fromA", "fromA", "https://froma/")));
  a->Sync();
  EXPECT_EQ(Int(b->Sync(), "changedSafari"), 1);
  EXPECT_EQ(Shape(a->plist()), Shape(b->plist()));
  EXPECT_EQ(fakesafari::Read(a->plist())->format, plist::Format::Binary);
}

TEST_F(FaultsTest, ALoneSurrogateInATitleEndsTheSameOnBothMacs) {
  auto a = Creator({Leaf("s", "lone", "https://s/")}, {}, "off");
  // The title holds an unpaired UTF-16 surrogate, as a binary file can.
  ASSERT_FALSE(fakesafari::Edit(a->plist(), [](plist::Dict& r) {
    WithItem(r, "s", [](plist::Array& arr, size_t at) {
      arr[at]
          .AsDict()
          ->Find("URIDictionary")
          ->AsDict()
          ->Set("title", plist::Str{"lone\xED\xA0\x80", plist::StrForm::Utf16});
    });
  }));
  a->Sync();
  auto b = Joiner({});
  b->Sync();
  a->Sync();
  EXPECT_EQ(Shape(a->plist()), Shape(b->plist()));
  EXPECT_EQ(FolderTitles(a->plist(), "BookmarksBar").front(), "lone\uFFFD\uFFFD\uFFFD");
  // Once replaced, it stays put.
  EXPECT_EQ(Int(a->Sync(), "changedSafari"), 0);
  EXPECT_EQ(Int(b->Sync(), "changedSafari"), 0);
}

// Records of each type in the iCloud change queue of a bookmarks file.
std::map<std::string, int> QueuedTypes(const std::string& path) {
  std::map<std::string, int> out;
  auto l = fakesafari::Read(path);
  if (!l) return out;
  const plist::Dict* sync = l->root.AsDict()->Find("Sync") ? l->root.AsDict()->Find("Sync")->AsDict() : nullptr;
  const plist::Value* changes = sync ? sync->Find("Changes") : nullptr;
  if (!changes || !changes->AsArray()) return out;
  for (const plist::Value& c : *changes->AsArray()) out[*c.AsDict()->Find("Type")->AsString()]++;
  return out;
}

std::string WithoutPlace(std::string shape) {
  const std::string place = R"({"type":"bookmark","title":"Most visited","url":"place:sort=8"},)";
  if (size_t at = shape.find(place); at != std::string::npos) shape.erase(at, place.size());
  return shape;
}

TEST_F(FaultsTest, OnlyWhatTheUserDidReachesSafarisChangeQueue) {
  // A's bar: a place: bookmark among forty; iCloud on.
  std::vector<SafariItem> bar = Leaves("i", 0, 40);
  bar.insert(bar.begin() + 2, Leaf("P", "Most visited", "place:sort=8"));
  auto a = Creator(bar, {Folder("F", "F", Leaves("f", 0, 10))}, "ok", 50, SafariExtras{false, false, false, {}});
  // The first sync leaves the place: bookmark where it is and moves nothing.
  json::Value r = a->Sync();
  EXPECT_EQ(Int(r, "changedSafari"), 0) << Text(r);
  EXPECT_EQ(QueueLen(a->plist()), 0);
  auto b = Joiner({});
  b->Sync();

  struct Case {
    std::string name;
    std::function<void()> edit;  // on B
    int64_t changed;
    std::map<std::string, int> queued;
  };
  const std::string bp = b->plist();
  const Case cases[] = {
      {"one bookmark moved near the front of the bar",
       [&] { ASSERT_FALSE(MoveItem(bp, IDOf(bp, "i0"), "BAR-UUID", 3)); },
       1,
       {{"Modify", 1}}},
      {"one bookmark moved to the end",
       [&] { ASSERT_FALSE(MoveItem(bp, IDOf(bp, "i1"), "BAR-UUID", 40)); },
       1,
       {{"Modify", 1}}},
      {"the first three bookmarks of a folder removed",
       [&] {
         for (const char* t : {"f0", "f1", "f2"}) ASSERT_FALSE(RemoveItem(bp, IDOf(bp, t)));
       },
       3,
       {{"Delete", 3}}},
      {"a bookmark moved into a folder and one renamed",
       [&] {
         ASSERT_FALSE(MoveItem(bp, IDOf(bp, "i5"), IDOf(bp, "F"), 0));
         ASSERT_FALSE(Retitle(bp, IDOf(bp, "i6"), "six"));
       },
       2,
       {{"Modify", 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.edit();
    b->Sync();
    r = a->Sync();
    EXPECT_EQ(Int(r, "changedSafari"), c.changed) << Text(r);
    EXPECT_EQ(QueuedTypes(a->plist()), c.queued);
    ASSERT_TRUE(fakesafari::Drain(a->plist()).has_value());
    EXPECT_EQ(WithoutPlace(Shape(a->plist())), Shape(b->plist()));
  }
}

}  // namespace
}  // namespace vn::mac::testing
