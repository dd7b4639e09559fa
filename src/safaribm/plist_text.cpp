// The text forms. OpenStep: dictionaries { key = value; }, arrays ( a, b ), strings quoted or
// bare, data <0fbd 77>; every scalar is a string. GNUstep adds typed scalars: <*I12>, <*R1.5>,
// <*BY>/<*BN> and <*D2025-03-14 09:15:02 +0000>.
#include <charconv>
#include <cstring>

#include "safaribm/plist.h"
#include "safaribm/plist_internal.h"

namespace vn::plist {

namespace {

// The reader ends a bare string at the first byte outside this set and the writer quotes a string
// holding such a byte, so one test must serve both. Bytes of 0x80 and above fall outside it, so
// non-ASCII text has to be quoted.
bool Unquoted(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         c == '/' || c == ':' || c == '.' || c == '-';
}

// Returns -1 for anything but a hex digit, so callers test the sign before using the value.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Recursive-descent reader over one cursor, i_. The parsing methods return false on failure and
// leave the reason in err_, which Run hands back. Parse, String and DataValue expect white space
// to be skipped already and the cursor to stand on the first byte of their token.
class TextReader {
 public:
  TextReader(std::string_view in, const Limits& lim) : s_(in), lim_(lim) {}

  Result<Value> Run(Format* format) {
    if (s_.size() > lim_.max_input) return Unexpected(Errorf("%w: text: %d bytes", ErrLimit, s_.size()));
    // The cursor steps over a byte order mark, but positions in error messages still count its
    // three bytes.
    if (s_.starts_with("\xEF\xBB\xBF")) i_ = 3;
    // Checking the whole input up front lets the string code copy bytes through, and size a
    // character from its lead byte, without validating again.
    if (!ValidUtf8(s_)) return Unexpected(Errorf("%w: text: not UTF-8", ErrMalformed));
    Value v;
    if (!Space()) return Unexpected(err_);
    if (i_ >= s_.size()) return Unexpected(Errorf("%w: text: empty", ErrMalformed));
    if (!Parse(&v, 0) || !Space()) return Unexpected(err_);
    if (i_ != s_.size()) return Unexpected(Errorf("%w: text: data after the value at byte %d", ErrMalformed, i_));
    // Written only on success, and format may be null. A document with no typed scalar reports
    // OpenStep, since nothing in it tells the two forms apart.
    if (format) *format = typed_ ? Format::GNUstep : Format::OpenStep;
    return v;
  }

 private:
  // Keeps the first failure, so a caller further up cannot overwrite the most precise position.
  // The constant false lets callers write return Fail(...).
  bool Fail(const Sentinel& s, const char* what) {
    if (!err_) err_ = Errorf("%w: text: %s at byte %d", s, what, i_);
    return false;
  }

  // Skips white space and comments.
  bool Space() {
    // Reaching the end of input is not an error here; the one failure is a block comment that
    // never closes. A line comment stops before its line break, which the next pass skips.
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
        i_++;
      } else if (c == '/' && i_ + 1 < s_.size() && s_[i_ + 1] == '/') {
        while (i_ < s_.size() && s_[i_] != '\n' && s_[i_] != '\r') i_++;
      } else if (c == '/' && i_ + 1 < s_.size() && s_[i_ + 1] == '*') {
        size_t end = s_.find("*/", i_ + 2);
        if (end == std::string_view::npos) return Fail(ErrMalformed, "unterminated comment");
        i_ = end + 2;
      } else {
        // A lone slash also ends up here, because it can begin a bare string such as /usr/lib.
        break;
      }
    }
    return true;
  }

  bool Expect(char c) {
    if (!Space()) return false;
    if (i_ >= s_.size() || s_[i_] != c) return Fail(ErrMalformed, "unexpected character");
    i_++;
    return true;
  }

