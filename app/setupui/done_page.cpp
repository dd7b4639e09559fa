// The summary at the end.
#include "setupui/setup_kit.h"
#include "setupui/setup_pages.h"

namespace vn::app::setupui {

namespace {

// A closing page whose whole content is settled in the constructor from the model's state at that
// moment. Its one button hands over to the model's Finish, so the model must outlive the page.
class DonePage final : public StepPage {
 public:
  DonePage(SetupModel& setup, QWidget* parent) : StepPage(parent), setup_(setup) {
    setObjectName("doneStep");
    QVBoxLayout* col = Column(this);
    auto* top = new QWidget(this);
    auto* tc = Column(top, 12);
    auto* mark = new QLabel(top);
    mark->setPixmap(SymbolPixmap("checkmark.circle.fill", 56, QColor(52, 199, 89)));
    // The mark is a bare picture, so a screen reader needs this name to have something to say.
    mark->setAccessibleName("Done");
    tc->addWidget(mark, 0, Qt::AlignHCenter);
    QLabel* title = PlainLabel("You're all set", top);
    SetPointSize(title, 20, true);
    tc->addWidget(title, 0, Qt::AlignHCenter);
    QLabel* summary = SecondaryLabel(DoneSummary(setup), top);
    summary->setObjectName("summary");
    summary->setAlignment(Qt::AlignHCenter);
    tc->addWidget(summary);
    // Without iCloud the note is left out altogether, not hidden, so it takes up no room in the
    // column.
    if (setup.iCloud) {
      // A missing automation result counts the same as a failed one: the longer sentence is
      // chosen, which promises the change only for Safari's next sync.
      const bool ok = setup.automation.get() && setup.automation.get()->kind == TriggerResult::Case::kOk;
      tc->addSpacing(4);
      QLabel* text = nullptr;
      QWidget* note =
          SymbolLabel("iphone.and.ipad",
                      ok ? "Changes also reach Safari on your iPhone and iPad through iCloud."
                         : "Changes also reach Safari on your iPhone and iPad through iCloud, the next time "
                           "Safari syncs.",
                      top, Secondary(), &text, nullptr, /*centred=*/true);
      note->setObjectName("iCloudNote");
      tc->addWidget(note);
    }
    tc->addSpacing(8);
    QLabel* menu = SecondaryLabel("Vantrel lives in the menu bar. Click its icon to sync or check on it.", top);
    menu->setAlignment(Qt::AlignHCenter);
    tc->addWidget(menu);
    col->addWidget(top);
    forward_ = Forward(Button("Done", this));
    connect(forward_, &QPushButton::clicked, this, [this] { setup_.Finish(); });
    // nullptr stands in the place where the other pages pass their back or skip button; this page
    // offers no way back.
    ButtonRow(col, nullptr, forward_);
  }
  // Empty because nothing here follows the model after construction; a text that should react to
  // later changes would have to be kept in a field and updated here.
  void Refresh() override {}

 private:
  SetupModel& setup_;
};

}  // namespace

StepPage* NewDonePage(SetupModel& setup, QWidget* parent) { return new DonePage(setup, parent); }

}  // namespace vn::app::setupui
