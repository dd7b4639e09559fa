#include "base/json/json.h"

// RapidJSON's vectorised string and white-space scanning; the working copy it reads is padded
// so that its aligned 16-byte loads stay inside the buffer.
#if defined(__SSE2__) && !defined(RAPIDJSON_SSE2)
#define RAPIDJSON_SSE2
#endif
#include <rapidjson/reader.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "base/crypto/secret.h"
#include "base/utf8.h"

namespace vn::json {

namespace {

// Inputs are capped so that offsets fit 32 bits even after every byte of a string turned
// into a three-byte U+FFFD.
constexpr size_t kMaxInput = size_t{1} << 30;  // 1 GiB
constexpr size_t kPadding = 16;

// Strings are decoded in place; numbers are handed over as their literal text. The iterative
// reader keeps its own stack, so any nesting up to the cap is safe on any thread.
constexpr unsigned kParseFlags =
    rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseInsituFlag;
// The recursive reader is faster, but nests on the thread's stack: a document is read with it
// only up to kRecursiveDepth (deep enough for any record, shallow enough for any stack); deeper
// ones, and ones that are not well-formed, are read again by the iterative one, which gives the
// answer and the error.
constexpr unsigned kRecursiveFlags = rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseInsituFlag;
constexpr int kRecursiveDepth = 64;

const char* ParseErrorText(rapidjson::ParseErrorCode code) {
  switch (code) {
    case rapidjson::kParseErrorDocumentEmpty:
      return "unexpected end of JSON input";
    case rapidjson::kParseErrorDocumentRootNotSingular:
      return "invalid character after top-level value";
    case rapidjson::kParseErrorValueInvalid:
      return "invalid value";
    case rapidjson::kParseErrorObjectMissName:
      return "missing member name";
    case rapidjson::kParseErrorObjectMissColon:
      return "missing ':' after member name";
    case rapidjson::kParseErrorObjectMissCommaOrCurlyBracket:
      return "missing ',' or '}' in object";
    case rapidjson::kParseErrorArrayMissCommaOrSquareBracket:
      return "missing ',' or ']' in array";
    case rapidjson::kParseErrorStringUnicodeEscapeInvalidHex:
      return "invalid \\u escape";
    case rapidjson::kParseErrorStringUnicodeSurrogateInvalid:
      return "invalid surrogate escape";
    case rapidjson::kParseErrorStringEscapeInvalid:
      return "invalid escape or control character in string";
    case rapidjson::kParseErrorStringMissQuotationMark:
      return "unterminated string";
    case rapidjson::kParseErrorStringInvalidEncoding:
      return "invalid encoding in string";
    case rapidjson::kParseErrorNumberTooBig:
      return "number too big";
    case rapidjson::kParseErrorNumberMissFraction:
      return "missing digits after decimal point";
    case rapidjson::kParseErrorNumberMissExponent:
      return "missing digits in exponent";
    default:
      return "syntax error";
  }
}

bool Hex4(const char* p, const char* end, unsigned& out) {
  if (end - p < 4) return false;
  out = 0;
  for (int i = 0; i < 4; i++) {
    const char c = p[i];
    unsigned d;
    if (c >= '0' && c <= '9')
      d = static_cast<unsigned>(c - '0');
    else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f')
      d = static_cast<unsigned>((c | 0x20) - 'a' + 10);
    else
      return false;
    out = out * 16 + d;
  }
  return true;
}

// Copies json into buf with zero padding, and replaces each \u escape of a surrogate that is
// not part of a pair with \ufffd (same length), which is how such text reads.
void PrepareBuffer(std::string_view json, std::string& buf) {
  // Room for the padding first: growing the buffer afterwards would copy the input once more
  // and let go of a copy of it that a wiping reader never zeroes.
  buf.reserve(json.size() + kPadding);
  buf.assign(json);
  buf.append(kPadding, '\0');
  char* p = buf.data();
  char* const end = p + json.size();
  while ((p = static_cast<char*>(std::memchr(p, '\\', static_cast<size_t>(end - p)))) != nullptr) {
    if (end - p < 2) break;
    if (p[1] != 'u') {
      p += 2;  // also steps over an escaped backslash
      continue;
    }
    unsigned cp;
    if (!Hex4(p + 2, end, cp)) {
      p += 2;
      continue;
    }
    if (cp < 0xD800 || cp > 0xDFFF) {
      p += 6;
      continue;
    }
    unsigned lo;
    if (cp <= 0xDBFF && end - p >= 12 && p[6] == '\\' && p[7] == 'u' && Hex4(p + 8, end, lo) && lo >= 0xDC00 &&
        lo <= 0xDFFF) {
      p += 12;
      continue;
    }
    std::memcpy(p + 2, "fffd", 4);
    p += 6;
  }
}

// End of the string literal that starts at s[at] (one past its closing quote).
size_t StringEnd(std::string_view s, size_t at) {
  size_t i = at + 1;
  while (i < s.size()) {
    if (s[i] == '\\')
      i += 2;
    else if (s[i] == '"')
      return i + 1;
    else
      i++;
  }
  return s.size();
}

bool IsValidUTF8Fast(const char* p, size_t n) {
  size_t i = 0;
  while (i + 8 <= n) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    if (w & 0x8080808080808080ull) break;
    i += 8;
  }
  for (; i < n; i++) {
    if (static_cast<unsigned char>(p[i]) >= 0x80) return utf8::ValidUTF8(std::string_view(p + i, n - i));
  }
  return true;
}

// Builds the parsed form from rapidjson's events. The stream's position during a call:
// strings and numbers: at their first character; literals: just after them; brackets: at them
// for the iterative reader, just after them for the recursive one.
template <bool kRecursive>
class Builder {
 public:
  Builder(detail::Doc& doc, rapidjson::InsituStringStream& s, int max_depth)
      : doc_(doc), s_(s), max_depth_(max_depth) {}

