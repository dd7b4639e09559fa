// A sync that finds nothing changed since the last one that changed nothing gives that answer
// without mapping, merging or planning, after one read of the log and one pull. These tests
// hold its answers against the full road's: a second service object on the same folders
// (which has no such memory) answers the same, and every doubt (other bytes in Safari's file,
// a new head on the server, a batch still to write) takes the full road. Safari's file written
// again with the same bytes is no doubt.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "base/crypto/crypto.h"
#include "base/fs.h"
#include "cmd/vn-mac/core.h"
#include "safari.h"
#include "server.h"

namespace vn::mac::testing {
namespace {

class SettledTest : public ServerTest {
 protected:
  Logger log{[](std::string_view) {}, SystemClock()};

  struct Device {
    std::string dir, safari;
    std::unique_ptr<Core> core;
    std::string identity;  // the "device" member of create's or join's answer
    SyncPhases phases;

    std::string plist() const { return safari + "/Bookmarks.plist"; }
    std::string Call(std::string_view method, std::string_view params = "{}") {
      auto r = core->Call(Context::Background(), method, params);
      return r.error ? "error " + r.error->message : r.result;
    }
    // The answer of one sync, and whether it took the full road (read Safari's file).
    std::pair<std::string, bool> Sync() {
      phases = SyncPhases{};
      std::string r = Call("sync");
      return {r, phases.read.count() > 0};
    }
  };

  std::unique_ptr<Device> Open(const std::string& name) {
    auto d = std::make_unique<Device>();
    d->dir = tmp / (name + "/state");
    d->safari = tmp / (name + "/Safari");
    std::filesystem::create_directories(d->safari);
    std::string host = server.url.substr(server.url.find("//") + 2);
    auto c = Core::New(d->dir, Config{server.url, host, kTestPoW}, d->safari, log);
    EXPECT_TRUE(c) << c.error().Message();
    d->core = std::move(*c);
    d->core->SetPhases(&d->phases);
    return d;
  }

  // Creates the account (or joins it) from the words; returns the answer.
  std::string Enrol(Device& d, std::string_view method, const std::string& words) {
    std::string r = d.Call(method, R"({"secret":")" + words + R"(","name":"Test"})");
    auto v = json::Parse(r);
    if (v && v->Find("device")) d.identity = json::Encode(*v->Find("device")).value_or("");
    return r;
  }

  std::string Words(Device& d) {
    auto v = json::Parse(d.Call("newSecret"));
    std::string words;
    for (const auto& w : v->Find("words")->items()) words += w.AsString() + " ";
    return words;
  }

  // A second service object on the same folders, unlocked, as a later run of the program
  // would be; `full`: told to take the full road.
  std::unique_ptr<Core> Restart(const Device& d, bool full) {
    std::string host = server.url.substr(server.url.find("//") + 2);
    auto c = Core::New(d.dir, Config{server.url, host, kTestPoW}, d.safari, log);
    EXPECT_TRUE(c);
    if (!c) return nullptr;
    (*c)->SetSettledAnswers(!full);
    auto unlocked = (*c)->Call(Context::Background(), "unlock", R"({"device":)" + d.identity + "}");
    EXPECT_FALSE(unlocked.error);
    return std::move(*c);
  }

  // The answer of the full road to a sync now.
  std::string FullRoad(const Device& d) {
    auto c = Restart(d, true);
    auto r = c->Call(Context::Background(), "sync", "{}");
    return r.error ? "error " + r.error->message : r.result;
  }

  size_t Requests() { return server->Requests().size(); }

