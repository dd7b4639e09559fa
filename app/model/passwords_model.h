// PasswordsModel: the application's one model of the passwords side. While the side is started
// it owns the link to vantrel-passwords, and it holds everything the screens show of the
// service: the phase, the last status, the cached vault lists, the settings selection, the
// session log and the state of the rule runs. Every request to the service goes through it.
//
// Main thread only. Every stored property is an Observed value on the one batch `changes`
// (inherited from the shell's view of the model): a write that changes nothing tells nobody.
//
// Requests go through one wrapper (Call): without a link it fails with the not-open error
// before anything is sent; a request whose link was dropped or replaced while it ran (the side
// was stopped, turned off or restarted meanwhile) answers ErrSuperseded, and its caller changes
// nothing: no state, no error text, no log line, no notification.
#pragma once

#include <array>
#include <coroutine>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/random.h"
#include "coreclient/json_value.h"
#include "model/notifier.h"
#include "model/passwords_records.h"
#include "model/passwords_service.h"
#include "model/passwords_side.h"
#include "model/passwords_standin.h"
#include "model/settings_pane.h"
#include "runtime/async.h"
#include "runtime/logger.h"
#include "runtime/main_executor.h"
#include "runtime/observed.h"
#include "runtime/scheduler.h"

namespace vn::app {

// A request whose link went away while it ran; its answer is dropped.
inline const Sentinel ErrSuperseded{"passwords: the request's link was stopped while it ran"};

class PasswordsModel final : public PasswordsStandIn, public PasswordsSide {
 public:
  using Priority = PasswordsRPC::Priority;
  using Activity = PasswordsRPC::Activity;

  // What the model works with. Unset members get the process's own.
  struct Deps {
    std::shared_ptr<MainExecutor> exec;    // MainExecutor::Shared()
    std::shared_ptr<Scheduler> scheduler;  // a BootScheduler
    const Clock* clock = nullptr;          // the system clock
    std::shared_ptr<LogSink> log;          // standard error
    PasswordsServiceFactory make_service;  // RealPasswordsService()
    std::function<Notifier&()> notifier;   // Notifier::Shared()
    std::function<bool()> paused;          // AppModel::Shared().paused
    // The passwords key, read on the keychain queue: made when missing (starting), or only read
    // (leaving). Unset: the keyring's item "passwords-key".
    std::function<Result<Bytes>()> load_or_create_key;
    std::function<Result<std::optional<Bytes>>()> load_key;
    std::string locale;  // times in sentences; empty: the user's
  };

  explicit PasswordsModel(Deps deps);
  ~PasswordsModel() override;
  PasswordsModel(const PasswordsModel&) = delete;
  PasswordsModel& operator=(const PasswordsModel&) = delete;

  // The one model of the application, made on first use with the process's defaults.
  static const std::shared_ptr<PasswordsModel>& Shared();

  // ---- observed state (selection, and the shell's lines, come from PasswordsStandIn) -------
  Observed<PasswordsPhase> phase{PasswordsPhase::kOff, &changes};
  Observed<std::optional<StatusResult>> status{std::nullopt, &changes};
  Observed<std::optional<std::string>> last_error{std::nullopt, &changes};
  ObservedMap<std::string, RuleOutcome> outcomes{{}, &changes};
  ObservedMap<std::string, RuleActivity> rule_activity{{}, &changes};
  Observed<std::deque<QueuedRule>> rule_queue{{}, &changes};
  Observed<bool> runner_active{false, &changes};
  Observed<int64_t> sync_generation{0, &changes};
  Observed<Activity> core{Activity{}, &changes};
  Observed<std::vector<AppEvent>> events{{}, &changes};
  Observed<std::map<std::string, RuleProgress>> live_progress{{}, &changes};
  Observed<int64_t> pass_done{0, &changes};
  Observed<int64_t> pass_total{0, &changes};
  ObservedMap<std::string, RunTrack> run_tracks{{}, &changes};
  Observed<std::map<std::string, CheckResult>> check_results{{}, &changes};
  Observed<std::map<std::string, Time>> credentials_changed{{}, &changes};
  Observed<std::map<std::string, Time>> write_worked{{}, &changes};
  Observed<std::map<std::string, std::vector<ContainerInfo>>> containers{{}, &changes};
  Observed<std::map<std::string, std::map<std::string, std::string>>> known_container_names{{}, &changes};
  Observed<std::map<std::string, std::string>> container_errors{{}, &changes};
  Observed<std::set<std::string>> loading_containers{{}, &changes};
  Observed<std::optional<SettingsPane>> pending_removal{std::nullopt, &changes};
  Observed<std::optional<Prerequisites>> prerequisites{std::nullopt, &changes};
  Observed<bool> checking_again{false, &changes};
  Observed<std::optional<Rule>> draft_rule{std::nullopt, &changes};
  Observed<bool> show_turn_on{false, &changes};
  Observed<bool> show_turn_off{false, &changes};
  Observed<std::optional<int64_t>> pending_poll_seconds{std::nullopt, &changes};

