// The status item's menu as data: BuildStatusMenu turns a snapshot of the models into the rows
// the menu shows, so the whole table of titles, enabled flags and order is one pure function.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/app_model.h"
#include "model/passwords_side.h"
#include "model/problem.h"

namespace vn::app {

// What the menu and the icon are built from, read from the models when the menu opens.
struct StatusMenuState {
  AppModel::Phase phase = AppModel::Phase::kStarting;
  AppModel::Look look = AppModel::Look::kSynced;
  std::string statusLine;
  std::optional<std::string> bookmarksLine;
  bool syncing = false;
  bool hasAccount = false;  // a core status exists and reports an account
  bool safariOff = false;   // the core status says Safari sync is switched off
  // The passwords side.
  std::optional<std::string> passwordsLine;
  Health passwordsHealth = Health::kOk;
  bool passwordsBusy = false;  // the runner is active, or a rule's activity is running
  struct HeldRule {
    std::string id;
    std::optional<std::string> currentName;  // the current rule's name; none when it is gone
  };
  std::vector<HeldRule> held;
  bool showPasswordsNews = false;
  // The bookmark side's waits and questions.
  std::optional<std::string> iCloudBusy;
  bool waitingForSafari = false;
  std::optional<int64_t> pendingDeletes;
  bool pendingReplace = false;
  std::optional<Problem> problem;
  // The updater.
  std::optional<std::string> pendingVersion;
  bool hasUpdater = false;
};

enum class MenuAction {
  kNone,
  kOpenMain,
  kSyncNow,
  kReviewDeletes,
  kFix,
  kPasswordsNews,
  kReviewHeld,
  kCheckForUpdates,
  kQuit,
};

struct MenuRow {
  bool separator = false;
  std::string title;
  std::string symbol;             // an icon name, empty for none
  std::string symbolDescription;  // what the icon says to assistive technology
  std::string tooltip;
  bool enabled = false;
  MenuAction action = MenuAction::kNone;
  std::string ruleId;  // kReviewHeld: the rule
  char key = 0;        // with Ctrl
  friend bool operator==(const MenuRow&, const MenuRow&) = default;
};

// The title of a fix's menu item; none for reviewing deletions (the review item offers it).
std::optional<std::string> FixTitle(Problem::Fix fix);
// The first row's title.
std::string StatusTitle(const StatusMenuState& s);

std::vector<MenuRow> BuildStatusMenu(const StatusMenuState& s);

}  // namespace vn::app
