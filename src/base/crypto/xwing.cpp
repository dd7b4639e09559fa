#include "base/crypto/xwing.h"

#include <cstring>
#include <string_view>
#include <utility>

#include "base/crypto/crypto.h"
#include "base/random.h"

namespace vn::xwing {
namespace {

// The combiner's label, the six ASCII bytes \.//^\ .
constexpr uint8_t kLabel[6] = {0x5c, 0x2e, 0x2f, 0x2f, 0x5e, 0x5c};

SharedSecret Combine(const mlkem768::SharedSecret& ss_m, const std::array<uint8_t, 32>& ss_x, ByteView ct_x,
                     const std::array<uint8_t, 32>& pk_x) {
  return crypto::Sha3_256({ss_m, ss_x, ct_x, pk_x, kLabel});
}

}  // namespace

// ---- PublicKey ---------------------------------------------------------------

PublicKey::PublicKey(mlkem768::EncapsulationKey m, const std::array<uint8_t, 32>& x) : m_(std::move(m)), x_(x) {
  std::memcpy(bytes_.data(), m_.bytes().data(), mlkem768::kEncapsulationKeySize);
  std::memcpy(bytes_.data() + mlkem768::kEncapsulationKeySize, x_.data(), 32);
}

Result<PublicKey> PublicKey::Parse(ByteView pk) {
  if (pk.size() != kPublicKeySize) return Unexpected(ErrInvalidPublicKey);
  auto m = mlkem768::EncapsulationKey::Parse(pk.first(mlkem768::kEncapsulationKeySize));
  if (!m) return Unexpected(Errorf("%w: %w", ErrInvalidPublicKey, m.error()));
  std::array<uint8_t, 32> x;
  std::memcpy(x.data(), pk.data() + mlkem768::kEncapsulationKeySize, 32);
  return PublicKey(std::move(*m), x);
}

Result<Encapsulation> PublicKey::EncapsulateDerand(ByteView eseed) const {
  if (eseed.size() != kEncapsulationSeedSize) return Unexpected(ErrInvalidRandomness);
  const auto ek_x = eseed.subspan(32, 32);
  const std::array<uint8_t, 32> ct_x = crypto::X25519Public(ek_x);
  auto ss_x = crypto::X25519(ek_x, x_);
  if (!ss_x) return Unexpected(Errorf("%w: %w", ErrInvalidPublicKey, ss_x.error()));
  auto enc_m = m_.EncapsulateDerand(eseed.first(32));
  if (!enc_m) return Unexpected(enc_m.error());

  Encapsulation out;
  std::memcpy(out.ciphertext.data(), enc_m->ciphertext.data(), mlkem768::kCiphertextSize);
  std::memcpy(out.ciphertext.data() + mlkem768::kCiphertextSize, ct_x.data(), 32);
  out.shared_secret = Combine(enc_m->shared_secret, *ss_x, ct_x, x_);
  crypto::SecureZero(ss_x->data(), 32);
  crypto::SecureZero(enc_m->shared_secret.data(), 32);
  return out;
}

Result<Encapsulation> PublicKey::Encapsulate(RandomSource& rng) const {
  auto eseed = RandomArray<kEncapsulationSeedSize>(rng);
  auto out = EncapsulateDerand(eseed);
  crypto::SecureZero(eseed.data(), eseed.size());
  return out;
}

// ---- PrivateKey --------------------------------------------------------------

PrivateKey::PrivateKey(const std::array<uint8_t, kSeedSize>& seed, mlkem768::DecapsulationKey m,
                       const std::array<uint8_t, 32>& x_priv, PublicKey pk)
    : seed_(seed), m_(std::move(m)), x_priv_(x_priv), pk_(std::move(pk)) {}

PrivateKey::~PrivateKey() {
  crypto::SecureZero(seed_.data(), seed_.size());
  crypto::SecureZero(x_priv_.data(), x_priv_.size());
}

Result<PrivateKey> PrivateKey::FromSeed(ByteView seed) {
  if (seed.size() != kSeedSize) return Unexpected(ErrInvalidPrivateKey);
  // SHAKE256(seed, 96) = ML-KEM d ‖ z (64 bytes) ‖ X25519 private key (32 bytes).
  auto expanded = crypto::Shake256(seed, 96);
  auto m = mlkem768::DecapsulationKey::FromSeed(std::span(expanded).first(64));
  if (!m) return Unexpected(m.error());
  std::array<uint8_t, 32> x_priv;
  std::memcpy(x_priv.data(), expanded.data() + 64, 32);
  crypto::SecureZero(expanded.data(), expanded.size());
  const std::array<uint8_t, 32> x_pub = crypto::X25519Public(x_priv);
  PublicKey pk(m->encapsulation_key(), x_pub);
  std::array<uint8_t, kSeedSize> s;
  std::memcpy(s.data(), seed.data(), kSeedSize);
  PrivateKey key(s, std::move(*m), x_priv, std::move(pk));
  crypto::SecureZero(s.data(), s.size());
  crypto::SecureZero(x_priv.data(), x_priv.size());
  return key;
}

PrivateKey PrivateKey::Generate(RandomSource& rng) {
  auto seed = RandomArray<kSeedSize>(rng);
  auto key = FromSeed(seed);
  crypto::SecureZero(seed.data(), seed.size());
  return std::move(*key);  // the seed has the right length, so this cannot fail
}

Result<PrivateKey> PrivateKey::DeriveKeyPair(ByteView ikm) {
  if (ikm.size() < kSeedSize) return Unexpected(ErrInvalidKeyMaterial);
  // SHAKE256(ikm ‖ "HPKE-v1" ‖ suite_id ‖ I2OSP(len(label), 2) ‖ label ‖ I2OSP(L, 2) ‖ context)
  // with suite_id = "KEM" ‖ I2OSP(0x647A, 2), label "DeriveKeyPair", empty context, L = 32.
  constexpr std::string_view kPrefix = "HPKE-v1";
  constexpr std::string_view kLabelDkp = "DeriveKeyPair";
  constexpr uint8_t kSuiteId[] = {'K', 'E', 'M', kHpkeKemId >> 8, kHpkeKemId & 0xff};
  constexpr uint8_t kLabelLength[] = {0, kLabelDkp.size()};
  constexpr uint8_t kOutLength[] = {0, kSeedSize};
  auto seed =
      crypto::Shake256({ikm, AsBytes(kPrefix), kSuiteId, kLabelLength, AsBytes(kLabelDkp), kOutLength}, kSeedSize);
  auto key = FromSeed(seed);
  crypto::SecureZero(seed.data(), seed.size());
  return key;
}

Result<SharedSecret> PrivateKey::Decapsulate(ByteView ct) const {
  if (ct.size() != kCiphertextSize) return Unexpected(ErrInvalidCiphertext);
  const auto ct_m = ct.first(mlkem768::kCiphertextSize);
  const auto ct_x = ct.subspan(mlkem768::kCiphertextSize, 32);
  auto ss_m = m_.Decapsulate(ct_m);
  if (!ss_m) return Unexpected(ss_m.error());
  auto ss_x = crypto::X25519(x_priv_, ct_x);
  if (!ss_x) {
    crypto::SecureZero(ss_m->data(), 32);
    return Unexpected(Errorf("%w: %w", ErrInvalidCiphertext, ss_x.error()));
  }
  SharedSecret out = Combine(*ss_m, *ss_x, ct_x, pk_.x_);
  crypto::SecureZero(ss_m->data(), 32);
  crypto::SecureZero(ss_x->data(), 32);
  return out;
}

}  // namespace vn::xwing
