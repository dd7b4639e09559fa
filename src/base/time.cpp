/*
 * Converts a Time to and from Unix counts and RFC 3339 text. Nanosecond counts are split with
 * FloorDiv, so an instant before 1970 becomes a lower whole unit plus a non-negative rest.
 * Formatting turns a day number into a date with CivilFromDays, and parsing goes back with
 * DaysFromCivil, its inverse. Values out of range are clamped by FromUnix and FromUnixMilli but
 * refused by ParseRFC3339.
 */
#include "base/time.h"

#include <limits>

namespace vn {

namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;
// 0001-01-01T00:00:00Z in Unix seconds.
constexpr int64_t kYearOneUnix = -62135596800;

// C++ division truncates towards zero, so an inexact quotient of operands with opposite signs is
// lowered by one: -1 / 1000 gives 0 with rest -1, hence -1. b must not be 0.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) q--;
  return q;
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Days before the month in a year that starts in March: April has index 1 and (153 + 2) / 5 =
  // 31. For months above 2 the -3 wraps as unsigned and the sum wraps back.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

struct Civil {
  int64_t y;
  unsigned m, d;
};

// Inverse of DaysFromCivil: day 0 becomes 719468, which is era 4 and day 135080 of it, then year
// 369 and day 306 of that year, counted from March: 1 January 1970.
Civil CivilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {y + (m <= 2), m, d};
}

bool IsLeap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// m must be 1 to 12, since it indexes the table; ParseRFC3339 checks the month before it calls
// this.
unsigned DaysIn(unsigned m, int64_t y) {
  static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

void Put2(char* p, unsigned v) {
  p[0] = static_cast<char>('0' + v / 10);
  p[1] = static_cast<char>('0' + v % 10);
}

Error Bad(std::string_view s) { return Errorf("%w: %q", ErrBadTime, s); }

// Digits s[at..at+n) as a number within [lo, hi], or -1.
int Num(std::string_view s, size_t at, size_t n, int lo, int hi) {
  // The caller must make sure that s reaches at + n. lo must not be negative, or a valid result
  // could be taken for the failure value -1.
  int v = 0;
  for (size_t i = at; i < at + n; i++) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v < lo || v > hi ? -1 : v;
}

}  // namespace

int64_t Time::Unix() const { return FloorDiv(unix_nanos, kNanosPerSecond); }

int64_t Time::UnixMilli() const { return FloorDiv(unix_nanos, 1'000'000); }

Time Time::FromUnix(int64_t sec, int64_t nsec) {
  sec += FloorDiv(nsec, kNanosPerSecond);
  nsec -= FloorDiv(nsec, kNanosPerSecond) * kNanosPerSecond;
  // With negative seconds and a positive rest the product alone could overflow although the sum
  // fits. The smallest Time is -9223372037 s + 145224192 ns; rewritten as -9223372036 s -
  // 854775808 ns, both steps stay in range.
  if (sec < 0 && nsec > 0) sec++, nsec -= kNanosPerSecond;
  int64_t ns;
  if (__builtin_mul_overflow(sec, kNanosPerSecond, &ns) || __builtin_add_overflow(ns, nsec, &ns)) {
    ns = sec < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  }
  return Time{ns, 0};
}

Time Time::FromUnixMilli(int64_t ms) {
  int64_t ns;
  if (__builtin_mul_overflow(ms, int64_t{1'000'000}, &ns)) {
    ns = ms < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  }
  return Time{ns, 0};
}

