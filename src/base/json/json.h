// The JSON layer: one reader, one writer and a binder that gives every record the same rules.
//
// A record declares its members once, in the order they are written:
//
//   struct Head {
//     std::string Collection;
//     uint64_t Seq = 0;
//     std::array<uint8_t, 32> Prev{};
//     uint32_t Epoch = 0;
//     std::vector<uint8_t> Sig;
//     static constexpr auto kJsonFields = std::make_tuple(
//         vn::json::Field("Collection", &Head::Collection),
//         vn::json::Field("Seq", &Head::Seq),
//         vn::json::Field("Prev", &Head::Prev),
//         vn::json::Field("Epoch", &Head::Epoch, vn::json::kOmitEmpty),
//         vn::json::Field("Sig", &Head::Sig));
//   };
//
//   vn::Result<std::string> bytes = vn::json::Encode(head);
//   vn::Result<Head> back = vn::json::Decode<Head>(*bytes);
//
// Writing (compact, no spaces, no newline):
// - members in declared order; a member with kOmitEmpty is left out when empty (below);
// - text: '"' and '\\' escaped; \n \r \t; other control characters as \u00XX (lower-case
//   hex, so \b and \f are \u0008 and \u000c); '<' '>' '&' as \u003c \u003e \u0026; U+2028
//   and U+2029 as \u2028 \u2029; each invalid UTF-8 byte as \ufffd; all else raw;
//   (WriteOptions can also escape '/' and refuse invalid UTF-8 instead);
// - integers in decimal; floating point in the shortest form that reads back exactly
//   ("1e+21", "1e-7" beyond [1e-6, 1e21)); NaN and infinities fail with ErrUnsupported;
// - enums as their integer value;
// - std::vector<uint8_t> (byte strings) as standard Base64 with padding;
// - std::array<uint8_t, N> (and any std::array<T, N>) as an array of N values;
// - vn::Time as RFC 3339 text (base/time.h); the zero Time as "0001-01-01T00:00:00Z";
// - std::map<std::string, T> as an object sorted by key (byte order);
// - std::map<integer, T> as an object keyed by the decimal numbers, sorted as texts
//   ("10" before "9");
// - Raw as its JSON text made compact; Value as the value it holds.
//
// Null and empty (an unset list or record is written as null):
// - a list (std::vector<T>), a map or a byte string that is empty is written as null, since
//   an empty one and one never set are the same value here. Give the field kEmptyNotNull to
//   write [] / {} / "" instead. Where "unset" and "empty" must both survive a round trip, use
//   std::optional<std::vector<T>> (unset: null; set and empty: []);
// - a record member that can be unset is std::optional<Record> (or std::unique_ptr<Record>):
//   unset is written as null. A plain Record member is always written as an object;
// - std::optional<T> of anything: unset is null;
// - Raw with empty text is null; a Value of kind null is null.
// - kOmitEmpty leaves the member out for: empty text, 0, false, an empty list, map or byte
//   string, an unset optional/unique_ptr, an empty Raw, a null Value, and any type with a
//   `bool IsZero() const` that answers true (vn::Time: the zero Time). A plain record or a
//   std::array is never left out (unless it has IsZero).
//
// Reading (Decode):
// - exactly one JSON value, white space around it allowed; anything after it fails with
//   ErrSyntax; nesting deeper than DecodeOptions::max_depth (10,000) fails with ErrDepth
//   (records that contain themselves, such as a node with a list of child nodes, are bound
//   by recursion: give them a smaller max_depth); number literals beyond the double range
//   (1e400) are refused as syntax errors;
// - member names match a declared field exactly or, failing that, without regard to ASCII
//   letter case (DecodeOptions::case_sensitive turns the fallback off);
// - undeclared members are ignored, or kept in the record's Unknown field if it has one;
// - a repeated member is read again in order, so the last one wins;
// - null leaves text, numbers, bools, Times, plain records and arrays as they were (the empty
//   value in a fresh Decode), and resets lists, maps, byte strings, optionals and Values to
//   empty/unset; Raw reads null as the text "null" (so "absent" and "null" differ there);
// - a value of the wrong JSON type fails with ErrType, naming the member path; a number that
//   is not an integer or does not fit the integer type fails with ErrRange (also ErrType);
// - integers are exact over the full int64 and uint64 ranges;
// - byte strings read standard Base64 with padding (line breaks ignored), or an array of
//   numbers 0..255; bad Base64 fails with ErrBase64;
// - std::array<T, N> needs exactly N elements (ErrLength, also ErrType);
// - Time reads RFC 3339 text (ErrBadTime from base/time.h, wrapped with the path);
// - invalid UTF-8 inside strings (and lone \u surrogate escapes) read as U+FFFD, one per
//   bad byte, as the writer does;
// - a map reads each member into a fresh value and adds it, keeping entries it already had;
//   integer map keys are decimal text with an optional sign (others fail with ErrType);
//   a list is replaced; a record or optional that is already set is read into; an Unknown
//   catch-all holds the undeclared members of the last object read.
//
// Field options: kOmitEmpty, kEmptyNotNull, kRequired (absent or null fails with
// ErrMissing; checked for the record's own fields and those of embedded records alike, the
// path naming the member without the embedding). Unknown(&T::member)
// declares a catch-all of type Extra that keeps the record's undeclared members (written back
// after the declared ones, in their order, leaving out any whose name a declared member has).
// A record read and written back is byte-for-byte the same when its input was compact,
// escaped as the writer escapes, and had its declared members first in declared order.
// Embed(&T::member) writes a nested record's members inline and reads them from the same
// object (own members win over embedded ones of the same name).
//
// A type whose JSON form does not fit a field table provides its own, and it takes
// precedence over everything above:
//   vn::Error ToJson(vn::json::Writer& w) const;   // write exactly one value
//   vn::Error FromJson(const vn::json::Value& v);  // or:
//   vn::Error FromJson(std::string_view json);     // the member's exact JSON text
// FromJson is not called for null (the value is left as it was). Errors from the hooks are
// returned unchanged. Hooks may call Encode/Decode themselves.
//
// All entry points may be used from several threads at once (buffers are per thread).
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/time.h"

