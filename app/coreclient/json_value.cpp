/*
 * Wraps a json::Value so that no object inside it, at any depth, has a repeated key. Values from
 * outside pass through the constructor, which collapses duplicates; code that takes apart or
 * assembles values already held sets v_ directly and skips that walk. Equality relies on the
 * unique keys.
 */
#include "coreclient/json_value.h"

#include <cmath>
#include <limits>
#include <unordered_set>

namespace vn::app {

namespace {

// Collapses the repeated keys of every object to their last value, keeping the member order of
// those last values.
void CollapseDuplicates(json::Value& v) {
  // Recursion reaches objects nested in arrays as well.
  if (v.is_array()) {
    for (json::Value& e : v.items()) CollapseDuplicates(e);
    return;
  }
  if (!v.is_object()) return;
  std::vector<json::Value::Member>& ms = v.members();
  if (ms.size() > 1) {
    std::unordered_set<std::string_view> seen;
    seen.reserve(ms.size());
    std::vector<bool> keep(ms.size(), false);
    size_t kept = 0;
    // Walking backwards makes the first sighting of a key its last occurrence. For
    // {"a":1,"b":2,"a":3}, a:3 and b:2 are kept and a:1 is dropped, and the forward pass below
    // then gives {"b":2,"a":3}.
    for (size_t i = ms.size(); i-- > 0;) {
      if (seen.insert(ms[i].key).second) {
        keep[i] = true;
        kept++;
      }
    }
    // Moving the members out leaves the views in seen stale, so seen must not be consulted after
    // this point.
    if (kept != ms.size()) {
      std::vector<json::Value::Member> out;
      out.reserve(kept);
      for (size_t i = 0; i < ms.size(); i++) {
        if (keep[i]) out.push_back(std::move(ms[i]));
      }
      ms = std::move(out);
    }
  }
  // Runs after the collapse, so dropped values are not visited.
  for (json::Value::Member& m : ms) CollapseDuplicates(m.value);
}

bool Equal(const json::Value& a, const json::Value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case json::Value::Kind::Null:
      return true;
    case json::Value::Kind::Bool:
      return a.AsBool() == b.AsBool();
    case json::Value::Kind::Number: {
      // Compares values, not literals: 9007199254740993 rounds to 9007199254740992 as a double, so
      // those two are equal although their texts differ. A number without a double value equals
      // nothing, not even itself.
      std::optional<double> x = a.AsDouble(), y = b.AsDouble();
      return x && y && *x == *y;
    }
    case json::Value::Kind::String:
      return a.AsString() == b.AsString();
    case json::Value::Kind::Array: {
      const auto& xs = a.items();
      const auto& ys = b.items();
      // Arrays are equal only position by position, unlike objects, whose order is ignored.
      if (xs.size() != ys.size()) return false;
      for (size_t i = 0; i < xs.size(); i++) {
        if (!Equal(xs[i], ys[i])) return false;
      }
      return true;
    }
    case json::Value::Kind::Object: {
      // Keys are unique on both sides, so equal sizes and every key of a found in b with an
      // equal value means the same key set.
      if (a.members().size() != b.members().size()) return false;
      for (const auto& m : a.members()) {
        const json::Value* other = b.Find(m.key, true);
        if (other == nullptr || !Equal(m.value, *other)) return false;
      }
      return true;
    }
  }
  return false;
}

}  // namespace

// Establishes the unique-key rule for the whole tree.
JSONValue::JSONValue(json::Value v) : v_(std::move(v)) { CollapseDuplicates(v_); }

Result<JSONValue> JSONValue::NumberLiteral(std::string_view literal) {
  VN_TRY(json::Value v, json::Value::Number(literal));
  return JSONValue(std::move(v));
}

JSONValue JSONValue::Array(std::vector<JSONValue> items) {
  std::vector<json::Value> vs;
  vs.reserve(items.size());
  for (JSONValue& i : items) vs.push_back(std::move(i.v_));
  JSONValue out;
  // Each item already has unique keys and an array adds none, so v_ is set directly without
  // another walk.
  out.v_ = json::Value::Array(std::move(vs));
  return out;
}

JSONValue JSONValue::Object(std::vector<std::pair<std::string, JSONValue>> members) {
  std::vector<json::Value::Member> ms;
  ms.reserve(members.size());
  for (auto& [k, val] : members) ms.push_back({std::move(k), std::move(val.v_)});
  // Goes through the constructor because the caller's list may itself repeat a key.
  return JSONValue(json::Value::Object(std::move(ms)));
}

Result<JSONValue> JSONValue::Parse(std::string_view json) {
  VN_TRY(json::Value v, json::Parse(json));
  return JSONValue(std::move(v));
}

// Numbers are written from their kept literal text, so a parsed identity comes out digit for
// digit.
Result<std::string> JSONValue::Encode() const { return json::Encode(v_); }

JSONValue::Case JSONValue::kind() const {
  switch (v_.kind()) {
    case json::Value::Kind::Bool:
      return Case::Bool;
    case json::Value::Kind::Number:
      return Case::Number;
    case json::Value::Kind::String:
      return Case::String;
    case json::Value::Kind::Array:
      return Case::Array;
    case json::Value::Kind::Object:
      return Case::Object;
    case json::Value::Kind::Null:
      break;
  }
  return Case::Null;
}

// NaN can't be mistaken for a real number, as 0 could, and it compares unequal to everything.
double JSONValue::AsNumber() const { return v_.AsDouble().value_or(std::numeric_limits<double>::quiet_NaN()); }

std::vector<JSONValue> JSONValue::Items() const {
  std::vector<JSONValue> out;
  out.reserve(v_.items().size());
  for (const json::Value& e : v_.items()) {
    JSONValue j;
    j.v_ = e;  // already collapsed
    out.push_back(std::move(j));
  }
  return out;
}

std::vector<std::pair<std::string, JSONValue>> JSONValue::Members() const {
  std::vector<std::pair<std::string, JSONValue>> out;
  out.reserve(v_.members().size());
  for (const auto& m : v_.members()) {
    JSONValue j;
    // Part of a collapsed value is itself collapsed, so this assignment skips the constructor's
    // walk.
    j.v_ = m.value;
    out.emplace_back(m.key, std::move(j));
  }
  return out;
}

std::optional<JSONValue> JSONValue::Member(std::string_view key) const {
  // Unique keys mean at most one member can match, so which duplicate wins never arises here.
  const json::Value* m = v_.Find(key, true);
  if (m == nullptr) return std::nullopt;
  JSONValue j;
  j.v_ = *m;
  return j;
}

bool operator==(const JSONValue& a, const JSONValue& b) { return Equal(a.v_, b.v_); }

Error JSONValue::ToJson(json::Writer& w) const {
  w.Write(v_);
  return {};
}

// Accepts a value of any case and replaces the current one whole. It builds through the
// constructor, so a record read from JSON gets the same collapsed keys as Parse gives.
Error JSONValue::FromJson(const json::Value& v) {
  *this = JSONValue(v);
  return {};
}

}  // namespace vn::app
