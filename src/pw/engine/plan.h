// The plan of one rule run: its actions grouped by item pair, their counts, the mass-change
// guard and the fingerprint that identifies what the plan would write. Plans travel to the
// application as JSON for preview and approval; the items to write stay in memory only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json/json.h"
#include "base/time.h"
#include "pw/engine/state.h"
#include "pw/model/connector.h"
#include "pw/model/item.h"

namespace vn::pw::engine {

// Kinds of action.
using ActionKind = std::string;
inline constexpr std::string_view kCreate = "create";              // create Content on Side
inline constexpr std::string_view kUpdate = "update";              // replace Prev on Side by Content
inline constexpr std::string_view kConflictCopy = "conflictCopy";  // keep a conflict's losing version
inline constexpr std::string_view kTrash = "trash";                // move Prev on Side to the trash
inline constexpr std::string_view kArchive = "archive";            // archive Prev on Side
inline constexpr std::string_view kLink = "link";                  // record the group's pair as linked
inline constexpr std::string_view kUnlink = "unlink";              // forget the link of SourceID/TargetID
inline constexpr std::string_view kSkip = "skip";                  // nothing; Reason says why

// "source" or "target".
using Side = std::string;
inline constexpr std::string_view kSource = "source";
inline constexpr std::string_view kTarget = "target";

// One planned step.
struct Action {
  int64_t group = 0;  // index of the item pair it belongs to, in planning order
  ActionKind kind;
  Side side;              // empty for link and unlink
  std::string source_id;  // the group's source item id, when there is one
  std::string target_id;  // the group's target item id, when there is one
  std::string title;      // shortened title for display, never the full title
  std::string reason;     // why, in words for the user
  bool confirm = false;   // a removal that waits for the target copy to read back as written

  // In memory only.
  std::optional<model::Item> content;  // the item to write (create, update, conflictCopy)
  std::optional<model::Item> prev;     // the item replaced or removed (update, trash, archive)
  bool keep_content = false;           // a link that keeps the stored content hashes, refreshing metadata keys
  bool additive = false;               // an update that only merges metadata or repairs a format; not guarded

  // create, update, conflictCopy, trash, archive.
  bool Writes() const;
  // trash, archive.
  bool Removes() const;

  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("group", &Action::group), json::Field("kind", &Action::kind),
                      json::Field("side", &Action::side, json::kOmitEmpty),
                      json::Field("sourceId", &Action::source_id, json::kOmitEmpty),
                      json::Field("targetId", &Action::target_id, json::kOmitEmpty),
                      json::Field("title", &Action::title), json::Field("reason", &Action::reason, json::kOmitEmpty),
                      json::Field("confirm", &Action::confirm, json::kOmitEmpty));
};

// Limits of the mass-change guard.
struct GuardLimits {
  int64_t max_total = 20;     // more counted changes than this on both sides together trip it
  double max_fraction = 0.1;  // a side trips when its counted changes exceed this share of its items
  int64_t min_per_side = 2;   // ... and are at least this many
};

// A source item, a target item, or both: the items one group of a plan concerns.
struct Pair {
  std::optional<model::Item> source;
  std::optional<model::Item> target;
};

// The planned run of one rule.
struct RunPlan {
  std::string rule_id;
  model::Mode mode;
  Time created;              // the planner's clock right after both containers were listed
  int64_t source_count = 0;  // items the source container listed (all types)
  int64_t target_count = 0;
  std::vector<Action> actions;            // planning order; a group's actions are consecutive
  std::map<std::string, int64_t> counts;  // actions per kind
  bool needs_approval = false;            // the guard tripped
  std::string guard_reason;               // the guard's reasons joined by "; "
  int64_t baselined = 0;                  // links whose metadata keys are refreshed without a write
  std::string fingerprint;                // 16 lower-case hex digits identifying the actions

  // In memory only.
  model::Rule rule;
  std::vector<Pair> pairs;     // one per group; index = Action::group
  model::Meta meta = 0;        // metadata both connectors keep
  std::vector<Link> baseline;  // links whose stored metadata keys are replaced (ids and keys only)

  // Actions that are not skips.
  int64_t Changes() const;

  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("ruleId", &RunPlan::rule_id), json::Field("mode", &RunPlan::mode),
                      json::Field("created", &RunPlan::created), json::Field("sourceCount", &RunPlan::source_count),
                      json::Field("targetCount", &RunPlan::target_count), json::Field("actions", &RunPlan::actions),
                      json::Field("counts", &RunPlan::counts, json::kEmptyNotNull),
                      json::Field("needsApproval", &RunPlan::needs_approval),
                      json::Field("guardReason", &RunPlan::guard_reason, json::kOmitEmpty),
                      json::Field("baselined", &RunPlan::baselined, json::kOmitEmpty),
                      json::Field("fingerprint", &RunPlan::fingerprint));
};

// The planner's inputs besides the connectors and the rule state.
struct PlanOptions {
  model::Rule rule;
  std::function<Time()> now;  // absent: the system clock
  std::string source_label;   // the source's name in reasons; empty: the source connector's ID
  std::string target_label;
  std::optional<GuardLimits> guard;  // absent: the defaults
};

// The 64 lower-case hex digits of the item's content hash: the form links store.
std::string HashHex(const model::Item& item);

// Whether the item changed since its link recorded stored_hash; current_hash is HashHex(item).
// A link recorded while foreign fields still took part in the hash counts as unchanged when the
// item's legacy hash matches it.
bool ChangedSince(const model::Item& item, std::string_view current_hash, std::string_view stored_hash);

// The last step of planning: fills Counts, the guard (NeedsApproval, GuardReason) and the
// Fingerprint from the actions.
void FinishPlan(RunPlan& plan, const GuardLimits& limits);

// The fingerprint of a list of actions under the metadata flags.
std::string Fingerprint(const std::vector<Action>& actions, model::Meta meta);

}  // namespace vn::pw::engine