  bool Null() { return Literal(detail::NodeKind::Null, 4); }
  bool Bool(bool b) { return Literal(b ? detail::NodeKind::True : detail::NodeKind::False, b ? 4 : 5); }
  bool Int(int) { return false; }
  bool Uint(unsigned) { return false; }
  bool Int64(int64_t) { return false; }
  bool Uint64(uint64_t) { return false; }
  bool Double(double) { return false; }
  bool RawNumber(const char*, rapidjson::SizeType len, bool) {
    const auto begin = static_cast<uint32_t>(s_.Tell());
    Add({detail::NodeKind::Number, false, begin, len, begin, begin + len});
    return true;
  }
  bool String(const char* str, rapidjson::SizeType len, bool) {
    const auto begin = static_cast<uint32_t>(s_.Tell());
    if (IsValidUTF8Fast(str, len)) {
      const auto off = static_cast<uint32_t>(str - doc_.buf.data());
      Add({detail::NodeKind::String, false, off, len, begin, 0});
    } else {
      const auto off = static_cast<uint32_t>(doc_.arena.size());
      utf8::AppendValidUTF8(doc_.arena, std::string_view(str, len));
      Add({detail::NodeKind::String, true, off, static_cast<uint32_t>(doc_.arena.size() - off), begin, 0});
    }
    return true;
  }
  bool Key(const char* str, rapidjson::SizeType len, bool copy) { return String(str, len, copy); }
  bool StartObject() { return Start(detail::NodeKind::Object); }
  bool StartArray() { return Start(detail::NodeKind::Array); }
  bool EndObject(rapidjson::SizeType n) { return End(n); }
  bool EndArray(rapidjson::SizeType n) { return End(n); }

  bool depth_hit() const { return depth_hit_; }

 private:
  // Every node goes through here: one place to append, kept inline, its members stored one by
  // one where the node goes (a node put together elsewhere and then copied whole is read back
  // before its parts are all written, a stall on every value).
  [[gnu::always_inline]] void Add(const detail::Node& n) {
    detail::Node& to = doc_.nodes.Append();
    to.kind = n.kind;
    to.in_arena = n.in_arena;
    to.a = n.a;
    to.b = n.b;
    to.begin = n.begin;
    to.end = n.end;
  }
  bool Literal(detail::NodeKind k, uint32_t len) {
    const auto end = static_cast<uint32_t>(s_.Tell());
    Add({k, false, 0, 0, end - len, end});
    return true;
  }
  bool Start(detail::NodeKind k) {
    if (++depth_ > max_depth_) {
      depth_hit_ = true;
      return false;
    }
    const auto at = static_cast<uint32_t>(s_.Tell()) - (kRecursive ? 1 : 0);
    open_.push_back(static_cast<uint32_t>(doc_.nodes.size()));
    Add({k, false, 0, 0, at, 0});
    return true;
  }
  bool End(rapidjson::SizeType n) {
    const uint32_t idx = open_.back();
    open_.pop_back();
    detail::Node& node = doc_.nodes[idx];
    node.a = n;
    node.b = static_cast<uint32_t>(doc_.nodes.size());
    node.end = static_cast<uint32_t>(s_.Tell()) + (kRecursive ? 0 : 1);
    depth_--;
    return true;
  }

  detail::Doc& doc_;
  rapidjson::InsituStringStream& s_;
  int max_depth_;
  int depth_ = 0;
  bool depth_hit_ = false;
  std::vector<uint32_t> open_;
};

// Runs rapidjson over s, a stream on the padded working copy of an input of `size` bytes.
template <unsigned kFlags = kParseFlags, class Handler>
Error RunReader(rapidjson::InsituStringStream& s, size_t size, Handler& h) {
  rapidjson::GenericReader<rapidjson::UTF8<char>, rapidjson::UTF8<char>> reader;
  rapidjson::ParseResult r = reader.Parse<kFlags>(s, h);
  if (r.IsError()) {
    if (h.depth_hit()) return MakeError<SyntaxError>("exceeded max depth", r.Offset(), true);
    return MakeError<SyntaxError>(ParseErrorText(r.Code()), r.Offset());
  }
  // rapidjson stops at a NUL byte as if the input ended there.
  if (s.Tell() != size) {
    return MakeError<SyntaxError>(ParseErrorText(rapidjson::kParseErrorDocumentRootNotSingular), s.Tell());
  }
  return {};
}

// Forwards rapidjson's events to a Writer: checks and compacts a raw value.
class Forward {
 public:
  Forward(Writer& w, int max_depth) : w_(w), max_depth_(max_depth) {}
  bool Null() { return w_.Null(), true; }
  bool Bool(bool b) { return w_.Bool(b), true; }
  bool Int(int) { return false; }
  bool Uint(unsigned) { return false; }
  bool Int64(int64_t) { return false; }
  bool Uint64(uint64_t) { return false; }
  bool Double(double) { return false; }
  bool RawNumber(const char* str, rapidjson::SizeType len, bool) {
    w_.Sep();
    w_.out().append(str, len);
    w_.EndValue();
    return true;
  }
  bool String(const char* str, rapidjson::SizeType len, bool) { return w_.String({str, len}), true; }
  bool Key(const char* str, rapidjson::SizeType len, bool) { return w_.Key({str, len}), true; }
  bool StartObject() { return Deeper() && (w_.BeginObject(), true); }
  bool StartArray() { return Deeper() && (w_.BeginArray(), true); }
  bool EndObject(rapidjson::SizeType) { return depth_--, w_.EndObject(), true; }
  bool EndArray(rapidjson::SizeType) { return depth_--, w_.EndArray(), true; }
  bool depth_hit() const { return depth_hit_; }