  // The root has depth 0 and each child one more, scalars included. With max_depth 0, ( ) is
  // accepted but ( a ) fails, because a is read at depth 1.
  bool Parse(Value* out, int depth) {
    if (depth > lim_.max_depth) return Fail(ErrLimit, "nested too deeply");
    if (i_ >= s_.size()) return Fail(ErrMalformed, "unexpected end");
    char c = s_[i_];
    if (c == '{') {
      i_++;
      auto d = std::make_shared<Dict>();
      for (;;) {
        if (!Space()) return false;
        if (i_ < s_.size() && s_[i_] == '}') {
          i_++;
          break;
        }
        std::string key;
        // Keys take the same quoted or bare forms as string values, but not data or typed forms.
        if (!String(&key)) return false;
        if (!Expect('=') || !Space()) return false;
        Value v;
        if (!Parse(&v, depth + 1)) return false;
        // The semicolon is required after the last entry too.
        if (!Expect(';')) return false;
        // Entries keep their source order and are appended without looking for an equal key.
        d->entries.push_back(Dict::Entry{Str{std::move(key)}, std::move(v)});
      }
      *out = Value(std::move(d));
      return true;
    }
    if (c == '(') {
      i_++;
      auto a = std::make_shared<Array>();
      if (!Space()) return false;
      // The empty array is handled before the loop, because the loop begins by requiring a value.
      if (i_ < s_.size() && s_[i_] == ')') {
        i_++;
      } else {
        for (;;) {
          Value v;
          if (!Space() || !Parse(&v, depth + 1)) return false;
          a->push_back(std::move(v));
          if (!Space()) return false;
          if (i_ < s_.size() && s_[i_] == ',') {
            i_++;
            if (!Space()) return false;
            // One trailing comma is allowed: ( a, ) gives one element. In ( , ) the comma is met
            // where a value must start, so it fails.
            if (i_ < s_.size() && s_[i_] == ')') {
              i_++;
              break;
            }
            continue;
          }
          if (i_ < s_.size() && s_[i_] == ')') {
            i_++;
            break;
          }
          return Fail(ErrMalformed, "expected , or )");
        }
      }
      *out = Value(std::move(a));
      return true;
    }
    if (c == '<') {
      // The second byte decides: <* starts a typed scalar, any other < starts data.
      if (i_ + 1 < s_.size() && s_[i_ + 1] == '*') return Typed(out);
      return DataValue(out);
    }
    std::string str;
    if (!String(&str)) return false;
    *out = Value(Str{std::move(str)});
    return true;
  }

  bool String(std::string* out) {
    if (i_ >= s_.size()) return Fail(ErrMalformed, "unexpected end");
    char q = s_[i_];
    if (q == '"' || q == '\'') return Quoted(q, out);
    size_t start = i_;
    while (i_ < s_.size() && Unquoted(s_[i_])) i_++;
    // An empty run has to fail, or a stray byte such as ) would pass as an empty string.
    if (i_ == start) return Fail(ErrMalformed, "unexpected character");
    out->assign(s_.substr(start, i_ - start));
    return true;
  }

