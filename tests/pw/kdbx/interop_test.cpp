// Whole databases both ways with the real peers, for every fixture: our Open reads what
// keepassxc-cli and pykeepass read; a fixed edit script saved by us reads back the same in both
// peers, in the version the file had; and keepassxc-cli's own edits of our file read back here.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "pw/kdbx/helpers.h"
#include "pw/kdbx/kdbx.h"
#include "pw/kdbx/peers.h"
#include "support/temp_dir.h"

namespace vn::pw::kdbx {
namespace {

std::string WriteFile(const std::string& path, ByteView data) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
  return path;
}

test::PeerKey KeyOf(const test::Fixture& f) {
  test::PeerKey k;
  k.password = f.password;
  if (f.keyfile) k.keyfile = vn::testing::DataPath("kdbx/" + *f.keyfile);
  return k;
}

Entry* ByTitle(const Database& db, std::string_view title) {
  return db.FindEntry([title](const Entry& e) { return e.Get("Title") == title; }).first;
}

UUID KdfOf(Database& db) {
  UUID u{};
  ByteView id = db.header().kdf.GetBytes("$UUID");
  if (id.size() == u.size()) std::copy(id.begin(), id.end(), u.begin());
  return u;
}

class Interop : public ::testing::TestWithParam<test::Fixture> {};

TEST_P(Interop, BothWays) {
  ASSERT_TRUE(test::HavePeers()) << "keepassxc-cli or /usr/bin/python3 missing (./run setup installs them)";
  const test::Fixture& f = GetParam();
  const test::PeerKey key = KeyOf(f);
  const Credentials creds = test::CredentialsOf(f);
  vn::testing::TempDir dir("kdbx-interop");
  const std::string path = dir.path() + "/db.kdbx";
  Bytes original = test::ReadKdbxData(f.file);
  WriteFile(path, original);

  auto opened = Open(original, creds);
  if (f.cipher.starts_with("Twofish")) {  // refused by design, with a sentence for the user
    EXPECT_FALSE(opened);
    EXPECT_TRUE(!opened && Is(opened.error(), ErrUnsupported));
    return;
  }
  ASSERT_TRUE(opened) << opened.error().Message();
  // pykeepass 4.0.3 knows AES-KDF only under its 3.x id.
  const bool pykeepass = KdfOf(**opened) != kKdfAESv4;
  Database& db = **opened;
  const std::string version = db.Version();
  const std::string summary = test::Summary(db);
  EXPECT_EQ(test::Summary(db, !db.IsV4()), test::KeePassXCSummary(path, key, !db.IsV4()));
  if (pykeepass) {
    EXPECT_EQ(summary, test::PyKeePassSummary(path, key).out);
  }

  // The edit script: rename a group, add an entry with a protected custom field and one
  // snapshot, move an entry into the renamed group, recycle another.
  Group* g = db.root->groups.empty() ? db.root->NewGroup("Sub") : db.root->groups[0];
  g->name = "Renamed group";
  Entry* added = db.root->NewEntry();
  added->Set("Title", "Added", false);
  added->Set("UserName", "ann", false);
  added->Set("Password", "pw1", true);
  added->Set("PIN", "1234", true);
  added->Snapshot();
  added->Set("Password", "pw2", true);
  added->Touch();
  Entry* moved = db.root->NewEntry();
  moved->Set("Title", "Moved", false);
  db.Move(moved, g);
  Entry* recycled = db.root->NewEntry();
  recycled->Set("Title", "Recycled", false);
  ASSERT_FALSE(db.Recycle(recycled));

  auto saved = db.Save(creds);
  ASSERT_TRUE(saved) << saved.error().Message();
  WriteFile(path, *saved);
  auto again = Open(*saved, creds);
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_EQ((*again)->Version(), version);
  const std::string edited = test::Summary(**again);
  EXPECT_EQ(edited, test::Summary(db));
  EXPECT_EQ(test::Summary(**again, !db.IsV4()), test::KeePassXCSummary(path, key, !db.IsV4()));
  if (pykeepass) {
    EXPECT_EQ(edited, test::PyKeePassSummary(path, key).out);
  }

  test::PeerResult ls = test::KeePassXC("ls", path, key, {"-R", "-f"});
  ASSERT_TRUE(ls.ok);
  ls.out.insert(0, "\n");
  EXPECT_NE(ls.out.find("\nAdded\n"), std::string::npos) << ls.out;
  EXPECT_NE(ls.out.find("\nRenamed group/Moved\n"), std::string::npos) << ls.out;
  EXPECT_NE(ls.out.find("Recycle Bin/Recycled\n"), std::string::npos) << ls.out;
  test::PeerResult show = test::KeePassXC("show", path, key, {"-s", "-a", "Password", "-a", "PIN"}, {"Added"});
  EXPECT_EQ(show.out, "pw2\n1234\n");

  // keepassxc-cli edits our file; we read its edits.
  ASSERT_TRUE(test::KeePassXC("add", path, key, {"-u", "x"}, {"Other app"}).ok);
  ASSERT_TRUE(test::KeePassXC("edit", path, key, {"-t", "NewTitle"}, {"Added"}).ok);
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto theirs = Open(AsBytes(text), creds);
  ASSERT_TRUE(theirs) << theirs.error().Message();
  Entry* other = ByTitle(**theirs, "Other app");
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->Get("UserName"), "x");
  Entry* renamed = ByTitle(**theirs, "NewTitle");
  ASSERT_NE(renamed, nullptr);
  EXPECT_EQ(renamed->Get("PIN"), "1234");
  EXPECT_EQ(renamed->Get("Password"), "pw2");
  EXPECT_EQ(ByTitle(**theirs, "Added"), nullptr);
}

std::string FixtureName(const ::testing::TestParamInfo<test::Fixture>& info) {
  std::string n = info.param.file.substr(0, info.param.file.find('.'));
  for (char& c : n)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Interop, ::testing::ValuesIn(test::Fixtures()), FixtureName);

}  // namespace
}  // namespace vn::pw::kdbx
