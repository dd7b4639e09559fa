/*
 * Puts one pane on screen for the selected destination and, where the plan asks for it, hides it
 * behind a gate that shows a substitute view until passwords are usable. SettingsDetail::Refresh()
 * turns the selection and draft rule into a plan and a PaneInput, has the factory make a new pane
 * only when the plan or the lookup result changed, then updates the pane and the gate. The models
 * are read afresh on each Refresh(), so a model change shows only after the next call.
 */
#include "settings/settings_detail_view.h"

#include <QHBoxLayout>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "brand/brand.h"
#include "model/app_model.h"
#include "model/passwords_model.h"
#include "settings/activity_view.h"
#include "settings/devices_pane.h"
#include "settings/form.h"
#include "settings/general_pane.h"
#include "settings/import_folder_view.h"
#include "settings/membership_pane.h"
#include "settings/safari_pane.h"
#include "settings/sources_views.h"
#include "settings/turn_on_passwords_view.h"

namespace vn::app {

namespace {

using Kind = SettingsPane::Kind;

// Scales the label's current font, so calling it twice multiplies: 10 pt at 1.4 gives 14 pt, then
// 19.6 pt. The font must be sized in points, because a pixel-sized font reports a point size of
// -1.
void Headline(QLabel* l, double scale) {
  QFont f = l->font();
  f.setPointSizeF(f.pointSizeF() * scale);
  f.setWeight(QFont::DemiBold);
  l->setFont(f);
}

}  // namespace

// ---- gate ------------------------------------------------------------------------------------

namespace {
constexpr const char* kHelperNotRunning = "Vantrel's passwords helper isn't running.";
}

// Builds the page of each state up front; Refresh() only chooses among them. The button actions
// hold a pointer to the app model, which must outlive the gate. Adding the pages to the stacked
// layout makes this widget their parent, `content` included.
PasswordsGate::PasswordsGate(SettingsContext ctx, QWidget* content, QWidget* parent)
    : QWidget(parent), ctx_(std::move(ctx)), content_(content) {
  setObjectName("passwordsGate");
  stack_ = new QStackedLayout(this);
  stack_->setContentsMargins(0, 0, 0, 0);
  AppModel* app = &ctx_.app;
  set_up_ =
      new EmptyStateView("Set up Vantrel first", "Passwords join the Vantrel account this Mac uses for bookmarks.",
                         "Set Up Vantrel…", [app] {
                           // Read at click time, so the hook may be set after the gate is built;
                           // while it is unset the button does nothing.
                           if (app->openSetup) app->openSetup();
                         });
  PasswordsModel* pw = &ctx_.passwords;
  turn_on_ = new TurnOnPrompt(*pw);
  opening_ = new QWidget();
  opening_->setObjectName("opening");
  auto* o = new QHBoxLayout(opening_);
  o->addStretch(1);
  o->addWidget(new Spinner(opening_));
  o->addWidget(PlainLabel("Opening passwords…", opening_));
  o->addStretch(1);
  failed_ =
      new EmptyStateView("Passwords can't start", kHelperNotRunning, "Try Again", [app] { app->RetryPasswords(); });
  // Without content the open state still needs a page, or the stack would keep showing the
  // obstacle that was just removed.
  if (content_ == nullptr) {
    empty_ = new QWidget();
    empty_->setObjectName("nothing");
  }
  for (QWidget* w : {static_cast<QWidget*>(set_up_), static_cast<QWidget*>(turn_on_), opening_,
                     static_cast<QWidget*>(failed_), content_ ? content_ : empty_})
    stack_->addWidget(w);
  Refresh();
}

QWidget* PasswordsGate::current() const { return stack_->currentWidget(); }

void PasswordsGate::Refresh() {
  state_ = PasswordsGateState(ctx_.app.phase.get() == AppModel::Phase::kReady, ctx_.app.status.get(),
                              ctx_.passwords.phase.get());
  switch (state_) {
    case GateState::kSetUpFirst:
      stack_->setCurrentWidget(set_up_);
      break;
    case GateState::kTurnOn:
      stack_->setCurrentWidget(turn_on_);
      break;
    case GateState::kOpening:
      stack_->setCurrentWidget(opening_);
      break;
    case GateState::kFailed:
      // Set again on each pass, so a newer error replaces the old text; with no recorded error the
      // default sentence is put back.
      failed_->messageLabel()->setText(
          QString::fromStdString(ctx_.passwords.last_error.get().value_or(kHelperNotRunning)));
      stack_->setCurrentWidget(failed_);
      break;
    case GateState::kOpen:
      stack_->setCurrentWidget(content_ ? content_ : empty_);
      break;
  }
}

// ---- placeholders ----------------------------------------------------------------------------

std::string DestinationTitle(const PaneInput& in) {
  const SettingsPane& s = in.selection;
  switch (s.kind) {
    case Kind::kGeneral:
      return "General";
    case Kind::kSources:
      return "Sources";
    case Kind::kSafari:
      return "Safari Bookmarks";
    case Kind::kVault:
      return "Vantrel Passwords";
    case Kind::kAccount:
      // A found account shows its label. One that is missing or has an empty label falls back to
      // the value in the selection; rules below do the same with their name.
      if (in.account && !in.account->label.empty()) return in.account->label;
      return s.value;
    case Kind::kImportFolder:
      return "Import Folder";
    case Kind::kAddSource:
      return "Add Source";
    case Kind::kNewAccount:
      return "New " + ConnectorKind::DisplayName(s.value) + " Account";
    case Kind::kRules:
      return "Rules";
    case Kind::kRule:
      if (in.rule && !in.rule->name.empty()) return in.rule->name;
      return s.value;
    case Kind::kNewRule:
      return "New Rule";
    case Kind::kActivity:
      return "Activity";
    case Kind::kDevices:
      return "Devices";
    case Kind::kMembership:
      return "Account";
  }
  return {};
}

namespace {

// A pane that names its destination; behind a gate of its own when `gated`.
class PlaceholderPane final : public DetailPane {
 public:
  PlaceholderPane(const PaneInput& in, SettingsContext& ctx, bool gated) {
    setObjectName("placeholder");
    auto* named = new QWidget();
    auto* v = new QVBoxLayout(named);
    v->setContentsMargins(24, 20, 24, 20);
    title_ = new ElidedLabel(DestinationTitle(in), Qt::ElideRight, named);
    title_->setObjectName("title");
    Headline(title_, 1.4);
    v->addWidget(title_);
    v->addStretch(1);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    if (gated) {
      gate_ = new PasswordsGate(ctx, named);
      outer->addWidget(gate_);
    } else {
      outer->addWidget(named);
    }
  }
  void Update(const PaneInput& in) override {
    title_->SetFullText(DestinationTitle(in));
    if (gate_) gate_->Refresh();
  }

