// Helpers shared by the ML-KEM, X-Wing and HPKE tests: loading the published vector files and
// decoding their hex fields.
#pragma once

#include <rapidjson/document.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"

namespace vn::pqtest {

inline std::string VectorPath(std::string_view name) {
  return std::string(VN_TESTDATA) + "/testvectors/" + std::string(name);
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Loads a vector file; a test that cannot read its data fails loudly.
inline rapidjson::Document LoadJson(std::string_view name) {
  rapidjson::Document doc;
  const std::string text = ReadFile(VectorPath(name));
  doc.Parse(text.data(), text.size());
  if (doc.HasParseError()) throw std::runtime_error("bad JSON in " + std::string(name));
  return doc;
}

// Hex of either case; vector data is trusted, so a malformed string is a test failure.
inline std::vector<uint8_t> Hex(std::string_view s) {
  auto b = HexDecode(s);
  if (!b) throw std::runtime_error("bad hex in vector data");
  return std::move(*b);
}

inline std::vector<uint8_t> Hex(const rapidjson::Value& obj, const char* field) {
  if (!obj.HasMember(field) || !obj[field].IsString()) throw std::runtime_error(std::string("missing field ") + field);
  return Hex(std::string_view(obj[field].GetString(), obj[field].GetStringLength()));
}

inline std::string Str(const rapidjson::Value& obj, const char* field) {
  if (!obj.HasMember(field) || !obj[field].IsString()) return {};
  return std::string(obj[field].GetString(), obj[field].GetStringLength());
}

template <class A>
std::vector<uint8_t> Vec(const A& a) {
  return std::vector<uint8_t>(a.begin(), a.end());
}

}  // namespace vn::pqtest
