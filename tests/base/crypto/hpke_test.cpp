/*
 * Checks HPKE in base mode at three levels: the labelled key schedule, the stateful encryption
 * contexts, and the single-shot seal and open calls. JSON vectors supply the inputs and
 * intermediate values, and CheckEncryptions and CheckExports replay their message and export
 * lists. For the X25519 vectors, the shared secret is computed here from the labelled functions,
 * then passed to the same key schedule as the X-Wing one. The remaining tests wrap a 32-byte key
 * under the default suite and expect specific errors for altered, malformed or unsupported input.
 */
#include "base/crypto/hpke.h"

#include <gtest/gtest.h>

#include <string>

#include "base/crypto/crypto.h"
#include "base/crypto/pq_test_util.h"
#include "base/random.h"
#include "support/error_matchers.h"

namespace vn::hpke {
namespace {

using vn::testing::IsError;

using pqtest::Hex;
using pqtest::LoadJson;
using pqtest::Vec;

// Passed explicitly where the X-Wing vectors need ChaCha20-Poly1305; calls that leave the suite
// out use a different AEAD.
const Suite kChaChaSuite{kKemXWing, kKdfHkdfSha256, kAeadChaCha20Poly1305};

// The JSON library reads the ids as 32-bit numbers, while a suite stores them as 16-bit values,
// hence the casts.
Suite SuiteOf(const rapidjson::Value& v) {
  return Suite{static_cast<uint16_t>(v["kem_id"].GetUint()), static_cast<uint16_t>(v["kdf_id"].GetUint()),
               static_cast<uint16_t>(v["aead_id"].GetUint())};
}

// Checks a vector's encryptions through a sender and a receiver context. Sequence numbers may
// skip (the RFC text lists 0, 1, 2, 4, 255, 256); skipped messages are sealed and opened empty.
void CheckEncryptions(const Suite& suite, ByteView shared_secret, ByteView info, const rapidjson::Value& list) {
  // The two contexts start from the same inputs but count their messages separately, so they have
  // to be advanced in step.
  auto sender = EncryptionContext::Base(suite, shared_secret, info);
  auto receiver = EncryptionContext::Base(suite, shared_secret, info);
  // A fatal failure returns from this helper alone; the calling test continues.
  ASSERT_TRUE(sender.has_value() && receiver.has_value());
  uint64_t index = 0;
  for (const auto& e : list.GetArray()) {
    // Vectors without explicit numbers are taken as consecutive, using their position in the list.
    const uint64_t seq = e.HasMember("sequence_number") ? e["sequence_number"].GetUint64() : index;
    SCOPED_TRACE(seq);
    // Catches up to the next listed number. After message 4 the counter stands at 5, so reaching
    // 255 takes 250 filler messages.
    while (sender->sequence() < seq) {
      auto filler = sender->Seal({}, {});
      ASSERT_TRUE(filler.has_value());
      // The receiver has to open the fillers too, or its nonce would fall behind and the next
      // listed message would not open.
      ASSERT_TRUE(receiver->Open({}, *filler).has_value());
    }
    if (e.HasMember("nonce")) {
      // Has to be read before Seal, which moves the counter on and so changes the nonce.
      EXPECT_EQ(Vec(sender->Nonce()), Hex(e, "nonce"));
    }
    auto ct = sender->Seal(Hex(e, "aad"), Hex(e, "pt"));
    ASSERT_TRUE(ct.has_value());
    EXPECT_EQ(*ct, Hex(e, "ct"));
    // Opens the vector's ciphertext, not the one just sealed, so decryption is checked against the
    // published bytes.
    auto pt = receiver->Open(Hex(e, "aad"), Hex(e, "ct"));
    ASSERT_TRUE(pt.has_value());
    EXPECT_EQ(*pt, Hex(e, "pt"));
    ++index;
  }
}

// Derives the exports straight from the exporter secret with the "sec" label, without an
// encryption context. This lets it serve suites for which no context can be created.
void CheckExports(ByteView suite_id, ByteView exporter_secret, const rapidjson::Value& list) {
  for (const auto& x : list.GetArray()) {
    auto got = LabeledExpand(suite_id, exporter_secret, "sec", Hex(x, "exporter_context"), x["L"].GetUint());
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, Hex(x, "exported_value"));
  }
}

TEST(Hpke, XWingVectorKeyScheduleEncryptionsAndExports) {
  auto doc = LoadJson("hpke_mlkem768x25519_hkdfsha256.json");
  // Refers into doc, which therefore has to outlive it.
  const auto& v = doc["full_base_mode"][0];
  const Suite suite = SuiteOf(v);
  ASSERT_EQ(suite.aead, kAeadChaCha20Poly1305);
  EXPECT_EQ(SuiteId(suite), Hex(v, "suite_id"));

  const auto ss = Hex(v, "shared_secret");
  const auto info = Hex(v, "info");
  auto ks = KeyScheduleBase(suite, ss, info);
  ASSERT_TRUE(ks.has_value());
  EXPECT_EQ(ks->key, Hex(v, "key"));
  EXPECT_EQ(Vec(ks->base_nonce), Hex(v, "base_nonce"));
  EXPECT_EQ(Vec(ks->exporter_secret), Hex(v, "exporter_secret"));

  CheckEncryptions(suite, ss, info, v["encryptions"]);
  CheckExports(SuiteId(suite), ks->exporter_secret, v["exports"]);
  // CheckExports does not go through a context, so Export is compared with the first vector here.
  auto ctx = EncryptionContext::Base(suite, ss, info);
  ASSERT_TRUE(ctx.has_value());
  const auto& x0 = v["exports"][0];
  auto exported = ctx->Export(Hex(x0, "exporter_context"), x0["L"].GetUint());
  ASSERT_TRUE(exported.has_value());
  EXPECT_EQ(*exported, Hex(x0, "exported_value"));
}

// The single-shot calls reproduce the vector's first message from ikmR and ikmE end to end.
TEST(Hpke, XWingVectorSingleShot) {
  auto doc = LoadJson("hpke_mlkem768x25519_hkdfsha256.json");
  const auto& v = doc["full_base_mode"][0];
  const auto& e0 = v["encryptions"][0];
  // ikmR is the recipient's key material and ikmE, used below, the sender's encapsulation
  // randomness. With both fixed, the outputs can be compared exactly.
  auto sk = xwing::PrivateKey::DeriveKeyPair(Hex(v, "ikmR"));
  ASSERT_TRUE(sk.has_value());
  auto sealed =
      SealBaseDerand(sk->public_key(), Hex(v, "ikmE"), Hex(v, "info"), Hex(e0, "aad"), Hex(e0, "pt"), kChaChaSuite);
  ASSERT_TRUE(sealed.has_value());
  EXPECT_EQ(Vec(sealed->enc), Hex(v, "enc"));
  EXPECT_EQ(sealed->ct, Hex(e0, "ct"));
  // Uses the vector's own enc and ct, so opening is tested even if sealing were wrong.
  auto pt = OpenBase(*sk, Hex(v, "enc"), Hex(v, "info"), Hex(e0, "aad"), Hex(e0, "ct"), kChaChaSuite);
  ASSERT_TRUE(pt.has_value());
  EXPECT_EQ(*pt, Hex(e0, "pt"));
}

// SealBase draws exactly the 64 bytes of ikmE.
TEST(Hpke, XWingVectorSealBaseWithFixedRandomness) {
  auto doc = LoadJson("hpke_mlkem768x25519_hkdfsha256.json");
  const auto& v = doc["full_base_mode"][0];
  const auto& e0 = v["encryptions"][0];
  auto sk = xwing::PrivateKey::DeriveKeyPair(Hex(v, "ikmR"));
  ASSERT_TRUE(sk.has_value());
  FixedRandom rng(Hex(v, "ikmE"));
  auto sealed = SealBase(sk->public_key(), Hex(v, "info"), Hex(e0, "aad"), Hex(e0, "pt"), rng, kChaChaSuite);
  ASSERT_TRUE(sealed.has_value());
  // Nothing left over shows that all of the supplied bytes were drawn; the matching enc below
  // shows that they were used as ikmE.
  EXPECT_EQ(rng.Remaining(), 0u);
  EXPECT_EQ(Vec(sealed->enc), Hex(v, "enc"));
  EXPECT_EQ(sealed->ct, Hex(e0, "ct"));
}

// ---- RFC 9180 DHKEM(X25519) vectors: the key schedule with other suite ids --------------

// DHKEM(X25519, HKDF-SHA256): DeriveKeyPair and the shared secret from skE and pkR, which
// exercise the labelled functions with the KEM's own suite id.
const std::vector<uint8_t> kDhKemSuiteId = {'K', 'E', 'M', 0x00, 0x20};

// Extracts with an empty salt, then expands to the 32 bytes of an X25519 private key. A failure is
// recorded and returned as an empty vector, which the caller's comparison then also reports.
std::vector<uint8_t> DhKemDerivePrivate(ByteView ikm) {
  auto prk = LabeledExtract(kDhKemSuiteId, {}, "dkp_prk", ikm);
  auto sk = LabeledExpand(kDhKemSuiteId, prk, "sk", {}, 32);
  EXPECT_TRUE(sk.has_value());
  return sk.value_or(std::vector<uint8_t>{});
}

std::vector<uint8_t> DhKemSharedSecret(ByteView skE, ByteView enc, ByteView pkR) {
  auto dh = crypto::X25519(skE, pkR);
  EXPECT_TRUE(dh.has_value());
  // The context is enc followed by the recipient's public key. The order matters because these
  // bytes go into the derived secret.
  std::vector<uint8_t> kem_context(enc.begin(), enc.end());
  kem_context.insert(kem_context.end(), pkR.begin(), pkR.end());
  // If the key agreement was refused, zeros stand in so that this non-void helper can finish; the
  // failure has already been recorded.
  auto prk = LabeledExtract(kDhKemSuiteId, {}, "eae_prk", dh.value_or(std::array<uint8_t, 32>{}));
  auto ss = LabeledExpand(kDhKemSuiteId, prk, "shared_secret", kem_context, 32);
  EXPECT_TRUE(ss.has_value());
  return ss.value_or(std::vector<uint8_t>{});
}

TEST(Hpke, Rfc9180TextVectors) {
  auto doc = LoadJson("hpke_rfc9180_x25519_hkdfsha256.json");
  for (const char* name :
       {"rfc9180_A1_1_base_x25519_hkdfsha256_aes128gcm", "rfc9180_A2_1_base_x25519_hkdfsha256_chacha20poly1305"}) {
    SCOPED_TRACE(name);
    const auto& v = doc[name];
    const Suite suite = SuiteOf(v);
    EXPECT_EQ(DhKemDerivePrivate(Hex(v, "ikmE")), Hex(v, "skEm"));
    EXPECT_EQ(DhKemDerivePrivate(Hex(v, "ikmR")), Hex(v, "skRm"));
    const auto ss = DhKemSharedSecret(Hex(v, "skEm"), Hex(v, "enc"), Hex(v, "pkRm"));
    EXPECT_EQ(ss, Hex(v, "shared_secret"));

    auto ks = KeyScheduleBase(suite, ss, Hex(v, "info"));
    ASSERT_TRUE(ks.has_value());
    // Comparing the intermediate context and secret as well shows which step of the schedule went
    // wrong.
    EXPECT_EQ(ks->key_schedule_context, Hex(v, "key_schedule_context"));
    EXPECT_EQ(Vec(ks->secret), Hex(v, "secret"));
    EXPECT_EQ(ks->key, Hex(v, "key"));
    EXPECT_EQ(Vec(ks->base_nonce), Hex(v, "base_nonce"));
    EXPECT_EQ(Vec(ks->exporter_secret), Hex(v, "exporter_secret"));
    CheckExports(SuiteId(suite), ks->exporter_secret, v["exports"]);
    // The key schedule accepts AES-128-GCM but EncryptionContext::Base refuses it, so for that
    // suite the keys and exports are checked and the messages are not.
    if (suite.aead == kAeadChaCha20Poly1305) CheckEncryptions(suite, ss, Hex(v, "info"), v["encryptions"]);
  }
}

// AES-256-GCM with HKDF-SHA256: all 257 messages. The source gives skEm rather than the
// intermediate values, so the shared secret is computed here from skEm and pkRm.
TEST(Hpke, Rfc9180Aes256GcmVector) {
  auto doc = LoadJson("hpke_rfc9180_x25519_hkdfsha256.json");
  const auto& v = doc["rfc9180_json_base_x25519_hkdfsha256_aes256gcm"];
  const Suite suite = SuiteOf(v);
  ASSERT_EQ(suite.aead, kAeadAes256Gcm);
  EXPECT_EQ(DhKemDerivePrivate(Hex(v, "ikmR")), Hex(v, "skRm"));
  const auto ss = DhKemSharedSecret(Hex(v, "skEm"), Hex(v, "enc"), Hex(v, "pkRm"));
  EXPECT_EQ(ss, Hex(v["derived_independently"], "shared_secret"));
  auto ks = KeyScheduleBase(suite, ss, Hex(v, "info"));
  ASSERT_TRUE(ks.has_value());
  EXPECT_EQ(ks->key.size(), 32u);
  CheckEncryptions(suite, ss, Hex(v, "info"), v["encryptions"]);
  // Numbered from 0, 257 messages end at 256, the first sequence number that needs two bytes in
  // the nonce. The count also catches a shortened list.
  EXPECT_EQ(v["encryptions"].Size(), 257u);
  CheckExports(SuiteId(suite), ks->exporter_secret, v["exports"]);
}

// ---- the project's suite --------------------------------------------------------------

struct Fixture {
  xwing::PrivateKey sk;
  // Encapsulation needs exactly 64 bytes of randomness; 63 are refused in the last test.
  std::vector<uint8_t> ikmE = std::vector<uint8_t>(64, 0x5e);
  std::vector<uint8_t> info = {'w', 'r', 'a', 'p'};
  // This is the plaintext to be wrapped, not a key that HPKE itself uses.
  std::vector<uint8_t> key = std::vector<uint8_t>(32, 0x77);
};

// The fixed 64-byte seed gives the tests the same recipient key on each run.
Fixture MakeFixture() { return Fixture{*xwing::PrivateKey::DeriveKeyPair(std::vector<uint8_t>(64, 0x11))}; }

TEST(Hpke, ProjectSuiteWrapsA32ByteKey) {
  // The bytes are the text "HPKE" followed by the KEM, KDF and AEAD ids, two bytes each with the
  // high byte first: 647a, 0001 and 0002.
  EXPECT_EQ(SuiteId(kSuite), Hex("48504b45647a00010002"));
  auto f = MakeFixture();
  auto sealed = SealBaseDerand(f.sk.public_key(), f.ikmE, f.info, {}, f.key);
  ASSERT_TRUE(sealed.has_value());
  // 32 bytes of plaintext plus a 16-byte tag.
  EXPECT_EQ(sealed->ct.size(), 48u);
  auto pt = OpenBase(f.sk, sealed->enc, f.info, {}, sealed->ct);
  ASSERT_TRUE(pt.has_value());
  EXPECT_EQ(*pt, f.key);

  // The same message under ChaCha20-Poly1305 differs (the suite id is bound in).
  auto other = SealBaseDerand(f.sk.public_key(), f.ikmE, f.info, {}, f.key, kChaChaSuite);
  ASSERT_TRUE(other.has_value());
  // Encapsulation depends on the public key and ikmE but not on the AEAD, so enc stays the same
  // while the ciphertext changes.
  EXPECT_EQ(other->enc, sealed->enc);
  EXPECT_NE(other->ct, sealed->ct);

  // The combined form enc ‖ ct opens with Open.
  std::vector<uint8_t> joined(sealed->enc.begin(), sealed->enc.end());
  joined.insert(joined.end(), sealed->ct.begin(), sealed->ct.end());
  // 1120 bytes of enc plus 48 of ciphertext.
  EXPECT_EQ(joined.size(), 1168u);
  auto opened = Open(f.sk, f.info, {}, joined);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(*opened, f.key);
}

TEST(Hpke, SealToPublicKeyBytes) {
  auto sk = xwing::PrivateKey::Generate(SystemRandom());
  const auto pk = Vec(sk.public_key().bytes());
  const std::vector<uint8_t> info = {'i'}, key(32, 0x33);
  auto a = Seal(pk, info, {}, key, SystemRandom());
  auto b = Seal(pk, info, {}, key, SystemRandom());
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_EQ(a->size(), 1168u);
  // Fresh randomness goes into each call, so sealing the same key twice gives different bytes, and
  // both still open.
  EXPECT_NE(*a, *b);
  EXPECT_EQ(Open(sk, info, {}, *a).value(), key);
  EXPECT_EQ(Open(sk, info, {}, *b).value(), key);

  // The KEM's refusal of malformed key bytes comes back unchanged.
  auto short_key = Seal(std::vector<uint8_t>(pk.begin(), pk.end() - 1), info, {}, key, SystemRandom());
  ASSERT_FALSE(short_key.has_value());
  EXPECT_THAT(short_key.error(), IsError(xwing::ErrInvalidPublicKey));
  auto unreduced = pk;
  // ML-KEM packs two 12-bit coefficients into three bytes. The first takes byte 0 and the low half
  // of byte 1, so these lines set it to 0xfff, above the largest allowed value of 3328.
  unreduced[0] = 0xff;
  unreduced[1] |= 0x0f;  // a coefficient of 4095
  auto bad = Seal(unreduced, info, {}, key, SystemRandom());
  ASSERT_FALSE(bad.has_value());
  EXPECT_THAT(bad.error(), IsError(mlkem768::ErrInvalidEncapsulationKey));
}

TEST(Hpke, OpenRefusesAnythingElse) {
  auto f = MakeFixture();
  const std::vector<uint8_t> aad = {1, 2, 3};
  auto sealed = SealBaseDerand(f.sk.public_key(), f.ikmE, f.info, aad, f.key);
  ASSERT_TRUE(sealed.has_value());
  std::vector<uint8_t> joined(sealed->enc.begin(), sealed->enc.end());
  joined.insert(joined.end(), sealed->ct.begin(), sealed->ct.end());
  // A well-formed key from a different seed, so the refusal comes from a mismatch and not from
  // parsing.
  auto wrong_key = xwing::PrivateKey::DeriveKeyPair(std::vector<uint8_t>(64, 0x12));
  ASSERT_TRUE(wrong_key.has_value());

  struct Case {
    std::string name;
    const xwing::PrivateKey* sk;
    std::vector<uint8_t> info, aad, sealed;
  };
  // Works on a copy, so the cases do not affect one another.
  auto flip = [&](size_t pos) {
    auto s = joined;
    s[pos] ^= 0x01;
    return s;
  };
  // The sealed bytes hold the ML-KEM ciphertext at 0 to 1087, the X25519 part at 1088 to 1119, the
  // encrypted key at 1120 to 1151 and the tag at 1152 to 1167; the flipped positions pick one from
  // each. The "tag only" case keeps 15 bytes after enc, one fewer than a tag.
  const std::vector<Case> cases = {
      {"other info", &f.sk, {'w', 'r', 'a', 'q'}, aad, joined},
      {"other aad", &f.sk, f.info, {1, 2}, joined},
      {"wrong private key", &*wrong_key, f.info, aad, joined},
      {"ML-KEM part altered", &f.sk, f.info, aad, flip(10)},
      {"X25519 part altered", &f.sk, f.info, aad, flip(1100)},
      {"ciphertext altered", &f.sk, f.info, aad, flip(1130)},
      {"tag altered", &f.sk, f.info, aad, flip(joined.size() - 1)},
      {"truncated", &f.sk, f.info, aad, std::vector<uint8_t>(joined.begin(), joined.end() - 1)},
      {"tag only", &f.sk, f.info, aad, std::vector<uint8_t>(joined.begin(), joined.begin() + 1120 + 15)},
      {"empty", &f.sk, f.info, aad, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto pt = Open(*c.sk, c.info, c.aad, c.sealed);
    ASSERT_FALSE(pt.has_value());
    // ML-KEM answers an altered ciphertext with a different secret instead of an error, so such
    // damage shows up when the AEAD tag is checked. Callers see one error for all of these cases.
    EXPECT_THAT(pt.error(), IsError(ErrOpenFailed));
  }

  // OpenBase receives enc on its own and names a wrong size with a separate error, whereas Open
  // reports short input as a failed open.
  for (size_t n : {size_t{0}, kEncSize - 1, kEncSize + 1}) {
    auto pt = OpenBase(f.sk, std::vector<uint8_t>(n, 0), f.info, aad, sealed->ct);
    ASSERT_FALSE(pt.has_value());
    EXPECT_THAT(pt.error(), IsError(ErrInvalidEncapsulatedKey));
  }
}

// Outside bytes of any length are refused with the module's errors, never a crash.
TEST(Hpke, GarbageIsRefused) {
  auto f = MakeFixture();
  // Seeded with a fixed label, so a failing iteration can be repeated.
  DeterministicRandom rng("hpke garbage");
  for (int i = 0; i < 200; ++i) {
    uint8_t len_bytes[2];
    rng.Fill(len_bytes);
    // Joins two bytes into a number, low byte first, and reduces it to 0 to 1399: the bytes 10 27
    // give 10000, which becomes 200. The range covers inputs shorter and longer than the 1120-byte
    // enc.
    const size_t n = (len_bytes[0] | len_bytes[1] << 8) % 1400;
    const auto sealed = RandomBytes(rng, n);
    auto pt = Open(f.sk, f.info, {}, sealed);
    ASSERT_FALSE(pt.has_value());
    EXPECT_THAT(pt.error(), IsError(ErrOpenFailed));

    // Odd rounds use the exact key size, so parsing gets past the length check and has to reject
    // the coefficients.
    auto pk = RandomBytes(rng, i % 2 ? xwing::kPublicKeySize : n);
    auto parsed = xwing::PublicKey::Parse(pk);
    ASSERT_FALSE(parsed.has_value());  // random 12-bit values are almost never all below q
    EXPECT_THAT(parsed.error(), IsError(xwing::ErrInvalidPublicKey));
  }
}

TEST(Hpke, RefusesUnsupportedSuitesAndLengths) {
  auto f = MakeFixture();
  // Each suite has one unsupported field: the KEM, the KDF, and two AEAD ids.
  for (const Suite& s :
       {Suite{0x0020, 1, 2}, Suite{kKemXWing, 2, 2}, Suite{kKemXWing, 1, 1}, Suite{kKemXWing, 1, 0xffff}}) {
    auto sealed = SealBaseDerand(f.sk.public_key(), f.ikmE, f.info, {}, f.key, s);
    ASSERT_FALSE(sealed.has_value());
    EXPECT_THAT(sealed.error(), IsError(ErrUnsupportedSuite));
  }
  EXPECT_THAT(KeyScheduleBase(Suite{kKemXWing, 1, 0x0004}, f.key, {}).error(), IsError(ErrUnsupportedSuite));
  EXPECT_THAT(EncryptionContext::Base(Suite{kKemXWing, 1, kAeadAes128Gcm}, f.key, {}).error(),
              IsError(ErrUnsupportedSuite));

  // One byte short of the randomness that encapsulation needs; the KEM's own error is passed
  // through.
  auto sealed = SealBaseDerand(f.sk.public_key(), std::vector<uint8_t>(63), f.info, {}, f.key);
  ASSERT_FALSE(sealed.has_value());
  EXPECT_THAT(sealed.error(), IsError(xwing::ErrInvalidRandomness));

  // 8161 bytes is one more than 255 blocks of 32, the most that a one-byte block counter can
  // number. The 8160 requested below is the largest length accepted.
  auto too_long = LabeledExpand(SuiteId(kSuite), f.key, "sec", {}, 255 * 32 + 1);
  ASSERT_FALSE(too_long.has_value());
  EXPECT_THAT(too_long.error(), IsError(ErrInvalidLength));
  auto longest = LabeledExpand(SuiteId(kSuite), f.key, "sec", {}, 255 * 32);
  ASSERT_TRUE(longest.has_value());
  EXPECT_EQ(longest->size(), 255u * 32);
}

}  // namespace
}  // namespace vn::hpke
