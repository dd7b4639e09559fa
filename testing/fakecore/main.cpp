// A line peer that misbehaves on purpose, standing in for vantrel-core or vantrel-passwords in
// the tests of the application's two links. It reads JSON-RPC request lines on its standard
// input and treats the n-th request as its n-th ACTION says (the last action serves every later
// request), unless --method names an action for the request's method:
//
//   fakecore [--log FILE] [--stamp] [--count FILE] [--check-overlap] [--stderr TEXT]
//            [--cache] [--release FILE] [--method NAME=ACTION]... ACTION...
//
//   answer            a well-formed answer for the method (version, status, ... devices, ping)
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
//   close-input       closes its standard input without an answer (logging "- input closed")
//                     and sleeps until killed
//   answer-then-stall answers, then stops reading its input (sleeps until killed)
//   hold              answers once the --release file exists
//   hold-exit=N       ends with status N once the --release file exists
//   defer             answers together with the next answer, in one write
//   split             answers in two writes, 20 ms apart
//   noise:MS          writes lines without an id, with a null id, with a text id and one that is
//                     not JSON, then answers after MS milliseconds
//
// --log appends every request line ("> " in front) and answer line ("< ") to FILE as they
// pass; with --stamp each log line begins with the time of the monotonic clock in milliseconds
// and a space. --count keeps the number of requests read in FILE, so that a program started
// again after an exit goes on with the next action instead of the first. --check-overlap makes
// it wait 2 ms before each answer and log "! overlap" when more input has arrived by then (a
// client must not write before it has its answer). --stderr writes TEXT and a line feed to
// standard error for each request.
//
// --linger MS makes it take MS milliseconds at the end of its input (its clean-up), then log
// "- input ended" and end with status 0.
//
// --cache makes it behave like vantrel-passwords: requests are read on their own thread and
// handled one at a time by a worker, and while the worker is busy, "status" and "ping" are
// answered at once from the last answer the worker gave to that method, with "cached": true and
// "busy": {"method": the method the worker runs} added (without such an answer they wait their
// turn). At the end of its input it ends with status 0, once queued requests are answered.
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/json/json.h"

namespace {

std::string log_path;
bool stamp = false;
std::string count_path;
bool check_overlap = false;
std::string stderr_text;
bool cache_mode = false;
int linger_ms = 0;
std::string release_path;
std::map<std::string, std::string> method_actions;
std::string buffered;  // input read but not yet handled

std::mutex out_mu;     // one writer of standard output and the log at a time
std::string deferred;  // an answer line (with its line feed) to go out with the next one

void Log(std::string_view prefix, std::string_view line) {
  if (log_path.empty()) return;
  FILE* f = std::fopen(log_path.c_str(), "a");
  if (f == nullptr) return;
  if (stamp) {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    std::fprintf(f, "%.3f ", static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6);
  }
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
  // Replaced in one step, so a fake killed right now leaves the old count or the new.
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

// Writes one line (and a deferred one before it, in the same write).
void Emit(std::string_view line) {
  std::lock_guard lock(out_mu);
  Log("< ", line);
  std::string out = std::move(deferred);
  deferred.clear();
  out += line;
  out += '\n';
  WriteAll(1, out);
}

void Answer(std::string_view line) {
  if (check_overlap) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (MoreInput()) Log("! ", "overlap");
  }
  Emit(line);
}

void WaitForRelease() {
  struct stat st {};
  while (release_path.empty() || ::stat(release_path.c_str(), &st) != 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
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
  if (method == "ping") return R"({"id":)" + id + "}";
  return R"({"ok":true})";
}

std::string With(std::string_view id_text, std::string_view rest) {
  return R"({"jsonrpc":"2.0","id":)" + std::string(id_text) + "," + std::string(rest) + "}";
}

struct Request {
  std::string line;
  std::string id = "null";
  std::string method;
  std::string action;
};

// What the worker answered last to "status" and "ping", and what it runs now.
std::mutex state_mu;
std::map<std::string, std::string> last_results;
std::string busy_method;

// Carries out one request's action.
void Handle(const Request& r) {
  const std::string& action = r.action;
  const std::string& id = r.id;
  const std::string canned = CannedResult(r.method, id);
  const std::string result = R"("result":)" + canned;
  auto remember = [&](const std::string& res) {
    if (r.method == "status" || r.method == "ping") {
      std::lock_guard lock(state_mu);
      last_results[r.method] = res;
    }
  };
  if (action == "answer") {
    remember(canned);
    Answer(With(id, result));
  } else if (action.starts_with("answer:")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(action.c_str() + 7)));
    remember(canned);
    Answer(With(id, result));
  } else if (action == "silent") {
    Log("- ", "silent");
  } else if (action == "wrong-id") {
    Answer(With(std::to_string(std::atoll(id.c_str()) + 1000), result));
  } else if (action == "string-id") {
    Answer(With("\"" + id + "\"", result));
  } else if (action == "null-result") {
    Answer(With(id, R"("result":null)"));
  } else if (action == "no-result") {
    Answer(R"({"jsonrpc":"2.0","id":)" + id + "}");
  } else if (action == "both") {
    Answer(With(id, result + R"(,"error":{"code":-32000,"message":"fake both","data":{"kind":"locked"}})"));
  } else if (action == "junk") {
    Answer("this is not json");
  } else if (action.starts_with("error=")) {
    const std::string kind = action.substr(6);
    Answer(With(id, R"("error":{"code":-32000,"message":"fake )" + kind + R"(","data":{"kind":")" + kind + R"("}})"));
  } else if (action.starts_with("result=")) {
    remember(action.substr(7));
    Answer(With(id, R"("result":)" + action.substr(7)));
  } else if (action.starts_with("exit=")) {
    std::_Exit(std::atoi(action.c_str() + 5));
  } else if (action.starts_with("answer-exit=")) {
    Answer(With(id, result));
    std::_Exit(std::atoi(action.c_str() + 12));
  } else if (action == "close-input") {
    ::close(0);
    Log("- ", "input closed");
    for (;;) ::pause();
  } else if (action == "answer-then-stall") {
    Answer(With(id, result));
    for (;;) ::pause();
  } else if (action == "hold") {
    WaitForRelease();
    remember(canned);
    Answer(With(id, result));
  } else if (action.starts_with("hold-exit=")) {
    WaitForRelease();
    std::_Exit(std::atoi(action.c_str() + 10));
  } else if (action == "defer") {
    std::lock_guard lock(out_mu);
    Log("< ", With(id, result) + " (deferred)");
    deferred += With(id, result) + "\n";
  } else if (action == "split") {
    const std::string line = With(id, result) + "\n";
    std::lock_guard lock(out_mu);
    Log("< ", line.substr(0, line.size() - 1) + " (split)");
    std::string first = std::move(deferred) + line.substr(0, line.size() / 2);
    deferred.clear();
    WriteAll(1, first);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    WriteAll(1, line.substr(line.size() / 2));
  } else if (action.starts_with("noise:")) {
    Emit(R"({"jsonrpc":"2.0","result":{"ok":true}})");
    Emit(R"({"jsonrpc":"2.0","id":null,"result":{"ok":true}})");
    Emit(R"({"jsonrpc":"2.0","id":")" + id + R"(","result":{"ok":true}})");
    Emit("this is not json");
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(action.c_str() + 6)));
    Answer(With(id, result));
  } else {
    std::fprintf(stderr, "fakecore: unknown action %s\n", action.c_str());
    std::_Exit(2);
  }
}

