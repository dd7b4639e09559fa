// Two Macs whose users keep editing while their programs are killed, at random moments of a sync
// and at the flushes and renames of the backup, Safari's file and the state, and started again
// (and unlocked) each time. Mac A has iCloud Bookmarks on and writes in batches of three, so
// plans span several syncs with the user's edits in between; Mac B has it off. In the end both
// hold exactly the bookmarks their users made: none lost, none twice, none back from the dead,
// and no file of a killed run left behind.
//
// Seeded: VN_CRASHLOOP_SEED picks another run (the seed is printed with any failure).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "macs.h"

namespace vn::mac::testing {
namespace {

// What a user made: each bookmark by URL, with its title and the title of its folder.
struct Made {
  std::string title;
  std::string folder;
  bool operator==(const Made&) const = default;
};
using Model = std::map<std::string, Made>;

// A Mac's Safari file in the same terms; a URL listed twice shows as "<twice>".
Model Listed(const std::string& path) {
  Model out;
  auto f = safaribm::File::Load(path);
  EXPECT_TRUE(f.has_value()) << path;
  if (!f) return out;
  std::map<std::string, std::string> folders;
  std::vector<adapter::BrowserNode> nodes = f->Nodes();
  for (const auto& n : nodes)
    if (n.Type == "folder") folders[n.ID] = n.Title;
  folders[f->Bar()] = "BookmarksBar";
  folders[f->RootID()] = "other";
  for (const auto& n : nodes) {
    if (n.URL.empty()) continue;
    Made m{n.Title, folders[n.ParentID]};
    if (!out.emplace(n.URL, m).second) out[n.URL].title = "<twice>";
  }
  return out;
}

std::string Describe(const Model& m) {
  std::string out;
  for (const auto& [url, made] : m) out += url + " \"" + made.title + "\" in " + made.folder + "\n";
  return out;
}

class CrashLoopTest : public MacsTest {
 protected:
  std::mt19937 rng;

  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
  bool Chance(int percent) { return Pick(100) < percent; }

