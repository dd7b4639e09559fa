// Health and status lines: the health of each account and rule, one health and one line for the
// whole passwords side, the status line of a rule and the sentence that says what a rule does.
// Everything is derived from the model's state on every read (a view calls these while it
// draws); lookups go through the status's indexes, so a whole list costs linear time. The
// shell's lines are the exception: kept from turn to turn, redone rule by rule. Then an
// account's colour and state text.
#include "model/passwords_health.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "coreclient/records.h"
#include "model/passwords_model.h"

namespace vn::app {

namespace {

constexpr const char* kDot = " \u00b7 ";

std::string Join(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += kDot;
    out += p;
  }
  return out;
}

std::string Changes(int64_t n) { return n == 1 ? std::string("1 change") : std::to_string(n) + " changes"; }

// k of a pass: the running rule's place, never past the total.
int64_t PassPlace(int64_t done, int64_t total) { return std::min(done + 1, total); }

// An unset `a` is never later, and a set one is later than an unset `than`; equal times give
// false.
bool Later(const std::optional<Time>& a, const std::optional<Time>& than) {
  return a && (!than || a->unix_nanos > than->unix_nanos);
}

}  // namespace

// The "install" action is tested before the status, so it asks for setup whatever the status says.
// An unknown status counts as failed rather than fine.
Health PasswordsModel::health(const ConnectorStatus& c) const {
  if (c.action == "install") return Health::kSetup;
  if (c.status == "ok") return Health::kOk;
  if (c.status == "locked" || c.status == "needsHuman") return c.NeedsSetup() ? Health::kSetup : Health::kUnlock;
  return Health::kFailed;
}

// The first match wins: what the rule is doing now, then whether it is switched off, then waiting
// and held states, then its last outcome, and last its accounts. A disabled rule that is still
// running therefore shows kChecking, and a held rule with a stale warning shows kWaiting.
Health PasswordsModel::health(const RuleStatus& r) const {
  const std::string& id = r.rule.id;
  if (auto a = rule_activity.get().find(id); a != rule_activity.get().end())
    return a->second == RuleActivity::kQueued ? Health::kQueued : Health::kChecking;
  if (!r.rule.enabled) return Health::kDisabled;
  if (StaleWarning(id)) return Health::kWaiting;
  if (r.held) return r.held->declined ? Health::kOnHold : Health::kApproval;
  auto o = outcomes.get().find(id);
  const bool has_outcome = o != outcomes.get().end();
  // An outcome, when there is one, replaces the status's own failure and blocked data: after
  // kApplied, a lastFailed above 0 is not looked at. Both good outcomes still go on to the account
  // check.
  if (has_outcome) {
    switch (o->second.kind) {
      case RuleOutcome::Kind::kNeedsApproval:
        return Health::kApproval;
      case RuleOutcome::Kind::kNeedsUnlock:
        return Health::kUnlock;
      case RuleOutcome::Kind::kFailed:
        return Health::kFailed;
      case RuleOutcome::Kind::kBlocked:
        return Health::kBlocked;
      case RuleOutcome::Kind::kApplied:
      case RuleOutcome::Kind::kNothingToDo:
        break;
    }
  } else if (r.lastFailed > 0) {
    return Health::kFailed;
  } else if (!r.blocked.empty()) {
    return Health::kBlocked;
  }
  // An account that has gone from the status is passed over, not taken for locked.
  for (const std::string* id_of : {&r.rule.source.connector, &r.rule.target.connector}) {
    const ConnectorStatus* c = connector(*id_of);
    if (c != nullptr && c->status != "ok") return Health::kUnlock;
  }
  if (has_outcome) return Health::kOk;
  return r.lastChecked || r.lastRun ? Health::kOk : Health::kPending;
}

// Builds the tally from nothing. by_health counts rules and accounts together, while rule_health
// has one entry per rule in the status's order, so an index into one serves for the other. With
// counts_only, the approval and running sets and shared_ids are not filled, so such a tally can't
// serve as the base for UpdateTally()'s step-by-step changes.
PasswordsModel::HealthTally PasswordsModel::FreshTally(bool counts_only) const {
  HealthTally t;
  if (const std::optional<StatusResult>& s = status.get()) {
    t.rule_health.reserve(s->rules.size());
    for (size_t i = 0; i < s->rules.size(); i++) {
      const RuleStatus& r = s->rules[i];
      const Health h = health(r);
      t.rule_health.push_back(h);
      t.by_health[static_cast<size_t>(h)]++;
      t.enabled += r.rule.enabled;
      if (counts_only) continue;
      if (h == Health::kApproval) t.approval.insert(i);
      // A lookup by id that doesn't give this very object means the id is shared; changes recorded
      // by id then can't reach each rule, so UpdateTally() rebuilds instead.
      t.shared_ids = t.shared_ids || rule(r.rule.id) != &r;
    }
    for (const ConnectorStatus& c : s->connectors) t.by_health[static_cast<size_t>(health(c))]++;
  }
  if (counts_only) return t;
  for (const auto& [id, activity] : rule_activity.get())
    if (activity == RuleActivity::kRunning) t.running.insert(id);
  return t;
}

