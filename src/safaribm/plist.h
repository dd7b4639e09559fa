// Property lists: a value model that keeps what a file holds (dictionary key order, integer
// signedness, real width, full-precision dates, string encodings, UIDs), and readers and writers
// of the binary ("bplist00"), XML and the two text forms (OpenStep and GNUstep).
//
// Dictionaries and arrays are held by reference (shared_ptr), as in Foundation: a dictionary
// found inside a tree can be kept and changed in place while the arrays around it are edited.
// Clone() makes a deep copy.
//
// Readers never trust the input: nesting depth, input size, value count and decoded bytes are
// capped (Limits), every length and offset is checked, and a hostile file gives an error that
// answers to ErrMalformed or ErrLimit.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"

namespace vn::plist {

inline const Sentinel ErrMalformed{"plist: not a property list"};
inline const Sentinel ErrLimit{"plist: property list too large or too deeply nested"};
inline const Sentinel ErrUnencodable{"plist: value cannot be written in this format"};

enum class Format : uint8_t { Binary = 1, XML = 2, OpenStep = 3, GNUstep = 4 };
const char* FormatName(Format f);

enum class Type : uint8_t { None, Bool, Integer, Real, Date, Data, String, Uid, Array, Dict };

// How a string was stored. Narrow: binary single-byte string (ASCII; bytes above 0x7F are read
// as Latin-1); Utf16: binary UTF-16 string. Auto: the binary writer picks ASCII when it can.
enum class StrForm : uint8_t { Auto, Narrow, Utf16 };

// Text is UTF-8. UTF-16 strings holding unpaired surrogates keep them as three-byte sequences
// (generalised UTF-8), so binary files round-trip exactly.
struct Str {
  std::string text;
  StrForm form = StrForm::Auto;
  friend bool operator==(const Str&, const Str&) = default;
};

// A signed 64-bit value, or an unsigned one (values from 2^63 up, or stored in the binary
// form's 16-byte integer).
struct Integer {
  uint64_t bits = 0;
  bool is_unsigned = false;
  int64_t Signed() const { return static_cast<int64_t>(bits); }
  friend bool operator==(const Integer&, const Integer&) = default;
};

struct Real {
  double value = 0;
  bool single = false;  // stored as a 4-byte float
  friend bool operator==(const Real& a, const Real& b);
};

// Seconds since 2001-01-01T00:00:00Z, as stored (fractions and far-off years kept).
struct Date {
  double since2001 = 0;
  friend bool operator==(const Date& a, const Date& b);
  static constexpr int64_t kUnixOffset = 978307200;  // 2001-01-01 in Unix seconds
};

struct Uid {
  uint64_t value = 0;
  friend bool operator==(const Uid&, const Uid&) = default;
};

using Data = std::vector<uint8_t>;
class Value;
class Dict;
using Array = std::vector<Value>;
using ArrayPtr = std::shared_ptr<Array>;
using DictPtr = std::shared_ptr<Dict>;

class Value {
 public:
  Value() = default;
  Value(bool b) : v_(b) {}                                // NOLINT
  Value(Integer i) : v_(i) {}                             // NOLINT
  Value(Real r) : v_(r) {}                                // NOLINT
  Value(Date d) : v_(d) {}                                // NOLINT
  Value(Data d) : v_(std::move(d)) {}                     // NOLINT
  Value(Str s) : v_(std::move(s)) {}                      // NOLINT
  Value(Uid u) : v_(u) {}                                 // NOLINT
  Value(ArrayPtr a) : v_(std::move(a)) {}                 // NOLINT
  Value(DictPtr d) : v_(std::move(d)) {}                  // NOLINT
  Value(std::string s) : v_(Str{std::move(s)}) {}         // NOLINT
  Value(std::string_view s) : v_(Str{std::string(s)}) {}  // NOLINT
  Value(const char* s) : v_(Str{std::string(s)}) {}       // NOLINT
  // Plain integers would silently become booleans: use Int/UInt.
  template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) Value(T)
  = delete;
  // Literal integers: Value::Int(3); avoids bool/char surprises of implicit conversions.
  static Value Int(int64_t i) { return Value(Integer{static_cast<uint64_t>(i), false}); }
  static Value UInt(uint64_t u) { return Value(Integer{u, true}); }
  static Value Double(double d) { return Value(Real{d, false}); }
  static Value NewDict();
  static Value NewArray();

