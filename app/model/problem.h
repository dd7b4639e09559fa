// The one thing the application tells the user when the bookmark side cannot carry on by
// itself: a title, a detail, the action that fixes it, and whether the user has to act.
#pragma once

#include <string>

#include "base/error.h"

namespace vn::app {

struct Problem {
  enum class Fix {
    kChooseFolder,            // ask for Safari's folder again
    kRetry,                   // unlock when locked, then sync as if the user asked
    kSetUp,                   // open the setup window
    kSetUpAgain,              // leave the account on this computer and set up again
    kOpenAutomationSettings,  // the system's automation settings
    kReviewDeletes,           // show the deletion confirmation again
    kContactSupport,          // a new e-mail to support
    kRelaunch,                // start a new instance and quit this one
    kCheckForUpdates,         // an update check, or the product page
  };

  std::string title;
  std::string detail;
  Fix fix = Fix::kRetry;
  bool needsUser = false;

  friend bool operator==(const Problem&, const Problem&) = default;

  // The problem an error stands for: a core-service error by its kind, anything else as a sync
  // that did not finish.
  static Problem From(const Error& err);
  // The identity for this Mac is gone from the keyring while the account is locked.
  static Problem JoinAgain();
  // The title of the button that runs a fix.
  static const char* FixTitle(Fix fix);
  // Automatic syncs are not started while the current problem has this fix.
  static bool SkipsAutomaticSyncs(Fix fix) {
    return fix == Fix::kSetUpAgain || fix == Fix::kRelaunch || fix == Fix::kCheckForUpdates;
  }
};

}  // namespace vn::app
