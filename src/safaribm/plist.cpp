/*
 * Turns property list bytes into a Value tree and back, and converts single integers, reals, dates
 * and data to and from text. Decode looks at the first bytes to pick the binary, XML or text
 * decoder and returns the format with the tree, so a caller can encode in the same form again;
 * Encode dispatches on the format it is given. The scalar helpers keep no state: a parser returns
 * false on malformed text, so its output is only meaningful after true.
 */
#include "safaribm/plist.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "safaribm/plist_internal.h"

namespace vn::plist {

namespace {
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Folds only `a`, so `b` must already be lower case: "NaN" matches "nan", but not the other way
// round.
bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Reads exactly the first `n` characters and ignores what follows; `*out` is left alone on
// failure.
bool Digits(std::string_view s, size_t n, int* out) {
  if (s.size() < n) return false;
  int v = 0;
  for (size_t i = 0; i < n; i++) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *out = v;
  return true;
}

bool LeapYear(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `m` must be 1 to 12, since it indexes the table unchecked.
int DaysIn(int64_t y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && LeapYear(y) ? 29 : kDays[m - 1];
}
}  // namespace

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

bool ParseInteger(std::string_view s, Integer* out) {
  s = Trim(s);
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  // A bare "0x" is too short to count as hexadecimal; it stays in base 10 and fails at the "x".
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  if (s.empty()) return false;
  uint64_t mag = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), mag, base);
  // The whole text has to be consumed, so "12a" is refused, as is a magnitude beyond 64 bits.
  if (ec != std::errc() || end != s.data() + s.size()) return false;
  if (neg) {
    // The lowest signed value, -2^63, has a magnitude one above INT64_MAX and must still pass.
    // Negating as unsigned avoids signed overflow: "-5" is stored as the bits of 2^64 - 5.
    if (mag > uint64_t{1} << 63) return false;
    *out = Integer{~mag + 1, false};
    return true;
  }
  *out = Integer{mag, mag > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())};
  return true;
}

std::string FormatInteger(const Integer& i) {
  char buf[32];
  auto r =
      i.is_unsigned ? std::to_chars(buf, buf + sizeof buf, i.bits) : std::to_chars(buf, buf + sizeof buf, i.Signed());
  return std::string(buf, r.ptr);
}

bool ParseReal(std::string_view s, double* out) {
  s = Trim(s);
  bool neg = false;
  std::string_view body = s;
  if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
    neg = body[0] == '-';
    body.remove_prefix(1);
  }
  if (EqualFold(body, "nan")) {
    *out = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  if (EqualFold(body, "inf") || EqualFold(body, "infinity")) {
    *out = neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    return true;
  }
  // from_chars would itself take a minus sign and its own spellings of nan and infinity; requiring
  // a digit or point here refuses "--1" and "nan(1)".
  if (body.empty() || !(std::isdigit(static_cast<unsigned char>(body[0])) || body[0] == '.')) return false;
  double d = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), d);
  if (end != body.data() + body.size()) return false;
  if (ec == std::errc::result_out_of_range) {
    // Overflow reads as infinity, underflow as zero, as strtod does.
    d = std::fabs(d) > 1 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc()) {
    return false;
  }
  *out = neg ? -d : d;
  return true;
}

std::string FormatReal(double d) {
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  char buf[64];
  // Without a precision, to_chars gives the shortest text that reads back as the same double, so
  // 3.0 comes out as "3" and needs the suffix below, while "1e+30" does not.
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, r.ptr);
  // Keep a decimal point or exponent so the text reads as a real everywhere.
  if (s.find_first_of(".en") == std::string::npos) s += ".0";
  return s;
}

bool ParseXmlDate(std::string_view s, Date* out) {
  // Parts missing from the end keep these defaults: "2024-05Z" is midnight on 1 May 2024.
  Civil c{0, 1, 1, 0, 0, 0};
  int y;
  if (!Digits(s, 4, &y)) return false;
  c.year = y;
  s.remove_prefix(4);
  struct Part {
    char sep;
    int* field;
  } parts[] = {{'-', &c.month}, {'-', &c.day}, {'T', &c.hour}, {':', &c.minute}, {':', &c.second}};
  for (const Part& p : parts) {
    // The first missing separator ends the parts; whatever is left must then be just "Z".
    if (s.empty() || s[0] != p.sep) break;
    if (!Digits(s.substr(1), 2, p.field)) return false;
    s.remove_prefix(3);
  }
  if (s != "Z") return false;
  // The month is tested first because DaysIn relies on it.
  if (c.month < 1 || c.month > 12 || c.day < 1 || c.day > DaysIn(c.year, c.month) || c.hour > 23 || c.minute > 59 ||
      c.second > 59)
    return false;
  *out = DateFromCivil(c);
  return true;
}

