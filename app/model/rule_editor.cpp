/*
 * Turns a rule, its status and its plan into what the rule page shows, and runs the preview's
 * service calls. The editor functions compare a working copy with the saved rule, and
 * RunStatusModel::Of makes a one-off reading of the passwords model. PreviewTexts turns plans and
 * results into labels without keeping anything. PreviewController is the stateful part: SetRule
 * starts Load, Load puts a plan into state_, and Apply and Decline take a plan back to the model
 * and may fetch a new one. Its coroutines share state_.working as a lock and alive_ as the sign
 * that the controller still exists.
 */
#include "model/rule_editor.h"

#include <algorithm>
#include <cctype>

#include "model/passwords_model.h"
#include "model/settings_sidebar.h"
#include "pwlink/wire.h"
#include "runtime/main_executor.h"

namespace vn::app {

namespace {

std::string TrimSpacesAndTabs(std::string_view s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) b++;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) e--;
  return std::string(s.substr(b, e - b));
}

// True only for a types list that is present and empty. No filter, or a filter without a types
// list, means every type and gives false.
bool EmptyTypes(const std::optional<RuleFilter>& f) { return f && f->types && f->types->empty(); }

}  // namespace

// ---- the editor ------------------------------------------------------------------------------

bool RuleEditorState::complete() const {
  // An absent types list passes; only an empty one blocks. save_enabled relies on this, so a rule
  // without both containers cannot be saved from the bar.
  return !rule.source.container.empty() && !rule.target.container.empty() && !EmptyTypes(rule.filter);
}

// Both sides are normalized first, so an edit that normalizing undoes does not count as a change.
bool RuleEditorState::dirty() const { return is_new || !(rule.Normalized() == original.Normalized()); }

bool RuleEditorState::endpoints_changed() const {
  return rule.source.connector != original.source.connector || rule.source.container != original.source.container ||
         rule.target.connector != original.target.connector || rule.target.container != original.target.container;
}

bool RuleEditorState::needs_types() const { return EmptyTypes(rule.filter); }

std::string RuleEditorState::bar_symbol() const { return is_new ? "plus.circle.fill" : "pencil.circle.fill"; }

// The order of the tests matters: complete() is also false for an empty types list, so testing it
// first would ask for a vault when a type is what is lacking.
std::string RuleEditorState::bar_text() const {
  if (needs_types()) return "Choose at least one item type";
  if (is_new) return complete() ? "Ready to add" : "Choose a vault or collection on both sides";
  return "Unsaved changes";
}

std::string RuleEditorState::header_symbol() const { return std::string(RuleModeSymbol(rule.mode)); }

std::string RuleEditorState::title() const {
  if (!rule.name.empty()) return rule.name;
  return is_new ? "New Rule" : rule.id;
}

// Fills a blank name from the normalized endpoints, for example "Home → Work" when container_name
// gives "Home" and "Work". Trimming only decides whether the name is blank; the name itself is not
// replaced by its trimmed form.
std::optional<Rule> RuleEditorState::ToSave(const std::function<std::string(const Endpoint&)>& container_name) const {
  if (needs_types()) return std::nullopt;
  Rule r = rule.Normalized();
  if (TrimSpacesAndTabs(r.name).empty()) r.name = container_name(r.source) + " \u2192 " + container_name(r.target);
  return r;
}

// With an unsaved rename from "A" to "B", switching on returns a rule named "A" that is enabled,
// while the working copy keeps "B". `original` is left alone here and catches up through
// OriginalChanged.
Rule RuleEditorState::Switch(bool enabled) {
  rule.enabled = enabled;
  Rule r = original.Normalized();
  r.enabled = enabled;
  return r;
}

void RuleEditorState::OriginalChanged(const Rule& now) {
  // Must be worked out before `original` is overwritten, or the test would compare the working
  // copy with the new rule and take an outside change for a user's edit.
  const bool clean = rule.Normalized() == original.Normalized();
  original = now;
  // After a mere switch the working copy already differs from the old original, so it is not
  // replaced, but it then matches the rule that arrives and dirty() turns false.
  if (clean) rule = now;
}

