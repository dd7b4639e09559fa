// The first step: the two ways in, with the notice after leaving an account and the error line.
#include "setupui/setup_kit.h"
#include "setupui/setup_pages.h"

namespace vn::app::setupui {

namespace {

// Stacks the heading, the privacy summary, the two notices and the two choice cards. It leaves
// forward_ null, so on this page SetupView moves no focus and passes Return on unhandled.
class WelcomePage final : public StepPage {
 public:
  WelcomePage(SetupModel& setup, std::function<void(Problem::Fix)> perform, QWidget* parent)
      : StepPage(parent), setup_(setup) {
    setObjectName("welcomeStep");
    QVBoxLayout* col = Column(this);
    auto* heading = new QWidget(this);
    auto* hc = Column(heading, 10);
    hc->addWidget(new LogoView(88, heading), 0, Qt::AlignHCenter);
    QLabel* title = PlainLabel("Welcome to Vantrel", heading);
    SetPointSize(title, 20, true);
    hc->addWidget(title, 0, Qt::AlignHCenter);
    QLabel* intro = SecondaryLabel(
        "Vantrel keeps your bookmarks in sync between Safari and your other browsers, end-to-end encrypted. On a Mac "
        "it "
        "can also keep your password managers in step, if you want that.",
        heading);
    intro->setAlignment(Qt::AlignHCenter);
    hc->addWidget(intro);
    hc->addSpacing(8);
    col->addWidget(heading);
    col->addWidget(new PermissionsSummary(this));
    notes_ = new LeaveNotes(setup.app(), this);
    col->addWidget(notes_);
    // The page keeps no copy of perform; the error line owns it from here on.
    error_ = new ErrorLine(setup, std::move(perform), this);
    col->addWidget(error_);
    create_ = Choice("sparkles", "Start a new Vantrel account",
                     "You'll get 24 recovery words. They are the only key to your account.", this);
    create_->setObjectName("startNew");
    // StartNew is an asynchronous operation and has to be handed to Start to run, while StartJoin
    // below is a plain call.
    connect(create_, &QAbstractButton::clicked, this, [this] { Start(setup_.StartNew()); });
    col->addWidget(create_);
    join_ = Choice("person.badge.plus", "I already use Vantrel",
                   "Add this Mac with the 24 recovery words from your other browser.", this);
    join_->setObjectName("startJoin");
    connect(join_, &QAbstractButton::clicked, this, [this] { setup_.StartJoin(); });
    col->addWidget(join_);
    // There is no button row here, so this stretch takes the spare height and keeps the items
    // together at the top.
    col->addStretch(1);
    Refresh();
  }
  void Refresh() override {
    // Both notices compare the model with what they last showed and return early if nothing
    // changed, so calling them on every change is cheap.
    notes_->Refresh();
    error_->Refresh();
    // While the model is busy neither card can be clicked, so a second start can't overlap the
    // first. A disabled card also paints its fill at half alpha, 13 / 2 = 6.
    create_->setEnabled(!setup_.busy);
    join_->setEnabled(!setup_.busy);
  }

 private:
  SetupModel& setup_;
  LeaveNotes* notes_;
  ErrorLine* error_;
  CardButton* create_;
  CardButton* join_;
};

}  // namespace

StepPage* NewWelcomePage(SetupModel& setup, std::function<void(Problem::Fix)> perform, QWidget* parent) {
  return new WelcomePage(setup, std::move(perform), parent);
}

}  // namespace vn::app::setupui
