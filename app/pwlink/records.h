// The records of the passwords protocol as the application reads and writes them: what
// vantrel-passwords answers (status, accounts, vaults, rules and their state, plans' outcomes,
// imports, activity, the Connect server and the copier-field cleanup) and the records the
// application sends inside params (ConnectorConfig, Rule).
//
// Each record is declared once, as its field table (kJsonFields), and read by the reading rules
// of wire.h: required members are json::kRequired, optional ones std::optional (missing and null
// alike leave them absent, an absent list differs from []), a wrong JSON type fails under any
// member, integers are int64, points in time vn::Time. A record that fails fails the whole reply
// with the reader's error, which names the member's path. The few defaults (RuleStatus's
// lastFailed, links and blocked) are the only ones.
//
// Written records (ConnectorConfig, Rule, Endpoint, RuleFilter) write every required member and
// each optional member only when it is set, even when it holds "" or false.
//
// Records that compare do so member by member over all their members (compare.h): points in time
// as instants, an absent member equal only to an absent one, lists element by element. Their
// hashes cover the same members in the same order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/json/json.h"
#include "base/time.h"
#include "pwlink/compare.h"
#include "pwlink/run_plan.h"

namespace vn::app {

namespace pwfield {
// A member always written and required when read.
inline constexpr unsigned kReq = json::kRequired;
// An optional member: left out when unset; read as absent when missing or null.
inline constexpr unsigned kOpt = json::kOmitEmpty;
}  // namespace pwfield

#define VN_PW_EQUALITY(T)                                                           \
  friend bool operator==(const T& a, const T& b) { return wire::SameFields(a, b); } \
  size_t Hash() const { return wire::Hash(*this); }

// ---- progress and the own vault -------------------------------------------------------

// The progress of one run of a rule, or of the foreign-field cleanup ("cleanup-copier-fields").
// Equality covers all fourteen members, `updated` and `final` included.
struct RuleProgress {
  std::string ruleId;
  std::string phase;  // "planning" or "applying"
  Time started;
  Time updated;  // when the service made this report
  int64_t done = 0;
  int64_t total = 0;
  std::optional<std::string> kind;  // "create", "update", "trash", "archive", "conflictCopy"
  std::optional<std::string> side;  // "source" or "target"
  std::optional<std::string> connector;
  std::optional<std::string> container;
  int64_t applied = 0;
  int64_t failed = 0;
  int64_t blocked = 0;
  std::optional<bool> final;  // the last report of a run

  VN_PW_EQUALITY(RuleProgress)
  static constexpr auto kJsonFields = std::make_tuple(
      json::Field("ruleId", &RuleProgress::ruleId, pwfield::kReq),
      json::Field("phase", &RuleProgress::phase, pwfield::kReq),
      json::Field("started", &RuleProgress::started, pwfield::kReq),
      json::Field("updated", &RuleProgress::updated, pwfield::kReq),
      json::Field("done", &RuleProgress::done, pwfield::kReq),
      json::Field("total", &RuleProgress::total, pwfield::kReq), json::Field("kind", &RuleProgress::kind),
      json::Field("side", &RuleProgress::side), json::Field("connector", &RuleProgress::connector),
      json::Field("container", &RuleProgress::container), json::Field("applied", &RuleProgress::applied, pwfield::kReq),
      json::Field("failed", &RuleProgress::failed, pwfield::kReq),
      json::Field("blocked", &RuleProgress::blocked, pwfield::kReq), json::Field("final", &RuleProgress::final));
};

// The request the service is running. (While it runs a queued `apply` it also sends that
// request's `pass`: not read.)
struct CoreBusy {
  std::string method;
  std::optional<std::string> ruleId;
  std::optional<Time> since;
  std::optional<RuleProgress> progress;

  VN_PW_EQUALITY(CoreBusy)
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("method", &CoreBusy::method, pwfield::kReq), json::Field("ruleId", &CoreBusy::ruleId),
                      json::Field("since", &CoreBusy::since), json::Field("progress", &CoreBusy::progress));
};