namespace vn::json {

// ---- errors ----------------------------------------------------------------

// The input is not one well-formed JSON value (SyntaxError gives the offset).
inline const Sentinel ErrSyntax{"json: syntax error"};
// Nesting deeper than the cap; also a syntax error.
inline const Sentinel ErrDepth{"json: exceeded max depth", &ErrSyntax};
// Input of 1 GiB or more.
inline const Sentinel ErrTooLarge{"json: input too large"};
// A value of the wrong JSON type for its target (DecodeError gives the path).
inline const Sentinel ErrType{"json: cannot read value into target type"};
// A number that is not an integer or does not fit the target integer or float type.
inline const Sentinel ErrRange{"json: number out of range", &ErrType};
// A fixed-length array with the wrong number of elements.
inline const Sentinel ErrLength{"json: wrong array length", &ErrType};
// A byte string that is not standard Base64 with padding.
inline const Sentinel ErrBase64{"json: illegal base64 data"};
// A kRequired member that is absent or null.
inline const Sentinel ErrMissing{"json: missing required member"};
// A value that has no JSON form (NaN, infinity, invalid Raw text, bad number text).
inline const Sentinel ErrUnsupported{"json: unsupported value"};

// Syntax errors: "json: <what> at offset <n>"; answers to ErrSyntax (and ErrDepth when the
// nesting cap was hit).
class SyntaxError final : public ErrorNode {
 public:
  SyntaxError(std::string what, size_t offset, bool depth = false)
      : what(std::move(what)), offset(offset), depth(depth) {}
  std::string Message() const override;
  bool Matches(const Sentinel& target) const override;
  std::string what;
  size_t offset;
  bool depth;
};

// Binding errors with the member path, e.g.
// "json: cannot read string into uint64 at Trusted.Seq". `kind` is ErrType, ErrRange,
// ErrLength, ErrBase64 or ErrMissing, and the error answers to it.
class DecodeError final : public ErrorNode {
 public:
  DecodeError(const Sentinel& kind, std::string detail, std::string path)
      : kind(&kind), detail(std::move(detail)), path(std::move(path)) {}
  std::string Message() const override;
  bool Matches(const Sentinel& target) const override;
  const Sentinel* kind;
  std::string detail;  // "cannot read string into uint64"
  std::string path;    // "Trusted.Seq", "nodes[3].id", "Keys.5"; empty at the top level
};

// ---- options -----------------------------------------------------------------

inline constexpr unsigned kOmitEmpty = 1u << 0;     // leave out when empty (see above)
inline constexpr unsigned kEmptyNotNull = 1u << 1;  // write an empty list/map/bytes as []/{}/""
inline constexpr unsigned kRequired = 1u << 2;      // absent or null fails with ErrMissing

struct DecodeOptions {
  int max_depth = 10000;        // deepest nesting of arrays and objects accepted
  bool case_sensitive = false;  // true: member names must match exactly
  bool wipe = false;            // the input holds secrets: zero the reader's copies of it when done
};

// ---- DOM ---------------------------------------------------------------------

class Value;

// Exact JSON text of one value. Reading keeps the member's bytes as they came (null reads as
// "null"; an absent member leaves it empty); writing makes it compact with the writer's
// escaping (empty text writes null). Text that is not one JSON value fails to write.
struct Raw {
  std::string text;
  // The text is this package's own output (what Encode gave), compact already: writing copies
  // it as it is instead of checking and compacting it again. Equality goes by the text alone.
  bool encoded = false;
  bool empty() const { return text.empty(); }
  friend bool operator==(const Raw& a, const Raw& b) { return a.text == b.text; }
};

// A JSON value that keeps everything: object members in order (duplicates too), numbers as
// their exact text (so any integer survives), strings as (valid UTF-8) text.
class Value {
 public:
  enum class Kind : uint8_t { Null, Bool, Number, String, Array, Object };
  struct Member;

