// Whether the desktop's tray host answers, asked without blocking. Qt's tray icon asks the
// tray watcher on the session bus with a blocking call (up to 25 s) the first time an icon is
// made; a watcher that holds its name but never answers would freeze the application at
// launch. The probe asks first, asynchronously and briefly, so the icon is made only when
// making it cannot hang.
#pragma once

#include <chrono>
#include <functional>

namespace vn::app {

enum class TrayProbeResult {
  kNoWatcher,  // nobody holds the watcher's name: Qt asks nothing over D-Bus (no bus at all, too)
  kAnswered,   // the watcher answered (or refused) in time
  kSilent,     // the watcher holds its name but did not answer in time
};

// Calls `done` once, on the main thread, from the event loop.
void ProbeTray(std::chrono::milliseconds timeout, std::function<void(TrayProbeResult)> done);

}  // namespace vn::app
