/*
 * Implements base-mode HPKE (RFC 9180) with the X-Wing KEM, HKDF-SHA256, and AES-256-GCM or
 * ChaCha20-Poly1305. The sender encapsulates to the recipient's key and the recipient
 * decapsulates; both then feed the shared secret and info through the same key schedule, giving
 * matching contexts that hold a key, a base nonce and an exporter secret. A context counts its
 * messages and derives each nonce from that count, which is not sent, so messages must be opened
 * in the order they were sealed. The single-shot functions build a context for one message and
 * discard it.
 */
#include "base/crypto/hpke.h"

#include <cstring>
#include <limits>

#include "base/crypto/crypto.h"
#include "base/random.h"

namespace vn::hpke {
namespace {

constexpr std::string_view kVersionLabel = "HPKE-v1";
constexpr uint8_t kModeBase = 0x00;
constexpr size_t kHashSize = 32;  // Nh of HKDF-SHA256

void Append(Bytes& out, ByteView b) { out.insert(out.end(), b.begin(), b.end()); }
void Append(Bytes& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }
// Big-endian, as HPKE encodes its integers: 32 becomes 00 20.
void AppendU16(Bytes& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

// Nk of a supported AEAD, or 0.
size_t KeySize(uint16_t aead) {
  switch (aead) {
    case kAeadAes128Gcm:
      return 16;
    case kAeadAes256Gcm:
      return 32;
    case kAeadChaCha20Poly1305:
      return 32;
    default:
      return 0;
  }
}

// Narrower than KeySize: AES-128-GCM can go through KeyScheduleBase, but crypto.h only has AEADs
// with 32-byte keys to seal with.
bool CanEncrypt(uint16_t aead) { return aead == kAeadAes256Gcm || aead == kAeadChaCha20Poly1305; }

Error CheckSuite(const Suite& suite) {
  if (suite.kem != kKemXWing || suite.kdf != kKdfHkdfSha256 || !CanEncrypt(suite.aead)) return ErrUnsupportedSuite;
  return {};
}

}  // namespace

// Ten bytes: four letters and three big-endian ids. Being part of every labeled input, it makes
// the same secret yield unrelated keys under different suites.
Bytes SuiteId(const Suite& suite) {
  auto hi = [](uint16_t v) { return static_cast<uint8_t>(v >> 8); };
  auto lo = [](uint16_t v) { return static_cast<uint8_t>(v); };
  return Bytes{'H',           'P', 'K', 'E', hi(suite.kem), lo(suite.kem), hi(suite.kdf), lo(suite.kdf), hi(suite.aead),
               lo(suite.aead)};
}

std::array<uint8_t, 32> LabeledExtract(ByteView suite_id, ByteView salt, std::string_view label, ByteView ikm) {
  Bytes labeled;
  // Reserving the exact total keeps the appends from reallocating, which would leave copies of ikm
  // in freed memory that the wipe below cannot reach.
  labeled.reserve(kVersionLabel.size() + suite_id.size() + label.size() + ikm.size());
  Append(labeled, kVersionLabel);
  Append(labeled, suite_id);
  Append(labeled, label);
  Append(labeled, ikm);
  auto prk = crypto::HkdfExtract(salt, labeled);
  crypto::SecureZero(labeled.data(), labeled.size());
  return prk;
}

Result<Bytes> LabeledExpand(ByteView suite_id, ByteView prk, std::string_view label, ByteView info, size_t length) {
  // The limit is 255 * 32 = 8160 bytes. HkdfExpand requires it of its caller, and it also keeps
  // the cast to 16 bits below lossless.
  if (length > 255 * kHashSize) return Unexpected(ErrInvalidLength);
  Bytes labeled;
  labeled.reserve(2 + kVersionLabel.size() + suite_id.size() + label.size() + info.size());
  // With the length in the input, a shorter output is not a prefix of a longer one made under the
  // same label.
  AppendU16(labeled, static_cast<uint16_t>(length));
  Append(labeled, kVersionLabel);
  Append(labeled, suite_id);
  Append(labeled, label);
  Append(labeled, info);
  return crypto::HkdfExpand(prk, labeled, length);
}

Result<KeySchedule> KeyScheduleBase(const Suite& suite, ByteView shared_secret, ByteView info) {
  const size_t nk = KeySize(suite.aead);
  if (suite.kdf != kKdfHkdfSha256 || nk == 0) return Unexpected(ErrUnsupportedSuite);
  const Bytes sid = SuiteId(suite);

  KeySchedule ks;
  // Base mode has no PSK, yet the hash of the empty id still goes in, so the context is always 1 +
  // 32 + 32 = 65 bytes.
  const auto psk_id_hash = LabeledExtract(sid, {}, "psk_id_hash", {});
  const auto info_hash = LabeledExtract(sid, {}, "info_hash", info);
  ks.key_schedule_context.push_back(kModeBase);
  Append(ks.key_schedule_context, psk_id_hash);
  Append(ks.key_schedule_context, info_hash);

  // The shared secret goes in as the salt; the keying material is the PSK, empty in this mode.
  ks.secret = LabeledExtract(sid, shared_secret, "secret", {});
  VN_TRY(ks.key, LabeledExpand(sid, ks.secret, "key", ks.key_schedule_context, nk));
  VN_TRY(Bytes nonce, LabeledExpand(sid, ks.secret, "base_nonce", ks.key_schedule_context, kNonceSize));
  VN_TRY(Bytes exp, LabeledExpand(sid, ks.secret, "exp", ks.key_schedule_context, kHashSize));
  std::memcpy(ks.base_nonce.data(), nonce.data(), kNonceSize);
  std::memcpy(ks.exporter_secret.data(), exp.data(), kHashSize);
  crypto::SecureZero(exp.data(), exp.size());
  return ks;
}

// ---- EncryptionContext -------------------------------------------------------

EncryptionContext::~EncryptionContext() {
  crypto::SecureZero(key_.data(), key_.size());
  crypto::SecureZero(exporter_secret_.data(), exporter_secret_.size());
}

Result<EncryptionContext> EncryptionContext::Base(const Suite& suite, ByteView shared_secret, ByteView info) {
  if (!CanEncrypt(suite.aead)) return Unexpected(ErrUnsupportedSuite);
  VN_TRY(KeySchedule ks, KeyScheduleBase(suite, shared_secret, info));
  EncryptionContext ctx;
  ctx.suite_ = suite;
  ctx.suite_id_ = SuiteId(suite);
  // Both AEADs that pass CanEncrypt have nk = 32, so ks.key holds 32 bytes here. Admitting a suite
  // with a shorter key would make this copy read past its end.
  std::memcpy(ctx.key_.data(), ks.key.data(), ctx.key_.size());
  ctx.base_nonce_ = ks.base_nonce;
  ctx.exporter_secret_ = ks.exporter_secret;
  crypto::SecureZero(ks.key.data(), ks.key.size());
  crypto::SecureZero(ks.secret.data(), ks.secret.size());
  crypto::SecureZero(ks.exporter_secret.data(), ks.exporter_secret.size());
  return ctx;
}

std::array<uint8_t, kNonceSize> EncryptionContext::Nonce() const {
  std::array<uint8_t, kNonceSize> nonce = base_nonce_;
  // XORs the counter, big-endian, into the last 8 bytes; the first 4 never change. For seq_ = 258
  // (0x0102), nonce[11] is XORed with 2 and nonce[10] with 1.
  for (int i = 0; i < 8; ++i) nonce[kNonceSize - 1 - i] ^= static_cast<uint8_t>(seq_ >> (8 * i));
  return nonce;
}

Result<Bytes> EncryptionContext::Seal(ByteView aad, ByteView pt) {
  // Stops before the counter can wrap to 0, which would repeat a nonce under the same key.
  if (seq_ == std::numeric_limits<uint64_t>::max()) return Unexpected(ErrMessageLimit);
  const auto nonce = Nonce();
  Bytes ct = suite_.aead == kAeadAes256Gcm ? crypto::AesGcmSeal(key_, nonce, pt, aad)
                                           : crypto::ChaCha20Poly1305Seal(key_, nonce, pt, aad);
  ++seq_;
  return ct;
}

Result<Bytes> EncryptionContext::Open(ByteView aad, ByteView ct) {
  if (seq_ == std::numeric_limits<uint64_t>::max()) return Unexpected(ErrMessageLimit);
  if (ct.size() < kTagSize) return Unexpected(ErrOpenFailed);
  const auto nonce = Nonce();
  auto pt = suite_.aead == kAeadAes256Gcm ? crypto::AesGcmOpen(key_, nonce, ct, aad)
                                          : crypto::ChaCha20Poly1305Open(key_, nonce, ct, aad);
  if (!pt) return Unexpected(ErrOpenFailed);
  // Advances only on success, so a forged or damaged message does not put the context out of step
  // with the sender.
  ++seq_;
  return std::move(*pt);
}

Result<Bytes> EncryptionContext::Export(ByteView exporter_context, size_t length) const {
  // Independent of seq_: the same context and length give the same bytes whenever it is called.
  // Over 8160 bytes gives ErrInvalidLength.
  return LabeledExpand(suite_id_, exporter_secret_, "sec", exporter_context, length);
}

// ---- single shot -------------------------------------------------------------

Result<Sealed> SealBaseDerand(const xwing::PublicKey& pkR, ByteView ikmE, ByteView info, ByteView aad, ByteView pt,
                              const Suite& suite) {
  VN_CHECK(CheckSuite(suite));
  // All randomness comes from ikmE. Repeating it with the same recipient, info and suite repeats
  // the key and first nonce, so it must be fresh for each message.
  VN_TRY(xwing::Encapsulation kem, pkR.EncapsulateDerand(ikmE));
  auto ctx = EncryptionContext::Base(suite, kem.shared_secret, info);
  // Wiped before ctx is checked, so that the error return is covered too.
  crypto::SecureZero(kem.shared_secret.data(), kem.shared_secret.size());
  if (!ctx) return Unexpected(ctx.error());
  VN_TRY(Bytes ct, ctx->Seal(aad, pt));
  return Sealed{kem.ciphertext, std::move(ct)};
}

Result<Sealed> SealBase(const xwing::PublicKey& pkR, ByteView info, ByteView aad, ByteView pt, RandomSource& rng,
                        const Suite& suite) {
  auto ikmE = RandomArray<xwing::kEncapsulationSeedSize>(rng);
  auto out = SealBaseDerand(pkR, ikmE, info, aad, pt, suite);
  // The seed determines the shared secret; out is held until it is wiped, whether sealing
  // succeeded or not.
  crypto::SecureZero(ikmE.data(), ikmE.size());
  return out;
}

Result<Bytes> Seal(const xwing::PublicKey& pkR, ByteView info, ByteView aad, ByteView pt, RandomSource& rng) {
  VN_TRY(Sealed sealed, SealBase(pkR, info, aad, pt, rng));
  // The encapsulated key has a fixed size, so no length field is needed for Open to split the two
  // parts.
  Bytes out(sealed.enc.begin(), sealed.enc.end());
  out.insert(out.end(), sealed.ct.begin(), sealed.ct.end());
  return out;
}

Result<Bytes> Seal(ByteView pkR, ByteView info, ByteView aad, ByteView pt, RandomSource& rng) {
  VN_TRY(xwing::PublicKey pk, xwing::PublicKey::Parse(pkR));
  return Seal(pk, info, aad, pt, rng);
}

Result<Bytes> OpenBase(const xwing::PrivateKey& skR, ByteView enc, ByteView info, ByteView aad, ByteView ct,
                       const Suite& suite) {
  VN_CHECK(CheckSuite(suite));
  if (enc.size() != kEncSize) return Unexpected(ErrInvalidEncapsulatedKey);
  auto ss = skR.Decapsulate(enc);
  if (!ss) return Unexpected(Errorf("%w: %w", ErrOpenFailed, ss.error()));
  auto ctx = EncryptionContext::Base(suite, *ss, info);
  crypto::SecureZero(ss->data(), ss->size());
  if (!ctx) return Unexpected(ctx.error());
  return ctx->Open(aad, ct);
}

Result<Bytes> Open(const xwing::PrivateKey& skR, ByteView info, ByteView aad, ByteView sealed) {
  // The shortest valid input is an encapsulated key and a bare tag, meaning an empty plaintext.
  // The check also keeps the split below within bounds.
  if (sealed.size() < kEncSize + kTagSize) return Unexpected(ErrOpenFailed);
  return OpenBase(skR, sealed.first(kEncSize), info, aad, sealed.subspan(kEncSize));
}

}  // namespace vn::hpke