  Value() = default;
  Value(std::nullptr_t) {}                        // NOLINT
  Value(bool b) : kind_(Kind::Bool), bool_(b) {}  // NOLINT
  template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>) Value(I i)
      : kind_(Kind::Number), text_(IntText(i)) {}  // NOLINT
  // Non-finite numbers have no JSON form: writing such a Value fails with ErrUnsupported.
  Value(double d);                                      // NOLINT
  Value(std::string s);                                 // NOLINT; invalid UTF-8 is kept and written as \ufffd
  Value(std::string_view s) : Value(std::string(s)) {}  // NOLINT
  Value(const char* s) : Value(std::string(s)) {}       // NOLINT
  static Value Array(std::vector<Value> items = {});
  static Value Object(std::vector<Member> members = {});
  // A number from its JSON literal text; text that is not a JSON number fails (ErrSyntax).
  static Result<Value> Number(std::string_view literal);

  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;
  ~Value();

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::Null; }
  bool is_bool() const { return kind_ == Kind::Bool; }
  bool is_number() const { return kind_ == Kind::Number; }
  bool is_string() const { return kind_ == Kind::String; }
  bool is_array() const { return kind_ == Kind::Array; }
  bool is_object() const { return kind_ == Kind::Object; }

  // Scalars. Accessors of the wrong kind give false / empty / nullopt.
  bool AsBool() const { return kind_ == Kind::Bool && bool_; }
  const std::string& AsString() const;       // the text of a String, else empty
  std::string_view NumberText() const;       // the literal of a Number, else empty
  std::optional<int64_t> AsInt64() const;    // an integer literal that fits
  std::optional<uint64_t> AsUint64() const;  // an integer literal that fits
  std::optional<double> AsDouble() const;    // any number that fits a double

  // Arrays.
  const std::vector<Value>& items() const;  // empty for other kinds
  std::vector<Value>& items();              // makes the value an Array if it is not one
  void Push(Value v) { items().push_back(std::move(v)); }

  // Objects.
  const std::vector<Member>& members() const;  // empty for other kinds
  std::vector<Member>& members();              // makes the value an Object if it is not one
  // The last member named exactly `key`, else (unless case_sensitive) the last whose name
  // matches without regard to ASCII case; null when none. Same rule as the binder.
  const Value* Find(std::string_view key, bool case_sensitive = false) const;
  Value* Find(std::string_view key, bool case_sensitive = false);
  // Replaces the value of the last member named exactly `key`, or appends one.
  void Set(std::string_view key, Value v);
  // Appends a member (duplicates allowed).
  void Add(std::string key, Value v);
  // Removes every member named exactly `key`; the number removed.
  size_t Remove(std::string_view key);

  // Same kind and content; numbers compare by their literal text, objects member by member
  // in order.
  friend bool operator==(const Value& a, const Value& b);

 private:
  template <class I>
  static std::string IntText(I i) {
    if constexpr (std::is_signed_v<I>)
      return std::to_string(static_cast<long long>(i));
    else
      return std::to_string(static_cast<unsigned long long>(i));
  }
  friend class ValueBuilder;

  Kind kind_ = Kind::Null;
  bool bool_ = false;
  std::string text_;             // String text or Number literal
  std::vector<Value> items_;     // Array
  std::vector<Member> members_;  // Object
};