  Type type() const { return static_cast<Type>(v_.index()); }
  bool IsNone() const { return v_.index() == 0; }

  // Each gives null when the value is of another type.
  const bool* AsBool() const { return std::get_if<bool>(&v_); }
  const Integer* AsInteger() const { return std::get_if<Integer>(&v_); }
  const Real* AsReal() const { return std::get_if<Real>(&v_); }
  const Date* AsDate() const { return std::get_if<Date>(&v_); }
  const Data* AsData() const { return std::get_if<Data>(&v_); }
  const Str* AsStr() const { return std::get_if<Str>(&v_); }
  const std::string* AsString() const {
    auto s = std::get_if<Str>(&v_);
    return s ? &s->text : nullptr;
  }
  const Uid* AsUid() const { return std::get_if<Uid>(&v_); }
  Array* AsArray() const {
    auto p = std::get_if<ArrayPtr>(&v_);
    return p ? p->get() : nullptr;
  }
  Dict* AsDict() const {
    auto p = std::get_if<DictPtr>(&v_);
    return p ? p->get() : nullptr;
  }
  const ArrayPtr* ArrayRef() const { return std::get_if<ArrayPtr>(&v_); }
  const DictPtr* DictRef() const { return std::get_if<DictPtr>(&v_); }

 private:
  std::variant<std::monostate, bool, Integer, Real, Date, Data, Str, Uid, ArrayPtr, DictPtr> v_;
};

// A dictionary that keeps its entries in file order. Duplicate keys read from a file are kept;
// Find gives the last of them (later entries win, as when a reader builds a map), and Set
// leaves a single entry for the key.
class Dict {
 public:
  struct Entry {
    Str key;
    Value value;
  };
  std::vector<Entry> entries;

  Value* Find(std::string_view key);
  const Value* Find(std::string_view key) const;
  // Replaces the value in place (the first entry of that key keeps its position, others go),
  // or appends a new entry.
  void Set(std::string_view key, Value v);
  // Removes every entry of the key; whether one was there.
  bool Erase(std::string_view key);
  size_t size() const { return entries.size(); }
};

// Structural equality: same types, integer signedness, real width, strings that the binary
// writer would store alike (same text and form; Auto matches the form it would get); reals and
// dates compare by their bits. Nesting depth is bounded by the caller's data.
bool DeepEqual(const Value& a, const Value& b);
// A deep copy: no dictionary or array is shared with the original.
Value Clone(const Value& v);

struct Limits {
  size_t max_input = size_t{512} << 20;      // bytes of encoded input
  int max_depth = 512;                       // nesting of arrays and dictionaries
  uint64_t max_values = uint64_t{64} << 20;  // decoded values (shared binary objects count each time)
  uint64_t max_decoded = uint64_t{1} << 30;  // bytes of decoded strings and data
};

struct Decoded {
  Value root;
  Format format = Format::Binary;
};

// Detects the format and decodes. Errors answer to ErrMalformed or ErrLimit.
Result<Decoded> Decode(std::string_view input, const Limits& limits = {});
Result<Value> DecodeBinary(std::string_view input, const Limits& limits = {});

// A binary property list read in place, for readers that want a few fields of a large file
// without its decoded tree. Open checks the whole object graph as DecodeBinary does (the same
// limits, and the same error for the same input), so it opens exactly when DecodeBinary
// succeeds; objects are then read from the bytes on demand. Objects are named by their number
// in the file; use only numbers this view gave. The input must outlive the view.
class BinaryView {
 public:
  using Ref = uint64_t;
  static Result<BinaryView> Open(std::string_view input, const Limits& limits = {});

