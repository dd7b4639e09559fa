/*
 * Converts byte strings to and from hex, Base32 and padded Base64, and views text as bytes or
 * bytes as text in place. The encoders reserve the output length up front and cannot fail. The
 * decoders look up the value of each character, where a negative value marks one outside the
 * alphabet, and stop at the first problem with the format's sentinel error, so a caller gets the
 * whole output or none. Base32 and Base64 decoding also refuse leftover bits that are not zero.
 */
#include "base/bytes.h"

#include <array>

namespace vn {

// The view borrows the characters, so it must not be used after their owner is destroyed or
// reallocates them.
ByteView AsBytes(std::string_view s) { return ByteView(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

std::string_view AsChars(ByteView b) { return std::string_view(reinterpret_cast<const char*>(b.data()), b.size()); }

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kBase32Upper[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr char kBase32Lower[] = "abcdefghijklmnopqrstuvwxyz234567";
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int Base32Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= '2' && c <= '7') return c - '2' + 26;
  return -1;
}

// Built at compile time. Characters outside the alphabet, '=' among them, map to -1. The index
// goes through uint8_t because a plain char may be negative.
constexpr std::array<int8_t, 256> MakeBase64Table() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; i++) t[static_cast<uint8_t>(kBase64[i])] = static_cast<int8_t>(i);
  return t;
}
constexpr auto kBase64Table = MakeBase64Table();

// Collects bits in acc and emits them five at a time, highest first. The byte 0xff gives 31 ('7')
// and leaves three bits; shifted left by two they make 28 ('4'), so the text is "74".
std::string Base32With(ByteView b, const char* alphabet) {
  std::string out;
  out.reserve((b.size() * 8 + 4) / 5);
  uint32_t acc = 0;
  int bits = 0;
  for (uint8_t byte : b) {
    acc = (acc << 8) | byte;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out += alphabet[(acc >> bits) & 31];
    }
    // Drops the bits already emitted. At most four stay behind, so acc never holds more than
    // twelve.
    acc &= (1u << bits) - 1;
  }
  if (bits > 0) out += alphabet[(acc << (5 - bits)) & 31];
  return out;
}

}  // namespace

std::string HexEncode(ByteView b) {
  std::string out;
  out.reserve(b.size() * 2);
  for (uint8_t byte : b) {
    out += kHexDigits[byte >> 4];
    out += kHexDigits[byte & 15];
  }
  return out;
}

Result<Bytes> HexDecode(std::string_view s) {
  // Checked first so that s[i + 1] in the loop is always in range.
  if (s.size() % 2 != 0) return Unexpected(ErrBadHex);
  Bytes out;
  out.reserve(s.size() / 2);
  for (size_t i = 0; i < s.size(); i += 2) {
    int hi = HexValue(s[i]), lo = HexValue(s[i + 1]);
    if (hi < 0 || lo < 0) return Unexpected(ErrBadHex);
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return out;
}

std::string Base32Encode(ByteView b) { return Base32With(b, kBase32Upper); }
std::string Base32EncodeLower(ByteView b) { return Base32With(b, kBase32Lower); }

Result<Bytes> Base32Decode(std::string_view s) {
  // Lengths modulo 8 that whole bytes give: 0, 2, 4, 5, 7 characters.
  switch (s.size() % 8) {
    // These lengths would leave 5, 7 or 6 bits over, which is at least one whole character that
    // carries no byte.
    case 1:
    case 3:
    case 6:
      return Unexpected(ErrBadBase32);
    default:
      break;
  }
  Bytes out;
  out.reserve(s.size() * 5 / 8);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : s) {
    int v = Base32Value(c);
    if (v < 0) return Unexpected(ErrBadBase32);
    acc = (acc << 5) | static_cast<uint32_t>(v);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>(acc >> bits));
      // Only bits not yet written stay in acc, which is what the test after the loop relies on:
      // "74" ends with 0 and decodes to 0xff, while "75" ends with 1 and fails.
      acc &= (1u << bits) - 1;
    }
  }
  if (acc != 0) return Unexpected(ErrBadBase32);  // leftover bits must be zero
  return out;
}

std::string Base64Encode(ByteView b) {
  std::string out;
  out.reserve((b.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= b.size(); i += 3) {
    uint32_t v = uint32_t(b[i]) << 16 | uint32_t(b[i + 1]) << 8 | b[i + 2];
    out += kBase64[v >> 18];
    out += kBase64[(v >> 12) & 63];
    out += kBase64[(v >> 6) & 63];
    out += kBase64[v & 63];
  }
  size_t rest = b.size() - i;
  // One byte left over fills two characters: 0xff becomes 63 ('/') and 48 ('w'), then "==".
  if (rest == 1) {
    uint32_t v = uint32_t(b[i]) << 16;
    out += kBase64[v >> 18];
    out += kBase64[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    uint32_t v = uint32_t(b[i]) << 16 | uint32_t(b[i + 1]) << 8;
    out += kBase64[v >> 18];
    out += kBase64[(v >> 12) & 63];
    out += kBase64[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

Result<Bytes> Base64Decode(std::string_view s) {
  if (s.size() % 4 != 0) return Unexpected(ErrBadBase64);
  Bytes out;
  out.reserve(s.size() / 4 * 3);
  for (size_t i = 0; i < s.size(); i += 4) {
    bool last = i + 4 == s.size();
    int pad = 0;
    if (last) {
      // Padding is recognised in the last group only, and a '=' in third place counts only when
      // the fourth is one too. Any other '=' reaches the table and fails there.
      if (s[i + 3] == '=') pad = (s[i + 2] == '=') ? 2 : 1;
    }
    // Padded places stay zero, so the bits of n below the decoded bytes can come only from unused
    // bits of the last real character. "/w==" passes; "/x==" leaves 0x1000 and is refused.
    int v[4] = {0, 0, 0, 0};
    for (int k = 0; k < 4 - pad; k++) {
      v[k] = kBase64Table[static_cast<uint8_t>(s[i + k])];
      if (v[k] < 0) return Unexpected(ErrBadBase64);  // also '=' anywhere but the end
    }
    uint32_t n = uint32_t(v[0]) << 18 | uint32_t(v[1]) << 12 | uint32_t(v[2]) << 6 | uint32_t(v[3]);
    out.push_back(static_cast<uint8_t>(n >> 16));
    if (pad == 2) {
      if ((n & 0xffff) != 0) return Unexpected(ErrBadBase64);
      continue;
    }
    out.push_back(static_cast<uint8_t>(n >> 8));
    if (pad == 1) {
      if ((n & 0xff) != 0) return Unexpected(ErrBadBase64);
      continue;
    }
    out.push_back(static_cast<uint8_t>(n));
  }
  return out;
}

}  // namespace vn