// The own password vault on this device. An `error` that is present, even empty, means the last
// sync did not finish.
struct VaultInfo {
  bool open = false;
  bool enabled = false;
  int64_t items = 0;
  bool pending = false;
  std::optional<Time> lastSync;
  std::optional<std::string> error;

  VN_PW_EQUALITY(VaultInfo)
  static constexpr auto kJsonFields = std::make_tuple(
      json::Field("open", &VaultInfo::open, pwfield::kReq), json::Field("enabled", &VaultInfo::enabled, pwfield::kReq),
      json::Field("items", &VaultInfo::items, pwfield::kReq),
      json::Field("pending", &VaultInfo::pending, pwfield::kReq), json::Field("lastSync", &VaultInfo::lastSync),
      json::Field("error", &VaultInfo::error));
};

// The answer to `ping`. No equality.
struct PingResult {
  std::optional<VaultInfo> vault;
  std::optional<CoreBusy> busy;
  std::optional<bool> cached;

  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("vault", &PingResult::vault), json::Field("busy", &PingResult::busy),
                      json::Field("cached", &PingResult::cached));
};

// ---- accounts -------------------------------------------------------------------------

// The settable description of an account; never carries a secret. No equality.
struct ConnectorConfig {
  std::string id;
  std::string kind;  // "1password", "1password-connect", "bitwarden", "keepass", "vantrel",
                     // "fake", or any other kind, carried unchanged
  std::string label;
  std::optional<std::string> opAuth;
  std::optional<std::string> opAccount;
  std::optional<std::string> bwServer;
  std::optional<std::string> connectURL;
  std::optional<std::string> keepassFile;
  std::optional<std::string> keepassKeyFile;

  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("id", &ConnectorConfig::id, pwfield::kReq),
                      json::Field("kind", &ConnectorConfig::kind, pwfield::kReq),
                      json::Field("label", &ConnectorConfig::label, pwfield::kReq),
                      json::Field("opAuth", &ConnectorConfig::opAuth, pwfield::kOpt),
                      json::Field("opAccount", &ConnectorConfig::opAccount, pwfield::kOpt),
                      json::Field("bwServer", &ConnectorConfig::bwServer, pwfield::kOpt),
                      json::Field("connectURL", &ConnectorConfig::connectURL, pwfield::kOpt),
                      json::Field("keepassFile", &ConnectorConfig::keepassFile, pwfield::kOpt),
                      json::Field("keepassKeyFile", &ConnectorConfig::keepassKeyFile, pwfield::kOpt));
};

// One account as the service reports it. Identified in lists by `id`.
struct ConnectorStatus {
  std::string id;
  std::string kind;
  std::string label;
  std::optional<std::string> opAuth;
  std::optional<std::string> opAccount;
  std::optional<std::string> bwServer;
  std::optional<std::string> connectURL;
  std::optional<std::string> keepassFile;
  std::optional<std::string> keepassKeyFile;
  std::string status;                               // "ok", "locked", "needsHuman", "error", ...
  std::optional<std::string> error;                 // with status "error"
  std::optional<std::string> action;                // "token", "touchId", "password", "apiKey", "install", "file"
  std::optional<std::vector<std::string>> secrets;  // names of the stored secrets
  std::optional<bool> canLock;
  std::optional<int64_t> requestsToday;
  std::optional<Time> lastWrite;
  std::optional<std::vector<std::string>> deleteActions;  // "archive", "trash"

  // The account still needs its API key or token: `action` is exactly "apiKey" or "token".
  bool NeedsSetup() const;