  // Safari's file written again as Safari saves it, with the same bookmarks: a new file in its
  // place with the same bytes.
  static void Resave(const std::string& plist) {
    const std::string before = ReadText(plist);
    auto st = RealFS().Stat(plist);
    ASSERT_TRUE(st);
    ASSERT_FALSE(fakesafari::Edit(plist, [](plist::Dict&) {}));
    ASSERT_EQ(ReadText(plist), before);
    auto again = RealFS().Stat(plist);
    ASSERT_TRUE(again);
    ASSERT_FALSE(again->mtime_ns == st->mtime_ns && again->inode == st->inode);
  }
};

TEST_F(SettledTest, AnswersAsTheFullRoadAndEveryDoubtTakesIt) {
  auto a = Open("a");
  ASSERT_FALSE(WriteSafari(a->plist(), {Leaf("A-1", "One", "https://one/"), Leaf("A-2", "Two", "https://two/")},
                           Folders(6, 3, "a"), "ok"));
  std::string words = Words(*a);
  ASSERT_NE(Enrol(*a, "create", words).find("device"), std::string::npos);
  auto [first, first_full] = a->Sync();
  EXPECT_TRUE(first_full);

  // The first sync that changes nothing takes the full road; the next one does not.
  auto [full, full_road] = a->Sync();
  EXPECT_TRUE(full_road);
  size_t before = Requests();
  auto [settled, settled_full] = a->Sync();
  EXPECT_FALSE(settled_full);
  EXPECT_EQ(settled, full);
  EXPECT_EQ(Requests() - before, 2u);  // the log and one pull
  EXPECT_EQ(server.Count("/v1/commit"), 2);
  EXPECT_EQ(FullRoad(*a), settled);

  // Safari's file touched, or written again, with the same bytes: the same answer at once, and
  // the kept answer names the file's new stamp.
  std::filesystem::last_write_time(a->plist(), std::filesystem::last_write_time(a->plist()) + std::chrono::seconds(2));
  auto [touched, touched_full] = a->Sync();
  EXPECT_FALSE(touched_full);
  EXPECT_EQ(touched, full);
  Resave(a->plist());
  before = Requests();
  auto [resaved, resaved_full] = a->Sync();
  EXPECT_FALSE(resaved_full);
  EXPECT_EQ(resaved, full);
  EXPECT_EQ(Requests() - before, 2u);
  auto stamp = RealFS().Stat(a->plist());
  ASSERT_TRUE(stamp);
  ASSERT_TRUE(a->core->state().Settled);
  EXPECT_EQ(a->core->state().Settled->FileInode, stamp->inode);
  EXPECT_EQ(a->core->state().Settled->FileTime, stamp->mtime_ns);
  EXPECT_FALSE(a->Sync().second);
  EXPECT_EQ(FullRoad(*a), full);

  // One title changed to another of the same length: the same size, other bytes. The full road
  // takes the change up.
  const auto size = std::filesystem::file_size(a->plist());
  ASSERT_FALSE(Retitle(a->plist(), "A-1", "Onf"));
  ASSERT_EQ(std::filesystem::file_size(a->plist()), size);
  auto [retitled, retitled_full] = a->Sync();
  EXPECT_TRUE(retitled_full);
  EXPECT_NE(retitled.find(R"("changedCloud":1,)"), std::string::npos) << retitled;
  EXPECT_EQ(server.Count("/v1/commit"), 3);
  // Back as it was, for what follows.
  ASSERT_FALSE(Retitle(a->plist(), "A-1", "One"));
  auto [back, back_full] = a->Sync();
  EXPECT_TRUE(back_full);
  EXPECT_NE(back.find(R"("changedCloud":1,)"), std::string::npos) << back;
  auto [settled_again, settled_again_full] = a->Sync();
  EXPECT_TRUE(settled_again_full);  // the first sync that changes nothing
  EXPECT_EQ(settled_again, full);
  EXPECT_FALSE(a->Sync().second);

  // A new head on the server from another device: the full road writes its bookmark.
  auto b = Open("b");
  ASSERT_FALSE(WriteSafari(b->plist(),
                           {Leaf("B-1", "Three", "https://three/"), Leaf("B-2", "Four", "https://four/"),
                            Leaf("B-3", "Five", "https://five/")},
                           {}, "off"));
  ASSERT_NE(Enrol(*b, "join", words).find("device"), std::string::npos);
  ASSERT_NE(b->Sync().first.find(R"("status":"ok")"), std::string::npos);
  a->core->SetBatch(1);
  auto [fresh, fresh_full] = a->Sync();
  EXPECT_TRUE(fresh_full);
  EXPECT_NE(fresh.find(R"("changedSafari":1,)"), std::string::npos) << fresh;
  EXPECT_NE(fresh.find(R"("pending":2)"), std::string::npos) << fresh;

  // A batch still to write: every sync takes the full road until it is done.
  for (int pending = 1; pending >= 0; pending--) {
    ASSERT_TRUE(fakesafari::Drain(a->plist()));
    auto [next, next_full] = a->Sync();
    EXPECT_TRUE(next_full);
    EXPECT_NE(next.find(R"("pending":)" + std::to_string(pending)), std::string::npos) << next;
  }
  ASSERT_TRUE(fakesafari::Drain(a->plist()));
  auto [done, done_full] = a->Sync();
  EXPECT_TRUE(done_full);
  EXPECT_EQ(done.find("pending"), std::string::npos) << done;
  auto [again, again_full] = a->Sync();
  EXPECT_TRUE(again_full);  // the drain rewrote the file since
  auto [last, last_full] = a->Sync();
  EXPECT_FALSE(last_full);
  EXPECT_EQ(last, again);
  EXPECT_EQ(FullRoad(*a), last);
}

// A later run of the program gives the settled answer its record keeps, after the same one
// read of the log and one pull, and only while the record, the file and the server are still
// those the answer stood on.
TEST_F(SettledTest, ALaterRunGivesTheKeptAnswerWhileNothingChanged) {
  auto a = Open("a");
  ASSERT_FALSE(WriteSafari(a->plist(), {Leaf("A-1", "One", "https://one/")}, Folders(4, 3, "a"), "ok"));
  std::string words = Words(*a);
  ASSERT_NE(Enrol(*a, "create", words).find("device"), std::string::npos);
  a->Sync();
  auto [full, full_road] = a->Sync();
  ASSERT_TRUE(full_road);
  // The mark lives in the public part: it holds no epoch key, nor the file's plain hash.
  const std::optional<SettledMark>& mark = a->core->state().Settled;
  ASSERT_TRUE(mark);
  auto head = json::Decode<extcore::TreeState>(mark->Head.text);
  ASSERT_TRUE(head);
  EXPECT_TRUE(head->Keys.empty());
  EXPECT_GT(head->Seq, 0u);
  auto plist = RealFS().ReadFile(a->plist(), 1 << 20);
  ASSERT_TRUE(plist);
  const auto hash = crypto::Sha256(*plist);
  EXPECT_NE(mark->FileTag, Bytes(hash.begin(), hash.end()));
  a->core.reset();

  // Each case: what happens between the runs, and whether the later run may answer at once.
  struct Case {
    const char* what;
    std::function<void()> between;
    bool settled;
  };
  const Case cases[] = {
      {"nothing", [] {}, true},
      {"Safari's file touched with the same bytes",
       [&] {
         std::filesystem::last_write_time(a->plist(),
                                          std::filesystem::last_write_time(a->plist()) + std::chrono::seconds(2));
       },
       true},
      {"Safari's file written again with the same bytes", [&] { Resave(a->plist()); }, true},
      // The settled file of that run with its answer changed: its tag fails, so the state
      // file's own mark answers.
      {"the settled file's answer forged",
       [&] {
         const std::string path = a->dir + "/settled.json";
         std::string t = ReadText(path);
         const size_t at = t.find(R"("bookmarks":)");
         ASSERT_NE(at, std::string::npos);
         t.insert(at + 12, "1");
         WriteText(path, t);
       },
       true},
      // A change the answer does not depend on, but the record is no longer the one the
      // answer was kept in.
      {"the record saved again with another device name",
       [&] {
         auto c = Restart(*a, true);
         State edited = c->state();
         edited.Secret.Name += " (renamed)";
         ASSERT_FALSE(c->store().Save(edited));
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a settled record: a run whose second sync is settled.
    {
      auto prep = Restart(*a, false);
      prep->Call(Context::Background(), "sync", "{}");
      auto again = prep->Call(Context::Background(), "sync", "{}");
      ASSERT_FALSE(again.error);
      ASSERT_EQ(again.result, full);
    }
    c.between();
    auto later = Restart(*a, false);
    SyncPhases phases;
    later->SetPhases(&phases);
    size_t before = Requests();
    auto r = later->Call(Context::Background(), "sync", "{}");
    ASSERT_FALSE(r.error) << r.error->message;
    EXPECT_EQ(r.result, full);
    EXPECT_EQ(phases.read.count() == 0, c.settled);
    if (c.settled) {
      EXPECT_EQ(Requests() - before, 2u);  // the log and one pull
    }
  }
  EXPECT_EQ(FullRoad(*a), full);

  // A new head on the server: the later run takes the full road and writes its bookmark.
  auto b = Open("b");
  ASSERT_FALSE(WriteSafari(b->plist(), {Leaf("B-1", "Two", "https://two/")}, {}, "off"));
  ASSERT_NE(Enrol(*b, "join", words).find("device"), std::string::npos);
  ASSERT_NE(b->Sync().first.find(R"("status":"ok")"), std::string::npos);
  auto later = Restart(*a, false);
  SyncPhases phases;
  later->SetPhases(&phases);
  auto r = later->Call(Context::Background(), "sync", "{}");
  ASSERT_FALSE(r.error);
  EXPECT_GT(phases.read.count(), 0);
  EXPECT_NE(r.result.find(R"("changedSafari":1,)"), std::string::npos) << r.result;
}

}  // namespace
}  // namespace vn::mac::testing
