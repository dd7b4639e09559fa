// The recovery words or code of an account to join, typed, pasted or read from a picture.
#include <QFontDatabase>
#include <QFrame>
#include <QPlainTextEdit>

#include "setup/recovery_text.h"
#include "setupui/setup_kit.h"
#include "setupui/setup_pages.h"

namespace vn::app::setupui {

namespace {

// Edits the model's joinText, which can change from three sides: typing in the editor, the photo
// button and a dropped picture. The last two write through a shared binding, and Refresh then
// brings the editor, the word count and the Continue button in line with the model.
class JoinPage final : public StepPage {
 public:
  JoinPage(SetupModel& setup, std::function<void(Problem::Fix)> perform, PicturePicker picker, QWidget* parent)
      : StepPage(parent), setup_(setup) {
    setObjectName("joinStep");
    QVBoxLayout* col = Column(this);
    col->addWidget(
        new StepHeader("person.badge.plus", "Join with your recovery words",
                       "Type or paste your 24 recovery words, or your recovery code. Text copied from a photo "
                       "is fine: numbered words are put in order. Or read them from a photo or screenshot "
                       "of the words or the QR code.",
                       this));
    auto* tile = new Tile(QColor(0, 0, 0, 10), 8, this, QColor(0, 0, 0, 26), 1);
    tile->setFixedHeight(130);
    auto* tl = Column(tile, 0);
    tl->setContentsMargins(8, 8, 8, 8);
    editor_ = new QPlainTextEdit(tile);
    editor_->setObjectName("joinEditor");
    editor_->setFrameShape(QFrame::NoFrame);
    editor_->viewport()->setAutoFillBackground(false);
    editor_->setAutoFillBackground(false);
    editor_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    editor_->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    editor_->setTabChangesFocus(true);
    tl->addWidget(editor_);
    col->addWidget(tile);
    // The binding captures the model and not the page, so a picture read that ends after the page
    // has gone can still deliver its text. The model must outlive such a read.
    TextBinding binding{[s = &setup_] { return s->joinText.get(); },
                        [s = &setup_](std::string t) { s->joinText = std::move(t); }};
    connect(editor_, &QPlainTextEdit::textChanged, this, [this] {
      // setPlainText emits textChanged too. Without this check the text put in by Refresh would be
      // written back to the model and start another Refresh inside the first.
      if (updating_) return;
      setup_.joinText = editor_->toPlainText().toStdString();
      Refresh();
    });
    auto* status = new QHBoxLayout();
    // The call also fills status_text_ and status_icon_, which Refresh uses later to change the
    // line without rebuilding it.
    status_ = SymbolLabel("circle.dashed", "", this, Secondary(), &status_text_, &status_icon_);
    status_->setObjectName("joinStatus");
    status_text_->setWordWrap(false);
    status->addWidget(status_);
    status->addStretch(1);
    // binding is passed by copy because the drop reader below needs it as well; picker has no
    // further use and is moved.
    photo_ = new ReadFromPhotoButton(binding, false, this, std::move(picker));
    status->addWidget(photo_);
    // A dropped picture is read by the button, so what it found (or not) is said beside it.
    dropper_ = DropReader::Install(editor_, binding, photo_);
    col->addLayout(status);
    error_ = new ErrorLine(setup, std::move(perform), this);
    col->addWidget(error_);
    QPushButton* back = Button("Back", this);
    back->setObjectName("back");
    connect(back, &QPushButton::clicked, this, [this] { setup_.Reset(); });
    forward_ = Forward(Button("Continue", this));
    connect(forward_, &QPushButton::clicked, this, [this] { setup_.WordsEntered(); });
    ButtonRow(col, back, forward_);
    Refresh();
  }
  void Refresh() override {
    const std::string& text = setup_.joinText.get();
    // Replacing the text resets the cursor and the undo history, so it is done only when the model
    // differs from what the editor shows.
    if (editor_->toPlainText().toStdString() != text) {
      updating_ = true;
      editor_->setPlainText(QString::fromStdString(text));
      updating_ = false;
    }
    // The text is parsed again only when it has changed. counted_ starts out empty, so an empty
    // text would look already counted on the first call; counted_once_ forces that first pass,
    // which puts "0 of 24 words" on the line.
    if (text != counted_ || !counted_once_) {
      counted_once_ = true;
      counted_ = text;
      has_code_ = recovery::Kit(text).has_value();
      // A recovery code takes precedence: once one is found the words are not counted, and words_
      // is 0.
      words_ = has_code_ ? 0 : recovery::Words(text).size();
      if (!has_code_ && words_ == 0) words_ = 0;
      if (has_code_) {
        status_text_->setText("Recovery code");
        status_icon_->setPixmap(SymbolPixmap("qrcode", 16, Secondary()));
      } else if (words_ == 24) {
        status_text_->setText("24 words");
        status_icon_->setPixmap(SymbolPixmap("checkmark.circle", 16, Secondary()));
      } else {
        // Seven words read "7 of 24 words". The count says nothing about whether the words are
        // valid.
        status_text_->setText(QString::fromStdString(std::to_string(words_) + " of 24 words"));
        status_icon_->setPixmap(SymbolPixmap("circle.dashed", 16, Secondary()));
      }
    }
    // One word is enough to enable Continue; the page does not insist on 24 and leaves the verdict
    // to WordsEntered. This runs on every Refresh, from the values kept by the last count.
    forward_->setEnabled(has_code_ || words_ > 0);
    error_->Refresh();
  }
  QPlainTextEdit* editor() const { return editor_; }

 private:
  SetupModel& setup_;
  QPlainTextEdit* editor_;
  DropReader* dropper_;
  QWidget* status_;
  QLabel* status_text_ = nullptr;
  QLabel* status_icon_ = nullptr;
  ReadFromPhotoButton* photo_;
  ErrorLine* error_;
  bool updating_ = false;
  bool counted_once_ = false;
  std::string counted_;
  bool has_code_ = false;
  size_t words_ = 0;
};

}  // namespace

StepPage* NewJoinPage(SetupModel& setup, std::function<void(Problem::Fix)> perform, PicturePicker picker,
                      QWidget* parent) {
  return new JoinPage(setup, std::move(perform), std::move(picker), parent);
}

}  // namespace vn::app::setupui