  VN_PW_EQUALITY(ConnectorStatus)
  static constexpr auto kJsonFields = std::make_tuple(
      json::Field("id", &ConnectorStatus::id, pwfield::kReq),
      json::Field("kind", &ConnectorStatus::kind, pwfield::kReq),
      json::Field("label", &ConnectorStatus::label, pwfield::kReq), json::Field("opAuth", &ConnectorStatus::opAuth),
      json::Field("opAccount", &ConnectorStatus::opAccount), json::Field("bwServer", &ConnectorStatus::bwServer),
      json::Field("connectURL", &ConnectorStatus::connectURL),
      json::Field("keepassFile", &ConnectorStatus::keepassFile),
      json::Field("keepassKeyFile", &ConnectorStatus::keepassKeyFile),
      json::Field("status", &ConnectorStatus::status, pwfield::kReq), json::Field("error", &ConnectorStatus::error),
      json::Field("action", &ConnectorStatus::action), json::Field("secrets", &ConnectorStatus::secrets),
      json::Field("canLock", &ConnectorStatus::canLock), json::Field("requestsToday", &ConnectorStatus::requestsToday),
      json::Field("lastWrite", &ConnectorStatus::lastWrite),
      json::Field("deleteActions", &ConnectorStatus::deleteActions));
};

// One vault, collection or group of an account. Identified in lists by `id`.
struct ContainerInfo {
  std::string id;
  std::string name;
  std::string kind;
  std::optional<std::vector<std::string>> deleteActions;
  std::optional<bool> archivePerUser;  // the service leaves it out when false

  VN_PW_EQUALITY(ContainerInfo)
  static constexpr auto kJsonFields = std::make_tuple(json::Field("id", &ContainerInfo::id, pwfield::kReq),
                                                      json::Field("name", &ContainerInfo::name, pwfield::kReq),
                                                      json::Field("kind", &ContainerInfo::kind, pwfield::kReq),
                                                      json::Field("deleteActions", &ContainerInfo::deleteActions),
                                                      json::Field("archivePerUser", &ContainerInfo::archivePerUser));
};

// The plain acknowledgement. No equality.
struct OKResponse {
  bool ok = false;
  std::optional<ConnectorStatus> connector;  // the account after the call, where sent

  static constexpr auto kJsonFields = std::make_tuple(json::Field("ok", &OKResponse::ok, pwfield::kReq),
                                                      json::Field("connector", &OKResponse::connector));
};

// The symbol image and the user's name of each connector kind (exact, case-sensitive).
struct ConnectorKind {
  // "shield.lefthalf.filled", "key.fill", "lock.shield.fill", "key.horizontal.fill"; any other
  // kind, "fake" included, "shippingbox".
  static std::string_view Symbol(std::string_view kind);
  // "Bitwarden", "1Password", "Vantrel", "KeePass", "Demo"; any other kind itself.
  static std::string DisplayName(std::string_view kind);
};

// ---- rules ------------------------------------------------------------------------------

// The six item types, in this order; a rule's filter names them by id.
struct ItemType {
  std::string_view id;
  std::string_view title;
  std::string_view symbol;
};
struct ItemTypes {
  static constexpr std::array<ItemType, 6> kAll{{
      {"login", "Logins", "key.fill"},
      {"note", "Secure notes", "note.text"},
      {"card", "Cards", "creditcard.fill"},
      {"identity", "Identities", "person.text.rectangle.fill"},
      {"sshkey", "SSH keys", "terminal.fill"},
      {"other", "Other", "doc.fill"},
  }};
};

// One side of a rule.
struct Endpoint {
  std::string connector;
  std::string container;

  VN_PW_EQUALITY(Endpoint)
  static constexpr auto kJsonFields = std::make_tuple(json::Field("connector", &Endpoint::connector, pwfield::kReq),
                                                      json::Field("container", &Endpoint::container, pwfield::kReq));
};

// Which items a rule carries: no `types` means every type.
struct RuleFilter {
  std::optional<std::vector<std::string>> types;  // ItemTypes ids
  std::optional<std::vector<std::string>> tags;

