// The activity log as this service reads and writes it: the readable places an entry's item came
// from and went to, the rule's two places prepared once per run, and the rows of getActivity.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/json/json.h"
#include "pw/engine/audit.h"
#include "pw/model/item.h"

namespace vn::pw::service {

// One side of an entry in the user's words: the account's label, its kind and the container's
// name.
struct AuditPlace {
  std::string account;
  std::string kind;
  std::string container;
  bool IsZero() const { return account.empty() && kind.empty() && container.empty(); }
  friend bool operator==(const AuditPlace&, const AuditPlace&) = default;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("account", &AuditPlace::account, json::kOmitEmpty),
                      json::Field("kind", &AuditPlace::kind, json::kOmitEmpty),
                      json::Field("container", &AuditPlace::container, json::kOmitEmpty));
};

// Where an entry's item came from and went to; sealed into a record's "whereEnc".
struct AuditWhere {
  AuditPlace from;
  AuditPlace to;
  static constexpr auto kJsonFields = std::make_tuple(json::Field("from", &AuditWhere::from, json::kOmitEmpty),
                                                      json::Field("to", &AuditWhere::to, json::kOmitEmpty));
};

// A rule's endpoints and their places, worked out once per run or decision.
struct RuleSides {
  model::Endpoint src, tgt;
  AuditPlace src_place, tgt_place;
};

// One row of getActivity: the entry with its sealed texts opened, the rule's current name and
// both places.
struct ActivityEntry {
  engine::AuditEntry entry;
  std::string rule_name;
  std::string from_account, from_kind, from_container;
  std::string to_account, to_kind, to_container;
  static constexpr auto kJsonFields = std::make_tuple(
      json::Embed(&ActivityEntry::entry), json::Field("ruleName", &ActivityEntry::rule_name, json::kOmitEmpty),
      json::Field("fromAccount", &ActivityEntry::from_account, json::kOmitEmpty),
      json::Field("fromKind", &ActivityEntry::from_kind, json::kOmitEmpty),
      json::Field("fromContainer", &ActivityEntry::from_container, json::kOmitEmpty),
      json::Field("toAccount", &ActivityEntry::to_account, json::kOmitEmpty),
      json::Field("toKind", &ActivityEntry::to_kind, json::kOmitEmpty),
      json::Field("toContainer", &ActivityEntry::to_container, json::kOmitEmpty));
};

// The rule id the foreign-field clean-up records its work under, and the name its rows show.
inline constexpr std::string_view kCleanupRuleID = "cleanup-copier-fields";
inline constexpr std::string_view kCleanupRuleName = "Clean up old copier fields";

// Rows of getActivity: 200 when no limit (or one below 1) is asked for, never more than 1000.
inline constexpr int kActivityDefault = 200;
inline constexpr int kActivityMax = 1000;

// Where an entry's item came from and went to, given the rule's endpoints: a removal or a
// conflict copy has only a "to"; a write into one side came from the other; anything else (a
// decision) goes from the rule's source to its target.
std::pair<model::Endpoint, model::Endpoint> FromTo(const engine::AuditEntry& e, const model::Endpoint& src,
                                                   const model::Endpoint& tgt);

}  // namespace vn::pw::service
