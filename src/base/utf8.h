// UTF-8 helpers. Invalid input is handled the way the JSON layer handles it: every byte at
// which decoding fails (a stray continuation byte, a bad or truncated lead, an overlong form,
// a surrogate, a value above U+10FFFF) counts as one bad sequence of length 1 and becomes
// one U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vn::utf8 {

inline constexpr char32_t kRuneError = 0xFFFD;
inline constexpr char32_t kMaxRune = 0x10FFFF;

struct Rune {
  char32_t rune;  // the code point, or kRuneError
  size_t size;    // bytes used: 0 for empty input, 1 for an invalid byte
};

// Decodes the first character of s. Empty input gives {kRuneError, 0}; an invalid byte
// gives {kRuneError, 1} (a real U+FFFD in the input gives {kRuneError, 3}).
Rune DecodeRune(std::string_view s);

// Appends the UTF-8 form of r; surrogates and values above U+10FFFF append U+FFFD.
void AppendRune(std::string& out, char32_t r);

// Number of bytes AppendRune writes for r (1 to 4).
size_t RuneLen(char32_t r);

// Whether s is entirely valid UTF-8.
bool ValidUTF8(std::string_view s);

// s with each invalid byte replaced by U+FFFD (see above); valid input is returned unchanged.
std::string ToValidUTF8(std::string_view s);
// Appends ToValidUTF8(s) to out without a temporary.
void AppendValidUTF8(std::string& out, std::string_view s);

// s with every character mapped by Unicode's simple case mapping, one character to one (so
// U+212A KELVIN SIGN lowers to "k" and U+017F LATIN SMALL LETTER LONG S uppers to "S"; no
// character grows into several). Invalid bytes become U+FFFD as above.
std::string ToLower(std::string_view s);
std::string ToUpper(std::string_view s);

}  // namespace vn::utf8