  Ref Top() const { return top_; }
  // Never Type::None.
  Type TypeOf(Ref r) const;
  // Members of an array, or entries of a dictionary; 0 for other types.
  size_t Count(Ref r) const;
  Ref Member(Ref array, size_t i) const;
  Ref Key(Ref dict, size_t i) const;
  Ref ValueAt(Ref dict, size_t i) const;
  // The value of a dictionary's last entry whose key is `key` (as Dict::Find), if any.
  std::optional<Ref> Find(Ref dict, std::string_view key) const;
  // The references an array or a dictionary holds, read from its header once: an array's
  // members, or a dictionary's keys followed by its values (the value of key i at Count() + i).
  class Refs {
   public:
    // Members of an array, or entries of a dictionary.
    size_t Count() const { return count_; }
    // References are big-endian numbers of 1 to 8 bytes; the table and the trailer after them
    // let 8 bytes be loaded at once.
    Ref operator[](size_t i) const {
      uint64_t v;
      std::memcpy(&v, at_ + i * width_, sizeof v);
      return __builtin_bswap64(v) >> (64 - 8 * width_);
    }

   private:
    friend class BinaryView;
    const uint8_t* at_ = nullptr;
    size_t count_ = 0;
    int width_ = 1;
  };
  // Empty for other types.
  Refs RefsOf(Ref r) const;
  // Whether a string object's text is `ascii` (a text of ASCII characters only).
  bool TextIs(Ref r, std::string_view ascii) const;
  // A string object's text as the decoder gives it; empty for other types. The view is into the
  // input when the string is stored as ASCII, else into `scratch`.
  std::string_view Text(Ref r, std::string& scratch) const;
  // A boolean object's value; false for other types.
  bool BoolAt(Ref r) const;
  // The object decoded, as DecodeBinary gives it inside the whole.
  Value Decode(Ref r) const;

 private:
  BinaryView() = default;
  // The marker's position, and for containers and strings the position of their first member
  // or byte with their count.
  size_t Offset(Ref r) const;
  size_t Body(Ref r, uint64_t* count) const;

  std::string_view in_;
  Limits limits_;
  int off_size_ = 0, ref_size_ = 0;
  uint64_t num_ = 0, top_ = 0;
  size_t table_ = 0;
};
Result<Value> DecodeXML(std::string_view input, const Limits& limits = {});
// OpenStep or GNUstep; `format` learns which (GNUstep when a typed <*...> value occurs).
Result<Value> DecodeText(std::string_view input, Format* format, const Limits& limits = {});

struct EncodeOptions {
  bool indent = false;  // XML and text forms only
  int max_depth = 512;
};
// Errors answer to ErrUnencodable (a value the format cannot hold, a missing value) or ErrLimit.
Result<std::string> Encode(const Value& root, Format format, const EncodeOptions& opts = {});
Result<std::string> EncodeBinary(const Value& root, const EncodeOptions& opts = {});
Result<std::string> EncodeXML(const Value& root, const EncodeOptions& opts = {});
Result<std::string> EncodeText(const Value& root, Format format, const EncodeOptions& opts = {});

// ---- helpers shared by the codecs ---------------------------------------

// Calendar fields of a date in UTC, seconds floored; false when the year is outside 0..9999
// or the date is not finite.
struct Civil {
  int64_t year;
  int month, day, hour, minute, second;
};
bool DateToCivil(const Date& d, Civil* out);
Date DateFromCivil(const Civil& c);

// UTF-16 code units to generalised UTF-8 and back; lone surrogates are kept.
std::string Utf16ToUtf8(const char16_t* units, size_t n);
std::u16string Utf8ToUtf16(std::string_view s);
// Whether s is well-formed UTF-8 (no surrogate code points).
bool ValidUtf8(std::string_view s);

}  // namespace vn::plist
