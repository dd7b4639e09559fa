// The feed, the versions, and the archive's checks: signature and length before anything is
// unpacked, unsafe members refused, folders swapped by rename.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include "base/crypto/crypto.h"
#include "support/error_matchers.h"
#include "support/temp_dir.h"
#include "testing/faultfs/fault_fs.h"
#include "update/archive.h"
#include "update/feed.h"
#include "update_helpers.h"

namespace vn::app {
namespace {

using testing::MakeZip;
using testing::Member;
using ::testing::Not;
using vn::testing::IsError;
using vn::testing::IsOk;

// Checks version ordering and feed parsing as plain functions, then the archive functions against
// real files in a temporary folder. The fixture gives each archive test its own folder and key
// pair; MakeZip builds the archives there and the tests pass them on as bytes. Failures are
// matched by sentinel, while a call that returns a bare Error succeeds when that Error tests
// false, hence EXPECT_FALSE around calls that should work. The last test wraps the file system so
// that chosen renames fail in the middle of a swap.
TEST(VersionTest, ParseAndOrder) {
  // Besides malformed text, five parts and a seven-digit part are refused, and so is a
  // twenty-digit number, which would not fit in 64 bits.
  for (std::string_view bad : {"", "1.", ".1", "1..2", "v1.2", "1.2-beta", "1.2.3.4.5", "1234567",
                               "99999999999999999999", "1.-2", " 1.2", "1.2 "})
    EXPECT_THAT(Version::Parse(bad).error(), IsError(ErrBadVersion)) << bad;
  auto v = [](std::string_view t) { return Version::Parse(t).value(); };
  // Parts that are left out count as zero, so 1.2 and 1.2.0 are the same version.
  EXPECT_TRUE(v("1.2") == v("1.2.0"));
  // Parts compare as numbers: 10 is above 9, although "1.10" sorts before "1.9" as text.
  EXPECT_TRUE(v("1.10") > v("1.9"));
  EXPECT_TRUE(v("2") > v("1.99.99"));
  EXPECT_TRUE(v("1.0.1") > v("1"));
}

TEST(FeedTest, BadFeeds) {
  const std::string huge = "{\"items\":[" + std::string(10 << 20, ' ') + "]}";
  std::string deep;
  for (int i = 0; i < 50; ++i) deep += "{\"items\":";
  const std::pair<const char*, std::string> rows[] = {
      {"not JSON", "<html>502 Bad Gateway</html>"},
      {"empty", ""},
      {"no items", "{}"},
      {"items not a list", R"({"items": 3})"},
      {"a version that is a number", R"({"items": [{"version": 1.1, "url": "https://x/a.zip", "length": 3}]})"},
      {"too deep", deep},
  };
  for (const auto& [name, text] : rows) EXPECT_THAT(ParseFeed(text).error(), IsError(ErrBadFeed)) << name;
  // 10 MB of white space is still a feed: the download's own cap keeps such a body out.
  EXPECT_TRUE(ParseFeed(huge).has_value());
}

TEST(FeedTest, NewestAboveTheRunningVersionInTheAllowedChannels) {
  Result<std::vector<FeedItem>> items = ParseFeed(R"({"items": [
    {"version": "1.1", "url": "https://u/1.1.zip", "length": 10, "signature": "s"},
    {"version": "1.2", "channel": "beta", "url": "https://u/1.2.zip", "length": 10, "signature": "s"},
    {"version": "1.3", "channel": "nightly", "url": "https://u/1.3.zip", "length": 10, "signature": "s"},
    {"version": "9.0", "url": "http://u/9.0.zip", "length": 10, "signature": "s"},
    {"version": "99999999999999999999", "url": "https://u/x.zip", "length": 10},
    {"version": "8.0", "url": "https://u/8.zip", "length": 0},
    {"version": "7.0", "url": "https://u/7.zip", "length": 99999999999999},
    {"version": "0.9", "url": "https://u/0.9.zip", "length": 10}
  ]})");
  ASSERT_TRUE(items.has_value()) << items.error().Message();
  // Eight items go in and three are dropped: the twenty-digit version, the length 0 and the length
  // 99999999999999. A bad value costs only its own item, whereas a version of the wrong JSON type,
  // as in BadFeeds, fails the whole feed. The plain HTTP item is still among the five.
  EXPECT_EQ(items->size(), 5u);  // the absurd version and lengths are left out
  const Version running = Version::Parse("1.0").value();
  // With no channel allowed, 1.2 and 1.3 drop out, 0.9 is below the running 1.0, and 9.0 would win
  // but for its URL, which leaves 1.1.
  EXPECT_EQ(NewestUpdate(*items, running, {})->version, "1.1");  // not over plain HTTP
  // Allowing beta admits 1.2, which beats 1.1; 1.3 is higher still, but its nightly channel is not
  // in the list.
  EXPECT_EQ(NewestUpdate(*items, running, {"beta"})->version, "1.2");
  // An update must be strictly above the running version, so 1.1 is not offered to 1.1.
  EXPECT_FALSE(NewestUpdate(*items, Version::Parse("1.1").value(), {}).has_value());
}

class ArchiveTest : public ::testing::Test {
 protected:
  vn::testing::TempDir tmp{"archive"};
  crypto::Ed25519PrivateKey priv = crypto::Ed25519Generate();
  // Derived from `priv`, so it must stay declared after it: members are initialized in declaration
  // order.
  SigningKey key = crypto::Ed25519Public(priv);
};

TEST_F(ArchiveTest, SigningKeys) {
  EXPECT_TRUE(ParseSigningKey(Base64Encode(key)).has_value());
  // One byte short of an Ed25519 public key's 32, but well-formed Base64, so only the check on the
  // decoded length can refuse it. The string is named because the views in the loop below do not
  // own their text.
  const std::string short_key = Base64Encode(ByteView(key.data(), 31));
  for (std::string_view bad : {std::string_view(""), std::string_view("not base64!"), std::string_view(short_key)})
    EXPECT_THAT(ParseSigningKey(bad).error(), IsError(ErrBadSigningKey)) << bad;
}

TEST_F(ArchiveTest, SignatureAndLength) {
  const std::string zip = MakeZip(tmp.path(), {{"vantrel-app", "new program", 0755}});
  const std::string sig = testing::Sign(priv, zip);
  // A view into `zip`, which therefore has to stay alive and unchanged; the tampering below works
  // on a copy.
  ByteView bytes = AsBytes(zip);
  EXPECT_FALSE(VerifyArchive(bytes, static_cast<int64_t>(zip.size()), sig, key));
  // The signature is still right here, so only the length can be the reason for the refusal.
  EXPECT_THAT(VerifyArchive(bytes, static_cast<int64_t>(zip.size()) + 1, sig, key), IsError(ErrBadLength));
  std::string tampered = zip;
  // Flips one bit and keeps the size, so the length check passes and the signature has to catch
  // the change.
  tampered[tampered.size() / 2] ^= 1;
  EXPECT_THAT(VerifyArchive(AsBytes(tampered), static_cast<int64_t>(zip.size()), sig, key), IsError(ErrBadSignature));
  EXPECT_THAT(VerifyArchive(bytes, static_cast<int64_t>(zip.size()), "", key), IsError(ErrBadSignature));
  // The signature stays well formed and matches the bytes, but it is checked with the public half
  // of an unrelated pair.
  SigningKey other = crypto::Ed25519Public(crypto::Ed25519Generate());
  EXPECT_THAT(VerifyArchive(bytes, static_cast<int64_t>(zip.size()), sig, other), IsError(ErrBadSignature));
}

TEST_F(ArchiveTest, UnpacksFilesAndModes) {
  // "bin/" has an entry of its own, while "share/" is only implied by its file, so unpacking must
  // also create parent folders that the archive does not list.
  const std::string zip = MakeZip(
      tmp.path(), {{"bin/", "", 0755}, {"bin/vantrel-app", "#!/bin/sh\n", 0755}, {"share/readme.txt", "hello", 0644}});
  const std::string dest = tmp.path() + "/out";
  ASSERT_FALSE(UnpackZip(RealFS(), AsBytes(zip), dest));
  EXPECT_EQ(AsChars(RealFS().ReadFile(dest + "/share/readme.txt", 100).value()), "hello");
  EXPECT_EQ(RealFS().Stat(dest + "/bin/vantrel-app")->perm(), 0755u);
  EXPECT_EQ(RealFS().Stat(dest + "/share/readme.txt")->perm(), 0644u);
  // The destination must be fresh.
  EXPECT_TRUE(UnpackZip(RealFS(), AsBytes(zip), dest));
}

TEST_F(ArchiveTest, RefusesUnsafeMembers) {
  struct Row {
    const char* name;
    std::vector<Member> members;
    const Sentinel* want;
    // Rows that leave this out run with the default limits, so only the size and count rows
    // tighten them.
    UnpackLimits limits{};
  };
  // Each limit row trips one limit: 4096 bytes against 1024 for a member; two members of 800, each
  // under 1024, but 1600 in total against 1024; three members against 2. The first row puts a good
  // member before the bad one, so a refusal has to cover the whole archive and not just skip the
  // member at fault.
  const Row rows[] = {
      {"a parent reference", {{"ok.txt", "a", 0644}, {"../x", "evil", 0644}}, &ErrUnsafeArchive},
      {"a parent reference inside", {{"a/../../x", "evil", 0644}}, &ErrUnsafeArchive},
      {"an absolute name", {{"/tmp/x", "evil", 0644}}, &ErrUnsafeArchive},
      {"a backslash", {{"a\\..\\x", "evil", 0644}}, &ErrUnsafeArchive},
      {"a symbolic link", {{"link", "/etc/passwd", 0777, /*symlink=*/true}}, &ErrUnsafeArchive},
      {"an oversized member", {{"big", std::string(4096, 'x'), 0644}}, &ErrArchiveTooLarge, {.member = 1024}},
      {"too much in total",
       {{"a", std::string(800, 'x'), 0644}, {"b", std::string(800, 'x'), 0644}},
       &ErrArchiveTooLarge,
       {.member = 1024, .total = 1024}},
      {"too many members", {{"a", "1", 0644}, {"b", "2", 0644}, {"c", "3", 0644}}, &ErrArchiveTooLarge, {.members = 2}},
      {"not a zip", {}, &ErrBadArchive},
  };
  int n = 0;
  for (const Row& row : rows) {
    // No members stands for bytes that are not an archive. They begin with the signature of a
    // zip's local file header, so a look at the first four bytes would not be enough to refuse
    // them.
    const std::string zip =
        row.members.empty() ? std::string("PK\3\4 definitely not") : MakeZip(tmp.path(), row.members);
    // A new destination for each row, since an existing one is refused and would hide the error
    // the row is about.
    const std::string dest = tmp.path() + "/out" + std::to_string(n++);
    Error err = UnpackZip(RealFS(), AsBytes(zip), dest, row.limits);
    EXPECT_THAT(err, IsError(*row.want)) << row.name << ": " << err.Message();
    EXPECT_FALSE(RealFS().Lstat(dest).has_value()) << row.name << ": nothing is left behind";
  }
  // From a destination directly under the temporary folder, both "../x" and "a/../../x" would land
  // at this path, so one look after the loop covers every row.
  EXPECT_FALSE(RealFS().Lstat(tmp.path() + "/x").has_value());
}

TEST_F(ArchiveTest, SwapFolders) {
  // Both folders share a parent, as in an install, so the swap can work by rename, which cannot
  // cross file systems.
  const std::string target = tmp.path() + "/Vantrel";
  const std::string fresh = tmp.path() + "/Vantrel.update";
  ASSERT_FALSE(RealFS().MkdirAll(target, 0755));
  ASSERT_FALSE(WriteFileAtomic(RealFS(), target + "/version", AsBytes("1.0")));
  ASSERT_FALSE(RealFS().MkdirAll(fresh, 0755));
  ASSERT_FALSE(WriteFileAtomic(RealFS(), fresh + "/version", AsBytes("1.1")));
  ASSERT_FALSE(SwapFolders(RealFS(), target, fresh));
  EXPECT_EQ(AsChars(RealFS().ReadFile(target + "/version", 10).value()), "1.1");
  EXPECT_FALSE(RealFS().Lstat(fresh).has_value());
  // The old program folder is moved aside to ".old" during the swap and must be gone after a
  // success.
  EXPECT_FALSE(RealFS().Lstat(target + ".old").has_value());
  // A missing fresh folder leaves the target where it was.
  EXPECT_TRUE(SwapFolders(RealFS(), target, fresh));
  EXPECT_EQ(AsChars(RealFS().ReadFile(target + "/version", 10).value()), "1.1");
}

// When the fresh folder cannot take the program folder's place, the program folder goes back;
// when that fails too, the error says so and where the program folder was left.
TEST_F(ArchiveTest, SwapFoldersThatCannotPutTheProgramFolderBack) {
  struct Row {
    const char* name;
    bool restore_fails;
  };
  for (const Row& row : {Row{"the program folder goes back", false}, Row{"it cannot go back", true}}) {
    SCOPED_TRACE(row.name);
    // Its own folder for each row, because the second row ends with the program folder left under
    // another name.
    vn::testing::TempDir dir{"swap"};
    const std::string target = dir.path() + "/Vantrel";
    const std::string fresh = dir.path() + "/Vantrel.update";
    ASSERT_THAT(RealFS().MkdirAll(target, 0755), IsOk());
    ASSERT_THAT(WriteFileAtomic(RealFS(), target + "/version", AsBytes("1.0")), IsOk());
    ASSERT_THAT(RealFS().MkdirAll(fresh, 0755), IsOk());
    ASSERT_THAT(WriteFileAtomic(RealFS(), fresh + "/version", AsBytes("1.1")), IsOk());
    // The folders were prepared through RealFS, so the rules below act on the swap alone.
    FaultFileSystem fs;
    // A rename's path is "from to".
    fs.AddRule({.op = FaultFileSystem::Op::Rename, .path_part = "/Vantrel.update ", .fail_errno = EIO});
    if (row.restore_fails) {
      // The trailing space ties the match to the "from" side. Moving the program folder aside has
      // "/Vantrel.old" at the end of its "from to" text, with no space after it, and goes through;
      // only the move back from ".old" fails.
      fs.AddRule({.op = FaultFileSystem::Op::Rename, .path_part = "/Vantrel.old ", .fail_errno = EACCES});
    }
    Error err = SwapFolders(fs, target, fresh);
    // One error can match several sentinels: the injected cause stays visible even when
    // ErrProgramFolderAside is reported as well.
    EXPECT_THAT(err, IsError(ErrInjectedFault));
    if (row.restore_fails) {
      EXPECT_THAT(err, IsError(ErrProgramFolderAside));
      EXPECT_NE(err.Message().find(target + ".old"), std::string::npos) << err.Message();
      EXPECT_FALSE(RealFS().Lstat(target).has_value());
      EXPECT_EQ(AsChars(RealFS().ReadFile(target + ".old/version", 10).value()), "1.0");
    } else {
      EXPECT_THAT(err, Not(IsError(ErrProgramFolderAside)));
      EXPECT_EQ(AsChars(RealFS().ReadFile(target + "/version", 10).value()), "1.0");
      EXPECT_FALSE(RealFS().Lstat(target + ".old").has_value());
    }
    // In both rows the new version stays where it was unpacked, since its rename never took place.
    EXPECT_EQ(AsChars(RealFS().ReadFile(fresh + "/version", 10).value()), "1.1");
  }
}

}  // namespace
}  // namespace vn::app
