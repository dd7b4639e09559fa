#include <gtest/gtest.h>

#include <chrono>

#include "base/error.h"
#include "support/error_matchers.h"

namespace vn {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

TEST(ParseDuration, ReadsSignsFractionsAndEveryUnit) {
  constexpr int64_t kMax = INT64_MAX;
  struct Case {
    std::string_view in;
    nanoseconds want;
  } cases[] = {
      {"0", 0ns},
      {"-0", 0ns},
      {"+0", 0ns},
      {"5s", 5s},
      {"+5s", 5s},
      {"-5s", -5s},
      {"1.5s", 1500ms},
      {"5.s", 5s},
      {".5s", 500ms},
      {"1.004s", 1004ms},
      {"300ms", 300ms},
      {"10ns", 10ns},
      {"11us", 11us},
      {"12\u00b5s", 12us},  // micro sign
      {"12\u03bcs", 12us},  // Greek mu
      {"15m", 15min},
      {"16h", 16h},
      {"1m30s", 90s},
      {"10.5s4m", 4min + 10500ms},  // units in any order
      {"-2m3.4s", -(2min + 3400ms)},
      {"1h2m3s4ms5us6ns", 1h + 2min + 3s + 4ms + 5us + 6ns},
      {"0.3333333333333333333h", 20min},
      {"9223372036854775807ns", nanoseconds(kMax)},
      {"9223372036854775.807us", nanoseconds(kMax)},
      {"-9223372036854775808ns", nanoseconds(INT64_MIN)},
      {"-9223372036s854ms775us808ns", nanoseconds(INT64_MIN)},
  };
  for (const auto& c : cases) {
    auto d = ParseDuration(c.in);
    ASSERT_TRUE(d.has_value()) << c.in << ": " << d.error().Message();
    EXPECT_EQ(d->count(), c.want.count()) << c.in;
  }
}

TEST(ParseDuration, RefusesWhatIsNoDuration) {
  struct Case {
    std::string_view in;
    std::string_view message;
  } cases[] = {
      {"", R"(time: invalid duration "")"},
      {"-", R"(time: invalid duration "-")"},
      {"s", R"(time: invalid duration "s")"},
      {".", R"(time: invalid duration ".")"},
      {"-.s", R"(time: invalid duration "-.s")"},
      {" 1s", R"(time: invalid duration " 1s")"},
      {"1s ", R"(time: unknown unit "s " in duration "1s ")"},
      {"3", R"(time: missing unit in duration "3")"},
      {"1x", R"(time: unknown unit "x" in duration "1x")"},
      {"1d", R"(time: unknown unit "d" in duration "1d")"},
      {"1S", R"(time: unknown unit "S" in duration "1S")"},
      {"abc", R"(time: invalid duration "abc")"},
      {"1.2.3s", R"(time: missing unit in duration "1.2.3s")"},
      {"9223372036854775808ns", R"(time: invalid duration "9223372036854775808ns")"},
      {"9223372036854775.808us", R"(time: invalid duration "9223372036854775.808us")"},
      {"-9223372036854775809ns", R"(time: invalid duration "-9223372036854775809ns")"},
      {"2562048h", R"(time: invalid duration "2562048h")"},
      {"99999999999999999999999s", R"(time: invalid duration "99999999999999999999999s")"},
  };
  for (const auto& c : cases) {
    auto d = ParseDuration(c.in);
    ASSERT_FALSE(d.has_value()) << c.in;
    EXPECT_THAT(d, testing::IsError(ErrBadDuration)) << c.in;
    EXPECT_EQ(d.error().Message(), c.message);
  }
}

TEST(ParseDuration, ReadsWhatFormatDurationWrites) {
  for (nanoseconds d : std::initializer_list<nanoseconds>{1ns, 1500ns, 12ms, 1234567ns, 62345ms, 3723500ms, -90s,
                                                          nanoseconds(INT64_MAX)}) {
    auto back = ParseDuration(FormatDuration(d));
    ASSERT_TRUE(back.has_value()) << FormatDuration(d);
    EXPECT_EQ(back->count(), d.count());
  }
}

}  // namespace
}  // namespace vn