 private:
  bool Deeper() {
    if (++depth_ > max_depth_) depth_hit_ = true;
    return !depth_hit_;
  }
  Writer& w_;
  int max_depth_;
  int depth_ = 0;
  bool depth_hit_ = false;
};

// The thread's reusable working copy for CompactTo.
std::string& CompactScratch() {
  thread_local std::string scratch;
  return scratch;
}

// Writes the compact form of json to w; an error when it is not one JSON value.
Error CompactTo(Writer& w, std::string_view json, int max_depth) {
  if (json.size() >= kMaxInput) return ErrTooLarge;
  std::string& scratch = CompactScratch();
  std::string buf;
  buf.swap(scratch);  // reuse the buffer unless a nested call holds it
  PrepareBuffer(json, buf);
  rapidjson::InsituStringStream s(buf.data());
  Forward f(w, max_depth);
  Error e = RunReader(s, json.size(), f);
  if (buf.capacity() <= (size_t{1} << 20)) buf.swap(scratch);
  return e;
}

// Whether s is a JSON number literal.
bool IsNumberLiteral(std::string_view s) {
  size_t i = 0, n = s.size();
  auto digits = [&] {
    size_t st = i;
    while (i < n && s[i] >= '0' && s[i] <= '9') i++;
    return i > st;
  };
  if (i < n && s[i] == '-') i++;
  if (i < n && s[i] == '0') {
    i++;
  } else if (!(i < n && s[i] >= '1' && s[i] <= '9') || !digits()) {
    return false;
  }
  if (i < n && s[i] == '.') {
    i++;
    if (!digits()) return false;
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    i++;
    if (i < n && (s[i] == '+' || s[i] == '-')) i++;
    if (!digits()) return false;
  }
  return i == n;
}

// Whether a literal that overflowed the float range did so towards zero.
bool Underflows(std::string_view lit) {
  size_t i = 0, n = lit.size();
  if (i < n && lit[i] == '-') i++;
  int64_t int_digits = 0, frac_zeros = 0;
  bool nonzero = false;
  for (; i < n && lit[i] >= '0' && lit[i] <= '9'; i++) {
    if (lit[i] != '0' || nonzero) nonzero = true, int_digits++;
  }
  const bool int_nonzero = nonzero;
  if (i < n && lit[i] == '.') {
    for (i++; i < n && lit[i] >= '0' && lit[i] <= '9'; i++) {
      if (!nonzero) {
        if (lit[i] == '0')
          frac_zeros++;
        else
          nonzero = true;
      }
    }
  }
  int64_t exp = 0;
  if (i < n && (lit[i] == 'e' || lit[i] == 'E')) {
    i++;
    bool neg = false;
    if (i < n && (lit[i] == '+' || lit[i] == '-')) neg = lit[i++] == '-';
    for (; i < n; i++) {
      if (exp < 1'000'000'000) exp = exp * 10 + (lit[i] - '0');
    }
    if (neg) exp = -exp;
  }
  const int64_t magnitude = (int_nonzero ? int_digits : -frac_zeros) + exp;
  return magnitude <= 0;
}

template <class F>
bool ParseFloating(std::string_view lit, F& out) {
  F v{};
  auto r = std::from_chars(lit.data(), lit.data() + lit.size(), v, std::chars_format::general);
  if (r.ptr != lit.data() + lit.size()) return false;
  if (r.ec == std::errc::result_out_of_range) {
    if (!Underflows(lit)) return false;
    v = (!lit.empty() && lit[0] == '-') ? -F(0) : F(0);
  } else if (r.ec != std::errc()) {
    return false;
  }
  out = v;
  return true;
}

template <class F>
void AppendFloating(std::string& out, F v) {
  const F a = std::fabs(v);
  const bool exp = a != 0 && (a < F(1e-6) || a >= F(1e21));
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, exp ? std::chars_format::scientific : std::chars_format::fixed);
  size_t n = static_cast<size_t>(r.ptr - buf);
  if (exp && n >= 4 && buf[n - 4] == 'e' && buf[n - 3] == '-' && buf[n - 2] == '0') {
    buf[n - 2] = buf[n - 1];
    n--;
  }
  out.append(buf, n);
}

// Escape classes of ASCII bytes for AppendQuoted: 0 raw, 1 escaped. `plain` marks the bytes
// copied as they are without a further look: raw ASCII (no escape, not part of a longer
// sequence).
struct EscapeTable {
  bool esc[128];
  bool plain[256];
  constexpr explicit EscapeTable(bool slash) : esc(), plain() {
    for (int c = 0; c < 0x20; c++) esc[c] = true;
    esc['"'] = esc['\\'] = esc['<'] = esc['>'] = esc['&'] = true;
    esc['/'] = slash;
    for (int c = 0; c < 128; c++) plain[c] = !esc[c];
  }
};
constexpr EscapeTable kEscape(false);
constexpr EscapeTable kEscapeSlash(true);

// Appends s quoted with the escapes of `table`; false, with part of s appended, when `strict`
// and s holds a byte that is not part of valid UTF-8.
bool AppendQuotedWith(std::string& out, std::string_view s, const EscapeTable& table, bool strict) {
  static constexpr char kHex[] = "0123456789abcdef";
  const size_t n = s.size();
  const auto* bytes = reinterpret_cast<const unsigned char*>(s.data());
  size_t i = 0;
  while (i < n && table.plain[bytes[i]]) i++;
  if (i == n) {
    // Most texts (identifiers, plain titles and addresses) need no escape: one copy.
    out += '"';
    out.append(s);
    out += '"';
    return true;
  }
  out += '"';
  size_t start = 0;
  while (i < n) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (!table.esc[c]) {
        i++;
        continue;
      }
      out.append(s.data() + start, i - start);
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '/':
          out += "\\/";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default: {
          char e[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
          out.append(e, 6);
        }
      }
      i++;
      start = i;
      continue;
    }
    const utf8::Rune r = utf8::DecodeRune(s.substr(i));
    if (r.rune == utf8::kRuneError && r.size == 1) {
      out.append(s.data() + start, i - start);
      if (strict) return false;
      out += "\\ufffd";
      i++;
      start = i;
      continue;
    }
    if (r.rune == 0x2028 || r.rune == 0x2029) {
      out.append(s.data() + start, i - start);
      out += r.rune == 0x2028 ? "\\u2028" : "\\u2029";
      i += r.size;
      start = i;
      continue;
    }
    i += r.size;
  }
  out.append(s.data() + start, n - start);
  out += '"';
  return true;
}

