// Rule runs and the activity log: previewing a rule, carrying it out between the own vault's
// syncs, declining a plan the mass-change guard holds, the foreign-field clean-up, the progress
// of the running rule, and the records of the activity log with the rows getActivity reads.
// Carried out in rule_runs.cpp, activity.cpp and cleanup.cpp.
//
// Who may touch what: every method runs on the server's single worker. A run's own state is the
// rule state it loads whole from the store and saves whole once; the progress sink is set by the
// server around its loop and called on the worker only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "cmd/vn-passwords/activity.h"
#include "cmd/vn-passwords/audit.h"
#include "cmd/vn-passwords/cleanup.h"
#include "cmd/vn-passwords/records.h"
#include "pw/engine/apply.h"
#include "pw/engine/audit.h"
#include "pw/engine/plan.h"
#include "pw/model/item.h"

namespace vn::pw::service {

class App;

// The outcome of one rule run: the plan (none when planning failed), what the run did, and the
// error that ended it.
struct SyncOutcome {
  std::optional<engine::RunPlan> plan;
  engine::ApplyResult result;
  Error err;
};

// Receives progress reports of the running rule (the server's, while it runs).
using ProgressSink = std::function<void(RuleProgress p)>;

class RuleRuns {
 public:
  explicit RuleRuns(App& app) : app_(app) {}
  RuleRuns(const RuleRuns&) = delete;
  RuleRuns& operator=(const RuleRuns&) = delete;

  // ---- runs
  Result<engine::RunPlan> Plan(const Context& ctx, const model::Rule& rule);
  SyncOutcome Sync(const Context& ctx, bool approve, std::string_view fingerprint, bool retry_blocked,
                   const model::Rule& rule);
  Error Decline(const Context& ctx, std::string_view fingerprint, const model::Rule& rule);
  bool Declined(const engine::RunPlan& plan, const model::Rule& rule);

  // ---- foreign fields
  Result<ForeignPreview> ForeignFieldsPreview(const Context& ctx, std::string_view connector);
  Result<CleanupAnswer> CleanForeignFields(const Context& ctx, std::string_view connector, std::string_view container);

  // ---- progress
  // The server's sink while it serves; none on the command line.
  void SetProgressSink(ProgressSink sink) { on_progress_ = std::move(sink); }
  // Stamps the report and hands it to the sink, when there is one.
  void ReportProgress(RuleProgress p);
  // The engine's progress hook for a rule's apply; none without a sink.
  engine::ProgressHook ProgressReporter(std::string rule_id);

  // ---- activity
  RuleSides SidesOf(const Context& ctx, const model::Rule& rule);
  // An account's place in the user's words; empty for an empty connector id.
  AuditPlace Place(const Context& ctx, std::string_view connector, std::string_view container);
  // The record stored for an entry of a run: its texts sealed, and both places sealed as they
  // are now, so renaming an account later doesn't change what the log says.
  AuditRecord MakeAuditRecord(const Context& ctx, engine::AuditEntry entry, const RuleSides& sides);
  // Appends a record; a failure is only logged.
  void WriteAudit(const AuditRecord& record);
  // Writes one decision about a held plan ("approved", "held", "declined") to the activity log.
  void AuditDecision(const Context& ctx, std::string_view action, int64_t count, std::string_view reason,
                     const model::Rule& rule, const RuleSides& sides);
  // A record opened into a row of getActivity.
  ActivityEntry Describe(const Context& ctx, const AuditRecord& record);
  // The newest rows, newest first, of one rule or of all.
  Result<std::vector<ActivityEntry>> Activity(const Context& ctx, int64_t limit, std::string_view rule_id);

 private:
  engine::PlanOptions PlanOptionsFor(const model::Rule& rule) const;
  // A rule run between the own vault's syncs.
  SyncOutcome Run(const Context& ctx, bool approve, std::string_view fingerprint, bool retry_blocked,
                  const model::Rule& rule);

  App& app_;
  ProgressSink on_progress_;
};

}  // namespace vn::pw::service
