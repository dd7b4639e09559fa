// The KeePass connector's file access over real files and the fault-injecting file system:
// paths, what a database or key-file path may be (FIFOs give errors, never a hang), the size
// limits, atomic replacement that yields to another application's write, and new files.
#include "pw/connector/keepass/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/clock.h"
#include "support/error_matchers.h"
#include "support/temp_dir.h"
#include "testing/faultfs/fault_fs.h"

namespace vn::pw::keepass {
namespace {

using vn::testing::IsError;

// Rewrites the file in place. The mode is set afterwards because the umask can take bits away when
// a file is created, and an existing file would keep its old mode. The path is returned so that
// calls can be nested.
std::string Put(const std::string& path, std::string_view data, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary) << data;
  ::chmod(path.c_str(), mode);
  return path;
}

// Follows symbolic links; a file that can't be opened reads as an empty string.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Looks for the marker that the connector's temporaries carry in their names, in this folder alone
// and not below it.
bool NoTemporaries(const std::string& dir) {
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().find(".vantrel-") != std::string::npos) return false;
  return true;
}

TEST(Files, PathsAndWhatStandsThere) {
  vn::testing::TempDir dir("kp-files");
  const std::string d = dir.path();
  Put(d + "/db.kdbx", "data");
  ::mkdir((d + "/folder.kdbx").c_str(), 0700);
  ::mkfifo((d + "/fifo.kdbx").c_str(), 0600);
  ::symlink((d + "/fifo.kdbx").c_str(), (d + "/link-to-fifo.kdbx").c_str());
  ::symlink((d + "/db.kdbx").c_str(), (d + "/link.kdbx").c_str());
  // Only the placeholder exists, not gone.kdbx itself. Reading gone.kdbx must then report a file
  // that isn't downloaded instead of a missing one.
  Put(d + "/.gone.kdbx.icloud", "");
  // One byte over the limit. Growing the file this way needs no data to be written.
  std::filesystem::resize_file(Put(d + "/big.kdbx", ""), kMaxDatabaseSize + 1);
  Files files;

  EXPECT_EQ(files.Resolve("x.kdbx").error().Message(), "keepass: the database path must be absolute");
  // A tilde isn't expanded: the path doesn't start with a slash, so it counts as relative.
  EXPECT_FALSE(files.Resolve("~/x.kdbx"));
  EXPECT_FALSE(files.Resolve(""));
  // Links are followed to the real file, so a later save replaces the database and not the link.
  EXPECT_EQ(files.Resolve(d + "/link.kdbx").value(), std::filesystem::canonical(d + "/db.kdbx").string());
  // A path where nothing stands comes back unchanged; that the file is missing shows only when it
  // is read.
  EXPECT_EQ(files.Resolve(d + "/missing.kdbx").value(), d + "/missing.kdbx");

  // A null identity or an empty message means that this part of the error isn't checked.
  struct Case {
    std::string name;
    const Sentinel* identity;
    std::string message;
  } cases[] = {
      {"missing.kdbx", &ErrFileMissing, std::string(ErrFileMissing.text()) + ": " + d + "/missing.kdbx"},
      {"gone.kdbx", &ErrNotDownloaded, std::string(ErrNotDownloaded.text()) + ": gone.kdbx"},
      {"folder.kdbx", nullptr, "keepass: " + d + "/folder.kdbx is a folder, not a KeePass file"},
      {"fifo.kdbx", &ErrNotKeePass, ""},
      {"link-to-fifo.kdbx", &ErrNotKeePass, ""},
      {"big.kdbx", nullptr, "keepass: big.kdbx is too big for a KeePass database"},
  };
  for (const Case& c : cases) {
    // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so a plain
    // open would hang the test on the two FIFO cases.
    auto r = files.ReadFile(d + "/" + c.name);
    ASSERT_FALSE(r) << c.name;
    if (c.identity) {
      EXPECT_THAT(r, IsError(*c.identity)) << c.name;
    }
    if (!c.message.empty()) {
      EXPECT_EQ(r.error().Message(), c.message) << c.name;
    }
  }

  auto ok = files.ReadFile(d + "/link.kdbx");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->data, Bytes({'d', 'a', 't', 'a'}));
  // Mode and size describe the link's target. This state is what WriteAtomic later takes as the
  // version it may replace.
  EXPECT_EQ(ok->state.mode, 0644u);
  EXPECT_EQ(ok->state.size, 4);

  // A cloud placeholder whose content is elsewhere.
  files.flags_of = [](const std::string&) { return kDatalessFlag; };
  EXPECT_THAT(files.ReadFile(d + "/db.kdbx"), IsError(ErrNotDownloaded));
}