  VN_PW_EQUALITY(RuleFilter)
  static constexpr auto kJsonFields = std::make_tuple(json::Field("types", &RuleFilter::types, pwfield::kOpt),
                                                      json::Field("tags", &RuleFilter::tags, pwfield::kOpt));
};

// The three modes, in this order. Made from a text only on an exact match.
enum class RuleMode { kMirror, kCopy, kMove };
inline constexpr std::array<RuleMode, 3> kAllRuleModes{RuleMode::kMirror, RuleMode::kCopy, RuleMode::kMove};
std::optional<RuleMode> RuleModeFrom(std::string_view text);
std::string_view RuleModeText(RuleMode mode);  // "mirror", "copy", "move"

// One sync rule. Identified by `id`.
struct Rule {
  std::string id;
  std::string name;
  Endpoint source;
  Endpoint target;
  std::string mode;  // a RuleMode's text; any other text is kept and written back unchanged
  std::optional<RuleFilter> filter;
  bool enabled = false;
  std::optional<bool> deletePropagation;    // absent, true and false differ
  std::optional<std::string> deleteAction;  // "archive" or "trash"

  // A copy whose filter drops a `types` list that names all six item types and an empty `tags`
  // list, and is itself dropped once neither list is left. Nothing else changes.
  Rule Normalized() const;

  VN_PW_EQUALITY(Rule)
  static constexpr auto kJsonFields = std::make_tuple(
      json::Field("id", &Rule::id, pwfield::kReq), json::Field("name", &Rule::name, pwfield::kReq),
      json::Field("source", &Rule::source, pwfield::kReq), json::Field("target", &Rule::target, pwfield::kReq),
      json::Field("mode", &Rule::mode, pwfield::kReq), json::Field("filter", &Rule::filter, pwfield::kOpt),
      json::Field("enabled", &Rule::enabled, pwfield::kReq),
      json::Field("deletePropagation", &Rule::deletePropagation, pwfield::kOpt),
      json::Field("deleteAction", &Rule::deleteAction, pwfield::kOpt));
};

// A change the service holds back until the user approves it.
struct HeldChange {
  std::string fingerprint;
  std::string reason;
  int64_t changes = 0;  // the held plan's actions that are not "skip"
  std::optional<Time> since;
  std::optional<Time> declined;  // when the user declined it

  VN_PW_EQUALITY(HeldChange)
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("fingerprint", &HeldChange::fingerprint, pwfield::kReq),
                      json::Field("reason", &HeldChange::reason, pwfield::kReq),
                      json::Field("changes", &HeldChange::changes, pwfield::kReq),
                      json::Field("since", &HeldChange::since), json::Field("declined", &HeldChange::declined));
};

// A vault or collection that refuses a rule's writes.
struct BlockedContainer {
  std::optional<std::string> side;  // "source" or "target"
  std::string connector;
  std::string container;
  std::optional<Time> since;
  std::optional<Time> until;  // the next attempt
  std::optional<int64_t> attempts;
  std::optional<int64_t> count;  // changes held back
  std::optional<std::string> error;
  std::optional<Time> tried;

  VN_PW_EQUALITY(BlockedContainer)
  static constexpr auto kJsonFields = std::make_tuple(
      json::Field("side", &BlockedContainer::side),
      json::Field("connector", &BlockedContainer::connector, pwfield::kReq),
      json::Field("container", &BlockedContainer::container, pwfield::kReq),
      json::Field("since", &BlockedContainer::since), json::Field("until", &BlockedContainer::until),
      json::Field("attempts", &BlockedContainer::attempts), json::Field("count", &BlockedContainer::count),
      json::Field("error", &BlockedContainer::error), json::Field("tried", &BlockedContainer::tried));
};

// A rule with the service's state for it, read from one object: the rule's keys beside the
// state's. Missing or null, lastFailed and links are 0 and blocked is empty. No equality;
// identified by the rule's `id`.
struct RuleStatus {
  Rule rule;
  std::optional<Time> lastRun;
  std::optional<Time> lastChecked;
  int64_t lastFailed = 0;
  int64_t links = 0;
  std::vector<BlockedContainer> blocked;
  std::optional<HeldChange> held;

