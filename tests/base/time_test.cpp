/*
 * Checks the RFC 3339 text of a Time and its conversions from and to Unix seconds and
 * milliseconds. A Time is an instant in nanoseconds around 1970 UTC plus an offset in seconds that
 * changes how it is written, not when it is. Formatted texts are also parsed back; a separate
 * table covers other accepted spellings and the refusals.
 */
#include "base/time.h"
#include "support/error_matchers.h"

#include <gtest/gtest.h>

namespace vn {
namespace {

using vn::testing::IsError;

TEST(Time, FormatRFC3339) {
  struct Case {
    Time t;
    const char* text;
  };
  // Trailing zeros of the fraction are dropped, and the point with them: 500'000'000 ns gives
  // ".5", 0 gives nothing. An offset shifts the clock shown: 22:13:20 less 9:30 is 12:43:20.
  const Case cases[] = {
      {Time::FromUnix(1), "1970-01-01T00:00:01Z"},
      {Time::FromUnix(1'700'000'000), "2023-11-14T22:13:20Z"},
      {Time::FromUnix(1'700'000'000, 500'000'000), "2023-11-14T22:13:20.5Z"},
      {Time::FromUnix(1'700'000'000, 123'456'789), "2023-11-14T22:13:20.123456789Z"},
      {Time::FromUnix(1'700'000'000, 1), "2023-11-14T22:13:20.000000001Z"},
      {Time::FromUnix(1'700'000'000, 120'000), "2023-11-14T22:13:20.00012Z"},
      {Time{1'700'000'000'000'000'000, 3600}, "2023-11-14T23:13:20+01:00"},
      {Time{1'700'000'000'000'000'000, -(9 * 3600 + 30 * 60)}, "2023-11-14T12:43:20-09:30"},
      {Time{951'868'800'000'000'000, 0}, "2000-03-01T00:00:00Z"},
      {Time::FromUnix(951'782'399), "2000-02-28T23:59:59Z"},
      {Time::FromUnix(951'868'799), "2000-02-29T23:59:59Z"},
      {Time::FromUnix(-1), "1969-12-31T23:59:59Z"},
      {Time::FromUnix(-1, 900'000'000), "1969-12-31T23:59:59.9Z"},
      {Time::FromUnixMilli(-1), "1969-12-31T23:59:59.999Z"},
      {Time::FromUnix(4'102'444'800), "2100-01-01T00:00:00Z"},
      {Time{INT64_MAX, 0}, "2262-04-11T23:47:16.854775807Z"},
      {Time{INT64_MIN, 0}, "1677-09-21T00:12:43.145224192Z"},
      {Time{}, "0001-01-01T00:00:00Z"},  // the zero Time
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatRFC3339(c.t), c.text);
    auto back = ParseRFC3339(c.text);
    ASSERT_TRUE(back.has_value()) << c.text;
    EXPECT_EQ(*back, c.t) << c.text;
  }
}

TEST(Time, ParseRFC3339) {
  struct Case {
    const char* text;
    int64_t nanos;
    int32_t offset;
  };
  // The nanoseconds expected are UTC, with the offset taken off: 21:59:20 on the 15th less 23:46
  // is 22:13:20 on the 14th. The last row loses its offset because year 1 lies outside the range
  // of 64-bit nanoseconds and stands for the zero Time.
  const Case cases[] = {
      {"2023-11-14T22:13:20Z", 1'700'000'000'000'000'000, 0},
      {"2023-11-14T22:13:20.1Z", 1'700'000'000'100'000'000, 0},
      {"2023-11-14T22:13:20.000000000Z", 1'700'000'000'000'000'000, 0},
      {"2023-11-14T22:13:20.1234567891234Z", 1'700'000'000'123'456'789, 0},  // cut after nine digits
      {"2023-11-14T23:13:20+01:00", 1'700'000'000'000'000'000, 3600},
      {"2023-11-14T22:13:20+00:00", 1'700'000'000'000'000'000, 0},
      {"2023-11-14T22:13:20-00:00", 1'700'000'000'000'000'000, 0},
      {"2023-11-15T21:59:20+23:46", 1'700'000'000'000'000'000, (23 * 60 + 46) * 60},
      {"2024-02-29T00:00:00Z", 1'709'164'800'000'000'000, 0},
      {"0001-01-01T01:00:00+01:00", 0, 0},  // the zero instant, however written
  };
  for (const Case& c : cases) {
    auto t = ParseRFC3339(c.text);
    ASSERT_TRUE(t.has_value()) << c.text << ": " << t.error().Message();
    EXPECT_EQ(t->unix_nanos, c.nanos) << c.text;
    EXPECT_EQ(t->offset, c.offset) << c.text;
  }
  // Parsing is strict about letter case, digit counts and the colon in the offset, and a leap
  // second (:60) is refused. 2100 has no February 29, being divisible by 100 but not by 400.
  const char* bad[] = {
      "",
      "2023-11-14",
      "2023-11-14 22:13:20Z",
      "2023-11-14t22:13:20Z",
      "2023-11-14T22:13:20z",
      "2023-11-14T22:13:20",
      "2023-11-14T22:13:20.Z",
      "2023-11-14T22:13:20,5Z",
      "2023-11-14T22:13:20+0100",
      "2023-11-14T22:13:20+01",
      "2023-11-14T22:13:20+24:00",
      "2023-11-14T22:13:20+01:60",
      "2023-11-14T24:00:00Z",
      "2023-11-14T22:60:00Z",
      "2023-11-14T22:13:60Z",
      "2023-13-14T22:13:20Z",
      "2023-00-14T22:13:20Z",
      "2023-02-29T22:13:20Z",
      "2100-02-29T00:00:00Z",
      "2023-04-31T00:00:00Z",
      "2023-11-00T00:00:00Z",
      "2023-1-14T22:13:20Z",
      "+2023-11-14T22:13:20Z",
      "2023-11-14T22:13:20Z ",
      " 2023-11-14T22:13:20Z",
      "9999-12-31T23:59:59Z",  // beyond what a Time holds
      "1000-01-01T00:00:00Z",
  };
  for (const char* b : bad) {
    auto t = ParseRFC3339(b);
    // Stops the test here if the text was accepted, since there would be no error to look at
    // below.
    ASSERT_FALSE(t.has_value()) << b;
    EXPECT_THAT(t.error(), IsError(ErrBadTime)) << b;
  }
}

TEST(Time, UnixConversions) {
  // Seconds round down, not towards zero: -1 s plus half a second is -0.5 s, which is second -1
  // and millisecond -500.
  EXPECT_EQ(Time::FromUnix(-1, 500'000'000).Unix(), -1);
  EXPECT_EQ(Time::FromUnix(-1, 500'000'000).UnixMilli(), -500);
  EXPECT_EQ(Time::FromUnix(0, -1).Unix(), -1);
  EXPECT_EQ(Time::FromUnix(0, -1).unix_nanos, -1);
  // Nanoseconds of a second or more carry over: 1 s plus 2.5 s is 3.5 s.
  EXPECT_EQ(Time::FromUnix(1, 2'500'000'000).unix_nanos, 3'500'000'000);
  EXPECT_EQ(Time::FromUnixMilli(1'700'000'000'123).UnixMilli(), 1'700'000'000'123);
  EXPECT_EQ(Time::FromUnix(INT64_MAX).unix_nanos, INT64_MAX);  // saturates
  EXPECT_EQ(Time::FromUnixMilli(INT64_MIN).unix_nanos, INT64_MIN);
}

}  // namespace
}  // namespace vn
