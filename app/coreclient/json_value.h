// JSONValue: a JSON value the application holds without interpreting it, chiefly the device
// identity that vantrel-core makes and later gets back with `unlock` (and vantrel-passwords with
// `open`).
//
// It has six cases: Bool, Number, String, Array, Object and Null. An object is a map from keys to
// values: its member order carries no meaning, and a key given twice keeps its last value.
//
// Numbers keep their literal text, so an identity is read and written back digit for digit even
// where a double could not hold the number (9007199254740993, 2^63 - 1); two numbers are equal
// when their values as doubles are (so 1, 1.0 and 1e0 are one number, and NaN equals nothing).
// Values of different cases are never equal: the number 1 is not true, and "1" is neither.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json/json.h"

namespace vn::app {

class JSONValue {
 public:
  enum class Case { Bool, Number, String, Array, Object, Null };

  // The null case.
  JSONValue() = default;
  // The value of a JSON document (duplicate keys collapse to their last value).
  explicit JSONValue(json::Value v);

  static JSONValue Bool(bool b) { return JSONValue(json::Value(b)); }
  // A non-finite number has no JSON form: it equals nothing and fails to be written.
  static JSONValue Number(double d) { return JSONValue(json::Value(d)); }
  // A number from its JSON literal ("9007199254740993"); other text fails with json::ErrSyntax.
  static Result<JSONValue> NumberLiteral(std::string_view literal);
  static JSONValue String(std::string s) { return JSONValue(json::Value(std::move(s))); }
  static JSONValue Array(std::vector<JSONValue> items);
  // Members in any order; a key given twice keeps its last value.
  static JSONValue Object(std::vector<std::pair<std::string, JSONValue>> members);

  // Reads one JSON document; fails only on text that is not JSON.
  static Result<JSONValue> Parse(std::string_view json);
  // The compact JSON text.
  Result<std::string> Encode() const;

  Case kind() const;

  // The payload of each case; the wrong case gives false, NaN, "" or nothing.
  bool AsBool() const { return v_.AsBool(); }
  double AsNumber() const;
  std::string_view NumberText() const { return v_.NumberText(); }
  const std::string& AsString() const { return v_.AsString(); }
  std::vector<JSONValue> Items() const;
  std::vector<std::pair<std::string, JSONValue>> Members() const;
  // The value under `key` of an object (exact name), or nothing.
  std::optional<JSONValue> Member(std::string_view key) const;

  // The JSON document this value stands for.
  const json::Value& value() const { return v_; }

  friend bool operator==(const JSONValue& a, const JSONValue& b);

  // Hooks of the JSON layer: a JSONValue member of a record reads and writes through these.
  Error ToJson(json::Writer& w) const;
  Error FromJson(const json::Value& v);

 private:
  json::Value v_;
};

}  // namespace vn::app