  // The state's keys.
  static constexpr std::array<std::string_view, 6> kKeys{"lastRun", "lastChecked", "lastFailed",
                                                         "links",   "blocked",     "held"};

  static constexpr auto kJsonFields =
      std::make_tuple(json::Embed(&RuleStatus::rule), json::Field("lastRun", &RuleStatus::lastRun),
                      json::Field("lastChecked", &RuleStatus::lastChecked),
                      json::Field("lastFailed", &RuleStatus::lastFailed), json::Field("links", &RuleStatus::links),
                      json::Field("blocked", &RuleStatus::blocked), json::Field("held", &RuleStatus::held));
};

// ---- plans' outcomes ----------------------------------------------------------------------

// What carrying out a plan did. No equality. (The service also sends `ruleId`: not read.)
struct EngineResult {
  // One failed action; a run that failed as a whole after planning comes as one failure whose
  // action has an empty kind and title.
  struct Failure {
    std::optional<PlanAction> action;
    std::string error;

    static constexpr auto kJsonFields =
        std::make_tuple(json::Field("action", &Failure::action), json::Field("error", &Failure::error, pwfield::kReq));
  };

  int64_t applied = 0;
  int64_t failed = 0;
  int64_t notRun = 0;
  std::optional<std::vector<Failure>> errors;
  std::optional<std::vector<BlockedContainer>> blocked;
  std::optional<std::map<std::string, int64_t>> written;  // items written, by action kind

  static constexpr auto kJsonFields = std::make_tuple(
      json::Field("applied", &EngineResult::applied, pwfield::kReq),
      json::Field("failed", &EngineResult::failed, pwfield::kReq),
      json::Field("notRun", &EngineResult::notRun, pwfield::kReq), json::Field("errors", &EngineResult::errors),
      json::Field("blocked", &EngineResult::blocked), json::Field("written", &EngineResult::written));
};

// The answer to `apply`. No equality.
struct ApplyResponse {
  std::optional<RunPlan> plan;  // the plan made for this run and carried out
  EngineResult result;

  static constexpr auto kJsonFields = std::make_tuple(json::Field("plan", &ApplyResponse::plan),
                                                      json::Field("result", &ApplyResponse::result, pwfield::kReq));
};

// ---- imports and activity -----------------------------------------------------------------

// One imported file.
struct ImportEvent {
  Time time;
  std::string file;
  std::optional<std::string> source;  // the browser or password manager it came from
  int64_t items = 0;
  int64_t added = 0;
  int64_t duplicates = 0;
  int64_t near = 0;  // kept with a note: same but for the password
  std::optional<std::string> error;

  VN_PW_EQUALITY(ImportEvent)
  static constexpr auto kJsonFields = std::make_tuple(
      json::Field("time", &ImportEvent::time, pwfield::kReq), json::Field("file", &ImportEvent::file, pwfield::kReq),
      json::Field("source", &ImportEvent::source), json::Field("items", &ImportEvent::items, pwfield::kReq),
      json::Field("added", &ImportEvent::added, pwfield::kReq),
      json::Field("duplicates", &ImportEvent::duplicates, pwfield::kReq),
      json::Field("near", &ImportEvent::near, pwfield::kReq), json::Field("error", &ImportEvent::error));
};

// The watched import folder. An absent `recent` differs from an empty one (readers treat it
// alike).
struct ImportsInfo {
  std::string folder;  // "" when none is set
  bool on = false;
  std::optional<std::string> cloud;
  std::optional<std::string> problem;
  std::optional<std::vector<ImportEvent>> recent;  // newest first