  bool Quoted(char q, std::string* out) {
    i_++;
    // Holds UTF-16 units from consecutive escapes until plain text or the closing quote forces
    // them out. For \Ud83d\Ude00 both units are converted in one call and give the single
    // character U+1F600; converted one at a time they would be two lone halves.
    std::u16string units;
    // Plain runs are copied as UTF-8; escapes go through UTF-16 so surrogate pairs join up.
    auto flush = [&] {
      if (!units.empty()) {
        *out += Utf16ToUtf8(units.data(), units.size());
        units.clear();
      }
    };
    for (;;) {
      if (i_ >= s_.size()) return Fail(ErrMalformed, "unterminated string");
      char c = s_[i_++];
      if (c == q) break;
      if (c != '\\') {
        // Pending escapes must go out before this byte, or the text would change order.
        flush();
        *out += c;
        continue;
      }
      if (i_ >= s_.size()) return Fail(ErrMalformed, "unterminated string");
      char e = s_[i_++];
      switch (e) {
        case 'a':
          units += u'\a';
          break;
        case 'b':
          units += u'\b';
          break;
        case 'f':
          units += u'\f';
          break;
        case 'n':
          units += u'\n';
          break;
        case 'r':
          units += u'\r';
          break;
        case 't':
          units += u'\t';
          break;
        case 'v':
          units += u'\v';
          break;
        case 'U':
        case 'u': {
          // Takes one to four hex digits and stops early at any other byte, so \U41 before a space
          // gives 0x41, the letter A.
          uint32_t v = 0;
          int n = 0;
          while (n < 4 && i_ < s_.size() && HexValue(s_[i_]) >= 0) v = v * 16 + HexValue(s_[i_++]), n++;
          if (n == 0) return Fail(ErrMalformed, "bad \\U escape");
          units += static_cast<char16_t>(v);
          break;
        }
        default:
          if (e >= '0' && e <= '7') {
            // One to three octal digits: \101 gives 1*64 + 0*8 + 1 = 65, the letter A. The
            // largest, \777, is 511 and fits one UTF-16 unit.
            uint32_t v = static_cast<uint32_t>(e - '0');
            for (int n = 1; n < 3 && i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '7'; n++)
              v = v * 8 + static_cast<uint32_t>(s_[i_++] - '0');
            units += static_cast<char16_t>(v);
          } else {
            flush();
            // Any other escaped character stands for itself (\\ \" \' and the rest).
            i_--;
            // The lead byte gives the length of the UTF-8 character, so 0xC3 copies two bytes. The
            // cursor was moved back onto that byte just above.
            size_t len = 1;
            unsigned char b = static_cast<unsigned char>(e);
            if (b >= 0xF0)
              len = 4;
            else if (b >= 0xE0)
              len = 3;
            else if (b >= 0xC0)
              len = 2;
            out->append(s_.substr(i_, len));
            i_ += len;
          }
      }
    }
    flush();
    return true;
  }

  bool DataValue(Value* out) {
    i_++;
    Data d;
    // The high half of a byte waiting for its partner, or -1 when none is. It survives white
    // space, so <0 f> is the single byte 0x0f, and <> is empty data.
    int hi = -1;
    for (;;) {
      if (i_ >= s_.size()) return Fail(ErrMalformed, "unterminated data");
      char c = s_[i_++];
      if (c == '>') break;
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
      int v = HexValue(c);
      if (v < 0) return Fail(ErrMalformed, "bad data");
      if (hi < 0) {
        hi = v;
      } else {
        d.push_back(static_cast<uint8_t>(hi << 4 | v));
        hi = -1;
      }
    }
    if (hi >= 0) return Fail(ErrMalformed, "odd number of hex digits");
    *out = Value(std::move(d));
    return true;
  }

  // The cursor enters on the < and the type letter follows the star. Everything up to the next >
  // is the body.
  bool Typed(Value* out) {
    i_ += 2;
    if (i_ >= s_.size()) return Fail(ErrMalformed, "unterminated typed value");
    char t = s_[i_++];
    size_t end = s_.find('>', i_);
    if (end == std::string_view::npos) return Fail(ErrMalformed, "unterminated typed value");
    std::string_view body = s_.substr(i_, end - i_);
    // The cursor moves past the > before the body is parsed, so errors in the body report the
    // position just after it.
    i_ = end + 1;
    // Setting this before the body is checked does no harm, as a bad body fails the whole Run and
    // the format is then not reported.
    typed_ = true;
    switch (t) {
      case 'I': {
        Integer v;
        if (!ParseInteger(body, &v)) return Fail(ErrMalformed, "bad integer");
        *out = Value(v);
        return true;
      }
      case 'R': {
        double d;
        if (!ParseReal(body, &d)) return Fail(ErrMalformed, "bad real");
        *out = Value::Double(d);
        return true;
      }
      case 'B':
        if (body == "Y" || body == "N") {
          *out = Value(body == "Y");
          return true;
        }
        return Fail(ErrMalformed, "bad boolean");
      case 'D': {
        Date d;
        if (!ParseDate(Trim(body), &d)) return Fail(ErrMalformed, "bad date");
        *out = Value(d);
        return true;
      }
      default:
        return Fail(ErrMalformed, "unknown typed value");
    }
  }