TEST(Files, SizeLimits) {
  vn::testing::TempDir dir("kp-sizes");
  const std::string d = dir.path();
  Files files;
  // The limit itself is still allowed; the big.kdbx case above, one byte larger, is not.
  std::filesystem::resize_file(Put(d + "/exact.kdbx", ""), kMaxDatabaseSize);
  auto r = files.ReadFile(d + "/exact.kdbx");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->data.size(), size_t(kMaxDatabaseSize));
  // Lets go of the large buffer before the test goes on.
  r = {};
  std::filesystem::resize_file(Put(d + "/key", ""), kMaxKeyFileSize);
  auto k = files.ReadKeyFile(d + "/key");
  // Two layers: the read succeeded, and there is a key file. The second can be false without an
  // error, as for an empty path.
  ASSERT_TRUE(k && *k);
  EXPECT_EQ((*k)->size(), size_t(kMaxKeyFileSize));
  std::filesystem::resize_file(d + "/key", kMaxKeyFileSize + 1);
  EXPECT_EQ(files.ReadKeyFile(d + "/key").error().Message(), "keepass: key isn't a key file");
}

TEST(Files, KeyFiles) {
  vn::testing::TempDir dir("kp-keys");
  const std::string d = dir.path();
  Put(d + "/empty.key", "");
  ::mkfifo((d + "/fifo.key").c_str(), 0600);
  ::symlink((d + "/fifo.key").c_str(), (d + "/link.key").c_str());
  ::mkdir((d + "/folder.key").c_str(), 0700);
  Files files;
  // An empty path means that no key file is set: a success without a value.
  auto none = files.ReadKeyFile("");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  auto empty = files.ReadKeyFile(d + "/empty.key");
  // An existing but empty file is a value with no bytes, which must stay distinct from having no
  // key file.
  ASSERT_TRUE(empty && *empty);
  EXPECT_TRUE((*empty)->empty());
  EXPECT_THAT(files.ReadKeyFile(d + "/missing.key"), IsError(ErrKeyFileMissing));
  // For link.key the message gives the name that was asked for, not that of the FIFO behind it.
  for (const char* name : {"fifo.key", "link.key", "folder.key"})
    EXPECT_EQ(files.ReadKeyFile(d + "/" + name).error().Message(),
              "keepass: " + std::string(name) + " isn't a key file");
}

TEST(Files, WriteAtomicYieldsToAnotherApplication) {
  vn::testing::TempDir dir("kp-write");
  const std::string d = dir.path(), path = d + "/db.kdbx";
  Put(path, "one", 0640);
  Files files;
  auto read = files.ReadFile(path);
  ASSERT_TRUE(read);

  // The same bytes written again by another application (new time stamps): still ours to replace.
  Put(path, "one", 0640);
  // Time stamps alone don't count as a change: the content still matches what was read. The state
  // returned here describes the new file and is the starting point for the next write.
  auto st = files.WriteAtomic(path, AsBytes("two"), read->state);
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_EQ(Slurp(path), "two");
  EXPECT_EQ(st->mode, 0640u);
  struct stat sb;
  ::stat(path.c_str(), &sb);
  // The mask keeps the permission bits and drops the file type. The replacement must take over
  // 0640 from the old file.
  EXPECT_EQ(sb.st_mode & 0777, 0640u);
  EXPECT_EQ(st->size, 3);
  EXPECT_TRUE(NoTemporaries(d));

  // Another application changed it: nothing replaced, no temporary left.
  Put(path, "theirs", 0640);
  // The state passed in describes "two", but the file now holds "theirs", so the write has to give
  // way.
  EXPECT_THAT(files.WriteAtomic(path, AsBytes("ours"), *st), IsError(ErrFileChanged));
  EXPECT_EQ(Slurp(path), "theirs");
  EXPECT_TRUE(NoTemporaries(d));

  // A mode that reads as zero is written as 0600.
  auto again = files.ReadFile(path);
  // Reading again supplies a state that matches the file, so the zero mode is the only odd thing
  // about this write.
  again->state.mode = 0;
  ASSERT_TRUE(files.WriteAtomic(path, AsBytes("x"), again->state));
  ::stat(path.c_str(), &sb);
  EXPECT_EQ(sb.st_mode & 0777, 0600u);

  // A symbolic link stays a link; its target is replaced.
  Put(d + "/target.kdbx", "t");
  ::symlink((d + "/target.kdbx").c_str(), (d + "/link.kdbx").c_str());
  // WriteAtomic replaces the name it is given. Given the link's own path, a rename would put a
  // plain file where the link was, so the path is resolved first.
  auto real = files.Resolve(d + "/link.kdbx");
  auto t = files.ReadFile(*real);
  ASSERT_TRUE(files.WriteAtomic(*real, AsBytes("new"), t->state));
  EXPECT_TRUE(std::filesystem::is_symlink(d + "/link.kdbx"));
  EXPECT_EQ(Slurp(d + "/link.kdbx"), "new");
}

