// fakedocker: a stand-in for the `docker` command line. Install it (or a symbolic link to it)
// as "docker" in a folder of its own; beside that name:
//   fakedocker.json  the state the test plays, read by every run (absent: an engine that runs
//                    and has no containers):
//                    {"infoError": "<text>"   `info` writes the text to standard error and
//                                             exits 1 (else it prints "27.0.0"),
//                     "infoHang": true        `info` never ends,
//                     "ps": ["running", ...]  the words `ps` prints, one a line,
//                     "upOutput": "<text>"    printed by `compose ... up` on standard output,
//                     "upFail": "<text>"      `up` writes the text to standard error, exits 1,
//                     "upHold": "<name>"      `up` waits until a file of that name exists
//                                             beside it, then does as above,
//                     "upHang": true          `up` never ends,
//                     "stopFail": "<text>"    `compose ... stop` fails with the text,
//                     "downFail": "<text>"    `compose ... down` prints the text on standard
//                                             output and exits 1}
//   fakedocker.log   one JSON line per run: {"args": [...], "dir": "<working folder>",
//                    "path": "<PATH>"}, and {"ended": "<first argument>"} as it ends.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/fs.h"
#include "base/json/json.h"

namespace {

using vn::json::Value;

std::string g_dir;

void Append(const std::string& line) {
  int fd = ::open((g_dir + "/fakedocker.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::string l = line + "\n";
  (void)!::write(fd, l.data(), l.size());
  ::close(fd);
}

std::string Text(const Value& state, std::string_view key) {
  const Value* v = state.Find(key, true);
  return v ? v->AsString() : std::string();
}

bool Flag(const Value& state, std::string_view key) {
  const Value* v = state.Find(key, true);
  return v && v->AsBool();
}

[[noreturn]] void End(const std::string& what, int code) {
  Append(vn::json::Encode(Value::Object({{"ended", Value(what)}})).value_or("{}"));
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

[[noreturn]] void Hang() {
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

}  // namespace

int main(int argc, char** argv) {
  std::string self = argc > 0 ? argv[0] : "docker";
  g_dir = vn::DirName(self);
  std::vector<std::string> args(argv + 1, argv + argc);

  Value log = Value::Object();
  Value list = Value::Array();
  for (const auto& a : args) list.Push(Value(a));
  log.Add("args", std::move(list));
  char cwd[4096];
  log.Add("dir", Value(std::string(::getcwd(cwd, sizeof cwd) ? cwd : "")));
  const char* path = std::getenv("PATH");
  log.Add("path", Value(std::string(path ? path : "")));
  Append(vn::json::Encode(log).value_or("{}"));

  Value state = Value::Object();
  if (auto bytes = vn::RealFS().ReadFile(g_dir + "/fakedocker.json", 1 << 20)) {
    if (auto v = vn::json::Parse(vn::AsChars(*bytes))) state = std::move(*v);
  }
  const std::string first = args.empty() ? "" : args[0];
  auto has = [&](std::string_view word) {
    for (const auto& a : args)
      if (a == word) return true;
    return false;
  };

  if (first == "info") {
    if (Flag(state, "infoHang")) Hang();
    if (std::string e = Text(state, "infoError"); !e.empty()) {
      std::fprintf(stderr, "%s\n", e.c_str());
      End(first, 1);
    }
    std::printf("27.0.0\n");
    End(first, 0);
  }
  if (first == "ps") {
    if (const Value* ps = state.Find("ps", true))
      for (const auto& w : ps->items()) std::printf("%s\n", w.AsString().c_str());
    End(first, 0);
  }
  if (first == "compose" && has("up")) {
    if (std::string hold = Text(state, "upHold"); !hold.empty()) {
      while (::access((g_dir + "/" + hold).c_str(), F_OK) != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (Flag(state, "upHang")) Hang();
    if (std::string out = Text(state, "upOutput"); !out.empty()) std::printf("%s\n", out.c_str());
    if (std::string e = Text(state, "upFail"); !e.empty()) {
      std::fflush(stdout);
      std::fprintf(stderr, "%s\n", e.c_str());
      End(first, 1);
    }
    End(first, 0);
  }
  if (first == "compose" && has("stop")) {
    if (std::string e = Text(state, "stopFail"); !e.empty()) {
      std::fprintf(stderr, "%s\n", e.c_str());
      End(first, 1);
    }
    End(first, 0);
  }
  if (first == "compose" && has("down")) {
    if (std::string e = Text(state, "downFail"); !e.empty()) {
      std::printf("%s\n", e.c_str());
      End(first, 1);
    }
    End(first, 0);
  }
  End(first, 0);
}
