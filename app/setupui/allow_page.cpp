// With iCloud Bookmarks on: the permission to nudge Safari's iCloud sync.
#include "setupui/setup_kit.h"
#include "setupui/setup_pages.h"

namespace vn::app::setupui {

namespace {

// Asks for Safari access and offers a way past it. The request and its outcome live in the setup
// model: the allow button starts AllowSafari, and Refresh reads automation and busy back to choose
// between the first-time look and the denied one. The model is held by reference, so it must
// outlive the page.
class AllowPage final : public StepPage {
 public:
  // perform is copied into perform_, not moved, because the parameter is still needed below, where
  // the error line takes it over.
  AllowPage(SetupModel& setup, std::function<void(Problem::Fix)> perform, QWidget* parent)
      : StepPage(parent), setup_(setup), perform_(perform) {
    setObjectName("allowStep");
    col_ = Column(this);
    col_->addWidget(
        new StepHeader("safari", "Allow Vantrel to update Safari",
                       "iCloud Bookmarks is on. When Vantrel changes your bookmarks, it asks Safari to send "
                       "them to iCloud so your iPhone and iPad get them too.",
                       this));
    col_->addWidget(
        new FootNote("macOS will ask whether Vantrel may control Safari. Click Allow. Vantrel only uses this "
                     "to nudge Safari's iCloud sync (it keeps one “Vantrel” item in your Reading List for "
                     "that); it never reads your tabs or browsing.",
                     this));
    denied_ =
        new Banner({"Safari access is turned off for Vantrel.",
                    std::string("Open System Settings › Privacy & Security › Automation, find Vantrel and turn on "
                                "Safari. Then click Try Again."),
                    "exclamationmark.triangle.fill", Orange(), std::string("Open Privacy Settings…"),
                    [p = perform_] {
                      // An empty std::function throws when called, so p is tested first; without a
                      // handler the button does nothing.
                      if (p) p(Problem::Fix::kOpenAutomationSettings);
                    }},
                   this);
    denied_->setObjectName("deniedBanner");
    col_->addWidget(denied_);
    error_ = new ErrorLine(setup, std::move(perform), this);
    col_->addWidget(error_);
    QPushButton* skip = Button("Skip for Now", this);
    skip->setObjectName("skipForNow");
    skip->setToolTip(
        "Bookmarks still sync on this Mac; iPhone and iPad get changes when Safari next syncs with iCloud.");
    connect(skip, &QPushButton::clicked, this, [this] {
      // Skipping makes no request to Safari. The step is written only if it would change.
      if (setup_.step != Step::kDone) setup_.step = Step::kDone;
    });
    allow_ = new BusyButton("Allow Vantrel to Update Safari", this);
    forward_ = Forward(allow_);
    connect(allow_, &QPushButton::clicked, this, [this] { Start(setup_.AllowSafari()); });
    ButtonRow(col_, skip, allow_);
    // Must come last: Refresh uses denied_, error_ and allow_, which hold no value until the lines
    // above have set them.
    Refresh();
  }
  void Refresh() override {
    // automation can be without a result, so it is tested before kind is read. No result, or one
    // of another kind, counts as not denied and keeps the banner hidden.
    const bool denied = setup_.automation.get() && setup_.automation.get()->kind == TriggerResult::Case::kDenied;
    denied_->setVisible(denied);
    error_->Refresh();
    // Only the title changes after a denial; the click still starts the same AllowSafari call.
    allow_->setTitle(denied ? "Try Again" : "Allow Vantrel to Update Safari");
    allow_->setBusy(setup_.busy);
    allow_->setEnabled(!setup_.busy);
  }

 private:
  SetupModel& setup_;
  std::function<void(Problem::Fix)> perform_;
  QVBoxLayout* col_;
  Banner* denied_;
  ErrorLine* error_;
  BusyButton* allow_;
};

}  // namespace

StepPage* NewAllowPage(SetupModel& setup, std::function<void(Problem::Fix)> perform, QWidget* parent) {
  return new AllowPage(setup, std::move(perform), parent);
}

}  // namespace vn::app::setupui
