// The import folder watcher over a real folder. The test holds the clock and calls Scan itself.
#include "pw/inbox/watcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "base/context.h"
#include "support/error_matchers.h"
#include "support/temp_dir.h"
#include "support/text_file.h"

namespace vn::pw::inbox {
namespace {

namespace fs = std::filesystem;
using vn::testing::IsError;
using vn::testing::ReadText;
using vn::testing::WriteText;

constexpr int64_t kT0 = 1767225600;  // the files' modification time
// One record, so an import of this text counts one item.
const std::string kChrome = "name,url,username,password,note\nBank,https://bank.example/,carol,s3cret,\n";

Context Bg() { return Context::Background(); }

// Sets a whole second with no nanoseconds, so the age the watcher sees is exactly now minus this
// value. A link would get the time itself, not its target.
void SetMTime(const std::string& path, int64_t sec) {
  timespec times[2] = {{sec, 0}, {sec, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// A watcher over a temporary inbox, with its outputs gathered in vectors. The callbacks capture
// this, so a Folder must stay where it was built and not be copied. An import takes two passes:
// the first notes the file, and a later one acts on it if it is unchanged and old enough.
struct Folder {
  vn::testing::TempDir t{"vn-inbox"};
  std::string dir = t / "inbox";
  // Ten seconds after the files' time, well past the two seconds that the first test shows to be
  // enough, so other tests need not wait for age.
  int64_t now = kT0 + 10;
  std::vector<Event> reported;
  std::vector<std::string> ingested;  // "file: items"
  Watcher w;
  Folder() {
    fs::create_directories(dir);
    w.dir = dir;
    // Reads the member at each call, so a test moves time by assigning now.
    w.now = [this] { return Time::FromUnix(now); };
    w.report = [this](Event e) { reported.push_back(std::move(e)); };
    // Plays the vault: it notes the file with its item count and claims every item as added.
    w.ingest = [this](const Context&, std::string_view file, const importer::ParsedExport& r) -> vn::Result<Ingested> {
      ingested.push_back(std::string(file) + ": " + std::to_string(r.items.size()));
      return Ingested{static_cast<int64_t>(r.items.size()), 0, 0};
    };
  }
  std::string Put(const std::string& name, const std::string& text) {
    WriteText(dir + "/" + name, text);
    // Writing stamps the file with the real time, so the fixed time has to be set afterwards.
    SetMTime(dir + "/" + name, kT0);
    return dir + "/" + name;
  }
  // A failed scan is recorded as a test failure and becomes an empty list, so a test that expects
  // an error calls w.Scan itself.
  std::vector<Event> Scan() {
    auto events = w.Scan(Bg());
    EXPECT_TRUE(events) << events.error().Message();
    return events.value_or(std::vector<Event>{});
  }
  // "file action" per event.
  std::vector<std::string> ScanShort() {
    std::vector<std::string> out;
    for (const Event& e : Scan()) out.push_back(e.file + " " + e.action);
    return out;
  }
};

using Short = std::vector<std::string>;

TEST(Watcher, DownloadThenRenameIsImportedOnTheSecondPassWhenOldEnough) {
  Folder f;
  f.Put("x.csv.crdownload", kChrome);
  f.now = kT0 + 1;
  EXPECT_EQ(f.ScanShort(), Short{});
  EXPECT_EQ(f.ScanShort(), Short{});
  // The rename keeps the modification time, but x.csv is a name the watcher has not met, so it
  // begins with a first sight of its own.
  fs::rename(f.dir + "/x.csv.crdownload", f.dir + "/x.csv");
  const std::string path = f.dir + "/x.csv";
  // Opened before the import so that the content can still be read once the name is gone.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(f.ScanShort(), Short{});  // first sight
  EXPECT_EQ(f.ScanShort(), Short{});  // unchanged, but only 1 s old
  // Two seconds of age are enough; the pass just before held back for this reason alone.
  f.now = kT0 + 2;
  EXPECT_EQ(f.ScanShort(), Short{"x.csv imported"});
  EXPECT_EQ(f.ingested, Short{"x.csv: 1"});
  ASSERT_EQ(f.reported.size(), 1u);
  EXPECT_EQ(f.reported[0].format, "chrome");
  EXPECT_EQ(f.reported[0].source, "Chrome or Edge");
  EXPECT_EQ(f.reported[0].items, 1);
  EXPECT_EQ(f.reported[0].ingested.added, 1);
  EXPECT_FALSE(f.reported[0].err);
  EXPECT_FALSE(fs::exists(path));
  // What the file held is zeros now.
  std::string seen(kChrome.size(), 'x');
  ASSERT_EQ(::pread(fd, seen.data(), seen.size(), 0), static_cast<ssize_t>(kChrome.size()));
  EXPECT_EQ(seen, std::string(kChrome.size(), '\0'));
  ::close(fd);
}

// Plain text, lock and hidden names, a folder and the oversized CSV pass without an event, while
// an export that is recognised but cannot be read is reported once.
TEST(Watcher, Outcomes) {
  Folder f;
  f.Put("notes.txt", "just some text, not an export\n");
  f.Put("~$lock.csv", kChrome);
  f.Put(".hidden.csv", kChrome);
  f.Put("vault.json", ReadText(std::string(VN_TESTDATA) + "/importer/bitwarden-password-protected.json"));
  f.Put("broken.csv", "name,url,username,password,note\n\"unterminated\n");
  // A 60 MiB 1Password export and a 60 MiB CSV, as sparse files.
  for (const char* name : {"big.1pux", "big.csv"}) {
    const std::string p = f.Put(name, "");
    fs::resize_file(p, 60 << 20);
    // Resizing changes the modification time, so it is set again; otherwise the file would carry
    // the real time and look too new.
    SetMTime(p, kT0);
  }
  fs::create_directory(f.dir + "/folder.csv");
  EXPECT_EQ(f.ScanShort(), Short{});
  Short first = f.ScanShort();
  // The comparison is about which files are reported, not in what order.
  std::sort(first.begin(), first.end());
  EXPECT_EQ(first, (Short{"big.1pux ignored-too-large", "broken.csv failed", "vault.json ignored-encrypted"}));
  for (const Event& e : f.reported) {
    if (e.file == "vault.json") {
      EXPECT_THAT(e.err, IsError(importer::ErrPasswordProtected));
    }
    if (e.file == "big.1pux") {
      EXPECT_THAT(e.err, IsError(importer::ErrTooLarge));
    }
  }
  // Nothing again while unchanged; nothing was deleted.
  EXPECT_EQ(f.ScanShort(), Short{});
  for (const char* name :
       {"notes.txt", "~$lock.csv", ".hidden.csv", "vault.json", "broken.csv", "big.1pux", "big.csv"}) {
    EXPECT_TRUE(fs::exists(f.dir + "/" + name)) << name;
  }
  EXPECT_TRUE(f.ingested.empty());
  // The text file edited into an export is examined again and imported.
  f.Put("notes.txt", kChrome);
  // Put has set kT0 again, the time the old text had, so it is moved on by a second and the change
  // shows in the time as well as in the size.
  SetMTime(f.dir + "/notes.txt", kT0 + 1);
  f.now = kT0 + 20;
  // A changed file starts over and needs two passes again.
  EXPECT_EQ(f.ScanShort(), Short{});
  EXPECT_EQ(f.ScanShort(), Short{"notes.txt imported"});
  // A restart examines the rejected files again.
  Folder g;
  // A new Watcher over the same folder. What was rejected is remembered only in the old object, so
  // those files come up once more.
  g.w.dir = f.dir;
  g.now = f.now;
  EXPECT_EQ(g.ScanShort(), Short{});
  Short again = g.ScanShort();
  std::sort(again.begin(), again.end());
  EXPECT_EQ(again, (Short{"big.1pux ignored-too-large", "broken.csv failed", "vault.json ignored-encrypted"}));
}

TEST(Watcher, WithoutAVaultOrWhenIngestFailsTheFileStays) {
  Folder f;
  f.w.ingest = nullptr;
  f.Put("x.csv", kChrome);
  f.Scan();
  auto events = f.Scan();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].action, "failed");
  EXPECT_EQ(events[0].err.Message(), "no vault to import into");
  // The export is parsed before the lack of a vault ends the attempt, so the item count is known.
  EXPECT_EQ(events[0].items, 1);

  Folder g;
  g.w.ingest = [](const Context&, std::string_view, const importer::ParsedExport&) -> vn::Result<Ingested> {
    return Unexpected(Errorf("vault is locked"));
  };
  g.Put("x.csv", kChrome);
  g.Scan();
  events = g.Scan();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].action, "failed");
  EXPECT_EQ(events[0].err.Message(), "vault is locked");
  EXPECT_TRUE(fs::exists(g.dir + "/x.csv"));
  // A failed file is not tried again while it stays unchanged, even when the vault was the reason.
  EXPECT_TRUE(g.Scan().empty());
}

// An export read whole whose every record is skipped would import nothing and then be
// destroyed: it fails instead, never reaches the vault, and stays until it changes. An export
// with no records at all holds nothing to lose and is imported as empty.
TEST(Watcher, AnExportOfOnlySkippedRecordsFailsAndStays) {
  Folder f;
  const std::string firefox =
      f.Put("logins.csv", ReadText(std::string(VN_TESTDATA) + "/importer/firefox-only-own-logins.csv"));
  const std::string header = f.Put("empty.csv", "name,url,username,password\n");
  f.Scan();
  auto events = f.Scan();
  ASSERT_EQ(events.size(), 2u);
  // The events are expected in name order, although logins.csv was written first.
  EXPECT_EQ(events[0].file, "empty.csv");
  EXPECT_EQ(events[0].action, "imported");
  EXPECT_FALSE(fs::exists(header));
  EXPECT_EQ(events[1].file, "logins.csv");
  EXPECT_EQ(events[1].action, "failed");
  EXPECT_THAT(events[1].err, IsError(ErrNothingImportable));
  EXPECT_EQ(events[1].source, "Firefox");
  EXPECT_EQ(events[1].items, 0);
  EXPECT_EQ(events[1].skipped, 2);
  EXPECT_EQ(f.ingested, Short{"empty.csv: 0"});
  EXPECT_TRUE(fs::exists(firefox));
  EXPECT_TRUE(f.Scan().empty());
}

TEST(Watcher, ARemovedFolderFailsEveryPass) {
  Folder f;
  // fs::remove takes a directory only when it is empty, which the inbox still is.
  fs::remove(f.dir);
  for (int i = 0; i < 2; i++) {
    // The error must come back on each pass, not just on the first.
    auto r = f.w.Scan(Bg());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "import folder unreadable: No such file or directory");
  }
}

