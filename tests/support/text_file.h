// Whole files as text, for tests that write a fixture or read back what a program wrote.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace vn::testing {

// The file's bytes; empty when it can't be read.
inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteText(const std::string& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace vn::testing
