#include "base/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "base/atomic_write.h"
#include "support/error_matchers.h"
#include "testing/faultfs/fault_fs.h"

namespace vn {
namespace {

using vn::testing::IsError;
using vn::testing::IsOk;

class FsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vn-fs-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string P(const std::string& name) const { return dir_ + "/" + name; }

  void Put(const std::string& name, std::string_view data) {
    ASSERT_FALSE(WriteFileAtomic(RealFS(), P(name), AsBytes(data)));
  }

  std::string Get(const std::string& name) {
    auto b = RealFS().ReadFile(P(name), 1 << 20);
    EXPECT_TRUE(b.has_value()) << name << ": " << (b ? "" : b.error().Message());
    return b ? std::string(AsChars(*b)) : std::string();
  }

  std::vector<std::string> Names() {
    std::vector<std::string> out;
    auto entries = RealFS().ListDir(dir_);
    EXPECT_TRUE(entries.has_value());
    if (entries) {
      for (auto& e : *entries) out.push_back(e.name);
    }
    return out;
  }

  static int Code(const Error& e) {
    const OSError* os = As<OSError>(e);
    return os ? os->code : 0;
  }

  std::string dir_;
};

TEST_F(FsTest, AtomicWriteReplacesWithExactMode) {
  mode_t old = ::umask(0077);
  EXPECT_FALSE(WriteFileAtomic(RealFS(), P("a"), AsBytes("one"), 0644));
  ::umask(old);
  EXPECT_EQ(Get("a"), "one");
  EXPECT_EQ(RealFS().Stat(P("a"))->perm(), 0644u) << "mode applied whatever the umask";

  auto before = RealFS().Stat(P("a")).value();
  EXPECT_FALSE(WriteFileAtomic(RealFS(), P("a"), AsBytes("two")));
  EXPECT_EQ(Get("a"), "two");
  auto after = RealFS().Stat(P("a")).value();
  EXPECT_FALSE(after.SameFile(before)) << "a new file took the name";
  EXPECT_EQ(after.perm(), 0600u);
  EXPECT_EQ(Names(), std::vector<std::string>{"a"}) << "no temporary left";

  EXPECT_FALSE(WriteFileAtomic(RealFS(), P("empty"), ByteView{}));
  EXPECT_EQ(Get("empty"), "");
}

TEST_F(FsTest, AtomicWriteReplacesALinkNotItsTarget) {
  Put("target", "keep");
  ASSERT_EQ(::symlink(P("target").c_str(), P("link").c_str()), 0);
  EXPECT_FALSE(WriteFileAtomic(RealFS(), P("link"), AsBytes("new")));
  EXPECT_EQ(Get("target"), "keep");
  EXPECT_EQ(RealFS().Lstat(P("link"))->type(), FileType::Regular);
  EXPECT_EQ(Get("link"), "new");
}

TEST_F(FsTest, AtomicWriteRefusesBadTargets) {
  auto missingDir = WriteFileAtomic(RealFS(), P("nope/a"), AsBytes("x"));
  EXPECT_TRUE(IsNotExist(missingDir));
  EXPECT_EQ(Code(WriteFileAtomic(RealFS(), dir_ + "/", AsBytes("x"))), EISDIR);
  ASSERT_FALSE(RealFS().MkdirAll(P("sub")));
  EXPECT_TRUE(WriteFileAtomic(RealFS(), P("sub"), AsBytes("x"))) << "a folder is not replaced";
  EXPECT_EQ(Names(), std::vector<std::string>{"sub"});
  // A very long name still leaves room for the temporary file's name.
  std::string longName(250, 'n');
  EXPECT_FALSE(WriteFileAtomic(RealFS(), P(longName), AsBytes("x")));
}

TEST_F(FsTest, ReadFileLimits) {
  Put("f", "12345");
  EXPECT_EQ(RealFS().ReadFile(P("f"), 5).value(), Bytes({'1', '2', '3', '4', '5'}));
  auto big = RealFS().ReadFile(P("f"), 4);
  ASSERT_FALSE(big.has_value());
  EXPECT_THAT(big.error(), IsError(ErrFileTooLarge));

  auto missing = RealFS().ReadFile(P("missing"), 10);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(IsNotExist(missing.error()));

  auto folder = RealFS().ReadFile(dir_, 10);
  ASSERT_FALSE(folder.has_value());
  EXPECT_THAT(folder.error(), IsError(ErrNotRegular));

  ASSERT_EQ(::mkfifo(P("fifo").c_str(), 0600), 0);
  auto fifo = RealFS().ReadFile(P("fifo"), 10);  // must not hang waiting for a writer
  ASSERT_FALSE(fifo.has_value());
  EXPECT_THAT(fifo.error(), IsError(ErrNotRegular));
}

TEST_F(FsTest, OpenWriteModes) {
  FileSystem& fs = RealFS();
  auto write = [&](WriteMode how, std::string_view data) -> Error {
    auto f = fs.OpenWrite(P("f"), how);
    if (!f) return f.error();
    VN_CHECK((*f)->Write(AsBytes(data)));
    VN_CHECK((*f)->Sync());
    return (*f)->Close();
  };
  EXPECT_TRUE(IsNotExist(write(WriteMode::Existing, "x")));
  EXPECT_FALSE(write(WriteMode::CreateExclusive, "hello world"));
  EXPECT_EQ(Code(write(WriteMode::CreateExclusive, "x")), EEXIST);
  EXPECT_FALSE(write(WriteMode::Existing, "HELLO"));
  EXPECT_EQ(Get("f"), "HELLO world");
  EXPECT_FALSE(write(WriteMode::Append, "!"));
  EXPECT_EQ(Get("f"), "HELLO world!");
  EXPECT_FALSE(write(WriteMode::CreateTruncate, "new"));
  EXPECT_EQ(Get("f"), "new");

  // Never through a symbolic link.
  Put("target", "keep");
  ASSERT_EQ(::symlink(P("target").c_str(), P("link").c_str()), 0);
  for (WriteMode how :
       {WriteMode::CreateTruncate, WriteMode::Append, WriteMode::Existing, WriteMode::CreateExclusive}) {
    auto f = fs.OpenWrite(P("link"), how);
    ASSERT_FALSE(f.has_value());
    EXPECT_TRUE(Code(f.error()) == ELOOP || Code(f.error()) == EEXIST);
  }
  EXPECT_EQ(Get("target"), "keep");
}

TEST_F(FsTest, MkdirAllAndIdentity) {
  FileSystem& fs = RealFS();
  mode_t old = ::umask(0022);
  EXPECT_FALSE(fs.MkdirAll(P("a/b/c"), 0700));
  ::umask(old);
  EXPECT_EQ(fs.Stat(P("a/b"))->perm(), 0700u);
  EXPECT_EQ(fs.Stat(P("a/b/c"))->type(), FileType::Directory);
  EXPECT_FALSE(fs.MkdirAll(P("a/b/c"))) << "existing folders are fine";
  EXPECT_FALSE(fs.MkdirAll(P("a//b/d/")));
  Put("a/file", "x");
  EXPECT_EQ(Code(fs.MkdirAll(P("a/file"))), ENOTDIR);
  EXPECT_EQ(Code(fs.MkdirAll(P("a/file/sub"))), ENOTDIR);

  Put("f", "data");
  auto info = fs.Stat(P("f")).value();
  EXPECT_EQ(info.size, 4);
  EXPECT_EQ(info.nlink, 1u);
  EXPECT_GT(info.mtime_ns, 0);
  ASSERT_FALSE(fs.Rename(P("f"), P("g")));
  EXPECT_TRUE(fs.Stat(P("g"))->SameFile(info)) << "identity survives a rename";
  ASSERT_EQ(::link(P("g").c_str(), P("h").c_str()), 0);
  EXPECT_EQ(fs.Stat(P("g"))->nlink, 2u);

  ASSERT_EQ(::symlink("g", P("l").c_str()), 0);
  EXPECT_EQ(fs.Lstat(P("l"))->type(), FileType::Symlink);
  EXPECT_EQ(fs.Stat(P("l"))->type(), FileType::Regular);
  EXPECT_EQ(fs.Readlink(P("l")).value(), "g");
  EXPECT_EQ(fs.Realpath(P("l")).value(), fs.Realpath(P("g")).value());
  EXPECT_TRUE(IsNotExist(fs.Realpath(P("nothing")).error()));

  std::vector<DirEntry> want = {
      {"a", FileType::Directory}, {"g", FileType::Regular}, {"h", FileType::Regular}, {"l", FileType::Symlink}};
  EXPECT_EQ(fs.ListDir(dir_).value(), want);
  EXPECT_TRUE(IsNotExist(fs.ListDir(P("nothing")).error()));

  EXPECT_FALSE(fs.RemoveDir(P("a/b/c")));
  EXPECT_TRUE(IsNotExist(fs.Stat(P("a/b/c")).error()));
}

TEST(FsPaths, DirAndBaseNames) {
  struct Case {
    const char *path, *dir, *base;
  };
  const Case cases[] = {
      {"/a/b/c", "/a/b", "c"}, {"a/b", "a", "b"}, {"b", ".", "b"}, {"/b", "/", "b"},  {"/a/b/", "/a", "b"},
      {"a//b", "a", "b"},      {"/", "/", "/"},   {"", ".", "."},  {"./x", ".", "x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DirName(c.path), c.dir) << c.path;
    EXPECT_EQ(BaseName(c.path), c.base) << c.path;
  }
}

TEST_F(FsTest, RemoveZeroedOverwritesBeforeUnlinking) {
  std::string secret(200000, 's');
  Put("secret", secret);
  // A descriptor kept open shows what happened to the bytes after the name is gone.
  int fd = ::open(P("secret").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(RemoveZeroed(RealFS(), P("secret")));
  EXPECT_TRUE(IsNotExist(RealFS().Lstat(P("secret")).error()));
  std::string left(secret.size(), 'x');
  ASSERT_EQ(::pread(fd, left.data(), left.size(), 0), static_cast<ssize_t>(left.size()));
  ::close(fd);
  EXPECT_EQ(left, std::string(secret.size(), '\0'));
}

TEST_F(FsTest, RemoveZeroedNeverReachesThroughLinks) {
  Put("target", "keep me");
  ASSERT_EQ(::symlink(P("target").c_str(), P("link").c_str()), 0);
  EXPECT_FALSE(RemoveZeroed(RealFS(), P("link")));
  EXPECT_TRUE(IsNotExist(RealFS().Lstat(P("link")).error()));
  EXPECT_EQ(Get("target"), "keep me");

  // A hard link shares the bytes with another name: only this name goes.
  ASSERT_EQ(::link(P("target").c_str(), P("hard").c_str()), 0);
  EXPECT_FALSE(RemoveZeroed(RealFS(), P("hard")));
  EXPECT_EQ(Get("target"), "keep me");

  ASSERT_EQ(::symlink(P("missing").c_str(), P("dangling").c_str()), 0);
  EXPECT_FALSE(RemoveZeroed(RealFS(), P("dangling")));
  EXPECT_EQ(Names(), std::vector<std::string>{"target"});
}

TEST_F(FsTest, RemoveZeroedOddFiles) {
  Put("ro", "read only");
  ASSERT_FALSE(RealFS().Chmod(P("ro"), 0400));
  EXPECT_FALSE(RemoveZeroed(RealFS(), P("ro")));
  ASSERT_EQ(::mkfifo(P("fifo").c_str(), 0600), 0);
  EXPECT_FALSE(RemoveZeroed(RealFS(), P("fifo"))) << "a pipe is removed without blocking";
  Put("empty", "");
  EXPECT_FALSE(RemoveZeroed(RealFS(), P("empty")));
  EXPECT_TRUE(Names().empty());

  EXPECT_TRUE(IsNotExist(RemoveZeroed(RealFS(), P("missing"))));
  ASSERT_FALSE(RealFS().MkdirAll(P("folder")));
  EXPECT_EQ(Code(RemoveZeroed(RealFS(), P("folder"))), EISDIR);
  EXPECT_EQ(Names(), std::vector<std::string>{"folder"});
}

// Every way an atomic write can fail before the rename leaves the old content and no
// temporary file.
TEST_F(FsTest, FailedAtomicWriteKeepsOldContent) {
  using Op = FaultFileSystem::Op;
  struct Case {
    const char* name;
    void (*arm)(FaultFileSystem&);
  };
  const Case cases[] = {
      {"create fails", [](FaultFileSystem& f) { f.FailNth(Op::Open); }},
      {"write fails", [](FaultFileSystem& f) { f.FailNth(Op::Write); }},
      {"disk full after 10 bytes", [](FaultFileSystem& f) { f.FailWritesAfter(10); }},
      {"disk full at once", [](FaultFileSystem& f) { f.FailWritesAfter(0); }},
      {"fsync fails", [](FaultFileSystem& f) { f.FailNth(Op::Sync); }},
      {"close fails", [](FaultFileSystem& f) { f.FailNth(Op::Close); }},
      {"rename fails", [](FaultFileSystem& f) { f.FailNth(Op::Rename); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Put("state", "old content");
    FaultFileSystem fs;
    c.arm(fs);
    Error err = WriteFileAtomic(fs, P("state"), AsBytes("new content, longer than ten bytes"));
    EXPECT_THAT(err, IsError(ErrInjectedFault));
    EXPECT_NE(As<OSError>(err), nullptr);
    EXPECT_EQ(Get("state"), "old content");
    EXPECT_EQ(Names(), std::vector<std::string>{"state"});
    // And a crash right after changes nothing either.
    fs.Crash();
    EXPECT_EQ(Get("state"), "old content");
    EXPECT_EQ(Names(), std::vector<std::string>{"state"});
  }
}

TEST_F(FsTest, FailedFolderFlushIsReported) {
  Put("state", "old");
  FaultFileSystem fs;
  fs.FailNth(FaultFileSystem::Op::SyncDir);
  EXPECT_THAT(WriteFileAtomic(fs, P("state"), AsBytes("new")), IsError(ErrInjectedFault));
  EXPECT_EQ(Get("state"), "new") << "the rename had happened";
  EXPECT_EQ(Names(), std::vector<std::string>{"state"});
}

// The hooks of one atomic writer for every caller: its own temporary names (a taken one is
// followed by another), its own mode set past the umask, a last check before the rename, a
// replacement of the rename, and a folder flush whose failure the caller takes.
TEST_F(FsTest, AtomicWriteHooks) {
  using Op = FaultFileSystem::Op;
  Put("taken-1", "someone's");
  int n = 0;
  auto name = [&] { return P("taken-" + std::to_string(++n)); };

  // A taken name is passed over; the mode is the one asked for whatever the umask.
  mode_t old_mask = ::umask(0277);
  Error err = WriteFileAtomic(RealFS(), P("a"), AsBytes("one"),
                              AtomicWrite{.mode = 0640, .temporary_name = name, .attempts = 2, .chmod = true});
  ::umask(old_mask);
  EXPECT_THAT(err, IsOk());
  EXPECT_EQ(Get("a"), "one");
  EXPECT_EQ(Get("taken-1"), "someone's");
  struct stat st;
  ASSERT_EQ(::stat(P("a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // Out of names: the creation's error, as the caller words it.
  n = 0;
  err = WriteFileAtomic(RealFS(), P("a"), AsBytes("two"),
                        AtomicWrite{.temporary_name = name, .attempts = 1, .create_failed = [](Error e) {
                                      return Errorf("no room beside a: %w", e);
                                    }});
  EXPECT_EQ(Code(err), EEXIST);
  EXPECT_EQ(err.Message().rfind("no room beside a: ", 0), 0u);

  // The check before the rename stops the write: the old content stays, the temporary goes.
  err = WriteFileAtomic(RealFS(), P("a"), AsBytes("two"),
                        AtomicWrite{.before_rename = [] { return Error(ErrNotRegular); }});
  EXPECT_THAT(err, IsError(ErrNotRegular));
  EXPECT_EQ(Get("a"), "one");
  EXPECT_EQ(Names(), (std::vector<std::string>{"a", "taken-1"}));

  // A replacement of the rename owns the temporary: what it leaves stays.
  std::string kept;
  err = WriteFileAtomic(RealFS(), P("a"), AsBytes("two"), AtomicWrite{.replace = [&](const std::string& tmp) {
                          kept = tmp;
                          return Error(ErrFileTooLarge);
                        }});
  EXPECT_THAT(err, IsError(ErrFileTooLarge));
  EXPECT_EQ(Get(BaseName(kept)), "two");
  EXPECT_EQ(Get("a"), "one");

  // A failed folder flush handed to the caller: the write is done.
  FaultFileSystem fs;
  fs.FailNth(Op::SyncDir);
  Error flushed;
  err = WriteFileAtomic(fs, P("a"), AsBytes("three"),
                        AtomicWrite{.sync_dir_failed = [&](const Error& e) { flushed = e; }});
  EXPECT_THAT(err, IsOk());
  EXPECT_THAT(flushed, IsError(ErrInjectedFault));
  EXPECT_EQ(Get("a"), "three");
}

TEST_F(FsTest, CrashKeepsOnlyWhatWasFlushed) {
  // Each case in a folder of its own, since flushing a folder makes all its names durable.
  for (const char* d : {"atomic", "nodirsync", "naive", "fresh", "log"}) ASSERT_FALSE(RealFS().MkdirAll(P(d)));
  FaultFileSystem fs;
  Put("atomic/f", "old");
  Put("nodirsync/f", "old");
  Put("naive/f", "old");
  ASSERT_FALSE(WriteFileAtomic(fs, P("atomic/f"), AsBytes("new")));
  ASSERT_FALSE(WriteFileAtomic(fs, P("nodirsync/f"), AsBytes("new"), 0600, /*syncDir=*/false));
  {
    // Emptying a file and writing it without a flush: the classic way to lose it.
    auto f = fs.OpenWrite(P("naive/f"), WriteMode::CreateTruncate).value();
    ASSERT_FALSE(f->Write(AsBytes("new")));
    ASSERT_FALSE(f->Close());
  }
  {
    // Flushed data in a file whose name was never flushed into its folder.
    auto f = fs.OpenWrite(P("fresh/f"), WriteMode::CreateExclusive).value();
    ASSERT_FALSE(f->Write(AsBytes("data")));
    ASSERT_FALSE(f->Sync());
    ASSERT_FALSE(f->Close());
  }
  {
    // A log: the flushed part survives, the rest does not.
    auto f = fs.OpenWrite(P("log/f"), WriteMode::Append).value();
    ASSERT_FALSE(f->Write(AsBytes("line 1\n")));
    ASSERT_FALSE(f->Sync());
    ASSERT_FALSE(fs.SyncDir(P("log")));
    ASSERT_FALSE(f->Write(AsBytes("line 2\n")));
    ASSERT_FALSE(f->Close());
  }
  EXPECT_EQ(Get("naive/f"), "new");
  EXPECT_EQ(Get("log/f"), "line 1\nline 2\n");

  fs.Crash();
  EXPECT_EQ(Get("atomic/f"), "new");
  EXPECT_EQ(Get("nodirsync/f"), "old") << "the rename was not flushed into the folder";
  EXPECT_EQ(Get("naive/f"), "");
  EXPECT_EQ(Get("log/f"), "line 1\n");
  EXPECT_TRUE(IsNotExist(RealFS().Lstat(P("fresh/f")).error()));
  for (const char* d : {"atomic", "nodirsync"}) {
    auto entries = RealFS().ListDir(P(d)).value();
    EXPECT_EQ(entries.size(), 1u) << d << ": no temporary left";
  }
}

// A group of atomic writes: a file whose flush fails keeps its old content and leaves no
// temporary while the others are written; every file flushed before its rename and the folder
// once at the end, so a crash keeps all the new names, and without the folder flush none.
TEST_F(FsTest, GroupOfAtomicWrites) {
  using Op = FaultFileSystem::Op;
  for (const char* d : {"g", "nodirsync"}) ASSERT_FALSE(RealFS().MkdirAll(P(d)));
  Put("g/b", "old b");
  Put("nodirsync/a", "old a");
  FaultFileSystem fs;
  fs.FailNth(Op::Sync, 2);
  std::vector<Error> errs =
      WriteFilesAtomic(fs, {{P("g/a"), AsBytes("new a")}, {P("g/b"), AsBytes("new b")}, {P("g/c"), AsBytes("new c")}});
  ASSERT_EQ(errs.size(), 3u);
  EXPECT_FALSE(errs[0]);
  EXPECT_THAT(errs[1], IsError(ErrInjectedFault));
  EXPECT_FALSE(errs[2]);
  EXPECT_EQ(fs.Calls(Op::Sync), 3);
  EXPECT_EQ(fs.Calls(Op::SyncDir), 1);
  EXPECT_EQ(Get("g/b"), "old b");
  ASSERT_FALSE(WriteFilesAtomic(fs, {{P("nodirsync/a"), AsBytes("new a")}}, 0600, /*syncDir=*/false)[0]);
  fs.Crash();
  EXPECT_EQ(Get("g/a"), "new a");
  EXPECT_EQ(Get("g/b"), "old b");
  EXPECT_EQ(Get("g/c"), "new c");
  EXPECT_EQ(Get("nodirsync/a"), "old a") << "the rename was not flushed into the folder";
  EXPECT_EQ(RealFS().ListDir(P("g")).value().size(), 3u) << "no temporary left";
}

TEST_F(FsTest, FaultCountersAndNth) {
  using Op = FaultFileSystem::Op;
  FaultFileSystem fs;
  fs.FailNth(Op::Rename, 2);
  EXPECT_FALSE(WriteFileAtomic(fs, P("a"), AsBytes("1")));
  EXPECT_THAT(WriteFileAtomic(fs, P("a"), AsBytes("2")), IsError(ErrInjectedFault));
  EXPECT_FALSE(WriteFileAtomic(fs, P("a"), AsBytes("3"))) << "an nth fault fires once";
  EXPECT_EQ(fs.Calls(Op::Rename), 3);
  EXPECT_EQ(fs.Calls(Op::SyncDir), 2);
  fs.FailAlways(Op::Sync);
  EXPECT_TRUE(WriteFileAtomic(fs, P("a"), AsBytes("4")));
  EXPECT_TRUE(WriteFileAtomic(fs, P("a"), AsBytes("5")));
  fs.ClearFaults();
  EXPECT_FALSE(WriteFileAtomic(fs, P("a"), AsBytes("6")));
  EXPECT_EQ(Get("a"), "6");
}

TEST_F(FsTest, RulesActOnChosenCallsOfMatchingPaths) {
  using Op = FaultFileSystem::Op;
  FaultFileSystem fs;
  std::vector<std::string> seen;
  // The second and third writes of "b" run out of space; the first rename onto "a" is
  // watched from both sides.
  fs.AddRule({.op = Op::Write, .path_part = "/.b.", .nth = 2, .count = 2, .fail_errno = ENOSPC});
  fs.AddRule({.op = Op::Rename,
              .path_part = " " + P("a"),
              .before = [&] { seen.push_back("before " + Get("a")); },
              .after = [&] { seen.push_back("after " + Get("a")); }});
  Put("a", "0");
  EXPECT_FALSE(WriteFileAtomic(fs, P("b"), AsBytes("1")));
  for (const char* v : {"2", "3"}) {
    Error e = WriteFileAtomic(fs, P("b"), AsBytes(v));
    EXPECT_THAT(e, IsError(ErrInjectedFault)) << v;
    EXPECT_EQ(Code(e), ENOSPC) << v;
  }
  EXPECT_FALSE(WriteFileAtomic(fs, P("b"), AsBytes("4")));
  EXPECT_EQ(Get("b"), "4");
  EXPECT_FALSE(WriteFileAtomic(fs, P("a"), AsBytes("1")));
  EXPECT_FALSE(WriteFileAtomic(fs, P("a"), AsBytes("2")));
  EXPECT_EQ(seen, (std::vector<std::string>{"before 0", "after 1"}));
  fs.ClearFaults();
  EXPECT_FALSE(WriteFileAtomic(fs, P("b"), AsBytes("5")));
}

// Whichever step of zeroing fails, opening the file for writing included, the failure is
// reported and the name still goes.
TEST_F(FsTest, RemoveZeroedThroughFaults) {
  using Op = FaultFileSystem::Op;
  for (Op op : {Op::Open, Op::Write, Op::Sync, Op::Close}) {
    SCOPED_TRACE(static_cast<int>(op));
    FaultFileSystem fs;
    Put("secret", "xxxx");
    fs.FailNth(op);
    Error e = RemoveZeroed(fs, P("secret"));
    EXPECT_THAT(e, IsError(ErrInjectedFault)) << "the failure to zero is reported";
    EXPECT_TRUE(IsNotExist(RealFS().Lstat(P("secret")).error())) << "but the name still goes";
  }
}

}  // namespace
}  // namespace vn

namespace vn {
namespace {

// Two names swapped at once: each takes the other's file. Where names can't be swapped (a file
// system without the call, or a FileSystem that has none) the error says so, and other
// failures are plain ones. Through the fault-injecting file system a swap that was never flushed
// into its folder is undone by a crash.
TEST_F(FsTest, ExchangeSwapsTwoNames) {
  Put("a", "one");
  Put("b", "two");
  ASSERT_FALSE(RealFS().Exchange(P("a"), P("b")));
  EXPECT_EQ(Get("a"), "two");
  EXPECT_EQ(Get("b"), "one");
  Error missing = RealFS().Exchange(P("a"), P("none"));
  EXPECT_EQ(Code(missing), ENOENT);
  EXPECT_FALSE(ExchangeUnsupported(missing));

  struct Plain final : FileSystem {
    Result<Bytes> ReadFile(const std::string&, size_t) override { return Bytes(); }
    Result<std::unique_ptr<WritableFile>> OpenWrite(const std::string& p, WriteMode, mode_t) override {
      return Unexpected(OSErr("open", p, EIO));
    }
    Error SyncDir(const std::string&) override { return Error(); }
    Error Rename(const std::string&, const std::string&) override { return Error(); }
    Error Remove(const std::string&) override { return Error(); }
    Error RemoveDir(const std::string&) override { return Error(); }
    Error MkdirAll(const std::string&, mode_t) override { return Error(); }
    Error Chmod(const std::string&, mode_t) override { return Error(); }
    Result<FileInfo> Stat(const std::string& p) override { return Unexpected(OSErr("stat", p, ENOENT)); }
    Result<FileInfo> Lstat(const std::string& p) override { return Unexpected(OSErr("lstat", p, ENOENT)); }
    Result<std::string> Readlink(const std::string& p) override { return Unexpected(OSErr("readlink", p, EINVAL)); }
    Result<std::string> Realpath(const std::string& p) override { return p; }
    Result<std::vector<DirEntry>> ListDir(const std::string&) override { return std::vector<DirEntry>(); }
  } plain;
  EXPECT_TRUE(ExchangeUnsupported(plain.Exchange(P("a"), P("b"))));
  FaultFileSystem refusing;
  refusing.AddRule({.op = FaultFileSystem::Op::Exchange, .fail_errno = EINVAL});
  EXPECT_TRUE(ExchangeUnsupported(refusing.Exchange(P("a"), P("b"))));
  EXPECT_EQ(Get("a"), "two");

  FaultFileSystem fs;
  ASSERT_FALSE(fs.Exchange(P("a"), P("b")));
  EXPECT_EQ(Get("a"), "one");
  fs.Crash();
  EXPECT_EQ(Get("a"), "two") << "the swap was not flushed into the folder";
  EXPECT_EQ(Get("b"), "one");
  ASSERT_FALSE(fs.Exchange(P("a"), P("b")));
  ASSERT_FALSE(fs.SyncDir(dir_));
  fs.Crash();
  EXPECT_EQ(Get("a"), "one");
  EXPECT_EQ(Get("b"), "two");
}

}  // namespace
}  // namespace vn
