/*
 * Scans the arguments once per switch and returns at the first mode that applies, falling back to
 * normal mode.
 */
#include "entry/launch_mode.h"

#include <algorithm>

namespace vn::app {

LaunchChoice ChooseLaunchMode(const std::vector<std::string>& args, const Environment& env, bool distributed) {
  // An empty list has no executable path to skip, and begin() + 1 would run past its end.
  const auto begin = args.empty() ? args.end() : args.begin() + 1;
  auto has = [&](std::string_view s) { return std::find(begin, args.end(), s) != args.end(); };
  LaunchChoice c;
  if (has("--selftest")) {
    c.mode = LaunchMode::kSelfTest;
    return c;
  }
  if (distributed) return c;

  auto demo_var = env.find("VANTREL_DEMO");
  c.demo = has("--demo") || (demo_var != env.end() && demo_var->second == "1");
  // Table order decides, not argument order: "--snapshot a --drive-setup b" gives kDriveSetup with
  // folder "b".
  for (auto [flag, mode] :
       {std::pair{"--drive-setup", LaunchMode::kDriveSetup}, std::pair{"--snapshot", LaunchMode::kSnapshot}}) {
    auto it = std::find(begin, args.end(), std::string_view(flag));
    if (it != args.end() && it + 1 != args.end()) {
      c.mode = mode;
      c.demo = false;  // the drivers choose their own core
      c.folder = *(it + 1);
      return c;
    }
  }
  return c;
}

}  // namespace vn::app