// Brings tally_ up to date from the ids touched in the three maps, and gives whether the list of
// rules awaiting approval may have changed. A full rebuild reports true without comparing. The
// sets are taken before that choice is made, so a rebuild takes them too.
bool PasswordsModel::UpdateTally() {
  const std::optional<std::set<std::string>> outcome_ids = outcomes.TakeTouched();
  const std::optional<std::set<std::string>> activity_ids = rule_activity.TakeTouched();
  const std::optional<std::set<std::string>> track_ids = run_tracks.TakeTouched();
  if (tally_stale_ || tally_.shared_ids || !outcome_ids || !activity_ids || !track_ids) {
    tally_ = FreshTally();
    tally_stale_ = false;
    return true;
  }
  for (const std::string& id : *activity_ids) {
    auto a = rule_activity.get().find(id);
    if (a != rule_activity.get().end() && a->second == RuleActivity::kRunning) {
      tally_.running.insert(id);
    } else if (auto r = tally_.running.find(id); r != tally_.running.end()) {
      tally_.running.erase(r);
    }
  }
  bool approval_changed = false;
  auto redo = [this, &approval_changed](const std::string& id) {
    const RuleStatus* r = rule(id);
    if (r == nullptr) return;
    // rule() points into the status's own vector, so the distance from its start is the index
    // FreshTally() used. That holds only while tally_ was built from this same status, hence the
    // rebuild when tally_stale_ is set.
    const size_t i = static_cast<size_t>(r - status.get()->rules.data());
    const Health was = tally_.rule_health[i];
    const Health now = health(*r);
    if (now == was) return;
    // Moves the rule from one count to the other and leaves the sum as it was: with 2 approvals
    // and 5 ok, a rule going from kApproval to kOk gives 1 and 6.
    tally_.by_health[static_cast<size_t>(was)]--;
    tally_.by_health[static_cast<size_t>(now)]++;
    tally_.rule_health[i] = now;
    if (was == Health::kApproval) tally_.approval.erase(i);
    if (now == Health::kApproval) tally_.approval.insert(i);
    approval_changed = approval_changed || was == Health::kApproval || now == Health::kApproval;
  };
  for (const std::string& id : *outcome_ids) redo(id);
  for (const std::string& id : *activity_ids)
    if (!outcome_ids->contains(id)) redo(id);
  for (const std::string& id : *track_ids)
    if (!outcome_ids->contains(id) && !activity_ids->contains(id)) redo(id);
  return approval_changed;
}

// The list runs from most to least pressing and the first health with a count wins, so one failed
// account outranks ten approvals. Healths outside the list, such as kQueued or kPending, leave the
// result at kOk.
Health PasswordsModel::OverallOf(const HealthTally& t) const {
  if (phase.get() == PasswordsPhase::kFailed) return Health::kFailed;
  for (Health h :
       {Health::kFailed, Health::kApproval, Health::kOnHold, Health::kUnlock, Health::kSetup, Health::kBlocked})
    if (t.by_health[static_cast<size_t>(h)] > 0) return h;
  return Health::kOk;
}

Health PasswordsModel::OverallHealth() const { return OverallOf(FreshTally(true)); }

std::optional<Time> PasswordsModel::LastChecked(const RuleStatus& r) const {
  std::optional<Time> latest = r.lastChecked;
  if (Later(r.lastRun, latest)) latest = r.lastRun;
  if (auto o = outcomes.get().find(r.rule.id); o != outcomes.get().end() && Later(o->second.date, latest))
    latest = o->second.date;
  return latest;
}

// The pointers lead into the current status's rules and must not be kept once that status is
// replaced.
std::vector<const RuleStatus*> PasswordsModel::RulesAwaitingApproval() const {
  std::vector<const RuleStatus*> out;
  if (phase.get() != PasswordsPhase::kReady || !status.get()) return out;
  for (const RuleStatus& r : status.get()->rules)
    if (health(r) == Health::kApproval) out.push_back(&r);
  return out;
}