// Appends `before` (unless zero), s quoted and `after` (unless zero) with one append when s is
// short and needs no escape under the default escaping (most keys, identifiers, titles and
// addresses); false, with nothing appended, otherwise.
bool AppendShortPlain(std::string& out, std::string_view s, char before, char after) {
  constexpr size_t kMax = 64;
  const size_t n = s.size();
  if (n > kMax) return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(s.data());
  for (size_t i = 0; i < n; i++)
    if (!kEscape.plain[bytes[i]]) return false;
  char buf[kMax + 4];
  size_t k = 0;
  if (before) buf[k++] = before;
  buf[k++] = '"';
  if (n > 0) std::memcpy(buf + k, s.data(), n);  // an empty view may hold no pointer at all
  k += n;
  buf[k++] = '"';
  if (after) buf[k++] = after;
  out.append(buf, k);
  return true;
}

}  // namespace

// ---- errors ------------------------------------------------------------------

std::string SyntaxError::Message() const { return "json: " + what + " at offset " + std::to_string(offset); }

bool SyntaxError::Matches(const Sentinel& target) const {
  return &target == &ErrSyntax || (depth && &target == &ErrDepth);
}

std::string DecodeError::Message() const {
  std::string m = "json: " + detail;
  if (!path.empty()) m += " at " + path;
  return m;
}

bool DecodeError::Matches(const Sentinel& target) const { return &target == kind || kind->Matches(target); }

// ---- writer --------------------------------------------------------------------

void AppendQuoted(std::string& out, std::string_view s) { AppendQuotedWith(out, s, kEscape, false); }

void Writer::Quoted(std::string_view s) {
  if (!opts_.escape_slash && !opts_.strict_utf8) {
    AppendQuoted(out_, s);
    return;
  }
  if (!AppendQuotedWith(out_, s, opts_.escape_slash ? kEscapeSlash : kEscape, opts_.strict_utf8)) {
    Fail(Errorf("%w: a text that is not valid UTF-8", ErrUnsupported));
    out_ += '"';
  }
}

void Writer::Base64(const uint8_t* p, size_t n) {
  Sep();
  out_ += '"';
  if (!sink_) {
    detail::AppendBase64(out_, p, n);
  } else {
    // Whole groups of three bytes per piece, so that the pieces join into one Base64 text.
    const size_t step = std::max<size_t>(piece_ / 4 * 3, 3);
    for (size_t at = 0; at < n; at += step) {
      detail::AppendBase64(out_, p + at, std::min(step, n - at));
      if (out_.size() >= piece_) Flush();
    }
  }
  out_ += '"';
  EndValue();
}

void Writer::Flush() {
  if (!sink_ || !err_.ok() || out_.empty()) return;
  if (Error e = (*sink_)(out_)) Fail(std::move(e));
  out_.clear();
}

void Writer::Null() {
  Sep();
  out_ += "null";
  comma_ = true;
}

void Writer::Bool(bool b) {
  Sep();
  out_ += b ? "true" : "false";
  comma_ = true;
}

void Writer::Int(int64_t v) {
  Sep();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
  comma_ = true;
}

void Writer::Uint(uint64_t v) {
  Sep();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
  comma_ = true;
}

void Writer::Double(double v) {
  Sep();
  if (!std::isfinite(v)) {
    Fail(Errorf("%w: %v", ErrUnsupported, v));
    out_ += "null";
  } else {
    AppendFloating(out_, v);
  }
  comma_ = true;
}

void Writer::Float(float v) {
  Sep();
  if (!std::isfinite(v)) {
    Fail(Errorf("%w: %v", ErrUnsupported, v));
    out_ += "null";
  } else {
    AppendFloating(out_, v);
  }
  comma_ = true;
}

void Writer::String(std::string_view s) {
  const bool plain = !opts_.escape_slash && !opts_.strict_utf8;
  if (!plain || !AppendShortPlain(out_, s, comma_ ? ',' : '\0', '\0')) {
    Sep();
    Quoted(s);
  }
  comma_ = true;
}

void Writer::Key(std::string_view k) {
  const bool plain = !opts_.escape_slash && !opts_.strict_utf8;
  if (plain && AppendShortPlain(out_, k, comma_ ? ',' : '\0', ':')) {
    comma_ = false;
    return;
  }
  Sep();
  Quoted(k);
  out_ += ':';
}

void Writer::BeginObject() {
  if (comma_) {
    out_.append(",{", 2);
    comma_ = false;
    return;
  }
  out_ += '{';
}

void Writer::EndObject() {
  out_ += '}';
  comma_ = true;
}

void Writer::BeginArray() {
  Sep();
  out_ += '[';
}

void Writer::EndArray() {
  out_ += ']';
  comma_ = true;
}

void Writer::Number(std::string_view literal) {
  Sep();
  if (IsNumberLiteral(literal)) {
    out_.append(literal);
  } else {
    Fail(Errorf("%w: number %q", ErrUnsupported, literal));
    out_ += "null";
  }
  comma_ = true;
}

