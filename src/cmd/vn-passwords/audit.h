// One line of the activity log as this service writes it: the engine's entry, then the place the
// action happened in (sealed), and whatever members a line of another build carried.
#pragma once

#include <string>

#include "base/json/json.h"
#include "pw/engine/audit.h"

namespace vn::pw::service {

struct AuditRecord {
  engine::AuditEntry entry;
  std::string where_enc;  // the places of both sides as JSON, sealed as text
  json::Extra extra;      // members this build doesn't know, written back unchanged
  static constexpr auto kJsonFields = std::make_tuple(
      json::Embed(&AuditRecord::entry), json::Field("whereEnc", &AuditRecord::where_enc, json::kOmitEmpty),
      json::Unknown(&AuditRecord::extra));
};

}  // namespace vn::pw::service
