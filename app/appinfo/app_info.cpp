/*
 * Answers from a compile-time macro with a fallback, and sets one process-wide signal disposition.
 */
#include "appinfo/app_info.h"

#include <signal.h>

#ifndef VN_UPDATE_FEED
#define VN_UPDATE_FEED ""
#endif

namespace vn::app {

std::string_view AppInfo::UpdateFeed() { return VN_UPDATE_FEED; }

void IgnoreBrokenPipe() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace vn::app