void Writer::RawValue(std::string_view json) {
  const size_t mark = out_.size();
  const bool comma = comma_;
  Error e = CompactTo(*this, json, DecodeOptions{}.max_depth);
  if (!e) return;
  out_.resize(mark);
  comma_ = comma;
  Fail(Errorf("%w: raw value: %w", ErrUnsupported, e));
  Null();
}

// ---- parsed form --------------------------------------------------------------

namespace detail {

Error ParseDoc(std::string_view json, const DecodeOptions& opts, Doc& doc) {
  if (json.size() >= kMaxInput) return ErrTooLarge;
  doc.src = json;
  doc.nodes.clear();
  doc.arena.clear();
  doc.nodes.reserve(json.size() / 12 + 4);
  PrepareBuffer(json, doc.buf);
  {
    rapidjson::InsituStringStream s(doc.buf.data());
    Builder<true> b(doc, s, std::min(opts.max_depth, kRecursiveDepth));
    if (RunReader<kRecursiveFlags>(s, json.size(), b).ok()) return {};
  }
  // Again from a fresh copy; the first pass's mended strings are zeroed before they are let go.
  std::fill(doc.arena.begin(), doc.arena.end(), '\0');
  doc.arena.clear();
  doc.nodes.clear();
  PrepareBuffer(json, doc.buf);
  rapidjson::InsituStringStream s(doc.buf.data());
  Builder<false> b(doc, s, opts.max_depth);
  return RunReader(s, json.size(), b);
}

std::string_view Doc::Text(const Node& n) const {
  const uint32_t end = n.kind == NodeKind::String ? static_cast<uint32_t>(StringEnd(src, n.begin)) : n.end;
  return src.substr(n.begin, end - n.begin);
}

namespace {

constexpr size_t kPoolSize = 4;
// Buffers of multi-megabyte texts are freed, not kept: a long-lived program would otherwise
// hold its largest read and its largest write for good, while the pages of a fresh buffer cost
// little beside reading or writing that much text.
constexpr size_t kKeepBytes = kScratchKeepBytes;

std::vector<std::unique_ptr<Doc>>& Pool() {
  thread_local std::vector<std::unique_ptr<Doc>> pool;
  return pool;
}

std::string& ScratchSlot() {
  thread_local std::string slot;
  return slot;
}

}  // namespace

std::string TakeScratch() {
  std::string buf;
  buf.swap(ScratchSlot());
  buf.clear();
  return buf;
}

void ReturnScratch(std::string&& buf) {
  if (buf.capacity() > kKeepBytes) return;
  buf.clear();
  std::string& slot = ScratchSlot();
  if (buf.capacity() > slot.capacity()) slot.swap(buf);
}

DocLease::DocLease(bool wipe) : wipe_(wipe) {
  auto& pool = Pool();
  if (pool.empty()) {
    doc_ = std::make_unique<Doc>();
  } else {
    doc_ = std::move(pool.back());
    pool.pop_back();
  }
}

DocLease::~DocLease() {
  if (wipe_) {
    // Decoded strings stand in buf (in place) and in arena; the whole input is in buf.
    explicit_bzero(doc_->buf.data(), doc_->buf.size());
    explicit_bzero(doc_->arena.data(), doc_->arena.size());
  }
  auto& pool = Pool();
  const size_t bytes = doc_->nodes.capacity() * sizeof(Node) + doc_->arena.capacity() + doc_->buf.capacity();
  if (pool.size() >= kPoolSize || bytes > kKeepBytes) return;
  doc_->src = {};
  doc_->nodes.clear();
  doc_->arena.clear();
  doc_->buf.clear();
  pool.push_back(std::move(doc_));
}

const char* KindName(NodeKind k) {
  switch (k) {
    case NodeKind::Null:
      return "null";
    case NodeKind::False:
    case NodeKind::True:
      return "bool";
    case NodeKind::Number:
      return "number";
    case NodeKind::String:
      return "string";
    case NodeKind::Array:
      return "array";
    case NodeKind::Object:
      return "object";
  }
  return "value";
}

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    char x = a[i], y = b[i];
    if (x == y) continue;
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

bool ParseInt64(std::string_view lit, int64_t& out) {
  if (lit.find_first_of(".eE") != std::string_view::npos) return false;
  auto r = std::from_chars(lit.data(), lit.data() + lit.size(), out);
  return r.ec == std::errc() && r.ptr == lit.data() + lit.size();
}

bool ParseUint64(std::string_view lit, uint64_t& out) {
  if (lit.empty() || lit[0] == '-' || lit.find_first_of(".eE") != std::string_view::npos) return false;
  auto r = std::from_chars(lit.data(), lit.data() + lit.size(), out);
  return r.ec == std::errc() && r.ptr == lit.data() + lit.size();
}

bool ParseDouble(std::string_view lit, double& out) { return ParseFloating(lit, out); }
bool ParseFloat(std::string_view lit, float& out) { return ParseFloating(lit, out); }

static constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void AppendBase64(std::string& out, const uint8_t* p, size_t n) {
  // Through a small buffer: growing the text first would fill it with zeros only to overwrite
  // them (the state file's sealed part is megabytes).
  char buf[4096];
  char* o = buf;
  // When the text must grow, room for what usually follows in the record as well: a large
  // value reserved to the byte would make the next member double the text while the old one is
  // still held. A text already made large enough (the caller knew the size) is left as it is.
  const size_t need = (n + 2) / 3 * 4;
  if (out.capacity() - out.size() < need) out.reserve(out.size() + need + (n >= 4096 ? 4096 : 0));
  // Two characters at a time: every 12-bit value's pair of characters.
  static constexpr auto kPairs = [] {
    std::array<char, 2 * 4096> t{};
    for (size_t v = 0; v < 4096; v++) t[2 * v] = kB64[v >> 6], t[2 * v + 1] = kB64[v & 63];
    return t;
  }();
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8) | p[i + 2];
    std::memcpy(o, &kPairs[2 * (v >> 12)], 2);
    std::memcpy(o + 2, &kPairs[2 * (v & 4095)], 2);
    o += 4;
    if (o == buf + sizeof buf) {
      out.append(buf, sizeof buf);
      o = buf;
    }
  }
  if (n - i == 1) {
    const uint32_t v = uint32_t{p[i]} << 16;
    *o++ = kB64[v >> 18], *o++ = kB64[(v >> 12) & 63], *o++ = '=', *o++ = '=';
  } else if (n - i == 2) {
    const uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8);
    *o++ = kB64[v >> 18], *o++ = kB64[(v >> 12) & 63], *o++ = kB64[(v >> 6) & 63], *o++ = '=';
  }
  out.append(buf, static_cast<size_t>(o - buf));
}

