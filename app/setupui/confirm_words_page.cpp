// Three of the words typed back, then the account is made.
#include <QFormLayout>
#include <QLineEdit>

#include "setupui/setup_kit.h"
#include "setupui/setup_pages.h"

namespace vn::app::setupui {

namespace {

// Shows one field for each index in checkIndices and keeps what is typed in the model's
// checkEntries, where entry i belongs to field i. Typing writes to the model and Refresh copies
// the model back into the fields, so the two directions must not set each other off.
class ConfirmWordsPage final : public StepPage {
 public:
  ConfirmWordsPage(SetupModel& setup, std::function<void(Problem::Fix)> perform, QWidget* parent)
      : StepPage(parent), setup_(setup) {
    setObjectName("confirmWordsStep");
    QVBoxLayout* col = Column(this);
    col->addWidget(new StepHeader("checkmark.seal.fill", "Check your words",
                                  "Type these three words from what you wrote down.", this));
    auto* fields = new QWidget(this);
    auto* form = new QFormLayout(fields);
    form->setContentsMargins(0, 6, 0, 6);
    form->setVerticalSpacing(10);
    form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    // The rows are built once from the indices as they stand now; Refresh updates the texts but
    // adds or removes no field.
    const std::vector<int>& idx = setup.checkIndices.get();
    for (size_t i = 0; i < idx.size(); i++) {
      auto* edit = new QLineEdit(fields);
      edit->setObjectName(QString("entry%1").arg(i));
      edit->setFixedWidth(220);
      edit->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
      // textEdited fires for the user's typing only, not for setText, so the texts Refresh fills
      // in do not come back through this handler.
      connect(edit, &QLineEdit::textEdited, this, [this, i](const QString& t) {
        std::vector<std::string> entries = setup_.checkEntries;
        // The list may be shorter than the number of fields. Typing "x" in the third field first,
        // with no entries yet, resizes it to 3 and stores "", "", "x".
        if (i >= entries.size()) entries.resize(i + 1);
        entries[i] = t.toStdString();
        setup_.checkEntries = entries;
        Refresh();
      });
      // Indices count from 0 and the labels from 1, so index 4 reads "Word 5". The widening comes
      // before the addition, so that adding 1 cannot overflow an int.
      form->addRow(PlainLabel("Word " + std::to_string(static_cast<int64_t>(idx[i]) + 1), fields), edit);
      edits_.push_back(edit);
    }
    col->addWidget(fields);
    error_ = new ErrorLine(setup, std::move(perform), this);
    col->addWidget(error_);
    QPushButton* again = Button("Show Words Again", this);
    again->setObjectName("showWordsAgain");
    connect(again, &QPushButton::clicked, this, [this] {
      // The error is cleared before the step changes, so that it does not follow the user back to
      // the words.
      setup_.ClearError();
      setup_.step = Step::kShowWords;
    });
    create_ = new BusyButton("Create Account", this);
    forward_ = Forward(create_);
    connect(create_, &QPushButton::clicked, this, [this] { Start(setup_.ConfirmAndCreate()); });
    ButtonRow(col, again, create_);
    Refresh();
  }
  void Refresh() override {
    const std::vector<std::string>& entries = setup_.checkEntries.get();
    for (size_t i = 0; i < edits_.size(); i++) {
      const QString want = QString::fromStdString(i < entries.size() ? entries[i] : "");
      // setText moves the cursor to the end, so it is called only when the text differs; otherwise
      // each keystroke in the middle of a word would lose its place. A missing entry counts as
      // empty.
      if (edits_[i]->text() != want) edits_[i]->setText(want);
    }
    error_->Refresh();
    create_->setBusy(setup_.busy);
    create_->setTitle(setup_.busy ? "Creating account…" : "Create Account");
    // Both conditions are needed: the entries must be ready, and no second creation may be started
    // while one is running.
    create_->setEnabled(setup_.ConfirmReady() && !setup_.busy);
  }

 private:
  SetupModel& setup_;
  std::vector<QLineEdit*> edits_;
  ErrorLine* error_;
  BusyButton* create_;
};

}  // namespace

StepPage* NewConfirmWordsPage(SetupModel& setup, std::function<void(Problem::Fix)> perform, QWidget* parent) {
  return new ConfirmWordsPage(setup, std::move(perform), parent);
}

}  // namespace vn::app::setupui
