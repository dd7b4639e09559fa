// The applier: carries out one rule's RunPlan against the rule's two connectors, group by
// group. Every existing item goes to a backup hook before it is changed or removed, every
// attempted action to an audit hook, progress to a progress hook (at most one notification per
// 250 ms apart from the last). The rule state's links follow what was actually written. A
// moved source item is removed only after the target container was listed again and shows the
// copy as it was written. Connectors that batch their writes are saved before that read-back
// and at the end; when a save fails, the bookkeeping of the lost groups is taken back. A side
// whose container refuses writes is skipped for the rest of the run and, across runs, along a
// back-off ladder of 10 minutes, 1 hour, 6 hours and 24 hours.
//
// The engine stores nothing itself: the hooks are the caller's (backup files, audit log,
// progress notifications), and the caller saves the rule state afterwards, also after an error.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json/json.h"
#include "base/time.h"
#include "pw/engine/audit.h"
#include "pw/engine/plan.h"
#include "pw/engine/state.h"
#include "pw/model/connector.h"
#include "pw/model/item.h"

namespace vn {
class Context;
}

namespace vn::pw::engine {

// The plan's guard holds it and the caller did not approve it; wrapped with the guard's reason.
inline const Sentinel ErrNeedsApproval{"plan needs approval (mass-change guard)"};
// A moved source was not removed because the target did not read back as written.
inline const Sentinel ErrNotConfirmed{"target read-back did not confirm the write; source kept"};
// The plan lost its item content (it came back through JSON); plan again.
inline const Sentinel ErrNoContent{"plan has no item content (was it read back from JSON?); plan again"};
// The connectors handed to Apply are not the plan's rule's.
inline const Sentinel ErrPlanMismatch{"apply: connectors don't match the plan"};
// Apply was given no rule state.
inline const Sentinel ErrNoState{"nil rule state"};
// A "link" whose group lacks its source or target item.
inline const Sentinel ErrPairIncomplete{"link: pair incomplete"};
// An "unlink" without ids.
inline const Sentinel ErrNoIDs{"unlink: no IDs"};
// An action kind the applier does not know (wrapped with the kind).
inline const Sentinel ErrUnknownAction{"apply: unknown action"};

// Called before an existing item is updated, trashed or archived, with a copy of it as it was
// listed. An error keeps the item unchanged.
using BackupHook = std::function<Error(const Context& ctx, std::string_view rule_id, model::Item item)>;
// The backup of one item made ahead by a BackupGroupHook: its error (the item then stays
// unchanged), and how to take the backup back when the item is not changed after all.
struct GroupBackup {
  Error err;
  std::function<void()> discard;
};
// Backs up the items of a group of upcoming writes at once, each on disk before the call
// returns: one outcome per item, in order.
using BackupGroupHook = std::function<std::vector<GroupBackup>(const Context& ctx, std::string_view rule_id,
                                                               const std::vector<const model::Item*>& items)>;
// Writes whose items a BackupGroupHook backs up together (at most).
inline constexpr size_t kBackupGroup = 64;
// Called once per attempted action, once per side with skipped or refused writes, and once per
// group whose writes a failed save lost (action: the group's first write, ok false).
using AuditHook = std::function<void(AuditEntry entry)>;

// A progress notification.
struct Progress {
  int64_t done = 0;   // write actions finished in any way (written, failed, blocked, not run)
  int64_t total = 0;  // the plan's write actions
  std::string kind;   // kind of the write being attempted
  std::string side;
  std::string connector;  // the endpoint of that side
  std::string container;
  int64_t applied = 0;  // writes that succeeded
  int64_t failed = 0;   // writes that failed
  int64_t blocked = 0;  // writes skipped or refused because the side is blocked
  bool final = false;   // the last notification of a run

  friend bool operator==(const Progress&, const Progress&) = default;
  static constexpr auto kJsonFields = std::make_tuple(
      json::Field("done", &Progress::done), json::Field("total", &Progress::total),
      json::Field("kind", &Progress::kind, json::kOmitEmpty), json::Field("side", &Progress::side, json::kOmitEmpty),
      json::Field("connector", &Progress::connector, json::kOmitEmpty),
      json::Field("container", &Progress::container, json::kOmitEmpty), json::Field("applied", &Progress::applied),
      json::Field("failed", &Progress::failed), json::Field("blocked", &Progress::blocked),
      json::Field("final", &Progress::final, json::kOmitEmpty));
};
using ProgressHook = std::function<void(Progress p)>;

struct ApplyOptions {
  bool approve = false;        // the user approved a plan the guard holds
  bool retry_blocked = false;  // forget the stored write blocks before the run
  BackupHook backup_hook;
  // When set, used in place of backup_hook: the items of up to kBackupGroup upcoming writes are
  // backed up together when the first of them is about to be written (still each before its
  // own write), and the backups of those that are not written in the end are discarded when
  // the run ends. Removals that wait for the read-back are backed up one by one.
  BackupGroupHook backup_group_hook;
  AuditHook audit_hook;
  std::function<Time()> now;  // absent: the system clock
  ProgressHook progress_hook;
};

// A failed action: the action as planned and the error's text.
struct ActionError {
  Action action;
  std::string err;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("action", &ActionError::action), json::Field("error", &ActionError::err));
};

// What a run did.
struct ApplyResult {
  std::string rule_id;
  int64_t applied = 0;  // actions other than skips that succeeded (less those a failed save lost)
  int64_t failed = 0;   // actions that failed (plus those a failed save lost)
  int64_t not_run = 0;  // actions never attempted because their group or the run stopped
  std::vector<ActionError> errors;
  std::vector<Blocked> blocked;            // sides whose writes were skipped or refused in this run
  std::map<std::string, int64_t> written;  // successful writes per kind

  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("ruleId", &ApplyResult::rule_id), json::Field("applied", &ApplyResult::applied),
                      json::Field("failed", &ApplyResult::failed), json::Field("notRun", &ApplyResult::not_run),
                      json::Field("errors", &ApplyResult::errors, json::kOmitEmpty),
                      json::Field("blocked", &ApplyResult::blocked, json::kOmitEmpty),
                      json::Field("written", &ApplyResult::written, json::kOmitEmpty));
};

// The result, filled as far as the run got, and the error that ended it: a refusal before the
// first action, a run-stopping action error, a failed save ("saving <id>: ...") or a failed
// read-back listing ("read back target: ..."). Errors of single groups are only in the result.
struct Applied {
  ApplyResult result;
  Error err;
};

// Runs plan (as PlanWith built it in this process) with the rule's two connectors, updating
// state in place. The caller saves state afterwards, whether or not an error came back.
Applied Apply(const Context& ctx, const RunPlan& plan, model::Connector& source, model::Connector& target,
              RuleState* state, ApplyOptions opts);

// Errors that stop a whole run: locked, needs the user, rate limited, unavailable, cancelled,
// past the deadline.
bool IsFatal(const Error& err);

// How long writes to a blocked side are skipped after its attempts-th refusal: 10 minutes,
// 1 hour, 6 hours, then 24 hours.
std::chrono::nanoseconds BlockBackoff(int64_t attempts);

// Progress notifications that are not final come at most this often.
inline constexpr std::chrono::milliseconds kProgressInterval{250};

}  // namespace vn::pw::engine