  // YYYY-MM-DD HH:MM:SS +ZZZZ
  static bool ParseDate(std::string_view s, Date* out) {
    // With the length fixed at 25 and the separators in place, the fixed offsets below stay in
    // bounds: date at 0, time at 11, sign at 20, zone digits at 21 to 24.
    if (s.size() != 25 || s[4] != '-' || s[7] != '-' || s[10] != ' ' || s[13] != ':' || s[16] != ':' || s[19] != ' ' ||
        (s[20] != '+' && s[20] != '-'))
      return false;
    // Rebuilt in the XML form, for example 2025-03-14T09:15:02Z, so that ParseXmlDate does the
    // parsing of date and time. The zone is applied afterwards.
    std::string iso = std::string(s.substr(0, 10)) + "T" + std::string(s.substr(11, 8)) + "Z";
    if (!ParseXmlDate(iso, out)) return false;
    int zh = 0, zm = 0;
    for (int k = 21; k < 25; k++)
      if (s[k] < '0' || s[k] > '9') return false;
    zh = (s[21] - '0') * 10 + (s[22] - '0');
    zm = (s[23] - '0') * 10 + (s[24] - '0');
    if (zh > 23 || zm > 59) return false;
    double off = zh * 3600.0 + zm * 60.0;
    // The text holds local time, so a zone ahead of UTC is subtracted. With +0130 the offset is
    // 5400 seconds and 09:15:02 becomes 07:45:02 UTC.
    out->since2001 -= s[20] == '+' ? off : -off;
    return true;
  }

  // A view, so the caller's buffer must stay alive until Run returns.
  std::string_view s_;
  size_t i_ = 0;
  const Limits& lim_;
  bool typed_ = false;
  Error err_;
};

// ---- writer ---------------------------------------------------------------

class TextWriter {
 public:
  // The options are held by reference and must outlive the writer.
  TextWriter(Format f, const EncodeOptions& o) : gnustep_(f == Format::GNUstep), opts_(o) {}

  // Moves the output buffer out, so a writer serves for one call.
  Result<std::string> Run(const Value& root) {
    VN_CHECK(Write(root, 0));
    out_ += '\n';
    return std::move(out_);
  }

 private:
  Error NotHere(const char* what) {
    return Errorf("%w: %s: %s", ErrUnencodable, gnustep_ ? "gnustep" : "openstep", what);
  }

  // Does nothing in compact output, so callers that need a separator there must add it themselves.
  void Newline(int depth) {
    if (!opts_.indent) return;
    out_ += '\n';
    out_.append(static_cast<size_t>(depth), '\t');
  }