 private:
  ElidedLabel* title_;
  PasswordsGate* gate_ = nullptr;
};

}  // namespace

DetailPane* PlaceholderPanes::Make(const DetailPlan& plan, const PaneInput& input, SettingsContext& ctx) {
  switch (plan.pane) {
    case Kind::kGeneral:
      return new GeneralPane(ctx);
    case Kind::kSafari:
      return new SafariPane(ctx);
    case Kind::kDevices:
      return new DevicesPane(ctx);
    case Kind::kMembership:
      return new MembershipPane(ctx);
    case Kind::kImportFolder:
      return new ImportFolderPane(ctx, ImportFolderPane::Options{.panels = panels_});
    case Kind::kSources:
      return new SourcesOverview(ctx);
    case Kind::kAddSource:
      return new AddSourceView(ctx);
    case Kind::kActivity:
      // A shared_ptr that aliases an empty one points at the model without owning it: no reference
      // count, no deletion. The model must therefore outlive the view and any copy of the pointer
      // it keeps.
      return new ActivityView(std::shared_ptr<PasswordsModel>(std::shared_ptr<PasswordsModel>(), &ctx.passwords),
                              activity_text::kSessionLimit);
    case Kind::kVault:
      return new VaultPane(ctx);
    case Kind::kRules:
      return new PlaceholderPane(input, ctx, true);
    default:
      return new PlaceholderPane(input, ctx, false);
  }
}

// ---- detail area -----------------------------------------------------------------------------

SettingsDetail::SettingsDetail(SettingsContext ctx, PaneFactory& factory, QWidget* parent)
    : QWidget(parent), ctx_(std::move(ctx)), factory_(factory) {
  setObjectName("settingsDetail");
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  Refresh();
}

void SettingsDetail::Refresh() {
  const std::optional<SettingsPane>& selection = ctx_.passwords.selection.get();
  const std::optional<Rule>& draft = ctx_.passwords.draft_rule.get();
  const DetailPlan plan = PlanDetail(selection, draft);

  PaneInput in;
  // With nothing selected the input falls back to General, while the plan above is made from the
  // unset selection itself.
  in.selection = selection.value_or(SettingsPane::General());
  // Only an account, a rule or the new rule's draft can be missing; the other kinds count as
  // found. What is found is copied, so the pane doesn't hold on to the model's own records.
  bool found = true;
  switch (in.selection.kind) {
    case Kind::kAccount:
      if (const ConnectorStatus* c = ctx_.passwords.connector(in.selection.value)) in.account = *c;
      found = in.account.has_value();
      break;
    case Kind::kRule:
      if (const RuleStatus* r = ctx_.passwords.rule(in.selection.value)) in.rule = r->rule;
      found = in.rule.has_value();
      break;
    case Kind::kNewRule:
      in.rule = draft;
      found = in.rule.has_value();
      break;
    default:
      break;
  }

  // first_ forces the initial build, since the default plan_ and found_ could already equal the
  // first values. An account that disappears while selected can leave the plan as it was but turns
  // `found` to false, which drops its pane.
  if (first_ || plan != plan_ || found != found_) {
    first_ = false;
    plan_ = plan;
    found_ = found;
    if (shown_ != nullptr) {
      layout_->removeWidget(shown_);
      // Deletes at once. When shown_ is the gate, the pane is its descendant and goes with it,
      // which is why both pointers are cleared next. Refresh() must not be called from a handler
      // of a widget in the old pane, as that widget would be destroyed under it.
      delete shown_;
    }
    pane_ = nullptr;
    gate_ = nullptr;
    if (found) {
      pane_ = factory_.Make(plan, in, ctx_);
      ++made_;
    }
    // pane_ may be null here; the gate then shows its empty page once open, so a missing item
    // still meets the same obstacles first.
    if (plan.gated) {
      gate_ = new PasswordsGate(ctx_, pane_);
      shown_ = gate_;
    } else if (pane_ != nullptr) {
      shown_ = pane_;
    } else {
      shown_ = new QWidget();
      shown_->setObjectName("nothing");
    }
    layout_->addWidget(shown_);
  }
  if (pane_ != nullptr) pane_->Update(in);
  if (gate_ != nullptr) gate_->Refresh();
}

}  // namespace vn::app
