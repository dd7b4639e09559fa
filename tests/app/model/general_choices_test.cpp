// The General pane's wording and lists: the interval picker's rows and their wording, including
// intervals no row offers (what the service reports may be anything), and the version line.
#include <gtest/gtest.h>

#include "model/general_choices.h"

namespace vn::app {
namespace {

TEST(GeneralChoicesTest, IntervalWording) {
  const struct {
    int64_t seconds;
    const char* text;
  } cases[] = {
      {60, "1 minute"},
      {300, "5 minutes"},
      {900, "15 minutes"},
      {1800, "30 minutes"},
      {3600, "1 hour"},
      {14400, "4 hours"},
      {600, "10 minutes"},
      {5400, "1 hour"},
      {7200, "2 hours"},
      // Intervals the service refuses but might report all the same.
      {0, "0 minutes"},
      {59, "0 minutes"},
      {119, "1 minute"},
      {3599, "59 minutes"},
      {86401, "24 hours"},
      {int64_t{1} << 40, "305419896 hours"},
  };
  for (const auto& c : cases) EXPECT_EQ(DescribePollInterval(c.seconds), c.text) << c.seconds;
}

TEST(GeneralChoicesTest, IntervalRowsAlwaysHoldTheCurrentValue) {
  using Rows = std::vector<int64_t>;
  const Rows fixed = {60, 300, 900, 1800, 3600, 14400};
  const struct {
    int64_t current;
    Rows rows;
  } cases[] = {
      {300, fixed},
      {14400, fixed},
      {600, {60, 300, 600, 900, 1800, 3600, 14400}},
      {0, {0, 60, 300, 900, 1800, 3600, 14400}},
      {59, {59, 60, 300, 900, 1800, 3600, 14400}},
      {86401, {60, 300, 900, 1800, 3600, 14400, 86401}},
      {int64_t{1} << 40, {60, 300, 900, 1800, 3600, 14400, int64_t{1} << 40}},
  };
  for (const auto& c : cases) EXPECT_EQ(PollIntervalRows(c.current), c.rows) << c.current;
}

TEST(GeneralChoicesTest, VersionLine) {
  const std::string version(info_key::kShortVersion), git(info_key::kGitVersion);
  const struct {
    InfoDictionary info;
    const char* line;
  } cases[] = {
      {{{version, "1.2"}, {git, "abc1234"}}, "1.2 (abc1234)"},
      {{{version, "1.2"}}, "1.2"},
      {{}, "dev"},
      {{{git, "abc1234"}}, "dev (abc1234)"},
  };
  for (const auto& c : cases) EXPECT_EQ(VersionLine(c.info), c.line);
}

}  // namespace
}  // namespace vn::app
