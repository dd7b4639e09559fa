/*
 * Checks how leftovers of interrupted atomic writes are recognised by name and then cleared from a
 * folder tree. The first test settles which names count; the second builds a tree on disk with
 * matching files, a matching folder and links that lead outside, runs the removal once and looks
 * at what is left.
 */
#include "base/temporaries.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "base/fs.h"
#include "support/temp_dir.h"
#include "support/text_file.h"

namespace vn {
namespace {

namespace fsys = std::filesystem;

TEST(StaleTemporaries, NamesWriteFileAtomicGives) {
  struct Case {
    const char* name;
    bool temporary;
  };
  // A match needs a leading dot, a name that isn't empty, the marker and then exactly 12
  // lower-case hex digits up to the end.
  const Case cases[] = {
      {".secrets.enc.tmp-0123456789ab", true},
      {".x.tmp-abcdefabcdef", true},
      {".secrets.enc.tmp-0123456789AB", false},   // the random part is lower-case hex
      {".secrets.enc.tmp-0123456789a", false},    // 11 digits
      {".secrets.enc.tmp-0123456789abc", false},  // 13 digits
      {"secrets.enc.tmp-0123456789ab", false},    // not hidden
      {"..tmp-0123456789ab", false},              // no name before the marker
      {".secrets.enc.tmp-01234567-9ab", false},
      {".lock", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsAtomicTemporary(c.name), c.temporary) << c.name;
}

// Temporaries of real writes interrupted before their rename: removed at every depth, zeroed
// (seen through a descriptor opened before), while links, folders and other files stay.
TEST(StaleTemporaries, RemovesOnlyTemporaryFilesZeroedAndFollowsNoLink) {
  testing::TempDir t("vn-stale");
  testing::TempDir outside("vn-stale-out");
  const std::string dir = t.path();
  fsys::create_directories(dir + "/bitwarden/acct");
  fsys::create_directories(dir + "/.named.tmp-0123456789ab");  // a folder with such a name
  const std::string secret = std::string(5000, 's');
  testing::WriteText(dir + "/.secrets.enc.tmp-0123456789ab", secret);
  testing::WriteText(dir + "/bitwarden/acct/.data.json.tmp-aaaaaaaaaaaa", secret);
  testing::WriteText(dir + "/.named.tmp-0123456789ab/.inner.tmp-bbbbbbbbbbbb", "x");
  testing::WriteText(dir + "/secrets.enc", "kept");
  testing::WriteText(outside.path() + "/.target.tmp-cccccccccccc", "outside");
  fsys::create_symlink(outside.path(), dir + "/linked");
  // Both this link and its target have matching names, so following it would wrongly reach the
  // file outside.
  fsys::create_symlink(outside.path() + "/.target.tmp-cccccccccccc", dir + "/.link.tmp-dddddddddddd");

  // Removing a file drops only its name; this descriptor keeps the contents readable for the check
  // below.
  int held = ::open((dir + "/.secrets.enc.tmp-0123456789ab").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);

  StaleCleanup r = RemoveStaleTemporaries(RealFS(), dir);
  EXPECT_FALSE(r.err) << r.err.Message();
  // One at the top, one under bitwarden/acct and one inside the matching folder, which is searched
  // but not removed.
  EXPECT_EQ(r.removed, 3);
  EXPECT_FALSE(fsys::exists(dir + "/.secrets.enc.tmp-0123456789ab"));
  EXPECT_FALSE(fsys::exists(dir + "/bitwarden/acct/.data.json.tmp-aaaaaaaaaaaa"));
  EXPECT_FALSE(fsys::exists(dir + "/.named.tmp-0123456789ab/.inner.tmp-bbbbbbbbbbbb"));
  EXPECT_TRUE(fsys::is_directory(dir + "/.named.tmp-0123456789ab"));
  EXPECT_EQ(testing::ReadText(dir + "/secrets.enc"), "kept");
  EXPECT_TRUE(fsys::is_symlink(dir + "/.link.tmp-dddddddddddd"));
  EXPECT_EQ(testing::ReadText(outside.path() + "/.target.tmp-cccccccccccc"), "outside");

  // Filled with 'x' so that bytes never read can't pass for zeros. The full 5000 must come back: a
  // file cut to nothing instead of overwritten would fail here.
  std::string seen(secret.size(), 'x');
  ASSERT_EQ(::pread(held, seen.data(), seen.size(), 0), static_cast<ssize_t>(seen.size()));
  ::close(held);
  EXPECT_EQ(seen, std::string(secret.size(), '\0'));

  // A folder that doesn't exist counts as having nothing to remove, not as an error.
  StaleCleanup missing = RemoveStaleTemporaries(RealFS(), dir + "/nothing-here");
  EXPECT_FALSE(missing.err);
  EXPECT_EQ(missing.removed, 0);
}

}  // namespace
}  // namespace vn
