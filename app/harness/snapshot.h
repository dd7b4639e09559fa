// The screenshot driver of development builds (`vantrel-app --snapshot DIR`): the setup window's
// steps, the two deletion alerts, the Safari pane in its sample states and then every password
// screen, rendered off screen into DIR as PNG files. Nothing is ever reported: a picture that
// cannot be made or written is a missing file, and the run still ends with exit status 0.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "runtime/async.h"

namespace vn::app::harness {

class Snapshot {
 public:
  // The recovery words of the sample setup state: the setup model's own sample join text is the
  // first six of them and its filled-in first check answer is the third.
  static constexpr std::array<std::string_view, 24> kSampleWords = {
      "orbit",  "maple",  "kayak",   "lantern", "velvet", "harbor", "pencil", "meadow",
      "garden", "silver", "candle",  "window",  "rocket", "basket", "jungle", "copper",
      "dragon", "pillow", "thunder", "violet",  "marble", "summit", "falcon", "cactus"};

  // The whole run, on the main thread of an application object on the offscreen platform: steps
  // one to ten synchronously, then the password screens in a task while the event loop runs.
  // Prints one line per status-item state, the passwords lines, then "wrote snapshots to " and
  // the folder's path. Returns the exit status, always 0.
  static int Run(const std::string& dir);

  // The password screens: passwords off (images 1 to 8), then against vantrel-passwords in its
  // demo mode after one pass over its rules, with an import of a small sample export between
  // the last two images. Returns early, after one line, when the service does not start.
  static Async<void> Passwords(std::string dir);
};

}  // namespace vn::app::harness