  // ---- the side the app model drives ------------------------------------------------------
  bool HasLink() const override { return client_ != nullptr; }
  PasswordsPhase Phase() const override { return phase.get(); }
  std::optional<std::string> LastError() const override { return last_error.get(); }
  // One health and one line for the whole side (passwords_health.cpp).
  Health OverallHealth() const override;
  std::string OverallLine() const override;
  bool RunnerActive() const override { return runner_active.get(); }
  std::map<std::string, RuleActivity> ActivityByRule() const override { return rule_activity.get(); }

  Async<void> Start(std::optional<JSONValue> device, bool demo) override;
  void Stop() override;
  Async<Error> TurnOff() override;
  Async<Result<std::vector<std::string>>> RemoveForLeaving(std::optional<JSONValue> device) override;
  // Queues every enabled rule at the back; ends when the pass that runs them has ended.
  Async<void> SyncAll(bool user_initiated) override;

  void CancelPollLoop() override;
  std::shared_ptr<PasswordsLink> TakeLink() override;
  void SetLastError(std::optional<std::string> text) override { last_error = std::move(text); }
  void SetPhase(PasswordsPhase p) override { phase = p; }

  // ---- lifecycle ------------------------------------------------------------------------------
  // Reads the status into `status`; phase ready on success. Never fails: a failure ends in
  // last_error (and phase failed for code -1).
  Async<void> Refresh(Priority priority, bool recheck);
  // Sets the status and the matching phase without asking the service (screenshots).
  void Preview(std::optional<StatusResult> with_status);
  // The first rule of the status with this id, and the first account; none without a status or
  // a match.
  const RuleStatus* rule(std::string_view id) const;
  const ConnectorStatus* connector(std::string_view id) const;

  // ---- vaults, names, interval, activity -----------------------------------------------------
  // Lists an account's vaults and updates the caches; the error is also kept in
  // container_errors.
  Async<Result<std::vector<ContainerInfo>>> LoadContainers(std::string connector, bool refresh, Priority priority);
  // LoadContainers for an account of the status that is "ok" and not being listed; errors
  // dropped.
  Async<void> ReloadContainers(std::string connector, bool refresh, Priority priority);
  std::string ContainerName(const Endpoint& endpoint) const;
  // "<account> › <vault>", "…" for an empty vault.
  std::string EndpointName(const Endpoint& endpoint) const;
  std::optional<std::vector<std::string>> DeleteActions(const Endpoint& endpoint) const;
  std::string label(std::string_view connector) const;
  // The password-manager accounts (not the own vault), in the status's order.
  std::vector<ConnectorStatus> accounts() const;
  std::optional<ConnectorStatus> VaultConnector() const;
  // A new rule for the editor, switched off and with no vaults chosen: from the first password
  // manager (else the first account) to the own vault (else another account, else the same),
  // named "rule-" and 8 lower-case hex digits drawn from `random` that name no rule of the
  // status. Changes nothing (rule_choices.cpp).
  Rule NewRuleDraft(RandomSource& random = SystemRandom()) const;
  // The interval to show: the pending one, else the service's, else 300.
  int64_t PollSeconds() const;
  Async<Error> SetPollSeconds(int64_t seconds);
  Async<Result<std::vector<ActivityEntry>>> ActivityLog(int64_t limit, std::optional<std::string> rule_id);

  // ---- session log, wording, notifications -------------------------------------------------
  static constexpr size_t kLogLimit = 200;
  void Log(std::string text, AppEvent::Kind kind, std::optional<std::string> rule = std::nullopt);
  // The rule's newest line younger than `seconds`.
  std::optional<AppEvent> LastEvent(std::string_view rule, double seconds) const;
  // The rule's name; its id when it has no name or no rule has that id.
  std::string RuleName(std::string_view id) const;
  // The vaults that refuse the rule's writes now.
  std::vector<BlockedContainer> RawBlocked(std::string_view id) const;
  // One sentence per refusing vault, joined with "; ".
  std::string BlockedText(const std::vector<BlockedContainer>& blocked) const;
  // The user's wording of an error.
  static std::string Friendly(const Error& error);

