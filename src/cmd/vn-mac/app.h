// The program's entry: flags, start-up, serving standard input until it ends.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vn::mac {

// The account server used when "-api" is not given.
inline constexpr std::string_view kDefaultAPI = "https://api.vantrel.app";

// The default state folder and Safari folder below a home folder: the user's configuration
// folder (Application Support on a Mac, $XDG_CONFIG_HOME or ~/.config elsewhere) with
// "Vantrel", and ~/Library/Safari.
std::string DefaultStateDir(const std::string& home);
std::string DefaultSafariDir(const std::string& home);

// The deadline of each request: three minutes, or a shorter one in milliseconds that a test
// asks for with VANTREL_CORE_DEADLINE_MS (the value passed here; null when it is not set).
// Anything but a whole number from 1 to below the full deadline is ignored, so the setting can
// only ever shorten it.
std::chrono::nanoseconds RequestDeadline(const char* shorter_ms);

// Runs the program with the arguments after its name and returns its exit status.
int Main(const std::vector<std::string>& args);

}  // namespace vn::mac
