/*
 * Checks the chain that leads from a 32-byte recovery secret to an account: the secret gives a
 * master key, the master key gives the signing key and the recovery KEM seed, and the public half
 * of the signing key gives the account ID. Fixture files supply the known answers, and seeded
 * generators make most other inputs repeatable. A separate table covers the rules for collection
 * names.
 */
#include "keys/keys.h"

#include <gtest/gtest.h>

#include <set>

#include "base/crypto/crypto.h"
#include "base/random.h"
#include "keys/words.h"
#include "support/fixture.h"

namespace vn::keys {
namespace {

using vn::testing::ReadDataJSON;
using vn::testing::Str;
using vn::testing::Unhex;
using vn::testing::UnhexArray;

RecoverySecret SecretFromHex(std::string_view hex) { return RecoverySecret{UnhexArray<32>(hex)}; }

// Every derivation of one fixed secret, against values made by an independent script.
TEST(Keys, DerivationsMatchIndependentFixture) {
  auto fx = ReadDataJSON("keys/account_fixture.json");
  RecoverySecret secret = SecretFromHex(Str(fx, "secret"));

  MasterKey master = secret.MasterKey();
  EXPECT_EQ(Bytes(master.bytes.begin(), master.bytes.end()), Unhex(Str(fx, "master_key")));

  // A private key is 64 bytes, the 32-byte seed followed by the public key, and PublicHalf has to
  // return those last 32 bytes.
  PrivateKey root = master.SigningKey();
  EXPECT_EQ(Bytes(root.begin(), root.begin() + 32), Unhex(Str(fx, "root_seed")));
  EXPECT_EQ(Bytes(root.begin() + 32, root.end()), Unhex(Str(fx, "root_public")));
  auto pub = PublicHalf(root);
  EXPECT_EQ(Bytes(pub.begin(), pub.end()), Unhex(Str(fx, "root_public")));
  EXPECT_EQ(AccountID(pub), Str(fx, "account_id"));

  auto kem_seed = master.RecoveryKEMSeed();
  EXPECT_EQ(Bytes(kem_seed.begin(), kem_seed.end()), Unhex(Str(fx, "recovery_kem_seed")));
}

// The account of the all-zero secret, against an independent derivation
// (tests/data/keys/make_zero_account.mjs).
TEST(Keys, AccountOfTheZeroSecret) {
  auto fx = ReadDataJSON("keys/zero_account.json");
  auto secret = ParseMnemonic(Str(fx, "mnemonic"));
  // ASSERT leaves the test on a failed parse, before the lines below read a secret that is not
  // there.
  ASSERT_TRUE(secret) << secret.error().Message();
  EXPECT_EQ(*secret, RecoverySecret{});
  EXPECT_EQ(ParseKitURI(Str(fx, "kit_uri")), RecoverySecret{});
  EXPECT_EQ(RecoverySecret{}.KitURI(), Str(fx, "kit_uri"));
  const PrivateKey root = secret->MasterKey().SigningKey();
  auto pub = PublicHalf(root);
  EXPECT_EQ(Base64Encode(pub), Str(fx, "root_public_base64"));
  EXPECT_EQ(AccountID(pub), Str(fx, "account_id"));
  EXPECT_EQ(AccountID(pub), "hnkujfdzxq4o72hkg2a4kmhjn7uyhaw7");
}

TEST(Keys, SameSecretSameAccount) {
  DeterministicRandom rnd("seed-7");
  RecoverySecret a = NewRecoverySecret(rnd);
  RecoverySecret b = a;
  EXPECT_EQ(a.MasterKey(), b.MasterKey());
  EXPECT_EQ(a.MasterKey().SigningKey(), b.MasterKey().SigningKey());
  EXPECT_EQ(a.MasterKey().RecoveryKEMSeed(), b.MasterKey().RecoveryKEMSeed());
  EXPECT_EQ(AccountID(PublicHalf(a.MasterKey().SigningKey())), AccountID(PublicHalf(b.MasterKey().SigningKey())));

  // This draw continues the generator's stream instead of restarting it, so c differs from a
  // although both come from one seed.
  RecoverySecret c = NewRecoverySecret(rnd);
  EXPECT_NE(a, c);
  EXPECT_NE(a.MasterKey(), c.MasterKey());
}

TEST(Keys, RootKeyIsAValidPrivateKey) {
  DeterministicRandom rnd("seed-11");
  PrivateKey root = NewRecoverySecret(rnd).MasterKey().SigningKey();
  auto expected_pub = crypto::Ed25519Public(root);
  EXPECT_TRUE(std::equal(expected_pub.begin(), expected_pub.end(), root.begin() + 32));
  Bytes msg = {1, 2, 3};
  // The signature is made with the whole key and checked with its last 32 bytes alone, so it
  // verifies only if the two halves belong together.
  auto sig = crypto::Ed25519Sign(root, msg);
  EXPECT_TRUE(crypto::Ed25519Verify(PublicHalf(root), msg, sig));
}

TEST(Keys, SystemRandomSecretsDiffer) { EXPECT_NE(NewRecoverySecret(), NewRecoverySecret()); }

TEST(Keys, AccountIDShape) {
  DeterministicRandom rnd("seed-3");
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::array<uint8_t, 32> key;
    rnd.Fill(key);
    std::string id = AccountID(key);
    // 32 characters of 5 bits carry 160 bits, fewer than the 256 bits of the key, so an ID cannot
    // hold the whole key.
    ASSERT_EQ(id.size(), 32u);
    for (char c : id) EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '2' && c <= '7')) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 50u);
  // Defined for any byte string, the empty one included.
  EXPECT_EQ(AccountID(ByteView()).size(), 32u);
}

TEST(Keys, ValidCollection) {
  struct Case {
    std::string name;
    bool ok;
  };
  // A name is 1 to 32 characters, starts with a small ASCII letter and goes on with small letters,
  // digits or hyphens; "log" alone is refused although it fits. The name with a NUL passes its
  // length, 3, because the string would otherwise end at the NUL and become "a", which is valid.
  const Case cases[] = {
      {"a", true},
      {"logs", true},
      {"bookmarks", true},
      {"my-vault-2", true},
      {std::string(32, 'x'), true},
      {"", false},
      {"log", false},
      {"Bookmarks", false},
      {"bookMarks", false},
      {"2fa", false},
      {"-x", false},
      {"my_vault", false},
      {"my vault", false},
      {"caf\xc3\xa9", false},
      {std::string("a\0b", 3), false},
      {std::string(33, 'x'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(ValidCollection(c.name), c.ok) << "name " << Quote(c.name);
}

}  // namespace
}  // namespace vn::keys
