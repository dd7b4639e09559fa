/*
 * Turns the sync status, the Connect server's status and the account record into the vault lists,
 * step states and sentences that an account page shows. Every function computes its result from
 * its arguments and keeps nothing between calls, so callers recompute after a change and pass the
 * current time in themselves. Rule-based answers walk the model's status and ask the model about
 * permission failures, attempt times and names. Server-based answers start from an optional
 * status, where an empty one means that none has arrived yet. A few small predicates are shared,
 * so that step states, banners and foot notes agree with each other.
 */
#include "model/connect_setup.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <limits>

#include "model/passwords_model.h"

namespace vn::app {

namespace {

// The linear search keeps first-seen order, which a set would lose; the lists hold vault names and
// stay short.
void AddOnce(std::vector<std::string>& list, std::string name) {
  if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(std::move(name));
}

bool OnAccount(const RuleStatus& r, std::string_view connector) {
  return r.rule.source.connector == connector || r.rule.target.connector == connector;
}

// Only exactly 1 is singular: 1 gives "1 vault", 0 gives "0 vaults" and -1 gives "-1 vaults". The
// word must take a plain "s".
std::string Plural(int64_t n, std::string_view word) {
  return std::to_string(n) + " " + std::string(word) + (n == 1 ? "" : "s");
}

}  // namespace

std::string ShownMessage(std::string_view message) {
  if (message.size() <= kShownMessageMax) return std::string(message);
  // The early return guarantees more than kShownMessageMax bytes, so message[cut] is in range. A
  // three-byte character at bytes 1999 to 2001 puts a continuation byte at 2000; cut steps back to
  // 1999 and the whole character is dropped. Input made only of continuation bytes ends at cut 0
  // and leaves just the ellipsis.
  size_t cut = kShownMessageMax;
  // Back to the start of a UTF-8 sequence.
  while (cut > 0 && (static_cast<unsigned char>(message[cut]) & 0xC0) == 0x80) --cut;
  return std::string(message.substr(0, cut)) + "\u2026";
}

// ---- the access guide --------------------------------------------------------------------------

std::vector<std::string> ConnectVaults(const PasswordsModel& model, std::string_view connector) {
  std::vector<std::string> out;
  const std::optional<StatusResult>& status = model.status.get();
  if (!status) return out;
  for (const RuleStatus& r : status->rules) {
    if (!r.rule.enabled) continue;
    for (const Endpoint* e : {&r.rule.source, &r.rule.target})
      if (e->connector == connector) AddOnce(out, model.ContainerName(*e));
  }
  return out;
}

std::optional<std::string> OnePasswordHost(std::string_view op_account, std::string_view suffix) {
  size_t b = 0, e = op_account.size();
  while (b < e && (op_account[b] == ' ' || op_account[b] == '\t')) ++b;
  while (e > b && (op_account[e - 1] == ' ' || op_account[e - 1] == '\t')) --e;
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(op_account.data() + b, static_cast<int32_t>(e - b)));
  u.toLower(icu::Locale::getRoot());
  std::string text;
  u.toUTF8String(text);
  if (text.starts_with("https://")) text.erase(0, 8);
  while (!text.empty() && text.back() == '/') text.pop_back();
  if (text.empty() || text.find('@') != std::string::npos || text.find('/') != std::string::npos) return std::nullopt;
  if (text.find('.') == std::string::npos) text += suffix;
  const icu::UnicodeString host = icu::UnicodeString::fromUTF8(text);
  if (host.isBogus()) return std::nullopt;
  // Runs after the suffix is added, so the suffix is held to the same rule. Letters and digits of
  // any script pass; a port fails on its ":". Malformed bytes became U+FFFD in the first
  // conversion, and that is no letter, so they fail too.
  for (int32_t i = 0; i < host.length();) {
    const UChar32 c = host.char32At(i);
    if (c != '.' && c != '-' && !u_isalnum(c)) return std::nullopt;
    // Steps by code point, since a character outside the BMP takes two UTF-16 units.
    i = host.moveIndex32(i, 1);
  }
  // A text that was not UTF-8 comes back from ICU with replacement characters: not a host.
  std::string round;
  host.toUTF8String(round);
  if (round != text) return std::nullopt;
  return text;
}