bool DecodeBase64(std::string_view s, std::vector<uint8_t>& out) {
  static constexpr auto kRev = [] {
    std::array<int8_t, 256> t{};
    for (auto& x : t) x = -1;
    for (int i = 0; i < 64; i++) t[static_cast<unsigned char>(kB64[i])] = static_cast<int8_t>(i);
    return t;
  }();
  std::string stripped;
  if (s.find_first_of("\r\n") != std::string_view::npos) {
    for (char c : s) {
      if (c != '\r' && c != '\n') stripped += c;
    }
    s = stripped;
  }
  if (s.size() % 4 != 0) return false;
  std::vector<uint8_t> bytes(s.size() / 4 * 3);
  uint8_t* o = bytes.data();
  // Every group but the last has no padding.
  const size_t full = s.empty() ? 0 : s.size() - 4;
  for (size_t i = 0; i < full; i += 4) {
    const int a = kRev[static_cast<unsigned char>(s[i])], b = kRev[static_cast<unsigned char>(s[i + 1])],
              c = kRev[static_cast<unsigned char>(s[i + 2])], d = kRev[static_cast<unsigned char>(s[i + 3])];
    if ((a | b | c | d) < 0) return false;
    const uint32_t w = (uint32_t(a) << 18) | (uint32_t(b) << 12) | (uint32_t(c) << 6) | uint32_t(d);
    *o++ = static_cast<uint8_t>(w >> 16), *o++ = static_cast<uint8_t>(w >> 8), *o++ = static_cast<uint8_t>(w);
  }
  for (size_t i = full; i < s.size(); i += 4) {
    const bool last = i + 4 == s.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; k++) {
      const char c = s[i + k];
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        pad++;
        continue;
      }
      if (pad > 0) return false;  // data after padding
      v[k] = kRev[static_cast<unsigned char>(c)];
      if (v[k] < 0) return false;
    }
    if (pad == 1 && s[i + 2] == '=') return false;  // "x=y=" and the like
    const uint32_t w = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
    *o++ = static_cast<uint8_t>(w >> 16);
    if (pad < 2) *o++ = static_cast<uint8_t>(w >> 8);
    if (pad < 1) *o++ = static_cast<uint8_t>(w);
  }
  bytes.resize(static_cast<size_t>(o - bytes.data()));
  out = std::move(bytes);
  return true;
}

std::string Ctx::PathString() const {
  std::string p;
  for (size_t i = 0; i < depth; i++) {
    const Seg& s = i < kNearPath ? near[i] : deeper[i - kNearPath];
    if (s.index >= 0) {
      p += '[';
      p += std::to_string(s.index);
      p += ']';
    } else {
      if (!p.empty()) p += '.';
      p += s.key;
    }
  }
  return p;
}

bool Ctx::Fail(const Sentinel& kind, std::string detail) {
  err = MakeError<DecodeError>(kind, std::move(detail), PathString());
  return false;
}

bool Ctx::TypeMismatch(NodeKind got, const char* type) {
  return Fail(ErrType, std::string("cannot read ") + KindName(got) + " into " + type);
}

bool Ctx::FailWrapped(Error e) {
  std::string p = PathString();
  err = p.empty() ? std::move(e) : Errorf("%w at %s", e, p);
  return false;
}

}  // namespace detail

// ---- DOM ---------------------------------------------------------------------

// Builds and tears down values without recursion, so nesting up to the reader's cap (and
// beyond, for values made in code) cannot exhaust the stack.
class ValueBuilder {
 public:
  static Value Shallow(const Value& v) {
    Value out;
    out.kind_ = v.kind_;
    out.bool_ = v.bool_;
    out.text_ = v.text_;
    return out;
  }

  static void DeepCopy(Value& dst, const Value& src) {
    dst.kind_ = src.kind_;
    dst.bool_ = src.bool_;
    dst.text_ = src.text_;
    dst.items_.clear();
    dst.members_.clear();
    std::vector<std::pair<Value*, const Value*>> work{{&dst, &src}};
    while (!work.empty()) {
      auto [d, s] = work.back();
      work.pop_back();
      if (s->kind_ == Value::Kind::Array) {
        d->items_.reserve(s->items_.size());
        for (const Value& c : s->items_) d->items_.push_back(Shallow(c));
        for (size_t i = 0; i < s->items_.size(); i++) {
          if (!s->items_[i].items_.empty() || !s->items_[i].members_.empty()) {
            work.push_back({&d->items_[i], &s->items_[i]});
          }
        }
      } else if (s->kind_ == Value::Kind::Object) {
        d->members_.reserve(s->members_.size());
        for (const auto& m : s->members_) d->members_.push_back({m.key, Shallow(m.value)});
        for (size_t i = 0; i < s->members_.size(); i++) {
          const Value& c = s->members_[i].value;
          if (!c.items_.empty() || !c.members_.empty()) work.push_back({&d->members_[i].value, &c});
        }
      }
    }
  }