struct Value::Member {
  std::string key;
  Value value;
  friend bool operator==(const Member&, const Member&) = default;
};

// The undeclared members of a record, kept for writing back (declare with Unknown()).
struct Extra {
  std::vector<Value::Member> members;
  bool empty() const { return members.empty(); }
  friend bool operator==(const Extra&, const Extra&) = default;
};

// ---- writer ------------------------------------------------------------------

// How a Writer writes texts, beyond the escaping above. For peers that need it; records and
// stored formats use the defaults.
struct WriteOptions {
  bool escape_slash = false;  // '/' as "\/"
  // Text (a value or a key) that is not valid UTF-8 fails with ErrUnsupported instead of being
  // written with \ufffd in place of its bad bytes: for texts such as file names, where a
  // replaced byte would name something else.
  bool strict_utf8 = false;
};

// Appends compact JSON to a string. Calls must form one well-formed value (keys only inside
// objects, one value after each key); the writer places the commas and colons. The first
// failure (a non-finite number, invalid Raw text, a failing ToJson, a text that the options
// refuse) is kept in error() and the output is then not to be used.
class Writer {
 public:
  // Takes the text written so far, in order; an error ends the writing with it.
  using Sink = std::function<Error(std::string_view)>;

  explicit Writer(std::string& out, WriteOptions options = {}) : out_(out), opts_(options) {}
  // A writer that hands its text to `sink` in pieces of about `piece` bytes as it goes, out
  // cleared after each, so that a large value is not held whole as text: a byte string's
  // Base64 goes out piece by piece. Flush() hands over the rest.
  Writer(std::string& out, size_t piece, const Sink& sink) : out_(out), sink_(&sink), piece_(piece) {}

