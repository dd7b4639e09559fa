/*
 * Draws the account page from a snapshot of its state and rebuilds the whole page when that
 * snapshot changes. The actions set the flags or the error first and then call Refresh, which
 * takes a new Shape and calls Build only if it differs from the last one. Build chooses its rows
 * from that saved Shape, so a condition that should change the page has to be part of it. Leaving
 * runs as a separate task whose result comes back through the guard and ends in another Refresh.
 */
#include "settings/membership_pane.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QVBoxLayout>

#include "model/app_model.h"
#include "model/passwords_model.h"
#include "settings/form.h"
#include "settings/prerequisite_note.h"
#include "settings/turn_off_passwords_view.h"

namespace vn::app {

namespace {

// The leave confirmation: Escape is its Cancel.
class LeaveConfirmation final : public QWidget {
 public:
  explicit LeaveConfirmation(std::function<void()> cancel) : cancel_(std::move(cancel)) {
    // Key events go to the focused widget, and a plain QWidget takes no focus by click or Tab
    // unless given a policy.
    setFocusPolicy(Qt::StrongFocus);
  }

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
      e->accept();
      // This rebuilds the pane while the handler is still running; the widget survives until it
      // returns because Build removes the old page with deleteLater.
      cancel_();
      return;
    }
    // The base class ignores the key, so it travels on to the parent widgets.
    QWidget::keyPressEvent(e);
  }

 private:
  std::function<void()> cancel_;
};

}  // namespace

MembershipPane::MembershipPane(SettingsContext& ctx, QWidget* parent) : DetailPane(parent), ctx_(ctx) {
  setObjectName("membershipPane");
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  Refresh();
}

// Until a status has arrived, account and passwords both read as false and the page shows the
// set-up row. A passwords value that is not set also counts as off.
MembershipPane::Shape MembershipPane::ShapeNow() const {
  Shape s;
  const std::optional<CoreStatus>& status = ctx_.app.status.get();
  s.account = status && status->account;
  s.passwords = status && status->passwords.value_or(false);
  s.confirm = confirm_leave_;
  s.leaving = leaving_;
  s.error = leave_error_;
  return s;
}

void MembershipPane::Refresh() {
  Shape next = ShapeNow();
  // On the first call shape_ is empty, so the page is always built. Later, a status update that
  // changes neither account nor passwords leaves the widgets and their focus alone.
  if (shape_ && *shape_ == next) return;
  shape_ = std::move(next);
  Build();
}

void MembershipPane::AskToLeave() {
  confirm_leave_ = true;
  Refresh();
  // Without an account Build stops before the confirmation, and the pointer stays null.
  if (confirmation_ != nullptr) confirmation_->setFocus();
}

// Only closes the confirmation: a leave already running goes on, and an earlier error stays on the
// page.
void MembershipPane::CancelLeave() {
  confirm_leave_ = false;
  Refresh();
}

void MembershipPane::Leave() {
  if (leaving_) return;
  // Set before the task starts, so a second call returns at the check above, and the Refresh below
  // draws the button busy and disabled.
  leaving_ = true;
  Refresh();
  // The setup window opens after a leave even when the pane is gone by then; only the pane's own
  // state waits for the pane.
  auto task = [](AppModel* app, std::function<void(Error)> finish) -> Async<void> {
    auto call = app->LeaveAccount();
    Error e = co_await call;
    if (!e && app->openSetup) app->openSetup();
    finish(std::move(e));
  };
  // The lambda captures nothing and gets what it needs as parameters: a coroutine keeps its
  // parameters in its own frame, while captures would stay in the lambda object, which is gone
  // once Leave returns. The model is passed as a plain pointer and must outlive the task.
  Spawn(ctx_.app.exec(), task(&ctx_.app, guard_.Bind([this](Error e) {
          if (!e) {
            confirm_leave_ = false;
            leave_error_.reset();
          } else {
            // The confirmation stays open after a failure so the user can try again; the message
            // remains during the new attempt and is cleared only by success.
            leave_error_ = e.Message();
          }
          leaving_ = false;
          Refresh();
        })));
}

