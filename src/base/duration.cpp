// Reading durations written with unit suffixes (the inverse of FormatDuration in error.cpp).
#include <array>
#include <cstdint>

#include "base/error.h"

namespace vn {

namespace {

constexpr uint64_t kLimit = uint64_t(1) << 63;  // one past the largest positive value

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The leading decimal digits of s as a number; false when the number reaches 2^63 or beyond.
bool LeadingInt(std::string_view& s, uint64_t& x) {
  x = 0;
  size_t i = 0;
  for (; i < s.size() && IsDigit(s[i]); i++) {
    if (x > kLimit / 10) return false;
    x = x * 10 + static_cast<uint64_t>(s[i] - '0');
    if (x > kLimit) return false;
  }
  s.remove_prefix(i);
  return true;
}

// The leading digits of a fraction: as many as fit make x, and scale is 10 to the count of
// them; the rest are consumed and add nothing.
void LeadingFraction(std::string_view& s, uint64_t& x, double& scale) {
  x = 0;
  scale = 1;
  bool overflow = false;
  size_t i = 0;
  for (; i < s.size() && IsDigit(s[i]); i++) {
    if (overflow) continue;
    if (x > (kLimit - 1) / 10) {
      overflow = true;
      continue;
    }
    uint64_t y = x * 10 + static_cast<uint64_t>(s[i] - '0');
    if (y > kLimit) {
      overflow = true;
      continue;
    }
    x = y;
    scale *= 10;
  }
  s.remove_prefix(i);
}

struct Unit {
  std::string_view name;
  uint64_t nanos;
};
constexpr std::array<Unit, 8> kUnits = {{
    {"ns", 1},
    {"us", 1000},
    {"\u00b5s", 1000},  // micro sign
    {"\u03bcs", 1000},  // Greek small letter mu
    {"ms", 1000000},
    {"s", 1000000000},
    {"m", 60 * uint64_t(1000000000)},
    {"h", 3600 * uint64_t(1000000000)},
}};

Error Invalid(std::string_view orig) {
  return Wrap(Sprintf("time: invalid duration %q", orig), {Error(ErrBadDuration)});
}

}  // namespace

Result<std::chrono::nanoseconds> ParseDuration(std::string_view s) {
  const std::string_view orig = s;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return Unexpected(Invalid(orig));
  uint64_t d = 0;
  while (!s.empty()) {
    if (s[0] != '.' && !IsDigit(s[0])) return Unexpected(Invalid(orig));
    uint64_t v = 0, f = 0;
    double scale = 1;
    size_t before = s.size();
    if (!LeadingInt(s, v)) return Unexpected(Invalid(orig));
    bool pre = before != s.size();
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      before = s.size();
      LeadingFraction(s, f, scale);
      post = before != s.size();
    }
    if (!pre && !post) return Unexpected(Invalid(orig));  // no digits, as in "." or "-.s"
    size_t i = 0;
    while (i < s.size() && s[i] != '.' && !IsDigit(s[i])) i++;
    if (i == 0) return Unexpected(Wrap(Sprintf("time: missing unit in duration %q", orig), {Error(ErrBadDuration)}));
    std::string_view name = s.substr(0, i);
    s.remove_prefix(i);
    const Unit* unit = nullptr;
    for (const auto& u : kUnits)
      if (u.name == name) unit = &u;
    if (unit == nullptr)
      return Unexpected(Wrap(Sprintf("time: unknown unit %q in duration %q", name, orig), {Error(ErrBadDuration)}));
    if (v > kLimit / unit->nanos) return Unexpected(Invalid(orig));
    v *= unit->nanos;
    if (f > 0) {
      v += static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(unit->nanos) / scale));
      if (v > kLimit) return Unexpected(Invalid(orig));
    }
    d += v;
    if (d > kLimit) return Unexpected(Invalid(orig));
  }
  if (neg) return std::chrono::nanoseconds(static_cast<int64_t>(uint64_t(0) - d));
  if (d > kLimit - 1) return Unexpected(Invalid(orig));
  return std::chrono::nanoseconds(static_cast<int64_t>(d));
}

}  // namespace vn
