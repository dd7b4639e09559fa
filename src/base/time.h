// Points in time. Records carry whole Unix seconds or milliseconds as integers; JSON carries
// RFC 3339 texts with up to nine fraction digits and the zone offset the time was made in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vn {

struct Time {
  int64_t unix_nanos = 0;  // nanoseconds since 1970-01-01T00:00:00Z
  int32_t offset = 0;      // seconds east of UTC the time is shown in (0 = "Z")

  bool IsZero() const { return unix_nanos == 0 && offset == 0; }
  int64_t Unix() const;       // whole seconds, rounded towards negative infinity
  int64_t UnixMilli() const;  // milliseconds, rounded towards negative infinity
  static Time FromUnix(int64_t sec, int64_t nsec = 0);
  static Time FromUnixMilli(int64_t ms);
  friend bool operator==(const Time& a, const Time& b) = default;
};

// RFC 3339 with up to nine fraction digits, trailing zeros dropped, "Z" for offset 0 and
// "+hh:mm"/"-hh:mm" otherwise. The zero Time (IsZero) stands for "no time" and is written
// "0001-01-01T00:00:00Z", the usual text of an unset time; reading that text (or any text
// naming that instant) gives the zero Time back. (So Time::FromUnix(0), which is the zero
// Time, is written that way too.)
std::string FormatRFC3339(const Time& t);
void AppendRFC3339(std::string& out, const Time& t);
inline const Sentinel ErrBadTime{"time: not an RFC 3339 time"};
// Reads "YYYY-MM-DDThh:mm:ss[.fraction](Z|+hh:mm|-hh:mm)": 'T' and 'Z' upper case, one or
// more fraction digits (beyond nine they are cut off), fields in range (day within its month,
// seconds 0-59, offset hours 0-23). Times that a Time cannot hold (before 1677-09-21 or after
// 2262-04-11) fail as well, except the zero time above. Failures wrap ErrBadTime.
Result<Time> ParseRFC3339(std::string_view s);

}  // namespace vn
