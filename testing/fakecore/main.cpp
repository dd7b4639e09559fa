// A stand-in for vantrel-core that misbehaves on purpose, for the tests of the application's
// core-service client. It reads JSON-RPC request lines on its standard input and treats the
// n-th request as its n-th ACTION says (the last action serves every later request):
//
//   fakecore [--log FILE] [--count FILE] [--check-overlap] [--stderr TEXT] ACTION...
//
//   answer            a well-formed answer for the method (version, status, ... devices)
//   answer:MS         the same, after MS milliseconds
//   silent            no answer at all
//   wrong-id          an answer carrying the id plus 1000
//   string-id         an answer whose id is the id as a string
//   null-result       "result": null
//   no-result         neither result nor error
//   both              a result and an error (kind "locked")
//   junk              a line that is not JSON
//   error=KIND        an error answer with data.kind KIND and the message "fake KIND"
//   result=JSON       an answer with this result
//   exit=N            ends with status N after reading the request, without an answer
//   answer-exit=N     answers, then ends with status N at once
//   close-input       closes its standard input without an answer and sleeps until killed
//   answer-then-stall answers, then stops reading its input (sleeps until killed)
//
// --log appends every request line ("> " in front) and answer line ("< ") to FILE as they
// pass. --count keeps the number of requests read in FILE, so that a program started again
// after an exit goes on with the next action instead of the first. --check-overlap makes it
// wait 2 ms before each answer and log "! overlap" when more input has arrived by then (a
// client must not write before it has its answer). --stderr writes TEXT and a line feed to
// standard error for each request. At the end of its input it ends with status 0.
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/json/json.h"

namespace {

std::string log_path;
std::string count_path;
bool check_overlap = false;
std::string stderr_text;
std::string buffered;  // input read but not yet handled

void Log(std::string_view prefix, std::string_view line) {
  if (log_path.empty()) return;
  FILE* f = std::fopen(log_path.c_str(), "a");
  if (f == nullptr) return;
  std::fprintf(f, "%.*s%.*s\n", static_cast<int>(prefix.size()), prefix.data(), static_cast<int>(line.size()),
               line.data());
  std::fclose(f);
}

void WriteAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n <= 0) std::exit(1);
    s.remove_prefix(static_cast<size_t>(n));
  }
}

// The next line of input without its line feed; false at the end of the input.
bool ReadLine(std::string& line) {
  for (;;) {
    size_t nl = buffered.find('\n');
    if (nl != std::string::npos) {
      line = buffered.substr(0, nl);
      buffered.erase(0, nl + 1);
      return true;
    }
    char buf[65536];
    ssize_t n = ::read(0, buf, sizeof buf);
    if (n <= 0) return false;
    buffered.append(buf, static_cast<size_t>(n));
  }
}

// The number of this request (from 0): counted by this process, or across processes in the
// --count file.
size_t Number(size_t local) {
  if (count_path.empty()) return local;
  size_t n = 0;
  if (FILE* f = std::fopen(count_path.c_str(), "r")) {
    if (std::fscanf(f, "%zu", &n) != 1) n = 0;
    std::fclose(f);
  }
  // Replaced in one step, so a fake core killed right now leaves the old count or the new.
  const std::string next = count_path + ".new";
  if (FILE* f = std::fopen(next.c_str(), "w")) {
    std::fprintf(f, "%zu\n", n + 1);
    std::fclose(f);
    std::rename(next.c_str(), count_path.c_str());
  }
  return n;
}

bool MoreInput() {
  if (!buffered.empty()) return true;
  int n = 0;
  return ::ioctl(0, FIONREAD, &n) == 0 && n > 0;
}

void Answer(std::string_view line) {
  if (check_overlap) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (MoreInput()) Log("! ", "overlap");
  }
  Log("< ", line);
  WriteAll(1, std::string(line) + "\n");
}

