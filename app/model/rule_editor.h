// What a rule's page decides, apart from its widgets: the editor's working copy and its save bar,
// the run-status block of a saved rule, and the plan preview with its three operations (load,
// apply, decline). The editor and the run status are values read from their inputs; the preview
// controller holds the preview's state and reaches the service only through the passwords model.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "model/passwords_records.h"
#include "model/passwords_side.h"
#include "pwlink/records.h"
#include "pwlink/run_plan.h"
#include "runtime/async.h"

namespace vn::app {

class PasswordsModel;

// ---- the editor ------------------------------------------------------------------------------

// The page's working copy of a rule against the rule as saved (or the draft of a new one).
struct RuleEditorState {
  static constexpr const char* kNewRuleNote =
      "New rules start switched off, so you can preview them safely before anything changes.";
  static constexpr const char* kEndpointsWarning = "\u00b7 changing vaults starts linking afresh";
  static constexpr const char* kOnTip = "On: runs automatically";
  static constexpr const char* kOffTip = "Off: preview only, never changes anything";

  Rule original;
  bool is_new = false;
  Rule rule;  // what the form edits

  RuleEditorState(Rule saved, bool fresh) : original(saved), is_new(fresh), rule(std::move(saved)) {}

  // Both containers chosen, and a types list (when there is one) that names a type.
  bool complete() const;
  // The normalized working copy differs from the normalized original; a new rule always.
  bool dirty() const;
  // Source or target account or container differs from the original's (not normalized).
  bool endpoints_changed() const;
  // The working copy's filter has a types list that is empty.
  bool needs_types() const;
  // The save bar shows: a new rule always, an existing one while dirty.
  bool bar_shown() const { return is_new || dirty(); }
  std::string bar_symbol() const;
  std::string bar_text() const;
  // The orange addition for an existing rule whose endpoints changed.
  bool bar_warns() const { return !is_new && endpoints_changed(); }
  std::string cancel_title() const { return is_new ? "Cancel" : "Revert"; }
  std::string save_title() const { return is_new ? "Add Rule" : "Save"; }
  bool save_enabled(bool working) const { return !working && complete(); }

  // The header: the mode's symbol, the name (else "New Rule" for a new rule, else the id), and
  // the switch's tooltip.
  std::string header_symbol() const;
  std::string title() const;
  std::string switch_tip() const { return rule.enabled ? kOnTip : kOffTip; }

  // The rule Save sends: the normalized working copy, its blank name (spaces and tabs only)
  // replaced by "<source vault> → <target vault>"; none while the types list is empty.
  std::optional<Rule> ToSave(const std::function<std::string(const Endpoint&)>& container_name) const;
  // The switch: the working copy takes the value, and the rule to send is the normalized
  // original with only `enabled` changed (other edits stay unsaved).
  Rule Switch(bool enabled);
  void SetDeletePropagation(bool on) { rule.deletePropagation = on; }
  void Revert() { rule = original; }
  // The saved rule changed: the working copy follows while it has no edits, else it stays.
  void OriginalChanged(const Rule& now);
};

// The mode's description and its best-for line, joined by a line break; none for another mode.
std::optional<std::string> ModeFootNote(std::string_view mode);
// The second line of "Propagate deletions".
std::string PropagateDetail(std::string_view mode);
inline constexpr const char* kDeletionsReachText =
    "Deletions will reach the other side. Copies are archived or moved to the trash, never deleted outright, and a "
    "backup is kept.";

// ---- the run status --------------------------------------------------------------------------

// The run button of the status row (also the unlock row's when nothing needs unlocking).
struct RunButtonLook {
  static constexpr const char* kRunNextTip = "Run this rule as soon as the current one finishes";
  static constexpr const char* kRunTip = "Run this rule now: it makes any changes the preview shows";
  bool run_next = false;  // "Run Next": a plain button; otherwise a busy label
  std::string title;
  std::string busy_title;
  std::string symbol;
  bool busy = false;
  bool enabled = true;
  std::string tip;
  friend bool operator==(const RunButtonLook&, const RunButtonLook&) = default;
};

// One unlock button: a Bitwarden account opens its page; any other unlocks here.
struct UnlockButtonLook {
  static constexpr const char* kBusyTitle = "Waiting for Touch ID\u2026";
  std::string connector;
  std::string title;
  bool opens_page = false;
  bool busy = false;
  bool enabled = true;
  friend bool operator==(const UnlockButtonLook&, const UnlockButtonLook&) = default;
};

// The block under a saved rule's header, read from the model each time it is drawn.
struct RunStatusModel {
  static constexpr const char* kBlockedTail =
      ". Give this account write access there, then press Run Rule Now. Everything else keeps syncing.";

  Health health = Health::kOk;
  std::string line;
  bool again = false;
  bool queued_next = false;
  bool queued_behind = false;
  bool active = false;
  bool running = false;
  // The run button in the status row: enabled rules whose health is not unlock.
  bool shows_run_button = false;
  RunButtonLook run_button;
  // Row 1: a check result, else a recent event that is not a failure (its symbol).
  std::optional<CheckResult> check_result;
  std::optional<std::string> recent_text;
  std::string recent_symbol;
  // Row 2: the unlock row (health unlock); its buttons, empty: the run button instead.
  bool shows_unlock_row = false;
  std::vector<UnlockButtonLook> unlock_buttons;
  // Row 3: the stale warning, else the red failure banner's text.
  std::optional<std::string> stale;
  std::optional<std::string> failure;
  // Row 4: the Connect access guide (account and vault name), else the orange blocked banner.
  std::optional<std::string> guide_connector;
  std::string guide_vault;
  std::optional<std::string> blocked;