std::string PasswordsModel::OverallLine() const {
  // While a pass runs, the line names the running rule (the first by id) and needs no rule's health.
  std::optional<std::string> running;
  for (const auto& [id, activity] : rule_activity.get()) {
    if (activity == RuleActivity::kRunning) {
      running = id;
      break;
    }
  }
  // Filled at most once, and only if LineOf() asks: a pass in progress or a phase other than ready
  // never pays for the tally.
  std::optional<HealthTally> counts;
  return LineOf(running, [this, &counts]() -> const HealthTally& {
    if (!counts) counts = FreshTally(true);
    return *counts;
  });
}

std::string PasswordsModel::LineOf(std::optional<std::string> running,
                                   const std::function<const HealthTally&()>& tally) const {
  switch (phase.get()) {
    case PasswordsPhase::kOff:
      return "Passwords are off";
    case PasswordsPhase::kStarting:
      return "Starting\u2026";
    case PasswordsPhase::kFailed:
      return "The passwords helper isn't running";
    case PasswordsPhase::kReady:
      break;
  }
  const int64_t total = pass_total.get();
  if (runner_active.get() || running) {
    // PassPlace() adds one for the rule in hand: with 2 of 5 done the line begins "Syncing 3 of 5
    // rules", and with 5 done it stays at 5. A pass of fewer than two rules shows no numbers.
    std::string line = total < 2 ? std::string("Syncing")
                                 : "Syncing " + std::to_string(PassPlace(pass_done.get(), total)) + " of " +
                                       std::to_string(total) + " rules";
    if (!running) return line + "\u2026";
    line += (total < 2 ? " " : kDot) + RuleName(*running) + "\u2026";
    if (std::optional<std::string> p = ProgressShort(*running)) line += " " + *p;
    return line;
  }
  const HealthTally& t = tally();
  // Only kReady gets here, so the phase can't force kFailed and the answer rests on the counts.
  // The sum covers rules and accounts alike: 2 rules and 1 account give "3 items need attention".
  if (NeedsAttention(OverallOf(t))) {
    int64_t n = 0;
    for (size_t h = 0; h < t.by_health.size(); h++)
      if (NeedsAttention(static_cast<Health>(h))) n += t.by_health[h];
    return std::to_string(n) + (n == 1 ? " item needs attention" : " items need attention");
  }
  // A rule switched off is never pending, so pending is among the active rules.
  if (t.enabled == 0) return accounts().empty() ? "No password managers yet" : "No active rules";
  if (t.by_health[static_cast<size_t>(Health::kPending)] > 0) return "Waiting for the first check";
  if (t.enabled == 1) return "Active rule up to date";
  return "All " + std::to_string(t.enabled) + " active rules up to date";
}

// UpdateTally() must run first, because the approval list and the overall line both read tally_.
// Each list is rebuilt only when its input changed, and changed names redo both because the
// approval list carries names too.
void PasswordsModel::ShowToShell() {
  const bool approval_changed = UpdateTally();
  // Kept aside because the flag is cleared below, before the approval list needs it.
  const bool names_changed = rule_list_stale_;
  if (rule_list_stale_) {
    rule_list_stale_ = false;
    std::vector<RuleRef> all;
    if (status.get())
      for (const RuleStatus& r : status.get()->rules) all.push_back({r.rule.id, RuleName(r.rule.id)});
    rules = std::move(all);
  }
  if (approval_changed || names_changed) {
    std::vector<RuleRef> waiting;
    if (phase.get() == PasswordsPhase::kReady && status.get()) {
      for (size_t i : tally_.approval) {
        const std::string& id = status.get()->rules[i].rule.id;
        waiting.push_back({id, RuleName(id)});
      }
    }
    rulesAwaitingApproval = std::move(waiting);
  }
  overallLine = LineOf(tally_.running.empty() ? std::nullopt : std::optional<std::string>(*tally_.running.begin()),
                       [this]() -> const HealthTally& { return tally_; });
}

std::string PasswordsModel::RelativeTime(Time t) const {
  const double seconds = static_cast<double>(clock_->Now().unix_nanos - t.unix_nanos) / 1e9;
  return RelativeTimePhrase(seconds, locale_, true).value_or(std::string());
}

