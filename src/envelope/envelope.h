// The sealed envelope of commit and snapshot blobs: AES-256-GCM under a key derived from the
// collection's epoch key and a fresh salt, padded to whole kilobytes, and bound to the account,
// collection, kind and sequence number it was sealed for.
//
//   0  "VNE"   3  version 1   4  algorithm 1   5  epoch (u32 BE)   9  salt (32)
//   41 ciphertext of the padded plaintext (P bytes)   41+P  GCM tag (16)
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "base/bytes.h"
#include "base/error.h"
#include "base/random.h"

namespace vn::envelope {

inline const Sentinel ErrMalformed{"envelope: malformed blob"};
inline const Sentinel ErrUnsupported{"envelope: unsupported version or algorithm"};
inline const Sentinel ErrAuth{"envelope: authentication failed (wrong key, location or tampered data)"};
inline const Sentinel ErrTooLarge{"envelope: plaintext too large"};

inline constexpr uint8_t kKindCommit = 1;
inline constexpr uint8_t kKindSnapshot = 2;

inline constexpr size_t kHeaderLen = 41;
inline constexpr size_t kTagLen = 16;
inline constexpr size_t kMinBlobLen = kHeaderLen + kTagLen;
inline constexpr size_t kMaxPlaintext = size_t{64} << 20;
inline constexpr size_t kPadBlock = 1024;

using EpochKey = std::array<uint8_t, 32>;

// Where a blob belongs.
struct Location {
  std::string Account;
  std::string Collection;
  uint8_t Kind = 0;
  uint64_t Seq = 0;
  uint32_t Epoch = 0;
};

// Seals plaintext for loc under the epoch key; the salt comes from random.
Result<Bytes> Seal(const Location& loc, const EpochKey& key, ByteView plaintext, RandomSource& random = SystemRandom());

// Opens a blob expected at loc. Every mismatch of key, place, epoch or content gives ErrAuth.
Result<Bytes> Open(const Location& loc, const EpochKey& key, ByteView blob);

// The epoch in a blob's header, to choose the key before opening.
Result<uint32_t> KeyEpoch(ByteView blob);

// The padded length of a plaintext: the smallest multiple of 1024 that holds it and its
// 4-byte length.
size_t PaddedLen(size_t plaintext_len);

}  // namespace vn::envelope
