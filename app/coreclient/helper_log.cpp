#include "coreclient/helper_log.h"

#include <errno.h>
#include <pthread.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "base/utf8.h"

namespace vn::app {

namespace {

bool Lower(char c) { return (c >= 'a' && c <= 'z') || c == '-'; }
bool Letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool Digit(char c) { return c >= '0' && c <= '9'; }
bool DigitOrPoint(char c) { return Digit(c) || c == '.'; }

// A cursor over the line. Every part of the summary either begins with a fixed text or is a run
// of one class of characters that the next fixed text cannot continue, so taking the longest
// run is the only way to match and no step ever backs up.
class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}

  bool Text(std::string_view t) {
    if (s_.substr(i_, t.size()) != t) return false;
    i_ += t.size();
    return true;
  }
  // The longest run of characters of the class; false when it is empty.
  bool Run(bool (*cls)(char)) {
    const size_t start = i_;
    while (i_ < s_.size() && cls(s_[i_])) i_++;
    return i_ > start;
  }
  bool Digits(size_t n) {
    for (size_t k = 0; k < n; k++, i_++) {
      if (i_ >= s_.size() || !Digit(s_[i_])) return false;
    }
    return true;
  }
  std::string_view Rest() const { return s_.substr(i_); }

 private:
  std::string_view s_;
  size_t i_ = 0;
};

// "ns", "µs" (U+00B5), "ms", "s", or "m", digits and points, "s".
bool Unit(std::string_view u) {
  if (u == "ns" || u == "\u00b5s" || u == "ms" || u == "s") return true;
  if (u.size() < 2 || u.front() != 'm' || u.back() != 's') return false;
  for (char c : u.substr(1, u.size() - 2)) {
    if (!DigitOrPoint(c)) return false;
  }
  return true;
}

}  // namespace

bool HelperLog::IsSummary(std::string_view line) {
  if (line.size() > kMaxSummary) return false;
  Cursor c(line);
  // Program prefix, date, time.
  if (!c.Run(Lower) || !c.Text(": ")) return false;
  if (!c.Digits(4) || !c.Text("/") || !c.Digits(2) || !c.Text("/") || !c.Digits(2) || !c.Text(" ")) return false;
  if (!c.Digits(2) || !c.Text(":") || !c.Digits(2) || !c.Text(":") || !c.Digits(2) || !c.Text(" ")) return false;
  // Method and outcome.
  if (!c.Run(Letter) || !c.Text(": ")) return false;
  if (!c.Text("ok") && !(c.Text("error (") && c.Run(Lower) && c.Text(")"))) return false;
  // Elapsed time.
  if (!c.Text(" after ") || !c.Run(DigitOrPoint)) return false;
  return Unit(c.Rest());
}

void HelperLog::Write(std::string_view line, const LogTarget& target) {
  if (!target.sink || !target.sink->Enabled(LogLevel::Default)) return;
  LogEntry e;
  e.subsystem = target.subsystem;
  e.category = target.category;
  e.level = LogLevel::Default;
  e.text.assign(line);
  e.is_public = IsSummary(line);
  target.sink->Write(e);
}

void HelperLog::ForwardChunk(std::string_view chunk, const LogTarget& target) {
  const std::string text = utf8::ToValidUTF8(chunk);
  std::string_view rest = text;
  while (!rest.empty()) {
    const size_t lf = rest.find('\n');
    std::string_view piece = rest.substr(0, lf);
    if (!piece.empty()) Write(piece, target);
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
}

void HelperLog::Forward(int fd, LogTarget target, std::function<void()> on_end) {
  std::thread([fd, target = std::move(target), on_end = std::move(on_end)] {
    pthread_setname_np(pthread_self(), "HelperLog");
    std::vector<char> buf(64 * 1024);
    for (;;) {
      const ssize_t n = ::read(fd, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // the end of the file; a read error ends forwarding the same way
      ForwardChunk(std::string_view(buf.data(), static_cast<size_t>(n)), target);
    }
    ::close(fd);
    if (on_end) on_end();
  }).detach();
}

}  // namespace vn::app
