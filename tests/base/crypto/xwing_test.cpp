#include "base/crypto/xwing.h"

#include <gtest/gtest.h>

#include "base/crypto/pq_test_util.h"
#include "base/random.h"
#include "support/error_matchers.h"

namespace vn::xwing {
namespace {

using vn::testing::IsError;

using pqtest::Hex;
using pqtest::LoadJson;
using pqtest::Vec;

TEST(XWing, PublishedVectors) {
  auto doc = LoadJson("xwing_mlkem768x25519.json");
  int checked = 0;
  for (const auto& v : doc["vectors"].GetArray()) {
    SCOPED_TRACE(checked);
    auto sk = PrivateKey::FromSeed(Hex(v, "seed"));
    ASSERT_TRUE(sk.has_value());
    EXPECT_EQ(Vec(sk->seed()), Hex(v, "sk"));
    EXPECT_EQ(Vec(sk->public_key().bytes()), Hex(v, "pk"));

    auto pk = PublicKey::Parse(Hex(v, "pk"));
    ASSERT_TRUE(pk.has_value());
    auto enc = pk->EncapsulateDerand(Hex(v, "eseed"));
    ASSERT_TRUE(enc.has_value());
    EXPECT_EQ(Vec(enc->ciphertext), Hex(v, "ct"));
    EXPECT_EQ(Vec(enc->shared_secret), Hex(v, "ss"));

    auto ss = sk->Decapsulate(Hex(v, "ct"));
    ASSERT_TRUE(ss.has_value());
    EXPECT_EQ(Vec(*ss), Hex(v, "ss"));
    ++checked;
  }
  EXPECT_EQ(checked, 3);
}

// The HPKE key-pair derivation (labelled SHAKE256 of ikm) against both published 0x647A
// vectors, and the encapsulation they carry.
TEST(XWing, HpkeDeriveKeyPairAndEncap) {
  auto doc = LoadJson("hpke_mlkem768x25519_hkdfsha256.json");
  int checked = 0;
  for (const char* set : {"full_base_mode", "kem_only"}) {
    for (const auto& v : doc[set].GetArray()) {
      SCOPED_TRACE(set);
      auto sk = PrivateKey::DeriveKeyPair(Hex(v, "ikmR"));
      ASSERT_TRUE(sk.has_value());
      EXPECT_EQ(Vec(sk->seed()), Hex(v, "skRm"));
      EXPECT_EQ(Vec(sk->public_key().bytes()), Hex(v, "pkRm"));
      auto enc = sk->public_key().EncapsulateDerand(Hex(v, "ikmE"));
      ASSERT_TRUE(enc.has_value());
      EXPECT_EQ(Vec(enc->ciphertext), Hex(v, "enc"));
      EXPECT_EQ(Vec(enc->shared_secret), Hex(v, "shared_secret"));
      auto ss = sk->Decapsulate(Hex(v, "enc"));
      ASSERT_TRUE(ss.has_value());
      EXPECT_EQ(Vec(*ss), Hex(v, "shared_secret"));
      ++checked;
    }
  }
  EXPECT_EQ(checked, 2);
}

TEST(XWing, RandomizedCallsDrawTheSeeds) {
  auto doc = LoadJson("xwing_mlkem768x25519.json");
  const auto& v = doc["vectors"][0];
  FixedRandom rng(Hex(v, "seed"));
  auto sk = PrivateKey::Generate(rng);
  EXPECT_EQ(rng.Remaining(), 0u);
  EXPECT_EQ(Vec(sk.public_key().bytes()), Hex(v, "pk"));
  FixedRandom erng(Hex(v, "eseed"));
  auto enc = sk.public_key().Encapsulate(erng);
  ASSERT_TRUE(enc.has_value());
  EXPECT_EQ(erng.Remaining(), 0u);
  EXPECT_EQ(Vec(enc->ciphertext), Hex(v, "ct"));
  EXPECT_EQ(Vec(enc->shared_secret), Hex(v, "ss"));

  auto fresh = PrivateKey::Generate(SystemRandom());
  auto a = fresh.public_key().Encapsulate(SystemRandom());
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(fresh.Decapsulate(a->ciphertext).value(), a->shared_secret);
}

TEST(XWing, DeriveKeyPairIsDeterministicAndTakesLongInput) {
  std::vector<uint8_t> ikm(64, 0xa5);
  auto a = PrivateKey::DeriveKeyPair(ikm);
  auto b = PrivateKey::DeriveKeyPair(ikm);
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_EQ(a->public_key().bytes(), b->public_key().bytes());
  ikm[63] ^= 1;
  auto c = PrivateKey::DeriveKeyPair(ikm);
  ASSERT_TRUE(c.has_value());
  EXPECT_NE(a->public_key().bytes(), c->public_key().bytes());
  // The stored seed rebuilds the same key.
  auto d = PrivateKey::FromSeed(a->seed());
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->public_key().bytes(), a->public_key().bytes());
}

TEST(XWing, RefusesMalformedInput) {
  auto sk = PrivateKey::FromSeed(std::vector<uint8_t>(32, 7));
  ASSERT_TRUE(sk.has_value());
  const auto pk_bytes = Vec(sk->public_key().bytes());

  for (size_t n : {size_t{0}, size_t{31}, size_t{33}, size_t{64}}) {
    auto k = PrivateKey::FromSeed(std::vector<uint8_t>(n, 1));
    ASSERT_FALSE(k.has_value());
    EXPECT_THAT(k.error(), IsError(ErrInvalidPrivateKey));
  }
  for (size_t n : {size_t{0}, size_t{31}}) {
    auto k = PrivateKey::DeriveKeyPair(std::vector<uint8_t>(n, 1));
    ASSERT_FALSE(k.has_value());
    EXPECT_THAT(k.error(), IsError(ErrInvalidKeyMaterial));
  }
  for (size_t n : {size_t{0}, kPublicKeySize - 1, kPublicKeySize + 1}) {
    auto p = PublicKey::Parse(std::vector<uint8_t>(n, 0));
    ASSERT_FALSE(p.has_value());
    EXPECT_THAT(p.error(), IsError(ErrInvalidPublicKey));
  }
  // A coefficient of q = 3329 in the ML-KEM part fails the modulus check.
  auto bad = pk_bytes;
  bad[0] = 0x01;
  bad[1] = (bad[1] & 0xf0) | 0x0d;
  auto p = PublicKey::Parse(bad);
  ASSERT_FALSE(p.has_value());
  EXPECT_THAT(p.error(), IsError(ErrInvalidPublicKey));
  EXPECT_THAT(p.error(), IsError(mlkem768::ErrInvalidEncapsulationKey));

  auto good = PublicKey::Parse(pk_bytes);
  ASSERT_TRUE(good.has_value());
  for (size_t n : {size_t{0}, size_t{32}, size_t{63}, size_t{65}}) {
    auto e = good->EncapsulateDerand(std::vector<uint8_t>(n, 3));
    ASSERT_FALSE(e.has_value());
    EXPECT_THAT(e.error(), IsError(ErrInvalidRandomness));
  }
  for (size_t n : {size_t{0}, kCiphertextSize - 1, kCiphertextSize + 1}) {
    auto s = sk->Decapsulate(std::vector<uint8_t>(n, 0));
    ASSERT_FALSE(s.has_value());
    EXPECT_THAT(s.error(), IsError(ErrInvalidCiphertext));
  }
}

// X25519 of a small-order point is all zero; such a public key cannot be encapsulated to and
// such a ciphertext cannot be decapsulated.
TEST(XWing, SmallOrderX25519PointsAreRefused) {
  auto sk = PrivateKey::FromSeed(std::vector<uint8_t>(32, 9));
  ASSERT_TRUE(sk.has_value());
  auto pk_bytes = Vec(sk->public_key().bytes());
  std::fill(pk_bytes.end() - 32, pk_bytes.end(), 0);  // u = 0
  auto pk = PublicKey::Parse(pk_bytes);
  ASSERT_TRUE(pk.has_value());
  auto e = pk->EncapsulateDerand(std::vector<uint8_t>(64, 5));
  ASSERT_FALSE(e.has_value());
  EXPECT_THAT(e.error(), IsError(ErrInvalidPublicKey));

  auto good = sk->public_key().EncapsulateDerand(std::vector<uint8_t>(64, 5));
  ASSERT_TRUE(good.has_value());
  auto ct = Vec(good->ciphertext);
  std::fill(ct.end() - 32, ct.end(), 0);
  ct[kCiphertextSize - 32] = 1;  // u = 1, also of small order
  auto s = sk->Decapsulate(ct);
  ASSERT_FALSE(s.has_value());
  EXPECT_THAT(s.error(), IsError(ErrInvalidCiphertext));
}

TEST(XWing, AlteredCiphertextGivesAnotherSecret) {
  auto sk = PrivateKey::FromSeed(std::vector<uint8_t>(32, 4));
  ASSERT_TRUE(sk.has_value());
  auto enc = sk->public_key().EncapsulateDerand(std::vector<uint8_t>(64, 8));
  ASSERT_TRUE(enc.has_value());
  for (size_t pos : {size_t{0}, size_t{1087}, size_t{1088}, kCiphertextSize - 2}) {
    SCOPED_TRACE(pos);
    auto ct = Vec(enc->ciphertext);
    ct[pos] ^= 0x10;
    auto ss = sk->Decapsulate(ct);
    ASSERT_TRUE(ss.has_value());
    EXPECT_NE(*ss, enc->shared_secret);
  }
}

}  // namespace
}  // namespace vn::xwing
