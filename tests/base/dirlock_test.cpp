#include "base/dirlock.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "base/fs.h"
#include "support/error_matchers.h"
#include "support/temp_dir.h"

namespace vn {
namespace {

using vn::testing::IsError;

// flock locks belong to the open file description, so a second lock taken in the same process
// through its own open() conflicts exactly as another process's would; the fork case checks the
// real thing.
TEST(DirLock, SecondHolderIsRefusedUntilTheFirstLetsGo) {
  testing::TempDir dir("vn-lock");
  auto first = LockDir(dir.path());
  ASSERT_TRUE(first.has_value()) << first.error().Message();
  EXPECT_TRUE(first->held());

  auto second = LockDir(dir.path());
  ASSERT_FALSE(second.has_value());
  EXPECT_THAT(second.error(), IsError(ErrDirLocked));
  EXPECT_NE(second.error().Message().find(dir.path()), std::string::npos);

  pid_t child = ::fork();
  if (child == 0) _exit(LockDir(dir.path()).has_value() ? 0 : 7);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 7);

  first->Release();
  EXPECT_FALSE(first->held());
  EXPECT_TRUE(LockDir(dir.path()).has_value());
}

TEST(DirLock, KilledHolderLeavesNoStaleLock) {
  testing::TempDir dir("vn-lock");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  if (child == 0) {
    auto l = LockDir(dir.path());
    char c = l.has_value() ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    ::pause();
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  EXPECT_FALSE(LockDir(dir.path()).has_value());
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_TRUE(LockDir(dir.path()).has_value());
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST(DirLock, NeverFollowsALinkAndFailsOnAMissingFolder) {
  testing::TempDir dir("vn-lock");
  std::filesystem::create_symlink(dir.path() + "/elsewhere", dir.path() + "/.lock");
  auto l = LockDir(dir.path());
  ASSERT_FALSE(l.has_value());
  EXPECT_FALSE(Is(l.error(), ErrDirLocked));
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/elsewhere"));

  auto missing = LockDir(dir.path() + "/nope");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(IsNotExist(missing.error()));
}

}  // namespace
}  // namespace vn
