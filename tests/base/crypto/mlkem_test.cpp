#include "base/crypto/mlkem.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <memory>

#include "base/crypto/pq_test_util.h"
#include "base/random.h"
#include "support/error_matchers.h"

namespace vn::mlkem768 {
namespace {

using vn::testing::IsError;

using pqtest::Hex;
using pqtest::LoadJson;
using pqtest::Str;
using pqtest::Vec;

TEST(MlKem768, WycheproofKeyGenFromSeed) {
  auto doc = LoadJson("mlkem768_wycheproof_keygen_seed_test.json");
  int checked = 0;
  for (const auto& group : doc["testGroups"].GetArray()) {
    for (const auto& t : group["tests"].GetArray()) {
      SCOPED_TRACE(t["tcId"].GetInt());
      ASSERT_EQ(Str(t, "result"), "valid");
      auto dk = DecapsulationKey::FromSeed(Hex(t, "seed"));
      ASSERT_TRUE(dk.has_value());
      EXPECT_EQ(Vec(dk->encapsulation_key().bytes()), Hex(t, "ek"));
      const auto expanded = dk->Bytes();
      EXPECT_EQ(expanded, Hex(t, "dk"));
      // The expanded form parses back to the same key.
      auto again = DecapsulationKey::Parse(expanded);
      ASSERT_TRUE(again.has_value());
      EXPECT_EQ(again->Bytes(), expanded);
      ++checked;
    }
  }
  EXPECT_EQ(checked, 100);
}

TEST(MlKem768, WycheproofEncaps) {
  auto doc = LoadJson("mlkem768_wycheproof_encaps_test.json");
  int valid = 0, invalid = 0;
  for (const auto& group : doc["testGroups"].GetArray()) {
    for (const auto& t : group["tests"].GetArray()) {
      SCOPED_TRACE(t["tcId"].GetInt());
      auto ek = EncapsulationKey::Parse(Hex(t, "ek"));
      if (Str(t, "result") == "invalid") {
        ASSERT_FALSE(ek.has_value());
        EXPECT_THAT(ek.error(), IsError(ErrInvalidEncapsulationKey));
        ++invalid;
        continue;
      }
      ASSERT_TRUE(ek.has_value());
      auto enc = ek->EncapsulateDerand(Hex(t, "m"));
      ASSERT_TRUE(enc.has_value());
      EXPECT_EQ(Vec(enc->ciphertext), Hex(t, "c"));
      EXPECT_EQ(Vec(enc->shared_secret), Hex(t, "K"));
      ++valid;
    }
  }
  EXPECT_EQ(valid, 133);
  EXPECT_EQ(invalid, 132);
}

TEST(MlKem768, WycheproofDecapsFromSeed) {
  auto doc = LoadJson("mlkem768_wycheproof_test.json");
  int valid = 0, invalid = 0;
  for (const auto& group : doc["testGroups"].GetArray()) {
    for (const auto& t : group["tests"].GetArray()) {
      SCOPED_TRACE(t["tcId"].GetInt());
      const auto seed = Hex(t, "seed");
      const auto c = Hex(t, "c");
      auto dk = DecapsulationKey::FromSeed(seed);
      if (Str(t, "result") == "invalid") {
        ++invalid;
        if (seed.size() != kSeedSize) {
          ASSERT_FALSE(dk.has_value());
          EXPECT_THAT(dk.error(), IsError(ErrInvalidSeed));
          continue;
        }
        ASSERT_TRUE(dk.has_value());
        auto k = dk->Decapsulate(c);
        ASSERT_FALSE(k.has_value());
        EXPECT_THAT(k.error(), IsError(ErrInvalidCiphertext));
        continue;
      }
      ASSERT_TRUE(dk.has_value());
      if (!Str(t, "ek").empty()) {
        EXPECT_EQ(Vec(dk->encapsulation_key().bytes()), Hex(t, "ek"));
      }
      auto k = dk->Decapsulate(c);
      ASSERT_TRUE(k.has_value());
      EXPECT_EQ(Vec(*k), Hex(t, "K"));
      ++valid;
    }
  }
  EXPECT_EQ(valid, 153);
  EXPECT_EQ(invalid, 40);
}

TEST(MlKem768, WycheproofDecapsExpandedKey) {
  auto doc = LoadJson("mlkem768_wycheproof_semi_expanded_decaps_test.json");
  int valid = 0, invalid = 0;
  for (const auto& group : doc["testGroups"].GetArray()) {
    for (const auto& t : group["tests"].GetArray()) {
      SCOPED_TRACE(t["tcId"].GetInt());
      const auto dk_bytes = Hex(t, "dk");
      const auto c = Hex(t, "c");
      auto dk = DecapsulationKey::Parse(dk_bytes);
      if (Str(t, "result") == "invalid") {
        ++invalid;
        if (!dk.has_value()) {
          EXPECT_THAT(dk.error(), IsError(ErrInvalidDecapsulationKey));
          continue;
        }
        auto k = dk->Decapsulate(c);
        ASSERT_FALSE(k.has_value());
        EXPECT_THAT(k.error(), IsError(ErrInvalidCiphertext));
        EXPECT_NE(c.size(), kCiphertextSize);
        continue;
      }
      ASSERT_TRUE(dk.has_value());
      EXPECT_EQ(Vec(dk->encapsulation_key().bytes()), Hex(t, "ek"));
      auto k = dk->Decapsulate(c);
      ASSERT_TRUE(k.has_value());
      EXPECT_EQ(Vec(*k), Hex(t, "K"));
      ++valid;
    }
  }
  EXPECT_EQ(valid, 3);
  EXPECT_EQ(invalid, 6);
}

struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// The accumulated test: keys, ciphertexts and both keys (honest and rejected) of n iterations
// driven by one SHAKE-128 stream, hashed into a second SHAKE-128 instance.
std::vector<uint8_t> Accumulate(int n) {
  constexpr size_t kDraw = 32 + 32 + 32 + kCiphertextSize;
  std::vector<uint8_t> stream(kDraw * n);
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> rng(EVP_MD_CTX_new());
  EXPECT_EQ(EVP_DigestInit_ex(rng.get(), EVP_shake128(), nullptr), 1);
  EXPECT_EQ(EVP_DigestFinalXOF(rng.get(), stream.data(), stream.size()), 1);

  std::unique_ptr<EVP_MD_CTX, MdCtxFree> acc(EVP_MD_CTX_new());
  EXPECT_EQ(EVP_DigestInit_ex(acc.get(), EVP_shake128(), nullptr), 1);
  for (int i = 0; i < n; ++i) {
    const uint8_t* draw = stream.data() + kDraw * i;
    auto dk = DecapsulationKey::FromSeed(std::span(draw, 64));
    if (!dk) return {};
    auto enc = dk->encapsulation_key().EncapsulateDerand(std::span(draw + 64, 32));
    if (!enc) return {};
    auto k = dk->Decapsulate(enc->ciphertext);
    if (!k || *k != enc->shared_secret) {
      ADD_FAILURE() << "decapsulation disagrees in iteration " << i;
      return {};
    }
    auto reject = dk->Decapsulate(std::span(draw + 96, kCiphertextSize));
    if (!reject) return {};
    const auto dk_bytes = dk->Bytes();
    EVP_DigestUpdate(acc.get(), dk->encapsulation_key().bytes().data(), kEncapsulationKeySize);
    EVP_DigestUpdate(acc.get(), dk_bytes.data(), dk_bytes.size());
    EVP_DigestUpdate(acc.get(), enc->ciphertext.data(), kCiphertextSize);
    EVP_DigestUpdate(acc.get(), enc->shared_secret.data(), 32);
    EVP_DigestUpdate(acc.get(), reject->data(), 32);
  }
  std::vector<uint8_t> out(32);
  EXPECT_EQ(EVP_DigestFinalXOF(acc.get(), out.data(), out.size()), 1);
  return out;
}

TEST(MlKem768, AccumulatedTenThousand) {
  auto doc = LoadJson("mlkem768_cctv.json");
  EXPECT_EQ(Accumulate(10000), Hex(doc["accumulated"]["expected"], "10000"));
}

// A million iterations take minutes; run them only when asked.
TEST(MlKem768, AccumulatedMillion) {
  if (std::getenv("VN_MLKEM_MILLION") == nullptr) GTEST_SKIP() << "set VN_MLKEM_MILLION=1 to run";
  auto doc = LoadJson("mlkem768_cctv.json");
  EXPECT_EQ(Accumulate(1000000), Hex(doc["accumulated"]["expected"], "1000000"));
}

TEST(MlKem768, StrcmpCiphertextTakesRejectionPath) {
  auto doc = LoadJson("mlkem768_cctv.json");
  const auto& v = doc["strcmp"][0];
  auto dk = DecapsulationKey::Parse(Hex(v, "dk"));
  ASSERT_TRUE(dk.has_value());
  auto k = dk->Decapsulate(Hex(v, "c"));
  ASSERT_TRUE(k.has_value());
  EXPECT_EQ(Vec(*k), Hex(v, "K"));
}

TEST(MlKem768, UnluckySampleNtt) {
  auto doc = LoadJson("mlkem768_cctv.json");
  const auto& v = doc["unlucky_sample_ntt"][0];
  auto seed = Hex(v, "d");
  const auto z = Hex(v, "z");
  seed.insert(seed.end(), z.begin(), z.end());
  auto dk = DecapsulationKey::FromSeed(seed);
  ASSERT_TRUE(dk.has_value());
  EXPECT_EQ(Vec(dk->encapsulation_key().bytes()), Hex(v, "ek"));
  EXPECT_EQ(dk->Bytes(), Hex(v, "dk"));
  auto ek = EncapsulationKey::Parse(Hex(v, "ek"));
  ASSERT_TRUE(ek.has_value());
  auto enc = ek->EncapsulateDerand(Hex(v, "m"));
  ASSERT_TRUE(enc.has_value());
  EXPECT_EQ(Vec(enc->ciphertext), Hex(v, "c"));
  EXPECT_EQ(Vec(enc->shared_secret), Hex(v, "K"));
  auto k = dk->Decapsulate(enc->ciphertext);
  ASSERT_TRUE(k.has_value());
  EXPECT_EQ(Vec(*k), Hex(v, "K"));
}

// An altered ciphertext yields J(z ‖ c) = SHAKE256(z ‖ c), computed here independently.
TEST(MlKem768, AlteredCiphertextGivesRejectionKey) {
  std::vector<uint8_t> seed(64);
  for (size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<uint8_t>(i * 7 + 1);
  auto dk = DecapsulationKey::FromSeed(seed);
  ASSERT_TRUE(dk.has_value());
  auto enc = dk->encapsulation_key().EncapsulateDerand(std::vector<uint8_t>(32, 0x42));
  ASSERT_TRUE(enc.has_value());
  for (size_t pos : {size_t{0}, size_t{959}, size_t{960}, kCiphertextSize - 1}) {
    SCOPED_TRACE(pos);
    auto ct = Vec(enc->ciphertext);
    ct[pos] ^= 0x01;
    auto k = dk->Decapsulate(ct);
    ASSERT_TRUE(k.has_value());
    std::vector<uint8_t> want(32);
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    EVP_DigestInit_ex(ctx.get(), EVP_shake256(), nullptr);
    EVP_DigestUpdate(ctx.get(), seed.data() + 32, 32);
    EVP_DigestUpdate(ctx.get(), ct.data(), ct.size());
    EVP_DigestFinalXOF(ctx.get(), want.data(), want.size());
    EXPECT_EQ(Vec(*k), want);
    EXPECT_NE(*k, enc->shared_secret);
  }
}

// The randomized calls draw exactly d ‖ z and m: fed the published randomness they give the
// published outputs.
TEST(MlKem768, RandomizedCallsDrawTheSeedAndMessage) {
  auto doc = LoadJson("mlkem768_cctv.json");
  const auto& v = doc["unlucky_sample_ntt"][0];
  auto seed = Hex(v, "d");
  const auto z = Hex(v, "z");
  seed.insert(seed.end(), z.begin(), z.end());
  FixedRandom rng(seed);
  auto dk = DecapsulationKey::Generate(rng);
  EXPECT_EQ(rng.Remaining(), 0u);
  EXPECT_EQ(dk.Bytes(), Hex(v, "dk"));
  FixedRandom mrng(Hex(v, "m"));
  auto enc = dk.encapsulation_key().Encapsulate(mrng);
  EXPECT_EQ(mrng.Remaining(), 0u);
  EXPECT_EQ(Vec(enc.ciphertext), Hex(v, "c"));

  auto fresh = DecapsulationKey::Generate(SystemRandom());
  auto a = fresh.encapsulation_key().Encapsulate(SystemRandom());
  auto b = fresh.encapsulation_key().Encapsulate(SystemRandom());
  EXPECT_NE(a.ciphertext, b.ciphertext);
  EXPECT_EQ(fresh.Decapsulate(a.ciphertext).value(), a.shared_secret);
  EXPECT_EQ(fresh.Decapsulate(b.ciphertext).value(), b.shared_secret);
}

TEST(MlKem768, RefusesBadLengths) {
  std::vector<uint8_t> seed(64, 1);
  auto dk = DecapsulationKey::FromSeed(seed);
  ASSERT_TRUE(dk.has_value());
  const auto& ek = dk->encapsulation_key();
  for (size_t n : {size_t{0}, size_t{31}, size_t{33}}) {
    auto enc = ek.EncapsulateDerand(std::vector<uint8_t>(n));
    ASSERT_FALSE(enc.has_value());
    EXPECT_THAT(enc.error(), IsError(ErrInvalidRandomness));
  }
  EXPECT_THAT(EncapsulationKey::Parse({}).error(), IsError(ErrInvalidEncapsulationKey));
  EXPECT_THAT(DecapsulationKey::Parse({}).error(), IsError(ErrInvalidDecapsulationKey));
  EXPECT_THAT(DecapsulationKey::FromSeed({}).error(), IsError(ErrInvalidSeed));
  EXPECT_THAT(dk->Decapsulate({}).error(), IsError(ErrInvalidCiphertext));
}

}  // namespace
}  // namespace vn::mlkem768
