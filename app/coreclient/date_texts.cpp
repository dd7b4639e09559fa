/*
 * Turns times into localized text with ICU and tests whether a time falls on the current day. The
 * constructor settles the locale and zone once in Impl, and the later calls read them from there.
 * The medium date keeps its formatter between calls, while the other styles build one per call. If
 * ICU can't supply a formatter or pattern, the text is empty.
 */
#include "coreclient/date_texts.h"

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <tuple>

namespace vn::app {

struct DateTexts::Impl {
  icu::Locale locale;
  std::unique_ptr<icu::TimeZone> zone;
  // The medium date's formatter, made on first use and kept: a list writes one date per row.
  std::unique_ptr<icu::DateFormat> medium_date;
};

namespace {

UDate ToUDate(Time t) { return static_cast<UDate>(t.UnixMilli()); }

std::string Utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

// Takes ownership of f, which ICU's factories return as a raw pointer. The zone must be set before
// formatting, or the text would be in the process's default zone.
std::string Format(const DateTexts* /*self*/, icu::DateFormat* f, const icu::TimeZone& zone, Time t) {
  if (f == nullptr) return "";
  std::unique_ptr<icu::DateFormat> owned(f);
  owned->setTimeZone(zone);
  icu::UnicodeString out;
  owned->format(ToUDate(t), out);
  return Utf8(out);
}

}  // namespace

DateTexts::DateTexts(const Clock& clock, std::string locale, std::string zone)
    : clock_(clock), impl_(std::make_unique<Impl>()) {
  impl_->locale = locale.empty() ? icu::Locale::getDefault() : icu::Locale(locale.c_str());
  if (zone.empty()) {
    impl_->zone.reset(icu::TimeZone::createDefault());
  } else {
    impl_->zone.reset(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone)));
  }
}

DateTexts::~DateTexts() = default;

std::string DateTexts::MediumDate(Time t) const {
  // This const method fills the cache without a lock, so calls on one DateTexts must not overlap.
  // After a failed creation the cache stays empty and the next call tries again.
  if (!impl_->medium_date) {
    impl_->medium_date.reset(icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, impl_->locale));
    if (!impl_->medium_date) return "";
    impl_->medium_date->setTimeZone(*impl_->zone);
  }
  icu::UnicodeString out;
  impl_->medium_date->format(ToUDate(t), out);
  return Utf8(out);
}

std::string DateTexts::MediumDateTime(Time t) const {
  return Format(
      this, icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort, impl_->locale),
      *impl_->zone, t);
}

std::string DateTexts::ShortTime(Time t) const {
  return Format(this, icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, impl_->locale), *impl_->zone, t);
}

std::string DateTexts::CompleteDateTime(Time t) const {
  return Format(
      this, icu::DateFormat::createDateTimeInstance(icu::DateFormat::kFull, icu::DateFormat::kMedium, impl_->locale),
      *impl_->zone, t);
}

std::string DateTexts::SkeletonPattern(std::string_view skeleton) const {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::DateTimePatternGenerator> gen(
      icu::DateTimePatternGenerator::createInstance(impl_->locale, status));
  if (U_FAILURE(status)) return "";
  // A "j" in the skeleton becomes the locale's preferred hour form, so "jmm" gives 12-hour times
  // in en_US and 24-hour times in de_DE.
  icu::UnicodeString pattern = gen->getBestPattern(icu::UnicodeString::fromUTF8(skeleton), status);
  if (U_FAILURE(status)) return "";
  return Utf8(pattern);
}

std::string DateTexts::Skeleton(Time t, std::string_view skeleton) const {
  const std::string pattern = SkeletonPattern(skeleton);
  if (pattern.empty()) return "";
  UErrorCode status = U_ZERO_ERROR;
  icu::SimpleDateFormat f(icu::UnicodeString::fromUTF8(pattern), impl_->locale, status);
  if (U_FAILURE(status)) return "";
  f.setTimeZone(*impl_->zone);
  icu::UnicodeString out;
  f.format(ToUDate(t), out);
  return Utf8(out);
}

bool DateTexts::IsToday(Time t) const {
  UErrorCode status = U_ZERO_ERROR;
  // The calendar adopts the zone it is given, hence the clone.
  std::unique_ptr<icu::Calendar> cal(icu::Calendar::createInstance(impl_->zone->clone(), impl_->locale, status));
  if (U_FAILURE(status)) return false;
  // Era, year and day of year together name one day in the zone. In Europe/Berlin with now at
  // 2026-01-05T15:04Z, a time of 23:30Z that day is already 00:30 on January 6, so days 6 and 5
  // differ and the answer is false.
  auto day = [&](Time x) {
    cal->setTime(ToUDate(x), status);
    const int32_t era = cal->get(UCAL_ERA, status);
    const int32_t year = cal->get(UCAL_EXTENDED_YEAR, status);
    const int32_t doy = cal->get(UCAL_DAY_OF_YEAR, status);
    return std::tuple(era, year, doy);
  };
  const auto a = day(t);
  const auto b = day(clock_.Now());
  return U_SUCCESS(status) && a == b;
}

}  // namespace vn::app
