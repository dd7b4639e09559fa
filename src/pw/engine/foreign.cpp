/*
 * Finds the items of a container that carry foreign fields, and either counts them or rewrites
 * them one at a time. SkipReason decides which of them can't be written, so counting and cleaning
 * agree on what is locked. The cleanup lists once, collects its work, then passes each item
 * through CleanOne and reports the outcome to the audit and progress hooks. Ordinary failures are
 * counted and the loop goes on; a cancelled context, a fatal error or a refused write ends it
 * early.
 */
#include "pw/engine/foreign.h"

#include <chrono>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "pw/engine/planner.h"

namespace vn::pw::engine {

using model::Item;

Result<ForeignCount> CountForeign(const Context& ctx, model::Connector& conn, std::string_view container) {
  VN_TRY(std::vector<Item> items, conn.List(ctx, container));
  ForeignCount c;
  c.items = static_cast<int64_t>(items.size());
  for (const Item& it : items) {
    if (!it.HasForeignFields()) continue;
    c.with++;
    if (!SkipReason(it).empty()) c.locked++;
  }
  return c;
}

Error CleanOne(const Context& ctx, model::Connector& conn, const Item& item, std::string_view rule_label,
               const BackupHook& backup) {
  if (backup) {
    // Returning here, before Update is called, means an item without a backup stays as it is.
    if (Error e = backup(ctx, rule_label, item)) return Errorf("backup failed, not changing the item: %w", e);
  }
  Item c = item;
  // The rest of the copy, such as its ref and version, stays that of the listed item, so the
  // update addresses the same item.
  c.fields = model::SyncedFields(item.fields);
  c.has_passkey = c.has_attachments = c.unsupported = c.repair = false;
  c.modified = Time{};
  auto stored = conn.Update(ctx, c);
  if (!stored) return stored.error();
  return {};
}

Cleanup CleanForeignFields(const Context& ctx, model::Connector& conn, std::string_view container,
                           std::string_view rule_label, const BackupHook& backup, const AuditHook& audit,
                           const std::function<Time()>& now_fn, const ProgressHook& progress) {
  Cleanup out;
  auto listed = conn.List(ctx, container);
  if (!listed) {
    out.err = listed.error();
    return out;
  }
  // These pointers refer to elements of the listing, which must stay alive and unmodified until
  // the loop ends.
  std::vector<const Item*> work;
  for (const Item& it : *listed) {
    if (!it.HasForeignFields()) continue;
    if (!SkipReason(it).empty()) {
      out.result.skipped++;
      continue;
    }
    work.push_back(&it);
  }
  auto now = now_fn ? now_fn : [] { return SystemClock().Now(); };
  Progress p;
  p.kind = kUpdate;
  p.side = kTarget;
  p.total = static_cast<int64_t>(work.size());
  p.connector = conn.ID();
  p.container = container;
  auto report = [&](bool final) {
    if (!progress) return;
    Progress c = p;
    c.final = final;
    progress(std::move(c));
  };
  report(false);
  Time last = now();
  const int64_t interval = std::chrono::duration_cast<std::chrono::nanoseconds>(kProgressInterval).count();

  for (size_t i = 0; i < work.size(); i++) {
    if (Error e = ctx.Err()) {
      report(true);
      // Item i hasn't been tried yet, so it counts as remaining: stopping at i = 2 of 5 leaves 3.
      out.result.remaining = static_cast<int64_t>(work.size() - i);
      out.err = std::move(e);
      return out;
    }
    const Item& it = *work[i];
    Error err = CleanOne(ctx, conn, it, rule_label, backup);
    if (audit) {
      AuditEntry e;
      e.time = now();
      e.rule = rule_label;
      e.action = kUpdate;
      e.side = kTarget;
      e.connector = conn.ID();
      e.container = container;
      e.target_id = it.ref.id;
      e.title = Redact(it.title);
      e.full_title = it.title;
      e.reason = "removed old copier fields";
      e.ok = !err;
      if (err) e.error = err.Message();
      audit(std::move(e));
    }
    p.done++;
    if (err) {
      p.failed++;
      out.result.failed++;
    } else {
      p.applied++;
      out.result.cleaned++;
    }
    if (err && (IsFatal(err) || Is(err, model::ErrForbidden))) {
      report(true);
      // Item i was tried and is already counted as failed, so it is left out: stopping at i = 2 of
      // 5 leaves 2.
      out.result.remaining = static_cast<int64_t>(work.size() - i - 1);
      out.err = std::move(err);
      return out;
    }
    if (Time t = now(); t.unix_nanos - last.unix_nanos >= interval) {
      last = t;
      report(false);
    }
  }
  report(true);
  return out;
}

}  // namespace vn::pw::engine
