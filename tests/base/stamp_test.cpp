/*
 * Checks that FormatStamp and ParseStamp undo each other on a fixed-width UTC text with nine
 * fraction digits, and that ParseStamp answers nullopt, not a best guess, for texts that only come
 * close.
 */
#include "base/stamp.h"

#include <gtest/gtest.h>

namespace vn {
namespace {

TEST(Stamp, FormatsUTCWithEveryNanosecondAndReadsItBack) {
  const Time t = Time::FromUnix(1773479702, 123);  // 2026-03-14T09:15:02.000000123Z
  EXPECT_EQ(FormatStamp(t), "20260314T091502.000000123Z");
  // The offset of 3600 leaves the text at 09:15 instead of 10:15: a stamp depends on unix_nanos
  // alone.
  EXPECT_EQ(FormatStamp(Time{.unix_nanos = t.unix_nanos, .offset = 3600}), "20260314T091502.000000123Z");
  // Nanoseconds count forward also before 1970: -1 s plus 999999999 ns is one nanosecond short of
  // the epoch.
  EXPECT_EQ(FormatStamp(Time::FromUnix(-1, 999999999)), "19691231T235959.999999999Z");
  EXPECT_EQ(ParseStamp("20260314T091502.000000123Z"), t);
  EXPECT_EQ(ParseStamp("20991231T235959.999999999Z"), Time::FromUnix(4102444799, 999999999));
}

TEST(Stamp, RefusesEveryOtherText) {
  for (std::string_view s : {
           "",
           "20260314T091502.000000123",     // no Z
           "20260314T091502.000000123Z-r",  // longer
           "20260314t091502.000000123Z",    // lower-case t
           "2026031AT091502.000000123Z",    // a letter
           "2026-314T091502.000000123Z",    // a sign
           "20261314T091502.000000123Z",    // month 13
           "20260230T091502.000000123Z",    // February 30
           "20260314T241502.000000123Z",    // hour 24
           "20260314T096002.000000123Z",    // minute 60
           "99991231T235959.000000000Z",    // beyond what a Time holds
       }) {
    EXPECT_EQ(ParseStamp(s), std::nullopt) << s;
  }
}

}  // namespace
}  // namespace vn
