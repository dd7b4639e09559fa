/*
 * Decodes, encodes, checks, repairs and case-maps UTF-8. The functions that walk a text move
 * forward by the size DecodeRune reports, which is at least 1 for non-empty input, so they end on
 * any bytes. ValidUTF8 and AppendValidUTF8 first skip ASCII runs with AsciiPrefix. A decoding
 * failure is told from a real U+FFFD by its size, 1 against 3.
 */
#include "base/utf8.h"

#include <unicode/uchar.h>

#include <cstring>

namespace vn::utf8 {

namespace {

// Second-byte bounds for each lead byte class; other continuation bytes are 0x80..0xBF.
struct Accept {
  uint8_t lo, hi;
};

inline bool IsCont(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

Rune DecodeRune(std::string_view s) {
  if (s.empty()) return {kRuneError, 0};
  auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  size_t n;
  Accept acc{0x80, 0xBF};
  char32_t cp;
  // 0xC0 and 0xC1 are left out because they could start only overlong forms of ASCII.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3, cp = b0 & 0x0F;
    if (b0 == 0xE0)
      acc = {0xA0, 0xBF};  // no overlong forms
    else if (b0 == 0xED)
      acc = {0x80, 0x9F};  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4, cp = b0 & 0x07;
    if (b0 == 0xF0)
      acc = {0x90, 0xBF};  // no overlong forms
    else if (b0 == 0xF4)
      acc = {0x80, 0x8F};  // nothing above U+10FFFF
  } else {
    return {kRuneError, 1};
  }
  if (s.size() < n) return {kRuneError, 1};
  // The second byte has its own bounds, which is where overlong forms, surrogates and too large
  // values fail. E2 82 AC runs through 0x2 and 0x82 to 0x20AC.
  auto b1 = static_cast<unsigned char>(s[1]);
  if (b1 < acc.lo || b1 > acc.hi) return {kRuneError, 1};
  cp = (cp << 6) | (b1 & 0x3F);
  for (size_t k = 2; k < n; k++) {
    auto b = static_cast<unsigned char>(s[k]);
    if (!IsCont(b)) return {kRuneError, 1};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, n};
}

size_t RuneLen(char32_t r) {
  if (r < 0x80) return 1;
  if (r < 0x800) return 2;
  if (r < 0x10000 || r > kMaxRune) return 3;  // surrogates and bad values become U+FFFD
  return 4;
}

void AppendRune(std::string& out, char32_t cp) {
  // Replaced before the length is chosen, so that the bytes written match RuneLen: 3 for a bad
  // value.
  if (cp > kMaxRune || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kRuneError;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    char b[2] = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, 2);
  } else if (cp < 0x10000) {
    char b[3] = {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                 static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, 3);
  } else {
    char b[4] = {static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
                 static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, 4);
  }
}

namespace {

// Length of the leading run of ASCII bytes.
size_t AsciiPrefix(std::string_view s) {
  size_t i = 0;
  const size_t n = s.size();
  while (i + 8 <= n) {
    uint64_t w;
    // memcpy allows any alignment. The mask tests the top bit of each byte, so byte order does not
    // matter; after a hit the byte loop finds the exact place.
    std::memcpy(&w, s.data() + i, 8);
    if (w & 0x8080808080808080ull) break;
    i += 8;
  }
  while (i < n && static_cast<unsigned char>(s[i]) < 0x80) i++;
  return i;
}

}  // namespace

bool ValidUTF8(std::string_view s) {
  size_t i = 0;
  while (true) {
    i += AsciiPrefix(s.substr(i));
    if (i >= s.size()) return true;
    Rune r = DecodeRune(s.substr(i));
    if (r.rune == kRuneError && r.size == 1) return false;
    i += r.size;
  }
}

void AppendValidUTF8(std::string& out, std::string_view s) {
  // start marks the first byte not yet copied. For 'a', 0xFF, 'b' the failure at i = 1 appends "a"
  // and U+FFFD and sets start to 2; the last append adds "b". s must not point into out, which may
  // reallocate.
  size_t i = 0, start = 0;
  while (true) {
    i += AsciiPrefix(s.substr(i));
    if (i >= s.size()) break;
    Rune r = DecodeRune(s.substr(i));
    if (r.rune == kRuneError && r.size == 1) {
      out.append(s.data() + start, i - start);
      out.append("\xEF\xBF\xBD", 3);
      i++;
      start = i;
      continue;
    }
    i += r.size;
  }
  out.append(s.data() + start, s.size() - start);
}

std::string ToValidUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  AppendValidUTF8(out, s);
  return out;
}

namespace {

template <class Ascii>
std::string MapCase(std::string_view s, Ascii ascii, UChar32 (*wide)(UChar32)) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += static_cast<char>(ascii(c));
      i++;
      continue;
    }
    Rune r = DecodeRune(s.substr(i));
    // Covers a bad byte and a real U+FFFD alike. The mapped character may differ in length: the
    // three bytes of U+212A lower to the single byte 'k'.
    AppendRune(out, r.rune == kRuneError ? kRuneError : static_cast<char32_t>(wide(static_cast<UChar32>(r.rune))));
    i += r.size;
  }
  return out;
}

}  // namespace

std::string ToLower(std::string_view s) {
  return MapCase(
      s, [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }, u_tolower);
}

std::string ToUpper(std::string_view s) {
  return MapCase(
      s, [](unsigned char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }, u_toupper);
}

}  // namespace vn::utf8