  static void Teardown(Value& v) {
    std::vector<Value> work;
    auto take = [&](Value& x) {
      for (Value& c : x.items_) {
        if (!c.items_.empty() || !c.members_.empty()) work.push_back(std::move(c));
      }
      for (auto& m : x.members_) {
        if (!m.value.items_.empty() || !m.value.members_.empty()) work.push_back(std::move(m.value));
      }
      x.items_.clear();
      x.members_.clear();
    };
    take(v);
    while (!work.empty()) {
      Value x = std::move(work.back());
      work.pop_back();
      take(x);
    }
  }

  static bool Equal(const Value& a, const Value& b) {
    std::vector<std::pair<const Value*, const Value*>> work{{&a, &b}};
    while (!work.empty()) {
      auto [x, y] = work.back();
      work.pop_back();
      if (x->kind_ != y->kind_) return false;
      switch (x->kind_) {
        case Value::Kind::Null:
          break;
        case Value::Kind::Bool:
          if (x->bool_ != y->bool_) return false;
          break;
        case Value::Kind::Number:
        case Value::Kind::String:
          if (x->text_ != y->text_) return false;
          break;
        case Value::Kind::Array:
          if (x->items_.size() != y->items_.size()) return false;
          for (size_t i = 0; i < x->items_.size(); i++) work.push_back({&x->items_[i], &y->items_[i]});
          break;
        case Value::Kind::Object:
          if (x->members_.size() != y->members_.size()) return false;
          for (size_t i = 0; i < x->members_.size(); i++) {
            if (x->members_[i].key != y->members_[i].key) return false;
            work.push_back({&x->members_[i].value, &y->members_[i].value});
          }
          break;
      }
    }
    return true;
  }

  static Value Build(const detail::Doc& doc, uint32_t root) {
    using detail::NodeKind;
    Value out;
    struct Frame {
      Value* v;
      uint32_t end;
    };
    std::vector<Frame> stack;
    std::string_view key;
    const uint32_t stop = doc.Next(root);
    uint32_t i = root;
    auto place = [&](Value&& x) -> Value* {
      if (stack.empty()) {
        out = std::move(x);
        return &out;
      }
      Value* parent = stack.back().v;
      if (parent->kind_ == Value::Kind::Array) {
        parent->items_.push_back(std::move(x));
        return &parent->items_.back();
      }
      parent->members_.push_back({std::string(key), std::move(x)});
      return &parent->members_.back().value;
    };
    bool want_key = false;
    while (i < stop) {
      const detail::Node& n = doc.nodes[i];
      if (want_key) {
        key = doc.Str(n);
        want_key = false;
        i++;
        continue;
      }
      Value x;
      switch (n.kind) {
        case NodeKind::Null:
          break;
        case NodeKind::False:
        case NodeKind::True:
          x.kind_ = Value::Kind::Bool;
          x.bool_ = n.kind == NodeKind::True;
          break;
        case NodeKind::Number:
          x.kind_ = Value::Kind::Number;
          x.text_.assign(doc.Num(n));
          break;
        case NodeKind::String:
          x.kind_ = Value::Kind::String;
          x.text_.assign(doc.Str(n));
          break;
        case NodeKind::Array:
          x.kind_ = Value::Kind::Array;
          break;
        case NodeKind::Object:
          x.kind_ = Value::Kind::Object;
          break;
      }
      Value* placed = place(std::move(x));
      i++;
      if (n.kind == NodeKind::Array || n.kind == NodeKind::Object) {
        if (n.kind == NodeKind::Array)
          placed->items_.reserve(n.a);
        else
          placed->members_.reserve(n.a);
        stack.push_back({placed, n.b});
      }
      // Close finished containers; inside an object the next node is a key.
      while (!stack.empty() && i == stack.back().end) stack.pop_back();
      want_key = !stack.empty() && stack.back().v->kind_ == Value::Kind::Object;
    }
    return out;
  }

  static void Write(Writer& w, const Value& root) {
    struct Frame {
      const Value* v;
      size_t next;
    };
    std::vector<Frame> stack;
    auto emit = [&](const Value& v) {
      switch (v.kind_) {
        case Value::Kind::Null:
          w.Null();
          break;
        case Value::Kind::Bool:
          w.Bool(v.bool_);
          break;
        case Value::Kind::Number:
          if (v.text_.empty()) {
            w.Fail(Errorf("%w: non-finite number", ErrUnsupported));
            w.Null();
          } else {
            w.Number(v.text_);
          }
          break;
        case Value::Kind::String:
          w.String(v.text_);
          break;
        case Value::Kind::Array:
          w.BeginArray();
          stack.push_back({&v, 0});
          break;
        case Value::Kind::Object:
          w.BeginObject();
          stack.push_back({&v, 0});
          break;
      }
    };
    emit(root);
    while (!stack.empty()) {
      Frame& f = stack.back();
      const Value* v = f.v;
      if (v->kind_ == Value::Kind::Array) {
        if (f.next < v->items_.size()) {
          emit(v->items_[f.next++]);
        } else {
          w.EndArray();
          stack.pop_back();
        }
      } else {
        if (f.next < v->members_.size()) {
          const Value::Member& m = v->members_[f.next++];
          w.Key(m.key);
          emit(m.value);
        } else {
          w.EndObject();
          stack.pop_back();
        }
      }
    }
  }
};

Value::Value(double d) : kind_(Kind::Number) {
  if (std::isfinite(d)) AppendFloating(text_, d);
}

Value::Value(std::string s) : kind_(Kind::String), text_(std::move(s)) {}

