// A service program (vantrel-core, vantrel-passwords) started for a test with its three pipes:
// request lines in, answer lines out, diagnostics on standard error.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"
#include "base/process.h"

namespace vn::testing {

class ServiceProc {
 public:
  static constexpr std::chrono::milliseconds kWait{60000};

  // env: variables added to (or replacing) this process's environment; an entry "NAME=" with
  // nothing after the equals sign sets the variable empty.
  ServiceProc(std::string binary, std::vector<std::string> args, std::vector<std::string> env = {}) {
    ProcessOptions o;
    o.argv.push_back(std::move(binary));
    for (auto& a : args) o.argv.push_back(std::move(a));
    if (!env.empty()) {
      std::vector<std::string> all;
      for (char** e = environ; *e != nullptr; e++) {
        std::string_view kv(*e);
        bool replaced = false;
        for (const auto& n : env) replaced |= kv.substr(0, kv.find('=') + 1) == n.substr(0, n.find('=') + 1);
        if (!replaced) all.emplace_back(kv);
      }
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

  // The next line on standard error as it is; "<none>" at its end.
  std::string StderrLine() {
    auto line = proc_->ReadStderrLine(kWait);
    if (!line) {
      ADD_FAILURE() << "reading a log line: " << line.error().Message();
      return "<error>";
    }
    return *line ? **line : "<none>";
  }

  // Ends the input and waits for the exit status.
  int Finish() {
    proc_->CloseStdin();
    return Wait();
  }
  // The exit status, or 128 and the signal that ended the program.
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

// A request line of exactly `size` bytes (without its line feed): the method with a long
// "pad" member in its params.
inline std::string PaddedRequest(size_t size, int id, std::string_view method) {
  std::string head = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + std::string(method) +
                     R"(","params":{"pad":")";
  std::string tail = "\"}}";
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

}  // namespace vn::testing
