// The records the password service answers with: what the worker is busy with, progress of a
// running rule, the own vault's and the import folder's summaries, the status answer and its
// rows, and the container rows of listContainers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "base/time.h"
#include "pw/engine/apply.h"
#include "pw/engine/state.h"
#include "pw/model/item.h"

namespace vn::pw::service {

// The application's place in its own queue of rules, sent with "apply" and only echoed.
struct PassInfo {
  int64_t index = 0;
  int64_t total = 0;
  std::vector<std::string> queued;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("index", &PassInfo::index), json::Field("total", &PassInfo::total),
                      json::Field("queued", &PassInfo::queued, json::kOmitEmpty));
};

// Progress of a running rule: its phase, when the phase began, when this report was made, and
// the engine's counts at the same level.
struct RuleProgress {
  std::string rule_id;
  std::string phase;  // "planning" or "applying"
  Time started;
  Time updated;
  engine::Progress progress;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("ruleId", &RuleProgress::rule_id), json::Field("phase", &RuleProgress::phase),
                      json::Field("started", &RuleProgress::started), json::Field("updated", &RuleProgress::updated),
                      json::Embed(&RuleProgress::progress));
};
inline constexpr std::string_view kPhasePlanning = "planning";
inline constexpr std::string_view kPhaseApplying = "applying";

// What the worker is running.
struct BusyInfo {
  std::string method;
  std::string rule_id;
  Time since;
  std::optional<RuleProgress> progress;
  std::optional<PassInfo> pass;
  static constexpr auto kJsonFields = std::make_tuple(
      json::Field("method", &BusyInfo::method), json::Field("ruleId", &BusyInfo::rule_id, json::kOmitEmpty),
      json::Field("since", &BusyInfo::since), json::Field("progress", &BusyInfo::progress, json::kOmitEmpty),
      json::Field("pass", &BusyInfo::pass, json::kOmitEmpty));
};

// The own vault's summary.
struct VaultInfo {
  bool open = false;
  bool enabled = false;
  int64_t items = 0;
  bool pending = false;
  Time last_sync;
  std::string error;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("open", &VaultInfo::open), json::Field("enabled", &VaultInfo::enabled),
                      json::Field("items", &VaultInfo::items), json::Field("pending", &VaultInfo::pending),
                      json::Field("lastSync", &VaultInfo::last_sync, json::kOmitEmpty),
                      json::Field("error", &VaultInfo::error, json::kOmitEmpty));
};

// One import, as the import folder's summary lists it.
struct ImportEvent {
  Time time;
  std::string file;
  std::string source;
  int64_t items = 0;
  int64_t added = 0;
  int64_t duplicates = 0;
  int64_t near = 0;
  // Records the export held that gave no entry: those the parser found nothing in, and items
  // too large for the vault. Left out when none.
  int64_t skipped = 0;
  std::string error;
  // What the export held that its items could not carry, as a piece of the import's summary
  // ("2 attachments were not imported"); empty when nothing was left behind.
  std::string notice;
  static constexpr auto kJsonFields = std::make_tuple(
      json::Field("time", &ImportEvent::time), json::Field("file", &ImportEvent::file),
      json::Field("source", &ImportEvent::source, json::kOmitEmpty), json::Field("items", &ImportEvent::items),
      json::Field("added", &ImportEvent::added), json::Field("duplicates", &ImportEvent::duplicates),
      json::Field("near", &ImportEvent::near), json::Field("skipped", &ImportEvent::skipped, json::kOmitEmpty),
      json::Field("error", &ImportEvent::error, json::kOmitEmpty),
      json::Field("notice", &ImportEvent::notice, json::kOmitEmpty));
};

// The import folder's summary.
struct ImportsInfo {
  std::string folder;
  bool on = false;
  std::string cloud;
  std::string problem;
  std::vector<ImportEvent> recent;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("folder", &ImportsInfo::folder), json::Field("on", &ImportsInfo::on),
                      json::Field("cloud", &ImportsInfo::cloud, json::kOmitEmpty),
                      json::Field("problem", &ImportsInfo::problem, json::kOmitEmpty),
                      json::Field("recent", &ImportsInfo::recent, json::kEmptyNotNull));
};

