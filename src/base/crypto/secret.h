// Secrets in memory. Wipe overwrites what a string or byte buffer holds with zeros and empties
// it; it zeroes the whole allocation, not only the current size, since a string or buffer that
// was shortened, or a short string whose text was moved elsewhere, still holds old bytes past
// its size. SecretBytes owns bytes that are wiped when it goes or takes new ones; WipeOnExit
// wipes buffers the scope does not own when the scope ends, whichever way it ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/bytes.h"

namespace vn::crypto {

// Zeroes the whole allocation and leaves the string or buffer empty (its capacity stays).
void Wipe(std::string& s);
void Wipe(Bytes& b);
// A fixed buffer (an array, a part of a larger buffer): zeroed, its size stays.
void Wipe(std::span<uint8_t> b);
// Every name and value of a list of pairs (request headers, say), each left empty.
void Wipe(std::vector<std::pair<std::string, std::string>>& pairs);

// Wipes the given strings and buffers when it goes: `WipeOnExit wipe{body, auth};`.
template <class... T>
class [[nodiscard]] WipeOnExit {
 public:
  explicit WipeOnExit(T&... v) : v_(v...) {}
  ~WipeOnExit() {
    std::apply([](auto&... v) { (Wipe(v), ...); }, v_);
  }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  std::tuple<T&...> v_;
};

// Bytes that are wiped when they go, when new ones are assigned, and when they are moved from.
// Not copyable: a copy is a second place to wipe, made on purpose with SecretBytes(view()).
class SecretBytes {
 public:
  SecretBytes() = default;
  // Takes the buffer over (no copy is left behind).
  explicit SecretBytes(Bytes bytes) noexcept : bytes_(std::move(bytes)) {}
  // A copy of the given bytes; the caller wipes the original.
  explicit SecretBytes(ByteView bytes) : bytes_(bytes.begin(), bytes.end()) {}
  // n zero bytes, to be filled in place.
  explicit SecretBytes(size_t n) : bytes_(n) {}
  SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  SecretBytes& operator=(Bytes bytes) noexcept;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes() { crypto::Wipe(bytes_); }

  // The bytes, to read or to fill in place. Growing them through this reference may leave a
  // copy of the old ones in freed memory: reserve first, or assign a new buffer.
  Bytes& bytes() { return bytes_; }
  const Bytes& bytes() const { return bytes_; }
  ByteView view() const { return bytes_; }
  uint8_t* data() { return bytes_.data(); }
  const uint8_t* data() const { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  // Wipes the bytes now.
  void Wipe() { crypto::Wipe(bytes_); }

 private:
  Bytes bytes_;
};

}  // namespace vn::crypto
