// Facts about this build of the application, and the process-wide settings it makes before
// anything else runs.
#pragma once

#include <string_view>

namespace vn::app {

class AppInfo {
 public:
  // The address of the update feed this build names; empty when it names none. Set when the
  // build is configured (the CMake setting VN_UPDATE_FEED).
  static std::string_view UpdateFeed();
  // A build that names an update feed is a distributed build: it ignores the application's
  // environment variables and development switches.
  static bool IsDistributed() { return !UpdateFeed().empty(); }
};

// Makes a write to a pipe whose reader has gone fail with EPIPE instead of ending the process.
// The application (and every test program that starts service programs) calls this first,
// before any child is started.
void IgnoreBrokenPipe();

}  // namespace vn::app
