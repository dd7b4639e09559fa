#include "extcore/secret.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <unordered_set>
#include <utility>

#include "base/crypto/secret.h"
#include "keys/words.h"

namespace vn::extcore {

namespace {

using keys::kKitPrefix;
constexpr size_t kKitChars = 52;  // 32 bytes in unpadded Base32

// One character of the text: its code point (negative for an invalid sequence) and where the
// next one starts.
struct Char {
  UChar32 c;
  size_t next;
};

Char CharAt(std::string_view s, size_t i) {
  // Decode from a window of at most one character's length, so that offsets stay small
  // whatever the size of the text.
  const auto* p = reinterpret_cast<const uint8_t*>(s.data()) + i;
  int32_t len = static_cast<int32_t>(std::min<size_t>(s.size() - i, U8_MAX_LENGTH));
  int32_t at = 0;
  UChar32 c;
  U8_NEXT(p, at, len, c);
  return {c, i + static_cast<size_t>(at)};
}

bool IsSpace(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

// Letters of every script and decimal digits of every script.
bool IsWordChar(UChar32 c) { return c >= 0 && (u_isalpha(c) || u_isdigit(c)); }

bool IsBase32(UChar32 c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '2' && c <= '7'); }

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Position of the first occurrence of the code's prefix in any letter case, or npos. Only ASCII
// letters can fold onto the prefix's letters, so an ASCII comparison is exact.
size_t FindPrefix(std::string_view text) {
  if (text.size() < kKitPrefix.size()) return std::string_view::npos;
  for (size_t i = 0; i + kKitPrefix.size() <= text.size(); ++i) {
    size_t k = 0;
    while (k < kKitPrefix.size() && AsciiLower(text[i + k]) == kKitPrefix[k]) ++k;
    if (k == kKitPrefix.size()) return i;
  }
  return std::string_view::npos;
}

// Digits 0-9 only, with a value that fits a signed 64-bit number; leading zeros allowed.
bool ParseNumber(std::string_view token, int64_t* out) {
  if (token.empty()) return false;
  int64_t v = 0;
  for (char ch : token) {
    if (ch < '0' || ch > '9') return false;
    int d = ch - '0';
    if (v > (std::numeric_limits<int64_t>::max() - d) / 10) return false;
    v = v * 10 + d;
  }
  *out = v;
  return true;
}

// Lower-cased runs of letters and digits.
std::vector<std::string> Tokens(std::string_view text) {
  std::vector<std::string> tokens;
  std::string cur;
  for (size_t i = 0; i < text.size();) {
    Char ch = CharAt(text, i);
    i = ch.next;
    if (IsWordChar(ch.c)) {
      UChar32 lower = u_tolower(ch.c);
      uint8_t buf[U8_MAX_LENGTH];
      int32_t n = 0;
      U8_APPEND_UNSAFE(buf, n, lower);
      cur.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
    } else if (!cur.empty()) {
      tokens.push_back(std::move(cur));
      cur.clear();
    }
  }
  if (!cur.empty()) tokens.push_back(std::move(cur));
  return tokens;
}

}  // namespace

std::vector<std::string> RecoveryWords(std::string_view text) {
  std::vector<std::string> tokens = Tokens(text);
  std::vector<std::string> words;
  std::vector<int64_t> numbers;  // the number of each word, when every word so far has one
  std::unordered_set<int64_t> used;
  bool ordered = true;
  for (size_t i = 0; i < tokens.size(); ++i) {
    int64_t n = 0;
    if (!ParseNumber(tokens[i], &n)) {
      words.push_back(std::move(tokens[i]));
      ordered = false;
      continue;
    }
    int64_t next = 0;
    if (i + 1 >= tokens.size() || ParseNumber(tokens[i + 1], &next)) continue;  // a stray number
    words.push_back(std::move(tokens[i + 1]));
    ++i;
    if (n < 1 || !used.insert(n).second) ordered = false;
    if (ordered) numbers.push_back(n);
  }
  if (!ordered || words.empty()) return words;
  // Distinct numbers from 1 up are exactly 1..count when none exceeds the count.
  for (int64_t n : numbers)
    if (n > static_cast<int64_t>(words.size())) return words;
  std::vector<std::string> byNumber(words.size());
  for (size_t i = 0; i < words.size(); ++i) byNumber[static_cast<size_t>(numbers[i] - 1)] = std::move(words[i]);
  return byNumber;
}

std::string SecretText(std::string_view text) {
  size_t at = FindPrefix(text);
  if (at == std::string_view::npos) {
    std::string out;
    for (const std::string& w : RecoveryWords(text)) {
      if (!out.empty()) out.push_back(' ');
      out += w;
    }
    return out;
  }
  std::string out(kKitPrefix);
  size_t collected = 0;
  for (size_t i = at + kKitPrefix.size(); i < text.size() && collected < kKitChars;) {
    Char ch = CharAt(text, i);
    i = ch.next;
    if (IsSpace(ch.c)) continue;
    if (!IsBase32(ch.c)) break;
    out.push_back(AsciiUpper(static_cast<char>(ch.c)));
    ++collected;
  }
  return out;
}

Result<keys::RecoverySecret> ParseSecret(std::string_view text) {
  std::string clean = SecretText(text);
  if (clean.starts_with(kKitPrefix)) return keys::ParseKitURI(clean);
  return keys::ParseMnemonic(clean);
}

Secret NewSecret(RandomSource& random) {
  keys::RecoverySecret secret = keys::NewRecoverySecret(random);
  Secret s{secret.ToMnemonic(), secret.KitURI()};
  crypto::Wipe(secret.bytes);
  return s;
}

}  // namespace vn::extcore