void AppendRFC3339(std::string& out, const Time& t) {
  if (t.IsZero()) {
    out += "0001-01-01T00:00:00Z";
    return;
  }
  // The offset is added in seconds, after the division, so the shift to local time cannot overflow
  // near the ends of the range.
  const int64_t sec = FloorDiv(t.unix_nanos, kNanosPerSecond) + t.offset;
  auto nsec = static_cast<uint32_t>(t.unix_nanos - FloorDiv(t.unix_nanos, kNanosPerSecond) * kNanosPerSecond);
  const int64_t days = FloorDiv(sec, 86400);
  const auto secs = static_cast<unsigned>(sec - days * 86400);
  const Civil c = CivilFromDays(days);
  char buf[40];
  char* p = buf;
  // A Time holds years 1677..2262 only, so four digits always suffice.
  const auto y = static_cast<unsigned>(c.y);
  Put2(p, y / 100), Put2(p + 2, y % 100), p[4] = '-';
  Put2(p + 5, c.m), p[7] = '-';
  Put2(p + 8, c.d), p[10] = 'T';
  Put2(p + 11, secs / 3600), p[13] = ':';
  Put2(p + 14, secs / 60 % 60), p[16] = ':';
  Put2(p + 17, secs % 60);
  p += 19;
  if (nsec != 0) {
    char frac[9];
    for (int i = 8; i >= 0; i--) frac[i] = static_cast<char>('0' + nsec % 10), nsec /= 10;
    // nsec is not 0, so a non-zero digit stops the loop: 120000000 leaves n = 2 and ".12".
    int n = 9;
    while (frac[n - 1] == '0') n--;
    *p++ = '.';
    for (int i = 0; i < n; i++) *p++ = frac[i];
  }
  if (t.offset == 0) {
    *p++ = 'Z';
  } else {
    int32_t off = t.offset / 60;  // Whole minutes; RFC 3339 has no seconds in the offset.
    *p++ = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    Put2(p, static_cast<unsigned>(off / 60) % 100), p[2] = ':', Put2(p + 3, static_cast<unsigned>(off % 60));
    p += 5;
  }
  out.append(buf, static_cast<size_t>(p - buf));
}

std::string FormatRFC3339(const Time& t) {
  std::string out;
  AppendRFC3339(out, t);
  return out;
}

Result<Time> ParseRFC3339(std::string_view s) {
  // 20 is the length of the shortest form, the one ending in "Z". The check makes the fixed
  // positions up to s[19] readable.
  if (s.size() < 20) return Unexpected(Bad(s));
  const int year = Num(s, 0, 4, 0, 9999);
  const int month = Num(s, 5, 2, 1, 12);
  if (year < 0 || month < 0) return Unexpected(Bad(s));
  const int day = Num(s, 8, 2, 1, static_cast<int>(DaysIn(static_cast<unsigned>(month), year)));
  const int hour = Num(s, 11, 2, 0, 23);
  const int minute = Num(s, 14, 2, 0, 59);
  const int second = Num(s, 17, 2, 0, 59);
  if (day < 0 || hour < 0 || minute < 0 || second < 0 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' ||
      s[16] != ':') {
    return Unexpected(Bad(s));
  }
  size_t i = 19;
  int64_t nsec = 0;
  if (s[i] == '.') {
    i++;
    size_t digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      if (digits < 9) nsec = nsec * 10 + (s[i] - '0');
      digits++, i++;
    }
    if (digits == 0) return Unexpected(Bad(s));
    for (size_t k = digits; k < 9; k++) nsec *= 10;
  }
  int32_t offset = 0;
  std::string_view zone = s.substr(i);
  // zone is the whole rest of the text, so trailing characters fail here.
  if (zone != "Z") {
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') return Unexpected(Bad(s));
    const int oh = Num(zone, 1, 2, 0, 23);
    const int om = Num(zone, 4, 2, 0, 59);
    if (oh < 0 || om < 0) return Unexpected(Bad(s));
    offset = (oh * 60 + om) * 60;
    if (zone[0] == '-') offset = -offset;
  }
  const int64_t local = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                        hour * 3600 + minute * 60 + second;
  const int64_t unix = local - offset;
  // Must come before the range check, because this instant lies far outside what the nanoseconds
  // can hold. The offset is dropped, so IsZero holds for the result.
  if (unix == kYearOneUnix && nsec == 0) return Time{};
  // Before 1970 the whole seconds are taken one higher so that the product stays in range
  // down to the smallest Time.
  int64_t sec = unix, frac = nsec;
  if (sec < 0 && frac > 0) sec++, frac -= kNanosPerSecond;
  int64_t ns;
  if (__builtin_mul_overflow(sec, kNanosPerSecond, &ns) || __builtin_add_overflow(ns, frac, &ns)) {
    return Unexpected(Errorf("%w: %q is out of range", ErrBadTime, s));
  }
  return Time{ns, offset};
}

}  // namespace vn