TEST(Files, FailedWritesLeaveTheTargetAndNoTemporary) {
  // One round for each step of a write that can fail, with a fresh folder and file system so that
  // no rule carries over to the next.
  for (auto op : {FaultFileSystem::Op::Open, FaultFileSystem::Op::Write, FaultFileSystem::Op::Sync,
                  FaultFileSystem::Op::Exchange, FaultFileSystem::Op::Rename, FaultFileSystem::Op::Chmod}) {
    vn::testing::TempDir dir("kp-faults");
    const std::string d = dir.path(), path = d + "/db.kdbx";
    Put(path, "old");
    FaultFileSystem fault;
    Files files(fault);
    auto read = files.ReadFile(path);
    ASSERT_TRUE(read);
    // A rename replaces the file only where names can't be swapped.
    if (op == FaultFileSystem::Op::Rename)
      fault.AddRule({.op = FaultFileSystem::Op::Exchange, .count = 0, .fail_errno = EINVAL});
    // Set after the read, so that the Open case hits an open made by the write and not the one in
    // ReadFile.
    fault.FailNth(op);
    auto r = files.WriteAtomic(path, AsBytes("new"), read->state);
    // A failed exchange is reported like the other faults; it is EINVAL, used for the rename case,
    // that leads to the rename instead.
    EXPECT_THAT(r, IsError(ErrInjectedFault)) << int(op);
    if (op == FaultFileSystem::Op::Open) {
      // Searching from position 0 for a match at 0 tests the beginning only; the rest of the
      // message is the injected fault's own text.
      EXPECT_EQ(r.error().Message().rfind("keepass: can't write next to db.kdbx: ", 0), 0u);
    }
    EXPECT_EQ(Slurp(path), "old");
    EXPECT_TRUE(NoTemporaries(d)) << int(op);
  }
}

