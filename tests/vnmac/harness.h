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
#include "support/temp_dir.h"

namespace vn::mac::testing {

inline std::string CoreBinary() { return std::string(VN_BINDIR) + "/src/vantrel-core"; }
inline std::string TestData(const std::string& name) { return std::string(VN_TESTDATA) + "/vnmac/" + name; }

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

// A folder removed with everything in it at the end of the test.
struct TempDir : vn::testing::TempDir {
  TempDir() : vn::testing::TempDir("vnmac") {}
};

// The program started with its three pipes.
class CoreProc {
 public:
  static constexpr std::chrono::milliseconds kWait{60000};

  explicit CoreProc(std::vector<std::string> args, std::vector<std::string> env = {},
                    std::string binary = CoreBinary()) {
    ProcessOptions o;
    o.argv.push_back(std::move(binary));
    for (auto& a : args) o.argv.push_back(std::move(a));
    if (!env.empty()) {
      std::vector<std::string> all;
      for (char** e = environ; *e != nullptr; e++) all.emplace_back(*e);
      for (auto& e : env) all.push_back(std::move(e));
      o.env = std::move(all);
    }
    o.stdin_mode = o.stdout_mode = o.stderr_mode = StdioMode::Pipe;
    auto p = Process::Start(o);
    if (!p)
      ADD_FAILURE() << "start: " << p.error().Message();
    else
      proc_.emplace(std::move(*p));
  }

  // Writes the bytes as they are.
  void Write(std::string_view bytes) {
    Error err = proc_->WriteAll(bytes);
    EXPECT_FALSE(err) << err.Message();
  }
  void Send(std::string_view line) { Write(std::string(line) + "\n"); }

  // The next answer line ("<none>" at the end of the output).
  std::string Next() {
    auto line = proc_->ReadLine(kWait);
    if (!line) {
      ADD_FAILURE() << "reading an answer: " << line.error().Message();
      return "<error>";
    }
    return *line ? **line : "<none>";
  }
  std::string Call(std::string_view line) {
    Send(line);
    return Next();
  }
  // Calls a method with id 1 and the params (JSON text), and parses the answer.
  json::Value Rpc(std::string_view method, std::string_view params = {}) {
    std::string req = R"({"jsonrpc":"2.0","id":1,"method":")" + std::string(method) + "\"";
    if (!params.empty()) req += ",\"params\":" + std::string(params);
    req += "}";
    std::string answer = Call(req);
    auto v = json::Parse(answer);
    if (!v) {
      ADD_FAILURE() << "answer is not JSON: " << answer;
      return json::Value();
    }
    return *v;
  }

  // The next line on standard error, without its date and time; "<none>" at its end.
  std::string Log() {
    auto line = proc_->ReadStderrLine(kWait);
    if (!line) {
      ADD_FAILURE() << "reading a log line: " << line.error().Message();
      return "<error>";
    }
    if (!*line) return "<none>";
    static const std::regex stamp(R"(^vantrel-core: \d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.*)$)");
    std::smatch m;
    if (!std::regex_match(**line, m, stamp)) return "<unstamped> " + **line;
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

  // Ends the input and waits for the exit status.
  int Finish() {
    proc_->CloseStdin();
    return Wait();
  }
  int Wait() {
    auto st = proc_->Wait(kWait);
    if (!st) {
      ADD_FAILURE() << "waiting: " << st.error().Message();
      return -1;
    }
    return st->Exited() ? st->code : 128 + st->signal;
  }
  std::string RestOfStdout() { return proc_->ReadAllStdout(kWait).value_or("<error>"); }
  std::string RestOfStderr() { return proc_->ReadAllStderr(kWait).value_or("<error>"); }
  Process& proc() { return *proc_; }

 private:
  std::optional<Process> proc_;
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
