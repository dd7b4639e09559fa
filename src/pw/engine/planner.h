// The rule planner: turns one rule, its two connectors and its stored links into a RunPlan
// without writing anything. Linked pairs are kept in sync, unlinked items are matched by
// content, then by site and user, then by title, and the rest are created; tags, favourites
// and format repairs ride along, deletions are propagated as trash or archive.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "pw/engine/plan.h"
#include "pw/engine/state.h"
#include "pw/model/connector.h"
#include "pw/model/item.h"

namespace vn {
class Context;
}

namespace vn::pw::engine {

inline const Sentinel ErrUnknownMode{"planner: unknown mode"};
inline const Sentinel ErrConnectorMismatch{"planner: connectors don't match the rule"};
inline const Sentinel ErrSameContainer{"planner: source and target are the same container"};

// Plans one run of opts.rule from source to target. state may be null; links of a state
// recorded for other endpoints are ignored. Lists each container once and writes nothing.
// Listing errors keep their identity.
Result<RunPlan> PlanWith(const Context& ctx, model::Connector& source, model::Connector& target, const RuleState* state,
                         PlanOptions opts);

// Why the item can't be written or copied, or empty when it can.
std::string SkipReason(const model::Item& item);

// Whether the item passes the rule's filter (absent: every item).
bool PassesFilter(const std::optional<model::Filter>& filter, const model::Item& item);

// type|title|user with title and user trimmed and lower-cased; empty when the title is blank.
std::string TitleKey(const model::Item& item);

// The shortened form of a title that plans and audit entries show: first character, an
// ellipsis and the number of characters, e.g. "B…(4)"; "∅(0)" for the empty title.
std::string Redact(std::string_view title);

// How one side removes an item.
struct RemovalChoice {
  bool possible = false;
  std::string kind;  // "trash" or "archive"
  std::string note;  // explanation of a fallback or of a per-user archive; may be empty
};

// Chooses between trash and archive for a side with the given removal flags. preferred is
// "trash", "archive" or empty; explain asks for a note; label names the side in notes.
RemovalChoice ChooseRemoval(model::Removal flags, std::string_view preferred, bool explain, std::string_view label);

}  // namespace vn::pw::engine