// Between the scan's look at the file and its opening, something else takes the name.
TEST(Watcher, SwappedNamesAreNeverFollowedOrDeleted) {
  // imported_later tells whether the thing that takes the name is a regular file, which later
  // passes may import.
  struct Case {
    std::string name;
    std::function<void(const std::string& path, const std::string& dir)> swap;
    bool imported_later;
  };
  const Case cases[] = {
      {"pipe",
       [](const std::string& p, const std::string&) {
         fs::remove(p);
         ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
       },
       false},
      {"symbolic link",
       [](const std::string& p, const std::string& d) {
         // One level above the inbox, so the target lies outside the watched folder but still
         // inside the temporary directory.
         WriteText(d + "/../elsewhere.csv", kChrome);
         fs::remove(p);
         fs::create_symlink(d + "/../elsewhere.csv", p);
       },
       false},
      {"new file of the same name",
       [](const std::string& p, const std::string&) {
         fs::remove(p);
         // Two records instead of one, so a later count of 2 proves that the new content was
         // imported.
         WriteText(p, kChrome + "Mail,https://mail.example/,dan,pw2,\n");
         SetMTime(p, kT0 + 1);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Folder f;
    const std::string path = f.Put("x.csv", kChrome);
    int swaps = 0;
    // Only the first call swaps, so later passes find the replacement settled and can judge it on
    // its own.
    f.w.before_open = [&](const std::string& p) {
      if (swaps++ == 0) c.swap(p, f.dir);
    };
    f.Scan();
    // The first pass only notes the file. This one goes to open it and meets the swap, so it must
    // give up without an event.
    EXPECT_TRUE(f.Scan().empty());
    EXPECT_TRUE(fs::exists(fs::symlink_status(path)));
    EXPECT_TRUE(f.ingested.empty());
    f.now = kT0 + 30;
    // The replacement needs a first sight of its own before the pass that may import it.
    f.Scan();
    Short later = f.ScanShort();
    EXPECT_EQ(later, c.imported_later ? Short{"x.csv imported"} : Short{});
    if (c.imported_later) {
      EXPECT_EQ(f.ingested, Short{"x.csv: 2"});
    }
    if (c.name == "symbolic link") {
      EXPECT_EQ(ReadText(f.dir + "/../elsewhere.csv"), kChrome);
    }
  }
}

TEST(Watcher, RunStopsWhenItsContextEnds) {
  Folder f;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> seen;
  // Called on the run thread while the test thread waits, so seen is touched only under the lock.
  f.w.report = [&](Event e) {
    std::lock_guard lock(mu);
    seen.push_back(e.file + " " + e.action);
    cv.notify_all();
  };
  auto [ctx, cancel] = WithCancel(Bg());
  bool ended = false;
  // The context goes in as a copy; the rest is held by reference, so these locals must outlive the
  // join. The test must not move f.now while Run is reading it.
  std::thread run([&, ctx = Context(ctx)] {
    f.w.Run(ctx, std::chrono::milliseconds(20));
    std::lock_guard lock(mu);
    ended = true;
    cv.notify_all();
  });
  // Run goes on scanning: a file put in the folder now is imported, which takes two passes.
  f.Put("later.csv", kChrome);
  {
    std::unique_lock lock(mu);
    // Two passes at 20 ms apart take a fraction of a second; the minute is only a ceiling for a
    // slow machine.
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return !seen.empty(); }));
    EXPECT_EQ(seen, Short{"later.csv imported"});
    EXPECT_FALSE(ended);
  }
  // Cancelled, Run ends at its next look at the context. One that went on fails the wait, and
  // the thread it leaves behind ends the program.
  cancel();
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return ended; }))
        << "Run went on after its context ended";
  }
  run.join();
}

// Hidden and lock names are told by their prefix, unfinished downloads by their last extension in
// any case. So x.crdownload.csv is taken, and part without a dot is an ordinary name.
TEST(Watcher, SkipName) {
  for (const char* n :
       {".x.csv", "~$x.csv", "x.TMP", "x.part", "x.partial", "x.download", "x.CRDOWNLOAD", "x.opdownload"})
    EXPECT_TRUE(SkipName(n)) << n;
  for (const char* n : {"x.csv", "x", "x.crdownload.csv", "part"}) EXPECT_FALSE(SkipName(n)) << n;
}

}  // namespace
}  // namespace vn::pw::inbox