// A missing account is treated like an empty one and yields the fallback, which is returned
// unchanged, with no scheme or slash added.
std::string OnePasswordWebURLFor(std::optional<std::string> op_account, std::string_view suffix,
                                 std::string_view fallback) {
  const std::optional<std::string> host = OnePasswordHost(op_account.value_or(""), suffix);
  if (!host) return std::string(fallback);
  return "https://" + *host + "/";
}

std::string QuotedVaultList(const std::vector<std::string>& vaults) {
  if (vaults.empty()) return "the vaults your rules use";
  if (vaults.size() == 1) return "\u201c" + vaults[0] + "\u201d";
  std::string out;
  // Stops before the last name, which the return joins with "and"; two names therefore get no
  // comma.
  for (size_t i = 0; i + 1 < vaults.size(); ++i) {
    if (i > 0) out += ", ";
    out += "\u201c" + vaults[i] + "\u201d";
  }
  return out + " and \u201c" + vaults.back() + "\u201d";
}

// An empty list gets the same general title as several vaults.
std::string AccessGuideTitle(const std::vector<std::string>& vaults) {
  if (vaults.size() == 1) return "1Password won't let Vantrel write to \u201c" + vaults[0] + "\u201d";
  return "1Password won't let Vantrel write to some vaults";
}

// Disabled rules are not filtered out here, unlike in ConnectVaults. A refused rule without an
// attempt time is passed over.
std::optional<Time> LatestConnectAttempt(const PasswordsModel& model, std::string_view connector) {
  std::optional<Time> latest;
  const std::optional<StatusResult>& status = model.status.get();
  if (!status) return latest;
  for (const RuleStatus& r : status->rules) {
    if (!OnAccount(r, connector) || !model.HitConnectPermission(r.rule.id)) continue;
    const std::optional<Time> t = model.AttemptTime(r.rule.id);
    if (t && (!latest || t->unix_nanos > latest->unix_nanos)) latest = t;
  }
  return latest;
}

std::optional<std::string> AccessGuideDetail(const PasswordsModel& model, std::string_view connector,
                                             const std::optional<std::string>& rule_id) {
  // A given rule decides alone: when it has nothing to tell, the result is none and the
  // account-wide time is not used instead.
  if (rule_id) {
    if (model.rule_activity.get().contains(*rule_id) || model.StaleWarning(*rule_id)) return std::nullopt;
    const std::vector<BlockedContainer> refusing = model.RawBlocked(*rule_id);
    if (refusing.empty()) return std::nullopt;
    return model.BlockedText(refusing) + model.AsOf(*rule_id) + ". Everything else keeps syncing.";
  }
  const std::optional<Time> latest = LatestConnectAttempt(model, connector);
  if (!latest) return std::nullopt;
  return "As of " + model.ShortTime(*latest) + ".";
}

// The two cases differ on queued rules: with a rule, any activity entry counts, while without one
// a rule that is merely queued does not make the guide busy.
bool AccessGuideBusy(const PasswordsModel& model, const std::optional<std::string>& rule_id) {
  const auto& activity = model.rule_activity.get();
  if (rule_id) return activity.contains(*rule_id);
  if (model.runner_active.get()) return true;
  return std::any_of(activity.begin(), activity.end(),
                     [](const auto& entry) { return entry.second == RuleActivity::kRunning; });
}

// With no vaults the second step still reads as a sentence, ending in "access to the vaults your
// rules use."
std::vector<std::string> AccessGuideSteps(std::string_view web_name, const std::vector<std::string>& vaults) {
  return {
      "In " + std::string(web_name) + ", open Developer \u203A Connect servers \u203A your server.",
      "Give the server Read and Write access to " + QuotedVaultList(vaults) + ".",
      "Create a new access token with Read and Write for those vaults.",
      "Paste it into this account's Access token (Replace), then press Check Now.",
  };
}

// ---- the set-up steps --------------------------------------------------------------------------

StepLook LookOf(StepState s) {
  // There is no default, so the compiler can warn about a state added later. kProblem breaks out
  // to the final return, which also catches a value outside the enumeration.
  switch (s) {
    case StepState::kDone:
      return {"Done", "checkmark.circle.fill", StepTint::kGreen};
    case StepState::kCurrent:
      return {"Next", "arrow.right.circle.fill", StepTint::kAccent};
    case StepState::kWaiting:
      return {"Later", "circle.dotted", StepTint::kSecondary};
    case StepState::kProblem:
      break;
  }
  return {"Needs attention", "exclamationmark.triangle.fill", StepTint::kOrange};
}