// The status row of one account.
struct ConnectorStatus {
  model::ConnectorConfig config;
  std::string status;  // "ok", "locked", "needsHuman" or "error"
  std::string error;
  std::string action;
  std::vector<std::string> secrets;
  bool can_lock = false;
  std::optional<int64_t> requests_today;
  Time last_write;
  std::optional<std::vector<std::string>> delete_actions;  // unset: the connector can't be built
  static constexpr auto kJsonFields =
      std::make_tuple(json::Embed(&ConnectorStatus::config), json::Field("status", &ConnectorStatus::status),
                      json::Field("error", &ConnectorStatus::error, json::kOmitEmpty),
                      json::Field("action", &ConnectorStatus::action, json::kOmitEmpty),
                      json::Field("secrets", &ConnectorStatus::secrets, json::kEmptyNotNull),
                      json::Field("canLock", &ConnectorStatus::can_lock, json::kOmitEmpty),
                      json::Field("requestsToday", &ConnectorStatus::requests_today, json::kOmitEmpty),
                      json::Field("lastWrite", &ConnectorStatus::last_write, json::kOmitEmpty),
                      json::Field("deleteActions", &ConnectorStatus::delete_actions));
};

// One row of the status answer's rules: the rule, and its run state when the stored state
// belongs to the rule's current endpoints.
struct RuleStatus {
  model::Rule rule;
  Time last_run;
  Time last_checked;
  int64_t last_failed = 0;
  int64_t links = 0;
  std::vector<engine::Blocked> blocked;
  std::optional<engine::Held> held;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Embed(&RuleStatus::rule), json::Field("lastRun", &RuleStatus::last_run, json::kOmitEmpty),
                      json::Field("lastChecked", &RuleStatus::last_checked, json::kOmitEmpty),
                      json::Field("lastFailed", &RuleStatus::last_failed), json::Field("links", &RuleStatus::links),
                      json::Field("blocked", &RuleStatus::blocked, json::kOmitEmpty),
                      json::Field("held", &RuleStatus::held, json::kOmitEmpty));
};

// The answer of "status". The server adds "busy" and "cached" to answers it gives from its
// cache while the worker runs something else.
struct StatusResult {
  std::string version;
  std::string dir;
  bool demo = false;
  bool state_ready = false;
  std::string state_error;
  int64_t poll_seconds = 0;
  std::vector<std::string> kinds;
  std::vector<ConnectorStatus> connectors;
  std::vector<RuleStatus> rules;
  VaultInfo vault;
  ImportsInfo imports;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("version", &StatusResult::version), json::Field("dir", &StatusResult::dir),
                      json::Field("demo", &StatusResult::demo), json::Field("stateReady", &StatusResult::state_ready),
                      json::Field("stateError", &StatusResult::state_error, json::kOmitEmpty),
                      json::Field("pollSeconds", &StatusResult::poll_seconds),
                      json::Field("kinds", &StatusResult::kinds, json::kEmptyNotNull),
                      json::Field("connectors", &StatusResult::connectors, json::kEmptyNotNull),
                      json::Field("rules", &StatusResult::rules, json::kEmptyNotNull),
                      json::Field("vault", &StatusResult::vault), json::Field("imports", &StatusResult::imports));
};

// The answer of "ping".
struct PingResult {
  VaultInfo vault;
  static constexpr auto kJsonFields = std::make_tuple(json::Field("vault", &PingResult::vault));
};

// One container of an account, with how its items can be removed.
struct ContainerInfo {
  model::Container container;
  std::vector<std::string> delete_actions;
  bool archive_per_user = false;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Embed(&ContainerInfo::container),
                      json::Field("deleteActions", &ContainerInfo::delete_actions, json::kEmptyNotNull),
                      json::Field("archivePerUser", &ContainerInfo::archive_per_user, json::kOmitEmpty));
};

}  // namespace vn::pw::service
