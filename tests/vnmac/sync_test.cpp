// The bookmark sync end to end: two vantrel-core processes (and a third device through the
// sync core in this process) against the loopback test account server, with a stand-in for
// Safari that edits the bookmarks files and uploads their iCloud change queue.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "client/collection.h"
#include "cmd/vn-mac/core.h"
#include "cmd/vn-mac/state.h"
#include "cmd/vn-mac/sync.h"
#include "extcore/facade.h"
#include "extcore/secret.h"
#include "safari.h"
#include "server.h"
#include "testing/faultfs/fault_fs.h"

namespace vn::mac::testing {
namespace {

int64_t Int(const json::Value& v, std::string_view key) { return At(v, key).AsInt64().value_or(-1); }

// The listed items of a bookmarks file without their IDs, so two Macs' files compare.
std::string Shape(const std::string& path) {
  auto l = fakesafari::Read(path);
  if (!l) return "<" + l.error().Message() + ">";
  static const std::regex id(R"re("id":"[^"]*",)re");
  return std::regex_replace(fakesafari::ListedJSON(l->root), id, "");
}

std::map<std::string, plist::Value> UnlistedOf(const std::string& path) {
  auto l = fakesafari::Read(path);
  EXPECT_TRUE(l.has_value());
  return l ? fakesafari::Unlisted(l->root) : std::map<std::string, plist::Value>{};
}

// The keys of `before` that are gone from `after` or hold another value there.
std::vector<std::string> Changed(const std::map<std::string, plist::Value>& before,
                                 const std::map<std::string, plist::Value>& after) {
  std::vector<std::string> out;
  for (const auto& [k, v] : before)
    if (!after.contains(k) || !plist::DeepEqual(v, after.at(k))) out.push_back(k);
  return out;
}

int QueueLen(const std::string& path) {
  auto f = safaribm::File::Load(path);
  return f ? f->PendingChanges() : -1;
}

// One Mac: its folders and its vantrel-core.
struct Mac {
  std::string name;
  std::string dir;
  std::unique_ptr<CoreProc> core;
  json::Value device;

  std::string plist() const { return dir + "/Safari/Bookmarks.plist"; }
  std::string state() const { return dir + "/state"; }
  json::Value Rpc(std::string_view method, std::string_view params = {}) { return core->Rpc(method, params); }
  // A sync that must succeed; its result.
  json::Value Sync(bool confirm = false) {
    json::Value a = core->Rpc("sync", confirm ? R"({"confirmDeletes":true})" : "");
    EXPECT_EQ(ErrorOf(a), "ok") << name;
    return At(a, "result");
  }
};

class SyncTest : public ServerTest {
 protected:
  std::string words, kit;

  std::string Host() const { return server.url.substr(server.url.find("//") + 2); }

  std::unique_ptr<Mac> Start(const std::string& name, int batch = 50) {
    auto m = std::make_unique<Mac>();
    m->name = name;
    m->dir = tmp / name;
    std::filesystem::create_directories(m->dir + "/Safari");
    m->core = std::make_unique<CoreProc>(std::vector<std::string>{"-dir", m->state(), "-safari", m->dir + "/Safari",
                                                                  "-api", server.url, "-pow", std::to_string(kTestPoW),
                                                                  "-batch", std::to_string(batch)});
    return m;
  }
  void Restart(Mac& m, int batch = 50) {
    EXPECT_EQ(m.core->Finish(), 0);
    m.core = std::make_unique<CoreProc>(std::vector<std::string>{"-dir", m.state(), "-safari", m.dir + "/Safari",
                                                                 "-api", server.url, "-pow", std::to_string(kTestPoW),
                                                                 "-batch", std::to_string(batch)});
  }
  void NewSecret(Mac& m) {
    json::Value r = At(m.Rpc("newSecret"), "result");
    words.clear();
    for (const auto& w : At(r, "words").items()) words += (words.empty() ? "" : " ") + w.AsString();
    kit = At(r, "kit").AsString();
  }
  void Enrol(Mac& m, std::string_view method, std::string_view secret, bool replace = false) {
    json::Value a = m.Rpc(method, R"({"secret":)" + Quoted(secret) + R"(,"name":)" + Quoted("Mac " + m.name) +
                                      R"(,"replace":)" + (replace ? "true" : "false") + "}");
    ASSERT_EQ(ErrorOf(a), "ok");
    m.device = At(At(a, "result"), "device");
  }
  // A with an account made from a fresh secret.
  std::unique_ptr<Mac> Creator(const std::vector<SafariItem>& bar, const std::vector<SafariItem>& other,
                               std::string_view icloud = "off", int batch = 50, const SafariExtras& ex = {}) {
    auto a = Start("a", batch);
    EXPECT_FALSE(WriteSafari(a->plist(), bar, other, icloud, ex));
    NewSecret(*a);
    Enrol(*a, "create", words);
    return a;
  }

  // A third device, through the sync core in this process.
  struct Third {
    client::Device dev;
    client::Client base;
    std::optional<extcore::TreeState> st;
  };
  Third JoinThird() {
    Third t;
    t.base.BaseURL = server.url;
    t.base.Host = Host();
    auto secret = extcore::ParseSecret(words);
    EXPECT_TRUE(secret.has_value());
    auto dev = t.base.Join(Context::Background(), extcore::NewCollections(), *secret);
    EXPECT_TRUE(dev.has_value()) << (dev ? "" : dev.error().Message());
    if (dev) t.dev = std::move(*dev);
    return t;
  }
  // Syncs the third device's bookmarks after `edit` changed its copy of the server's tree.
  tree::Tree ThirdSync(Third& t, const std::function<void(tree::Tree&)>& edit = nullptr) {
    auto coll = t.dev.Collection(t.base, extcore::kCollectionBookmarks);
    if (t.st) coll.Restore(*t.st);
    auto remote = coll.Remote(Context::Background());
    EXPECT_TRUE(remote.has_value()) << (remote ? "" : remote.error().Message());
    if (!remote) return tree::New();
    tree::Tree local = remote->Clone();
    if (edit) edit(local);
    auto out = coll.Sync(Context::Background(), local);
    EXPECT_TRUE(out.has_value()) << (out ? "" : out.error().Message());
    t.st = coll.State();
    return out ? out->Merged.Clone() : tree::New();
  }
};

// Titles of a tree folder's children, in order.
std::vector<std::string> Titles(const tree::Tree& t, const std::string& folder) {
  std::vector<std::string> out;
  auto f = t.Get(folder);
  if (!f) return out;
  for (const auto& c : f->Children) {
    auto n = t.Get(c);
    out.push_back(n->Kind == tree::Kind::Separator ? "---" : n->Title);
  }
  return out;
}

TEST_F(SyncTest, CreateFirstSyncAndJoinWithThePastedCode) {
  auto a = Creator({Leaf("A-APPLE", "Apple", "https://apple.com/"), Leaf("A-BBC", "BBC", "https://bbc.co.uk/")},
                   Folders(9, 3, "a"), "ok");
  auto unlisted = UnlistedOf(a->plist());
  std::string bytes = ReadText(a->plist());

  // Everything listed goes up; nothing needs writing back.
  json::Value r = a->Sync();
  EXPECT_EQ(Text(r), R"({"status":"ok","bookmarks":11,"changedSafari":0,"changedCloud":14,"triggerSafari":false,)"
                     R"("conflicts":0})");
  EXPECT_EQ(server.Count("/v1/commit"), 2);  // bookmarks, then the device name in "meta"
  EXPECT_EQ(ReadText(a->plist()), bytes);
  json::Value st = At(a->Rpc("status"), "result");
  EXPECT_EQ(Text(At(st, "lastResult")), Text(r));
  EXPECT_FALSE(At(st, "lastSync").is_null());

  // B holds BBC in its bar already (same place, same URL) and a bookmark of its own; joins
  // with the recovery code pasted over three lines.
  auto b = Start("b");
  ASSERT_FALSE(WriteSafari(
      b->plist(), {Leaf("B-BBC", "BBC", "https://bbc.co.uk/"), Leaf("B-OWN", "Own", "https://own/")}, {}, "off"));
  std::string pasted = "Here is my code:\n" + kit.substr(0, 20) + "\n  " + kit.substr(20, 25) + "\r\n" + kit.substr(45);
  Enrol(*b, "join", pasted);
  EXPECT_EQ(At(b->device, "Account").AsString(), At(a->device, "Account").AsString());
  r = b->Sync();
  EXPECT_EQ(Int(r, "bookmarks"), 12);
  EXPECT_EQ(Int(r, "changedSafari"), 13);  // Apple, three folders with nine bookmarks
  EXPECT_EQ(Int(r, "changedCloud"), 2);    // BBC matched the account's; Own is new

  // A takes up Own: written with iCloud on, so Safari is asked to push.
  r = a->Sync();
  EXPECT_EQ(Int(r, "changedSafari"), 1);
  EXPECT_EQ(Text(At(r, "triggerSafari")), "true");
  EXPECT_EQ(Shape(a->plist()), Shape(b->plist()));
  EXPECT_EQ(Shape(a->plist()).find("BBC"), Shape(a->plist()).rfind("BBC"));  // not duplicated
  // The Reading List, the hidden item and the unknown keys are as they were.
  EXPECT_GE(unlisted.size(), 5u);
  EXPECT_EQ(Changed(unlisted, UnlistedOf(a->plist())), std::vector<std::string>{});
  EXPECT_EQ(QueueLen(a->plist()), 1);
}

TEST_F(SyncTest, BatchesCountDownAcrossDrainsAndKeepTheUsersEditsMeanwhile) {
  // B's bar: four bookmarks, a folder with one bookmark, a folder with twelve: 19 creates for
  // A, which writes five edits per sync.
  auto a = Creator({}, {}, "ok", 5, SafariExtras{false, false, false, {}});
  a->Sync();
  auto b = Start("b");
  std::vector<SafariItem> bar;
  for (int i = 0; i < 4; i++)
    bar.push_back(Leaf("X" + std::to_string(i), "X" + std::to_string(i), "https://x" + std::to_string(i) + "/"));
  bar.push_back(Folder("B-G", "Gone soon", {Leaf("G1", "G1", "https://g1/")}));
  std::vector<SafariItem> kids;
  for (int i = 0; i < 12; i++)
    kids.push_back(Leaf("K" + std::to_string(i), "K" + std::to_string(i), "https://k" + std::to_string(i) + "/"));
  bar.push_back(Folder("B-F", "Twelve", kids));
  ASSERT_FALSE(WriteSafari(b->plist(), bar, {}, "off", SafariExtras{false, false, false, {}}));
  Enrol(*b, "join", words);
  b->Sync();

  json::Value r = a->Sync();
  EXPECT_EQ(Int(r, "pending"), 14);
  EXPECT_EQ(Int(r, "changedSafari"), 5);
  EXPECT_EQ(Int(r, "bookmarks"), 17);
  EXPECT_EQ(Int(At(a->Rpc("status"), "result"), "pending"), 14);

  // Until Safari sends its queue, nothing is written.
  std::string bytes = ReadText(a->plist());
  r = a->Sync();
  EXPECT_EQ(Text(r), R"({"status":"ok","bookmarks":0,"changedSafari":0,"changedCloud":0,"triggerSafari":false,)"
                     R"("conflicts":0,"pending":14,"waiting":true})");
  EXPECT_EQ(ReadText(a->plist()), bytes);

  // Meanwhile the user deletes the folder "Gone soon" (written, still empty) and adds a
  // bookmark of their own.
  ASSERT_TRUE(fakesafari::Drain(a->plist()).has_value());
  std::string gone_id;
  for (const auto& n : safaribm::File::Load(a->plist())->Nodes())
    if (n.Title == "Gone soon") gone_id = n.ID;
  ASSERT_FALSE(gone_id.empty());
  ASSERT_FALSE(RemoveItem(a->plist(), gone_id));
  ASSERT_FALSE(AddItem(a->plist(), "BAR-UUID", Leaf("MINE", "Mine", "https://mine/")));

  std::vector<int64_t> pending;
  for (int i = 0; i < 6; i++) {
    r = a->Sync();
    if (At(r, "pending").is_null()) break;
    pending.push_back(Int(r, "pending"));
    ASSERT_TRUE(fakesafari::Drain(a->plist()).has_value());
  }
  // The folder is not made again, nor G1 in it; "Mine" is not removed. The batches end once
  // one has written all that was left.
  ASSERT_EQ(pending.size(), 3u);
  EXPECT_EQ(pending.front(), 8);
  EXPECT_EQ(pending.back(), 0);
  EXPECT_TRUE(At(At(a->Rpc("status"), "result"), "pending").is_null());
  std::string shape = Shape(a->plist());
  EXPECT_EQ(shape.find("Gone soon"), std::string::npos);
  EXPECT_EQ(shape.find("G1"), std::string::npos);
  EXPECT_NE(shape.find("Mine"), std::string::npos);
  EXPECT_NE(shape.find("K11"), std::string::npos);

  // The plan ended with a full merge that sent both edits to the account.
  EXPECT_EQ(Int(r, "changedCloud"), 3);  // the folder, G1, Mine
  b->Sync();
  EXPECT_EQ(Shape(b->plist()), Shape(a->plist()));
}

TEST_F(SyncTest, ConcurrentEditsConvergeWithConflictsCounted) {
  auto a = Creator({Leaf("A1", "One", "https://one/"), Leaf("A2", "Two", "https://two/")}, {}, "off");
  a->Sync();
  auto b = Start("b");
  ASSERT_FALSE(WriteSafari(b->plist(), {}, {}, "off"));
  Enrol(*b, "join", words);
  b->Sync();
  std::string b_one;
  for (const auto& n : safaribm::File::Load(b->plist())->Nodes())
    if (n.Title == "One") b_one = n.ID;

  ASSERT_FALSE(Retitle(a->plist(), "A1", "One by A"));
  ASSERT_FALSE(AddItem(a->plist(), "BAR-UUID", Leaf("A3", "Three", "https://three/")));
  ASSERT_FALSE(Retitle(b->plist(), b_one, "One by B"));
  ASSERT_FALSE(AddItem(b->plist(), "BAR-UUID", Leaf("B4", "Four", "https://four/")));

  EXPECT_EQ(Int(a->Sync(), "conflicts"), 0);
  json::Value r = b->Sync();
  EXPECT_EQ(Int(r, "conflicts"), 1);
  EXPECT_EQ(Int(r, "changedCloud"), 2);
  a->Sync();
  EXPECT_EQ(Shape(a->plist()), Shape(b->plist()));
  // The title first committed to the server is kept.
  EXPECT_NE(Shape(a->plist()).find("One by A"), std::string::npos);
}

TEST_F(SyncTest, MassDeletionAsksOnBothSidesThenGoesInBatches) {
  auto a = Creator({}, Folders(40, 10, "a"), "off");
  a->Sync();
  auto b = Start("b", 5);
  ASSERT_FALSE(WriteSafari(b->plist(), {}, {}, "ok", SafariExtras{false, false, false, {}}));
  Enrol(*b, "join", words);
  // B's first sync writes 44 items in batches of five.
  for (int i = 0; i < 20; i++) {
    json::Value r = b->Sync();
    ASSERT_TRUE(fakesafari::Drain(b->plist()).has_value());
    if (At(r, "pending").is_null() && !At(r, "waiting").AsBool()) break;
  }
  ASSERT_EQ(Shape(b->plist()), Shape(a->plist()));

  // A deletes 25 of the 40 bookmarks: two whole folders and five more.
  ASSERT_FALSE(RemoveItem(a->plist(), "Fa0"));
  ASSERT_FALSE(RemoveItem(a->plist(), "Fa1"));
  for (int i = 20; i < 25; i++) ASSERT_FALSE(RemoveItem(a->plist(), "Ba" + std::to_string(i)));
  int commits = server.Count("/v1/commit");
  json::Value r = a->Sync();
  EXPECT_EQ(Text(r), R"({"status":"confirm","deletes":25,"bookmarks":0,"changedSafari":0,"changedCloud":0,)"
                     R"("triggerSafari":false,"conflicts":0})");
  EXPECT_EQ(server.Count("/v1/commit"), commits);
  r = a->Sync(true);
  EXPECT_EQ(Text(At(r, "status")), R"("ok")");
  EXPECT_EQ(Int(r, "bookmarks"), 15);
  EXPECT_EQ(server.Count("/v1/commit"), commits + 1);

  // B asks before removing anything.
  std::string before = ReadText(b->plist());
  r = b->Sync();
  EXPECT_EQ(Text(At(r, "status")), R"("confirm")");
  EXPECT_EQ(Int(r, "deletes"), 25);
  EXPECT_EQ(Int(r, "bookmarks"), 15);
  EXPECT_EQ(ReadText(b->plist()), before);

  // Then removes in batches of at most five queued records, each removed item leaving one
  // "Delete" record in Safari's queue (folders are emptied before they go).
  auto records = [&](std::string_view type) {
    auto l = fakesafari::Read(b->plist());
    std::string dump = fakesafari::Dump(l->root, l->format);
    std::string q = dump.substr(dump.find("\"queue\""));
    int n = 0;
    std::string needle = "\"Type\":\"" + std::string(type) + "\"";
    for (size_t at = q.find(needle); at != std::string::npos; at = q.find(needle, at + 1)) n++;
    return n;
  };
  int deletes = 0, rounds = 0;
  for (bool confirm = true; rounds < 20; rounds++, confirm = false) {
    r = b->Sync(confirm);
    EXPECT_LE(QueueLen(b->plist()), 5);
    deletes += records("Delete");
    ASSERT_TRUE(fakesafari::Drain(b->plist()).has_value());
    if (At(r, "pending").is_null()) break;
  }
  EXPECT_EQ(deletes, 27);  // 25 bookmarks and two folders
  EXPECT_GE(rounds, 6);
  EXPECT_EQ(Shape(b->plist()), Shape(a->plist()));
}

TEST_F(SyncTest, ASeparatorFromAnotherDeviceKeepsItsPlaceAndStaysOutOfSafari) {
  auto a = Creator({Leaf("A1", "One", "https://one/"), Leaf("A2", "Two", "https://two/")}, {}, "off");
  a->Sync();
  Third t = JoinThird();
  tree::Tree seen = ThirdSync(t, [](tree::Tree& tr) {
    ASSERT_FALSE(tr.Add("toolbar", 1, tree::Node{"SEP1", tree::Kind::Separator, "", "", {}}));
  });
  ASSERT_EQ(Titles(seen, "toolbar"), (std::vector<std::string>{"One", "---", "Two"}));

  std::string before = Shape(a->plist());
  a->Sync();
  EXPECT_EQ(Shape(a->plist()), before);
  EXPECT_EQ(ReadText(a->plist()).find("SEP1"), std::string::npos);
  // A's next edit goes up with the separator still between One and Two.
  ASSERT_FALSE(AddItem(a->plist(), "BAR-UUID", Leaf("A3", "Three", "https://three/")));
  a->Sync();
  EXPECT_EQ(Titles(ThirdSync(t), "toolbar"), (std::vector<std::string>{"One", "---", "Two", "Three"}));
}

TEST_F(SyncTest, DevicesListsEveryMemberWithThisOneFirst) {
  auto a = Creator({}, {}, "off");
  a->Sync();
  auto b = Start("b");
  ASSERT_FALSE(WriteSafari(b->plist(), {}, {}, "off"));
  Enrol(*b, "join", words);
  b->Sync();
  JoinThird();
  json::Value r = b->Rpc("devices");
  ASSERT_EQ(ErrorOf(r), "ok");
  const auto& rows = At(At(r, "result"), "devices").items();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(At(rows[0], "name").AsString(), "Mac b");
  EXPECT_EQ(Text(At(rows[0], "thisDevice")), "true");
  EXPECT_EQ(At(rows[1], "name").AsString(), "Mac a");
  EXPECT_EQ(At(rows[2], "name").AsString(), "Unnamed device");
  for (const auto& row : rows) EXPECT_FALSE(At(row, "added").is_null());
}

TEST_F(SyncTest, RestartUnlockAndSealedBackupsOfThePreviousFile) {
  auto a = Creator({}, {}, "off");
  a->Sync();
  auto b = Start("b");
  ASSERT_FALSE(WriteSafari(b->plist(), {}, {}, "off"));
  Enrol(*b, "join", words);
  b->Sync();

  std::vector<std::string> versions;
  for (int i = 0; i < 7; i++) {
    ASSERT_FALSE(
        AddItem(a->plist(), "BAR-UUID", Leaf("N" + std::to_string(i), "N", "https://n" + std::to_string(i) + "/")));
    a->Sync();
    versions.push_back(ReadText(b->plist()));
    if (i == 2) {
      // A restart leaves B locked until the application hands the identity back.
      Restart(*b);
      EXPECT_EQ(ErrorOf(b->Rpc("sync")), "-32000 locked: Vantrel is locked. Unlock it to sync.");
      ASSERT_EQ(ErrorOf(b->Rpc("unlock", R"({"device":)" + Text(b->device) + "}")), "ok");
    }
    EXPECT_EQ(Int(b->Sync(), "changedSafari"), 1);
  }
  // At most five backups, each sealed, each opening to a file B had before a write.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(b->state() + "/backups"))
    names.push_back(e.path().filename().string());
  EXPECT_LE(names.size(), 5u);
  EXPECT_GE(names.size(), 1u);
  auto id = json::Decode<Identity>(Text(b->device));
  auto key = StateKeyOf(*id);
  for (const auto& n : names) {
    ASSERT_TRUE(n.ends_with(".plist.enc")) << n;
    auto opened = OpenBytes(*key, kBackupLabel, id->Account, [&] {
      std::string s = ReadText(b->state() + "/backups/" + n);
      return Bytes(s.begin(), s.end());
    }());
    ASSERT_TRUE(opened.has_value()) << n;
    std::string text(opened->begin(), opened->end());
    EXPECT_NE(std::find(versions.begin(), versions.end(), text), versions.end()) << n;
  }
}

TEST_F(SyncTest, JoinWithReplaceAsksBeforeAnyRemoval) {
  auto a = Creator({Leaf("A1", "One", "https://one/")}, {}, "off");
  a->Sync();
  auto b = Start("b");
  ASSERT_FALSE(
      WriteSafari(b->plist(), {Leaf("B1", "One", "https://one/"), Leaf("B2", "Mine", "https://mine/")}, {}, "off"));
  Enrol(*b, "join", words, true);
  json::Value r = b->Sync();
  EXPECT_EQ(Text(r), R"({"status":"confirm","deletes":1,"bookmarks":1,"changedSafari":0,"changedCloud":0,)"
                     R"("triggerSafari":false,"conflicts":0,"replace":true})");
  r = b->Sync(true);
  EXPECT_EQ(Text(At(r, "replace")), "true");
  EXPECT_EQ(Int(r, "changedSafari"), 1);
  EXPECT_EQ(Int(r, "changedCloud"), 0);
  EXPECT_EQ(Shape(b->plist()), Shape(a->plist()));
  // The replacement is over: the next sync is an ordinary one.
  EXPECT_TRUE(At(b->Sync(), "replace").is_null());
}

TEST_F(SyncTest, TwoThousandEditsWithICloudOffGoInOneSync) {
  auto a = Creator({}, Folders(2000, 100, "a"), "off");
  a->Sync();
  auto b = Start("b", 5);
  ASSERT_FALSE(WriteSafari(b->plist(), {}, {}, "off"));
  Enrol(*b, "join", words);
  json::Value r = b->Sync();
  EXPECT_EQ(Int(r, "changedSafari"), 2020);
  EXPECT_TRUE(At(r, "pending").is_null());
  EXPECT_EQ(Shape(b->plist()), Shape(a->plist()));
}

TEST_F(SyncTest, PasswordsOnLocksTheOldDeviceOutThenOffAndOnAgainLocally) {
  auto a = Creator({}, {}, "off");
  a->Sync();
  std::string old_id = json::Decode<Identity>(Text(a->device))->ID();
  json::Value r = a->Rpc("turnOnPasswords", R"({"secret":)" + Quoted(words) + "}");
  ASSERT_EQ(ErrorOf(r), "ok");
  json::Value fresh = At(At(r, "result"), "device");
  EXPECT_EQ(Text(At(fresh, "Collections")), R"(["bookmarks","meta","vault"])");
  EXPECT_EQ(Text(At(At(a->Rpc("status"), "result"), "passwords")), "true");

  Third t = JoinThird();
  auto epoch = [&] {
    auto log = t.dev.ClientFor(t.base).Log(Context::Background());
    EXPECT_TRUE(log.has_value());
    return log ? log->State.Epoch : 0u;
  };
  uint32_t epoch_before = epoch();
  r = a->Rpc("finishTurnOn");
  EXPECT_EQ(Text(At(r, "result")), R"({"ok":true,"pending":false})");
  // The old device is gone from the account, the keys moved on, and syncing goes on with the
  // new identity.
  auto members = t.dev.ClientFor(t.base).Devices(Context::Background());
  ASSERT_TRUE(members.has_value());
  EXPECT_FALSE(members->contains(old_id));
  EXPECT_GT(epoch(), epoch_before);
  ASSERT_FALSE(AddItem(a->plist(), "BAR-UUID", Leaf("A1", "One", "https://one/")));
  EXPECT_EQ(Int(a->Sync(), "bookmarks"), 1);

  // Off is local; on again with the words needs no server request.
  EXPECT_EQ(Text(At(a->Rpc("turnOffPasswords"), "result")), R"({"ok":true})");
  EXPECT_EQ(Text(At(At(a->Rpc("status"), "result"), "passwords")), "false");
  size_t requests = server->Requests().size();
  r = a->Rpc("turnOnPasswords", R"({"secret":)" + Quoted(kit) + "}");
  EXPECT_EQ(Text(At(At(r, "result"), "device")), Text(fresh));
  EXPECT_EQ(server->Requests().size(), requests);
  EXPECT_EQ(Text(At(At(a->Rpc("status"), "result"), "passwords")), "true");
}

TEST_F(SyncTest, ALockOutThatFailsIsRetriedByTheNextSync) {
  auto a = Creator({}, {}, "off");
  a->Sync();
  std::string old_id = json::Decode<Identity>(Text(a->device))->ID();
  ASSERT_EQ(ErrorOf(a->Rpc("turnOnPasswords", R"({"secret":)" + Quoted(words) + "}")), "ok");
  server->FailNext("*", 1, 503, "unavailable");
  EXPECT_EQ(Text(At(a->Rpc("finishTurnOn"), "result")), R"({"ok":true,"pending":true})");
  EXPECT_NE(a->core->LogMatching("^passwords: "), "<none>");
  a->Sync();
  Third t = JoinThird();
  auto members = t.dev.ClientFor(t.base).Devices(Context::Background());
  ASSERT_TRUE(members.has_value());
  EXPECT_FALSE(members->contains(old_id));
  EXPECT_EQ(Text(At(a->Rpc("finishTurnOn"), "result")), R"({"ok":true,"pending":false})");
}

TEST_F(SyncTest, TamperedServerDataIsRefusedAndNothingIsKept) {
  auto a = Creator({Leaf("A1", "One", "https://one/")}, {}, "off");
  a->Sync();
  auto b = Start("b");
  ASSERT_FALSE(WriteSafari(b->plist(), {}, {}, "off"));
  Enrol(*b, "join", words);
  std::string before = ReadText(b->plist());
  server->AlterBlobNext();
  EXPECT_EQ(ErrorOf(b->Rpc("sync")),
            "-32000 server: Data from Vantrel's server failed verification, so Vantrel didn't use it.");
  EXPECT_EQ(ReadText(b->plist()), before);
  EXPECT_EQ(Int(b->Sync(), "changedSafari"), 1);
}

// Rewrites Safari's file (as Safari does) each time the sync opens its temporary file, as
// many times as asked.
class RewritingFS : public FaultFileSystem {
 public:
  int rewrites = 0;
  Result<std::unique_ptr<WritableFile>> OpenWrite(const std::string& path, WriteMode how, mode_t mode) override {
    if (rewrites > 0 && path.find("/.Bookmarks.plist.") != std::string::npos) {
      rewrites--;
      std::string real = path.substr(0, path.rfind('/')) + "/Bookmarks.plist";
      EXPECT_FALSE(fakesafari::Edit(real, [](plist::Dict&) {}));
    }
    return FaultFileSystem::OpenWrite(path, how, mode);
  }
};

TEST_F(SyncTest, SafariRewritingItsFileIsRetriedThreeTimes) {
  FixedClock clock;
  std::vector<std::string> logs;
  Logger log{[&](std::string_view l) { logs.emplace_back(l); }, clock};
  RewritingFS fs;
  Deps deps;
  deps.fs = &fs;
  std::string safari = tmp / "m/Safari";
  std::filesystem::create_directories(safari);
  ASSERT_FALSE(WriteSafari(safari + "/Bookmarks.plist", {}, {}, "off"));
  auto core = Core::New(tmp / "m/state", Config{server.url, Host(), kTestPoW}, safari, log, deps);
  ASSERT_TRUE(core.has_value());
  auto call = [&](std::string_view method, std::string params) {
    CallResult r = (*core)->Call(Context::Background(), method, params);
    return r.error ? r.error->kind : r.result;
  };
  extcore::Secret secret = extcore::NewSecret(SystemRandom());
  for (const auto& w : secret.Words) words += w + " ";
  ASSERT_NE(call("create", R"({"secret":)" + Quoted(words) + "}"), "server");
  call("sync", "{}");
  Third t = JoinThird();
  for (int added = 1; added <= 2; added++) {
    ThirdSync(t, [&](tree::Tree& tr) {
      ASSERT_FALSE(tr.Add(
          "toolbar", 0,
          tree::Node{
              "T" + std::to_string(added), tree::Kind::Bookmark, "T", "https://t" + std::to_string(added) + "/", {}}));
    });
    State before = (*core)->state();
    logs.clear();
    fs.rewrites = added == 1 ? 3 : 4;
    std::string r = call("sync", "{}");
    int retried = 0;
    for (const auto& l : logs)
      retried += l.find("sync: Safari wrote Bookmarks.plist meanwhile; retrying") != std::string::npos;
    if (added == 1) {
      EXPECT_NE(r.find("\"changedSafari\":1"), std::string::npos) << r;
      EXPECT_EQ(retried, 3);
    } else {
      EXPECT_EQ(r, "conflict");
      EXPECT_EQ(retried, 3);
      EXPECT_EQ((*core)->state(), before);  // nothing saved
    }
  }
}

TEST_F(SyncTest, PasswordsSwitchRefusals) {
  auto a = Creator({}, {}, "off");
  struct Case {
    std::string method, params, want;
  };
  const Case cases[] = {
      {"turnOnPasswords", R"({"secret":"  \n "})", "-32602 : Enter your 24 recovery words."},
      {"turnOnPasswords", R"({"secret":"apple banana"})",
       "-32602 : Those aren't valid Vantrel recovery words. Check each word and try again."},
      {"turnOffPasswords", "", "ok"},
      {"finishTurnOn", "", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorOf(a->Rpc(c.method, c.params)), c.want) << c.method;
  EXPECT_EQ(Text(At(At(a->Rpc("finishTurnOn"), "result"), "pending")), "false");
  // Words of another account.
  auto secret = extcore::NewSecret(SystemRandom());
  std::string other;
  for (const auto& w : secret.Words) other += w + " ";
  EXPECT_EQ(ErrorOf(a->Rpc("turnOnPasswords", R"({"secret":)" + Quoted(other) + "}")),
            "-32602 : Those words are for a different Vantrel account.");
  EXPECT_EQ(Text(At(At(a->Rpc("status"), "result"), "passwords")), "false");
}

TEST_F(SyncTest, SyncNeedsAnAccountAndTheIdentityAndStopsWhileICloudIsBusy) {
  auto m = Start("m");
  EXPECT_EQ(ErrorOf(m->Rpc("sync")), "-32000 no-account: This Mac isn't set up with a Vantrel account yet.");
  EXPECT_EQ(ErrorOf(m->Rpc("devices")), "-32000 no-account: This Mac isn't set up with a Vantrel account yet.");
  auto a = Creator({}, {}, "busy");
  EXPECT_EQ(ErrorOf(a->Rpc("sync")),
            "-32000 icloud-busy: Safari is still setting up iCloud Bookmarks. Vantrel will continue when it's "
            "finished.");
  // With Safari syncing off the file is not read at all.
  std::filesystem::remove(a->plist());
  ASSERT_EQ(ErrorOf(a->Rpc("setSafariOff", R"({"off":true})")), "ok");
  EXPECT_EQ(Text(a->Sync()), R"({"status":"ok","bookmarks":0,"changedSafari":0,"changedCloud":0,)"
                             R"("triggerSafari":false,"conflicts":0})");
  EXPECT_TRUE(At(At(a->Rpc("status"), "result"), "lastSync").is_null());
}

}  // namespace
}  // namespace vn::mac::testing
