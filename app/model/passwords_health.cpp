// Health and status lines: the health of each account and rule, one health and one line for the
// whole passwords side, the status line of a rule and the sentence that says what a rule does.
// Everything is derived from the model's state on every read (a view calls these while it
// draws); lookups go through the status's indexes, so a whole list costs linear time. Then an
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

bool Later(const std::optional<Time>& a, const std::optional<Time>& than) {
  return a && (!than || a->unix_nanos > than->unix_nanos);
}

}  // namespace

Health PasswordsModel::health(const ConnectorStatus& c) const {
  if (c.action == "install") return Health::kSetup;
  if (c.status == "ok") return Health::kOk;
  if (c.status == "locked" || c.status == "needsHuman") return c.NeedsSetup() ? Health::kSetup : Health::kUnlock;
  return Health::kFailed;
}

Health PasswordsModel::health(const RuleStatus& r) const {
  const std::string& id = r.rule.id;
  if (auto a = rule_activity.get().find(id); a != rule_activity.get().end())
    return a->second == RuleActivity::kQueued ? Health::kQueued : Health::kChecking;
  if (!r.rule.enabled) return Health::kDisabled;
  if (StaleWarning(id)) return Health::kWaiting;
  if (r.held) return r.held->declined ? Health::kOnHold : Health::kApproval;
  auto o = outcomes.get().find(id);
  const bool has_outcome = o != outcomes.get().end();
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

Health PasswordsModel::OverallHealth() const {
  if (phase.get() == PasswordsPhase::kFailed) return Health::kFailed;
  std::array<bool, 12> seen{};
  if (const std::optional<StatusResult>& s = status.get()) {
    for (const RuleStatus& r : s->rules) seen[static_cast<size_t>(health(r))] = true;
    for (const ConnectorStatus& c : s->connectors) seen[static_cast<size_t>(health(c))] = true;
  }
  for (Health h :
       {Health::kFailed, Health::kApproval, Health::kOnHold, Health::kUnlock, Health::kSetup, Health::kBlocked})
    if (seen[static_cast<size_t>(h)]) return h;
  return Health::kOk;
}

std::optional<Time> PasswordsModel::LastChecked(const RuleStatus& r) const {
  std::optional<Time> latest = r.lastChecked;
  if (Later(r.lastRun, latest)) latest = r.lastRun;
  if (auto o = outcomes.get().find(r.rule.id); o != outcomes.get().end() && Later(o->second.date, latest))
    latest = o->second.date;
  return latest;
}

std::vector<const RuleStatus*> PasswordsModel::RulesAwaitingApproval() const {
  std::vector<const RuleStatus*> out;
  if (phase.get() != PasswordsPhase::kReady || !status.get()) return out;
  for (const RuleStatus& r : status.get()->rules)
    if (health(r) == Health::kApproval) out.push_back(&r);
  return out;
}

std::string PasswordsModel::OverallLine() const {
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
  std::optional<std::string> running;
  for (const auto& [id, activity] : rule_activity.get()) {
    if (activity == RuleActivity::kRunning) {
      running = id;
      break;
    }
  }
  const int64_t total = pass_total.get();
  if (runner_active.get() || running) {
    std::string line = total < 2 ? std::string("Syncing")
                                 : "Syncing " + std::to_string(PassPlace(pass_done.get(), total)) + " of " +
                                       std::to_string(total) + " rules";
    if (!running) return line + "\u2026";
    line += (total < 2 ? " " : kDot) + RuleName(*running) + "\u2026";
    if (std::optional<std::string> p = ProgressShort(*running)) line += " " + *p;
    return line;
  }
  const std::vector<RuleStatus> no_rules;
  const std::vector<RuleStatus>& rules = status.get() ? status.get()->rules : no_rules;
  if (NeedsAttention(OverallHealth())) {
    int64_t n = 0;
    for (const RuleStatus& r : rules) n += NeedsAttention(health(r));
    if (status.get())
      for (const ConnectorStatus& c : status.get()->connectors) n += NeedsAttention(health(c));
    return std::to_string(n) + (n == 1 ? " item needs attention" : " items need attention");
  }
  int64_t active = 0;
  bool pending = false;
  for (const RuleStatus& r : rules) {
    if (!r.rule.enabled) continue;
    active++;
    pending = pending || health(r) == Health::kPending;
  }
  if (active == 0) return accounts().empty() ? "No password managers yet" : "No active rules";
  if (pending) return "Waiting for the first check";
  if (active == 1) return "Active rule up to date";
  return "All " + std::to_string(active) + " active rules up to date";
}

void PasswordsModel::ShowToShell() {
  std::vector<RuleRef> all;
  if (status.get())
    for (const RuleStatus& r : status.get()->rules) all.push_back({r.rule.id, RuleName(r.rule.id)});
  std::vector<RuleRef> waiting;
  for (const RuleStatus* r : RulesAwaitingApproval()) waiting.push_back({r->rule.id, RuleName(r->rule.id)});
  rules = std::move(all);
  rulesAwaitingApproval = std::move(waiting);
  overallLine = OverallLine();
}

std::string PasswordsModel::RelativeTime(Time t) const {
  const double seconds = static_cast<double>(clock_->Now().unix_nanos - t.unix_nanos) / 1e9;
  return RelativeTimePhrase(seconds, locale_, true).value_or(std::string());
}

std::string PasswordsModel::StatusLine(const RuleStatus& r) const {
  const std::string& id = r.rule.id;
  if (auto a = rule_activity.get().find(id); a != rule_activity.get().end()) {
    if (a->second == RuleActivity::kQueued) return "Waiting for its turn";
    std::string s = "started just now";
    if (auto t = run_tracks.get().find(id); t != run_tracks.get().end() && t->second.started)
      s = "started " + ShortTime(*t->second.started);
    const int64_t total = pass_total.get();
    if (total < 2) {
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
      if (!failed && (stale || blocked.empty())) parts.push_back("up to date");
      return Join(parts);
    }
  }
  std::vector<std::string> parts;
  const std::optional<Time> checked = LastChecked(r);
  parts.push_back(checked ? "Checked " + RelativeTime(*checked) : std::string("Not checked yet"));
  if (r.links > 0) parts.push_back(std::to_string(r.links) + " linked");
  if (!stale && !blocked.empty()) {
    parts.push_back(BlockedText(blocked));
  } else if (r.lastRun) {
    parts.push_back("last change " + RelativeTime(*r.lastRun));
  }
  return Join(parts);
}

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