// Docker that is found but not running is a problem to solve; Docker not found leaves the step as
// the next thing to do.
StepState DockerState(const std::optional<ConnectStatus>& s) {
  if (!s) return StepState::kCurrent;
  if (s->docker.running) return StepState::kDone;
  if (s->docker.found) return StepState::kProblem;
  return StepState::kCurrent;
}

// Credentials are tested before Docker, so a step already done stays done when Docker stops.
StepState CredentialsState(const std::optional<ConnectStatus>& s) {
  if (!s) return StepState::kWaiting;
  if (s->credentials) return StepState::kDone;
  if (s->docker.running) return StepState::kCurrent;
  return StepState::kWaiting;
}

StepState StartState(const std::optional<ConnectStatus>& s) {
  if (!s) return StepState::kWaiting;
  if (!(s->docker.running && s->credentials)) return StepState::kWaiting;
  // An answering server with a running container outranks an earlier failed task. While a start
  // task still runs the step stays current, even if the server answers already.
  if (s->reachable && s->containersRunning >= 1 && !TaskRunning(*s)) return StepState::kDone;
  if (s->task && s->task->phase == "failed") return StepState::kProblem;
  return StepState::kCurrent;
}

std::string DockerName(const ConnectStatus& s) { return s.docker.app.value_or("Docker"); }

std::string ContainersText(const ConnectStatus& s) {
  if (s.containersTotal == 0) return "Not started yet";
  return std::to_string(s.containersRunning) + " of " + std::to_string(s.containersTotal) + " containers running";
}

bool TaskRunning(const ConnectStatus& s) { return s.task && s.task->phase == "running"; }