  // What a background run posts about.
  enum class Notice { kApproval, kUnlock, kRequestFailed, kAnswerFailed, kBlocked };
  struct NoticeText {
    std::string id;
    std::string title;
    std::string body;
    friend bool operator==(const NoticeText&, const NoticeText&) = default;
  };
  static NoticeText NoticeFor(Notice notice, std::string_view rule_id, std::string_view rule_name);
  // Posts the notice unless its identifier was posted already this session.
  void NotifyOnce(Notice notice, const std::string& rule_id);
  // Forgets the identifiers posted about the rule ("...-<rule>"), so they can be posted again.
  void ForgetNotified(std::string_view rule_id);
  const std::set<std::string>& notified() const { return notified_; }

  // ---- the rule queue and its runner (passwords_queue.cpp) -----------------------------------
  // Runs one rule as soon as possible for the user; ends when the pass that ran it has ended
  // (at once when the rule was only moved to the front of the queue).
  Async<void> Check(std::string rule_id);
  // Queues the rules for the user at the front, retrying the vaults that refused writes; the
  // waiting is left to a task of its own.
  void Retry(std::vector<std::string> rule_ids);
  // Re-runs every enabled rule that uses the account.
  void TokenChanged(const std::string& connector);
  // How many entries wait ahead of the rule in the queue; none when it is not queued.
  std::optional<size_t> QueuePlace(std::string_view rule_id) const;
  // The failing enabled rules on the account that are neither queued nor running.
  std::vector<std::string> FailingRules(std::string_view connector) const;
  // Asks the service to sync the own vault when it is enabled; never fails.
  Async<void> SyncVault(Priority priority);

  // ---- plans, approvals, rule edits (passwords_plans.cpp) and account operations
  // (passwords_ops.cpp) ----------------------------------------------------------------------
  // Each sends its request with the user's priority and fails with the link's or the service's
  // error unchanged (the not-open error without a link). Follow-ups run only after a request
  // succeeded. Secrets go to the link in SecretText and are wiped once written.
  Async<Result<RunPlan>> Plan(std::string rule_id);
  // Applies a plan the user reviewed, outside the queue: the rule shows as running meanwhile.
  Async<Result<ApplyResponse>> ApplyPlan(Rule rule, RunPlan plan);
  Async<Error> Decline(Rule rule, RunPlan plan);
  // Replace the service's whole rule list with the last status's list, edited. One edit at a
  // time: a second waits for the first, and builds its list from the first's result.
  Async<Error> SaveRule(Rule rule);
  Async<Error> DeleteRule(std::string rule_id);
  Async<Error> UpdateConnector(ConnectorConfig config);
  Async<Error> Unlock(std::string connector, std::optional<SecretText> password);
  Async<Error> Lock(std::string connector);
  Async<Error> BwLogin(std::string connector);
  // One "setSecret" per non-empty value, in name order; stops at the first failure.
  Async<Error> SetSecrets(std::string connector, std::map<std::string, SecretText> secrets);
  Async<Error> RemoveConnector(std::string connector);
  Async<Error> KeepassCreate(std::string path, SecretText password, std::optional<std::string> key_file);
  Async<Error> AddConnector(ConnectorConfig config, std::map<std::string, SecretText> secrets);
  Async<Error> KeepassAdd(ConnectorConfig config, SecretText password);
  Async<Error> ConnectInstallCredentials(SecretText content);
  Async<Error> ConnectInstallCredentialsFile(std::string path);
  Async<Error> ConnectStart();
  Async<Error> ConnectStop();
  Async<Result<ConnectStatus>> ConnectServerStatus(std::optional<std::string> connector, Priority priority);
  Async<Error> SetImportFolder(std::string path);
  Async<Result<ImportEvent>> ImportFile(std::string path, bool delete_file);

  // ---- old copier fields (passwords_copier.cpp) ----------------------------------------------
  // How many items of each vault of the account carry old copier fields; removes them from one
  // vault. Both fail like the operations above.
  Async<Result<ForeignPreview>> ForeignFieldsPreview(std::string connector);
  Async<Result<CopierCleanupResult>> CleanForeignFields(std::string connector, std::string container);
  // The cleanup's progress from one "ping": none when the service is busy with anything else,
  // without a link, and on any failure.
  Async<std::optional<RuleProgress>> CopierCleanupProgress();

