// Which launch mode a process runs, chosen from its raw arguments before any Qt application
// object exists (Qt would take arguments such as -platform out of the list).
//
//   switch                      builds        mode
//   --selftest                  all           self-test (wins over everything)
//   --drive-setup <folder>      development   scripted setup driver
//   --snapshot <folder>         development   screenshot driver
//   --demo                      development   normal, demo flag on (also VANTREL_DEMO=1)
//
// Switches are whole arguments compared exactly. A switch that needs a folder and is the last
// argument is ignored; every other argument is ignored too. A distributed build knows only
// --selftest and reads no environment.
#pragma once

#include <string>
#include <vector>

#include "coreclient/locate.h"

namespace vn::app {

enum class LaunchMode { kNormal, kSelfTest, kDriveSetup, kSnapshot };

struct LaunchChoice {
  LaunchMode mode = LaunchMode::kNormal;
  bool demo = false;
  std::string folder;  // drive-setup and snapshot
  friend bool operator==(const LaunchChoice&, const LaunchChoice&) = default;
};

// `args`: the argument list with the executable's path first (it is never a switch).
LaunchChoice ChooseLaunchMode(const std::vector<std::string>& args, const Environment& env, bool distributed);

}  // namespace vn::app
