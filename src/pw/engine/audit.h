// The activity record: one line of the audit log per attempted action or decision.
#pragma once

#include <cstdint>
#include <string>

#include "base/json/json.h"
#include "base/time.h"

namespace vn::pw::engine {

struct AuditEntry {
  Time time;              // when the action or decision was reported
  std::string rule;       // the rule's id
  std::string action;     // an action kind other than "skip", "blocked", or a decision word
  std::string side;       // the side written or removed
  std::string connector;  // the endpoint of that side
  std::string container;
  std::string source_id;
  std::string target_id;
  std::string title;       // the shortened display title
  std::string title_enc;   // the full title, sealed as text by the service
  std::string full_title;  // in memory only: the full title, for the service to seal
  std::string reason;
  int64_t count = 0;  // items concerned, where the record stands for several
  bool ok = false;
  std::string error;
  std::string detail_enc;  // details, sealed as text by the service

  friend bool operator==(const AuditEntry&, const AuditEntry&) = default;
  static constexpr auto kJsonFields = std::make_tuple(
      json::Field("time", &AuditEntry::time), json::Field("rule", &AuditEntry::rule),
      json::Field("action", &AuditEntry::action), json::Field("side", &AuditEntry::side, json::kOmitEmpty),
      json::Field("connector", &AuditEntry::connector, json::kOmitEmpty),
      json::Field("container", &AuditEntry::container, json::kOmitEmpty),
      json::Field("sourceId", &AuditEntry::source_id, json::kOmitEmpty),
      json::Field("targetId", &AuditEntry::target_id, json::kOmitEmpty),
      json::Field("title", &AuditEntry::title, json::kOmitEmpty),
      json::Field("titleEnc", &AuditEntry::title_enc, json::kOmitEmpty),
      json::Field("reason", &AuditEntry::reason, json::kOmitEmpty),
      json::Field("count", &AuditEntry::count, json::kOmitEmpty), json::Field("ok", &AuditEntry::ok),
      json::Field("error", &AuditEntry::error, json::kOmitEmpty),
      json::Field("detailEnc", &AuditEntry::detail_enc, json::kOmitEmpty));
};

}  // namespace vn::pw::engine