std::string FormatXmlDate(const Civil& c) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", static_cast<int>(c.year), c.month, c.day, c.hour,
                c.minute, c.second);
  return buf;
}

namespace {
constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
int B64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

std::string Base64Encode(const Data& d) {
  std::string out;
  // Four characters for every started group of three bytes: 4 bytes reserve 8.
  out.reserve((d.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= d.size(); i += 3) {
    uint32_t v = (d[i] << 16) | (d[i + 1] << 8) | d[i + 2];
    out += kB64[v >> 18];
    out += kB64[(v >> 12) & 63];
    out += kB64[(v >> 6) & 63];
    out += kB64[v & 63];
  }
  // One byte left gives two characters: 0x4D becomes 19 and 16, hence "TQ==".
  if (i + 1 == d.size()) {
    uint32_t v = d[i] << 16;
    out += kB64[v >> 18];
    out += kB64[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == d.size()) {
    uint32_t v = (d[i] << 16) | (d[i + 1] << 8);
    out += kB64[v >> 18];
    out += kB64[(v >> 12) & 63];
    out += kB64[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// Collects six bits per character in `acc` and emits a byte whenever eight are there. "TQ=="
// reaches 1232 with 12 bits, emits 1232 >> 4 = 0x4D and drops the 4 left over. Padding may be
// absent; on failure `out` can hold a partial result.
bool Base64Decode(std::string_view s, Data* out) {
  out->clear();
  out->reserve(s.size() / 4 * 3);
  uint32_t acc = 0;
  int bits = 0, pad = 0;
  for (char c : s) {
    if (IsSpace(c)) continue;
    if (c == '=') {
      pad++;
      continue;
    }
    int v = B64Value(c);
    // Once padding has begun, only whitespace and more "=" may follow.
    if (v < 0 || pad > 0) return false;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out->push_back(static_cast<uint8_t>(acc >> bits));
      acc &= (1u << bits) - 1;
    }
  }
  // A lone sixth-bit group cannot end a valid encoding; padding beyond two is wrong.
  return bits != 6 && pad <= 2;
}

// ---- detection ------------------------------------------------------------

Result<Decoded> Decode(std::string_view input, const Limits& limits) {
  if (input.size() > limits.max_input) return Unexpected(Errorf("%w: %d bytes", ErrLimit, input.size()));
  if (input.starts_with("bplist")) {
    VN_TRY(Value v, DecodeBinary(input, limits));
    return Decoded{std::move(v), Format::Binary};
  }
  std::string_view s = input;
  // The mark is skipped for detection only; the decoders get the input whole.
  if (s.starts_with("\xEF\xBB\xBF")) s.remove_prefix(3);
  // A UTF-16 byte order mark settles on XML without a look at the content.
  bool xml = s.starts_with("\xFE\xFF") || s.starts_with("\xFF\xFE");
  if (!xml) {
    // "<" opens an element in XML, and data (<0fbd 77>) or a typed value (<*I5>) in text.
    std::string_view t = Trim(s);
    if (t.starts_with("<") && !t.starts_with("<*")) {
      size_t close = t.find('>');
      // Only hexadecimal digits and blanks up to ">" mean text data; "<plist>" has a "p" and so is
      // XML.
      std::string_view body = t.substr(1, close == std::string_view::npos ? t.size() - 1 : close - 1);
      xml = body.find_first_not_of("0123456789abcdefABCDEF \t\r\n") != std::string_view::npos;
    }
  }
  if (xml) {
    VN_TRY(Value v, DecodeXML(input, limits));
    return Decoded{std::move(v), Format::XML};
  }
  // DecodeText receives `f` by pointer, so the format returned is whatever it leaves there.
  Format f = Format::OpenStep;
  VN_TRY(Value v, DecodeText(input, &f, limits));
  return Decoded{std::move(v), f};
}

Result<std::string> Encode(const Value& root, Format format, const EncodeOptions& opts) {
  switch (format) {
    case Format::Binary:
      return EncodeBinary(root, opts);
    case Format::XML:
      return EncodeXML(root, opts);
    case Format::OpenStep:
    case Format::GNUstep:
      return EncodeText(root, format, opts);
  }
  return Unexpected(Errorf("%w: unknown format", ErrUnencodable));
}

}  // namespace vn::plist
