/*
 * Trims Unicode white space from both ends of UTF-8 text and passes case mapping on to the base
 * helpers. Trimming decodes one code point at a time, first from the front and then from the back,
 * and stops at the first that is not white space or does not decode. The trimmed result is a view
 * into the caller's bytes, so those must outlive it.
 */
#include "pw/model/text.h"

#include <cstdint>

#include "base/utf8.h"

namespace vn::pw::model {
namespace {

// Lies above 0x10FFFF, so it cannot equal a decoded code point.
constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes the code point at the start of s; an invalid or truncated sequence gives kInvalid
// with a width of one byte.
char32_t DecodeFirst(std::string_view s, size_t* width) {
  const auto b = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  *width = 1;
  if (s.empty()) return kInvalid;
  uint8_t c0 = b(0);
  if (c0 < 0x80) return c0;
  size_t n;
  char32_t cp, min;
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    n = 2, cp = c0 & 0x1F, min = 0x80;
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    n = 3, cp = c0 & 0x0F, min = 0x800;
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    n = 4, cp = c0 & 0x07, min = 0x10000;
  } else {
    return kInvalid;
  }
  if (s.size() < n) return kInvalid;
  for (size_t i = 1; i < n; i++) {
    if ((b(i) & 0xC0) != 0x80) return kInvalid;
    // Each continuation byte adds six bits: C2 A0 gives 2 << 6 | 0x20 = 0xA0, the no-break space.
    cp = (cp << 6) | (b(i) & 0x3F);
  }
  // min catches overlong forms: E0 80 AF decodes to 0x2F, below 0x800.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kInvalid;
  *width = n;
  return cp;
}

// Decodes the code point that ends s.
char32_t DecodeLast(std::string_view s, size_t* width) {
  *width = 1;
  if (s.empty()) return kInvalid;
  if (static_cast<uint8_t>(s.back()) < 0x80) return static_cast<uint8_t>(s.back());
  // A code point takes at most four bytes, so the search for its lead byte goes back no further.
  size_t lim = s.size() >= 4 ? s.size() - 4 : 0;
  for (size_t start = s.size() - 1;; start--) {
    if ((static_cast<uint8_t>(s[start]) & 0xC0) != 0x80) {
      size_t w;
      char32_t cp = DecodeFirst(s.substr(start), &w);
      // The sequence must end exactly at the end of s: in C2 A0 A0 the lead byte covers two of
      // three bytes, so the last one is a stray.
      if (cp != kInvalid && start + w == s.size()) {
        *width = w;
        return cp;
      }
      return kInvalid;
    }
    if (start == lim) return kInvalid;
  }
}

}  // namespace

bool IsSpace(char32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view TrimSpace(std::string_view s) {
  // Most texts begin and end with a printable ASCII character, which is never white space.
  const auto printable = [](char c) { return c > 0x20 && c < 0x7f; };
  if (s.empty() || (printable(s.front()) && printable(s.back()))) return s;
  while (!s.empty()) {
    size_t w;
    char32_t cp = DecodeFirst(s, &w);
    if (cp == kInvalid || !IsSpace(cp)) break;
    s.remove_prefix(w);
  }
  while (!s.empty()) {
    size_t w;
    char32_t cp = DecodeLast(s, &w);
    if (cp == kInvalid || !IsSpace(cp)) break;
    s.remove_suffix(w);
  }
  return s;
}

std::string ToLower(std::string_view s) { return utf8::ToLower(s); }

std::string ToUpper(std::string_view s) { return utf8::ToUpper(s); }

}  // namespace vn::pw::model