std::optional<std::string> ModeFootNote(std::string_view mode) {
  if (mode == "mirror")
    return std::string(
        "Two-way. Changes on either side are copied to the other. If an item changed on both sides, the newer "
        "version wins and the other is kept as a conflict copy, so nothing is lost.\n"
        "Best for: a shared vault you use from both password managers.");
  if (mode == "copy")
    return std::string(
        "One-way. New and changed items in the source are copied to the target. Edits made only in the target are "
        "left alone until the source item changes again.\n"
        "Best for: keeping a backup copy in the other password manager.");
  if (mode == "move")
    return std::string(
        "Copies each item to the target, reads it back to confirm it arrived, then moves the original to the "
        "source's trash (or archive, where there's no trash).\n"
        "Best for: moving items across for good, for example when leaving one manager.");
  return std::nullopt;
}

// Every mode other than "mirror" gets the one-way sentence, unknown modes included.
std::string PropagateDetail(std::string_view mode) {
  return mode == "mirror" ? "Deleting (or archiving) a synced item on either side removes its copy on the other side."
                          : "Deleting (or archiving) a source item removes its copy in the target.";
}

// ---- the run status --------------------------------------------------------------------------

RunButtonLook RunStatusModel::RunButton(const PasswordsModel& model, const RuleStatus& status) {
  // Gives one of three looks: an idle run button, a busy one for a rule that is running or first
  // in the queue, or "Run Next" for a rule further back.
  const std::string& id = status.rule.id;
  const auto& activity = model.rule_activity.get();
  auto act = activity.find(id);
  const bool active = act != activity.end();
  const bool queued = active && act->second == RuleActivity::kQueued;
  const auto& queue = model.rule_queue.get();
  // Only the front of the queue counts as next. With A and B queued in that order, A shows a busy
  // "Next…" and B an enabled "Run Next".
  const bool next = queued && !queue.empty() && queue.front().id == id;
  RunButtonLook b;
  if (queued && !next) {
    b.run_next = true;
    b.title = "Run Next";
    b.symbol = "arrow.up.to.line";
    b.tip = RunButtonLook::kRunNextTip;
    return b;
  }
  // Reached by idle, running and next-in-line rules. The title is set even while busy; the busy
  // title is then the one that describes the state.
  const Health h = model.health(status);
  b.title = h == Health::kFailed || h == Health::kBlocked ? "Run Rule Again" : "Run Rule Now";
  b.busy_title = next ? "Next\u2026" : "Running\u2026";
  b.symbol = "arrow.clockwise";
  b.busy = active;
  b.enabled = !active;
  b.tip = RunButtonLook::kRunTip;
  return b;
}

