// Dates and times as the panes write them (ICU), beside RelativeTimePhrase in records.h. The
// clock, the time zone and the locale are given, so texts do not depend on the machine.
//
// en_US, UTC, at 2026-01-05T15:04:05Z: MediumDate "Jan 5, 2026", MediumDateTime
// "Jan 5, 2026, 3:04 PM", ShortTime "3:04 PM", CompleteDateTime "Monday, January 5, 2026 at
// 3:04:05 PM", Skeleton("EEEdMMMjmm") "Mon, Jan 5, 3:04 PM"; the 12-hour times put U+202F before
// "PM" as ICU 72 does.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/time.h"

namespace vn::app {

class DateTexts {
 public:
  // `locale`, `zone` (an IANA name such as "Europe/Berlin"): empty means the user's. `clock`
  // answers "now" for IsToday and must outlive this.
  DateTexts(const Clock& clock, std::string locale = "", std::string zone = "");
  ~DateTexts();
  DateTexts(const DateTexts&) = delete;
  DateTexts& operator=(const DateTexts&) = delete;

  std::string MediumDate(Time t) const;
  std::string MediumDateTime(Time t) const;  // medium date, short time
  std::string ShortTime(Time t) const;
  std::string CompleteDateTime(Time t) const;  // full date, medium time
  // The best pattern of the locale for a skeleton such as "EEEdMMMjmm", and a time in it.
  std::string SkeletonPattern(std::string_view skeleton) const;
  std::string Skeleton(Time t, std::string_view skeleton) const;
  // Whether `t` falls on the calendar day that holds the clock's now, in the zone.
  bool IsToday(Time t) const;

 private:
  struct Impl;
  const Clock& clock_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vn::app
