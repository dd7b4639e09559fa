// What becomes of the bookmarks Safari has when this Mac joins: replaced or merged.
#include "setupui/setup_kit.h"
#include "setupui/setup_pages.h"

namespace vn::app::setupui {

namespace {

// One card of the join choice.
class OptionCard final : public CardButton {
 public:
  // The card stores which choice it stands for but not whether it is selected: that is worked out
  // from the model's joinChoice whenever it is asked for. Two cards with different choices can
  // therefore never both be selected.
  OptionCard(SetupModel& setup, SetupModel::JoinChoice choice, const std::string& symbol, const std::string& title,
             std::optional<std::string> badge, const std::string& detail, QWidget* parent)
      : CardButton(parent), setup_(setup), choice_(choice) {
    setAccessibleName(QString::fromStdString(title));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(12);
    mark_ = Passive(new QLabel(this));
    row->addWidget(mark_, 0, Qt::AlignTop);
    auto* icon = Passive(new QLabel(this));
    icon->setPixmap(SymbolPixmap(symbol, 22, palette().color(QPalette::WindowText)));
    icon->setFixedWidth(30);
    icon->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    row->addWidget(icon, 0, Qt::AlignTop);
    auto* col = new QVBoxLayout();
    col->setSpacing(3);
    auto* head = new QHBoxLayout();
    head->setSpacing(6);
    QLabel* t = Passive(PlainLabel(title, this));
    // Keeps the label's own size and changes only the weight.
    SetPointSize(t, t->font().pointSizeF(), true);
    t->setWordWrap(true);  // beside its badge, a long title takes a second line
    head->addWidget(t);
    // A card without a badge gets no label at all, so the title has the row to itself.
    if (badge) {
      QLabel* b = Passive(PlainLabel(*badge, this));
      b->setObjectName("badge");
      b->setStyleSheet("QLabel { border: 1px solid rgba(0,0,0,84); border-radius: 8px; padding: 1px 6px; }");
      // The size follows the card's font: at 13 points the badge is set in 11.05.
      SetPointSize(b, font().pointSizeF() * 0.85, true);
      head->addWidget(b);
    }
    // Takes up the spare width, so the badge stays next to the title instead of drifting to the
    // right edge.
    head->addStretch(1);
    col->addLayout(head);
    detail_ = Passive(SecondaryLabel(detail, this));
    detail_->setObjectName("detail");
    col->addWidget(detail_);
    row->addLayout(col, 1);
    connect(this, &QAbstractButton::clicked, this, [this] {
      // A click writes the choice to the model and nothing else; the card's look follows at its
      // next Refresh. Clicking the selected card again writes nothing, so it cannot be used to
      // deselect.
      if (setup_.joinChoice != choice_) setup_.joinChoice = choice_;
    });
    Refresh();
  }
  void Refresh() {
    const bool selected = setup_.joinChoice == choice_;
    const QColor accent = brand::Blue();
    mark_->setPixmap(SymbolPixmap(selected ? "checkmark.circle.fill" : "circle", 18, selected ? accent : Secondary()));
    // The border width passed is 2 in both states and only its colour turns transparent, so
    // selecting a card does not call for a different width. The fill goes from an alpha of 9 to 20
    // out of 255.
    setLook(QColor(0, 0, 0, selected ? 20 : 9), selected ? accent : Qt::transparent, 2);
    // Locked while the setup is busy, so the choice cannot be switched under a join that is
    // already running.
    setEnabled(!setup_.busy);
    // The selection is otherwise shown only by colour and a picture, so it is put into words for a
    // screen reader.
    setAccessibleDescription(selected ? "selected" : "");
  }
  bool selected() const { return setup_.joinChoice == choice_; }
  QLabel* detail() const { return detail_; }