RunStatusModel RunStatusModel::Of(const PasswordsModel& model, const RuleStatus& status, const Rule& working,
                                  const std::optional<std::string>& unlocking) {
  // The id, health and activity come from the saved status, while the unlock buttons and the
  // Connect guide below use the endpoints of `working`, so they follow unsaved account changes.
  const std::string& id = status.rule.id;
  RunStatusModel s;
  s.health = model.health(status);
  s.line = model.StatusLine(status);
  s.again = s.health == Health::kFailed || s.health == Health::kBlocked;
  const auto& activity = model.rule_activity.get();
  auto act = activity.find(id);
  s.active = act != activity.end();
  s.running = s.active && act->second == RuleActivity::kRunning;
  const bool queued = s.active && act->second == RuleActivity::kQueued;
  const auto& queue = model.rule_queue.get();
  // queued_next and queued_behind split the queued state between them, by the same front-of-queue
  // test as RunButton, so the two must be changed together.
  s.queued_next = queued && !queue.empty() && queue.front().id == id;
  s.queued_behind = queued && !s.queued_next;
  s.shows_run_button = status.rule.enabled && s.health != Health::kUnlock;
  s.run_button = RunButton(model, status);

  // Row 1.
  if (auto it = model.check_results.get().find(id); it != model.check_results.get().end()) {
    s.check_result = it->second;
  } else if (std::optional<AppEvent> e = model.LastEvent(id, 120); e && e->kind != AppEvent::Kind::kFailure) {
    // A failure event is passed over here; the text of a failed run belongs to row 3.
    s.recent_text = e->text;
    s.recent_symbol = e->kind == AppEvent::Kind::kSuccess ? "checkmark.circle" : "info.circle";
  }
  // Row 2.
  if (s.health == Health::kUnlock) {
    s.shows_unlock_row = true;
    for (const Endpoint* e : {&working.source, &working.target}) {
      const ConnectorStatus* c = model.connector(e->connector);
      // An account the model does not know, or one whose status is "ok", gets no button, so the
      // list can stay empty although the row shows.
      if (c == nullptr || c->status == "ok") continue;
      UnlockButtonLook b;
      b.connector = c->id;
      const std::string label = c->label.empty() ? c->id : c->label;
      // A button that opens a page keeps its defaults, enabled and not busy, even while another
      // account is being unlocked.
      b.opens_page = c->kind == "bitwarden";
      b.title = "Unlock " + label + (b.opens_page ? "\u2026" : "");
      if (!b.opens_page) {
        // An empty `unlocking` never equals an id. While one account is being unlocked, its button
        // is busy and every button that unlocks in place is disabled.
        b.busy = unlocking == c->id;
        b.enabled = !unlocking.has_value();
      }
      s.unlock_buttons.push_back(std::move(b));
    }
  }
  // Row 3.
  const bool hit = model.HitConnectPermission(id);
  s.stale = model.StaleWarning(id);
  // A stale warning suppresses the failure text, and so does a Connect permission problem, which
  // row 4 deals with.
  if (!s.stale) {
    auto o = model.outcomes.get().find(id);
    if (o != model.outcomes.get().end() && o->second.kind == RuleOutcome::Kind::kFailed && !hit)
      s.failure = o->second.message + model.AsOf(id);
  }
  // Row 4.
  if (hit) {
    // The target is tried first and the loop stops at the first Connect account, so when both
    // sides are Connect accounts the guide names the target's vault.
    for (const Endpoint* e : {&working.target, &working.source}) {
      const ConnectorStatus* c = model.connector(e->connector);
      if (c != nullptr && c->kind == "1password-connect") {
        s.guide_connector = c->id;
        s.guide_vault = model.ContainerName(*e);
        break;
      }
    }
  }
  // The guide and the blocked banner exclude each other. The banner also stays away while the rule
  // is queued, running or stale.
  if (!s.guide_connector) {
    std::vector<BlockedContainer> blocked;
    if (!s.active && !s.stale) blocked = model.RawBlocked(id);
    // kBlockedTail starts with a full stop, so the text before it must not end with one.
    if (!blocked.empty()) s.blocked = model.BlockedText(blocked) + model.AsOf(id) + kBlockedTail;
  }
  return s;
}

// ---- the plan preview: texts -----------------------------------------------------------------

std::string PreviewTexts::ApplyTitle(const RunPlan& plan) {
  // One change on a plan that needs approval gives "Approve and Apply 1 Change"; three on one that
  // does not give "Apply 3 Changes".
  const int64_t n = plan.ChangeCount();
  return std::string(plan.needsApproval ? "Approve and Apply " : "Apply ") +
         (n == 1 ? std::string("1 Change") : std::to_string(n) + " Changes");
}

std::vector<PreviewStat> PreviewTexts::Counts(const RunPlan& plan) {
  // A plan without counts and a count without an entry both read as 0, so the figures below need
  // no checks of their own.
  auto count = [&plan](const char* key) -> int64_t {
    if (!plan.counts) return 0;
    auto it = plan.counts->find(key);
    return it == plan.counts->end() ? 0 : it->second;
  };
  std::vector<PreviewStat> out{
      {"In source", plan.sourceCount, PreviewTint::kPrimary, false},
      {"In target", plan.targetCount, PreviewTint::kPrimary, false},
      {"New", count("create"), PreviewTint::kGreen, true},
      {"Updated", count("update"), PreviewTint::kBlue, false},
      {"Conflicts", count("conflictCopy"), PreviewTint::kOrange, false},
      {"To trash", count("trash"), PreviewTint::kRed, false},
  };
  // Archive is the only figure left out at 0. The others keep their place, so the strip has seven
  // figures, or eight with this one just before "Skipped".
  if (const int64_t archive = count("archive"); archive > 0)
    out.push_back({"To archive", archive, PreviewTint::kPurple, false});
  out.push_back({"Skipped", count("skip"), PreviewTint::kSecondary, false});
  return out;
}

std::vector<PlanAction> PreviewTexts::Shown(const RunPlan& plan) {
  std::vector<PlanAction> out = plan.VisibleActions();
  std::erase_if(out, [](const PlanAction& a) { return a.kind == "skip"; });
  return out;
}

// The limit counts as fitting when it equals the number of rows: with a limit of 5, five rows give
// no button and six give "Show all 6 changes".
std::optional<std::string> PreviewTexts::ShowAllTitle(size_t shown, int row_limit, bool show_all) {
  if (row_limit < 0 || static_cast<size_t>(row_limit) >= shown) return std::nullopt;
  if (show_all) return std::string("Show fewer");
  return "Show all " + std::to_string(shown) + " changes";
}

