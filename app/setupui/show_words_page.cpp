// A new account's 24 recovery words, to write down.
#include <QCheckBox>
#include <QFontDatabase>
#include <QGridLayout>

#include "setupui/recovery_copy.h"
#include "setupui/setup_kit.h"
#include "setupui/setup_pages.h"

namespace vn::app::setupui {

namespace {

// Lays out the words once, in the constructor, and afterwards follows a single model value,
// wroteDown. The checkbox writes it, and Refresh reads it back into the checkbox and the forward
// button. A changed word list alters SetupView's page key, so the page is built anew and the grid
// never needs updating.
class ShowWordsPage final : public StepPage {
 public:
  ShowWordsPage(SetupModel& setup, QWidget* parent) : StepPage(parent), setup_(setup) {
    setObjectName("showWordsStep");
    QVBoxLayout* col = Column(this);
    col->addWidget(new StepHeader("key.fill", "Your 24 recovery words",
                                  "Write them down in order and keep them somewhere safe. You need them to add another "
                                  "browser or device, and Vantrel can't recover them for you.",
                                  this));
    auto* grid_tile = new Tile(QColor(0, 0, 0, 10), 10, this);
    grid_tile->setObjectName("wordGrid");
    auto* grid = new QGridLayout(grid_tile);
    grid->setContentsMargins(14, 14, 14, 14);
    grid->setVerticalSpacing(8);
    grid->setHorizontalSpacing(8);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    const std::vector<std::string>& words = setup.words.get();
    for (size_t i = 0; i < words.size(); i++) {
      auto* cell = new QWidget(grid_tile);
      auto* row = new QHBoxLayout(cell);
      row->setContentsMargins(0, 0, 0, 0);
      row->setSpacing(6);
      QLabel* n = SecondaryLabel(std::to_string(i + 1) + ".", cell);
      n->setWordWrap(false);
      // A fixed width with right alignment lines up the dots of one-digit and two-digit numbers,
      // and starts the words of a column at the same place.
      n->setFixedWidth(24);
      n->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
      row->addWidget(n);
      QLabel* w = PlainLabel(words[i], cell);
      w->setObjectName("word");
      w->setFont(mono);
      // Keeps the words from being selected in the grid with mouse or keyboard.
      w->setTextInteractionFlags(Qt::NoTextInteraction);
      row->addWidget(w, 1);
      // Words run across, four to a row: index 5, numbered 6, lands in row 1, column 1, and 24
      // words fill six rows.
      grid->addWidget(cell, static_cast<int>(i / 4), static_cast<int>(i % 4), Qt::AlignLeft);
    }
    // Equal stretch makes the columns share the width evenly, whatever the lengths of their words.
    for (int c = 0; c < 4; c++) grid->setColumnStretch(c, 1);
    col->addWidget(grid_tile);
    col->addWidget(new RecoveryCopyRow(setup.words, setup.kit, this));
    col->addWidget(new Banner({"Anyone with these words can read your bookmarks.",
                               std::string("Don't store them in a screenshot or an email."), "lock.fill",
                               QColor(0, 122, 255), std::nullopt, nullptr},
                              this));
    wrote_ = new QCheckBox("I've written down all 24 words", this);
    wrote_->setObjectName("wroteDown");
    connect(wrote_, &QCheckBox::toggled, this, [this](bool on) { setup_.wroteDown = on; });
    col->addWidget(wrote_);
    QPushButton* back = Button("Back", this);
    back->setObjectName("back");
    connect(back, &QPushButton::clicked, this, [this] { setup_.Reset(); });
    forward_ = Forward(Button("Continue", this));
    connect(forward_, &QPushButton::clicked, this, [this] { setup_.ToConfirm(); });
    ButtonRow(col, back, forward_);
    // Sets the first state from the model. It must come after wrote_ and forward_ are assigned,
    // since Refresh uses both.
    Refresh();
  }
  void Refresh() override {
    // When the two differ, the model's value wins. setChecked then emits toggled, which writes the
    // same value back, and the exchange ends there.
    if (wrote_->isChecked() != setup_.wroteDown.get()) wrote_->setChecked(setup_.wroteDown);
    forward_->setEnabled(setup_.wroteDown);
  }

 private:
  SetupModel& setup_;
  QCheckBox* wrote_;
};

}  // namespace

StepPage* NewShowWordsPage(SetupModel& setup, QWidget* parent) { return new ShowWordsPage(setup, parent); }

}  // namespace vn::app::setupui
