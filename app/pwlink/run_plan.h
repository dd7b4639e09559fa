// The planned run of one rule as vantrel-passwords describes it: the result of `plan`, the plan
// inside an `apply` answer, and the held plan of an `apply` refused for approval. Read by the
// reading rules of wire.h; never written to the service.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/json/json.h"
#include "pwlink/compare.h"

namespace vn::app {

// One planned action. Equal when all five members are; the hash covers the same five.
// (The service also sends sourceId, targetId and confirm: not read.)
struct PlanAction {
  std::optional<int64_t> group;       // the group of actions it is carried out with
  std::string kind;                   // "create", "update", "conflictCopy", "trash", "archive",
                                      // "skip", "link" or "unlink"
  std::optional<std::string> side;    // "source" or "target"
  std::string title;                  // the item's title
  std::optional<std::string> reason;  // why it is planned

  // The symbol image shown beside the action: by `kind`, exactly ("link.circle" for any kind
  // without one of its own, "link" and "unlink" among them).
  std::string_view Symbol() const;

  friend bool operator==(const PlanAction& a, const PlanAction& b) { return wire::SameFields(a, b); }
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("group", &PlanAction::group), json::Field("kind", &PlanAction::kind, json::kRequired),
                      json::Field("side", &PlanAction::side), json::Field("title", &PlanAction::title, json::kRequired),
                      json::Field("reason", &PlanAction::reason));
};

// A rule's planned run. A plain value, without equality. (The service also sends `created` and
// `baselined`: not read.)
struct RunPlan {
  std::string ruleId;
  std::string mode;  // the rule's mode as text
  int64_t sourceCount = 0;
  int64_t targetCount = 0;
  std::optional<std::vector<PlanAction>> actions;        // in the service's order
  std::optional<std::map<std::string, int64_t>> counts;  // actions by kind
  bool needsApproval = false;
  std::optional<std::string> guardReason;
  std::string fingerprint;  // names this exact plan in `apply` and `decline`

  // The changes the plan would make: the sum of `counts` without "skip", "link" and "unlink"
  // (every other key counts, unknown ones too); 0 without counts. A sum beyond the 64-bit range
  // stops at its end.
  int64_t ChangeCount() const;
  // The actions the preview lists: `actions` in order without "link" and "unlink" ("skip"
  // stays); none without actions.
  std::vector<PlanAction> VisibleActions() const;

  static constexpr auto kJsonFields = std::make_tuple(
      json::Field("ruleId", &RunPlan::ruleId, json::kRequired), json::Field("mode", &RunPlan::mode, json::kRequired),
      json::Field("sourceCount", &RunPlan::sourceCount, json::kRequired),
      json::Field("targetCount", &RunPlan::targetCount, json::kRequired), json::Field("actions", &RunPlan::actions),
      json::Field("counts", &RunPlan::counts), json::Field("needsApproval", &RunPlan::needsApproval, json::kRequired),
      json::Field("guardReason", &RunPlan::guardReason),
      json::Field("fingerprint", &RunPlan::fingerprint, json::kRequired));
};

}  // namespace vn::app

template <>
struct std::hash<vn::app::PlanAction> {
  size_t operator()(const vn::app::PlanAction& a) const noexcept { return vn::app::wire::Hash(a); }
};