  // Runs one sync of `m` that may be cut short; afterwards the program runs again, unlocked,
  // without faults.
  void SyncThroughAFault(Mac& m) {
    // The unlock after a launch writes the state once: rules on the state count it.
    static const char* const kPoints[] = {
        "kill-before:rename:/Bookmarks.plist:1",
        "kill-after:rename:/Bookmarks.plist:1",
        "kill-before:sync:/.Bookmarks.plist.vantrel-:1",
        "kill-before:sync:/backups/Bookmarks-:1",
        "kill-after:sync:/backups/Bookmarks-:1",
        "kill-before:rename:/state.json:2",
        "kill-after:rename:/state.json:2",
        "kill-after:rename:/state.json:3",
        "kill-before:sync:/.state-:3",
        "kill-after:syncdir:/Safari:1",
        "kill-before:rename:/settled.json:1",
        "kill-after:rename:/settled.json:1",
    };
    int mode = Pick(100);
    if (mode < 45) {
      json::Value a = m.Rpc("sync");
      EXPECT_EQ(ErrorOf(a), "ok") << m.name;
      return;
    }
    EXPECT_EQ(m.core->Finish(), 0);
    if (mode < 70) {
      // Killed at a moment of the sync chosen by the clock.
      Launch(m);
      m.Unlock();
      m.core->Send(R"({"jsonrpc":"2.0","id":1,"method":"sync"})");
      std::this_thread::sleep_for(std::chrono::milliseconds(Pick(250)));
      EXPECT_FALSE(m.core->proc().Signal(SIGKILL));
    } else {
      Launch(m, kPoints[Pick(std::size(kPoints))]);
      m.Unlock();
      std::string answer = m.core->Call(R"({"jsonrpc":"2.0","id":1,"method":"sync"})");
      if (answer != "<none>") {
        EXPECT_EQ(ErrorOf(*json::Parse(answer)), "ok") << m.name;
        EXPECT_EQ(m.core->Finish(), 0);
        Launch(m);
        m.Unlock();
        return;
      }
    }
    m.core->Wait();
    Launch(m);
    m.Unlock();
  }
};

TEST_F(CrashLoopTest, TwoMacsConvergeToWhatTheirUsersMade) {
  unsigned seed = 17;
  if (const char* s = std::getenv("VN_CRASHLOOP_SEED")) seed = static_cast<unsigned>(std::strtoul(s, nullptr, 10));
  rng.seed(seed);
  SCOPED_TRACE("VN_CRASHLOOP_SEED=" + std::to_string(seed));
  const int rounds = 36;

  const SafariExtras none{false, false, false, {}};
  auto a = Creator({Folder("F1", "F1", {}), Folder("F2", "F2", {})}, {}, "ok", 3, none);
  a->Sync();
  auto b = Joiner({}, "off", 50, none);
  b->Sync();
  Mac* macs[] = {a.get(), b.get()};
  const std::string folders[] = {"BookmarksBar", "F1", "F2"};

  Model want;
  std::map<std::string, int> owner;  // URL to the Mac whose user made it; only that user edits it
  int made = 0, renamed = 0;
  for (int round = 0; round < rounds; round++) {
    int who = Pick(2);
    Mac& m = *macs[who];
    const bool icloud = who == 0;
    const std::string path = m.plist();
    std::vector<std::string> mine;
    for (const auto& [url, o] : owner)
      if (o == who) mine.push_back(url);
    for (int e = Pick(4); e > 0; e--) {
      int kind = mine.empty() ? 0 : Pick(5);
      std::string folder = folders[Pick(3)];
      std::string folder_id = folder == "BookmarksBar" ? "BAR-UUID" : IDOf(path, folder);
      if (kind <= 1) {
        std::string id = std::string(1, "ab"[who]) + std::to_string(made++);
        std::string url = "https://" + id + ".example/";
        ASSERT_FALSE(AddItem(path, folder_id, Leaf("U-" + id, "t0", url), icloud, Pick(4)));
        want[url] = Made{"t0", folder};
        owner[url] = who;
        mine.push_back(url);
        continue;
      }
      std::string url = mine[Pick(static_cast<int>(mine.size()))];
      std::string node;
      auto f = safaribm::File::Load(path);
      ASSERT_TRUE(f.has_value());
      for (const auto& n : f->Nodes())
        if (n.URL == url) node = n.ID;
      ASSERT_FALSE(node.empty()) << url << " is gone from " << m.name << "\n" << Describe(Listed(path));
      if (kind == 2) {
        ASSERT_FALSE(RemoveItem(path, node, icloud));
        want.erase(url);
        owner.erase(url);
        std::erase(mine, url);
      } else if (kind == 3) {
        std::string title = "t" + std::to_string(++renamed);
        ASSERT_FALSE(Retitle(path, node, title, icloud));
        want[url].title = title;
      } else {
        ASSERT_FALSE(MoveItem(path, node, folder_id, Pick(4), icloud));
        want[url].folder = folder;
      }
    }
    if (icloud && Chance(60)) {
      ASSERT_TRUE(fakesafari::Drain(path).has_value());
    }
    SyncThroughAFault(m);
    if (::testing::Test::HasFatalFailure()) return;
  }

  // Quiet now: sync both until nothing moves.
  int calm = 0;
  for (int i = 0; i < 24 && calm < 2; i++) {
    bool moved = false;
    for (Mac* m : macs) {
      json::Value r = m->Sync();
      moved |= Int(r, "changedSafari") > 0 || Int(r, "changedCloud") > 0 || !At(r, "pending").is_null() ||
               At(r, "waiting").AsBool();
      if (m == a.get()) {
        ASSERT_TRUE(fakesafari::Drain(m->plist()).has_value());
      }
    }
    calm = moved ? 0 : calm + 1;
  }
  EXPECT_EQ(calm, 2) << "the Macs never settled";
  for (Mac* m : macs) {
    EXPECT_EQ(Describe(Listed(m->plist())), Describe(want)) << m->name;
  }

  // Nothing of the killed runs is left once the programs started again.
  for (Mac* m : macs) {
    EXPECT_EQ(m->core->Finish(), 0);
    Launch(*m);
    EXPECT_EQ(ErrorOf(m->Rpc("version")), "ok");
    std::vector<std::string> safari, state, backups;
    for (const auto& e : std::filesystem::directory_iterator(m->dir + "/Safari"))
      safari.push_back(e.path().filename().string());
    for (const auto& e : std::filesystem::directory_iterator(m->state())) state.push_back(e.path().filename().string());
    for (const auto& e : std::filesystem::directory_iterator(m->state() + "/backups"))
      backups.push_back(e.path().filename().string());
    std::sort(state.begin(), state.end());
    // A settled sync's members may stand beside the state file.
    std::erase(state, "settled.json");
    EXPECT_EQ(safari, std::vector<std::string>{"Bookmarks.plist"}) << m->name;
    EXPECT_EQ(state, (std::vector<std::string>{".lock", "backups", "state.json"})) << m->name;
    EXPECT_LE(backups.size(), 5u) << m->name;
    for (const auto& n : backups) {
      EXPECT_TRUE(n.starts_with("Bookmarks-") && n.ends_with(".plist.enc")) << n;
    }
  }
}

}  // namespace
}  // namespace vn::mac::testing
