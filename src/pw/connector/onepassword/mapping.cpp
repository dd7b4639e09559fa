#include "pw/connector/onepassword/mapping.h"

#include <algorithm>

#include "base/utf8.h"
#include "pw/model/text.h"
#include "pw/model/url.h"

namespace vn::pw::onepassword {
namespace {

bool IsASCII(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<uint8_t>(c) < 0x80; });
}

char LowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
char UpperASCII(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// Whether s (ASCII) contains `lower` ignoring ASCII case.
bool ContainsASCIIFold(std::string_view s, std::string_view lower) {
  if (lower.size() > s.size()) return false;
  for (size_t i = 0; i + lower.size() <= s.size(); i++) {
    size_t j = 0;
    while (j < lower.size() && LowerASCII(s[i + j]) == lower[j]) j++;
    if (j == lower.size()) return true;
  }
  return false;
}

}  // namespace

bool ContainsFold(std::string_view s, std::string_view lower) {
  if (IsASCII(s)) return ContainsASCIIFold(s, lower);
  // Beyond ASCII, lower-case the whole text: a few characters (the Kelvin sign) lower-case to
  // an ASCII letter.
  return model::ToLower(s).find(lower) != std::string::npos;
}

bool HasPrefixFold(std::string_view s, std::string_view lower) {
  // No character beyond ASCII lower-cases to one of the ASCII words this is asked about
  // ("otpauth://"), so comparing the first bytes is the same as lower-casing first.
  if (s.size() < lower.size()) return false;
  for (size_t i = 0; i < lower.size(); i++) {
    if (LowerASCII(s[i]) != lower[i]) return false;
  }
  return true;
}

bool EqualFold(std::string_view s, std::string_view lower) {
  size_t j = 0;
  while (!s.empty()) {
    utf8::Rune r = utf8::DecodeRune(s);
    s.remove_prefix(r.size);
    char want = j < lower.size() ? lower[j] : '\0';
    if (want == '\0') return false;
    char32_t c = r.rune;
    if (c == 0x017F) c = 's';  // long s
    if (c == 0x212A) c = 'k';  // Kelvin sign
    if (c >= 0x80 || LowerASCII(static_cast<char>(c)) != want) return false;
    j++;
  }
  return j == lower.size();
}

std::string TOTPURI(std::string_view s) {
  std::string_view t = model::TrimSpace(s);
  if (t.empty()) return {};
  if (HasPrefixFold(t, "otpauth://")) return std::string(t);
  std::string secret;
  secret.reserve(t.size());
  for (char c : t) {
    if (c != ' ' && c != '-') secret.push_back(c);
  }
  if (IsASCII(secret)) {
    for (char& c : secret) c = UpperASCII(c);
  } else {
    secret = model::ToUpper(secret);
  }
  while (!secret.empty() && secret.back() == '=') secret.pop_back();
  return "otpauth://totp/Vantrel?secret=" + model::EscapeQueryComponent(secret);
}

std::string NewID(RandomSource& rng) {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz234567";
  uint8_t b[26];
  rng.Fill(b);
  std::string id(26, 'a');
  for (size_t i = 0; i < 26; i++) id[i] = kAlphabet[b[i] & 31];
  return id;
}

}  // namespace vn::pw::onepassword
