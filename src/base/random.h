// Sources of random bytes. Code that makes keys, nonces or identifiers takes a RandomSource so
// that known-answer tests can fix the bytes it draws.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <span>
#include <string_view>

#include "base/bytes.h"

namespace vn {

class RandomSource {
 public:
  virtual ~RandomSource();
  virtual void Fill(std::span<uint8_t> out) = 0;
};

// The operating system's random source (getrandom); safe to share between threads.
RandomSource& SystemRandom();

// A repeatable stream for tests: block i is SHAKE256(seed || i as 8 little-endian bytes), 136
// bytes long, and the blocks follow each other. The stream does not depend on how the reads
// are split. Not for use from several threads at once.
class DeterministicRandom : public RandomSource {
 public:
  explicit DeterministicRandom(ByteView seed);
  explicit DeterministicRandom(std::string_view seed);
  void Fill(std::span<uint8_t> out) override;

 private:
  Bytes seed_;
  uint64_t block_ = 0;
  uint8_t buf_[136];
  size_t pos_ = sizeof buf_;
};

// Hands out the given bytes in order, for tests that replay published randomness. Drawing
// more than was given is a bug in the test and aborts.
class FixedRandom : public RandomSource {
 public:
  explicit FixedRandom(Bytes bytes) : bytes_(std::move(bytes)) {}
  void Fill(std::span<uint8_t> out) override;
  size_t Remaining() const { return bytes_.size() - pos_; }

 private:
  Bytes bytes_;
  size_t pos_ = 0;
};

// Draws from another source a block at a time and hands its bytes out in order: for callers
// that make many small draws (fresh identifiers), one read of the source per block rather than
// one per draw. Not for key material: a block waits in memory until it is used up. What a large
// draw needs beyond the block it started in comes from the source directly. Safe to share
// between threads.
class BufferedRandom : public RandomSource {
 public:
  explicit BufferedRandom(RandomSource& src = SystemRandom()) : src_(src) {}
  ~BufferedRandom() override;
  void Fill(std::span<uint8_t> out) override;

 private:
  RandomSource& src_;
  std::mutex mu_;
  uint8_t buf_[512];
  size_t pos_ = sizeof buf_;
};

// N random bytes from src.
template <size_t N>
std::array<uint8_t, N> RandomArray(RandomSource& src) {
  std::array<uint8_t, N> out;
  src.Fill(out);
  return out;
}

inline Bytes RandomBytes(RandomSource& src, size_t n) {
  Bytes out(n);
  src.Fill(out);
  return out;
}

}  // namespace vn
