// Following rule runs: a track per run from its request to its end, the live progress of the
// running rule (one "ping" a second while rules run), the milestone lines of long runs, the
// result line of a run the user asked for, and the sentences the screens show about queued,
// running, recovering and stale rules.
#include <QDateTime>
#include <QLocale>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>

#include "model/passwords_model.h"

namespace vn::app {

namespace {

// The loop sleeps this long before each ping, so the time an answer takes comes on top.
constexpr Duration kProgressEvery = std::chrono::seconds(1);

// Lets a label stand inside a sentence. Only an ASCII first letter is changed; a UTF-8 character
// of several bytes stays whole.
std::string LowerFirst(std::string s) {
  if (!s.empty() && static_cast<unsigned char>(s[0]) < 0x80)
    s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

// The words bring their own leading space: 1 with " item" and " items" gives "1 item", 0 gives "0
// items".
std::string Plural(int64_t n, const char* one, const char* many) { return std::to_string(n) + (n == 1 ? one : many); }

// A missing time counts as earlier than a real one. Equal times are not later, so the one found
// first stays.
bool Later(const std::optional<Time>& a, const std::optional<Time>& b) {
  if (!a) return false;
  if (!b) return true;
  return a->unix_nanos > b->unix_nanos;
}

}  // namespace

std::string PasswordsModel::ShortTime(Time t) const {
  // The time of day in the local zone. The zone is read again at most once a second, so a change
  // of it is followed: reading it costs a look at the zone file, and a list of rules formats
  // many times a draw.
  static std::chrono::steady_clock::time_point zone_read{};
  const auto now = std::chrono::steady_clock::now();
  // The zero time point means the zone was not read yet. tzset is called here because localtime_r
  // is not required to read the zone again by itself.
  if (zone_read == std::chrono::steady_clock::time_point{} || now - zone_read > std::chrono::seconds(1)) {
    tzset();
    zone_read = now;
  }
  const int64_t ms = t.UnixMilli();
  // Rounds down for times before 1970 too: -1500 ms gives -(2499 / 1000) = -2, where plain
  // division would give -1.
  const time_t secs = static_cast<time_t>(ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000));
  struct tm local {};
  if (localtime_r(&secs, &local) == nullptr) return std::string();
  const QLocale locale = locale_.empty() ? QLocale() : QLocale(QString::fromStdString(locale_));
  return locale.toString(QTime(local.tm_hour, local.tm_min, local.tm_sec), QLocale::ShortFormat).toStdString();
}

// Opens the track of a requested run, or marks the one in place as the user's. For a user's
// request it also clears the old result line and outcome.
void PasswordsModel::NoteRequested(const std::string& id, bool user) {
  auto it = run_tracks.get().find(id);
  // A queued or running rule keeps its track, and with it the time of the first request and the
  // was_failing found then.
  if (rule_activity.get().contains(id) && it != run_tracks.get().end()) {
    if (!user) return;
    RunTrack t = it->second;
    t.user = true;
    run_tracks.Put(id, std::move(t));
  } else {
    RunTrack t;
    t.requested = clock_->Now();
    // Must be read before the outcome is erased below, because IsFailing asks the outcome first.
    t.was_failing = IsFailing(id);
    t.was_blocked = !RawBlocked(id).empty();
    t.user = user;
    run_tracks.Put(id, std::move(t));
    // A background request leaves the result line and the outcome standing.
    if (!user) return;
  }
  check_results.Change([&id](auto& results) { return results.erase(id) > 0; });
  outcomes.Erase(id);
}

// Takes over the track NoteRequested opened, or makes one for a run nobody announced, such as
// those of SyncAll.
void PasswordsModel::BeginRun(const std::string& id) {
  RunTrack t;
  if (auto it = run_tracks.get().find(id); it != run_tracks.get().end()) {
    t = it->second;
  } else {
    t.requested = clock_->Now();
    // The new outcome is not in yet, so this still describes the state before the run.
    t.was_failing = IsFailing(id);
    t.was_blocked = !RawBlocked(id).empty();
  }
  t.started = clock_->Now();
  run_tracks.Put(id, std::move(t));
  // Numbers left from an earlier run must not show as this run's progress.
  live_progress.Change([&id](auto& live) { return live.erase(id) > 0; });
  StartProgressPolling();
}

// A set progress_task_ means a loop exists, so repeated calls keep to one loop. RunPass and
// BeginRun both call this.
void PasswordsModel::StartProgressPolling() {
  if (progress_task_) return;
  progress_task_ = Spawn(*exec_, ProgressLoop(alive_));
}

// Holds its own share of the alive flag and tests it after each wait, before it touches a member:
// the model may have gone during the sleep or the ping.
Async<void> PasswordsModel::ProgressLoop(std::shared_ptr<bool> alive) {
  auto current = CurrentCancel{};
  std::shared_ptr<CancelState> cancel = co_await current;
  while (!cancel->cancelled()) {
    auto sleep = scheduler_->Sleep(kProgressEvery);
    co_await sleep;
    if (!*alive) co_return;
    if (cancel->cancelled()) break;
    // Ends by itself once no pass is active and no rule is running; the next pass starts a new
    // loop.
    if (!runner_active.get() && !RunningRule()) break;
    auto poll = PollProgress();
    co_await poll;
    if (!*alive) co_return;
  }
  // A cancelled loop's slot was cleared (and maybe taken by a newer loop) by whoever cancelled it.
  if (!cancel->cancelled()) progress_task_.reset();
}

Async<void> PasswordsModel::PollProgress() {
  if (!client_) co_return;
  auto call = Call<PingResult>([](PasswordsService& s, Done<PingResult> done) { s.Ping(std::move(done)); });
  Result<PingResult> r = co_await call;
  // A failed ping only leaves the progress as it was; the loop asks again after its next sleep.
  if (!r) co_return;
  if (r->busy && r->busy->progress) NoteProgress(*r->busy->progress);
}

// Stores the reported progress and, while the rule is applying, derives the recovery, start and
// quarter lines from it. The track remembers which lines were written, so each appears once per
// run.
void PasswordsModel::NoteProgress(const RuleProgress& p) {
  auto act = rule_activity.get().find(p.ruleId);
  // A late answer about a rule that is no longer running is dropped; it would bring back the
  // progress and the track FinishRun removed.
  if (act == rule_activity.get().end() || act->second != RuleActivity::kRunning) return;
  live_progress.Change([&p](auto& live) {
    auto [it, fresh] = live.try_emplace(p.ruleId, p);
    if (fresh) return true;
    // An unchanged report returns false, so it does not count as a change.
    if (it->second == p) return false;
    it->second = p;
    return true;
  });
  if (p.phase != "applying") return;
  const std::string& id = p.ruleId;
  RunTrack track;
  if (auto it = run_tracks.get().find(id); it != run_tracks.get().end()) {
    track = it->second;
  } else {
    track.requested = clock_->Now();
  }
  const std::string name = RuleName(id);
  // A count higher than in the last report shows that writes got through, credited to the
  // container this report names. StaleWarning and LastWrite look it up under the same
  // "connector/container" key.
  if (track.last_applied < p.applied && p.connector && p.container) {
    write_worked.Change([&p, now = clock_->Now()](auto& worked) {
      auto [it, fresh] = worked.try_emplace(*p.connector + "/" + *p.container, now);
      if (fresh) return true;
      if (it->second == now) return false;
      it->second = now;
      return true;
    });
  }
  track.last_applied = p.applied;
  // The first applied change of a rule that was failing proves the recovery. The recovered flag
  // also changes the closing line in FinishRun.
  if (track.was_failing && p.applied > 0 && !track.recovered) {
    track.recovered = true;
    Log(name + ": " + RecoveryText(track, p.total - p.done), AppEvent::Kind::kSuccess, id);
  }
  // A background run announces its start from 20 changes up, a user's run from 1. This line is
  // also the condition for the quarter lines and the "finished" line.
  if (!track.started_logged && (p.total > 19 || (p.total > 0 && track.user))) {
    track.started_logged = true;
    Log(name + ": started, " + Plural(p.total, " change", " changes") + " to make.", AppEvent::Kind::kProgress, id);
  }
  if (track.started_logged && p.total > 0) {
    const double share = std::min(static_cast<double>(p.done) / static_cast<double>(p.total), 1.0);
    // 30 of 40 gives a share of 0.75 and step 3, logged as 75%. A jump from 10% to 60% logs step 2
    // alone. Step 4 is left out, as FinishRun reports the end.
    const int64_t step = static_cast<int64_t>(std::floor(4 * share));
    if (step > track.quarter && step < 4) {
      track.quarter = step;
      Log(name + ": " + std::to_string(p.done) + " of " + std::to_string(p.total) + " done (" +
              std::to_string(step * 25) + "%).",
          AppEvent::Kind::kProgress, id);
    }
  }
  // track is a copy; without this the flags would be lost and the next ping would log the same
  // lines again.
  run_tracks.Put(id, std::move(track));
}

// Closes the run: removes track and live progress, writes the closing log lines and, for a user's
// run, the result line. The track is taken first because the lines depend on it.
void PasswordsModel::FinishRun(const std::string& id, const std::optional<RuleOutcome>& outcome) {
  RunTrack track;
  if (auto it = run_tracks.get().find(id); it != run_tracks.get().end()) {
    track = it->second;
    run_tracks.Erase(id);
  } else {
    track.requested = clock_->Now();
  }
  live_progress.Change([&id](auto& live) { return live.erase(id) > 0; });
  // RunRule passes no outcome when the call was superseded; the run is then tidied away without a
  // word.
  if (!outcome) return;
  using K = RuleOutcome::Kind;
  // A run held for approval or an unlock is neither worked nor failed, and so gets no result line.
  const bool worked = outcome->kind == K::kApplied || outcome->kind == K::kNothingToDo;
  const bool failed = outcome->kind == K::kFailed || outcome->kind == K::kBlocked;
  const std::string name = RuleName(id);
  if (track.started_logged) {
    const std::string w = WrittenText(outcome->written).value_or("nothing written");
    Log(name + ": finished, " + w + ", " + std::to_string(outcome->failed_count) + " failed.",
        worked ? AppEvent::Kind::kSuccess : AppEvent::Kind::kFailure, id);
  }
  if (worked && track.was_failing) {
    // If NoteProgress already announced the recovery, the line says only that the rule is up to
    // date.
    Log(track.recovered ? name + " is up to date." : name + " is working again and up to date.",
        AppEvent::Kind::kSuccess, id);
  }
  if (!track.user || (!worked && !failed)) return;
  const std::string checked = "(checked " + ShortTime(outcome->date) + ")";
  int64_t n = 0;
  // Adds up the counts of all kinds: 2 created and 1 updated read as "Fixed: 3 items written".
  if (outcome->written)
    for (const auto& [kind, count] : *outcome->written) n += count;
  CheckResult result;
  if (worked && track.was_failing) {
    result = {CheckResult::Kind::kFixed, n > 0 ? "Fixed: " + Plural(n, " item", " items") + " written " + checked
                                               : "Fixed: nothing left to write " + checked};
  } else if (worked) {
    const std::optional<std::string> w = WrittenText(outcome->written);
    // Counts only under kinds the service never reports read as nothing written.
    result = {CheckResult::Kind::kUpToDate, n > 0 && w ? "Up to date: " + *w + " " + checked : "Up to date " + checked};
  } else if (track.was_failing) {
    result = {CheckResult::Kind::kStillFailing, "Still not working " + checked};
  } else {
    result = {CheckResult::Kind::kFailed, "Didn't work " + checked};
  }
  std::map<std::string, CheckResult> results = check_results.get();
  results[id] = std::move(result);
  check_results = std::move(results);
}

// Follows the order of kWords, not that of the map: trash 1 and create 2 give "2 created, 1 moved
// to the trash". Zero counts and kinds without a word are skipped; if nothing remains the result
// is none, not an empty string.
std::optional<std::string> PasswordsModel::WrittenText(const std::optional<std::map<std::string, int64_t>>& written) {
  if (!written) return std::nullopt;
  static constexpr std::pair<const char*, const char*> kWords[] = {{"create", "created"},
                                                                   {"update", "updated"},
                                                                   {"conflictCopy", "conflict copies saved"},
                                                                   {"trash", "moved to the trash"},
                                                                   {"archive", "archived"}};
  std::string out;
  for (const auto& [kind, word] : kWords) {
    auto it = written->find(kind);
    if (it == written->end() || it->second <= 0) continue;
    if (!out.empty()) out += ", ";
    out += std::to_string(it->second) + " " + word;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// Adds the rest only when something is left: a blocked rule with 12 to go gives "Write access is
// working again: catching up on 12 items".
std::string PasswordsModel::RecoveryText(const RunTrack& track, int64_t left) {
  std::string s = track.was_blocked ? "Write access is working again" : "It's working again";
  if (left >= 1) s += ": catching up on " + Plural(left, " item", " items");
  return s;
}

void PasswordsModel::NoteCredentialsChanged(const std::string& connector) {
  std::map<std::string, Time> changed = credentials_changed.get();
  changed[connector] = clock_->Now();
  credentials_changed = std::move(changed);
}

// An outcome of this session decides alone, so a rule held for approval is not failing even if the
// status still reports failures. Without one the service's status decides.
bool PasswordsModel::IsFailing(std::string_view id) const {
  if (auto it = outcomes.get().find(std::string(id)); it != outcomes.get().end())
    return it->second.kind == RuleOutcome::Kind::kFailed || it->second.kind == RuleOutcome::Kind::kBlocked;
  const RuleStatus* r = rule(id);
  return r != nullptr && (r->lastFailed > 0 || !r->blocked.empty());
}

// Finds when the rule last tried: the date of a failed or blocked outcome, else the latest time
// among its refused containers, else the last check, else the last run.
std::optional<Time> PasswordsModel::AttemptTime(std::string_view id) const {
  if (auto it = outcomes.get().find(std::string(id)); it != outcomes.get().end()) {
    if (it->second.kind == RuleOutcome::Kind::kFailed || it->second.kind == RuleOutcome::Kind::kBlocked)
      return it->second.date;
  }
  const RuleStatus* r = rule(id);
  if (r == nullptr) return std::nullopt;
  std::optional<Time> latest;
  for (const BlockedContainer& b : r->blocked) {
    // A container that carries no time of a try counts from when it was refused.
    const std::optional<Time> t = b.tried ? b.tried : b.since;
    if (Later(t, latest)) latest = t;
  }
  if (latest) return latest;
  if (r->lastChecked) return r->lastChecked;
  return r->lastRun;
}

// Starts with a space so it can be appended to a sentence; with no known time it adds nothing.
std::string PasswordsModel::AsOf(std::string_view id) const {
  const std::optional<Time> t = AttemptTime(id);
  if (!t) return "";
  return " (as of " + ShortTime(*t) + ")";
}

// Names an account of the rule whose credentials changed after its last attempt. RunPass uses it
// to retry refused vaults, StaleWarning and QueuedLine to explain the wait.
std::optional<std::string> PasswordsModel::ChangedAccount(std::string_view id) const {
  const RuleStatus* r = rule(id);
  if (r == nullptr) return std::nullopt;
  // A user's request erases the outcome, so a rule may no longer look failing while it waits. Its
  // track still knows that it was.
  if (!IsFailing(id)) {
    auto t = run_tracks.get().find(std::string(id));
    if (t == run_tracks.get().end() || !t->second.was_failing) return std::nullopt;
  }
  // With no known attempt the smallest time stands in, so a recorded change counts as later.
  const Time a = AttemptTime(id).value_or(Time{std::numeric_limits<int64_t>::min(), 0});
  // The target is looked at first, so it is the one named when both accounts changed.
  for (const std::string* c : {&r->rule.target.connector, &r->rule.source.connector}) {
    auto it = credentials_changed.get().find(*c);
    if (it != credentials_changed.get().end() && it->second.unix_nanos > a.unix_nanos) return *c;
  }
  return std::nullopt;
}

std::string PasswordsModel::ChangeWord(std::string_view connector_id) const {
  const ConnectorStatus* c = connector(connector_id);
  if (c != nullptr && c->secrets && std::find(c->secrets->begin(), c->secrets->end(), "token") != c->secrets->end())
    return "Token";
  return "Account settings";
}

// Explains why a failure on show may be out of date. Queued and running rules get none, and a
// changed account goes before writes that work again.
std::optional<std::string> PasswordsModel::StaleWarning(std::string_view id) const {
  if (rule_activity.get().contains(std::string(id))) return std::nullopt;
  if (!IsFailing(id)) return std::nullopt;
  if (std::optional<std::string> account = ChangedAccount(id))
    return ChangeWord(*account) + " changed since this failed. Waiting to retry at the next sync.";
  const std::vector<BlockedContainer> blocked = RawBlocked(id);
  if (blocked.empty()) return std::nullopt;
  const Time a = AttemptTime(id).value_or(Time{std::numeric_limits<int64_t>::min(), 0});
  for (const BlockedContainer& b : blocked) {
    auto it = write_worked.get().find(b.connector + "/" + b.container);
    // One refused container without a write later than the attempt is enough to withhold the
    // sentence, which speaks for all of them.
    if (it == write_worked.get().end() || it->second.unix_nanos <= a.unix_nanos) return std::nullopt;
  }
  return "Writes there work again. This rule catches up at its next sync.";
}

std::optional<std::string> PasswordsModel::ProgressShort(std::string_view id) const {
  auto act = rule_activity.get().find(std::string(id));
  if (act == rule_activity.get().end() || act->second != RuleActivity::kRunning) return std::nullopt;
  auto p = live_progress.get().find(std::string(id));
  // Without a positive total there is no fraction to show, as while the rule is still comparing.
  if (p == live_progress.get().end() || p->second.phase != "applying" || p->second.total <= 0) return std::nullopt;
  return std::to_string(p->second.done) + "/" + std::to_string(p->second.total);
}

std::string PasswordsModel::ProgressLine(std::string_view id) const {
  auto it = live_progress.get().find(std::string(id));
  if (it == live_progress.get().end() || it->second.phase != "applying")
    return "Reading both sides and comparing\u2026";
  const RuleProgress& p = it->second;
  if (p.total < 1) return "Nothing to write; finishing\u2026";
  // This wording also serves for a kind that is not named below.
  std::string verb = "Creating items in";
  if (p.kind == "update") {
    verb = "Updating items in";
  } else if (p.kind == "trash") {
    verb = "Moving items to the trash in";
  } else if (p.kind == "archive") {
    verb = "Archiving items in";
  } else if (p.kind == "conflictCopy") {
    verb = "Saving conflict copies in";
  }
  std::string line = verb + " " + (p.connector ? label(*p.connector) : std::string("the vault")) + "\u2026 " +
                     std::to_string(p.done) + " of " + std::to_string(p.total);
  // Failures are shown even at 0, refusals only when there are some, and the time left only when
  // TimeLeft has an estimate.
  line += " \u00b7 " + std::to_string(p.failed) + " failed";
  if (p.blocked > 0) line += " \u00b7 " + std::to_string(p.blocked) + " refused";
  if (std::optional<std::string> left = TimeLeft(p)) line += " \u00b7 " + *left;
  return line;
}

// Assumes the rest goes at the average pace so far: 10 of 40 done in 60 s leaves 30 * 60 / 10 =
// 180 s, "about 3 min left". Minutes are rounded up, so 61 s reads as 2.
std::optional<std::string> PasswordsModel::TimeLeft(const RuleProgress& p) {
  const double elapsed = static_cast<double>(p.updated.unix_nanos - p.started.unix_nanos) / 1e9;
  // Fewer than 10 finished items give no estimate; this also keeps the divisor above zero.
  if (p.done < 10 || p.total - p.done <= 0 || elapsed <= 0) return std::nullopt;
  const double remaining = static_cast<double>(p.total - p.done) * elapsed / static_cast<double>(p.done);
  if (remaining < 60) return "less than a minute left";
  return "about " + std::to_string(static_cast<int64_t>(std::ceil(remaining / 60))) + " min left";
}

// Names what must end first: the running rule, else the core's current work, else a general
// phrase. Place 2 adds "and 2 more"; the front place and a rule with no place add nothing.
std::string PasswordsModel::AfterText(std::string_view id) const {
  std::string now;
  if (std::optional<std::string> running = RunningRule()) {
    now = RuleName(*running);
  } else if (core.get().label) {
    now = LowerFirst(*core.get().label);
  } else {
    now = "the current sync";
  }
  const std::optional<size_t> place = QueuePlace(id);
  if (!place || *place == 0) return "after " + now;
  return "after " + now + " and " + std::to_string(*place) + " more";
}

std::string PasswordsModel::QueuedLine(std::string_view id) const {
  if (std::optional<std::string> account = ChangedAccount(id))
    return ChangeWord(*account) + " changed. Waiting to retry: queued " + AfterText(id) + ".";
  auto t = run_tracks.get().find(std::string(id));
  // was_failing comes from the track because the outcome may already have been cleared by the
  // request.
  const bool retry = t != run_tracks.get().end() && t->second.was_failing;
  return std::string(retry ? "Queued: will retry " : "Queued: runs ") + AfterText(id) + ".";
}

std::optional<Time> PasswordsModel::LastWrite(std::string_view connector_id) const {
  std::optional<Time> latest;
  if (const ConnectorStatus* c = connector(connector_id)) latest = c->lastWrite;
  // The slash keeps an account "ab" from matching the keys of "abc". Keys with this prefix stand
  // together in the sorted map, so the scan stops at the first other one.
  const std::string prefix = std::string(connector_id) + "/";
  for (auto it = write_worked.get().lower_bound(prefix);
       it != write_worked.get().end() && it->first.starts_with(prefix); ++it) {
    if (Later(it->second, latest)) latest = it->second;
  }
  return latest;
}

}  // namespace vn::app