 private:
  SetupModel& setup_;
  SetupModel::JoinChoice choice_;
  QLabel* mark_;
  QLabel* detail_;
};

// Two cards write one value, joinChoice, and the join button names what that value will do. The
// cards know nothing of each other; the page's Refresh brings both in line with the model, then
// the error and the button.
class JoinChoicePage final : public StepPage {
 public:
  JoinChoicePage(SetupModel& setup, std::function<void(Problem::Fix)> perform, QWidget* parent)
      : StepPage(parent), setup_(setup) {
    setObjectName("joinChoiceStep");
    // Worked out once, so the heading and the merge card name the same number for as long as the
    // page exists.
    const std::string count = BookmarkCount(setup.safariBookmarks);
    QVBoxLayout* col = Column(this);
    col->addWidget(new StepHeader("questionmark.folder", "Safari already has " + count,
                                  "What should happen to them when this Mac joins your Vantrel account?", this));
    replace_ = new OptionCard(setup, SetupModel::JoinChoice::kReplace, "arrow.triangle.swap",
                              "Replace them with my Vantrel bookmarks", std::string("Recommended"),
                              "Safari ends up showing exactly what your other browsers have. Safari's bookmarks that "
                              "aren't in your account are removed from Safari (Vantrel keeps a backup and asks before "
                              "removing any).",
                              this);
    replace_->setObjectName("replaceOption");
    col->addWidget(replace_);
    // The only other choice offered. It passes no badge, which leaves the recommendation to the
    // card above.
    merge_ =
        new OptionCard(setup, SetupModel::JoinChoice::kMerge, "arrow.triangle.merge", "Merge them in", std::nullopt,
                       "Keep Safari's " + count +
                           " and add your Vantrel bookmarks. Safari's extra bookmarks go to your other browsers too.",
                       this);
    merge_->setObjectName("mergeOption");
    col->addWidget(merge_);
    // Shown for either choice, because it concerns where the result ends up and not which card is
    // selected.
    if (setup.iCloud) {
      QWidget* note =
          SymbolLabel("iphone.and.ipad",
                      "iCloud Bookmarks is on, so Safari on your iPhone and iPad follows this choice too.", this);
      note->setObjectName("iCloudNote");
      col->addWidget(note);
    }
    error_ = new ErrorLine(setup, std::move(perform), this);
    col->addWidget(error_);
    QPushButton* back = Button("Back", this);
    back->setObjectName("back");
    connect(back, &QPushButton::clicked, this, [this] {
      // Clears the error first, so that a failed join is not still reported on the step the user
      // returns to.
      setup_.ClearError();
      if (setup_.step != Step::kJoin) setup_.step = Step::kJoin;
    });
    // This title is only a starting value; the Refresh at the end of the constructor sets the one
    // that fits the current choice.
    join_ = new BusyButton("Join and Replace", this);
    forward_ = Forward(join_);
    connect(join_, &QPushButton::clicked, this, [this] { Start(setup_.Join()); });
    ButtonRow(col, back, join_);
    Refresh();
  }
  void Refresh() override {
    // Both cards must be refreshed together: when the choice moves, one gains the mark and the
    // other has to lose it.
    replace_->Refresh();
    merge_->Refresh();
    error_->Refresh();
    join_->setBusy(setup_.busy);
    // Busy wins over the choice. Otherwise only kMerge gives "Join and Merge", and any other value
    // falls to "Join and Replace", so a further choice would need its own case here.
    join_->setTitle(
        setup_.busy ? "Joining…"
                    : (setup_.joinChoice == SetupModel::JoinChoice::kMerge ? "Join and Merge" : "Join and Replace"));
    join_->setEnabled(!setup_.busy);
  }

 private:
  SetupModel& setup_;
  OptionCard* replace_;
  OptionCard* merge_;
  ErrorLine* error_;
  BusyButton* join_;
};

}  // namespace

StepPage* NewJoinChoicePage(SetupModel& setup, std::function<void(Problem::Fix)> perform, QWidget* parent) {
  return new JoinChoicePage(setup, std::move(perform), parent);
}

}  // namespace vn::app::setupui
