/*
 * Joins ML-KEM-768 and X25519 into one key encapsulation whose shared secret depends on both.
 * Public keys and ciphertexts are laid out with the ML-KEM part first and 32 bytes of X25519 after
 * it. EncapsulateDerand and Decapsulate each obtain the two partial secrets and feed them to
 * Combine, which must get the same bytes on both sides. A PrivateKey keeps the seed it was
 * expanded from; DeriveKeyPair hashes its input down to such a seed and goes through FromSeed.
 */
#include "base/xwing.h"

#include <openssl/crypto.h>

#include <cstring>
#include <string_view>
#include <utility>

#include "base/pq_primitives_internal.h"

namespace vn::xwing {
namespace {

namespace prim = vn::pqprim;

// The combiner's label, the six ASCII bytes \.//^\ .
constexpr uint8_t kLabel[6] = {0x5c, 0x2e, 0x2f, 0x2f, 0x5e, 0x5c};

constexpr std::array<uint8_t, 32> kX25519Base = {9};

// Hashes 134 bytes: four 32-byte values and the 6-byte label. The order is part of the scheme; a
// change would give secrets that no longer match the other side's. ct_x must hold at least 32
// bytes.
SharedSecret Combine(const mlkem768::SharedSecret& ss_m, const std::array<uint8_t, 32>& ss_x,
                     std::span<const uint8_t> ct_x, const std::array<uint8_t, 32>& pk_x) {
  uint8_t buf[32 * 4 + sizeof kLabel];
  std::memcpy(buf, ss_m.data(), 32);
  std::memcpy(buf + 32, ss_x.data(), 32);
  std::memcpy(buf + 64, ct_x.data(), 32);
  std::memcpy(buf + 96, pk_x.data(), 32);
  std::memcpy(buf + 128, kLabel, sizeof kLabel);
  SharedSecret out = prim::Sha3_256(buf);
  // buf holds both partial secrets. A plain memset of a buffer about to go out of scope may be
  // optimised away, OPENSSL_cleanse is not.
  OPENSSL_cleanse(buf, sizeof buf);
  return out;
}

}  // namespace

// ---- PublicKey ---------------------------------------------------------------

PublicKey::PublicKey(mlkem768::EncapsulationKey m, const std::array<uint8_t, 32>& x) : m_(std::move(m)), x_(x) {
  // Reads m_, because m has been moved from.
  std::memcpy(bytes_.data(), m_.bytes().data(), mlkem768::kEncapsulationKeySize);
  std::memcpy(bytes_.data() + mlkem768::kEncapsulationKeySize, x_.data(), 32);
}

Result<PublicKey> PublicKey::Parse(std::span<const uint8_t> pk) {
  if (pk.size() != kPublicKeySize) return Unexpected(ErrInvalidPublicKey);
  auto m = mlkem768::EncapsulationKey::Parse(pk.first(mlkem768::kEncapsulationKeySize));
  if (!m) return Unexpected(Errorf("%w: %w", ErrInvalidPublicKey, m.error()));
  std::array<uint8_t, 32> x;
  std::memcpy(x.data(), pk.data() + mlkem768::kEncapsulationKeySize, 32);
  return PublicKey(std::move(*m), x);
}

// Deterministic: the same eseed gives the same result, so a caller must pass fresh random bytes
// each time. Bytes 0 to 31 go to ML-KEM, bytes 32 to 63 are the ephemeral X25519 key.
Result<Encapsulation> PublicKey::EncapsulateDerand(std::span<const uint8_t> eseed) const {
  if (eseed.size() != kEncapsulationSeedSize) return Unexpected(ErrInvalidRandomness);
  const auto ek_x = eseed.subspan(32, 32);
  const std::array<uint8_t, 32> ct_x = prim::X25519Public(ek_x);
  auto ss_x = prim::X25519(ek_x, x_);
  // x_ came from the recipient's key, so a failed exchange is reported as a bad public key.
  if (!ss_x) return Unexpected(Errorf("%w: %w", ErrInvalidPublicKey, ss_x.error()));
  auto enc_m = m_.EncapsulateDerand(eseed.first(32));
  if (!enc_m) return Unexpected(enc_m.error());

  Encapsulation out;
  std::memcpy(out.ciphertext.data(), enc_m->ciphertext.data(), mlkem768::kCiphertextSize);
  std::memcpy(out.ciphertext.data() + mlkem768::kCiphertextSize, ct_x.data(), 32);
  out.shared_secret = Combine(enc_m->shared_secret, *ss_x, ct_x, x_);
  OPENSSL_cleanse(ss_x->data(), 32);
  OPENSSL_cleanse(enc_m->shared_secret.data(), 32);
  return out;
}

// ---- PrivateKey --------------------------------------------------------------

PrivateKey::PrivateKey(const std::array<uint8_t, kSeedSize>& seed, mlkem768::DecapsulationKey m,
                       const std::array<uint8_t, 32>& x_priv, PublicKey pk)
    : seed_(seed), m_(std::move(m)), x_priv_(x_priv), pk_(std::move(pk)) {}

PrivateKey::~PrivateKey() {
  OPENSSL_cleanse(seed_.data(), seed_.size());
  OPENSSL_cleanse(x_priv_.data(), x_priv_.size());
}

Result<PrivateKey> PrivateKey::FromSeed(std::span<const uint8_t> seed) {
  if (seed.size() != kSeedSize) return Unexpected(ErrInvalidPrivateKey);
  // SHAKE256(seed, 96) = ML-KEM d ‖ z (64 bytes) ‖ X25519 private key (32 bytes).
  auto expanded = prim::Shake256(seed, 96);
  auto m = mlkem768::DecapsulationKey::FromSeed(std::span(expanded).first(64));
  if (!m) return Unexpected(m.error());
  std::array<uint8_t, 32> x_priv;
  std::memcpy(x_priv.data(), expanded.data() + 64, 32);
  OPENSSL_cleanse(expanded.data(), expanded.size());
  const std::array<uint8_t, 32> x_pub = prim::X25519Public(x_priv);
  PublicKey pk(m->encapsulation_key(), x_pub);
  std::array<uint8_t, kSeedSize> s;
  std::memcpy(s.data(), seed.data(), kSeedSize);
  PrivateKey key(s, std::move(*m), x_priv, std::move(pk));
  // The constructor took copies, so the local secrets are wiped here.
  OPENSSL_cleanse(s.data(), s.size());
  OPENSSL_cleanse(x_priv.data(), x_priv.size());
  return key;
}

Result<PrivateKey> PrivateKey::DeriveKeyPair(std::span<const uint8_t> ikm) {
  // Longer input is fine; shorter is refused, as the derived seed can have no more entropy than
  // ikm.
  if (ikm.size() < kSeedSize) return Unexpected(ErrInvalidKeyMaterial);
  // SHAKE256(ikm ‖ "HPKE-v1" ‖ suite_id ‖ I2OSP(len(label), 2) ‖ label ‖ I2OSP(L, 2) ‖ context)
  // with suite_id = "KEM" ‖ I2OSP(0x647A, 2), label "DeriveKeyPair", empty context, L = 32.
  constexpr std::string_view kPrefix = "HPKE-v1";
  constexpr std::string_view kLabelDkp = "DeriveKeyPair";
  std::vector<uint8_t> in(ikm.begin(), ikm.end());
  in.insert(in.end(), kPrefix.begin(), kPrefix.end());
  in.insert(in.end(), {'K', 'E', 'M', static_cast<uint8_t>(kHpkeKemId >> 8), static_cast<uint8_t>(kHpkeKemId & 0xff)});
  // A two-byte big-endian length: the label has 13 characters, so 0 and 13. The fixed 0 holds for
  // lengths below 256.
  in.insert(in.end(), {0, static_cast<uint8_t>(kLabelDkp.size())});
  in.insert(in.end(), kLabelDkp.begin(), kLabelDkp.end());
  in.insert(in.end(), {0, static_cast<uint8_t>(kSeedSize)});
  auto seed = prim::Shake256(in, kSeedSize);
  OPENSSL_cleanse(in.data(), in.size());
  auto key = FromSeed(seed);
  OPENSSL_cleanse(seed.data(), seed.size());
  return key;
}

Result<SharedSecret> PrivateKey::Decapsulate(std::span<const uint8_t> ct) const {
  if (ct.size() != kCiphertextSize) return Unexpected(ErrInvalidCiphertext);
  const auto ct_m = ct.first(mlkem768::kCiphertextSize);
  const auto ct_x = ct.subspan(mlkem768::kCiphertextSize, 32);
  // ML-KEM answers an altered ciphertext of the right size with a different secret, not an error,
  // so success here does not prove the ciphertext genuine.
  auto ss_m = m_.Decapsulate(ct_m);
  if (!ss_m) return Unexpected(ss_m.error());
  auto ss_x = prim::X25519(x_priv_, ct_x);
  if (!ss_x) {
    OPENSSL_cleanse(ss_m->data(), 32);
    return Unexpected(Errorf("%w: %w", ErrInvalidCiphertext, ss_x.error()));
  }
  // Takes the X25519 half of this key's own public key, the same 32 bytes the sender combined as
  // x_.
  SharedSecret out = Combine(*ss_m, *ss_x, ct_x, pk_.x_);
  OPENSSL_cleanse(ss_m->data(), 32);
  OPENSSL_cleanse(ss_x->data(), 32);
  return out;
}

}  // namespace vn::xwing