  // ---- installed tools (passwords_prerequisites.cpp) ------------------------------------------
  // Asks which tools the service finds into `prerequisites`; none without a link or on any
  // failure. Never fails.
  Async<void> CheckPrerequisites();
  // The tools, every account and the vault lists still missing, tested again one after the
  // other; `checking_again` is set meanwhile. Never fails.
  Async<void> CheckAgain();

  // ---- run tracking and progress (passwords_runs.cpp) ----------------------------------------
  void NoteRequested(const std::string& rule_id, bool user);
  void BeginRun(const std::string& rule_id);
  void FinishRun(const std::string& rule_id, const std::optional<RuleOutcome>& outcome);
  // Pings the service once a second while the runner is active or a rule runs.
  void StartProgressPolling();
  void NoteProgress(const RuleProgress& p);
  void NoteCredentialsChanged(const std::string& connector);
  bool IsFailing(std::string_view rule_id) const;
  std::optional<Time> AttemptTime(std::string_view rule_id) const;
  std::string AsOf(std::string_view rule_id) const;
  std::optional<std::string> ChangedAccount(std::string_view rule_id) const;
  std::string ChangeWord(std::string_view connector) const;
  std::optional<std::string> StaleWarning(std::string_view rule_id) const;
  std::optional<std::string> ProgressShort(std::string_view rule_id) const;
  std::string ProgressLine(std::string_view rule_id) const;
  std::string QueuedLine(std::string_view rule_id) const;
  std::optional<Time> LastWrite(std::string_view connector) const;
  static std::optional<std::string> WrittenText(const std::optional<std::map<std::string, int64_t>>& written);
  static std::string RecoveryText(const RunTrack& track, int64_t left);
  static std::optional<std::string> TimeLeft(const RuleProgress& p);
  // A time in the short time style of the model's locale.
  std::string ShortTime(Time t) const;

  // ---- health and status lines (passwords_health.cpp) -----------------------------------------
  // Derived from the current state on every read; nothing is kept.
  Health health(const ConnectorStatus& connector) const;
  Health health(const RuleStatus& rule) const;
  // The latest time the rule is known to have been looked at.
  std::optional<Time> LastChecked(const RuleStatus& rule) const;
  // The rules, in the status's order, whose health is approval; none unless the side is ready.
  std::vector<const RuleStatus*> RulesAwaitingApproval() const;
  // One line of state for one rule.
  std::string StatusLine(const RuleStatus& rule) const;
  // What the rule does, in words.
  std::string Sentence(const Rule& rule) const;
  // The rule's last failure was a refusal to write: a vault still refuses its writes (none while
  // it is queued or running or has a stale warning), or its last outcome failed with "HTTP 403".
  bool HitConnectPermission(std::string_view rule_id) const;
  // Writes what the shell reads (every rule, the rules awaiting approval, the overall line) from
  // the state; runs first on every turn of changes, so the shell's listeners read it that turn.
  // It redoes only the rules whose outcome, activity or run changed since the last turn (a pass
  // changes one rule a turn), and everything when the status or what every rule reads changed.
  void ShowToShell();
  // A past time as a phrase relative to the clock's now ("5 minutes ago", "yesterday").
  std::string RelativeTime(Time t) const;
  // The clock and the locale the model writes times with.
  const Clock& clock() const { return *clock_; }
  // The scheduler the model and its screens sleep on.
  const std::shared_ptr<Scheduler>& scheduler() const { return scheduler_; }
  const std::string& locale() const { return locale_; }

  // ---- for tests and diagnostics -------------------------------------------------------------
  // How many times the pass loop was (re)started, and whether one runs.
  int64_t poll_starts() const { return poll_starts_; }
  bool polling() const { return poll_task_.has_value(); }
  bool progress_polling() const { return progress_task_.has_value(); }

 private:
  template <class R, class Send>
  Async<Result<R>> Call(Send send);
  Error NotOpen() const;
  void Fail(const Error& error);
  Async<Error> Open(const JSONValue& device);
  void ForgetEverything();
  void DropStaleSelection();
  void SchedulePolling();
  Async<void> PollLoop(std::shared_ptr<bool> alive);
  void SetStatus(std::optional<StatusResult> s);
  void Observe(PasswordsService& link);
  // The queue.
  Async<void> Enqueue(std::vector<std::string> ids, bool user, bool first, bool retry_blocked);
  Async<void> RunPass(bool user);
  Async<void> RunRule(std::string rule_id, bool user, bool retry_blocked);
  std::optional<std::string> RunningRule() const;
  struct QueueWaiter;
  // The queue's own edits keep its index; any other write of rule_queue rebuilds it.
  template <class Fn>
  void ChangeQueue(Fn fn);
  void IndexQueue();
  // Run tracking.
  Async<void> ProgressLoop(std::shared_ptr<bool> alive);
  Async<void> PollProgress();
  std::string AfterText(std::string_view rule_id) const;
  // Rule edits: one at a time; the list last sent stands in for the rules of a status the
  // service answers from its cache until an uncached one arrives.
  struct RulesTurn;
  void ReleaseRulesTurn();
  Async<Error> KnowRules();
  Async<Error> SetRules(std::vector<Rule> rules);
  void KeepSentRules(std::vector<Rule> rules);
  StatusResult WithSentRules(StatusResult s);
  void EndApply(const std::string& rule_id);

