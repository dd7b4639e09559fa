// What the first-run test program's main and its tests share.
#pragma once

namespace vn::app {

// Set inside the session a first-run test runs itself in.
inline constexpr const char* kFirstRunSessionVar = "VN_FIRSTRUN_SESSION";

}  // namespace vn::app
