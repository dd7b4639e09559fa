#include "coreclient/date_texts.h"

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <array>
#include <mutex>
#include <tuple>

namespace vn::app {

// The fixed styles, each made on first use and kept: making a formatter loads the locale's
// patterns, which costs far more than formatting one time with it.
namespace {
enum class Style { kMediumDate, kMediumDateTime, kShortTime, kCompleteDateTime, kCount };
}  // namespace

struct DateTexts::Impl {
  icu::Locale locale;
  std::unique_ptr<icu::TimeZone> zone;
  std::mutex mu;  // a formatter is not safe to use from two threads at once
  std::array<std::unique_ptr<icu::DateFormat>, static_cast<size_t>(Style::kCount)> formats;

  std::string Format(Style style, Time t) {
    const std::lock_guard lock(mu);
    std::unique_ptr<icu::DateFormat>& f = formats[static_cast<size_t>(style)];
    if (f == nullptr) {
      switch (style) {
        case Style::kMediumDate:
          f.reset(icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, locale));
          break;
        case Style::kMediumDateTime:
          f.reset(icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort, locale));
          break;
        case Style::kShortTime:
          f.reset(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, locale));
          break;
        case Style::kCompleteDateTime:
          f.reset(icu::DateFormat::createDateTimeInstance(icu::DateFormat::kFull, icu::DateFormat::kMedium, locale));
          break;
        case Style::kCount:
          break;
      }
      if (f == nullptr) return "";
      f->setTimeZone(*zone);
    }
    icu::UnicodeString out;
    f->format(static_cast<UDate>(t.UnixMilli()), out);
    std::string utf8;
    out.toUTF8String(utf8);
    return utf8;
  }
};

namespace {

UDate ToUDate(Time t) { return static_cast<UDate>(t.UnixMilli()); }

std::string Utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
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

std::string DateTexts::MediumDate(Time t) const { return impl_->Format(Style::kMediumDate, t); }

std::string DateTexts::MediumDateTime(Time t) const { return impl_->Format(Style::kMediumDateTime, t); }

std::string DateTexts::ShortTime(Time t) const { return impl_->Format(Style::kShortTime, t); }

std::string DateTexts::CompleteDateTime(Time t) const { return impl_->Format(Style::kCompleteDateTime, t); }

std::string DateTexts::SkeletonPattern(std::string_view skeleton) const {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::DateTimePatternGenerator> gen(
      icu::DateTimePatternGenerator::createInstance(impl_->locale, status));
  if (U_FAILURE(status)) return "";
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
  std::unique_ptr<icu::Calendar> cal(icu::Calendar::createInstance(impl_->zone->clone(), impl_->locale, status));
  if (U_FAILURE(status)) return false;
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
