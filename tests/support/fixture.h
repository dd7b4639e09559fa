// Small helpers for tests that read fixtures from tests/data.
#pragma once

#include <rapidjson/document.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vn::testing {

inline std::string DataPath(const std::string& rel) { return std::string(VN_TESTDATA) + "/" + rel; }

inline std::string ReadDataFile(const std::string& rel) {
  std::ifstream in(DataPath(rel), std::ios::binary);
  if (!in) throw std::runtime_error("cannot open test data " + rel);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline rapidjson::Document ReadDataJSON(const std::string& rel) {
  rapidjson::Document d;
  std::string text = ReadDataFile(rel);
  d.Parse(text.data(), text.size());
  if (d.HasParseError()) throw std::runtime_error("bad JSON in test data " + rel);
  return d;
}

inline std::vector<uint8_t> Unhex(std::string_view s) {
  auto nib = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::runtime_error("bad hex in test data");
  };
  if (s.size() % 2) throw std::runtime_error("odd hex in test data");
  std::vector<uint8_t> out(s.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(nib(s[2 * i]) << 4 | nib(s[2 * i + 1]));
  return out;
}

template <size_t N>
std::array<uint8_t, N> UnhexArray(std::string_view s) {
  auto v = Unhex(s);
  if (v.size() != N) throw std::runtime_error("hex of the wrong length in test data");
  std::array<uint8_t, N> a;
  std::copy(v.begin(), v.end(), a.begin());
  return a;
}

inline std::string Str(const rapidjson::Value& v, const char* key) { return v[key].GetString(); }

}  // namespace vn::testing