  VN_PW_EQUALITY(ImportsInfo)
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("folder", &ImportsInfo::folder, pwfield::kReq),
                      json::Field("on", &ImportsInfo::on, pwfield::kReq), json::Field("cloud", &ImportsInfo::cloud),
                      json::Field("problem", &ImportsInfo::problem), json::Field("recent", &ImportsInfo::recent));
};

// One row of the activity log. (The service sends more keys, such as sourceId or titleEnc: not
// read.)
struct ActivityEntry {
  Time time;
  std::string rule;
  std::string action;  // not checked here: the screens interpret it
  std::optional<std::string> side;
  std::optional<std::string> connector;
  std::optional<std::string> container;
  std::optional<std::string> title;
  std::optional<std::string> reason;
  bool ok = false;
  std::optional<std::string> error;
  std::optional<int64_t> count;
  std::optional<std::string> ruleName;
  std::optional<std::string> fromAccount;
  std::optional<std::string> fromKind;
  std::optional<std::string> fromContainer;
  std::optional<std::string> toAccount;
  std::optional<std::string> toKind;
  std::optional<std::string> toContainer;

  // One side's place for the screens: "Work (Bitwarden) · Shared". Absent without an account.
  // The kind's name is added in parentheses unless the account's name already holds it
  // (ignoring case), or holds "vaultwarden" for kind "bitwarden"; the container after " · ".
  static std::optional<std::string> Place(const std::optional<std::string>& account,
                                          const std::optional<std::string>& kind,
                                          const std::optional<std::string>& container);

  VN_PW_EQUALITY(ActivityEntry)
  static constexpr auto kJsonFields = std::make_tuple(
      json::Field("time", &ActivityEntry::time, pwfield::kReq),
      json::Field("rule", &ActivityEntry::rule, pwfield::kReq),
      json::Field("action", &ActivityEntry::action, pwfield::kReq), json::Field("side", &ActivityEntry::side),
      json::Field("connector", &ActivityEntry::connector), json::Field("container", &ActivityEntry::container),
      json::Field("title", &ActivityEntry::title), json::Field("reason", &ActivityEntry::reason),
      json::Field("ok", &ActivityEntry::ok, pwfield::kReq), json::Field("error", &ActivityEntry::error),
      json::Field("count", &ActivityEntry::count), json::Field("ruleName", &ActivityEntry::ruleName),
      json::Field("fromAccount", &ActivityEntry::fromAccount), json::Field("fromKind", &ActivityEntry::fromKind),
      json::Field("fromContainer", &ActivityEntry::fromContainer), json::Field("toAccount", &ActivityEntry::toAccount),
      json::Field("toKind", &ActivityEntry::toKind), json::Field("toContainer", &ActivityEntry::toContainer));
};

// ---- the Connect server and the copier-field cleanup ---------------------------------------

// The local 1Password Connect server as the service sees it.
struct ConnectStatus {
  // The Docker client and engine.
  struct Docker {
    bool found = false;
    std::optional<std::string> path;
    std::optional<std::string> app;  // "Docker" or "OrbStack"
    bool running = false;
    std::optional<std::string> error;

    VN_PW_EQUALITY(Docker)
    static constexpr auto kJsonFields =
        std::make_tuple(json::Field("found", &Docker::found, pwfield::kReq), json::Field("path", &Docker::path),
                        json::Field("app", &Docker::app), json::Field("running", &Docker::running, pwfield::kReq),
                        json::Field("error", &Docker::error));
  };
  // One start of the Connect containers.
  struct Task {
    std::string action;  // "start"
    std::string phase;   // "running", "done", "failed"
    std::string step;    // "compose", "waiting"
    std::optional<std::string> message;
    Time started;
    std::optional<Time> finished;

    VN_PW_EQUALITY(Task)
    static constexpr auto kJsonFields = std::make_tuple(
        json::Field("action", &Task::action, pwfield::kReq), json::Field("phase", &Task::phase, pwfield::kReq),
        json::Field("step", &Task::step, pwfield::kReq), json::Field("message", &Task::message),
        json::Field("started", &Task::started, pwfield::kReq), json::Field("finished", &Task::finished));
  };

