// The one byte encoding of everything that is signed, hashed or bound into an encryption: a
// domain label, then fields in a fixed order, each self-delimiting. Never parsed back; it only
// makes two holders of the same record compute the same bytes.
//
//   string / byte string   4-byte big-endian length, then the bytes
//   list of strings        4-byte big-endian count, then each item as a string
//   64/32/8-bit integers   8/4/1 bytes big-endian (two's complement when signed)
//   fixed arrays           the bytes as they are, no length
//   optional record        1 then its fields, or 0
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"

namespace vn::auth {

// Appends one string element (length, then bytes) to out.
void AppendString(Bytes& out, std::string_view s);
void AppendString(Bytes& out, ByteView b);

class Message {
 public:
  // Starts a message with its domain label, written as a string.
  explicit Message(std::string_view label);

  Message& String(std::string_view s);
  Message& Blob(ByteView b);
  Message& Strings(std::span<const std::string> items);
  Message& U64(uint64_t v);
  Message& I64(int64_t v);
  Message& U32(uint32_t v);
  Message& U8(uint8_t v);
  // A fixed-size array, written without a length.
  Message& Raw(ByteView b);

  const Bytes& bytes() const { return buf_; }
  Bytes Take() && { return std::move(buf_); }

 private:
  Bytes buf_;
};

// The hash of a signed record: SHA-256 over its message followed by the signature written
// as a byte string.
std::array<uint8_t, 32> RecordHash(ByteView message, ByteView sig);

}  // namespace vn::auth
