// Shared by the targets that feed request lines to a service program's server: the input as
// the server's standard input, its answers collected, and the properties every answer has.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "base/json/json.h"
#include "fuzz.h"
#include "rpc/line.h"

namespace vn::fuzz {

// Reads what is left of `rest`, consuming it.
inline rpc::ReadFn ReadFrom(std::string_view& rest) {
  return [&rest](std::span<char> out) -> Result<size_t> {
    size_t n = std::min(out.size(), rest.size());
    if (n) std::memcpy(out.data(), rest.data(), n);
    rest.remove_prefix(n);
    return n;
  };
}

// Appends every write to `answers`.
inline rpc::WriteFn WriteTo(std::string& answers) {
  return [&answers](std::string_view bytes) -> Error {
    answers.append(bytes);
    return Error();
  };
}

// Every answer is one line of JSON-RPC 2.0 with an id and either a result or an error (with an
// integer code and a message), and no more answers come than lines went in.
inline void CheckAnswers(std::string_view input, std::string_view answers) {
  size_t lines_in = 0;
  for (char c : input) lines_in += c == '\n';
  size_t lines_out = 0;
  std::string_view a = answers;
  while (!a.empty()) {
    size_t nl = a.find('\n');
    VN_FUZZ_EXPECT(nl != std::string_view::npos, "answer without a line feed");
    std::string_view line = a.substr(0, nl);
    a.remove_prefix(nl + 1);
    lines_out++;
    auto v = json::Parse(line);
    VN_FUZZ_EXPECT(v.has_value() && v->is_object(), line);
    const json::Value* ver = v->Find("jsonrpc", true);
    VN_FUZZ_EXPECT(ver && ver->AsString() == "2.0", line);
    VN_FUZZ_EXPECT(v->Find("id", true) != nullptr, line);
    bool has_result = v->Find("result", true) != nullptr;
    const json::Value* err = v->Find("error", true);
    VN_FUZZ_EXPECT(has_result != (err != nullptr), line);
    if (err) {
      VN_FUZZ_EXPECT(err->Find("code", true) && err->Find("code", true)->AsInt64(), line);
      VN_FUZZ_EXPECT(err->Find("message", true) && err->Find("message", true)->is_string(), line);
    }
  }
  VN_FUZZ_EXPECT(lines_out <= lines_in + 1, answers);
}

}  // namespace vn::fuzz