  Docker docker;
  std::string dir;
  bool credentials = false;
  bool composeFile = false;
  int64_t containersRunning = 0;
  int64_t containersTotal = 0;
  std::string url;
  bool local = false;
  bool reachable = false;
  std::optional<Task> task;

  VN_PW_EQUALITY(ConnectStatus)
  static constexpr auto kJsonFields = std::make_tuple(
      json::Field("docker", &ConnectStatus::docker, pwfield::kReq),
      json::Field("dir", &ConnectStatus::dir, pwfield::kReq),
      json::Field("credentials", &ConnectStatus::credentials, pwfield::kReq),
      json::Field("composeFile", &ConnectStatus::composeFile, pwfield::kReq),
      json::Field("containersRunning", &ConnectStatus::containersRunning, pwfield::kReq),
      json::Field("containersTotal", &ConnectStatus::containersTotal, pwfield::kReq),
      json::Field("url", &ConnectStatus::url, pwfield::kReq),
      json::Field("local", &ConnectStatus::local, pwfield::kReq),
      json::Field("reachable", &ConnectStatus::reachable, pwfield::kReq), json::Field("task", &ConnectStatus::task));
};

// One vault or collection of a copier-field preview. Identified by `id`.
struct ForeignContainer {
  std::string id;
  std::string name;
  int64_t items = 0;
  int64_t with = 0;               // items that carry foreign fields
  std::optional<int64_t> locked;  // items that cannot be edited
  std::optional<std::string> error;

  VN_PW_EQUALITY(ForeignContainer)
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("id", &ForeignContainer::id, pwfield::kReq),
                      json::Field("name", &ForeignContainer::name, pwfield::kReq),
                      json::Field("items", &ForeignContainer::items, pwfield::kReq),
                      json::Field("with", &ForeignContainer::with, pwfield::kReq),
                      json::Field("locked", &ForeignContainer::locked), json::Field("error", &ForeignContainer::error));
};

// The answer to `foreignFieldsPreview`. No equality.
struct ForeignPreview {
  std::string connector;
  std::vector<ForeignContainer> containers;
  int64_t with = 0;  // over all of them

  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("connector", &ForeignPreview::connector, pwfield::kReq),
                      json::Field("containers", &ForeignPreview::containers, pwfield::kReq),
                      json::Field("with", &ForeignPreview::with, pwfield::kReq));
};

// The answer to `cleanForeignFields`; with `stopped` it is still a success. No equality.
struct CopierCleanupResult {
  int64_t cleaned = 0;
  int64_t skipped = 0;
  int64_t failed = 0;
  int64_t remaining = 0;
  std::optional<std::string> stopped;

  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("cleaned", &CopierCleanupResult::cleaned, pwfield::kReq),
                      json::Field("skipped", &CopierCleanupResult::skipped, pwfield::kReq),
                      json::Field("failed", &CopierCleanupResult::failed, pwfield::kReq),
                      json::Field("remaining", &CopierCleanupResult::remaining, pwfield::kReq),
                      json::Field("stopped", &CopierCleanupResult::stopped));
};

// ---- the service as a whole ----------------------------------------------------------------

// Whether the programs some accounts need are installed.
struct Prerequisites {
  bool bitwardenCLI = false;
  bool onePasswordApp = false;

  VN_PW_EQUALITY(Prerequisites)
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("bitwardenCLI", &Prerequisites::bitwardenCLI, pwfield::kReq),
                      json::Field("onePasswordApp", &Prerequisites::onePasswordApp, pwfield::kReq));
};

// The answer to `open` (its `ok` is not acted on; `vault` is not read).
struct OpenResult {
  bool ok = false;
  static constexpr auto kJsonFields = std::make_tuple(json::Field("ok", &OpenResult::ok, pwfield::kReq));
};

