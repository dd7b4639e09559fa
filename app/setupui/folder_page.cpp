// Safari's folder chosen once, or Safari skipped.
#include "setupui/setup_kit.h"
#include "setupui/setup_pages.h"

namespace vn::app::setupui {

namespace {

// Leads to one of two model actions, ChooseFolder or SkipSafari, and shows their progress and
// errors. The page keeps no result of its own: busy and the error are read from the model at each
// Refresh.
class FolderPage final : public StepPage {
 public:
  FolderPage(SetupModel& setup, std::function<void(Problem::Fix)> perform, QWidget* parent)
      : StepPage(parent), setup_(setup) {
    setObjectName("folderStep");
    QVBoxLayout* col = Column(this);
    col->addWidget(
        new StepHeader("folder.badge.gearshape", "Let Vantrel see Safari's bookmarks",
                       "macOS protects Safari's folder. To let Vantrel read and update your Safari bookmarks, "
                       "choose that folder once.",
                       this));
    auto* hints = new QWidget(this);
    auto* hc = Column(hints, 8);
    hc->setContentsMargins(0, 4, 0, 4);
    // The hints take the normal text colour from the palette as it is at construction, so they
    // stand out from the secondary foot note below.
    hc->addWidget(
        SymbolLabel("1.circle", "Click Choose Safari Folder below.", hints, palette().color(QPalette::WindowText)));
    hc->addWidget(SymbolLabel("2.circle", "The “Safari” folder is already selected. Click Allow Access.", hints,
                              palette().color(QPalette::WindowText)));
    hc->addWidget(SymbolLabel("3.circle", "macOS remembers this, also after updates.", hints,
                              palette().color(QPalette::WindowText)));
    col->addWidget(hints);
    col->addWidget(
        new FootNote("Vantrel only uses Safari's bookmarks file. It never reads your history, Reading List or "
                     "open tabs, and it keeps a backup before every change.",
                     this));
    // This is the last use of perform, so it can be moved; the page keeps no copy for itself.
    error_ = new ErrorLine(setup, std::move(perform), this);
    col->addWidget(error_);
    skip_ = Button("Skip: I don't use Safari on this Mac", this);
    skip_->setObjectName("skipSafari");
    // Skipping goes through Start like choosing does, since it too is work handed to the model and
    // not a mere change of step.
    connect(skip_, &QPushButton::clicked, this, [this] { Start(setup_.SkipSafari()); });
    choose_ = new BusyButton("Choose Safari Folder…", this);
    forward_ = Forward(choose_);
    connect(choose_, &QPushButton::clicked, this, [this] { Start(setup_.ChooseFolder()); });
    ButtonRow(col, skip_, choose_);
    // Sets the first state of both buttons, and needs error_, skip_ and choose_ to exist already.
    Refresh();
  }
  void Refresh() override {
    error_->Refresh();
    // Both buttons are locked together while the setup is busy, so choosing and skipping cannot
    // overlap. The progress mark appears on the choose button only, whichever action made the
    // setup busy.
    skip_->setEnabled(!setup_.busy);
    choose_->setEnabled(!setup_.busy);
    choose_->setBusy(setup_.busy);
  }

 private:
  SetupModel& setup_;
  ErrorLine* error_;
  QPushButton* skip_;
  BusyButton* choose_;
};

}  // namespace

StepPage* NewFolderPage(SetupModel& setup, std::function<void(Problem::Fix)> perform, QWidget* parent) {
  return new FolderPage(setup, std::move(perform), parent);
}

}  // namespace vn::app::setupui
