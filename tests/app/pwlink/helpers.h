// Shared by the passwords link's tests: fixtures and programs.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "base/time.h"

namespace vn::app::testing {

inline std::string PasswordsBinary() { return std::string(VN_BINDIR) + "/bin/vantrel-passwords"; }

inline std::string PwFixture(const std::string& name) {
  std::ifstream in(std::string(VN_TESTDATA) + "/app/pwlink/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The fixture's first line, without its line feed.
inline std::string PwFixtureLine(const std::string& name) {
  std::string text = PwFixture(name);
  return text.substr(0, text.find('\n'));
}

inline Time At(std::string_view rfc3339) { return ParseRFC3339(rfc3339).value(); }

}  // namespace vn::app::testing
