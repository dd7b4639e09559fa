// The program's diagnostic lines: each goes to standard error as one line that begins with
// "vantrel-core: ", the local date as year/month/day and the local time as
// hours:minutes:seconds, each followed by a blank, then the message.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"

namespace vn::mac {

class Logger {
 public:
  using Sink = std::function<void(std::string_view line)>;

  // Writes to standard error with the system clock.
  Logger();
  // Writes whole lines (line feed included) to sink, dated by clock (which must outlive it).
  Logger(Sink sink, const Clock& clock);

  void Line(std::string_view message) const;
  template <class... A>
  void Printf(std::string_view format, const A&... args) const {
    Line(Sprintf(format, args...));
  }

 private:
  Sink sink_;
  const Clock* clock_;
};

// "2026/01/02 15:04:05 " for the time, in the offset it carries.
std::string LogStamp(const Time& t);

}  // namespace vn::mac
