#include "coreclient/date_texts.h"

#include <gtest/gtest.h>

#include "base/time.h"

namespace vn::app {
namespace {

Time At(const char* rfc3339) {
  Result<Time> t = ParseRFC3339(rfc3339);
  EXPECT_TRUE(t.has_value()) << rfc3339;
  return t.value_or(Time{});
}

// en_US, UTC: the texts as ICU 72 writes them, with U+202F before "PM".
TEST(DateTextsTest, TheStylesInEnglish) {
  FixedClock clock(At("2026-01-05T15:04:05Z"));
  DateTexts texts(clock, "en_US", "UTC");
  const Time t = At("2026-01-05T15:04:05Z");
  EXPECT_EQ(texts.MediumDateTime(t), "Jan 5, 2026, 3:04\u202fPM");
  EXPECT_EQ(texts.MediumDate(t), "Jan 5, 2026");
  EXPECT_EQ(texts.ShortTime(t), "3:04\u202fPM");
  EXPECT_EQ(texts.CompleteDateTime(t), "Monday, January 5, 2026 at 3:04:05\u202fPM");
  EXPECT_EQ(texts.SkeletonPattern("EEEdMMMjmm"), "EEE, MMM d, h:mm\u202fa");
  EXPECT_EQ(texts.Skeleton(At("2026-01-04T15:04:05Z"), "EEEdMMMjmm"), "Sun, Jan 4, 3:04\u202fPM");
  // Asked again, in another order and for another moment, each style still writes its own.
  const Time later = At("2027-11-30T08:09:10Z");
  EXPECT_EQ(texts.CompleteDateTime(later), "Tuesday, November 30, 2027 at 8:09:10\u202fAM");
  EXPECT_EQ(texts.ShortTime(later), "8:09\u202fAM");
  EXPECT_EQ(texts.MediumDate(later), "Nov 30, 2027");
  EXPECT_EQ(texts.MediumDateTime(later), "Nov 30, 2027, 8:09\u202fAM");
  EXPECT_EQ(texts.MediumDateTime(t), "Jan 5, 2026, 3:04\u202fPM");
  // Another locale, another zone: the same moment.
  DateTexts berlin(clock, "de_DE", "Europe/Berlin");
  EXPECT_EQ(berlin.ShortTime(t), "16:04");
  EXPECT_EQ(berlin.MediumDate(t), "05.01.2026");
}

// Today is the zone's calendar day, not UTC's: across midnight in New York and in Tokyo.
TEST(DateTextsTest, TodayAcrossMidnightOutsideUTC) {
  struct Row {
    const char* zone;
    const char* now;
    const char* t;
    bool today;
  };
  const Row rows[] = {
      // 23:30 in New York on the 5th; 00:10 UTC on the 6th is still the 5th there.
      {"America/New_York", "2026-01-06T04:30:00Z", "2026-01-06T00:10:00Z", true},
      {"America/New_York", "2026-01-06T04:30:00Z", "2026-01-06T05:10:00Z", false},  // 00:10 on the 6th
      {"America/New_York", "2026-01-06T05:30:00Z", "2026-01-06T04:50:00Z", false},  // just past midnight
      {"Asia/Tokyo", "2026-01-05T15:30:00Z", "2026-01-05T14:50:00Z", false},        // 00:30 vs 23:50
      {"Asia/Tokyo", "2026-01-05T15:30:00Z", "2026-01-05T15:00:00Z", true},
      {"UTC", "2026-01-05T23:59:59Z", "2026-01-05T00:00:00Z", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.zone) + " " + r.now + " " + r.t);
    FixedClock clock(At(r.now));
    DateTexts texts(clock, "en_US", r.zone);
    EXPECT_EQ(texts.IsToday(At(r.t)), r.today);
  }
}

}  // namespace
}  // namespace vn::app
