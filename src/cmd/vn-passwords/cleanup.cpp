// Fields an older copying tool left in items: counting them per container of an account, and
// removing them from one container with a backup and an activity line per item.
#include "base/context.h"
#include "cmd/vn-passwords/app.h"
#include "cmd/vn-passwords/rpc.h"
#include "pw/engine/foreign.h"

namespace vn::pw::service {

Result<ForeignPreview> RuleRuns::ForeignFieldsPreview(const Context& ctx, std::string_view connector) {
  VN_TRY(auto conn, app_.connectors.Get(connector));
  VN_TRY(std::vector<model::Container> containers, conn->Containers(ctx));
  std::map<std::string, std::string> names;
  for (const auto& c : containers) names[c.id] = c.name;
  app_.connectors.NoteContainers(connector, std::move(names));

  ForeignPreview out;
  out.connector = std::string(connector);
  for (const auto& c : containers) {
    ForeignContainer row;
    row.id = c.id;
    row.name = c.name;
    auto counted = engine::CountForeign(ctx, *conn, c.id);
    if (!counted) {
      // An account that needs the user, or a request that ended, fails the whole preview.
      if (NeedsUnlock(counted.error()) || ctx.Done()) return Unexpected(counted.error());
      row.error = counted.error().Message();
    } else {
      row.count = *counted;
    }
    out.with += row.count.with;
    out.containers.push_back(std::move(row));
  }
  return out;
}

Result<CleanupAnswer> RuleRuns::CleanForeignFields(const Context& ctx, std::string_view connector,
                                                   std::string_view container) {
  if (container.empty())
    return Unexpected(MakeError<rpc::RpcError>(rpc::kInvalidParams, "invalid params: no container"));
  // The state isn't needed, only whether the store can seal the backups.
  if (auto state = app_.settings.store()->LoadState(); !state) return Unexpected(app_.settings.KeyHint(state.error()));
  VN_TRY(auto conn, app_.connectors.Get(connector));
  const bool own = connector == kOwnVaultID;
  if (own) IgnoreError(app_.vault.Sync(ctx), "the clean-up works on the vault as it is");

  auto backup = [this](const Context&, std::string_view rule_id, model::Item item) {
    return app_.settings.store()->Backup(rule_id, item).err;
  };
  auto audit = [this](engine::AuditEntry e) {
    app_.connectors.NoteWrite(e);
    app_.settings.SealAuditEntry(e);
    AuditRecord rec;
    rec.entry = std::move(e);
    WriteAudit(rec);
  };
  engine::ProgressHook progress = ProgressReporter(std::string(kCleanupRuleID));
  // The clean-up's audit lines go into one open audit file, as a rule's apply does.
  const std::shared_ptr<store::Store> audit_store = app_.settings.store();
  const store::Store::AuditHold audit_hold(*audit_store);
  engine::Cleanup done = engine::CleanForeignFields(
      ctx, *conn, container, kCleanupRuleID, backup, audit, [this] { return app_.clock.Now(); }, progress);
  if (own && done.result.cleaned > 0)
    IgnoreError(app_.vault.Sync(ctx), "the cleaned items stay pending in the vault until the next sync");
  if (done.err && done.result == engine::CleanupResult{}) return Unexpected(done.err);
  CleanupAnswer answer;
  answer.counts = done.result;
  if (done.err) answer.stopped = done.err.Message();
  return answer;
}

}  // namespace vn::pw::service
