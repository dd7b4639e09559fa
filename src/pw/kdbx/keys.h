// From what the user knows and has to the keys of a KDBX file: the composite key of a master
// password and a key file (four kinds of key file), the check of the header's key-derivation
// parameters against the package's limits, the key derivation (AES-KDF, or Argon2d/Argon2id
// through argon2.h), and the payload cipher key, HMAC base key and per-block HMAC keys.
//
// Key material is returned in WipedArray values, overwritten with zeros when they go; the
// password hash, key-file key, composite and transformed keys are wiped once absorbed.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "base/bytes.h"
#include "base/crypto/crypto.h"
#include "base/crypto/secret.h"
#include "base/error.h"
#include "pw/kdbx/header.h"

namespace vn::pw::kdbx {

// Fixed-size key material, overwritten with zeros when it is destroyed.
template <size_t N>
struct WipedArray : std::array<uint8_t, N> {
  WipedArray() : std::array<uint8_t, N>{} {}
  WipedArray(const WipedArray&) = default;
  WipedArray& operator=(const WipedArray&) = default;
  ~WipedArray() { crypto::Wipe(*this); }
};
using Key32 = WipedArray<32>;
using Key64 = WipedArray<64>;

// What opens a database. An absent password means the key has no password component; a present
// empty one is a password of zero length. KeyFile is the whole content of the key file. Both are
// overwritten with zeros when the Credentials go.
struct Credentials {
  std::optional<Bytes> password;
  std::optional<Bytes> key_file;

  Credentials() = default;
  Credentials(const Credentials&) = default;
  Credentials(Credentials&&) = default;
  Credentials& operator=(const Credentials&) = default;
  Credentials& operator=(Credentials&&) = default;
  ~Credentials() {
    for (std::optional<Bytes>* b : {&password, &key_file})
      if (*b) crypto::Wipe(**b);
  }
};

// The limits on key derivation, checked before any costly work. The defaults are the
// package's; a caller may pass tighter ones.
struct KdfLimits {
  uint64_t max_aes_rounds = uint64_t{1} << 31;    // inclusive
  uint64_t max_argon_memory = uint64_t{1} << 30;  // bytes, inclusive
  uint64_t max_argon_iterations = 100000;         // inclusive
  uint32_t max_argon_threads = 256;               // inclusive
  // Argon2 memory in KiB times iterations, inclusive: bounds the time a derivation may take
  // (2^26 is 1 GiB × 64 or 64 MiB × 1,024, about what 2^31 AES-KDF rounds take).
  uint64_t max_argon_work = uint64_t{1} << 26;
};

// The checked parameters; only the fields of the chosen derivation are filled.
struct KdfParams {
  UUID uuid{};
  Bytes seed;  // AES-KDF seed or Argon2 salt
  uint64_t rounds = 0;
  uint64_t memory = 0;  // bytes
  uint64_t iter = 0;
  uint32_t threads = 0;
  uint32_t version = 0;
  Bytes secret;
  Bytes assoc;
};

// SHA-256 over SHA-256(Password) (when present) and the key-file key (when present). Fails
// only with the checksum error of an XML key file.
Result<Key32> CompositeKey(const Credentials& creds);

// The key a key file contributes: an XML key file's key; a 32-byte file itself; a 64-byte
// file of hexadecimal digits decoded; else the SHA-256 of the whole file.
Result<Bytes> KeyFileKey(ByteView data);

// The key of an XML key file (versions 1.x: Base64 data; 2.x: hexadecimal data checked
// against its Hash), or nullopt when the file is not taken as one. A 2.x Hash that does not
// match fails with ErrWrongCredentials.
Result<std::optional<Bytes>> XmlKeyFile(ByteView data);

// Checks the key-derivation dictionary of a header. Errors wrap ErrDamaged or ErrUnsupported.
Result<KdfParams> CheckKDF(const VDict& kdf, const KdfLimits& limits = {});

// The transformed key. Only fails when Argon2's memory cannot be had.
Result<Key32> Transform(const KdfParams& params, ByteView composite);

// AES-KDF: both 16-byte halves of the key encrypted `rounds` times with AES-256 under the
// 32-byte seed, then SHA-256. key and seed must be 32 bytes. Runs on the calling thread.
Key32 AesKDF(ByteView key, ByteView seed, uint64_t rounds);

struct MasterKeys {
  Key32 cipher;  // SHA-256(master seed, transformed key)
  Key64 hmac;    // SHA-512(master seed, transformed key, 0x01)
};
MasterKeys DeriveMasterKeys(ByteView master_seed, ByteView transformed);

// The HMAC key of one block: SHA-512 of the index (64-bit little-endian) and the HMAC base
// key. The header's HMAC uses index 2^64 - 1.
Key64 BlockKey(ByteView hmac_base, uint64_t index);
inline constexpr uint64_t kHeaderBlockIndex = ~uint64_t{0};

}  // namespace vn::pw::kdbx
