// What the views show of the model: the look (which decides the icon), the status line, the
// line while Safari's edits are written in batches, and the bookmark count. Computed on every
// read; nothing is cached.
#include <cstdlib>

#include "base/time.h"
#include "model/app_model.h"

namespace vn::app {

namespace {

bool NeedsUser(const std::optional<Problem>& p) { return p && p->needsUser; }

// Only exactly 1 takes the singular, so 0 gives "0 bookmarks" and 1 gives "1 bookmark".
std::string Count(int64_t n, const char* one, const char* many) {
  return n == 1 ? std::string("1 ") + one : std::to_string(n) + " " + many;
}

}  // namespace

// The first matching test wins, so the order is the ranking: work in progress hides a needed
// decision, which in turn hides iCloud, a pause and pending edits. In the ready phase, a paused
// model with 3 pending operations gives kPaused, while statusLine() can show "Paused · Updating
// Safari… (3 left)".
AppModel::Look AppModel::look() const {
  const PasswordsSide& pw = *passwords_;
  bool rule_running = false;
  for (const auto& [id, activity] : pw.ActivityByRule())
    rule_running = rule_running || activity == RuleActivity::kRunning;
  if (syncing || pw.RunnerActive() || rule_running) return Look::kSyncing;
  if (phase.get() == Phase::kSetup) return Look::kNeedsAttention;
  if (pendingDeletes.get()) return Look::kNeedsAttention;
  if (NeedsUser(problem)) return Look::kNeedsAttention;
  // Password health counts only with a link and once that side has left kStarting; both are tested
  // first, so the tally behind OverallHealth() isn't built needlessly.
  if (pw.HasLink() && pw.Phase() != PasswordsPhase::kStarting && NeedsAttention(pw.OverallHealth()))
    return Look::kNeedsAttention;
  if (iCloudBusy.get()) return Look::kWaitingForICloud;
  if (paused) return Look::kPaused;
  // Tests whether a count is present, not its size: a stored 0 still counts as syncing.
  if (pendingOps.get()) return Look::kSyncing;
  if (waitingForSafari) return Look::kSyncing;
  return Look::kSynced;
}

// Starts from look(), which mixes both sides, then checks the bookmark fields again to drop causes
// that belong to passwords. With syncing false, no pending work and a running password rule,
// look() gives kSyncing but this gives kOk.
Health AppModel::BookmarksHealth() const {
  const std::optional<CoreStatus>& s = status.get();
  if (s && s->safari.off == std::optional<bool>(true)) return Health::kDisabled;
  switch (look()) {
    case Look::kSyncing:
      // Syncing only because a password rule runs leaves the bookmark side as it is.
      return syncing || pendingOps.get() || waitingForSafari ? Health::kChecking : Health::kOk;
    case Look::kNeedsAttention:
      // Attention needed on the passwords side only.
      return phase.get() == Phase::kSetup || pendingDeletes.get() || NeedsUser(problem) ? Health::kSetup : Health::kOk;
    case Look::kPaused:
      return Health::kDisabled;
    case Look::kWaitingForICloud:
      return Health::kQueued;
    case Look::kSynced:
      return s && s->lastSync ? Health::kOk : Health::kPending;
  }
  return Health::kOk;
}

// Ranks its cases differently from look(): Safari being off comes before everything but the phase,
// and Safari edits come before plain syncing, so that the number left stays visible during a sync.
std::string AppModel::statusLine() const {
  if (phase.get() == Phase::kStarting) return "Starting…";
  if (phase.get() == Phase::kSetup) return "Not set up yet";
  const std::optional<CoreStatus>& s = status.get();
  if (s && s->safari.off == std::optional<bool>(true)) return paused ? "Paused" : "Safari bookmarks off";
  // A pending deletion or a problem that needs the user must win over edit progress, or the
  // request would be hidden for as long as edits wait.
  if ((pendingOps.get() || waitingForSafari) && !pendingDeletes.get() && !NeedsUser(problem))
    return (paused ? "Paused · " : "") + updatingLine();
  if (syncing) return "Syncing…";
  if (pendingDeletes.get() && pendingReplace) return "Waiting for your OK to replace Safari's bookmarks";
  if (pendingDeletes.get())
    return "Waiting for your OK to delete " + Count(*pendingDeletes.get(), "bookmark", "bookmarks");
  if (NeedsUser(problem)) return problem.get()->title;
  if (iCloudBusy.get()) return "Waiting for iCloud Bookmarks";
  if (paused) return "Paused";
  // Reached only by a problem that doesn't need the user; look() takes no account of such a
  // problem.
  if (problem.get()) return problem.get()->title;
  if (s && s->lastSync) {
    // RFC 3339 with or without fractional seconds.
    Result<Time> at = ParseRFC3339(*s->lastSync);
    // A stamp that doesn't parse, or an age with no phrase, falls through to "Ready".
    if (at) {
      const double ago = (static_cast<double>(clock_->Now().unix_nanos) - static_cast<double>(at->unix_nanos)) / 1e9;
      std::optional<std::string> phrase = RelativeTimePhrase(ago, locale_, true);
      if (phrase) return "Synced " + *phrase;
    }
  }
  return "Ready";
}

std::string AppModel::updatingLine() const {
  if (!pendingOps.get()) return "Updating Safari…";
  return "Updating Safari… (" + std::to_string(*pendingOps.get()) + " left)";
}

std::optional<std::string> AppModel::bookmarksLine() const {
  const std::optional<CoreStatus>& s = status.get();
  if (!s || s->safari.off == std::optional<bool>(true) || phase.get() != Phase::kReady) return std::nullopt;
  return Count(s->safari.bookmarks, "bookmark", "bookmarks");
}

// Puts fixed sample values over the state that the look and the lines are computed from. syncing
// and paused are not set here, so they still influence what is shown.
void AppModel::Preview(bool replace, std::optional<Problem> with_problem, bool passwords, bool safariOff) {
  isDemo = true;
  phase = Phase::kReady;
  const Time now = clock_->Now();
  auto stamp = [&](int64_t seconds_before) {
    return FormatRFC3339(Time::FromUnix(now.Unix() - seconds_before));  // whole seconds
  };
  CoreStatus s;
  s.account = true;
  s.unlocked = true;
  const char* home = std::getenv("HOME");
  s.safari.path = std::string(home != nullptr ? home : "") + "/Library/Safari";
  s.safari.readable = !safariOff;
  s.safari.iCloud = !safariOff;
  s.safari.bookmarks = safariOff ? 0 : 214;
  if (safariOff) s.safari.off = true;
  s.lastSync = stamp(120);
  s.passwords = passwords;
  status = s;
  pendingDeletes = replace ? std::optional<int64_t>(194) : std::nullopt;
  pendingReplace = replace;
  problem = std::move(with_problem);
  pendingOps = std::nullopt;
  waitingForSafari = false;
  iCloudBusy = std::nullopt;
  // The second device's stamp lies 40 days back (3'456'000 / 86'400).
  devices = std::vector<Device>{{"Safari on this Mac", true, stamp(0), std::nullopt},
                                {"Chrome on Windows", false, stamp(3'456'000), std::nullopt}};
}

// The four-argument form runs first because it resets the three fields set after it; the other
// order would lose them.
void AppModel::Preview(std::optional<int64_t> pending, bool waiting, bool busy) {
  Preview(false, std::nullopt, false, false);
  pendingOps = pending;
  waitingForSafari = waiting;
  iCloudBusy = busy ? std::optional<std::string>(kICloudBusyMessage) : std::nullopt;
}

// The return after the switch covers a value outside the enumerators and matches kSynced.
std::string_view LookSymbol(AppModel::Look look) {
  switch (look) {
    case AppModel::Look::kSynced:
      return "bookmark.circle";
    case AppModel::Look::kSyncing:
      return "arrow.triangle.2.circlepath";
    case AppModel::Look::kNeedsAttention:
      return "exclamationmark.triangle";
    case AppModel::Look::kPaused:
      return "pause.circle";
    case AppModel::Look::kWaitingForICloud:
      return "hourglass.circle";
  }
  return "bookmark.circle";
}

std::string_view LookText(AppModel::Look look) {
  switch (look) {
    case AppModel::Look::kSynced:
      return "Synced";
    case AppModel::Look::kSyncing:
      return "Syncing";
    case AppModel::Look::kNeedsAttention:
      return "Needs attention";
    case AppModel::Look::kPaused:
      return "Paused";
    case AppModel::Look::kWaitingForICloud:
      return "Waiting for iCloud Bookmarks";
  }
  return "Synced";
}

}  // namespace vn::app
