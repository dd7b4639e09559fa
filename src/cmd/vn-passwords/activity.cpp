// The activity log: the record written for every entry of a run or decision, with both places
// sealed, and the rows getActivity reads back.
#include <algorithm>
#include <chrono>
#include <vector>

#include "base/context.h"
#include "base/json/json.h"
#include "cmd/vn-passwords/app.h"

namespace vn::pw::service {

// The action is tested before the side, so a trash entry that also names a side still has an empty
// "from". A write uses the entry's own connector and container for "to", not the rule's endpoint,
// as the two can differ.
std::pair<model::Endpoint, model::Endpoint> FromTo(const engine::AuditEntry& e, const model::Endpoint& src,
                                                   const model::Endpoint& tgt) {
  model::Endpoint here{e.connector, e.container};
  if (e.action == engine::kTrash || e.action == engine::kArchive || e.action == engine::kConflictCopy)
    return {model::Endpoint{}, here};
  if (e.side == engine::kSource) return {tgt, here};
  if (e.side == engine::kTarget) return {src, here};
  return {src, tgt};
}

AuditPlace RuleRuns::Place(const Context& ctx, std::string_view connector, std::string_view container) {
  AuditPlace p;
  if (connector.empty()) return p;
  p.account = app_.connectors.Label(connector);
  // An account without a configuration leaves the kind empty; the label and container name are
  // still asked for.
  if (auto c = app_.connectors.ConfigOf(connector)) p.kind = c->kind;
  p.container = app_.connectors.ContainerName(ctx, connector, container);
  return p;
}

// Looks both places up in advance, so that MakeAuditRecord can reuse them for each entry whose
// endpoint equals one of the rule's.
RuleSides RuleRuns::SidesOf(const Context& ctx, const model::Rule& rule) {
  RuleSides s;
  s.src = rule.source;
  s.tgt = rule.target;
  s.src_place = Place(ctx, rule.source.connector, rule.source.container);
  s.tgt_place = Place(ctx, rule.target.connector, rule.target.container);
  return s;
}

// Takes the entry by value because it is sealed and then moved into the record. The endpoints are
// worked out first, while the entry is still as the caller passed it.
AuditRecord RuleRuns::MakeAuditRecord(const Context& ctx, engine::AuditEntry entry, const RuleSides& sides) {
  auto [from, to] = FromTo(entry, sides.src, sides.tgt);
  auto place = [&](const model::Endpoint& e) {
    if (e.connector.empty()) return AuditPlace{};
    if (e == sides.src) return sides.src_place;
    if (e == sides.tgt) return sides.tgt_place;
    // Reached when the endpoint is neither of the rule's two, for example when the entry names
    // another container.
    return Place(ctx, e.connector, e.container);
  };
  AuditWhere where{place(from), place(to)};
  AuditRecord rec;
  app_.settings.SealAuditEntry(entry);
  rec.entry = std::move(entry);
  if (!where.from.IsZero() || !where.to.IsZero()) {
    if (auto text = json::Encode(where)) {
      // If encoding or sealing fails, where_enc stays empty and the record is still returned;
      // Describe then works the places out from the rule.
      if (auto sealed = app_.settings.store()->SealText(*text)) rec.where_enc = std::move(*sealed);
    }
  }
  return rec;
}

void RuleRuns::WriteAudit(const AuditRecord& record) {
  // A failed write is logged and not returned, so the caller carries on without this entry.
  if (Error err = app_.settings.store()->Audit(record)) app_.log.Printf("audit log: %s", err.Message());
}

ActivityEntry RuleRuns::Describe(const Context& ctx, const AuditRecord& rec) {
  ActivityEntry row;
  row.entry = rec.entry;
  // Refers to the row's copy, so opening and clearing texts below leaves rec unchanged.
  engine::AuditEntry& e = row.entry;
  if (!e.title_enc.empty()) {
    if (auto title = app_.settings.store()->OpenText(e.title_enc)) e.title = std::move(*title);
    // Cleared whether or not the text could be opened, so the row never carries the sealed form.
    e.title_enc.clear();
  }
  if (!e.detail_enc.empty()) {
    if (auto text = app_.settings.store()->OpenText(e.detail_enc)) {
      // The sealed detail is a JSON list of exactly two strings, the reason and then the error. A
      // list of another length is ignored.
      if (auto detail = json::Decode<std::vector<std::string>>(*text); detail && detail->size() == 2) {
        e.reason = std::move((*detail)[0]);
        e.error = std::move((*detail)[1]);
      }
    }
    e.detail_enc.clear();
  }
  e.full_title.clear();

  model::Endpoint src, tgt;
  // For a rule that no longer exists, src and tgt stay empty, and the fallback below can fill in
  // just the entry's own place.
  if (auto rule = app_.settings.Rule(e.rule)) {
    row.rule_name = rule->name;
    src = rule->source;
    tgt = rule->target;
  } else if (e.rule == kCleanupRuleID) {
    row.rule_name = std::string(kCleanupRuleName);
  }

  if (!rec.where_enc.empty()) {
    if (auto text = app_.settings.store()->OpenText(rec.where_enc)) {
      // Places sealed with the record win over the rule's present endpoints, since the rule may
      // have changed since then. Without a "to" account label they are passed over and the
      // fallback is used.
      if (auto where = json::Decode<AuditWhere>(*text); where && !where->to.account.empty()) {
        row.from_account = where->from.account;
        row.from_kind = where->from.kind;
        row.from_container = where->from.container;
        row.to_account = where->to.account;
        row.to_kind = where->to.kind;
        row.to_container = where->to.container;
        return row;
      }
    }
  }
  auto [from, to] = FromTo(e, src, tgt);
  if (!from.connector.empty()) {
    AuditPlace p = Place(ctx, from.connector, from.container);
    row.from_account = std::move(p.account);
    row.from_kind = std::move(p.kind);
    row.from_container = std::move(p.container);
  }
  if (!to.connector.empty()) {
    AuditPlace p = Place(ctx, to.connector, to.container);
    row.to_account = std::move(p.account);
    row.to_kind = std::move(p.kind);
    row.to_container = std::move(p.container);
  }
  return row;
}

Result<std::vector<ActivityEntry>> RuleRuns::Activity(const Context& ctx, int64_t limit, std::string_view rule_id) {
  // A limit of 0 becomes 200 and one of 5000 becomes 1000.
  if (limit <= 0) limit = kActivityDefault;
  limit = std::min<int64_t>(limit, kActivityMax);
  store::AuditMatch match;
  if (!rule_id.empty()) match = store::AuditRuleMatch(std::string(rule_id));
  store::AuditLines scan = app_.settings.store()->AuditScan(static_cast<int>(limit), match);
  if (scan.err) return Unexpected(scan.err);
  std::vector<ActivityEntry> rows;
  // Goes from the last scanned line to the first. Lines skipped in the loop don't count towards
  // the limit.
  for (auto it = scan.lines.rbegin(); it != scan.lines.rend() && static_cast<int64_t>(rows.size()) < limit; ++it) {
    auto rec = json::Decode<AuditRecord>(*it);
    if (!rec) continue;
    // The decoded rule id decides, whatever lines the scan's match let through.
    if (!rule_id.empty() && rec->entry.rule != rule_id) continue;
    rows.push_back(Describe(ctx, *rec));
  }
  return rows;
}

}  // namespace vn::pw::service
