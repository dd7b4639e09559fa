// Removing foreign fields: custom fields left in items by another copying tool. The engine
// never copies them and keeps them where they are; on request they are counted in one
// container and removed from every item there, each item backed up first and audited.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json/json.h"
#include "base/time.h"
#include "pw/engine/apply.h"
#include "pw/model/connector.h"
#include "pw/model/item.h"

namespace vn {
class Context;
}

namespace vn::pw::engine {

struct ForeignCount {
  int64_t items = 0;   // items listed in the container (all types)
  int64_t with = 0;    // items with at least one foreign field
  int64_t locked = 0;  // of those, items that cannot be written
  friend bool operator==(const ForeignCount&, const ForeignCount&) = default;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("items", &ForeignCount::items), json::Field("with", &ForeignCount::with),
                      json::Field("locked", &ForeignCount::locked, json::kOmitEmpty));
};

struct CleanupResult {
  int64_t cleaned = 0;    // items rewritten without foreign fields
  int64_t skipped = 0;    // items with foreign fields that cannot be written
  int64_t failed = 0;     // items whose backup or update failed
  int64_t remaining = 0;  // items not attempted because the run stopped early
  friend bool operator==(const CleanupResult&, const CleanupResult&) = default;
  static constexpr auto kJsonFields = std::make_tuple(
      json::Field("cleaned", &CleanupResult::cleaned), json::Field("skipped", &CleanupResult::skipped),
      json::Field("failed", &CleanupResult::failed), json::Field("remaining", &CleanupResult::remaining));
};

// The cleanup's counts and the error that ended it early (a listing error, a run-stopping
// error, a refused write or the context's error).
struct Cleanup {
  CleanupResult result;
  Error err;
};

// Lists the container once and counts its items, those with foreign fields, and of those the
// ones that cannot be written. A listing error comes back unchanged.
Result<ForeignCount> CountForeign(const Context& ctx, model::Connector& conn, std::string_view container);

// Rewrites every writable item of the container that has foreign fields without them. Every
// hook may be absent; rule_label names the run in backups and audit entries.
Cleanup CleanForeignFields(const Context& ctx, model::Connector& conn, std::string_view container,
                           std::string_view rule_label, const BackupHook& backup, const AuditHook& audit,
                           const std::function<Time()>& now, const ProgressHook& progress);

// Cleans one item: backs it up, then updates it without its foreign fields.
Error CleanOne(const Context& ctx, model::Connector& conn, const model::Item& item, std::string_view rule_label,
               const BackupHook& backup);

}  // namespace vn::pw::engine