// The answer to a plain `turnOff`.
struct TurnOffResult {
  bool ok = false;
  static constexpr auto kJsonFields = std::make_tuple(json::Field("ok", &TurnOffResult::ok, pwfield::kReq));
};

// The answer to `turnOff` with `leaving`: notes for the user about what was not cleaned up.
struct TurnOffLeavingResult {
  bool ok = false;
  std::optional<std::vector<std::string>> warnings;
  static constexpr auto kJsonFields = std::make_tuple(json::Field("ok", &TurnOffLeavingResult::ok, pwfield::kReq),
                                                      json::Field("warnings", &TurnOffLeavingResult::warnings));
};

// The answer to `setImportFolder` (its `ok` is not used; a fresh folder state is not read).
struct SetImportFolderResult {
  bool ok = false;
  static constexpr auto kJsonFields = std::make_tuple(json::Field("ok", &SetImportFolderResult::ok, pwfield::kReq));
};

// Everything the application shows about passwords. No equality. (`keychainWaiting` is not
// read; `busy` and `cached` are read but not acted on.)
struct StatusResult {
  std::string version;
  std::string dir;
  bool demo = false;
  bool stateReady = false;
  std::optional<std::string> stateError;
  std::optional<CoreBusy> busy;
  std::optional<bool> cached;
  std::optional<int64_t> pollSeconds;
  std::optional<std::vector<std::string>> kinds;
  std::vector<ConnectorStatus> connectors;
  std::vector<RuleStatus> rules;
  std::optional<VaultInfo> vault;
  std::optional<ImportsInfo> imports;

  static constexpr auto kJsonFields = std::make_tuple(
      json::Field("version", &StatusResult::version, pwfield::kReq),
      json::Field("dir", &StatusResult::dir, pwfield::kReq), json::Field("demo", &StatusResult::demo, pwfield::kReq),
      json::Field("stateReady", &StatusResult::stateReady, pwfield::kReq),
      json::Field("stateError", &StatusResult::stateError), json::Field("busy", &StatusResult::busy),
      json::Field("cached", &StatusResult::cached), json::Field("pollSeconds", &StatusResult::pollSeconds),
      json::Field("kinds", &StatusResult::kinds), json::Field("connectors", &StatusResult::connectors, pwfield::kReq),
      json::Field("rules", &StatusResult::rules, pwfield::kReq), json::Field("vault", &StatusResult::vault),
      json::Field("imports", &StatusResult::imports));
};

#undef VN_PW_EQUALITY

}  // namespace vn::app

#define VN_PW_STD_HASH(T)                                             \
  template <>                                                         \
  struct std::hash<T> {                                               \
    size_t operator()(const T& v) const noexcept { return v.Hash(); } \
  };
VN_PW_STD_HASH(vn::app::RuleProgress)
VN_PW_STD_HASH(vn::app::CoreBusy)
VN_PW_STD_HASH(vn::app::VaultInfo)
VN_PW_STD_HASH(vn::app::ConnectorStatus)
VN_PW_STD_HASH(vn::app::ContainerInfo)
VN_PW_STD_HASH(vn::app::Endpoint)
VN_PW_STD_HASH(vn::app::RuleFilter)
VN_PW_STD_HASH(vn::app::Rule)
VN_PW_STD_HASH(vn::app::HeldChange)
VN_PW_STD_HASH(vn::app::BlockedContainer)
VN_PW_STD_HASH(vn::app::ImportEvent)
VN_PW_STD_HASH(vn::app::ImportsInfo)
VN_PW_STD_HASH(vn::app::ActivityEntry)
VN_PW_STD_HASH(vn::app::ConnectStatus)
VN_PW_STD_HASH(vn::app::ConnectStatus::Docker)
VN_PW_STD_HASH(vn::app::ConnectStatus::Task)
VN_PW_STD_HASH(vn::app::ForeignContainer)
VN_PW_STD_HASH(vn::app::Prerequisites)
#undef VN_PW_STD_HASH
