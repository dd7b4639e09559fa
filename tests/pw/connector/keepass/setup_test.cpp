// Check and CreateDatabase over real files, with keepassxc-cli and pykeepass reading what we
// create and keepassxc-cli changing it.
#include "pw/connector/keepass/setup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "pw/connector/keepass/file.h"
#include "pw/kdbx/peers.h"
#include "support/error_matchers.h"
#include "support/temp_dir.h"

namespace vn::pw::keepass {
namespace {

using vn::testing::IsError;

// The master password isn't part of the configuration; tests pass it to Check separately. An empty
// key means no key file.
model::ConnectorConfig Config(const std::string& file, const std::string& key = "") {
  model::ConnectorConfig cfg;
  cfg.id = "kp";
  cfg.kind = "keepass";
  cfg.keepass_file = file;
  cfg.keepass_key_file = key;
  return cfg;
}

TEST(KeePassSetup, Refusals) {
  vn::testing::TempDir dir("kp-setup");
  const std::string d = dir.path();
  // The temporary stream closes at the end of the statement, so the contents are on disk before
  // Check reads them.
  std::ofstream(d + "/exists.kdbx") << "mine";
  struct Case {
    std::string path, password, key, message;
  } cases[] = {
      {"rel.kdbx", "pw", "", "keepass: paths must be absolute"},
      {d + "/a.kdbx", "pw", "k.key", "keepass: paths must be absolute"},
      {d + "/a.kdbx", "", "", "choose a master password (or a key file)"},
  };
  // Either path being relative is enough for a refusal, even when the other is absolute. An empty
  // password is refused here because no key file is given either.
  for (const Case& c : cases) EXPECT_EQ(CreateDatabase(c.path, c.password, c.key).Message(), c.message) << c.path;
  // The missing password is reported although this file isn't a KeePass database, so the
  // credentials are checked before the contents.
  EXPECT_EQ(Check("", Config(d + "/exists.kdbx")).error().Message(),
            "enter the master password (or choose the key file)");
  EXPECT_EQ(Check("pw", Config("rel.kdbx")).error().Message(), "keepass: choose the database file (.kdbx)");
  // From here the configuration is acceptable, and the error tells a missing file from one with
  // other contents.
  EXPECT_THAT(Check("pw", Config(d + "/missing.kdbx")), IsError(ErrFileMissing));
  EXPECT_THAT(Check("pw", Config(d + "/exists.kdbx")), IsError(ErrNotKeePass));
}

TEST(KeePassSetup, CreatedDatabaseWithPeers) {
  ASSERT_TRUE(pw::kdbx::test::HavePeers());
  vn::testing::TempDir dir("kp-setup");
  const std::string path = dir.path() + "/Passwords.kdbx";
  // The returned error tests true when set, so false means success.
  ASSERT_FALSE(CreateDatabase(path, "pw", ""));
  // Masked to the permission bits: the owner may read and write, and nobody else has access.
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  auto info = Check("pw", Config(path));
  ASSERT_TRUE(info) << info.error().Message();
  // The name is the file's name without .kdbx. The count of 1 is the database itself, which is
  // counted as a group even when it holds nothing.
  EXPECT_EQ(*info, (Info{"4.0", "Passwords", 1, 0, true}));
  EXPECT_THAT(Check("wrong", Config(path)), IsError(ErrWrongPassword));

  // Password only; the empty second member stands for no key file.
  pw::kdbx::test::PeerKey key{std::string("pw"), std::nullopt};
  auto dbinfo = pw::kdbx::test::KeePassXC("db-info", path, key);
  ASSERT_TRUE(dbinfo.ok);
  EXPECT_NE(dbinfo.out.find("Cipher: ChaCha20 256-bit"), std::string::npos) << dbinfo.out;
  EXPECT_NE(dbinfo.out.find("KDF: Argon2id (3 rounds, 65536 KB)"), std::string::npos) << dbinfo.out;
  EXPECT_TRUE(pw::kdbx::test::PyKeePassSummary(path, key).ok);

  // keepassxc-cli adds groups and entries and recycles one.
  for (std::vector<std::string> args : {std::vector<std::string>{"mkdir", "Work"},
                                        {"mkdir", "Work/Deep"},
                                        {"mkdir", "Home"},
                                        {"add", "Work/Deep/Mail"},
                                        {"add", "Top"},
                                        {"add", "Home/Bank"},
                                        {"rm", "Home/Bank"}}) {
    // The first word is the keepassxc-cli command and the rest are its arguments. The list is
    // ordered: a group is made before anything is put in it, and Bank is added before it is
    // removed.
    std::string cmd = args[0];
    args.erase(args.begin());
    ASSERT_TRUE(pw::kdbx::test::KeePassXC(cmd, path, key, {}, args).ok) << cmd;
  }
  info = Check("pw", Config(path));
  ASSERT_TRUE(info) << info.error().Message();
  // Only top-level groups are counted beside the database, so Work/Deep adds nothing, and neither
  // does the recycle bin. Entries are counted at any depth, which is why Mail is included below.
  EXPECT_EQ(info->groups, 3);   // the database, Work, Home
  EXPECT_EQ(info->entries, 2);  // Top and Work/Deep/Mail; Bank is in the recycle bin

  // Never replaces a file.
  EXPECT_EQ(CreateDatabase(path, "pw", "").Message(),
            "keepass: Passwords.kdbx already exists; Vantrel won't replace it");
  // After the refusal the old file still opens with its password.
  EXPECT_TRUE(Check("pw", Config(path)));
}

TEST(KeePassSetup, KeyFileAlone) {
  vn::testing::TempDir dir("kp-setup");
  const std::string d = dir.path();
  std::ofstream(d + "/good.key", std::ios::binary) << std::string(32, 'k');
  // Same length as the good key but other bytes, so only the contents can make the check fail.
  std::ofstream(d + "/other.key", std::ios::binary) << std::string(32, 'o');
  // An empty password is accepted here because a key file is given, unlike in Refusals.
  ASSERT_FALSE(CreateDatabase(d + "/k.kdbx", "", d + "/good.key"));
  auto info = Check("", Config(d + "/k.kdbx", d + "/good.key"));
  ASSERT_TRUE(info) << info.error().Message();
  EXPECT_EQ(info->name, "k");
  auto wrong = Check("", Config(d + "/k.kdbx", d + "/other.key"));
  ASSERT_THAT(wrong, IsError(ErrWrongPassword));
  // A wrong key file gives the same error as a wrong password, so the message names both.
  EXPECT_EQ(wrong.error().Message(), "wrong master password or key file");
  // The name contains .kdbx but doesn't end in it; the refusal also leaves no file behind.
  EXPECT_EQ(CreateDatabase(d + "/x.kdbx.txt", "pw", "").Message(),
            "keepass: the new database's name must end in .kdbx");
  EXPECT_FALSE(std::filesystem::exists(d + "/x.kdbx.txt"));
}

}  // namespace
}  // namespace vn::pw::keepass

namespace vn::pw::keepass {
namespace {

// Three top-level groups beside an empty recycle bin: four containers, the bin on.
TEST(KeePassSetup, CountsGroupsBesideAnEmptyRecycleBin) {
  vn::testing::TempDir dir("kp-setup");
  auto db = kdbx::NewWithKDF("Family", 0, 0, 0);
  for (const char* name : {"A", "B", "C"}) db->root->NewGroup(name);
  ASSERT_TRUE(db->EnsureRecycleBin());
  kdbx::Credentials creds;
  creds.password = Bytes{'p', 'w'};
  // Saved directly, without CreateDatabase, so that the database's name can differ from the
  // file's. The stream closes with the statement, before Check opens the file.
  std::ofstream(dir.path() + "/f.kdbx", std::ios::binary) << AsChars(*db->Save(creds));
  auto info = Check("pw", Config(dir.path() + "/f.kdbx"));
  ASSERT_TRUE(info) << info.error().Message();
  // The name is the stored "Family", not "f" from the path. Four is the database plus A, B and C;
  // the bin shows only in the last member.
  EXPECT_EQ(*info, (Info{"4.0", "Family", 4, 0, true}));
}

}  // namespace
}  // namespace vn::pw::keepass