// Works from the most immediate news to the oldest: current activity, a held change, the last
// finished outcome, then what the status remembers.
std::string PasswordsModel::StatusLine(const RuleStatus& r) const {
  const std::string& id = r.rule.id;
  if (auto a = rule_activity.get().find(id); a != rule_activity.get().end()) {
    if (a->second == RuleActivity::kQueued) return "Waiting for its turn";
    std::string s = "started just now";
    if (auto t = run_tracks.get().find(id); t != run_tracks.get().end() && t->second.started)
      s = "started " + ShortTime(*t->second.started);
    const int64_t total = pass_total.get();
    if (total < 2) {
      // Outside a pass of several rules the phrase opens the line, so it gets a capital; otherwise
      // it follows words such as "Rule 2 of 5 in this sync" and stays lower case.
      s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
      return s;
    }
    return "Rule " + std::to_string(PassPlace(pass_done.get(), total)) + " of " + std::to_string(total) +
           " in this sync" + kDot + s;
  }
  if (r.held) {
    const std::string c = Changes(r.held->changes);
    if (!r.held->declined)
      return c + " waiting for your approval" + (r.held->since ? " since " + ShortTime(*r.held->since) : "");
    return "You declined " + c + " " + RelativeTime(*r.held->declined) + kDot + "waiting until either side changes";
  }
  const bool stale = StaleWarning(id).has_value();
  const std::vector<BlockedContainer> blocked = RawBlocked(id);
  if (auto o = outcomes.get().find(id); o != outcomes.get().end()) {
    const RuleOutcome& out = o->second;
    const bool failed = out.kind == RuleOutcome::Kind::kFailed;
    if (failed || out.kind == RuleOutcome::Kind::kApplied || out.kind == RuleOutcome::Kind::kNothingToDo) {
      std::vector<std::string> parts{"Last sync " + ShortTime(out.date)};
      parts.push_back(WrittenText(out.written).value_or(failed ? "nothing written" : "no changes needed"));
      if (out.failed_count > 0) parts.push_back(std::to_string(out.failed_count) + " failed");
      // "up to date" is withheld while containers are blocked, unless a stale warning is present,
      // in which case the blocked list is set aside. A failure never gets it.
      if (!failed && (stale || blocked.empty())) parts.push_back("up to date");
      return Join(parts);
    }
  }
  std::vector<std::string> parts;
  const std::optional<Time> checked = LastChecked(r);
  parts.push_back(checked ? "Checked " + RelativeTime(*checked) : std::string("Not checked yet"));
  if (r.links > 0) parts.push_back(std::to_string(r.links) + " linked");
  // A block takes the place of the last change, so the line shows one or the other; a stale
  // warning brings the last change back.
  if (!stale && !blocked.empty()) {
    parts.push_back(BlockedText(blocked));
  } else if (r.lastRun) {
    parts.push_back("last change " + RelativeTime(*r.lastRun));
  }
  return Join(parts);
}

// An unknown mode still gives both names, joined by an arrow.
std::string PasswordsModel::Sentence(const Rule& r) const {
  const std::string s = EndpointName(r.source);
  const std::string t = EndpointName(r.target);
  if (r.mode == "mirror") return "Keep " + s + " and " + t + " the same, both ways";
  if (r.mode == "copy") return "Copy new and changed items from " + s + " to " + t;
  if (r.mode == "move") return "Move items from " + s + " into " + t;
  return s + " \u2192 " + t;
}

}  // namespace vn::app

namespace vn::app {

AccountTint TintOf(const ConnectorStatus& a) {
  using K = AccountTint::Kind;
  if (a.kind == "bitwarden") return {K::kRgb, 0.1, 0.36, 0.86};
  if (a.kind == "1password" || a.kind == "1password-connect") return {K::kRgb, 0.05, 0.45, 0.95};
  if (a.kind == "vantrel") return {K::kBrandBlue};
  if (a.kind == "keepass") return {K::kRgb, 0.2, 0.55, 0.3};
  return {K::kPurple};
}

// Apart from "ok", a known action outranks the status: "locked" with "token" reads "Needs its
// token". An action outside the table falls back to the status, so "locked" then reads "Locked".
std::string StateText(const ConnectorStatus& a) {
  if (a.status == "ok") return "Unlocked";
  if (a.action) {
    static constexpr std::pair<const char*, const char*> kByAction[] = {
        {"install", "Needs an app installed"},
        {"apiKey", "Needs its API key"},
        {"token", "Needs its token"},
        {"file", "Needs its file chosen again"},
        {"touchId", "Waiting for 1Password approval"},
    };
    for (const auto& [action, text] : kByAction)
      if (*a.action == action) return text;
  }
  if (a.status == "locked") return "Locked";
  if (a.status == "needsHuman") return "Needs you to unlock it";
  return "Error";
}

}  // namespace vn::app
