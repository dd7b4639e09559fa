// HPKE (RFC 9180) in base mode with the X-Wing KEM (0x647A) and HKDF-SHA256 (0x0001).
//
// The project's suite uses AES-256-GCM (0x0002); ChaCha20-Poly1305 (0x0003) is also accepted.
// Single-shot sealing produces the encapsulated key (1,120 bytes) and the AEAD output
// (plaintext plus a 16-byte tag); `Seal`/`Open` carry both as one byte string enc ‖ ct.
// The key schedule, the labelled derivation functions and the encryption context are
// exposed as well, for callers that need more than one message and for known-answer tests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/crypto/xwing.h"
#include "base/error.h"

namespace vn {
class RandomSource;
}

namespace vn::hpke {

inline constexpr uint16_t kKemXWing = xwing::kHpkeKemId;
inline constexpr uint16_t kKdfHkdfSha256 = 0x0001;
inline constexpr uint16_t kAeadAes128Gcm = 0x0001;
inline constexpr uint16_t kAeadAes256Gcm = 0x0002;
inline constexpr uint16_t kAeadChaCha20Poly1305 = 0x0003;

inline constexpr size_t kEncSize = xwing::kCiphertextSize;  // 1120
inline constexpr size_t kTagSize = 16;
inline constexpr size_t kNonceSize = 12;

inline const Sentinel ErrUnsupportedSuite{"hpke: unsupported suite"};
inline const Sentinel ErrInvalidEncapsulatedKey{"hpke: invalid encapsulated key"};
inline const Sentinel ErrOpenFailed{"hpke: open failed"};
inline const Sentinel ErrMessageLimit{"hpke: message limit reached"};
inline const Sentinel ErrInvalidLength{"hpke: invalid length"};

struct Suite {
  uint16_t kem;
  uint16_t kdf;
  uint16_t aead;
};

// The project's suite: X-Wing, HKDF-SHA256, AES-256-GCM.
inline constexpr Suite kSuite{kKemXWing, kKdfHkdfSha256, kAeadAes256Gcm};

// "HPKE" ‖ I2OSP(kem, 2) ‖ I2OSP(kdf, 2) ‖ I2OSP(aead, 2).
Bytes SuiteId(const Suite& suite);

// HKDF-SHA256 with the "HPKE-v1" labels: Extract(salt, "HPKE-v1" ‖ suite_id ‖ label ‖ ikm) and
// Expand(prk, I2OSP(L, 2) ‖ "HPKE-v1" ‖ suite_id ‖ label ‖ info, L). L is at most 255 × 32.
std::array<uint8_t, 32> LabeledExtract(ByteView suite_id, ByteView salt, std::string_view label, ByteView ikm);
Result<Bytes> LabeledExpand(ByteView suite_id, ByteView prk, std::string_view label, ByteView info, size_t length);

// The values of the base-mode key schedule. The KEM only names the suite here; any KDF other
// than HKDF-SHA256 and any AEAD other than AES-128-GCM, AES-256-GCM and ChaCha20-Poly1305 is
// refused with ErrUnsupportedSuite.
struct KeySchedule {
  Bytes key_schedule_context;  // mode ‖ psk_id_hash ‖ info_hash
  std::array<uint8_t, 32> secret;
  Bytes key;  // Nk bytes
  std::array<uint8_t, kNonceSize> base_nonce;
  std::array<uint8_t, 32> exporter_secret;
};
Result<KeySchedule> KeyScheduleBase(const Suite& suite, ByteView shared_secret, ByteView info);

// An encryption context: one direction, messages numbered from 0.
class EncryptionContext {
 public:
  // AES-256-GCM and ChaCha20-Poly1305 contexts only.
  static Result<EncryptionContext> Base(const Suite& suite, ByteView shared_secret, ByteView info);

  Result<Bytes> Seal(ByteView aad, ByteView pt);
  Result<Bytes> Open(ByteView aad, ByteView ct);
  // LabeledExpand(exporter_secret, "sec", exporter_context, L).
  Result<Bytes> Export(ByteView exporter_context, size_t length) const;

  uint64_t sequence() const { return seq_; }
  std::array<uint8_t, kNonceSize> Nonce() const;  // base_nonce XOR I2OSP(seq, 12)

  EncryptionContext(const EncryptionContext&) = default;
  EncryptionContext(EncryptionContext&&) = default;
  EncryptionContext& operator=(const EncryptionContext&) = default;
  EncryptionContext& operator=(EncryptionContext&&) = default;
  ~EncryptionContext();

 private:
  EncryptionContext() = default;
  Suite suite_{};
  Bytes suite_id_;
  std::array<uint8_t, 32> key_{};
  std::array<uint8_t, kNonceSize> base_nonce_{};
  std::array<uint8_t, 32> exporter_secret_{};
  uint64_t seq_ = 0;
};

struct Sealed {
  xwing::Ciphertext enc;
  Bytes ct;  // AEAD output: plaintext length + 16
};

// Single-shot base mode. The suite's KEM must be X-Wing and its KDF HKDF-SHA256.
Result<Sealed> SealBase(const xwing::PublicKey& pkR, ByteView info, ByteView aad, ByteView pt, RandomSource& rng,
                        const Suite& suite = kSuite);
// Encapsulation from the given 64 bytes of randomness instead of a random source.
Result<Sealed> SealBaseDerand(const xwing::PublicKey& pkR, ByteView ikmE, ByteView info, ByteView aad, ByteView pt,
                              const Suite& suite = kSuite);
Result<Bytes> OpenBase(const xwing::PrivateKey& skR, ByteView enc, ByteView info, ByteView aad, ByteView ct,
                       const Suite& suite = kSuite);

// The same with one byte string enc ‖ ct, using the project's suite. The form taking the
// public key's bytes parses them first and returns the KEM's refusal unchanged.
Result<Bytes> Seal(const xwing::PublicKey& pkR, ByteView info, ByteView aad, ByteView pt, RandomSource& rng);
Result<Bytes> Seal(ByteView pkR, ByteView info, ByteView aad, ByteView pt, RandomSource& rng);
Result<Bytes> Open(const xwing::PrivateKey& skR, ByteView info, ByteView aad, ByteView sealed);

}  // namespace vn::hpke
