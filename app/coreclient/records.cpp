/*
 * Reads the answers that need more than a field list, and puts times into words for the user.
 * ExpectObject rejects a text that is not an object before the decoder runs, and DeviceResult
 * reads and writes its one member by hand. OnlineText works out the elapsed seconds and hands them
 * to RelativeTimePhrase, which picks the unit and lets ICU word it. The formatters kept there are
 * separate for each thread, so they need no lock.
 */
#include "coreclient/records.h"

#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/unistr.h>

#include <cmath>
#include <map>
#include <memory>

#include "base/time.h"

namespace vn::app {

namespace detail {

Error ExpectObject(std::string_view json) {
  size_t i = json.find_first_not_of(" \t\r\n");
  if (i != std::string_view::npos && json[i] == '{') return {};
  // The full parse is paid for only on failure: it tells broken JSON, which returns the parser's
  // error, from a valid value of another type, such as [1], reported as an array. An opening brace
  // alone passes above, and later faults are left to the decoder.
  auto v = json::Parse(json);
  if (!v) return v.error();
  const char* kind = v->is_array()    ? "array"
                     : v->is_string() ? "string"
                     : v->is_number() ? "number"
                     : v->is_bool()   ? "bool"
                                      : "null";
  return MakeError<json::DecodeError>(json::ErrType, std::string("cannot read ") + kind + " into object", "");
}

}  // namespace detail

Error DeviceResult::ToJson(json::Writer& w) const {
  w.BeginObject();
  w.Key("device");
  w.Write(device);
  w.EndObject();
  return {};
}

Error DeviceResult::FromJson(const json::Value& v) {
  if (!v.is_object()) return MakeError<json::DecodeError>(json::ErrType, "cannot read value into object", "");
  const json::Value* d = v.Find("device", true);
  if (d == nullptr) return MakeError<json::DecodeError>(json::ErrMissing, "missing required member", "device");
  // The value is taken whatever its type, so null is accepted here and only an absent member
  // fails.
  device = JSONValue(*d);
  return {};
}

std::optional<std::string> RelativeTimePhrase(double seconds, std::string_view locale, bool named) {
  struct Step {
    double size;
    URelativeDateTimeUnit unit;
  };
  static constexpr double kMinute = 60, kHour = 3600, kDay = 86400;
  // Largest first, since the loop stops at the first size that fits: 360 days is short of a year
  // and becomes 360 / 30 = 12 months, while 10 days become 1 week.
  static constexpr Step kSteps[] = {
      {365 * kDay, UDAT_REL_UNIT_YEAR}, {30 * kDay, UDAT_REL_UNIT_MONTH}, {7 * kDay, UDAT_REL_UNIT_WEEK},
      {kDay, UDAT_REL_UNIT_DAY},        {kHour, UDAT_REL_UNIT_HOUR},      {kMinute, UDAT_REL_UNIT_MINUTE},
  };
  if (!std::isfinite(seconds)) return std::nullopt;
  // Whole seconds stand when no step fits; anything below 1, negative spans included, counts as 0.
  double amount = seconds >= 1 ? std::floor(seconds) : 0;
  URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
  for (const Step& s : kSteps) {
    if (seconds >= s.size) {
      amount = std::floor(seconds / s.size);
      unit = s.unit;
      break;
    }
  }
  UErrorCode status = U_ZERO_ERROR;
  // A formatter is costly to make (a list of rules formats many times a draw): one per locale and
  // thread, kept; a formatter is not shared between threads. The default locale is looked up by
  // its name each time, so a change of it is followed.
  thread_local std::map<std::string, std::unique_ptr<icu::RelativeDateTimeFormatter>, std::less<>> formatters;
  const std::string name = locale.empty() ? std::string(icu::Locale::getDefault().getName()) : std::string(locale);
  auto it = formatters.find(name);
  if (it == formatters.end()) {
    auto made = std::make_unique<icu::RelativeDateTimeFormatter>(icu::Locale(name.c_str()), nullptr, UDAT_STYLE_LONG,
                                                                 UDISPCTX_CAPITALIZATION_NONE, status);
    // A formatter that failed is not stored, so the next call for this locale tries again.
    if (U_FAILURE(status)) return std::nullopt;
    it = formatters.emplace(name, std::move(made)).first;
  }
  icu::RelativeDateTimeFormatter& fmt = *it->second;
  icu::UnicodeString out;
  const double offset = -amount;  // -0.0 below a second: "now", or "0 seconds ago"
  if (named) {
    fmt.format(offset, unit, out, status);
  } else {
    fmt.formatNumeric(offset, unit, out, status);
  }
  if (U_FAILURE(status)) return std::nullopt;
  std::string text;
  out.toUTF8String(text);
  return text;
}

std::optional<std::string> Device::OnlineText(const Clock& clock, std::string_view locale) const {
  if (thisDevice) return "Online now";
  if (!lastSeen) return std::nullopt;
  auto seen = ParseRFC3339(*lastSeen);
  if (!seen) return std::nullopt;
  const int64_t now = clock.Now().unix_nanos;
  int64_t diff = 0;
  // The builtin returns true when the 64-bit difference overflows; subtracting as doubles then
  // gives a rounded span instead of a wrapped one.
  const double elapsed = __builtin_sub_overflow(now, seen->unix_nanos, &diff)
                             ? (static_cast<double>(now) - static_cast<double>(seen->unix_nanos)) / 1e9
                             : static_cast<double>(diff) / 1e9;
  // Shorter spans never reach the phrase, so its smallest amount is 7200 / 3600 = 2 hours.
  if (elapsed < 7200) return "Online in the last hour";
  auto phrase = RelativeTimePhrase(elapsed, locale, false);
  if (!phrase) return std::nullopt;
  return "Last online " + *phrase;
}

}  // namespace vn::app

// Mixes the same four members that the defaulted equality compares, so equal devices hash alike.
// The mix depends on order, which keeps added and lastSeen from being interchangeable.
size_t std::hash<vn::app::Device>::operator()(const vn::app::Device& d) const noexcept {
  // Boost's combine; an absent optional hashes apart from every present text.
  size_t h = std::hash<std::string>{}(d.name);
  auto mix = [&h](size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  mix(d.thisDevice ? 1 : 2);
  for (const auto* o : {&d.added, &d.lastSeen}) {
    if (*o) {
      mix(1);
      mix(std::hash<std::string>{}(**o));
    } else {
      mix(0);
    }
  }
  return h;
}
