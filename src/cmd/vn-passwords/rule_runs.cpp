// Rule runs: previewing a rule, carrying it out, declining a plan the mass-change guard holds,
// and the progress of the running rule. Every operation loads the rule state whole, works on it,
// and saves it whole once.
#include "cmd/vn-passwords/rule_runs.h"

#include "base/context.h"
#include "cmd/vn-passwords/app.h"
#include "cmd/vn-passwords/vault.h"
#include "pw/engine/planner.h"
#include "vault/vault.h"

namespace vn::pw::service {

namespace {

bool TouchesOwnVault(const model::Rule& rule) {
  return rule.source.connector == kOwnVaultID || rule.target.connector == kOwnVaultID;
}

// A run whose new entries would take the own vault past its limit of entries: the error that
// stops it before anything is written (a run that writes only some of them would leave the
// rule half done, and its batch could not be saved at all).
Error OwnVaultRoom(const std::shared_ptr<VaultState>& v, const engine::RunPlan& p, const model::Rule& rule) {
  size_t adds = 0;
  for (const engine::Action& a : p.actions) {
    if (a.kind != engine::kCreate && a.kind != engine::kConflictCopy) continue;
    const model::Endpoint& end = a.side == engine::kSource ? rule.source : rule.target;
    if (end.connector == kOwnVaultID) adds++;
  }
  if (adds == 0 || !v) return Error();
  size_t held = 0;
  bool fits = true;
  VN_CHECK(v->View([&](const vault::Doc& d) {
    held = d.Items.size();
    fits = vault::WithinLimits(d.Items.size() + adds, d.Folders.size());
    return Error();
  }));
  if (fits) return Error();
  return Wrap(Sprintf("This rule would take Vantrel Passwords past 50,000 entries (it holds %d, and the rule would add "
                      "%d); nothing was written.",
                      held, adds),
              {Error(vantrel::ErrVaultFull)});
}

}  // namespace

Result<engine::RunPlan> RuleRuns::Plan(const Context& ctx, const model::Rule& rule) {
  auto state = app_.settings.store()->LoadState();
  if (!state) return Unexpected(app_.settings.KeyHint(state.error()));
  VN_TRY(auto ends, app_.connectors.Endpoints(rule));

  // Planning never changes the stored state: it works on a copy, or on a fresh state when the
  // stored one belongs to other endpoints.
  auto stored = state->rules.find(rule.id);
  const bool matches = stored != state->rules.end() && stored->second.Matches(rule);
  engine::RuleState work;
  if (matches) {
    work = stored->second;
  } else {
    work.source = rule.source;
    work.target = rule.target;
  }
  auto plan = engine::PlanWith(ctx, *ends.first, *ends.second, &work, PlanOptionsFor(rule));
  app_.connectors.NoteConnectors(plan ? Error() : plan.error(), rule);
  if (!plan) return Unexpected(plan.error());

  if (stored == state->rules.end()) {
    engine::RuleState fresh;
    fresh.source = rule.source;
    fresh.target = rule.target;
    fresh.last_checked = app_.clock.Now();
    state->rules.emplace(rule.id, std::move(fresh));
  } else if (matches) {
    stored->second.last_checked = app_.clock.Now();
  } else {
    return plan;  // the stored state of other endpoints stays as it is until a run replaces it
  }
  if (Error err = app_.settings.store()->SaveState(*state)) app_.log.Printf("saving state: %s", err.Message());
  return plan;
}

engine::PlanOptions RuleRuns::PlanOptionsFor(const model::Rule& rule) const {
  engine::PlanOptions o;
  o.rule = rule;
  o.now = [this] { return app_.clock.Now(); };
  o.source_label = app_.connectors.Label(rule.source.connector);
  o.target_label = app_.connectors.Label(rule.target.connector);
  return o;
}

SyncOutcome RuleRuns::Sync(const Context& ctx, bool approve, std::string_view fingerprint, bool retry_blocked,
                           const model::Rule& rule) {
  if (!rule.enabled) return SyncOutcome{std::nullopt, {}, ErrRuleDisabled};
  if (!TouchesOwnVault(rule)) return Run(ctx, approve, fingerprint, retry_blocked, rule);
  // The own vault takes in what the server has before the run, and hands the run's changes to
  // the server afterwards, however the run ended.
  IgnoreError(app_.vault.Sync(ctx), "a run goes on with the vault as it is; the sync's error shows in its summary");
  SyncOutcome o = Run(ctx, approve, fingerprint, retry_blocked, rule);
  if (o.result.applied > 0)
    IgnoreError(app_.vault.Sync(ctx), "the changes stay pending in the vault until the next sync");
  return o;
}

SyncOutcome RuleRuns::Run(const Context& ctx, bool approve, std::string_view fingerprint, bool retry_blocked,
                          const model::Rule& rule) {
  SyncOutcome o;
  auto state = app_.settings.store()->LoadState();
  if (!state) {
    o.err = app_.settings.KeyHint(state.error());
    return o;
  }
  RuleProgress planning;
  planning.rule_id = rule.id;
  planning.phase = std::string(kPhasePlanning);
  planning.started = app_.clock.Now();
  ReportProgress(std::move(planning));

  auto ends = app_.connectors.Endpoints(rule);
  if (!ends) {
    o.err = ends.error();
    return o;
  }
  // The run works on the stored state itself; one of other endpoints is dropped.
  engine::RuleState& rs = state->Rule(rule);
  auto plan = engine::PlanWith(ctx, *ends->first, *ends->second, &rs, PlanOptionsFor(rule));
  app_.connectors.NoteConnectors(plan ? Error() : plan.error(), rule);
  if (!plan) {
    o.err = plan.error();
    return o;
  }
  o.plan = std::move(*plan);
  const engine::RunPlan& p = *o.plan;
  if (!fingerprint.empty() && fingerprint != p.fingerprint) {
    o.err = ErrPlanChanged;
    return o;
  }
  if (Error full = OwnVaultRoom(app_.vault.state(), p, rule)) {
    o.plan.reset();
    o.err = std::move(full);
    return o;
  }
  const RuleSides sides = SidesOf(ctx, rule);
  // The run's audit lines go into one open audit file (of the store they started in).
  const std::shared_ptr<store::Store> audit_store = app_.settings.store();
  const store::Store::AuditHold audit(*audit_store);

  if (!p.needs_approval) {
    rs.held.reset();
  } else if (approve) {
    AuditDecision(ctx, "approved", p.Changes(), p.guard_reason, rule, sides);
    rs.held.reset();
  }

  engine::ApplyOptions opts;
  opts.approve = approve;
  opts.retry_blocked = retry_blocked;
  opts.backup_group_hook = [this](const Context&, std::string_view rule_id,
                                  const std::vector<const model::Item*>& items) {
    std::vector<engine::GroupBackup> out;
    for (store::BackupResult& r : app_.settings.store()->BackupGroup(rule_id, items)) {
      std::function<void()> discard;
      if (!r.name.empty())
        discard = [this, name = r.name] {
          if (Error e = app_.settings.store()->DiscardBackup(name))
            app_.log.Printf("discarding an unused backup: %s", e.Message());
        };
      out.push_back(engine::GroupBackup{std::move(r.err), std::move(discard)});
    }
    return out;
  };
  opts.audit_hook = [this, &ctx, &sides](engine::AuditEntry e) {
    app_.connectors.NoteWrite(e);
    WriteAudit(MakeAuditRecord(ctx, std::move(e), sides));
  };
  opts.now = [this] { return app_.clock.Now(); };
  opts.progress_hook = ProgressReporter(rule.id);
  engine::Applied applied = engine::Apply(ctx, p, *ends->first, *ends->second, &rs, std::move(opts));
  app_.connectors.NoteConnectors(applied.err, rule);
  o.result = std::move(applied.result);

  if (Is(applied.err, engine::ErrNeedsApproval)) {
    o.err = std::move(applied.err);
    if (rs.held && rs.held->fingerprint == p.fingerprint) return o;  // held already: nothing new
    rs.held = engine::Held{
        .fingerprint = p.fingerprint, .reason = p.guard_reason, .changes = p.Changes(), .since = app_.clock.Now()};
    AuditDecision(ctx, "held", p.Changes(), p.guard_reason, rule, sides);
    if (Error err = app_.settings.store()->SaveState(*state)) app_.log.Printf("saving state: %s", err.Message());
    return o;
  }
  Error saved = app_.settings.store()->SaveState(*state);
  if (saved) saved = Errorf("saving state: %w", saved);
  o.err = Join({std::move(applied.err), std::move(saved)});
  return o;
}

Error RuleRuns::Decline(const Context& ctx, std::string_view fingerprint, const model::Rule& rule) {
  VN_TRY(engine::RunPlan plan, Plan(ctx, rule));
  if (fingerprint != plan.fingerprint || !plan.needs_approval) return ErrPlanChanged;
  auto state = app_.settings.store()->LoadState();
  if (!state) return app_.settings.KeyHint(state.error());
  engine::RuleState& rs = state->Rule(rule);
  const RuleSides sides = SidesOf(ctx, rule);
  if (!rs.held || rs.held->fingerprint != plan.fingerprint) {
    rs.held = engine::Held{.fingerprint = plan.fingerprint,
                           .reason = plan.guard_reason,
                           .changes = plan.Changes(),
                           .since = app_.clock.Now()};
    AuditDecision(ctx, "held", plan.Changes(), plan.guard_reason, rule, sides);
  }
  if (!rs.held->declined.IsZero()) return Error();  // declined before: nothing changes
  rs.held->declined = app_.clock.Now();
  VN_CHECK(app_.settings.store()->SaveState(*state));
  AuditDecision(ctx, "declined", rs.held->changes, rs.held->reason, rule, sides);
  return Error();
}

bool RuleRuns::Declined(const engine::RunPlan& plan, const model::Rule& rule) {
  auto state = app_.settings.store()->LoadState();
  if (!state) return false;
  auto it = state->rules.find(rule.id);
  if (it == state->rules.end() || !it->second.Matches(rule)) return false;
  const auto& held = it->second.held;
  return held && held->fingerprint == plan.fingerprint && !held->declined.IsZero();
}

void RuleRuns::AuditDecision(const Context& ctx, std::string_view action, int64_t count, std::string_view reason,
                             const model::Rule& rule, const RuleSides& sides) {
  engine::AuditEntry e;
  e.time = app_.clock.Now();
  e.rule = rule.id;
  e.action = std::string(action);
  e.count = count;
  e.reason = std::string(reason);
  e.ok = true;
  WriteAudit(MakeAuditRecord(ctx, std::move(e), sides));
}

// ---- progress

void RuleRuns::ReportProgress(RuleProgress p) {
  if (!on_progress_) return;
  p.updated = app_.clock.Now();
  on_progress_(std::move(p));
}

engine::ProgressHook RuleRuns::ProgressReporter(std::string rule_id) {
  if (!on_progress_) return nullptr;
  Time started = app_.clock.Now();
  return [this, rule_id = std::move(rule_id), started](engine::Progress p) {
    RuleProgress rp;
    rp.rule_id = rule_id;
    rp.phase = std::string(kPhaseApplying);
    rp.started = started;
    rp.progress = std::move(p);
    ReportProgress(std::move(rp));
  };
}

}  // namespace vn::pw::service
