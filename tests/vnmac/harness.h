// Helpers for the tests of vantrel-core: temporary folders, and the real program started over
// its pipes.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/json/json.h"
#include "base/process.h"
#include "support/service_proc.h"
#include "support/temp_dir.h"
#include "support/text_file.h"

namespace vn::mac::testing {

inline std::string CoreBinary() { return std::string(VN_BINDIR) + "/bin/vantrel-core"; }
inline std::string TestData(const std::string& name) { return std::string(VN_TESTDATA) + "/vnmac/" + name; }

using vn::testing::ReadText;
using vn::testing::WriteText;

// A folder removed with everything in it at the end of the test.
struct TempDir : vn::testing::TempDir {
  TempDir() : vn::testing::TempDir("vnmac") {}
};

// The program started with its three pipes.
class CoreProc : public vn::testing::ServiceProc {
 public:
  explicit CoreProc(std::vector<std::string> args, std::vector<std::string> env = {}, std::string binary = CoreBinary())
      : ServiceProc(std::move(binary), std::move(args), std::move(env)) {}

  // The next line on standard error, without its date and time; "<none>" at its end.
  std::string Log() {
    std::string line = StderrLine();
    if (line == "<none>" || line == "<error>") return line;
    static const std::regex stamp(R"(^vantrel-core: \d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.*)$)");
    std::smatch m;
    if (!std::regex_match(line, m, stamp)) return "<unstamped> " + line;
    return m[1].str();
  }
  // Log lines until one matches the pattern (or the end); ones before it are dropped.
  std::string LogMatching(const std::string& pattern) {
    std::regex re(pattern);
    for (;;) {
      std::string l = Log();
      if (l == "<none>" || l == "<error>" || std::regex_search(l, re)) return l;
    }
  }
};

// Member lookups on a parsed answer.
inline const json::Value& At(const json::Value& v, std::string_view key) {
  static const json::Value null;
  const json::Value* f = v.Find(key, true);
  return f ? *f : null;
}

// A JSON string literal of the text.
inline std::string Quoted(std::string_view s) {
  std::string out;
  json::AppendQuoted(out, s);
  return out;
}

// "code kind: message" of an error answer, or "ok".
inline std::string ErrorOf(const json::Value& answer) {
  const json::Value& e = At(answer, "error");
  if (e.is_null()) return "ok";
  return std::string(At(e, "code").NumberText()) + " " + At(At(e, "data"), "kind").AsString() + ": " +
         At(e, "message").AsString();
}
inline std::string Text(const json::Value& v) {
  auto s = json::Compact(json::Encode(v).value_or("null"));
  return s.value_or("<bad>");
}

}  // namespace vn::mac::testing
