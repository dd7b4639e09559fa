// A database made by keepassxc-cli import of tests/data/keepass/rich.xml: extra URLs out of
// order, one-time passwords in four plug-ins' forms, passkey keys, a card, a nested group and a
// recycle bin. Every entry reads as an item that plans no change, the items written back read
// back equal, and keepassxc-cli's one-time passwords match what oathtool computes from ours.
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/context.h"
#include "pw/connector/keepass/keepass.h"
#include "pw/kdbx/peers.h"
#include "support/fixture.h"
#include "support/temp_dir.h"

namespace vn::pw::keepass {
namespace {

namespace peer = pw::kdbx::test;

kdbx::Credentials RichPassword() {
  kdbx::Credentials c;
  c.password = Bytes{'p', 'w'};
  return c;
}

// Every entry outside the recycle bin.
std::vector<kdbx::Entry*> Entries(const kdbx::Database& db) {
  std::vector<kdbx::Entry*> out;
  std::vector<kdbx::Group*> todo{db.root};
  while (!todo.empty()) {
    kdbx::Group* g = todo.back();
    todo.pop_back();
    if (g == db.RecycleBin()) continue;
    out.insert(out.end(), g->entries.begin(), g->entries.end());
    todo.insert(todo.end(), g->groups.begin(), g->groups.end());
  }
  return out;
}

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out(1);
  for (char c : s) {
    if (c == sep)
      out.emplace_back();
    else
      out.back().push_back(c);
  }
  return out;
}

struct Rich {
  vn::testing::TempDir dir{"kp-rich"};
  std::string path = dir.path() + "/rich.kdbx";
  Rich() {
    auto made = peer::RunPeer({peer::kKeePassXC, "import", "-q", "-p", vn::testing::DataPath("keepass/rich.xml"), path},
                              "pw\npw\n");
    EXPECT_TRUE(made.ok);
  }
  std::unique_ptr<kdbx::Database> Open() {
    auto db = kdbx::Open(*ReadFileBytes(path), RichPassword());
    EXPECT_TRUE(db) << db.error().Message();
    return db ? std::move(*db) : nullptr;
  }
  static Result<Bytes> ReadFileBytes(const std::string& p) { return RealFS().ReadFile(p, 1 << 24); }
};

TEST(KeePassRich, EntriesReadAsItemsThatPlanNothing) {
  ASSERT_TRUE(peer::HavePeers());
  Rich r;
  auto db = r.Open();
  ASSERT_TRUE(db);
  std::map<std::string, model::Item> byTitle;
  for (kdbx::Entry* e : Entries(*db)) {
    model::Item it = ToItem(*e, "kp", "c");
    EXPECT_TRUE(Changes(*e, it).empty()) << it.title;
    byTitle[it.title] = it;
  }
  EXPECT_EQ(byTitle.size(), 9u);  // the recycled entry is not among them
  EXPECT_EQ(byTitle["Multi URL"].urls, (std::vector<std::string>{"https://a.example.com", "https://b.example.com",
                                                                 "https://b1.example.com", "https://c.example.com"}));
  EXPECT_EQ(model::TOTPKey(byTitle["OTP bare"].totp), "JBSWY3DPEHPK3PXP|SHA1|6|30");
  EXPECT_EQ(model::TOTPKey(byTitle["Seed"].totp), "GEZDGNBVGY3TQOJQ|SHA1|8|60");
  EXPECT_EQ(model::TOTPKey(byTitle["TimeOtp"].totp), "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ|SHA256|8|60");
  EXPECT_TRUE(byTitle["Passkey"].has_passkey);
  EXPECT_EQ(byTitle["Visa"].type, "card");
  EXPECT_EQ(byTitle["Visa"].tags, (std::vector<std::string>{"bank", "cards"}));
  EXPECT_EQ(byTitle["Nested"].tags, (std::vector<std::string>{"work"}));
}

// Each writable item, created anew in the database container, reads back with the same content;
// the saved file then still plans nothing for any entry.
TEST(KeePassRich, ItemsWrittenBackReadBackEqual) {
  ASSERT_TRUE(peer::HavePeers());
  Rich r;
  auto secrets = std::make_shared<model::MemSecrets>();
  ASSERT_FALSE(secrets->Set("kp", "password", "pw"));
  model::ConnectorConfig cfg;
  cfg.id = "kp";
  cfg.kind = "keepass";
  cfg.keepass_file = r.path;
  auto c = Connector::New(cfg, secrets).value();
  Context ctx;
  auto containers = c->Containers(ctx).value();
  ASSERT_EQ(containers.size(), 2u);  // the database and Sites
  const std::string root = containers[0].id;
  std::vector<model::Item> items;
  for (const model::Container& k : containers) {
    auto listed = c->List(ctx, k.id);
    ASSERT_TRUE(listed) << listed.error().Message();
    items.insert(items.end(), listed->begin(), listed->end());
  }
  ASSERT_EQ(items.size(), 9u);

  c->BeginBatch();
  std::vector<std::pair<model::Item, model::Item>> written;  // original, as created
  for (const model::Item& it : items) {
    if (it.has_passkey) continue;  // never copied
    model::Item copy = it;
    copy.ref = {"kp", root, ""};
    copy.version.clear();
    copy.modified = Time();
    copy.has_attachments = copy.repair = false;
    auto made = c->Create(ctx, root, copy);
    ASSERT_TRUE(made) << it.title << ": " << made.error().Message();
    written.emplace_back(it, *made);
  }
  ASSERT_FALSE(c->Flush(ctx));
  auto listed = c->List(ctx, root).value();
  for (auto& [orig, made] : written) {
    EXPECT_EQ(made.Hash(), orig.Hash()) << orig.title;
    EXPECT_EQ(made.tags, orig.tags) << orig.title;
    EXPECT_NE(std::find(listed.begin(), listed.end(), made), listed.end()) << orig.title;
  }
  auto db = r.Open();
  ASSERT_TRUE(db);
  for (kdbx::Entry* e : Entries(*db)) EXPECT_TRUE(Changes(*e, ToItem(*e, "kp", "c")).empty()) << e->Get("Title");
}

// keepassxc-cli's codes equal oathtool's from our otpauth URIs, for an "otp" URI and for the
// "TOTP Seed" / "TOTP Settings" pair. keepassxc-cli 2.7.4 does not read the TimeOtp-* keys, and
// for a bare secret under "otp" it shows a code that no reading of that secret as Base32 with
// SHA-1, SHA-256 or SHA-512 and 30 or 60 seconds gives; we read a bare secret the common way
// (SHA-1, 6 digits, 30 s, as the first test shows). A code computed just before and one just
// after keepassxc-cli's bracket it across a period boundary.
TEST(KeePassRich, OneTimePasswordsMatchOathtool) {
  ASSERT_TRUE(peer::HavePeers());
  ASSERT_EQ(::access("/usr/bin/oathtool", X_OK), 0);
  Rich r;
  auto db = r.Open();
  ASSERT_TRUE(db);
  for (const char* title : {"OTP URI", "Seed"}) {
    SCOPED_TRACE(title);
    auto [e, g] = db->FindEntry([&](const kdbx::Entry& e) { return e.Get("Title") == title; });
    ASSERT_NE(e, nullptr);
    std::string uri = ToItem(*e, "kp", "c").totp;
    ASSERT_TRUE(uri.starts_with("otpauth://totp/")) << uri;
    std::vector<std::string> key = Split(model::TOTPKey(uri), '|');  // secret, algorithm, digits, period
    ASSERT_EQ(key.size(), 4u);
    auto oath = [&] {
      auto out =
          peer::RunPeer({"/usr/bin/oathtool", "--totp=" + key[1], "-b", "-d", key[2], "-s", key[3] + "s", key[0]}, "");
      EXPECT_TRUE(out.ok);
      return out.out;
    };
    std::string before = oath();
    auto shown =
        peer::KeePassXC("show", r.path, {std::string("pw"), std::nullopt}, {"-t"}, {std::string("Sites/") + title});
    std::string after = oath();
    ASSERT_TRUE(shown.ok);
    EXPECT_TRUE(shown.out == before || shown.out == after) << shown.out << " vs " << before << " / " << after;
    EXPECT_EQ(shown.out.size(), std::stoul(key[2]) + 1);
  }
}

}  // namespace
}  // namespace vn::pw::keepass
