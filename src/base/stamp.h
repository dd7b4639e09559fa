// The compact UTC stamp that backup files are named by: "20250314T091502.000000123Z" (26
// characters, nanoseconds always written), so that names sort in the order of their times.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/time.h"

namespace vn {

inline constexpr size_t kStampSize = 26;

// The stamp of t in UTC (its offset is ignored).
std::string FormatStamp(Time t);

// Reads exactly that form: digits only, fields in range, a real calendar day (no February 30),
// and a time a Time can hold; nullopt for any other text.
std::optional<Time> ParseStamp(std::string_view s);

}  // namespace vn
