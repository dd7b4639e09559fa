// Argon2d and Argon2id (RFC 9106), versions 0x10 and 0x13, as KeePass databases use them.
//
// The memory matrix is one allocation, zeroed before the tag is returned. The lanes of each
// slice run on a fixed pool of min(lanes, hardware threads) workers that meet at a barrier
// after every slice; worker w computes the lanes w, w + W, w + 2W, ... So a header asking for
// 256 lanes starts no more threads than the machine has, and the tag is the same for any
// number of workers. The compression function G has a portable form and an AVX2 form, chosen
// when the program runs; both give the same tags.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "base/bytes.h"
#include "base/error.h"

namespace vn::pw::kdbx {

enum class Argon2Type : uint32_t { kD = 0, kID = 2 };

inline constexpr uint32_t kArgon2Version10 = 0x10;
inline constexpr uint32_t kArgon2Version13 = 0x13;

struct Argon2Params {
  Argon2Type type = Argon2Type::kID;
  uint32_t version = kArgon2Version13;
  uint32_t passes = 1;      // t, at least 1
  uint32_t memory_kib = 8;  // m, at least 8 × lanes
  uint32_t lanes = 1;       // p, 1 to 2^24 - 1
  uint32_t tag_len = 32;    // T, at least 1
};

// How a derivation runs; none of it changes the tag.
struct Argon2Options {
  enum class Impl { kAuto, kPortable, kAVX2 };
  // Worker threads; 0 takes min(lanes, hardware threads). Never more than the lanes.
  uint32_t workers = 0;
  // The form of G; kAVX2 on a machine without AVX2 runs the portable form.
  Impl impl = Impl::kAuto;
  // For tests: the pre-hash H0, and the whole matrix (128 words per block) after each pass.
  std::function<void(ByteView h0)> on_h0;
  std::function<void(uint32_t pass, std::span<const uint64_t> memory)> after_pass;
};

// The tag of T bytes. Parameters outside the ranges above are a caller's bug and abort; the
// key derivation checks them first. Fails only when the matrix cannot be allocated.
Result<Bytes> Argon2Key(const Argon2Params& params, ByteView password, ByteView salt, ByteView secret,
                        ByteView associated, const Argon2Options& options = {});

// Whether this machine runs the AVX2 form of G.
bool Argon2HasAVX2();

// The number of hardware threads this process may run on (at least 1).
uint32_t HardwareThreads();

}  // namespace vn::pw::kdbx
