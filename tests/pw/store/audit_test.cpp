/*
 * Exercises the Store's audit log: appending lines, rotating by size, scanning, and rewriting
 * lines through a callback. New lines go to audit.log; a rotation moves it to audit.log.1 and the
 * older files one number up, so a higher number means older lines. Scans read from the newest file
 * back but return lines oldest first. Spit and Slurp go round the Store to pin the bytes on disk,
 * and FaultFileSystem takes the place of the real file system where calls must fail or be counted.
 * A returned Error is true on failure, hence ASSERT_FALSE for success.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <thread>

#include "pw/engine/audit.h"
#include "pw/store/store.h"
#include "support/error_matchers.h"
#include "tempdir.h"
#include "testing/faultfs/fault_fs.h"

namespace vn::pw::store {
namespace {

using vn::testing::IsError;

namespace fs = std::filesystem;
using V = std::vector<std::string>;

std::unique_ptr<Store> OpenAuditedStore(const std::string& dir, FileSystem& f = RealFS()) {
  auto s = Store::Open(dir, ByteView(Bytes(32, 1)), f);
  EXPECT_TRUE(s);
  return std::move(*s);
}

// Gives a minimal JSON record in fixed field order, for instance {"rule":"r3","seq":20}, so tests
// can compare whole lines as text.
std::string Line(const std::string& rule, int seq) {
  return R"({"rule":")" + rule + R"(","seq":)" + std::to_string(seq) + "}";
}

// The first entry fills the text fields, the second leaves most unset. Unset fields are left out
// of the line, but `time` and `ok` are written even at their defaults, and full_title does not
// appear although it is set.
TEST(Audit, AppendsEntriesAsLines) {
  TempDir d;
  auto s = OpenAuditedStore(d.path());
  // 1767225600 seconds is 2026-01-01T00:00:00Z. The line feed in `reason` must come out as a
  // backslash and n, or one entry would become two lines.
  engine::AuditEntry e{.time = Time{.unix_nanos = 1767225600'000000000LL},
                       .rule = "r1",
                       .action = "update",
                       .side = "target",
                       .connector = "kp",
                       .container = "g",
                       .target_id = "t",
                       .title = "B…(4)",
                       .full_title = "Bank",
                       .reason = "changed\non op",
                       .ok = true};
  ASSERT_FALSE(s->Audit(e));
  ASSERT_FALSE(s->Audit(engine::AuditEntry{.rule = "r2", .action = "blocked", .count = 3, .error = "no"}));
  EXPECT_EQ(Slurp(d / "audit.log"),
            R"j({"time":"2026-01-01T00:00:00Z","rule":"r1","action":"update","side":"target","connector":"kp",)j"
            R"j("container":"g","targetId":"t","title":"B…(4)","reason":"changed\non op","ok":true})j"
            "\n"
            R"j({"time":"0001-01-01T00:00:00Z","rule":"r2","action":"blocked","count":3,"ok":false,"error":"no"})j"
            "\n");
  EXPECT_EQ(fs::status(d / "audit.log").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // A raw line is refused if it holds a line feed; the scan after it still finds two lines, so
  // nothing of the refused one was written.
  EXPECT_THAT(s->AuditLine("a\nb"), IsError(ErrAuditNewline));
  EXPECT_EQ(s->AuditScan(0).lines.size(), 2u);
}

TEST(Audit, RotationBySize) {
  TempDir d;
  auto s = OpenAuditedStore(d.path());
  // Each line below takes 16 bytes with its line feed. A second one would make 32, over the limit
  // of 30, so every append after the first rotates before writing.
  s->audit_max_bytes = 30;
  for (int i = 0; i < 6; i++) ASSERT_FALSE(s->AuditLine("line-" + std::to_string(i) + "-xxxxxxxx"));  // 17 bytes
  // One line fits per file; a file and its three predecessors are kept.
  EXPECT_EQ(Slurp(d / "audit.log"), "line-5-xxxxxxxx\n");
  EXPECT_EQ(Slurp(d / "audit.log.1"), "line-4-xxxxxxxx\n");
  EXPECT_EQ(Slurp(d / "audit.log.3"), "line-2-xxxxxxxx\n");
  // Of six lines, the two oldest are gone: line-5 is current and line-4 to line-2 are in the three
  // numbered files.
  EXPECT_FALSE(Exists(d / "audit.log.4"));
  // A line longer than the limit still goes, into a file of its own.
  ASSERT_FALSE(s->AuditLine(std::string(100, 'L')));
  EXPECT_EQ(Slurp(d / "audit.log"), std::string(100, 'L') + "\n");
  ASSERT_FALSE(s->AuditLine("tail"));
  EXPECT_EQ(Slurp(d / "audit.log"), "tail\n");
  // Keeping none: rotation deletes the log itself.
  s->audit_keep = 0;
  // "tail" holds 5 bytes and this line needs 41, so a rotation is due; with nothing to keep,
  // "tail" is lost rather than moved to audit.log.1.
  ASSERT_FALSE(s->AuditLine(std::string(40, 'x')));
  EXPECT_EQ(Slurp(d / "audit.log"), std::string(40, 'x') + "\n");
  // No limit: never rotates.
  s->audit_max_bytes = 0;
  for (int i = 0; i < 5; i++) ASSERT_FALSE(s->AuditLine(std::string(40, 'y')));
  // One line of x from before and five of y, 41 bytes each, all in one file.
  EXPECT_EQ(fs::file_size(d / "audit.log"), 41u * 6);
}

// While held, audit.log is opened once for a run of lines (and once more after each
// rotation), and the run leaves the same files as lines written one at a time. A rewrite or an
// erase meanwhile closes it: the lines after go into the file that is there then.
TEST(Audit, AHeldLogOpensOncePerRunAndWritesTheSameFiles) {
  // Writes the same lines with or without a hold and returns file name to content, so two runs can
  // be compared byte for byte. `opens` receives the number of Open calls.
  auto run = [](bool hold, int* opens) {
    TempDir d;
    FaultFileSystem f;
    auto s = OpenAuditedStore(d.path(), f);
    s->audit_max_bytes = 100;  // five lines of 17 bytes a file
    {
      // Optional, so that one block serves both runs; the hold ends with this block, before the
      // files are read.
      std::optional<Store::AuditHold> held;
      if (hold) held.emplace(*s);
      for (int i = 0; i < 17; i++) EXPECT_FALSE(s->AuditLine("line-" + std::to_string(i % 10) + "-xxxxxxxx"));
      // The 17 lines before it fill files of 6, 6 and 5 lines. This one does not fit behind the
      // last 5 (80 + 121 bytes), so it causes the third rotation.
      EXPECT_FALSE(s->AuditLine(std::string(120, 'L')));  // longer than the limit: a file of its own
      *opens = f.Calls(FaultFileSystem::Op::Open);
    }
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(d.path()))
      if (e.is_regular_file()) files[e.path().filename().string()] = Slurp(e.path());
    return files;
  };
  int alone = 0, held = 0;
  const auto one_by_one = run(false, &alone);
  EXPECT_EQ(run(true, &held), one_by_one);
  EXPECT_EQ(one_by_one.at("audit.log"), std::string(120, 'L') + "\n");
  // Lines of 16 bytes: six to a file, so lines 12 to 16 are the file before.
  std::string before;
  for (int i = 12; i < 17; i++) before += "line-" + std::to_string(i % 10) + "-xxxxxxxx\n";
  EXPECT_EQ(one_by_one.at("audit.log.1"), before);
  EXPECT_EQ(one_by_one.size(), 4u);
  // Seventeen short lines and the long one, each opening the log for itself. Opening the store
  // adds none to the count.
  EXPECT_EQ(alone, 18);
  EXPECT_EQ(held, 4);  // the first file and three rotations

  TempDir d;
  FaultFileSystem f;
  auto s = OpenAuditedStore(d.path(), f);
  Store::AuditHold hold(*s);
  ASSERT_FALSE(s->AuditLine("a"));
  // Replaces audit.log while the hold has it open. Were the old descriptor kept, "b" would go into
  // the replaced file and be missing below.
  ASSERT_FALSE(s->RewriteAudit([](std::string_view line) { return std::string(line) + "!"; }));
  ASSERT_FALSE(s->AuditLine("b"));
  EXPECT_EQ(Slurp(d / "audit.log"), "a!\nb\n");
  // Removes the log under the same hold; the next line has to start a new file instead of going
  // into the deleted one.
  ASSERT_FALSE(s->Erase());
  ASSERT_FALSE(s->AuditLine("c"));
  EXPECT_EQ(Slurp(d / "audit.log"), "c\n");
}

TEST(Audit, FailedRotationStopsTheAppend) {
  TempDir d;
  FaultFileSystem f;
  auto s = OpenAuditedStore(d.path(), f);
  // "first" and "second" take 6 and 7 bytes with their line feeds, 13 together, so the second
  // append has to rotate and meets the failing rename.
  s->audit_max_bytes = 10;
  ASSERT_FALSE(s->AuditLine("first"));
  f.FailNth(FaultFileSystem::Op::Rename);
  Error e = s->AuditLine("second");
  ASSERT_TRUE(e);
  EXPECT_THAT(e, IsError(ErrInjectedFault));
  EXPECT_TRUE(e.Message().starts_with("rotating audit.log: "));
  // The old log is whole and "second" is not in it: an append that cannot rotate gives up instead
  // of growing the file past its limit.
  EXPECT_EQ(Slurp(d / "audit.log"), "first\n");
}

// 20,000 lines with a 256 KiB limit leave exactly four files; the newest 200 lines of one rule
// are found across file boundaries.
TEST(Audit, ManyLinesAcrossFiles) {
  TempDir d;
  auto s = OpenAuditedStore(d.path());
  s->audit_max_bytes = 256 * 1024;
  std::vector<int> r3;
  for (int i = 0; i < 20000; i++) {
    std::string rule = "r" + std::to_string(i % 17);
    // Remembers the sequence numbers of the rule searched for, ascending, as the expected result;
    // they are every 17th line starting at 3.
    if (rule == "r3") r3.push_back(i);
    // Padding brings a line to about 106 bytes. All lines make about 2.1 MB, twice what four files
    // of 256 KiB hold, so the oldest must have been dropped.
    ASSERT_FALSE(s->AuditLine(Line(rule, i) + std::string(80, ' ')));
  }
  V files;
  for (const auto& e : fs::directory_iterator(d.path())) {
    if (e.is_regular_file()) files.push_back(e.path().filename().string());
  }
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (V{"audit.log", "audit.log.1", "audit.log.2", "audit.log.3"}));
  for (const auto& f : files) EXPECT_LE(fs::file_size(d / f), 256u * 1024);

  auto got = s->AuditScan(200, AuditRuleMatch("r3"));
  ASSERT_FALSE(got.err);
  ASSERT_EQ(got.lines.size(), 200u);
  for (size_t k = 0; k < 200; k++) {
    // Index size - 200 + k picks the newest 200 in ascending order, matching the oldest-first
    // result.
    EXPECT_EQ(got.lines[k], Line("r3", r3[r3.size() - 200 + k]) + std::string(80, ' '));
  }
  // The 200 lines do span more than one file.
  std::string newest = Slurp(d / "audit.log");
  // 200 matches reach back 3,400 lines, while one file holds about 2,460, so the oldest match must
  // lie in an earlier file.
  EXPECT_EQ(newest.find(got.lines.front()), std::string::npos);
  EXPECT_NE(newest.find(got.lines.back()), std::string::npos);
}

// Each row lays down files by hand and scans them. The rows show that a gap in the numbering (no
// audit.log.2) does not stop the scan, that blank lines are left out, and that only matching lines
// use up the limit.
TEST(Audit, ScanEdges) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // file name, content
    int limit;
    // Null accepts every line that is not blank. The rule match compares the whole value, so "ab"
    // is not "a", and it accepts the key "Rule" as well.
    AuditMatch match;
    V want;
  } cases[] = {
      {"limit keeps the newest, oldest first", {{"audit.log", "A\nB\nC\n"}}, 2, nullptr, {"B", "C"}},
      {"no limit", {{"audit.log", "A\nB\nC\n"}}, 0, nullptr, {"A", "B", "C"}},
      {"last line without line feed", {{"audit.log", "A\nB"}}, 0, nullptr, {"A", "B"}},
      {"blank lines pass", {{"audit.log", "\n  \nA\n\t\n\nB\n\n"}}, 0, nullptr, {"A", "B"}},
      {"older files follow",
       {{"audit.log", "C\n"}, {"audit.log.1", "B\n"}, {"audit.log.3", "A\n"}},
       0,
       nullptr,
       {"A", "B", "C"}},
      {"beyond the kept files is not read", {{"audit.log", "B\n"}, {"audit.log.4", "A\n"}}, 0, nullptr, {"B"}},
      {"rule match skips others and non-JSON without counting them",
       {{"audit.log", Line("a", 1) + "\nnot json\n[1]\n" + Line("b", 2) + "\n" + Line("a", 3) + "\n" + R"({"rule":3})" +
                          "\n" + R"({"Rule":"a","seq":4})" + "\n" + Line("ab", 5) + "\n"}},
       2,
       AuditRuleMatch("a"),
       {Line("a", 3), R"({"Rule":"a","seq":4})"}},
      {"empty files", {{"audit.log", ""}, {"audit.log.1", ""}}, 0, nullptr, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    for (const auto& [name, content] : c.files) Spit(d / name, content);
    // The store is a temporary that is gone after this statement; the result owns its lines and
    // stays usable.
    auto got = OpenAuditedStore(d.path())->AuditScan(c.limit, c.match);
    ASSERT_FALSE(got.err) << got.err.Message();
    EXPECT_EQ(got.lines, c.want);
  }
}

TEST(Audit, LinesAcrossBlocksAndTheBudget) {
  TempDir d;
  auto s = OpenAuditedStore(d.path());
  // Lines of 1000 bytes: block boundaries of 256 KiB fall inside lines.
  std::string content;
  V lines;
  for (int i = 0; i < 1200; i++) {
    // 1 byte for "L", the digits, and 998 minus the digits in dots make 999; the line feed
    // completes 1000.
    std::string l = "L" + std::to_string(i) + std::string(999 - 1 - std::to_string(i).size(), '.');
    lines.push_back(l);
    content += l + "\n";
  }
  Spit(d / "audit.log", content);
  auto all = s->AuditScan(0);
  ASSERT_FALSE(all.err);
  EXPECT_EQ(all.lines, lines);

  // Four files of 3 MiB each: a scan reads no more than 8 MiB, newest first, and hands over
  // only whole lines.
  const int per_file = 3 * 1024 * 1024 / 1000;
  int seq = 0;
  V expected_newest_first;
  // Counts down from file 3, the oldest, so that `seq` rises from the oldest line to the newest
  // across all files.
  for (int f = 3; f >= 0; f--) {
    std::string c;
    for (int i = 0; i < per_file; i++) {
      std::string l = "F" + std::to_string(f) + "-" + std::to_string(seq++);
      l += std::string(999 - l.size(), '.');
      c += l + "\n";
    }
    Spit(d / (f == 0 ? std::string("audit.log") : "audit.log." + std::to_string(f)), c);
  }
  auto capped = s->AuditScan(0);
  ASSERT_FALSE(capped.err);
  // 8,388 lines fit into 8 MiB, against 12,580 lines in the four files, so the budget is what ends
  // the scan.
  const size_t within = 8 * 1024 * 1024 / 1000;
  EXPECT_LE(capped.lines.size(), within);
  // A block of 256 KiB holds about 262 of these lines, so 300 allows for losing one part block.
  EXPECT_GE(capped.lines.size(), within - 300);  // a part block's lines may be dropped
  // The newest line must survive the cap, since reading starts at the end of audit.log.
  EXPECT_EQ(capped.lines.back(),
            "F0-" + std::to_string(seq - 1) + std::string(999 - 3 - std::to_string(seq - 1).size(), '.'));
  // A line of any length but 999 would be a fragment, cut where the reading stopped.
  EXPECT_EQ(
      std::count_if(capped.lines.begin(), capped.lines.end(), [](const std::string& l) { return l.size() != 999; }), 0);
}

// A directory in place of audit.log.1 makes reading fail after the newest file is done. The scan
// stops there: it returns the error together with B and C, and A in the older file is not reached.
TEST(Audit, ReadErrorReturnsWhatWasKept) {
  TempDir d;
  Spit(d / "audit.log", "B\nC\n");
  fs::create_directory(d / "audit.log.1");  // cannot be read
  Spit(d / "audit.log.2", "A\n");
  auto got = OpenAuditedStore(d.path())->AuditScan(0);
  ASSERT_TRUE(got.err);
  EXPECT_NE(As<OSError>(got.err), nullptr);
  EXPECT_EQ(got.lines, (V{"B", "C"}));
}

// A callback that returns each line unchanged must not cause a write, not even to add the missing
// line feed after "C" or drop blank lines.
TEST(Audit, RewriteIdentityTouchesNothing) {
  TempDir d;
  const std::string content = "A\n\n  \nB\n";
  Spit(d / "audit.log", content);
  Spit(d / "audit.log.2", "C");
  struct stat before, after;
  ASSERT_EQ(::stat((d / "audit.log").c_str(), &before), 0);
  V seen;
  ASSERT_FALSE(OpenAuditedStore(d.path())->RewriteAudit([&](std::string_view l) {
    seen.emplace_back(l);
    return std::string(l);
  }));
  ASSERT_EQ(::stat((d / "audit.log").c_str(), &after), 0);
  // The same inode shows that the file was left in place, not replaced by one with equal content.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(Slurp(d / "audit.log"), content);
  EXPECT_EQ(Slurp(d / "audit.log.2"), "C");
  // The callback sees audit.log before the older file, and no blank lines.
  EXPECT_EQ(seen, (V{"A", "B", "C"}));
}

TEST(Audit, RewriteReplacesChangedFilesAndZeroesTheOld) {
  TempDir d;
  Spit(d / "audit.log", "a1\n\nkeep\n");
  Spit(d / "audit.log.1", "same\n");
  Spit(d / "audit.log.3", "a2");
  // Opened before the rewrite, the descriptor goes on showing the old file after a new one has
  // taken its name.
  int fd = ::open((d / "audit.log").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  auto s = OpenAuditedStore(d.path());
  ASSERT_FALSE(s->RewriteAudit(
      [](std::string_view l) { return l.starts_with("a") ? "sealed-" + std::string(l) : std::string(l); }));
  EXPECT_EQ(Slurp(d / "audit.log"), "sealed-a1\nkeep\n");  // blank lines go from changed files
  EXPECT_EQ(Slurp(d / "audit.log.1"), "same\n");
  EXPECT_EQ(Slurp(d / "audit.log.3"), "sealed-a2\n");
  // Nine is the size of the old content. Starting with x proves that the zero bytes compared below
  // were read from the file.
  std::string old(9, 'x');
  ASSERT_EQ(::pread(fd, old.data(), old.size(), 0), 9);
  ::close(fd);
  EXPECT_EQ(old, std::string(9, '\0'));
  EXPECT_EQ(fs::status(d / "audit.log").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// Appends, backups, state saves and scans from several threads never mix their writes.
TEST(Audit, ConcurrentWriters) {
  // Four threads share one store. Their 240 lines make about 5.5 KB, over the limit of 4096, so a
  // rotation happens amid the appends, scans, backups and state saves.
  TempDir d;
  auto s = OpenAuditedStore(d.path());
  s->audit_max_bytes = 4096;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&s, t] {
      for (int i = 0; i < 60; i++) {
        EXPECT_FALSE(s->AuditLine(Line("t" + std::to_string(t), i)));
        if (i % 20 == 0) {
          model::Item it;
          it.title = "x";
          EXPECT_FALSE(s->Backup("r", it).err);
          EXPECT_FALSE(s->SaveState(engine::NewState()));
        }
        if (i % 10 == 0) {
          EXPECT_FALSE(s->AuditScan(5).err);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  // Set only after the threads are joined, since they use the field while appending.
  s->audit_max_bytes = 0;
  auto all = s->AuditScan(0);
  ASSERT_FALSE(all.err);
  // 4096-byte files hold about 150 of these lines; the newest ones are all whole and in order
  // per thread.
  std::map<std::string, int> last;
  for (const auto& l : all.lines) {
    auto rec = json::Decode<std::map<std::string, json::Value>>(l);
    ASSERT_TRUE(rec) << l;
    std::string rule = (*rec)["rule"].AsString();
    int seq = static_cast<int>(*(*rec)["seq"].AsInt64());
    if (last.contains(rule)) {
      // Lines of different threads may interleave freely; only the order within one thread is
      // fixed.
      EXPECT_GT(seq, last[rule]);
    }
    last[rule] = seq;
  }
  for (const auto& [rule, seq] : last) EXPECT_EQ(seq, 59) << rule;
  // Each thread makes a backup at i = 0, 20 and 40, so four threads make 12, and none took the
  // name of another.
  EXPECT_EQ(s->Backups().value().size(), 12u);
  EXPECT_TRUE(s->LoadState());
}

// The line is read through the link, but the result is put in the link's place as a regular file.
// The file it pointed to is neither changed nor zeroed.
TEST(Audit, RewriteNeverWritesThroughALink) {
  TempDir d, outside;
  Spit(outside / "victim", "a1\n");
  fs::create_symlink(outside / "victim", d / "audit.log");
  ASSERT_FALSE(OpenAuditedStore(d.path())->RewriteAudit([](std::string_view l) { return "x" + std::string(l); }));
  EXPECT_EQ(Slurp(outside / "victim"), "a1\n");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(d / "audit.log")));
  EXPECT_EQ(Slurp(d / "audit.log"), "xa1\n");
}

// A rewrite whose write fails loses no line; neither does a result that would split a line.
TEST(Audit, FailedRewriteLosesNothing) {
  using Op = FaultFileSystem::Op;
  struct {
    const char* name;
    // Plain function pointers suffice because no row captures anything; the fault system is passed
    // in, as each row gets a new one.
    void (*arm)(FaultFileSystem&);
    std::string (*fn)(std::string_view);
    const Sentinel* want;
  } cases[] = {
      {"write fails", [](FaultFileSystem& f) { f.FailWritesAfter(3); },
       [](std::string_view l) { return "x" + std::string(l); }, &ErrInjectedFault},
      {"rename fails", [](FaultFileSystem& f) { f.FailNth(Op::Rename); },
       [](std::string_view l) { return "x" + std::string(l); }, &ErrInjectedFault},
      {"flush fails", [](FaultFileSystem& f) { f.FailNth(Op::Sync); },
       [](std::string_view l) { return "x" + std::string(l); }, &ErrInjectedFault},
      {"line feed in a result", [](FaultFileSystem&) {}, [](std::string_view l) { return std::string(l) + "\nforged"; },
       &ErrAuditNewline},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    const std::string content = "line one\nline two\n";
    Spit(d / "audit.log", content);
    FaultFileSystem f;
    auto s = OpenAuditedStore(d.path(), f);
    // Armed only after the store is open, so that the fault hits the rewrite.
    c.arm(f);
    Error e = s->RewriteAudit(c.fn);
    ASSERT_TRUE(e);
    EXPECT_THAT(e, IsError(*c.want)) << e.Message();
    // The checks below read through the same file system and must not meet a fault that is still
    // armed.
    f.ClearFaults();
    EXPECT_EQ(Slurp(d / "audit.log"), content);
    EXPECT_EQ(s->AuditScan(0).lines, (V{"line one", "line two"}));
    for (const auto& entry : fs::directory_iterator(d.path())) {
      // A rewrite that gives up must also remove its temporary file.
      EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace vn::pw::store
