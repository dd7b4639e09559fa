/*
 * Gives property-list values their basic operations: equality, deep copy, dictionary access by
 * key, and conversion of dates and text. A dictionary is a plain vector of entries that may hold a
 * key more than once, and Find, Set and Erase each settle what that means. Equality asks whether
 * two values would be stored alike, so doubles go by their bits and strings by text plus stored
 * form. Dates pass between seconds since 2001 and calendar fields by way of day counts from 1970.
 * The UTF converters let malformed text through in a defined way and leave the strict verdict to
 * ValidUtf8.
 */
#include <cmath>
#include <cstring>

#include "safaribm/plist.h"

namespace vn::plist {

const char* FormatName(Format f) {
  switch (f) {
    case Format::Binary:
      return "binary";
    case Format::XML:
      return "xml";
    case Format::OpenStep:
      return "openstep";
    case Format::GNUstep:
      return "gnustep";
  }
  return "unknown";
}

namespace {
// Copies the bytes because reading a double through an integer pointer is undefined behaviour in
// C++.
uint64_t DoubleBits(double d) {
  uint64_t b;
  std::memcpy(&b, &d, 8);
  return b;
}
}  // namespace

// Comparing bits makes a NaN equal to an identical NaN and keeps 0.0 apart from -0.0, the reverse
// of what == on doubles does.
bool operator==(const Real& a, const Real& b) {
  return a.single == b.single && DoubleBits(a.value) == DoubleBits(b.value);
}
bool operator==(const Date& a, const Date& b) { return DoubleBits(a.since2001) == DoubleBits(b.since2001); }

Value Value::NewDict() { return Value(std::make_shared<Dict>()); }
Value Value::NewArray() { return Value(std::make_shared<Array>()); }

Value* Dict::Find(std::string_view key) {
  // Searches backwards so that the last of several entries with the same key counts; testing
  // before decrementing keeps the unsigned index from wrapping, also when there are no entries.
  for (size_t i = entries.size(); i-- > 0;)
    if (entries[i].key.text == key) return &entries[i].value;
  return nullptr;
}

const Value* Dict::Find(std::string_view key) const {
  for (size_t i = entries.size(); i-- > 0;)
    if (entries[i].key.text == key) return &entries[i].value;
  return nullptr;
}

void Dict::Set(std::string_view key, Value v) {
  // Until a match is found, `first` equals the size, which stands for "key absent" below.
  size_t first = entries.size();
  for (size_t i = 0; i < entries.size(); i++)
    if (entries[i].key.text == key) {
      first = i;
      break;
    }
  if (first == entries.size()) {
    entries.push_back(Entry{Str{std::string(key)}, std::move(v)});
    return;
  }
  entries[first].value = std::move(v);
  // The first match keeps its place and takes the new value; later duplicates are squeezed out.
  // Setting a in a, b, a, c leaves a (new), b, c. Without this Find would return the old value of
  // the later duplicate.
  size_t out = first + 1;
  for (size_t i = first + 1; i < entries.size(); i++)
    if (entries[i].key.text != key) {
      if (out != i) entries[out] = std::move(entries[i]);
      out++;
    }
  entries.resize(out);
}

bool Dict::Erase(std::string_view key) {
  size_t out = 0;
  for (size_t i = 0; i < entries.size(); i++)
    if (entries[i].key.text != key) {
      // The test avoids moving an entry onto itself while nothing has been dropped yet.
      if (out != i) entries[out] = std::move(entries[i]);
      out++;
    }
  // Must be read before the resize, which makes the two sizes equal.
  bool found = out != entries.size();
  entries.resize(out);
  return found;
}

namespace {
// The form the binary writer stores a string in: Auto and the stored forms compare equal when
// they would be written the same.
StrForm Effective(const Str& s) {
  if (s.form == StrForm::Utf16) return StrForm::Utf16;
  bool ascii = true;
  for (char c : s.text)
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  if (ascii) return StrForm::Narrow;
  // Non-ASCII text counts as Narrow when that form was asked for and each UTF-16 unit fits in one
  // byte: "é" marked Narrow stays Narrow, while "é" marked Auto becomes Utf16, so the two compare
  // unequal.
  if (s.form == StrForm::Narrow) {
    std::u16string u = Utf8ToUtf16(s.text);
    bool latin1 = true;
    for (char16_t c : u) latin1 = latin1 && c <= 0xFF;
    if (latin1) return StrForm::Narrow;
  }
  return StrForm::Utf16;
}

bool SameStr(const Str& a, const Str& b) { return a.text == b.text && Effective(a) == Effective(b); }
}  // namespace

bool DeepEqual(const Value& a, const Value& b) {
  // The accessors below are dereferenced without a null check, which relies on both values having
  // the same type.
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Type::None:
      return true;
    case Type::Bool:
      return *a.AsBool() == *b.AsBool();
    case Type::Integer:
      return *a.AsInteger() == *b.AsInteger();
    case Type::Real:
      return *a.AsReal() == *b.AsReal();
    case Type::Date:
      return *a.AsDate() == *b.AsDate();
    case Type::Data:
      return *a.AsData() == *b.AsData();
    case Type::String:
      return SameStr(*a.AsStr(), *b.AsStr());
    case Type::Uid:
      return *a.AsUid() == *b.AsUid();
    case Type::Array: {
      const Array& x = *a.AsArray();
      const Array& y = *b.AsArray();
      // Two values may share one container; then there is nothing to compare.
      if (&x == &y) return true;
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); i++)
        if (!DeepEqual(x[i], y[i])) return false;
      return true;
    }
    case Type::Dict: {
      const Dict& x = *a.AsDict();
      const Dict& y = *b.AsDict();
      if (&x == &y) return true;
      if (x.size() != y.size()) return false;
      // Entries are compared position by position, so the same pairs in another order are unequal.
      for (size_t i = 0; i < x.size(); i++)
        if (!SameStr(x.entries[i].key, y.entries[i].key) || !DeepEqual(x.entries[i].value, y.entries[i].value))
          return false;
      return true;
    }
  }
  return false;
}