  // `status` is the rule's status; `working` the page's working copy; `unlocking` the account
  // being unlocked from the page.
  static RunStatusModel Of(const PasswordsModel& model, const RuleStatus& status, const Rule& working,
                           const std::optional<std::string>& unlocking);
  static RunButtonLook RunButton(const PasswordsModel& model, const RuleStatus& status);
};

// ---- the plan preview ------------------------------------------------------------------------

// The colours of the preview's figures and rows, which the view turns into palette colours.
enum class PreviewTint { kPrimary, kSecondary, kGreen, kBlue, kOrange, kRed, kPurple };

struct PreviewStat {
  std::string label;
  int64_t value = 0;
  PreviewTint tint = PreviewTint::kPrimary;
  bool divider_before = false;
  // The value's drawn colour: its own unless 0 (then secondary), primary always its own.
  PreviewTint shown() const { return value != 0 || tint == PreviewTint::kPrimary ? tint : PreviewTint::kSecondary; }
  friend bool operator==(const PreviewStat&, const PreviewStat&) = default;
};

// One action row.
struct PreviewRow {
  std::string symbol;
  PreviewTint tint = PreviewTint::kSecondary;
  std::string kind;  // "Create", "Conflict Copy", …
  std::string title;
  std::string side;
  std::string tip;
};

struct PreviewState {
  std::optional<RunPlan> plan;
  std::optional<EngineResult> result;
  std::optional<std::string> error;
  bool working = false;
  bool applying = false;
  bool declining = false;
  int64_t working_serial = 0;
  bool show_all = false;
  // Counts the plans put on screen, so a view redraws its rows once per plan.
  int64_t plan_serial = 0;
};

// Pure texts of the preview.
struct PreviewTexts {
  static constexpr const char* kTitle = "Preview";
  static constexpr const char* kRefresh = "Refresh Preview";
  static constexpr const char* kRefreshing = "Refreshing\u2026";
  static constexpr const char* kDecline = "Don't Apply";
  static constexpr const char* kDeclining = "Declining\u2026";
  static constexpr const char* kDeclineTip =
      "Leave both sides as they are. The rule waits and asks again only if either side changes.";
  static constexpr const char* kApplying = "Applying\u2026";
  static constexpr const char* kVaultsChanged =
      "The vaults changed since this preview. Here is the new plan; review it again.";
  static constexpr const char* kNotPreviewed = "Not previewed yet.";
  static constexpr const char* kHintOn =
      "This is only a preview: nothing has changed yet. Apply makes these changes now; otherwise the rule makes them "
      "on its next sync (asking first if the change is large).";
  static constexpr const char* kHintOff =
      "This is only a preview: nothing has changed. Switch the rule on to make these changes.";

  static std::string ApplyTitle(const RunPlan& plan);
  static std::vector<PreviewStat> Counts(const RunPlan& plan);
  // The actions listed: visible ones without "skip", in plan order.
  static std::vector<PlanAction> Shown(const RunPlan& plan);
  // "Show all N changes" / "Show fewer"; none while all fit.
  static std::optional<std::string> ShowAllTitle(size_t shown, int row_limit, bool show_all);
  static std::string NothingText(bool after_apply);
  static std::string ApprovalText(const RunPlan& plan);
  static std::string DeclinedText(const std::string& relative);
  static std::string KindLabel(std::string_view kind);
  static PreviewTint KindTint(std::string_view kind);
  static std::string Footer(const std::string& fingerprint);
  // The result: the first line, whether it is a failure, and one line per failed action.
  static std::string ResultLine(const EngineResult& result);
  static std::vector<std::string> ResultErrors(const EngineResult& result);
};

// The preview of one saved rule: its state and its operations. Every operation returns at once
// while another runs. Operations that end after the controller is gone write nothing.
class PreviewController {
 public:
  PreviewController(std::shared_ptr<PasswordsModel> model, Rule rule, int row_limit);
  ~PreviewController();
  PreviewController(const PreviewController&) = delete;
  PreviewController& operator=(const PreviewController&) = delete;

  // Called after each change of the state.
  std::function<void()> on_change;

  const PreviewState& state() const { return state_; }
  const Rule& rule() const { return rule_; }
  int row_limit() const { return row_limit_; }
  // The rule as saved now (its id, switch and accounts); loads again when the key (the id and
  // the reload token) differs from the last one loaded for.
  void SetRule(Rule rule, int64_t reload_token);
  const std::optional<std::string>& key() const { return key_; }
  void ToggleShowAll();
  void DismissError();

  Async<void> Load();
  Async<void> Apply(RunPlan plan);
  Async<void> Decline(RunPlan plan);
  // When the user declined this very plan (the rule's held change names its fingerprint).
  std::optional<Time> Declined(const RunPlan& plan) const;

  // What the view shows, from the state.
  bool refresh_busy() const { return state_.working && !state_.applying; }
  bool shows_decline() const;
  bool shows_apply() const;
  std::optional<std::string> working_note() const;
  std::optional<std::string> hint() const;
  // The approval banner's text, or the declined note's (with its relative date); none.
  std::optional<std::string> approval_banner() const;
  std::optional<std::string> declined_note() const;
  std::vector<PlanAction> shown() const;
  // Rows on screen: the first row_limit, or all of them while show_all.
  size_t rows_on_screen() const;
  PreviewRow Row(const PlanAction& action) const;
  bool shows_not_previewed() const { return !state_.plan && !state_.working && !state_.error; }

 private:
  void Changed();
  void Spawn(Async<void> task);
  std::shared_ptr<PasswordsModel> model_;
  Rule rule_;
  int row_limit_;
  PreviewState state_;
  std::optional<std::string> key_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vn::app