  std::shared_ptr<MainExecutor> exec_;
  std::shared_ptr<Scheduler> scheduler_;
  const Clock* clock_;
  Logger logger_;
  PasswordsServiceFactory make_service_;
  std::function<Notifier&()> notifier_;
  std::function<bool()> paused_;
  std::function<Result<Bytes>()> load_or_create_key_;
  std::function<Result<std::optional<Bytes>>()> load_key_;
  std::string locale_;

  std::shared_ptr<PasswordsService> client_;
  std::optional<TaskHandle> poll_task_;
  std::optional<TaskHandle> progress_task_;
  // Callers of Enqueue waiting for the running pass to end, in arrival order.
  std::vector<Parked> queue_waiters_;
  // Where each queued rule waits: entry i of rule_queue holds ticket queue_front_ + i, so a
  // rule's place is one lookup and a subtraction, and taking the front off renumbers nothing.
  struct StringHash {
    using is_transparent = void;  // NOLINT(readability-identifier-naming): the standard library asks for this name
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, int64_t, StringHash, std::equal_to<>> queue_tickets_;
  int64_t queue_front_ = 0;
  bool queue_editing_ = false;
  // The rule the runner is running, if any (a shortcut to its entry in rule_activity).
  std::optional<std::string> running_;
  std::set<std::string> notified_;
  bool rules_busy_ = false;
  std::vector<Parked> rules_waiters_;
  std::optional<std::vector<Rule>> sent_rules_;
  int64_t poll_starts_ = 0;
  // What the overall health and line are made of, by rule and by health; ShowToShell keeps it.
  struct HealthTally {
    std::vector<Health> rule_health;             // by the status's rule index
    std::array<int64_t, 12> by_health{};         // rules and accounts
    std::set<size_t> approval;                   // indexes of the rules awaiting approval
    std::set<std::string, std::less<>> running;  // ids of the rules running
    int64_t enabled = 0;
    bool shared_ids = false;  // two rules with one id: every change redoes everything
    friend bool operator==(const HealthTally&, const HealthTally&) = default;
  };
  // `counts_only`: the counts by health and the enabled rules, nothing by rule.
  HealthTally FreshTally(bool counts_only = false) const;
  // Brings tally_ up to date; true when the rules awaiting approval may have changed.
  bool UpdateTally();
  Health OverallOf(const HealthTally& tally) const;
  // `running`: the rule running, if any; `tally` is asked only when the line needs the counts.
  std::string LineOf(std::optional<std::string> running, const std::function<const HealthTally&()>& tally) const;
  HealthTally tally_;
  bool tally_stale_ = true;
  bool rule_list_stale_ = true;
  // The status's first rule and first account by id.
  std::unordered_map<std::string, size_t, StringHash, std::equal_to<>> rule_index_;
  std::unordered_map<std::string, size_t, StringHash, std::equal_to<>> connector_index_;
  // False once the model is destroyed: its tasks check it after each wait for something outside
  // the model (a request, the keyring, a stopping link) and end there, unresumed, when it is.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// ---- implementation of the template ----------------------------------------------------

template <class R, class Send>
Async<Result<R>> PasswordsModel::Call(Send send) {
  if (!client_) co_return Unexpected(NotOpen());
  std::shared_ptr<PasswordsService> link = client_;
  const std::shared_ptr<bool> alive = alive_;
  auto call = AwaitDone<R>(*exec_, [&send, &link](Done<R> done) { send(*link, std::move(done)); });
  Result<R> r = co_await call;
  // The model went away while the request ran: the task that made it ends here, unresumed.
  co_await WhileAlive{alive.get()};
  if (client_ != link) co_return Unexpected(Error(ErrSuperseded));
  co_return r;
}

}  // namespace vn::app