  void String(std::string_view s) {
    // An empty string needs quotes, as the reader rejects an empty bare run.
    bool bare = !s.empty();
    for (char c : s)
      if (!Unquoted(c)) {
        bare = false;
        break;
      }
    // A bare string that begins like a comment would be skipped as one when read back.
    if (s.starts_with("//") || s.starts_with("/*")) bare = false;
    if (bare) {
      out_ += s;
      return;
    }
    out_ += '"';
    // Read as unsigned bytes, so that 0x80 and above do not turn negative and match the
    // control-character test.
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    for (size_t i = 0; i < s.size(); i++) {
      unsigned char c = p[i];
      switch (c) {
        case '"':
          out_ += "\\\"";
          break;
        case '\\':
          out_ += "\\\\";
          break;
        case '\n':
          out_ += "\\n";
          break;
        case '\t':
          out_ += "\\t";
          break;
        case '\r':
          out_ += "\\r";
          break;
        default:
          if (c < 0x20 || c == 0x7F) {
            char buf[8];
            // Four digits are always written because the reader takes up to four. Byte 0x01
            // followed by the letter a becomes \U0001a, and the a stays separate.
            std::snprintf(buf, sizeof buf, "\\U%04x", c);
            out_ += buf;
          } else if (c == 0xED && i + 2 < s.size() && p[i + 1] >= 0xA0) {
            // An unpaired surrogate kept from a UTF-16 string.
            uint32_t u = 0xD000 | ((p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F);
            // Bytes ED A0 BD give 0xD000 | 0x800 | 0x3D = 0xD83D. A second byte below 0xA0 belongs
            // to an ordinary character up to U+D7FF, which is copied unchanged.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\U%04x", u);
            out_ += buf;
            // The loop's own step accounts for the third byte.
            i += 2;
          } else {
            out_ += static_cast<char>(c);
          }
      }
    }
    out_ += '"';
  }

  // The first switch handles the types both formats share, the second those needing a typed form.
  // Depth counts from 0 at the root, as in the reader. On failure out_ may already hold part of
  // the text.
  Error Write(const Value& v, int depth) {
    if (depth > opts_.max_depth) return Errorf("%w: nested too deeply", ErrLimit);
    switch (v.type()) {
      case Type::None:
        return Errorf("%w: missing value", ErrUnencodable);
      case Type::String:
        String(v.AsStr()->text);
        return Error();
      case Type::Data: {
        static const char kHex[] = "0123456789abcdef";
        out_ += '<';
        const Data& d = *v.AsData();
        for (size_t i = 0; i < d.size(); i++) {
          // A space after every four bytes is for legibility; the reader skips it.
          if (i > 0 && i % 4 == 0) out_ += ' ';
          out_ += kHex[d[i] >> 4];
          out_ += kHex[d[i] & 15];
        }
        out_ += '>';
        return Error();
      }
      case Type::Array: {
        const Array& a = *v.AsArray();
        out_ += '(';
        for (size_t i = 0; i < a.size(); i++) {
          Newline(depth + 1);
          VN_CHECK(Write(a[i], depth + 1));
          // No comma follows the last element. With indentation the line break separates elements,
          // so the comma needs no space.
          if (i + 1 < a.size()) out_ += opts_.indent ? "," : ", ";
        }
        if (!a.empty()) Newline(depth);
        out_ += ')';
        return Error();
      }
      case Type::Dict: {
        const Dict& d = *v.AsDict();
        out_ += '{';
        for (size_t i = 0; i < d.size(); i++) {
          // Compact output gives {a = 1; b = 2;}, with the space placed only between entries.
          if (opts_.indent)
            Newline(depth + 1);
          else if (i > 0)
            out_ += ' ';
          String(d.entries[i].key.text);
          out_ += " = ";
          VN_CHECK(Write(d.entries[i].value, depth + 1));
          out_ += ';';
        }
        // An empty dictionary stays on one line as {}.
        if (d.size() > 0) Newline(depth);
        out_ += '}';
        return Error();
      }
      default:
        break;
    }
    // OpenStep has no typed scalars, so these values are refused rather than silently turned into
    // strings.
    if (!gnustep_) return NotHere("only strings, data, arrays and dictionaries");
    switch (v.type()) {
      case Type::Bool:
        out_ += *v.AsBool() ? "<*BY>" : "<*BN>";
        return Error();
      case Type::Integer:
        out_ += "<*I" + FormatInteger(*v.AsInteger()) + ">";
        return Error();
      case Type::Real:
        out_ += "<*R" + FormatReal(v.AsReal()->value) + ">";
        return Error();
      case Type::Date: {
        Civil c;
        if (!DateToCivil(*v.AsDate(), &c)) return NotHere("date out of range");
        char buf[48];
        // The zone is written as +0000, so the reader's offset is zero when the text is read back.
        std::snprintf(buf, sizeof buf, "<*D%04d-%02d-%02d %02d:%02d:%02d +0000>", static_cast<int>(c.year), c.month,
                      c.day, c.hour, c.minute, c.second);
        out_ += buf;
        return Error();
      }
      default:
        return NotHere("no form for this value");
    }
  }

  bool gnustep_;
  const EncodeOptions& opts_;
  std::string out_;
};

}  // namespace

// Each call gets its own reader, so no cursor or error carries over. Pass a null format if the
// detected form is not needed.
Result<Value> DecodeText(std::string_view input, Format* format, const Limits& limits) {
  return TextReader(input, limits).Run(format);
}

// Other formats are turned away here because the writer treats everything except GNUstep as
// OpenStep.
Result<std::string> EncodeText(const Value& root, Format format, const EncodeOptions& opts) {
  if (format != Format::OpenStep && format != Format::GNUstep)
    return Unexpected(Errorf("%w: not a text format", ErrUnencodable));
  return TextWriter(format, opts).Run(root);
}

}  // namespace vn::plist
