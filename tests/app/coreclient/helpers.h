// Shared by the core-service client's tests: fixtures and the real vantrel-core.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include "base/time.h"

namespace vn::app::testing {

inline std::string CoreBinary() { return VN_CORE_BIN; }

inline std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(VN_TESTDATA) + "/app/coreclient/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The fixture's first line, without its line feed.
inline std::string FixtureLine(const std::string& name) {
  std::string text = Fixture(name);
  return text.substr(0, text.find('\n'));
}

inline Time At(std::string_view rfc3339) { return ParseRFC3339(rfc3339).value(); }

}  // namespace vn::app::testing
