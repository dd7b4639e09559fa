// The process entry of vantrel-app: ignores SIGPIPE, chooses the launch mode from the raw
// arguments, then makes the Qt application object that mode needs and runs it:
//   self-test      a QCoreApplication (no display, no session bus)
//   drive-setup,   a QApplication on the offscreen platform (real windows, no display)
//   snapshot
//   normal         a QApplication named "Vantrel" that keeps running with no window open
#pragma once

#include <functional>
#include <string>

namespace vn::app {

// The developer harnesses plug in here; while a hook is empty its mode says so and exits 1.
struct HarnessHooks {
  std::function<int(const std::string& folder)> drive_setup;
  std::function<int(const std::string& folder)> snapshot;
};
HarnessHooks& Harnesses();

// Returns the process's exit status.
int EntryMain(int argc, char** argv);

}  // namespace vn::app
