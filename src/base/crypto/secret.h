// Secrets in memory. Wipe overwrites what a string or byte buffer holds with zeros and empties
// it; it zeroes the whole allocation, not only the current size, since a string or buffer that
// was shortened, or a short string whose text was moved elsewhere, still holds old bytes past
// its size. SecretBytes and SecretText own bytes or text that are wiped when they go or take new
// ones; WipeOnExit wipes buffers the scope does not own when the scope ends, whichever way it
// ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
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

// Bytes (or text) that are wiped when they go, when new ones are assigned, and when they are
// moved from. Not copyable: a copy is a second place to wipe, made on purpose from view().
template <class Buffer>
class Secret {
 public:
  using View = std::conditional_t<std::is_same_v<Buffer, std::string>, std::string_view, ByteView>;

  Secret() = default;
  // Takes the buffer over (no copy is left behind).
  explicit Secret(Buffer value) noexcept : value_(std::move(value)) {}
  // A copy of the given bytes; the caller wipes the original.
  explicit Secret(View value) : value_(value.begin(), value.end()) {}
  // n zero bytes, to be filled in place.
  explicit Secret(size_t n) : value_(n, 0) {}
  // A short text moved out leaves its characters in the string it left: those are wiped too.
  Secret(Secret&& other) noexcept : value_(std::move(other.value_)) { crypto::Wipe(other.value_); }
  Secret& operator=(Secret&& other) noexcept {
    if (this != &other) {
      crypto::Wipe(value_);
      value_ = std::move(other.value_);
      crypto::Wipe(other.value_);
    }
    return *this;
  }
  Secret& operator=(Buffer value) noexcept {
    crypto::Wipe(value_);
    value_ = std::move(value);
    return *this;
  }
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret() { crypto::Wipe(value_); }

  // The buffer, to read or to fill in place. Growing it through this reference may leave a copy
  // of the old contents in freed memory: reserve first, or assign a new buffer.
  Buffer& value() { return value_; }
  const Buffer& value() const { return value_; }
  View view() const { return View(value_.data(), value_.size()); }
  auto* data() { return value_.data(); }
  const auto* data() const { return value_.data(); }
  size_t size() const { return value_.size(); }
  bool empty() const { return value_.empty(); }
  // Wipes the contents now.
  void Wipe() { crypto::Wipe(value_); }

 private:
  Buffer value_;
};

using SecretBytes = Secret<Bytes>;
using SecretText = Secret<std::string>;

}  // namespace vn::crypto