std::string PreviewTexts::NothingText(bool after_apply) {
  return after_apply ? "Done. Both sides match." : "Nothing to do. Both sides match.";
}

std::string PreviewTexts::ApprovalText(const RunPlan& plan) {
  // The guard's reason is set in the middle of a sentence, after a colon and before a full stop,
  // as the fallback wording shows.
  return "Needs your approval: " + plan.guardReason.value_or("this is a large change") +
         ". Approve to make these changes, or Don't Apply to leave both sides as they are (the rule then waits until "
         "either side changes). Either choice is recorded in Activity.";
}

std::string PreviewTexts::DeclinedText(const std::string& relative) {
  return "You declined this change " + relative +
         ". The rule leaves both sides as they are and won't ask again until either side changes. You can still "
         "approve it here.";
}

// Only "conflictCopy" is split into words; any other kind just has the first letter of each
// space-separated word raised, so "trash" becomes "Trash".
std::string PreviewTexts::KindLabel(std::string_view kind) {
  std::string s = kind == "conflictCopy" ? std::string("conflict copy") : std::string(kind);
  bool start = true;
  for (char& c : s) {
    // Only ASCII a to z are changed, which leaves the bytes of a multi-byte character intact.
    if (start && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    start = c == ' ';
  }
  return s;
}

PreviewTint PreviewTexts::KindTint(std::string_view kind) {
  if (kind == "create") return PreviewTint::kGreen;
  if (kind == "update") return PreviewTint::kBlue;
  if (kind == "trash") return PreviewTint::kRed;
  if (kind == "archive") return PreviewTint::kPurple;
  if (kind == "conflictCopy") return PreviewTint::kOrange;
  return PreviewTint::kSecondary;
}

std::string PreviewTexts::Footer(const std::string& fingerprint) {
  // Twelve characters, not bytes: a fingerprint is hex, but a cut never splits a UTF-8 sequence.
  size_t at = 0;
  // Each pass takes one byte and then its UTF-8 continuation bytes (those of the form 10xxxxxx),
  // so a two-byte character moves `at` by 2 but counts once. A fingerprint of fewer than twelve
  // characters is shown whole.
  for (int n = 0; n < 12 && at < fingerprint.size(); n++) {
    at++;
    while (at < fingerprint.size() && (static_cast<unsigned char>(fingerprint[at]) & 0xC0) == 0x80) at++;
  }
  return "Titles are shortened to their first letter and length. Plan " + fingerprint.substr(0, at);
}

std::string PreviewTexts::ResultLine(const EngineResult& r) {
  // Any failure switches to the three-figure form. Without one, notRun is not mentioned, and
  // exactly one applied change reads "Applied 1 change".
  if (r.failed != 0)
    return "Applied " + std::to_string(r.applied) + ", failed " + std::to_string(r.failed) + ", not run " +
           std::to_string(r.notRun);
  return "Applied " + std::to_string(r.applied) + (r.applied == 1 ? " change" : " changes");
}

std::vector<std::string> PreviewTexts::ResultErrors(const EngineResult& r) {
  std::vector<std::string> out;
  if (!r.errors) return out;
  for (const EngineResult::Failure& f : *r.errors) {
    std::string kind = "run";
    std::string title;
    if (f.action) {
      // Kinds stay in lower case here, unlike in KindLabel, because they open a line of running
      // text.
      kind = f.action->kind == "conflictCopy" ? std::string("conflict copy") : f.action->kind;
      title = f.action->title;
    }
    out.push_back(kind + " " + title + ": " + f.error);
  }
  return out;
}

// ---- the plan preview: the controller --------------------------------------------------------

PreviewController::PreviewController(std::shared_ptr<PasswordsModel> model, Rule rule, int row_limit)
    : model_(std::move(model)), rule_(std::move(rule)), row_limit_(row_limit) {}

// The coroutines hold their own reference to this flag, so it outlives the controller and they can
// read it after each wait. It is a plain bool, so destruction and resumption must happen on the
// same thread.
PreviewController::~PreviewController() { *alive_ = false; }

// The callback may be unset. It must not destroy the controller, since an operation can go on to
// write state_ straight after this call.
void PreviewController::Changed() {
  if (on_change) on_change();
}

// The namespace has to be spelled out because this member hides the free function of the same
// name.
void PreviewController::Spawn(Async<void> task) { vn::app::Spawn(*MainExecutor::Shared(), std::move(task)); }

void PreviewController::SetRule(Rule rule, int64_t reload_token) {
  // Stored before the key test, so a changed switch or account reaches shows_apply, hint and Row
  // even when no reload follows.
  rule_ = std::move(rule);
  // Rule "r1" with token 2 gives "r1-2"; raising the token is how a caller forces a new load of
  // the same rule.
  std::string key = rule_.id + "-" + std::to_string(reload_token);
  if (key_ == key) return;
  key_ = std::move(key);
  Spawn(Load());
}

void PreviewController::ToggleShowAll() {
  state_.show_all = !state_.show_all;
  Changed();
}

void PreviewController::DismissError() {
  state_.error.reset();
  Changed();
}

namespace {
// Picks out the one service error that Apply and Decline answer with kVaultsChanged and a new
// plan; other errors are shown as they are or dropped.
bool ChangedSincePreview(const Error& e) {
  const PasswordsError* p = As<PasswordsError>(e);
  return p != nullptr && p->code == -32002;
}
}  // namespace

Async<void> PreviewController::Load() {
  if (state_.working) co_return;
  // These copies live in the coroutine's frame. After a wait `this` may be gone, so nothing of the
  // controller may be touched until *alive has been checked.
  std::shared_ptr<bool> alive = alive_;
  std::shared_ptr<PasswordsModel> model = model_;
  const std::string id = rule_.id;
  state_.working = true;
  state_.working_serial = model->core.get().serial;
  state_.error.reset();
  // A result hides the apply and decline buttons, the hint and the banners, so clearing it here is
  // what lets them return for the new plan.
  state_.result.reset();
  Changed();
  auto ask = model->Plan(id);
  Result<RunPlan> r = co_await ask;
  if (!*alive) co_return;
  if (r) {
    state_.plan = std::move(*r);
    // Raised whenever the plan is replaced or dropped. A superseded request does neither: the plan
    // on screen stays and no error appears.
    state_.plan_serial++;
  } else if (!Is(r.error(), ErrSuperseded)) {
    state_.plan.reset();
    state_.plan_serial++;
    state_.error = PasswordsModel::Friendly(r.error());
  }
  // Puts the plan on screen before the refresh starts; `working` stays true until the refresh has
  // ended, so no other operation can begin in between.
  Changed();
  auto refresh = model->Refresh(PasswordsRPC::Priority::kUser, false);
  co_await refresh;
  if (!*alive) co_return;
  state_.working = false;
  Changed();
}

// The plan is taken by value so that the coroutine owns it, whatever becomes of state_.plan while
// it waits.
Async<void> PreviewController::Apply(RunPlan plan) {
  if (state_.working) co_return;
  std::shared_ptr<bool> alive = alive_;
  std::shared_ptr<PasswordsModel> model = model_;
  const Rule rule = rule_;
  state_.working = true;
  state_.applying = true;
  state_.working_serial = model->core.get().serial;
  Changed();
  auto call = model->ApplyPlan(rule, std::move(plan));
  Result<ApplyResponse> r = co_await call;
  if (!*alive) co_return;
  // Set after a successful apply and after a "changed since preview" answer, the cases where the
  // plan on screen no longer describes the vaults. After other errors the old plan stays.
  bool again = false;
  if (r) {
    state_.result = std::move(r->result);
    again = true;
  } else if (ChangedSincePreview(r.error())) {
    state_.error = PreviewTexts::kVaultsChanged;
    again = true;
  } else if (!Is(r.error(), ErrSuperseded)) {
    state_.error = PasswordsModel::Friendly(r.error());
  }
  // Shows the result or the message at once, while the new plan is still being fetched.
  Changed();
  if (again) {
    auto ask = model->Plan(rule.id);
    Result<RunPlan> p = co_await ask;
    if (!*alive) co_return;
    if (p) {
      state_.plan = std::move(*p);
      state_.plan_serial++;
    } else {
      // The old plan is out of date by now, so it is dropped rather than kept when no new one can
      // be had; state_.error keeps what it held.
      state_.plan.reset();
      state_.plan_serial++;
    }
  }
  state_.working = false;
  state_.applying = false;
  Changed();
}

Async<void> PreviewController::Decline(RunPlan plan) {
  if (state_.working) co_return;
  std::shared_ptr<bool> alive = alive_;
  std::shared_ptr<PasswordsModel> model = model_;
  const Rule rule = rule_;
  state_.working = true;
  state_.declining = true;
  state_.working_serial = model->core.get().serial;
  Changed();
  auto call = model->Decline(rule, std::move(plan));
  // An Error that tests false means success. Nothing is then written to the plan: the declined
  // note appears once the model's rule status holds this plan's fingerprint.
  Error e = co_await call;
  if (!*alive) co_return;
  if (e && ChangedSincePreview(e)) {
    state_.error = PreviewTexts::kVaultsChanged;
    Changed();
    auto ask = model->Plan(rule.id);
    Result<RunPlan> p = co_await ask;
    if (!*alive) co_return;
    if (p) {
      state_.plan = std::move(*p);
      state_.plan_serial++;
    } else {
      state_.plan.reset();
      state_.plan_serial++;
    }
  } else if (e && !Is(e, ErrSuperseded)) {
    state_.error = PasswordsModel::Friendly(e);
  }
  state_.working = false;
  state_.declining = false;
  Changed();
}

std::optional<Time> PreviewController::Declined(const RunPlan& plan) const {
  const RuleStatus* r = model_->rule(rule_.id);
  if (r == nullptr || !r->held) return std::nullopt;
  // A decision holds for one fingerprint only, so a plan that differs from the declined one asks
  // for approval again.
  if (r->held->fingerprint != plan.fingerprint) return std::nullopt;
  return r->held->declined;
}

bool PreviewController::shows_decline() const {
  const auto& p = state_.plan;
  return p && rule_.enabled && !state_.result && p->needsApproval && !Declined(*p);
}

// Unlike shows_decline this does not look at Declined, so a plan that was turned down can still be
// approved.
bool PreviewController::shows_apply() const {
  const auto& p = state_.plan;
  return p && rule_.enabled && !state_.result && p->ChangeCount() > 0;
}

std::optional<std::string> PreviewController::working_note() const {
  if (!state_.working) return std::nullopt;
  if (!state_.plan) return std::string("Comparing both sides\u2026");
  return std::string(state_.applying ? "Applying the changes\u2026" : "Comparing both sides again\u2026");
}

std::optional<std::string> PreviewController::hint() const {
  if (!state_.plan || state_.result || state_.plan->ChangeCount() <= 0) return std::nullopt;
  return std::string(rule_.enabled ? PreviewTexts::kHintOn : PreviewTexts::kHintOff);
}

std::optional<std::string> PreviewController::approval_banner() const {
  // For a plan that needs approval and has no result yet, either this banner or declined_note
  // shows, never both, as Declined decides between them.
  if (!state_.plan || !state_.plan->needsApproval || state_.result || Declined(*state_.plan)) return std::nullopt;
  return PreviewTexts::ApprovalText(*state_.plan);
}

std::optional<std::string> PreviewController::declined_note() const {
  if (!state_.plan || !state_.plan->needsApproval || state_.result) return std::nullopt;
  std::optional<Time> when = Declined(*state_.plan);
  if (!when) return std::nullopt;
  return PreviewTexts::DeclinedText(model_->RelativeTime(*when));
}

std::vector<PlanAction> PreviewController::shown() const {
  return state_.plan ? PreviewTexts::Shown(*state_.plan) : std::vector<PlanAction>{};
}

size_t PreviewController::rows_on_screen() const {
  const size_t n = shown().size();
  // A negative limit is raised to 0 before the cast, which would otherwise turn it into a huge
  // number. With 8 rows and a limit of 5 this gives 5, or 8 while show_all is on.
  return state_.show_all ? n : std::min(n, static_cast<size_t>(std::max(row_limit_, 0)));
}

PreviewRow PreviewController::Row(const PlanAction& a) const {
  PreviewRow r;
  r.symbol = std::string(a.Symbol());
  r.tint = PreviewTexts::KindTint(a.kind);
  r.kind = PreviewTexts::KindLabel(a.kind);
  r.title = a.title;
  // The account label comes from the controller's stored rule. An action whose side is neither
  // "source" nor "target" leaves the text empty.
  if (a.side == "source") r.side = "in " + model_->label(rule_.source.connector);
  if (a.side == "target") r.side = "in " + model_->label(rule_.target.connector);
  r.tip = a.reason.value_or("");
  return r;
}

}  // namespace vn::app