void MembershipPane::Build() {
  // Must be read before the old page is hidden, because hiding a focused widget takes its focus
  // away.
  const bool had_focus = confirmation_ != nullptr && confirmation_->isAncestorOf(QApplication::focusWidget());
  if (pane_ != nullptr) {
    // Later: the click that led here may still be running in it.
    layout()->removeWidget(pane_);
    pane_->hide();
    pane_->deleteLater();
  }
  // The old widgets are about to be deleted and the branches below set only the pointers they
  // build, so the rest must be null for the accessors and for the checks on confirmation_.
  turn_off_ = nullptr;
  ask_ = cancel_ = leave_ = set_up_ = nullptr;
  confirmation_ = nullptr;
  explanation_ = nullptr;
  leave_label_ = nullptr;
  banner_ = nullptr;
  const Shape& s = *shape_;
  AppModel* app = &ctx_.app;

  pane_ = new FormPane(this);
  layout()->addWidget(pane_);
  section_ = new FormSection("Account");
  section_->setObjectName("account");
  pane_->AddSection(section_);

  if (!s.account) {
    set_up_ = new QPushButton("Set Up Vantrel…");
    set_up_->setObjectName("setUp");
    set_up_->setAutoDefault(false);
    QObject::connect(set_up_, &QPushButton::clicked, set_up_, [app] {
      if (app->openSetup) app->openSetup();
    });
    section_->AddRow(new LabeledRow("This Mac isn't set up yet", std::nullopt, set_up_));
    // Nothing below applies without an account, so a set confirm flag or a kept error is not drawn
    // here.
    return;
  }

  if (s.passwords) {
    turn_off_ = new TurnOffPasswordsRow(ctx_.passwords, "Passwords: on for this Mac", "checkmark.circle.fill");
    section_->AddRow(turn_off_);
  }

  if (!s.confirm) {
    ask_ = new QPushButton("Leave This Account…");
    ask_->setObjectName("leaveThisAccount");
    ask_->setAutoDefault(false);
    QObject::connect(ask_, &QPushButton::clicked, ask_, [this] { AskToLeave(); });
    section_->AddRow(new LabeledRow("Account", "Remove this Mac from your Vantrel account.", ask_));
  } else {
    confirmation_ = new LeaveConfirmation([this] { CancelLeave(); });
    confirmation_->setObjectName("leaveConfirmation");
    auto* col = new QVBoxLayout(confirmation_);
    col->setContentsMargins(12, 10, 12, 10);
    col->setSpacing(8);
    col->addWidget(new SymbolText("exclamationmark.triangle.fill", brand::Orange(), "Leave this account?",
                                  brand::TextStyle::kHeadline));
    // kPasswordsText begins with a space, so the two texts join without a separator.
    explanation_ = PlainLabel(std::string(kLeaveText) + (s.passwords ? kPasswordsText : ""));
    explanation_->setWordWrap(true);
    Secondary(explanation_);
    explanation_->setObjectName("leaveExplanation");
    col->addWidget(explanation_);
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    buttons->addStretch(1);
    cancel_ = new QPushButton("Cancel");
    cancel_->setObjectName("cancel");
    cancel_->setAutoDefault(false);
    QObject::connect(cancel_, &QPushButton::clicked, cancel_, [this] { CancelLeave(); });
    leave_label_ = new BusyLabel({.title = "Leave Account", .busy = s.leaving});
    leave_ = BusyButton(leave_label_);
    leave_->setObjectName("leaveAccount");
    leave_->setAutoDefault(false);
    leave_->setAccessibleName("Leave Account");
    // Destructive: red, whichever role the face's text is drawn in.
    QPalette p = leave_label_->palette();
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
      p.setColor(role, brand::Red());
    leave_label_->setPalette(p);
    leave_->setEnabled(!s.leaving);
    QObject::connect(leave_, &QPushButton::clicked, leave_, [this] { Leave(); });
    buttons->addWidget(cancel_);
    buttons->addWidget(leave_);
    col->addLayout(buttons);
    section_->AddRow(confirmation_);
    // A rebuild, such as the one when the leave starts, replaces the focused widget; passing the
    // focus on keeps Escape working.
    if (had_focus) confirmation_->setFocus();
  }

  // Outside the branch above, so the error shows with the confirmation open or closed.
  if (s.error) {
    banner_ = new Banner({.message = *s.error, .symbol = "exclamationmark.triangle.fill", .tint = brand::Orange()});
    banner_->setObjectName("leaveError");
    auto* holder = new QWidget();
    auto* l = new QVBoxLayout(holder);
    l->setContentsMargins(12, 8, 12, 8);
    l->addWidget(banner_);
    section_->AddRow(holder);
  }
}

}  // namespace vn::app
