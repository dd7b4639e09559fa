// Destroying export files: zeros seen through a descriptor opened before, hard links, and the
// names that must be refused (links, pipes, folders, a file swapped in after it was read).
#include "pw/inbox/destroy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/error_matchers.h"
#include "support/temp_dir.h"
#include "support/text_file.h"
#include "testing/faultfs/fault_fs.h"

namespace vn::pw::inbox {
namespace {

namespace fs = std::filesystem;
using vn::testing::IsError;
using vn::testing::ReadText;
using vn::testing::WriteText;

// Lstat does not follow links, so this is the identity of the name itself. Device, inode, size and
// modification time together tell a file from a later one at the same path.
FileIdentity IdentityOf(const std::string& path) {
  auto info = RealFS().Lstat(path);
  EXPECT_TRUE(info);
  return {info->dev, info->inode, info->size, info->mtime_ns};
}

TEST(Destroy, OverwritesWithZerosThenRemoves) {
  vn::testing::TempDir t("vn-destroy");
  const std::string path = t / "export.csv";
  // 150000 bytes make two full blocks of 65536 and a last one of 18928, so a partial final block
  // is covered too.
  const std::string content(150000, 's');  // crosses the 64 KiB blocks
  WriteText(path, content);
  // The open descriptor keeps the file's data reachable after its name is removed, so the
  // overwritten content can still be read.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_THAT(Destroy(path, IdentityOf(path)), vn::testing::IsOk());
  EXPECT_FALSE(fs::exists(path));
  // Ten bytes more than the file held, so that pread would reveal a file that had grown; the x
  // fill keeps unread bytes from passing for zeros.
  std::string seen(content.size() + 10, 'x');
  ASSERT_EQ(::pread(fd, seen.data(), seen.size(), 0), static_cast<ssize_t>(content.size()));
  seen.resize(content.size());
  EXPECT_EQ(seen, std::string(content.size(), '\0'));
  ::close(fd);
}

// Both names lead to one inode, so zeros written through path would show in kept.csv too. With a
// second link in place only the name is removed.
TEST(Destroy, AHardLinkElsewhereKeepsTheBytes) {
  vn::testing::TempDir t("vn-destroy");
  const std::string path = t / "export.csv", other = t / "kept.csv";
  WriteText(path, "name,password\nbank,hunter2\n");
  fs::create_hard_link(path, other);
  ASSERT_THAT(Destroy(path), vn::testing::IsOk());
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(ReadText(other), "name,password\nbank,hunter2\n");
}

TEST(Destroy, RefusesWhatIsNotTheFileThatWasRead) {
  struct Case {
    std::string name;
    std::function<void(const std::string& path, const std::string& dir)> make;
    bool changed;  // else a system error
  };
  const Case cases[] = {
      {"symbolic link to a file",
       [](const std::string& p, const std::string& d) {
         WriteText(d + "/target", "keep");
         fs::create_symlink(d + "/target", p);
       },
       true},
      {"symbolic link to a pipe",
       [](const std::string& p, const std::string& d) {
         // No process holds the other end, so a plain open for reading or for writing alone would
         // block and hang the test.
         ASSERT_EQ(::mkfifo((d + "/pipe").c_str(), 0600), 0);
         fs::create_symlink(d + "/pipe", p);
       },
       true},
      {"pipe", [](const std::string& p, const std::string&) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, true},
      {"folder", [](const std::string& p, const std::string&) { fs::create_directory(p); }, true},
      {"missing", [](const std::string&, const std::string&) {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vn::testing::TempDir t("vn-destroy");
    const std::string path = t / "export.csv";
    c.make(path, t.path());
    Error err = Destroy(path);
    if (c.changed) {
      EXPECT_THAT(err, IsError(ErrFileChanged));
      EXPECT_EQ(err.Message(), "file changed before it could be deleted");
      // symlink_status looks at the link itself, so this checks that the refused name is still
      // there, whatever it points to.
      EXPECT_TRUE(fs::exists(fs::symlink_status(path)));
      if (fs::exists(t / "target")) {
        EXPECT_EQ(ReadText(t / "target"), "keep");
      }
    } else {
      EXPECT_EQ(err.Message(), "No such file or directory");
      EXPECT_NE(As<OSError>(err), nullptr);
    }
  }
}

// Between the read and the destruction the exporter saved again under the same name: the new
// export is left alone, whether it is another file or the same file with new content.
TEST(Destroy, AFileSavedAgainAfterTheReadIsKept) {
  vn::testing::TempDir t("vn-destroy");
  const std::string path = t / "export.csv";
  WriteText(path, "first export");
  const FileIdentity read = IdentityOf(path);
  fs::remove(path);
  // The replacement has 13 bytes against 12, so the identity differs by size even if the file
  // system hands out the same inode again.
  WriteText(path, "second export");
  EXPECT_THAT(Destroy(path, read), IsError(ErrFileChanged));
  EXPECT_EQ(ReadText(path), "second export");

  // This identity is still right when Destroy is called and goes stale only through the rename in
  // the hook, so the refusal has to come from a check made once the file is open.
  const FileIdentity again = IdentityOf(path);
  WriteText(path + ".tmp", "third export, longer");
  FaultFileSystem faults;
  // The name gets a new file just before Destroy opens it.
  faults.AddRule(
      {.op = FaultFileSystem::Op::Open, .path_part = "export.csv", .before = [&] { fs::rename(path + ".tmp", path); }});
  EXPECT_THAT(Destroy(path, again, faults), IsError(ErrFileChanged));
  EXPECT_EQ(ReadText(path), "third export, longer");
}

// A failing step must return its error before the name is removed. Only the name is checked: when
// Sync or Close fails, the content may already be overwritten.
TEST(Destroy, FailuresLeaveTheName) {
  for (auto op : {FaultFileSystem::Op::Write, FaultFileSystem::Op::Sync, FaultFileSystem::Op::Close}) {
    SCOPED_TRACE(static_cast<int>(op));
    vn::testing::TempDir t("vn-destroy");
    const std::string path = t / "export.csv";
    WriteText(path, "secret");
    FaultFileSystem faults;
    faults.FailNth(op);
    Error err = Destroy(path, std::nullopt, faults);
    EXPECT_THAT(err, IsError(ErrInjectedFault));
    EXPECT_EQ(err.Message(), "Input/output error");
    EXPECT_TRUE(fs::exists(path));
  }
}

}  // namespace
}  // namespace vn::pw::inbox
