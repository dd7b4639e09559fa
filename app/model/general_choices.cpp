/*
 * Builds the poll interval rows and their wording, and the version line.
 */
#include "model/general_choices.h"

#include <algorithm>

namespace vn::app {

std::vector<int64_t> PollIntervalRows(int64_t current) {
  std::vector<int64_t> rows(kPollIntervalChoices.begin(), kPollIntervalChoices.end());
  if (std::find(rows.begin(), rows.end(), current) == rows.end()) {
    // The choices are ascending, which upper_bound needs; 600 lands between 300 and 900.
    rows.insert(std::upper_bound(rows.begin(), rows.end(), current), current);
  }
  return rows;
}

std::string DescribePollInterval(int64_t seconds) {
  const bool hours = seconds >= 3600;
  // Integer division drops the remainder: 5400 reads "1 hour" and 30 reads "0 minutes".
  const int64_t count = hours ? seconds / 3600 : seconds / 60;
  std::string text = std::to_string(count) + (hours ? " hour" : " minute");
  if (count != 1) text += "s";
  return text;
}

std::string VersionLine(const InfoDictionary& info) {
  AppInfoOf app(info);
  std::string line = app.Short();
  if (std::optional<std::string> git = app.Git()) line += " (" + *git + ")";
  return line;
}

}  // namespace vn::app
