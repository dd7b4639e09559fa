/*
 * Builds each diagnostic line whole, from prefix to line feed, and hands it to the sink in one
 * call. The default sink is standard error, where a failed write, unless merely interrupted, drops
 * the rest of the line.
 */
#include "cmd/vn-mac/log.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>

#include <fmt/format.h>

namespace vn::mac {

namespace {

void WriteStderr(std::string_view line) {
  while (!line.empty()) {
    ssize_t n = ::write(2, line.data(), line.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report it
    }
    line.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

Logger::Logger() : sink_(WriteStderr), clock_(&SystemClock()) {}

Logger::Logger(Sink sink, const Clock& clock) : sink_(std::move(sink)), clock_(&clock) {}

std::string LogStamp(const Time& t) {
  int64_t secs = t.unix_nanos / 1000000000;
  // Division truncates toward zero, so a fraction before 1970 needs one second less: -1500000000
  // gives -1, then -2.
  if (t.unix_nanos % 1000000000 < 0) secs--;
  time_t local = static_cast<time_t>(secs + t.offset);
  struct tm tm {};
  gmtime_r(&local, &tm);
  return fmt::format("{:04d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d} ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec);
}

void Logger::Line(std::string_view message) const {
  std::string line = "vantrel-core: " + LogStamp(clock_->Now());
  line += message;
  line += '\n';
  sink_(line);
}

}  // namespace vn::mac
