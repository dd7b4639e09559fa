// X-Wing: the hybrid KEM MLKEM768-X25519 (HPKE KEM identifier 0x647A).
//
// A private key is a 32-byte seed, expanded with SHAKE256 into the ML-KEM-768 seed d ‖ z and
// the X25519 private key. A public key is the ML-KEM encapsulation key followed by the X25519
// public key (1,216 bytes); a ciphertext is the ML-KEM ciphertext followed by the X25519
// ephemeral public key (1,120 bytes). The shared secret is
// SHA3-256(ss_M ‖ ss_X ‖ ct_X ‖ pk_X ‖ "\.//^\").
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/bytes.h"
#include "base/crypto/mlkem.h"
#include "base/error.h"

namespace vn {
class RandomSource;
}

namespace vn::xwing {

inline constexpr size_t kSeedSize = 32;
inline constexpr size_t kPublicKeySize = mlkem768::kEncapsulationKeySize + 32;  // 1216
inline constexpr size_t kCiphertextSize = mlkem768::kCiphertextSize + 32;       // 1120
inline constexpr size_t kSharedSecretSize = 32;
inline constexpr size_t kEncapsulationSeedSize = 64;  // ML-KEM m ‖ X25519 ephemeral key
inline constexpr uint16_t kHpkeKemId = 0x647A;

inline const Sentinel ErrInvalidPublicKey{"xwing: invalid public key"};
inline const Sentinel ErrInvalidPrivateKey{"xwing: invalid private key"};
inline const Sentinel ErrInvalidCiphertext{"xwing: invalid ciphertext"};
inline const Sentinel ErrInvalidRandomness{"xwing: invalid randomness"};
inline const Sentinel ErrInvalidKeyMaterial{"xwing: invalid input keying material"};

using SharedSecret = std::array<uint8_t, kSharedSecretSize>;
using Ciphertext = std::array<uint8_t, kCiphertextSize>;

struct Encapsulation {
  Ciphertext ciphertext;
  SharedSecret shared_secret;
};

class PublicKey {
 public:
  // Checks the length and the ML-KEM modulus check of the encapsulation key.
  static Result<PublicKey> Parse(ByteView pk);

  const std::array<uint8_t, kPublicKeySize>& bytes() const { return bytes_; }

  // Deterministic encapsulation from a 64-byte seed: ML-KEM's m, then the X25519 ephemeral
  // private key. Fails when the X25519 exchange gives the all-zero value (a small-order key).
  Result<Encapsulation> EncapsulateDerand(ByteView eseed) const;
  // Encapsulation with 64 bytes drawn from the given source.
  Result<Encapsulation> Encapsulate(RandomSource& rng) const;

 private:
  friend class PrivateKey;
  PublicKey(mlkem768::EncapsulationKey m, const std::array<uint8_t, 32>& x);

  mlkem768::EncapsulationKey m_;
  std::array<uint8_t, 32> x_{};
  std::array<uint8_t, kPublicKeySize> bytes_{};
};

class PrivateKey {
 public:
  PrivateKey(const PrivateKey&) = default;
  PrivateKey(PrivateKey&&) = default;
  PrivateKey& operator=(const PrivateKey&) = default;
  PrivateKey& operator=(PrivateKey&&) = default;
  ~PrivateKey();

  // Expands a 32-byte seed, the stored form of a private key.
  static Result<PrivateKey> FromSeed(ByteView seed);
  // A fresh key: a 32-byte seed from the given source.
  static PrivateKey Generate(RandomSource& rng);
  // The HPKE key-pair derivation: seed = SHAKE256(ikm ‖ "HPKE-v1" ‖ "KEM" ‖ 0x647A ‖ 0x000D ‖
  // "DeriveKeyPair" ‖ 0x0020, 32 bytes), then FromSeed. ikm must hold at least 32 bytes.
  static Result<PrivateKey> DeriveKeyPair(ByteView ikm);

  const std::array<uint8_t, kSeedSize>& seed() const { return seed_; }
  const PublicKey& public_key() const { return pk_; }

  // Fails for a ciphertext of the wrong length, or when the X25519 exchange gives the all-zero
  // value; an altered ML-KEM part gives an unrelated secret instead.
  Result<SharedSecret> Decapsulate(ByteView ct) const;

 private:
  PrivateKey(const std::array<uint8_t, kSeedSize>& seed, mlkem768::DecapsulationKey m,
             const std::array<uint8_t, 32>& x_priv, PublicKey pk);

  std::array<uint8_t, kSeedSize> seed_{};
  mlkem768::DecapsulationKey m_;
  std::array<uint8_t, 32> x_priv_{};
  PublicKey pk_;
};

}  // namespace vn::xwing
