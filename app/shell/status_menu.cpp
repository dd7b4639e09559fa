/*
 * Turns one snapshot of the models into the tray menu's rows, without reading or changing anything
 * else. Rows are appended in display order: status lines first, then whatever waits for the user,
 * then the fixed commands after a separator. A row with kNone is disabled text; the others start
 * enabled, and only the sync row overrides that.
 */
#include "shell/status_menu.h"

namespace vn::app {

std::optional<std::string> FixTitle(Problem::Fix fix) {
  // The review item offers reviewing deletions.
  if (fix == Problem::Fix::kReviewDeletes) return std::nullopt;
  return Problem::FixTitle(fix);
}

// The prefix is needed only when a passwords line follows. "Up to date" with the count "12
// bookmarks" then becomes "Bookmarks: up to date · 12 bookmarks"; without a passwords line it
// stays "Up to date · 12 bookmarks".
std::string StatusTitle(const StatusMenuState& s) {
  std::string title = s.statusLine;
  if (s.passwordsLine && !s.safariOff && !title.empty()) {
    // Lower-case the first character when it is ASCII; other scripts are left as they are.
    if (title[0] >= 'A' && title[0] <= 'Z') title[0] = static_cast<char>(title[0] - 'A' + 'a');
    title = "Bookmarks: " + title;
  }
  // The bookmark count always follows on the same line: tray menus have no subtitles.
  if (s.bookmarksLine) title += " · " + *s.bookmarksLine;
  return title;
}

std::vector<MenuRow> BuildStatusMenu(const StatusMenuState& s) {
  std::vector<MenuRow> rows;
  // The returned reference points into rows and is good only until the next row is added, which
  // may move the vector's storage. Finish with one row before adding another.
  auto item = [&](std::string title, MenuAction action) -> MenuRow& {
    MenuRow r;
    r.title = std::move(title);
    r.action = action;
    r.enabled = action != MenuAction::kNone;
    rows.push_back(std::move(r));
    return rows.back();
  };
  auto separator = [&] {
    MenuRow r;
    r.separator = true;
    rows.push_back(std::move(r));
  };

  MenuRow& status = item(StatusTitle(s), MenuAction::kNone);
  status.symbol = LookSymbol(s.look);
  status.symbolDescription = LookText(s.look);

  if (s.passwordsLine) {
    // Work in progress hides the last known health.
    const Health h = s.passwordsBusy ? Health::kChecking : s.passwordsHealth;
    MenuRow& pw = item(*s.passwordsLine, MenuAction::kNone);
    pw.symbol = HealthSymbol(h);
    pw.symbolDescription = HealthTitle(h);
  }

  if (s.iCloudBusy) {
    item(*s.iCloudBusy, MenuAction::kNone);
  } else if (s.waitingForSafari) {
    item("Waiting for Safari to send the last changes to iCloud", MenuAction::kNone);
  }

  if (s.pendingDeletes) {
    // A pending replacement takes precedence over the count. Otherwise 1 gives the singular title
    // and 3 gives "Review 3 Deletions…".
    std::string title = s.pendingReplace         ? "Replace Safari's Bookmarks…"
                        : *s.pendingDeletes == 1 ? "Review 1 Deletion…"
                                                 : "Review " + std::to_string(*s.pendingDeletes) + " Deletions…";
    item(std::move(title), MenuAction::kReviewDeletes);
  }

  if (s.problem) {
    if (std::optional<std::string> title = FixTitle(s.problem->fix)) {
      MenuRow& fix = item(*title, MenuAction::kFix);
      fix.tooltip = s.problem->detail;
    }
  }

  for (const StatusMenuState::HeldRule& h : s.held) {
    // A rule that is gone or has an empty name is shown by its id, so the row always says which
    // one is meant.
    const std::string name = h.currentName && !h.currentName->empty() ? *h.currentName : h.id;
    MenuRow& r = item("Review Large Change in " + name + "…", MenuAction::kReviewHeld);
    r.symbol = "hand.raised.fill";
    r.symbolDescription = "Needs approval";
    r.ruleId = h.id;
  }

  if (s.phase == AppModel::Phase::kSetup) item("Set Up Vantrel…", MenuAction::kOpenMain);

  if (s.showPasswordsNews) {
    MenuRow& news = item("New: Passwords, Off Unless You Turn Them On…", MenuAction::kPasswordsNews);
    news.symbol = "sparkles";
    news.symbolDescription = "New";
    news.tooltip = "Vantrel for Mac can now sync passwords. It does nothing with passwords unless you turn them on.";
  }

  if (s.pendingVersion && s.hasUpdater) {
    MenuRow& up = item("Update to " + *s.pendingVersion + "…", MenuAction::kCheckForUpdates);
    up.symbol = "arrow.down.circle";
    up.symbolDescription = "Update available";
  }

  separator();
  const bool busy = s.syncing || s.passwordsBusy;
  MenuRow& sync = item(busy ? "Syncing…" : "Sync Now", MenuAction::kSyncNow);
  sync.key = 'R';
  // Busy on either side blocks a new sync, as do a missing account and any phase but kReady.
  sync.enabled = !busy && s.phase == AppModel::Phase::kReady && s.hasAccount;
  item("Open Vantrel…", MenuAction::kOpenMain).key = 'O';
  separator();
  item("Quit Vantrel", MenuAction::kQuit).key = 'Q';
  return rows;
}

}  // namespace vn::app