Value Value::Array(std::vector<Value> items) {
  Value v;
  v.kind_ = Kind::Array;
  v.items_ = std::move(items);
  return v;
}

Value Value::Object(std::vector<Member> members) {
  Value v;
  v.kind_ = Kind::Object;
  v.members_ = std::move(members);
  return v;
}

Result<Value> Value::Number(std::string_view literal) {
  if (!IsNumberLiteral(literal)) {
    return Unexpected(MakeError<SyntaxError>("invalid number literal " + Quote(literal), 0));
  }
  Value v;
  v.kind_ = Kind::Number;
  v.text_.assign(literal);
  return v;
}

Value::Value(const Value& o) { ValueBuilder::DeepCopy(*this, o); }

Value::Value(Value&& o) noexcept
    : kind_(o.kind_),
      bool_(o.bool_),
      text_(std::move(o.text_)),
      items_(std::move(o.items_)),
      members_(std::move(o.members_)) {
  o.kind_ = Kind::Null;
}

Value& Value::operator=(const Value& o) {
  if (this != &o) {
    Value copy(o);
    *this = std::move(copy);
  }
  return *this;
}

Value& Value::operator=(Value&& o) noexcept {
  if (this != &o) {
    Value tmp(std::move(o));  // o may live inside *this
    ValueBuilder::Teardown(*this);
    kind_ = tmp.kind_;
    bool_ = tmp.bool_;
    text_ = std::move(tmp.text_);
    items_ = std::move(tmp.items_);
    members_ = std::move(tmp.members_);
    tmp.kind_ = Kind::Null;
  }
  return *this;
}

Value::~Value() {
  if (!items_.empty() || !members_.empty()) ValueBuilder::Teardown(*this);
}

const std::string& Value::AsString() const {
  static const std::string kEmpty;
  return kind_ == Kind::String ? text_ : kEmpty;
}

std::string_view Value::NumberText() const { return kind_ == Kind::Number ? std::string_view(text_) : ""; }

std::optional<int64_t> Value::AsInt64() const {
  int64_t v;
  if (kind_ == Kind::Number && detail::ParseInt64(text_, v)) return v;
  return std::nullopt;
}

std::optional<uint64_t> Value::AsUint64() const {
  uint64_t v;
  if (kind_ == Kind::Number && detail::ParseUint64(text_, v)) return v;
  return std::nullopt;
}

std::optional<double> Value::AsDouble() const {
  double v;
  if (kind_ == Kind::Number && !text_.empty() && detail::ParseDouble(text_, v)) return v;
  return std::nullopt;
}

const std::vector<Value>& Value::items() const {
  static const std::vector<Value> kEmpty;
  return kind_ == Kind::Array ? items_ : kEmpty;
}

std::vector<Value>& Value::items() {
  if (kind_ != Kind::Array) *this = Array();
  return items_;
}

const std::vector<Value::Member>& Value::members() const {
  static const std::vector<Member> kEmpty;
  return kind_ == Kind::Object ? members_ : kEmpty;
}

std::vector<Value::Member>& Value::members() {
  if (kind_ != Kind::Object) *this = Object();
  return members_;
}

const Value* Value::Find(std::string_view key, bool case_sensitive) const {
  if (kind_ != Kind::Object) return nullptr;
  for (size_t i = members_.size(); i-- > 0;) {
    if (members_[i].key == key) return &members_[i].value;
  }
  if (case_sensitive) return nullptr;
  for (size_t i = members_.size(); i-- > 0;) {
    if (detail::EqualFoldASCII(members_[i].key, key)) return &members_[i].value;
  }
  return nullptr;
}

Value* Value::Find(std::string_view key, bool case_sensitive) {
  return const_cast<Value*>(std::as_const(*this).Find(key, case_sensitive));
}

void Value::Set(std::string_view key, Value v) {
  auto& ms = members();
  for (size_t i = ms.size(); i-- > 0;) {
    if (ms[i].key == key) {
      ms[i].value = std::move(v);
      return;
    }
  }
  ms.push_back({std::string(key), std::move(v)});
}

void Value::Add(std::string key, Value v) { members().push_back({std::move(key), std::move(v)}); }

size_t Value::Remove(std::string_view key) {
  if (kind_ != Kind::Object) return 0;
  const size_t before = members_.size();
  std::erase_if(members_, [&](const Member& m) { return m.key == key; });
  return before - members_.size();
}

bool operator==(const Value& a, const Value& b) { return ValueBuilder::Equal(a, b); }

namespace detail {

Value BuildValue(const Doc& doc, uint32_t i) { return ValueBuilder::Build(doc, i); }

void WriteDom(Writer& w, const Value& v) { ValueBuilder::Write(w, v); }

}  // namespace detail

// ---- entry points ----------------------------------------------------------

Result<Value> Parse(std::string_view json, const DecodeOptions& opts) {
  detail::DocLease doc(opts.wipe);
  VN_CHECK(detail::ParseDoc(json, opts, *doc));
  return detail::BuildValue(*doc, 0);
}

bool Valid(std::string_view json, const DecodeOptions& opts) {
  detail::DocLease doc;
  return detail::ParseDoc(json, opts, *doc).ok();
}

Result<std::string> Compact(std::string_view json, const DecodeOptions& opts) {
  std::string out;
  out.reserve(json.size());
  Writer w(out);
  Error e = CompactTo(w, json, opts.max_depth);
  if (e) return Unexpected(std::move(e));
  return out;
}

void WipeThreadBuffers() {
  for (auto& doc : detail::Pool()) {
    crypto::Wipe(doc->buf);
    crypto::Wipe(doc->arena);
  }
  crypto::Wipe(detail::ScratchSlot());
  crypto::Wipe(CompactScratch());
}

}  // namespace vn::json
