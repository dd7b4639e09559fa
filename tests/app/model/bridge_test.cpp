// The Safari bridge: the folder watcher on real inotify feeding the fake scheduler, the check of
// a chosen folder over real temporary folders, the nudge's result table, and wake-ups from the
// clocks.
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "model_helpers.h"

namespace vn::app {
namespace {

using std::chrono::milliseconds;
using testing::PumpUntil;
namespace fs = std::filesystem;

void Write(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

class WatcherTest : public testing::ModelTest {
 protected:
  void SetUp() override { fs::create_directories(folder); }
  // Waits until the watcher has read events past `seen`.
  void Seen(uint64_t seen) {
    EXPECT_TRUE(PumpUntil([&] { return watcher.events() > seen; }, std::chrono::seconds(5)));
    PumpUntil([] { return false; }, milliseconds(20));  // the rest of the burst
  }
  // A save as an editor or Safari does it: a temporary beside it, renamed over it.
  void RenameWrite(int i) {
    const uint64_t seen = watcher.events();
    Write(folder + "/Bookmarks.plist.tmp", std::to_string(i));
    fs::rename(folder + "/Bookmarks.plist.tmp", folder + "/Bookmarks.plist");
    Seen(seen);
  }
  void Advance(double s) { scheduler->Advance(std::chrono::nanoseconds(static_cast<int64_t>(s * 1e9))); }

  std::string folder = tmp / "Library/Safari";
  int reports = 0;
  BookmarksWatcher watcher{*scheduler, std::chrono::seconds(3), [this] { reports++; }};
};

TEST_F(WatcherTest, ABurstGivesOneReportThreeSecondsAfterTheLast) {
  watcher.Watch(folder);
  for (int i = 0; i < 10; i++) {
    RenameWrite(i);
    Advance(0.1);
  }
  // The last write was at 0.9 s; now is 1.0 s.
  Advance(2.8);
  EXPECT_EQ(reports, 0);
  Advance(0.1);
  EXPECT_EQ(reports, 1);
  Advance(60);
  EXPECT_EQ(reports, 1);
}

TEST_F(WatcherTest, InPlaceRewriteAndPostponing) {
  Write(folder + "/Bookmarks.plist", "a");
  watcher.Watch(folder);
  uint64_t seen = watcher.events();
  Write(folder + "/Bookmarks.plist", "b");
  Seen(seen);
  Advance(3);
  EXPECT_EQ(reports, 1);
  // A change every 2 s keeps postponing the report.
  for (int i = 0; i < 5; i++) {
    seen = watcher.events();
    Write(folder + "/Bookmarks.plist", std::to_string(i));
    Seen(seen);
    Advance(2);
  }
  EXPECT_EQ(reports, 1);
  Advance(1);
  EXPECT_EQ(reports, 2);
}

TEST_F(WatcherTest, OtherFilesAndOddNamesCountForNothing) {
  watcher.Watch(folder);
  uint64_t seen = watcher.events();
  Write(folder + "/History.db", "x");
  Write(folder + "/Bookmarks.plis", "x");
  Write(folder + "/x\xff\xfe-not-utf8", "x");  // a name that is not UTF-8
  fs::create_directory(folder + "/Bookmarks.plist.d");
  Seen(seen);
  Advance(10);
  // A folder named like the file is a change of that name (Safari never makes one): one report.
  EXPECT_EQ(reports, 1);
  seen = watcher.events();
  fs::remove_all(folder + "/Bookmarks.plist.d");
  Seen(seen);
  Advance(10);
  reports = 0;
  seen = watcher.events();
  Write(folder + "/History.db", "y");
  Seen(seen);
  Advance(10);
  EXPECT_EQ(reports, 0);
}

TEST_F(WatcherTest, WatchingAgainDropsThePendingReport) {
  watcher.Watch(folder);
  RenameWrite(1);
  watcher.Watch(folder);
  Advance(10);
  EXPECT_EQ(reports, 0);
  RenameWrite(2);
  watcher.Stop();
  Advance(10);
  EXPECT_EQ(reports, 0);
}

TEST_F(WatcherTest, AFolderRemovedAndMadeAgainIsWatchedAgain) {
  watcher.Watch(folder);
  uint64_t seen = watcher.events();
  fs::remove_all(folder);
  Seen(seen);
  Advance(10);
  reports = 0;
  seen = watcher.events();
  fs::create_directories(folder);
  Seen(seen);
  Advance(10);
  EXPECT_EQ(reports, 1);  // the folder is back: its file may be new
  RenameWrite(3);
  Advance(3);
  EXPECT_EQ(reports, 2);
  // Replaced by a rename: the new folder is watched.
  fs::create_directories(tmp / "Library/Safari.new");
  seen = watcher.events();
  fs::rename(tmp / "Library/Safari", tmp / "Library/Safari.old");
  fs::rename(tmp / "Library/Safari.new", folder);
  Seen(seen);
  Advance(3);
  reports = 0;
  seen = watcher.events();
  Write(folder + "/Bookmarks.plist", "new");
  Seen(seen);
  Advance(3);
  EXPECT_EQ(reports, 1);
  // The old folder's changes no longer count.
  seen = watcher.events();
  Write(tmp / "Library/Safari.old/Bookmarks.plist", "old");
  PumpUntil([] { return false; }, milliseconds(50));
  Advance(3);
  EXPECT_EQ(reports, 1);
}

// A watcher that is gone reports nothing, even with a report pending.
TEST_F(WatcherTest, NoReportAfterTheWatcherIsGone) {
  int late = 0;
  {
    BookmarksWatcher w(*scheduler, std::chrono::seconds(3), [&] { late++; });
    w.Watch(folder);
    const uint64_t seen = w.events();
    Write(folder + "/Bookmarks.plist", "x");
    EXPECT_TRUE(PumpUntil([&] { return w.events() > seen; }, std::chrono::seconds(5)));
  }
  Advance(10);
  EXPECT_EQ(late, 0);
}

TEST(ChooserTest, Table) {
  vn::testing::TempDir tmp{"chooser"};
  fs::create_directories(tmp / "home/Library/Safari");
  Write(tmp / "home/Library/Safari/Bookmarks.plist", "x");
  fs::create_directories(tmp / "empty");
  fs::create_directory_symlink(tmp / "loop", tmp / "loop");  // a link to itself
  const std::string wrong =
      "That folder doesn't contain Safari's bookmarks. Choose the “Safari” folder inside your Library folder "
      "(~/Library/Safari).";
  using C = FolderCheck::Case;
  struct Row {
    const char* name;
    std::optional<std::string> chosen;
    FolderCheck want;
  };
  const Row rows[] = {
      {"Library holding Safari", tmp / "home/Library", {C::kOk, tmp / "home/Library/Safari", ""}},
      {"the Safari folder", tmp / "home/Library/Safari", {C::kOk, tmp / "home/Library/Safari", ""}},
      {"the plist itself", tmp / "home/Library/Safari/Bookmarks.plist", {C::kOk, tmp / "home/Library/Safari", ""}},
      {"a trailing slash", tmp / "home/Library/Safari/", {C::kOk, tmp / "home/Library/Safari", ""}},
      {"no plist", tmp / "empty", {C::kWrongFolder, "", wrong}},
      {"a link loop", tmp / "loop", {C::kWrongFolder, "", wrong}},
      {"cancelled", std::nullopt, {C::kCancelled, "", ""}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(CheckChosenFolder(r.chosen), r.want);
  }
}

TEST(TriggerTest, ResultTable) {
  using C = TriggerResult::Case;
  EXPECT_EQ(TriggerResultOf(-1743, "no"), (TriggerResult{C::kDenied, ""}));
  EXPECT_EQ(TriggerResultOf(-1744, std::nullopt), (TriggerResult{C::kDenied, ""}));
  EXPECT_EQ(TriggerResultOf(7, "Safari got an error."), (TriggerResult{C::kFailed, "Safari got an error."}));
  EXPECT_EQ(TriggerResultOf(7, std::nullopt), (TriggerResult{C::kFailed, "error 7"}));
  EXPECT_EQ(TriggerResultOf(std::nullopt, std::nullopt), (TriggerResult{C::kFailed, "error 0"}));
}

// Two nudges on the bridge's worker never run at once and each answers once on the main thread.
// The first nudge stays on the worker until the second has had every chance to start beside it.
TEST(TriggerTest, NudgesNeverOverlap) {
  std::mutex mu;
  std::condition_variable cv;
  int started = 0, running = 0, most = 0;
  NoSafariBridge bridge([&] {
    std::unique_lock lock(mu);
    const int n = ++started;
    most = std::max(most, ++running);
    cv.notify_all();
    if (n == 1) cv.wait_for(lock, milliseconds(200), [&] { return running > 1; });
    running--;
    return TriggerResult{TriggerResult::Case::kFailed, "nudge " + std::to_string(n)};
  });
  const auto main_thread = std::this_thread::get_id();
  std::vector<std::string> answers;
  for (int i = 0; i < 2; i++) {
    bridge.RunTrigger(*MainExecutor::Shared(), [&](TriggerResult r) {
      EXPECT_EQ(std::this_thread::get_id(), main_thread);
      answers.push_back(r.message);
    });
  }
  ASSERT_TRUE(PumpUntil([&] { return answers.size() == 2; }));
  EXPECT_EQ(answers, (std::vector<std::string>{"nudge 1", "nudge 2"}));
  std::lock_guard lock(mu);
  EXPECT_EQ(started, 2);
  EXPECT_EQ(most, 1);
}

TEST(TriggerTest, WithoutSafariANudgeFails) {
  NoSafariBridge bridge;
  std::optional<TriggerResult> got;
  bridge.RunTrigger(*MainExecutor::Shared(), [&](TriggerResult r) { got = r; });
  ASSERT_TRUE(PumpUntil([&] { return got.has_value(); }));
  EXPECT_EQ(*got, (TriggerResult{TriggerResult::Case::kFailed, NoSafariBridge::kUnavailable}));
}

// The continuous clock runs ahead of the monotonic one by the time asleep: a jump of 2 s or
// more between two checks is a wake-up.
TEST_F(WatcherTest, WakeFromTheClocks) {
  Duration slept = std::chrono::seconds(100);
  int woke = 0;
  ClockJumpWake wake(
      *scheduler, [&] { woke++; }, [&] { return slept; });
  Advance(5);
  EXPECT_EQ(woke, 0);
  slept += std::chrono::seconds(1);  // drift, not sleep
  Advance(5);
  EXPECT_EQ(woke, 0);
  slept += std::chrono::hours(8);
  Advance(5);
  EXPECT_EQ(woke, 1);
  Advance(5);
  EXPECT_EQ(woke, 1);
  EXPECT_GE(ClockJumpWake::Slept().count(), 0);
}

}  // namespace
}  // namespace vn::app