// The new file is swapped in, and what it pushed out is checked afterwards: another
// application's save made in the last moment before the swap goes back in place and the write
// reports the change; where names can't be swapped, the content is compared before a rename.
TEST(Files, WriteAtomicKeepsASaveMadeJustBeforeTheSwap) {
  struct Case {
    const char* name;
    bool swaps;
    bool peer;
    std::string want;
  } cases[] = {
      {"swapped in", true, false, "ours"},
      {"another save just before the swap", true, true, "theirs"},
      {"no swapping here", false, false, "ours"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vn::testing::TempDir dir("kp-swap");
    const std::string d = dir.path(), path = d + "/db.kdbx";
    Put(path, "old", 0640);
    FaultFileSystem fault;
    Files files(fault);
    auto read = files.ReadFile(path);
    ASSERT_TRUE(read);
    // EINVAL stands for a file system that can't swap two names.
    if (!c.swaps) fault.AddRule({.op = FaultFileSystem::Op::Exchange, .count = 0, .fail_errno = EINVAL});
    if (c.peer) {
      // The other save lands after WriteAtomic has asked for the swap, too late for a check made
      // before it. Only a look at what the swap pushed out can find it.
      fault.AddRule({.op = FaultFileSystem::Op::Exchange, .path_part = "db.kdbx", .before = [&] {
                       Put(d + "/theirs.tmp", "theirs", 0640);
                       std::filesystem::rename(d + "/theirs.tmp", path);
                     }});
    }
    auto st = files.WriteAtomic(path, AsBytes("ours"), read->state);
    if (c.peer) {
      EXPECT_THAT(st, IsError(ErrFileChanged));
    } else {
      ASSERT_TRUE(st) << st.error().Message();
      EXPECT_EQ(st->size, 4);
    }
    EXPECT_EQ(Slurp(path), c.want);
    // With the other save there are two swaps: one puts the new file in, the next puts "theirs"
    // back. Otherwise there is one, which either works or fails with EINVAL.
    EXPECT_EQ(fault.Calls(FaultFileSystem::Op::Exchange), c.peer ? 2 : 1);
    // The rename is used only where the swap isn't available.
    EXPECT_EQ(fault.Calls(FaultFileSystem::Op::Rename), c.swaps ? 0 : 1);
    EXPECT_TRUE(NoTemporaries(d));
  }
}

// What a save ended in the middle of left beside the database goes at the next open: files of
// exactly the temporaries' name pattern, old enough, and not links.
TEST(Files, StaleTemporariesAreRemoved) {
  vn::testing::TempDir dir("kp-stale");
  const std::string d = dir.path(), path = d + "/db.kdbx";
  Put(path, "db");
  Put(d + "/elsewhere", "not ours");
  // The pattern wants the database's own name and exactly twelve lowercase hex digits:
  // 0123456789ab fits, 0123456789AB has capitals and 0123456789a has only eleven. The link and the
  // too recent file fit the pattern but fail the other conditions.
  struct Entry {
    std::string name;
    bool link, old, gone;
  } entries[] = {
      {".db.kdbx.vantrel-0123456789ab.tmp", false, true, true},
      {".db.kdbx.vantrel-0123456789ac.tmp", false, false, false},  // a save may still write it
      {".db.kdbx.vantrel-0123456789ad.tmp", true, true, false},
      {".db.kdbx.vantrel-0123456789AB.tmp", false, true, false},
      {".db.kdbx.vantrel-0123456789a.tmp", false, true, false},
      {".other.kdbx.vantrel-0123456789ab.tmp", false, true, false},
      {".db.kdbx.vantrel-0123456789ab.tmp.x", false, true, false},
  };
  const Time now = SystemClock().Now();
  for (const Entry& e : entries) {
    const std::string p = d + "/" + e.name;
    if (e.link) {
      ASSERT_EQ(::symlink((d + "/elsewhere").c_str(), p.c_str()), 0);
    } else {
      Put(p, "copy of the database");
    }
    if (e.old) {
      // Sets the modification time 11 * 60 = 660 seconds back and leaves the access time alone.
      // Without following links, the link itself becomes old, so its age can't be what spares it.
      struct timespec times[2] = {{0, UTIME_OMIT}, {now.unix_nanos / 1000000000 - 11 * 60, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    }
  }
  Files files;
  // The result is the number of files removed.
  EXPECT_EQ(files.RemoveStaleTemporaries(path, now), 1);
  // exists() follows links, so the name is tested as a link first; a link whose target had gone
  // would otherwise look removed.
  for (const Entry& e : entries)
    EXPECT_EQ(!std::filesystem::is_symlink(d + "/" + e.name) && !std::filesystem::exists(d + "/" + e.name), e.gone)
        << e.name;
  EXPECT_EQ(Slurp(d + "/elsewhere"), "not ours");
  EXPECT_EQ(Slurp(path), "db");
}

TEST(Files, CreateFile) {
  vn::testing::TempDir dir("kp-create");
  const std::string d = dir.path();
  Files files;
  // The ending is compared without regard to case, so .KDBX is accepted.
  EXPECT_FALSE(files.CreateFile(d + "/New.KDBX", AsBytes("x")));
  struct stat sb;
  ::stat((d + "/New.KDBX").c_str(), &sb);
  // A new database can be read and written by its owner alone.
  EXPECT_EQ(sb.st_mode & 0777, 0600u);
  EXPECT_EQ(files.CreateFile(d + "/a.kdbx.txt", AsBytes("x")).Message(),
            "keepass: the new database's name must end in .kdbx");
  EXPECT_EQ(files.CreateFile(d + "/New.KDBX", AsBytes("y")).Message(),
            "keepass: New.KDBX already exists; Vantrel won't replace it");
  // The refused second call left the first content in place.
  EXPECT_EQ(Slurp(d + "/New.KDBX"), "x");
  FaultFileSystem fault;
  Files faulty(fault);
  fault.FailNth(FaultFileSystem::Op::Sync);
  EXPECT_THAT(faulty.CreateFile(d + "/b.kdbx", AsBytes("x")), IsError(ErrInjectedFault));
  // A file whose sync failed may be incomplete, so nothing stays behind under the new name.
  EXPECT_FALSE(std::filesystem::exists(d + "/b.kdbx"));
}

}  // namespace
}  // namespace vn::pw::keepass
