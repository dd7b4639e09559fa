// ML-KEM-768, the module-lattice key-encapsulation mechanism of FIPS 203.
//
// Keys are parsed once into objects that keep the decoded vectors and the expanded matrix, so
// repeated use costs no re-parsing. Every byte input is length-checked; encapsulation keys go
// through the modulus check and expanded decapsulation keys through the hash check, and a
// refusal is one of the errors below. Decapsulation takes the implicit-rejection path without
// secret-dependent branches or memory accesses.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/bytes.h"
#include "base/error.h"

namespace vn {
class RandomSource;
}

namespace vn::mlkem768 {

inline constexpr size_t kSeedSize = 64;  // d ‖ z
inline constexpr size_t kEncapsulationKeySize = 1184;
inline constexpr size_t kDecapsulationKeySize = 2400;
inline constexpr size_t kCiphertextSize = 1088;
inline constexpr size_t kSharedSecretSize = 32;
inline constexpr size_t kMessageSize = 32;  // the encapsulation randomness m

inline const Sentinel ErrInvalidSeed{"mlkem: invalid seed"};
inline const Sentinel ErrInvalidEncapsulationKey{"mlkem: invalid encapsulation key"};
inline const Sentinel ErrInvalidDecapsulationKey{"mlkem: invalid decapsulation key"};
inline const Sentinel ErrInvalidCiphertext{"mlkem: invalid ciphertext"};
inline const Sentinel ErrInvalidRandomness{"mlkem: invalid randomness"};

using SharedSecret = std::array<uint8_t, kSharedSecretSize>;
using Ciphertext = std::array<uint8_t, kCiphertextSize>;

namespace detail {
inline constexpr int kK = 3;
using Poly = std::array<uint16_t, 256>;  // coefficients in [0, q)
using PolyVec = std::array<Poly, kK>;
using PolyMat = std::array<PolyVec, kK>;  // [row i][column j], in the NTT domain
}  // namespace detail

struct Encapsulation {
  Ciphertext ciphertext;
  SharedSecret shared_secret;
};

class EncapsulationKey {
 public:
  // Checks the length and that every encoded coefficient is below q.
  static Result<EncapsulationKey> Parse(ByteView ek);

  const std::array<uint8_t, kEncapsulationKeySize>& bytes() const { return bytes_; }

  // Deterministic encapsulation from the 32-byte randomness m.
  Result<Encapsulation> EncapsulateDerand(ByteView m) const;
  // Encapsulation with m drawn from the given source.
  Encapsulation Encapsulate(RandomSource& rng) const;

 private:
  friend class DecapsulationKey;
  EncapsulationKey() = default;
  // Decodes bytes without the modulus check (coefficients reduced mod q).
  static EncapsulationKey Decode(std::span<const uint8_t, kEncapsulationKeySize> ek);
  void EncryptTo(const uint8_t m[32], const uint8_t r[32], uint8_t* ct) const;

  std::array<uint8_t, kEncapsulationKeySize> bytes_{};
  std::array<uint8_t, 32> h_{};  // H(ek)
  detail::PolyVec t_hat_{};
  detail::PolyMat a_hat_{};
};

class DecapsulationKey {
 public:
  DecapsulationKey(const DecapsulationKey&) = default;
  DecapsulationKey(DecapsulationKey&&) = default;
  DecapsulationKey& operator=(const DecapsulationKey&) = default;
  DecapsulationKey& operator=(DecapsulationKey&&) = default;
  ~DecapsulationKey();

  // KeyGen_internal from the 64-byte seed d ‖ z.
  static Result<DecapsulationKey> FromSeed(ByteView seed);
  // A fresh key from 64 bytes of the given source.
  static DecapsulationKey Generate(RandomSource& rng);
  // The expanded 2,400-byte form dkPKE ‖ ek ‖ H(ek) ‖ z; checks its length and the hash of ek.
  static Result<DecapsulationKey> Parse(ByteView dk);

  // The expanded 2,400-byte form.
  vn::Bytes Bytes() const;
  const EncapsulationKey& encapsulation_key() const { return ek_; }

  // Fails only for a ciphertext of the wrong length; an altered ciphertext gives the
  // implicit-rejection key.
  Result<SharedSecret> Decapsulate(ByteView ct) const;

 private:
  DecapsulationKey() = default;

  detail::PolyVec s_hat_{};
  std::array<uint8_t, 32> z_{};
  EncapsulationKey ek_;
};

}  // namespace vn::mlkem768
