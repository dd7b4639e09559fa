/*
 * Converts between nanoseconds since 1970 and fixed-width UTC text. Formatting splits the count
 * into seconds and a non-negative remainder and lets gmtime_r find the calendar fields. Parsing
 * checks separators, digits and ranges before timegm rebuilds the seconds.
 */
#include "base/stamp.h"

#include <fmt/format.h>

#include <ctime>
#include <limits>

namespace vn {

std::string FormatStamp(Time t) {
  int64_t sec = t.unix_nanos / 1'000'000'000;
  int64_t ns = t.unix_nanos % 1'000'000'000;
  // Division truncates toward zero, so -1 gives sec 0 and ns -1; the borrow turns that into second
  // -1 with 999999999 ns.
  if (ns < 0) {
    ns += 1'000'000'000;
    sec--;
  }
  auto tt = static_cast<time_t>(sec);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  return fmt::format("{:04d}{:02d}{:02d}T{:02d}{:02d}{:02d}.{:09d}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, ns);
}

std::optional<Time> ParseStamp(std::string_view s) {
  if (s.size() != kStampSize || s[8] != 'T' || s[15] != '.' || s[25] != 'Z') return std::nullopt;
  auto num = [&](size_t from, size_t n, int64_t* out) {
    int64_t v = 0;
    for (size_t i = from; i < from + n; i++) {
      if (s[i] < '0' || s[i] > '9') return false;
      v = v * 10 + (s[i] - '0');
    }
    *out = v;
    return true;
  };
  int64_t y, mo, d, h, mi, se, ns;
  if (!num(0, 4, &y) || !num(4, 2, &mo) || !num(6, 2, &d) || !num(9, 2, &h) || !num(11, 2, &mi) || !num(13, 2, &se) ||
      !num(16, 9, &ns)) {
    return std::nullopt;
  }
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 59) return std::nullopt;
  std::tm tm{};
  tm.tm_year = static_cast<int>(y - 1900);
  tm.tm_mon = static_cast<int>(mo - 1);
  tm.tm_mday = static_cast<int>(d);
  tm.tm_hour = static_cast<int>(h);
  tm.tm_min = static_cast<int>(mi);
  tm.tm_sec = static_cast<int>(se);
  time_t sec = timegm(&tm);
  // timegm normalises tm in place, so an impossible date comes back with another day or month.
  if (tm.tm_mday != d || tm.tm_mon != mo - 1) return std::nullopt;  // no such day (Feb 30)
  // Nanoseconds since 1970 in 64 bits reach from 1677 to 2262; a year 9999 does not fit.
  constexpr int64_t kMaxSec = std::numeric_limits<int64_t>::max() / 1'000'000'000 - 1;
  // kMaxSec stops one second short of the limit, so adding ns below can't overflow.
  if (sec > kMaxSec || sec < -kMaxSec) return std::nullopt;
  return Time{.unix_nanos = static_cast<int64_t>(sec) * 1'000'000'000 + ns};
}

}  // namespace vn
