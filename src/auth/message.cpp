/*
 * Encodes fields one after another into a single buffer, each call returning the message so that
 * calls can be chained. The order of the calls is the order of the bytes, so signer and verifier
 * must make the same calls.
 */
#include "auth/message.h"

#include "base/crypto/crypto.h"

namespace vn::auth {

namespace {

// Writes the low n bytes of v, highest first: v = 258 with n = 4 gives 0, 0, 1, 2.
void PutBE(Bytes& out, uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

void AppendString(Bytes& out, ByteView b) {
  PutBE(out, static_cast<uint32_t>(b.size()), 4);
  out.insert(out.end(), b.begin(), b.end());
}

void AppendString(Bytes& out, std::string_view s) { AppendString(out, AsBytes(s)); }

Message::Message(std::string_view label) { AppendString(buf_, label); }

Message& Message::String(std::string_view s) {
  AppendString(buf_, s);
  return *this;
}

Message& Message::Blob(ByteView b) {
  AppendString(buf_, b);
  return *this;
}

// The count and the lengths keep lists apart: "ab", "c" and "a", "bc" give different bytes.
Message& Message::Strings(std::span<const std::string> items) {
  PutBE(buf_, static_cast<uint32_t>(items.size()), 4);
  for (const auto& s : items) AppendString(buf_, s);
  return *this;
}

Message& Message::U64(uint64_t v) {
  PutBE(buf_, v, 8);
  return *this;
}

Message& Message::I64(int64_t v) {
  PutBE(buf_, static_cast<uint64_t>(v), 8);
  return *this;
}

Message& Message::U32(uint32_t v) {
  PutBE(buf_, v, 4);
  return *this;
}

Message& Message::U8(uint8_t v) {
  buf_.push_back(v);
  return *this;
}

Message& Message::Raw(ByteView b) {
  buf_.insert(buf_.end(), b.begin(), b.end());
  return *this;
}

std::array<uint8_t, 32> RecordHash(ByteView message, ByteView sig) {
  Bytes all(message.begin(), message.end());
  AppendString(all, sig);
  return crypto::Sha256(all);
}

}  // namespace vn::auth