  void Null();
  void Bool(bool b);
  void Int(int64_t v);
  void Uint(uint64_t v);
  void Double(double v);
  void Float(float v);  // shortest form for a 32-bit float
  void String(std::string_view s);
  void Key(std::string_view k);
  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  // A number from its literal (checked: not a JSON number fails with ErrUnsupported).
  void Number(std::string_view literal);
  // One complete JSON value, checked and made compact with this writer's escaping.
  void RawValue(std::string_view json);
  // A value this package encoded (compact, with this writer's escaping), copied as it is.
  void EncodedValue(std::string_view json) {
    Sep();
    out_.append(json);
    EndValue();
  }
  // Any supported type through the binder.
  template <class T>
  void Write(const T& v);
  // A byte string as its quoted standard Base64 with padding.
  void Base64(const uint8_t* p, size_t n);
  // Hands the text written so far to the sink (none: nothing happens), unless writing failed.
  void Flush();

  void Fail(Error err) {
    if (err_.ok()) err_ = std::move(err);
  }
  const Error& error() const { return err_; }
  std::string& out() { return out_; }

  // Internal, for code that appends a value's bytes to out() itself: Sep() before them,
  // EndValue() after.
  void Sep() {
    if (comma_) out_ += ',';
    comma_ = false;
  }
  void EndValue() { comma_ = true; }

 private:
  void Quoted(std::string_view s);

  std::string& out_;
  WriteOptions opts_;
  const Sink* sink_ = nullptr;
  size_t piece_ = 0;
  bool comma_ = false;
  Error err_;
};

// Appends s as a quoted JSON string with the writer's escaping.
void AppendQuoted(std::string& out, std::string_view s);

// ---- field tables ------------------------------------------------------------

template <class C, class M>
struct FieldDef {
  std::string_view name;
  M C::*member;
  unsigned flags;
  bool embed;
};

// One declared member: JSON name, pointer to member, options.
template <class C, class M>
constexpr FieldDef<C, M> Field(std::string_view name, M C::*member, unsigned flags = 0) {
  return FieldDef<C, M>{name, member, flags, false};
}
// The catch-all for undeclared members.
template <class C>
constexpr FieldDef<C, Extra> Unknown(Extra C::*member) {
  return FieldDef<C, Extra>{std::string_view(), member, 0, false};
}
// A nested record whose members are written and read inline.
template <class C, class M>
constexpr FieldDef<C, M> Embed(M C::*member) {
  return FieldDef<C, M>{std::string_view(), member, 0, true};
}

// ---- entry points ----------------------------------------------------------

// The JSON bytes of v.
template <class T>
Result<std::string> Encode(const T& v);
// Appends the JSON bytes of v to out (on error out holds a partial value).
template <class T>
Error EncodeTo(std::string& out, const T& v, WriteOptions options = {});
// Hands the JSON bytes of v to `sink` in pieces of about `piece` bytes (a Writer with a sink):
// for values too large to be held whole as text once more, such as a file's sealed contents.
// On error the sink may have taken part of them.
template <class T>
Error EncodeInPieces(const T& v, size_t piece, const Writer::Sink& sink);

// Reads one JSON value into a fresh T (T must be default-constructible).
template <class T>
Result<T> Decode(std::string_view json, const DecodeOptions& opts = {});
// Reads one JSON value into an existing object; on error `out` may be partly changed.
template <class T>
Error Decode(std::string_view json, T& out, const DecodeOptions& opts = {});

// Overwrites with zeros the text that this thread's reusable working buffers still hold: a
// read or write leaves its input or output there until the next one. For threads that read or
// write secrets.
void WipeThreadBuffers();

// The DOM of one JSON value.
Result<Value> Parse(std::string_view json, const DecodeOptions& opts = {});
// Whether json is one well-formed JSON value (within the depth cap).
bool Valid(std::string_view json, const DecodeOptions& opts = {});
// json made compact with the writer's escaping (what Raw members write).
Result<std::string> Compact(std::string_view json, const DecodeOptions& opts = {});

// Between records and the DOM.
template <class T>
Result<Value> ToValue(const T& v);
template <class T>
Error FromValue(const Value& v, T& out, const DecodeOptions& opts = {});

}  // namespace vn::json

#include "base/json/binder.h"