// The cached answer to a status or ping that comes while the worker is busy, or nothing.
std::optional<std::string> Cached(const Request& r) {
  std::lock_guard lock(state_mu);
  if (busy_method.empty()) return std::nullopt;
  auto it = last_results.find(r.method);
  if (it == last_results.end()) return std::nullopt;
  std::string res = it->second;
  const size_t close = res.rfind('}');
  if (close == std::string::npos) return std::nullopt;
  const bool empty = res.find_first_not_of(" \t", 1) == close;
  res.insert(close, std::string(empty ? "" : ",") + R"("cached":true,"busy":{"method":")" + busy_method + R"("})");
  return With(r.id, R"("result":)" + res);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> actions;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--log" && i + 1 < argc) {
      log_path = argv[++i];
    } else if (a == "--stamp") {
      stamp = true;
    } else if (a == "--count" && i + 1 < argc) {
      count_path = argv[++i];
    } else if (a == "--check-overlap") {
      check_overlap = true;
    } else if (a == "--stderr" && i + 1 < argc) {
      stderr_text = argv[++i];
    } else if (a == "--linger" && i + 1 < argc) {
      linger_ms = std::atoi(argv[++i]);
    } else if (a == "--cache") {
      cache_mode = true;
    } else if (a == "--release" && i + 1 < argc) {
      release_path = argv[++i];
    } else if (a == "--method" && i + 1 < argc) {
      std::string m = argv[++i];
      const size_t eq = m.find('=');
      if (eq == std::string::npos) return 2;
      method_actions[m.substr(0, eq)] = m.substr(eq + 1);
    } else {
      actions.push_back(a);
    }
  }
  if (actions.empty()) actions.push_back("answer");

  // The worker's requests, the one it runs first; busy_method names that one's method.
  std::condition_variable cv;
  std::deque<Request> work;
  bool input_ended = false;
  std::thread worker;
  if (cache_mode) {
    worker = std::thread([&] {
      for (;;) {
        Request r;
        {
          std::unique_lock lock(state_mu);
          cv.wait(lock, [&] { return input_ended || !work.empty(); });
          if (work.empty()) return;
          r = work.front();
        }
        Handle(r);
        std::lock_guard lock(state_mu);
        work.pop_front();
        busy_method = work.empty() ? std::string() : work.front().method;
      }
    });
  }

  std::string line;
  for (size_t n = 0; ReadLine(line); n++) {
    Request r;
    r.line = line;
    if (auto v = vn::json::Parse(line); v && v->is_object()) {
      if (const auto* i = v->Find("id", true); i != nullptr && i->is_number()) r.id = std::string(i->NumberText());
      if (const auto* m = v->Find("method", true); m != nullptr) r.method = m->AsString();
    }
    const size_t number = Number(n);
    auto per_method = method_actions.find(r.method);
    r.action = per_method != method_actions.end() ? per_method->second : actions[std::min(number, actions.size() - 1)];
    Log("> ", line);
    if (!stderr_text.empty()) WriteAll(2, stderr_text + "\n");
    if (!cache_mode) {
      Handle(r);
      continue;
    }
    if (r.method == "status" || r.method == "ping") {
      if (std::optional<std::string> cached = Cached(r)) {
        Emit(*cached);
        continue;
      }
    }
    std::lock_guard lock(state_mu);
    if (work.empty()) busy_method = r.method;
    work.push_back(std::move(r));
    cv.notify_one();
  }
  if (cache_mode) {
    {
      std::lock_guard lock(state_mu);
      input_ended = true;
      cv.notify_one();
    }
    worker.join();
  }
  if (linger_ms > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(linger_ms));
    Log("- input ended", "");
  }
  return 0;
}