int64_t ElapsedSeconds(Time started, Time now) {
  // Both ends are any 64-bit count: the difference is taken without overflowing.
  if (now.unix_nanos <= started.unix_nanos) return 0;
  // Unsigned subtraction cannot overflow as a signed one could: from the smallest to the largest
  // 64-bit count it gives 2^64 - 1, and dividing by 10^9 leaves 18446744073, which fits the signed
  // result. Fractions are dropped, so 1.9 s counts as 1.
  const uint64_t diff = static_cast<uint64_t>(now.unix_nanos) - static_cast<uint64_t>(started.unix_nanos);
  return static_cast<int64_t>(diff / 1'000'000'000ULL);
}

std::optional<std::string> StartProgressLine(const ConnectStatus& s, Time now) {
  // Also guards the uses of s.task below, since TaskRunning is true only when a task is present.
  if (!TaskRunning(s)) return std::nullopt;
  const std::string n = std::to_string(ElapsedSeconds(s.task->started, now));
  if (s.task->step == "compose") return "Starting the containers (the first start downloads them)\u2026 " + n + " s";
  // Any step other than "compose" reads as waiting. The 90 s are wording only; the count is not
  // capped here.
  return "Waiting for Connect to answer\u2026 " + n + " s of up to 90 s";
}

std::optional<std::string> StartFailure(const ConnectStatus& s) {
  if (TaskRunning(s) || !s.task || s.task->phase != "failed") return std::nullopt;
  // The same test as in StartState, so no failure banner stands beside a step shown as done.
  if (s.reachable && s.containersRunning >= 1) return std::nullopt;
  if (!s.task->message) return "Starting Connect failed.";
  return ShownMessage(*s.task->message);
}

std::chrono::seconds PollWait(bool task_running, bool waiting_for_docker) {
  return task_running || waiting_for_docker ? kPollFast : kPollSlow;
}

// Contains the address, so saving a different one changes the key.
std::string PollKey(const ConnectorStatus& c) { return c.id + c.connectURL.value_or(""); }

// The names must match exactly; "Docker" is also what DockerName falls back to. The result is an
// argument list, one element per argument, not a shell line.
std::optional<std::vector<std::string>> DockerStartCommand(std::string_view app) {
  // Docker Desktop for Linux runs as the user's systemd unit "docker-desktop".
  if (app == "Docker" || app == "Docker Desktop")
    return std::vector<std::string>{"systemctl", "--user", "start", "docker-desktop"};
  return std::nullopt;
}

// ---- the server section ------------------------------------------------------------------------

bool ShowsAddressSave(std::string_view typed, const ConnectorStatus& c) {
  return !typed.empty() && typed != c.connectURL.value_or("");
}

ConnectorConfig AddressConfig(const ConnectorStatus& c, std::string typed) {
  ConnectorConfig config;
  config.id = c.id;
  config.kind = "1password-connect";
  config.label = c.label;
  config.connectURL = std::move(typed);
  return config;
}

std::string ServerFootNote(const std::optional<ConnectStatus>& s, std::string_view docs_host) {
  // The "(below)" in the text points at the set-up section, so both must hang on ShowsSetup.
  if (ShowsSetup(s))
    return "Vantrel can run the Connect server on this Mac for you (below); it listens only on 127.0.0.1.";
  return "A Connect server on another machine must use https (put TLS in front of it). 1Password's Connect server "
         "documentation at " +
         std::string(docs_host) + " explains how to deploy one.";
}

// An error shows only while there is no status; once one exists, its reachability decides the line
// and the error is ignored.
ServerLine ServerLineOf(const std::optional<ConnectStatus>& s, const std::optional<std::string>& error) {
  if (!s) {
    if (error) return {ServerLineKind::kError, *error};
    return {};
  }
  if (s->reachable) return {ServerLineKind::kAnswers, "Connect answers at " + s->url};
  return {ServerLineKind::kNothing, "Nothing answers at " + s->url + " yet"};
}

bool ShowsSetup(const std::optional<ConnectStatus>& s) { return !s || s->local; }

// ---- the token step ----------------------------------------------------------------------------

TokenStep TokenStepOf(const ConnectorStatus& c, const std::optional<ConnectStatus>& s) {
  TokenStep t;
  t.has_token = c.secrets && std::find(c.secrets->begin(), c.secrets->end(), "token") != c.secrets->end();
  // The token step follows the three set-up steps, or stands alone as step 1 when they are hidden.
  t.number = ShowsSetup(s) ? 4 : 1;
  // A stored token is not enough for done: with a status other than "ok" or "locked" the step
  // stays current. Without a token it is current whatever the status says.
  if (t.has_token && c.status == "ok") {
    t.state = StepState::kDone;
  } else if (t.has_token && c.status == "locked") {
    t.state = StepState::kProblem;
  } else {
    t.state = StepState::kCurrent;
  }
  return t;
}

bool ConnectRefused(const PasswordsModel& model, std::string_view connector, bool testing) {
  if (testing) return false;
  const std::optional<StatusResult>& status = model.status.get();
  if (!status) return false;
  return std::any_of(status->rules.begin(), status->rules.end(), [&](const RuleStatus& r) {
    return OnAccount(r, connector) && model.HitConnectPermission(r.rule.id);
  });
}

// Both endpoints of a refused rule count if they are on the account: a rule from A to B, both
// there, adds B and then A.
std::vector<std::string> GuideVaults(const PasswordsModel& model, std::string_view connector) {
  std::vector<std::string> out;
  const std::optional<StatusResult>& status = model.status.get();
  if (!status) return out;
  for (const RuleStatus& r : status->rules) {
    if (!model.HitConnectPermission(r.rule.id)) continue;
    for (const Endpoint* e : {&r.rule.target, &r.rule.source})
      if (e->connector == connector) AddOnce(out, model.ContainerName(*e));
  }
  return out;
}

std::optional<std::string> VaultHint(const std::vector<std::string>& vaults) {
  if (vaults.empty()) return std::nullopt;
  std::string out = "The token needs Read and Write access to: ";
  // The parentheses are needed, because + binds tighter than the conditional operator.
  for (size_t i = 0; i < vaults.size(); ++i) out += (i > 0 ? ", " : "") + vaults[i];
  return out;
}

std::string TestedText(int64_t vaults) { return "Connected: " + Plural(vaults, "vault") + " visible."; }

std::string RetryingText(int64_t rules) { return " Retrying " + Plural(rules, "rule") + " that failed\u2026"; }

std::string TokenFootNote(std::string_view web_name) {
  return "Create one for this server in " + std::string(web_name) +
         " \u203A Developer \u203A Connect servers \u203A your server \u203A New token (or `op connect token create`), "
         "with Read and Write for every vault your rules sync. It stays on this Mac, encrypted, and is never shown "
         "again.";
}

}  // namespace vn::app