// Makes a new container at each level by recursion, keeping order and duplicate keys, so adding or
// removing entries in the copy leaves the source alone.
Value Clone(const Value& v) {
  if (const Array* a = v.AsArray()) {
    auto out = std::make_shared<Array>();
    out->reserve(a->size());
    for (const Value& e : *a) out->push_back(Clone(e));
    return Value(std::move(out));
  }
  if (const Dict* d = v.AsDict()) {
    auto out = std::make_shared<Dict>();
    out->entries.reserve(d->size());
    for (const auto& e : d->entries) out->entries.push_back(Dict::Entry{e.key, Clone(e.value)});
    return Value(std::move(out));
  }
  return v;
}

// ---- calendar -----------------------------------------------------------

namespace {
// Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's algorithms).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Years are counted from March, which puts the leap day at the end; January and February belong
  // to the year before.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // (153 * month + 2) / 5 is the number of days before a month counted from March: 0 for March, 31
  // for April, 306 for January.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}
void CivilFromDays(int64_t z, int64_t* y, int* m, int* d) {
  z += 719468;
  // Subtracting 146096 first makes the division round down for negative values: -1 falls in era
  // -1, as its day 146096.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // The corrections take leap days out before dividing by 365. On the last day of an era, 146096,
  // they give (146096 - 100 + 4 - 1) / 365 = 399; without the last term it would be 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = yoe + era * 400 + (*m <= 2);
}
}  // namespace

bool DateToCivil(const Date& d, Civil* out) {
  if (!std::isfinite(d.since2001)) return false;
  // Years 0..9999 lie well within +-4e11 seconds of 2001.
  if (std::fabs(d.since2001) > 4e11) return false;
  // Rounds down, so a fraction of a second is dropped towards the past, also before 2001.
  int64_t secs = static_cast<int64_t>(std::floor(d.since2001)) + Date::kUnixOffset;
  // Rounds the day down for times before 1970: -1 second gives day -1 and a remainder of 86399,
  // which is 23:59:59. Plain division would give day 0 and a negative time.
  int64_t days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
  int64_t rem = secs - days * 86400;
  CivilFromDays(days, &out->year, &out->month, &out->day);
  out->hour = static_cast<int>(rem / 3600);
  out->minute = static_cast<int>(rem / 60 % 60);
  out->second = static_cast<int>(rem % 60);
  // `out` is already filled in when an out-of-range year makes this false.
  return out->year >= 0 && out->year <= 9999;
}

// The reverse of DateToCivil, to whole seconds; the fields are not checked for range here.
Date DateFromCivil(const Civil& c) {
  int64_t days = DaysFromCivil(c.year, c.month, c.day);
  int64_t secs = days * 86400 + c.hour * 3600 + c.minute * 60 + c.second;
  return Date{static_cast<double>(secs - Date::kUnixOffset)};
}

// ---- text encodings -----------------------------------------------------

namespace {
// Surrogate values are not refused: they take the three-byte branch like other code points below
// 0x10000.
void PutUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}
}  // namespace

std::string Utf16ToUtf8(const char16_t* u, size_t n) {
  std::string out;
  out.reserve(n);
  for (size_t i = 0; i < n; i++) {
    uint32_t c = u[i];
    // A surrogate without its partner is passed on alone and becomes three bytes, which
    // Utf8ToUtf16 turns back into the same unit but ValidUtf8 rejects.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
      // For example D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (u[i + 1] - 0xDC00);
      i++;
    }
    PutUtf8(out, c);
  }
  return out;
}

std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size();
  for (size_t i = 0; i < n;) {
    uint32_t c = p[i];
    size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    // A sequence cut off by the end of the input is not ok, and the check also keeps the loop
    // below from reading past it.
    bool ok = len != 0 && i + len <= n;
    for (size_t k = 1; ok && k < len; k++) ok = (p[i + k] & 0xC0) == 0x80;
    uint32_t cp;
    if (!ok) {
      cp = 0xFFFD;  // not UTF-8: one replacement character per byte
      len = 1;
    } else if (len == 1) {
      cp = c;
    } else if (len == 2) {
      cp = ((c & 0x1F) << 6) | (p[i + 1] & 0x3F);
    } else if (len == 3) {
      cp = ((c & 0x0F) << 12) | ((p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F);
    } else {
      cp = ((c & 0x07) << 18) | ((p[i + 1] & 0x3F) << 12) | ((p[i + 2] & 0x3F) << 6) | (p[i + 3] & 0x3F);
      if (cp > 0x10FFFF) cp = 0xFFFD;
    }
    i += len;
    if (cp >= 0x10000) {
      // The reverse of the pairing in Utf16ToUtf8: 0x1F600 leaves 0xF600, which splits into D83D
      // and DE00.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

// Stricter than Utf8ToUtf16: overlong forms, encoded surrogates and values above 0x10FFFF fail
// too. Empty text is valid.
bool ValidUtf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size();
  for (size_t i = 0; i < n;) {
    unsigned char c = p[i];
    if (c < 0x80) {
      i++;
      continue;
    }
    size_t len;
    uint32_t cp, min;
    if ((c & 0xE0) == 0xC0) {
      len = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, cp = c & 0x07, min = 0x10000;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (size_t k = 1; k < len; k++) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // `min` is the smallest value that needs this many bytes, so C0 80, an overlong zero, fails.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

}  // namespace vn::plist