std::string CannedResult(const std::string& method, const std::string& id) {
  if (method == "version") return R"({"version":"fake )" + id + R"("})";
  if (method == "status")
    return R"({"account":false,"unlocked":false,"safari":{"path":"","readable":false,"iCloud":false,"bookmarks":0}})";
  if (method == "newSecret") {
    std::string words;
    for (int i = 1; i <= 24; i++) words += (i > 1 ? ",\"w" : "\"w") + std::to_string(i) + "\"";
    return R"({"words":[)" + words + R"(],"kit":"vantrel:v1:fake"})";
  }
  if (method == "create" || method == "join" || method == "turnOnPasswords")
    return R"({"device":{"DeviceID":"fake-)" + id + R"(","Collections":["bookmarks"]}})";
  if (method == "setSafariPath") return R"({"ok":true,"readable":true,"iCloud":false})";
  if (method == "sync")
    return R"({"status":"ok","bookmarks":3,"changedSafari":0,"changedCloud":1,"triggerSafari":false,"conflicts":0})";
  if (method == "devices") return R"({"devices":[{"name":"Fake Mac","thisDevice":true}]})";
  if (method == "finishTurnOn") return R"({"ok":true,"pending":false})";
  return R"({"ok":true})";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> actions;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--log" && i + 1 < argc)
      log_path = argv[++i];
    else if (a == "--count" && i + 1 < argc)
      count_path = argv[++i];
    else if (a == "--check-overlap")
      check_overlap = true;
    else if (a == "--stderr" && i + 1 < argc)
      stderr_text = argv[++i];
    else
      actions.push_back(a);
  }
  if (actions.empty()) actions.push_back("answer");

  std::string line;
  for (size_t n = 0; ReadLine(line); n++) {
    const std::string& action = actions[std::min(Number(n), actions.size() - 1)];
    Log("> ", line);
    if (!stderr_text.empty()) WriteAll(2, stderr_text + "\n");
    std::string id = "null", method;
    if (auto v = vn::json::Parse(line); v && v->is_object()) {
      if (const auto* i = v->Find("id", true); i != nullptr && i->is_number()) id = std::string(i->NumberText());
      if (const auto* m = v->Find("method", true); m != nullptr) method = m->AsString();
    }
    auto with = [&](std::string_view id_text, std::string_view rest) {
      return R"({"jsonrpc":"2.0","id":)" + std::string(id_text) + "," + std::string(rest) + "}";
    };
    const std::string result = R"("result":)" + CannedResult(method, id);
    if (action == "answer") {
      Answer(with(id, result));
    } else if (action.starts_with("answer:")) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(action.c_str() + 7)));
      Answer(with(id, result));
    } else if (action == "silent") {
      Log("- ", "silent");
    } else if (action == "wrong-id") {
      Answer(with(std::to_string(std::atoll(id.c_str()) + 1000), result));
    } else if (action == "string-id") {
      Answer(with("\"" + id + "\"", result));
    } else if (action == "null-result") {
      Answer(with(id, R"("result":null)"));
    } else if (action == "no-result") {
      Answer(R"({"jsonrpc":"2.0","id":)" + id + "}");
    } else if (action == "both") {
      Answer(with(id, result + R"(,"error":{"code":-32000,"message":"fake both","data":{"kind":"locked"}})"));
    } else if (action == "junk") {
      Answer("this is not json");
    } else if (action.starts_with("error=")) {
      const std::string kind = action.substr(6);
      Answer(with(id, R"("error":{"code":-32000,"message":"fake )" + kind + R"(","data":{"kind":")" + kind + R"("}})"));
    } else if (action.starts_with("result=")) {
      Answer(with(id, R"("result":)" + action.substr(7)));
    } else if (action.starts_with("exit=")) {
      std::_Exit(std::atoi(action.c_str() + 5));
    } else if (action.starts_with("answer-exit=")) {
      Answer(with(id, result));
      std::_Exit(std::atoi(action.c_str() + 12));
    } else if (action == "close-input") {
      ::close(0);
      for (;;) ::pause();
    } else if (action == "answer-then-stall") {
      Answer(with(id, result));
      for (;;) ::pause();
    } else {
      std::fprintf(stderr, "fakecore: unknown action %s\n", action.c_str());
      return 2;
    }
  }
  return 0;
}
