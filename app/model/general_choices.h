// What the settings window's General pane words and lists, apart from its widgets: the choices
// of the interval of the background pass over the password rules and their wording, and the
// version line of its About section.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/build_info.h"

namespace vn::app {

// The fixed choices, in seconds, in the picker's order.
inline constexpr std::array<int64_t, 6> kPollIntervalChoices = {60, 300, 900, 1800, 3600, 14400};

// The picker's rows for the interval shown now: the fixed choices, with `current` added in its
// ascending place when it is not one of them, so the selection always has a row.
std::vector<int64_t> PollIntervalRows(int64_t current);

// The wording of an interval: whole minutes below an hour ("1 minute", "10 minutes"), whole hours
// from an hour on ("1 hour", "4 hours"), the remainder dropped.
std::string DescribePollInterval(int64_t seconds);

// "Version" in About: the short version ("dev" without one), then " (" revision ")" when the
// build carries a revision.
std::string VersionLine(const InfoDictionary& info);

}  // namespace vn::app
