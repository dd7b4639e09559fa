#include "setup/ui/setup_view.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>

#include "runtime/main_executor.h"
#include "setup/recovery_text.h"
#include "setup/ui/recovery_copy.h"
#include "setup/ui/setup_parts.h"

namespace vn::app {

using Step = SetupModel::Step;

namespace setupui {

using Step = SetupModel::Step;

std::string BookmarkCount(int64_t n) { return n == 1 ? "1 bookmark" : std::to_string(n) + " bookmarks"; }

std::string DoneSummary(const SetupModel& setup) {
  if (setup.safariSkipped) {
    return "Vantrel is set up on this Mac without Safari's bookmarks. To keep passwords in step, open Vantrel from the "
           "menu bar and choose Add Source. You can turn Safari on there too.";
  }
  if (setup.mode == SetupModel::Mode::kJoin) {
    return setup.replaced
               ? "This Mac's Safari is now part of your Vantrel account. Vantrel asks you once more, then "
                 "Safari shows your Vantrel bookmarks."
               : "This Mac's Safari is now part of your Vantrel account. Safari's bookmarks and your Vantrel "
                 "bookmarks merge in the first sync.";
  }
  return "Your Vantrel account is ready, with Safari's bookmarks in it. Add your other browsers with the same 24 "
         "words.";
}

namespace {

// Starts a model operation in a task on the main thread; the view neither waits for it nor
// cancels it.
void Start(Async<void> op) { Spawn(*MainExecutor::Shared(), std::move(op)); }

QVBoxLayout* Column(QWidget* w, int spacing = SetupView::kSpacing) {
  auto* col = new QVBoxLayout(w);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(spacing);
  return col;
}

// A wrapping label that asks for the width of its text on one line, so that a layout gives it
// that much when there is room, and fewer (with more lines) when there is not.
class OneLineFirstLabel final : public QLabel {
 public:
  using QLabel::QLabel;
  QSize sizeHint() const override {
    const int width = fontMetrics().horizontalAdvance(text()) + 2 * margin() + 2 * frameWidth() + 1;
    return {width, heightForWidth(width)};
  }
};

// A label with a symbol before it, across the full width; `centred`: the pair in the middle (the
// text still wraps when the width runs out, and gets the height its lines need).
QWidget* SymbolLabel(const std::string& symbol, const std::string& text, QWidget* parent, QColor ink = Secondary(),
                     QLabel** textOut = nullptr, QLabel** iconOut = nullptr, bool centred = false) {
  auto* w = new QWidget(parent);
  auto* row = new QHBoxLayout(w);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  if (centred) row->addStretch(1);
  auto* icon = new QLabel(w);
  icon->setPixmap(SymbolPixmap(symbol, 16, ink));
  row->addWidget(icon, 0, Qt::AlignTop);
  QLabel* label = centred ? new OneLineFirstLabel(w) : SecondaryLabel(text, w);
  if (centred) {
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setText(QString::fromStdString(text));
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, Secondary());
    label->setPalette(p);
  }
  row->addWidget(label, centred ? 0 : 1);
  if (centred) row->addStretch(1);
  if (textOut) *textOut = label;
  if (iconOut) *iconOut = icon;
  return w;
}

// A card that acts as one button: the whole padded area takes the click.
class CardButton : public QAbstractButton {
 public:
  explicit CardButton(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  }
  void setLook(QColor fill, QColor border, int borderWidth) {
    fill_ = fill;
    border_ = border;
    border_width_ = borderWidth;
    update();
  }
  QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(100, 40); }
  QSize minimumSizeHint() const override { return layout() ? layout()->minimumSize() : QSize(); }
  bool hasHeightForWidth() const override { return layout() && layout()->hasHeightForWidth(); }
  int heightForWidth(int w) const override { return layout() ? layout()->totalHeightForWidth(w) : -1; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    const qreal inset = border_width_ / 2.0;
    path.addRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), 10, 10);
    QColor fill = fill_;
    if (!isEnabled()) fill.setAlpha(fill.alpha() / 2);
    p.fillPath(path, fill);
    if (border_width_ > 0 && border_.alpha() > 0) {
      p.setPen(QPen(border_, border_width_));
      p.drawPath(path);
    }
  }

 private:
  QColor fill_ = QColor(0, 0, 0, 13);
  QColor border_ = Qt::transparent;
  int border_width_ = 0;
};

QLabel* Passive(QLabel* l) {
  l->setAttribute(Qt::WA_TransparentForMouseEvents);
  return l;
}

// A welcome choice: symbol, title and detail, and a chevron.
CardButton* Choice(const std::string& symbol, const std::string& title, const std::string& detail, QWidget* parent) {
  auto* card = new CardButton(parent);
  card->setAccessibleName(QString::fromStdString(title));
  auto* row = new QHBoxLayout(card);
  row->setContentsMargins(12, 12, 12, 12);
  row->setSpacing(12);
  auto* icon = Passive(new QLabel(card));
  icon->setPixmap(SymbolPixmap(symbol, 22, brand::Blue()));
  icon->setFixedWidth(32);
  icon->setAlignment(Qt::AlignCenter);
  row->addWidget(icon);
  auto* col = new QVBoxLayout();
  col->setSpacing(2);
  QLabel* t = Passive(PlainLabel(title, card));
  SetPointSize(t, t->font().pointSizeF(), true);
  col->addWidget(t);
  QLabel* d = Passive(SecondaryLabel(detail, card));
  col->addWidget(d);
  row->addLayout(col, 1);
  auto* chevron = Passive(PlainLabel("›", card));
  QPalette p = chevron->palette();
  p.setColor(QPalette::WindowText, Secondary());
  chevron->setPalette(p);
  row->addWidget(chevron);
  card->setLook(QColor(0, 0, 0, 13), Qt::transparent, 0);
  return card;
}

// The error line: nothing without an error; otherwise the orange banner with the button its
// fix (or the refused words) calls for.
class ErrorLine final : public QWidget {
 public:
  ErrorLine(SetupModel& setup, std::function<void(Problem::Fix)> perform, QWidget* parent)
      : QWidget(parent), setup_(setup), perform_(std::move(perform)) {
    setObjectName("errorLine");
    Column(this, 0);
    Refresh();
  }
  void Refresh() {
    const auto key =
        std::make_tuple(setup_.error.get(), setup_.errorFix.get(), setup_.wordsRefused.get(), setup_.storeRetry.get());
    if (banner_ && key == shown_) return;
    shown_ = key;
    delete banner_;
    banner_ = nullptr;
    setVisible(setup_.error.get().has_value());
    if (!setup_.error.get()) return;
    Banner::Content c;
    c.message = *setup_.error.get();
    c.symbol = "exclamationmark.triangle.fill";
    c.tint = Orange();
    if (const auto fix = setup_.errorFix.get()) {
      c.actionTitle = Problem::FixTitle(*fix);
      c.action = [perform = perform_, f = *fix] {
        if (perform) perform(f);
      };
    } else if (setup_.wordsRefused) {
      c.actionTitle = "Edit Recovery Words";
      c.action = [s = &setup_] {
        s->ClearError();
        s->step = Step::kJoin;
      };
    } else if (setup_.storeRetry) {
      // The account exists; only this computer's key is still to be kept.
      c.actionTitle = "Try Again";
      c.action = [s = &setup_] { Start(s->RetryStore()); };
    }
    banner_ = new Banner(std::move(c), this);
    layout()->addWidget(banner_);
  }
  Banner* banner() const { return banner_; }

 private:
  SetupModel& setup_;
  std::function<void(Problem::Fix)> perform_;
  Banner* banner_ = nullptr;
  std::tuple<std::optional<std::string>, std::optional<Problem::Fix>, bool, bool> shown_;
};

// The notice after this Mac left its account with passwords removed.
class LeaveNotes final : public QWidget {
 public:
  LeaveNotes(AppModel& app, QWidget* parent) : QWidget(parent), app_(app) {
    setObjectName("leaveNotes");
    Column(this, 0);
    Refresh();
  }
  void Refresh() {
    const std::vector<std::string>& notes = app_.leaveNotes.get();
    if (notes == shown_ && (banner_ != nullptr) == !notes.empty()) return;
    shown_ = notes;
    delete banner_;
    banner_ = nullptr;
    setVisible(!notes.empty());
    if (notes.empty()) return;
    Banner::Content c;
    c.message = std::string("Vantrel Passwords was removed from this Mac, ") +
                (notes.size() == 1 ? "with one exception" : "with some exceptions");
    std::string detail;
    for (const std::string& n : notes) detail += (detail.empty() ? "" : "\n\n") + n;
    c.detail = detail;
    c.symbol = "info.circle.fill";
    c.tint = Secondary();
    c.actionTitle = "OK";
    c.action = [a = &app_] { a->leaveNotes = std::vector<std::string>{}; };
    banner_ = new Banner(std::move(c), this);
    layout()->addWidget(banner_);
  }

 private:
  AppModel& app_;
  Banner* banner_ = nullptr;
  std::vector<std::string> shown_;
};

// The row of buttons at the bottom: [left] flexible space [right].
QHBoxLayout* ButtonRow(QVBoxLayout* col, QWidget* left, QWidget* right) {
  col->addStretch(1);
  auto* row = new QHBoxLayout();
  row->setSpacing(8);
  if (left) row->addWidget(left);
  row->addStretch(1);
  if (right) row->addWidget(right);
  col->addLayout(row);
  return row;
}

QPushButton* Forward(QPushButton* b) {
  b->setDefault(true);
  b->setObjectName("forward");
  return b;
}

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
    error_ = new ErrorLine(setup, std::move(perform), this);
    col->addWidget(error_);
    create_ = Choice("sparkles", "Start a new Vantrel account",
                     "You'll get 24 recovery words. They are the only key to your account.", this);
    create_->setObjectName("startNew");
    connect(create_, &QAbstractButton::clicked, this, [this] { Start(setup_.StartNew()); });
    col->addWidget(create_);
    join_ = Choice("person.badge.plus", "I already use Vantrel",
                   "Add this Mac with the 24 recovery words from your other browser.", this);
    join_->setObjectName("startJoin");
    connect(join_, &QAbstractButton::clicked, this, [this] { setup_.StartJoin(); });
    col->addWidget(join_);
    col->addStretch(1);
    Refresh();
  }
  void Refresh() override {
    notes_->Refresh();
    error_->Refresh();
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
      n->setFixedWidth(24);
      n->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
      row->addWidget(n);
      QLabel* w = PlainLabel(words[i], cell);
      w->setObjectName("word");
      w->setFont(mono);
      w->setTextInteractionFlags(Qt::NoTextInteraction);
      row->addWidget(w, 1);
      grid->addWidget(cell, static_cast<int>(i / 4), static_cast<int>(i % 4), Qt::AlignLeft);
    }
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
    Refresh();
  }
  void Refresh() override {
    if (wrote_->isChecked() != setup_.wroteDown.get()) wrote_->setChecked(setup_.wroteDown);
    forward_->setEnabled(setup_.wroteDown);
  }

 private:
  SetupModel& setup_;
  QCheckBox* wrote_;
};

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
    const std::vector<int>& idx = setup.checkIndices.get();
    for (size_t i = 0; i < idx.size(); i++) {
      auto* edit = new QLineEdit(fields);
      edit->setObjectName(QString("entry%1").arg(i));
      edit->setFixedWidth(220);
      edit->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
      connect(edit, &QLineEdit::textEdited, this, [this, i](const QString& t) {
        std::vector<std::string> entries = setup_.checkEntries;
        if (i >= entries.size()) entries.resize(i + 1);
        entries[i] = t.toStdString();
        setup_.checkEntries = entries;
        Refresh();
      });
      form->addRow(PlainLabel("Word " + std::to_string(static_cast<int64_t>(idx[i]) + 1), fields), edit);
      edits_.push_back(edit);
    }
    col->addWidget(fields);
    error_ = new ErrorLine(setup, std::move(perform), this);
    col->addWidget(error_);
    QPushButton* again = Button("Show Words Again", this);
    again->setObjectName("showWordsAgain");
    connect(again, &QPushButton::clicked, this, [this] {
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
      if (edits_[i]->text() != want) edits_[i]->setText(want);
    }
    error_->Refresh();
    create_->setBusy(setup_.busy);
    create_->setTitle(setup_.busy ? "Creating account…" : "Create Account");
    create_->setEnabled(setup_.ConfirmReady() && !setup_.busy);
  }

 private:
  SetupModel& setup_;
  std::vector<QLineEdit*> edits_;
  ErrorLine* error_;
  BusyButton* create_;
};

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
    TextBinding binding{[s = &setup_] { return s->joinText.get(); },
                        [s = &setup_](std::string t) { s->joinText = std::move(t); }};
    connect(editor_, &QPlainTextEdit::textChanged, this, [this] {
      if (updating_) return;
      setup_.joinText = editor_->toPlainText().toStdString();
      Refresh();
    });
    auto* status = new QHBoxLayout();
    status_ = SymbolLabel("circle.dashed", "", this, Secondary(), &status_text_, &status_icon_);
    status_->setObjectName("joinStatus");
    status_text_->setWordWrap(false);
    status->addWidget(status_);
    status->addStretch(1);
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
    if (editor_->toPlainText().toStdString() != text) {
      updating_ = true;
      editor_->setPlainText(QString::fromStdString(text));
      updating_ = false;
    }
    if (text != counted_ || !counted_once_) {
      counted_once_ = true;
      counted_ = text;
      has_code_ = recovery::Kit(text).has_value();
      words_ = has_code_ ? 0 : recovery::Words(text).size();
      if (!has_code_ && words_ == 0) words_ = 0;
      if (has_code_) {
        status_text_->setText("Recovery code");
        status_icon_->setPixmap(SymbolPixmap("qrcode", 16, Secondary()));
      } else if (words_ == 24) {
        status_text_->setText("24 words");
        status_icon_->setPixmap(SymbolPixmap("checkmark.circle", 16, Secondary()));
      } else {
        status_text_->setText(QString::fromStdString(std::to_string(words_) + " of 24 words"));
        status_icon_->setPixmap(SymbolPixmap("circle.dashed", 16, Secondary()));
      }
    }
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
    error_ = new ErrorLine(setup, std::move(perform), this);
    col->addWidget(error_);
    skip_ = Button("Skip: I don't use Safari on this Mac", this);
    skip_->setObjectName("skipSafari");
    connect(skip_, &QPushButton::clicked, this, [this] { Start(setup_.SkipSafari()); });
    choose_ = new BusyButton("Choose Safari Folder…", this);
    forward_ = Forward(choose_);
    connect(choose_, &QPushButton::clicked, this, [this] { Start(setup_.ChooseFolder()); });
    ButtonRow(col, skip_, choose_);
    Refresh();
  }
  void Refresh() override {
    error_->Refresh();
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

// One card of the join choice.
class OptionCard final : public CardButton {
 public:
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
    SetPointSize(t, t->font().pointSizeF(), true);
    head->addWidget(t);
    if (badge) {
      QLabel* b = Passive(PlainLabel(*badge, this));
      b->setObjectName("badge");
      b->setStyleSheet("QLabel { border: 1px solid rgba(0,0,0,84); border-radius: 8px; padding: 1px 6px; }");
      SetPointSize(b, font().pointSizeF() * 0.85, true);
      head->addWidget(b);
    }
    head->addStretch(1);
    col->addLayout(head);
    detail_ = Passive(SecondaryLabel(detail, this));
    detail_->setObjectName("detail");
    col->addWidget(detail_);
    row->addLayout(col, 1);
    connect(this, &QAbstractButton::clicked, this, [this] {
      if (setup_.joinChoice != choice_) setup_.joinChoice = choice_;
    });
    Refresh();
  }
  void Refresh() {
    const bool selected = setup_.joinChoice == choice_;
    const QColor accent = brand::Blue();
    mark_->setPixmap(SymbolPixmap(selected ? "checkmark.circle.fill" : "circle", 18, selected ? accent : Secondary()));
    setLook(QColor(0, 0, 0, selected ? 20 : 9), selected ? accent : Qt::transparent, 2);
    setEnabled(!setup_.busy);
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

class JoinChoicePage final : public StepPage {
 public:
  JoinChoicePage(SetupModel& setup, std::function<void(Problem::Fix)> perform, QWidget* parent)
      : StepPage(parent), setup_(setup) {
    setObjectName("joinChoiceStep");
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
    merge_ =
        new OptionCard(setup, SetupModel::JoinChoice::kMerge, "arrow.triangle.merge", "Merge them in", std::nullopt,
                       "Keep Safari's " + count +
                           " and add your Vantrel bookmarks. Safari's extra bookmarks go to your other browsers too.",
                       this);
    merge_->setObjectName("mergeOption");
    col->addWidget(merge_);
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
      setup_.ClearError();
      if (setup_.step != Step::kJoin) setup_.step = Step::kJoin;
    });
    join_ = new BusyButton("Join and Replace", this);
    forward_ = Forward(join_);
    connect(join_, &QPushButton::clicked, this, [this] { Start(setup_.Join()); });
    ButtonRow(col, back, join_);
    Refresh();
  }
  void Refresh() override {
    replace_->Refresh();
    merge_->Refresh();
    error_->Refresh();
    join_->setBusy(setup_.busy);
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

class AllowPage final : public StepPage {
 public:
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
      if (setup_.step != Step::kDone) setup_.step = Step::kDone;
    });
    allow_ = new BusyButton("Allow Vantrel to Update Safari", this);
    forward_ = Forward(allow_);
    connect(allow_, &QPushButton::clicked, this, [this] { Start(setup_.AllowSafari()); });
    ButtonRow(col_, skip, allow_);
    Refresh();
  }
  void Refresh() override {
    const bool denied = setup_.automation.get() && setup_.automation.get()->kind == TriggerResult::Case::kDenied;
    denied_->setVisible(denied);
    error_->Refresh();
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

class DonePage final : public StepPage {
 public:
  DonePage(SetupModel& setup, QWidget* parent) : StepPage(parent), setup_(setup) {
    setObjectName("doneStep");
    QVBoxLayout* col = Column(this);
    auto* top = new QWidget(this);
    auto* tc = Column(top, 12);
    auto* mark = new QLabel(top);
    mark->setPixmap(SymbolPixmap("checkmark.circle.fill", 56, QColor(52, 199, 89)));
    mark->setAccessibleName("Done");
    tc->addWidget(mark, 0, Qt::AlignHCenter);
    QLabel* title = PlainLabel("You're all set", top);
    SetPointSize(title, 20, true);
    tc->addWidget(title, 0, Qt::AlignHCenter);
    QLabel* summary = SecondaryLabel(DoneSummary(setup), top);
    summary->setObjectName("summary");
    summary->setAlignment(Qt::AlignHCenter);
    tc->addWidget(summary);
    if (setup.iCloud) {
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
    ButtonRow(col, nullptr, forward_);
  }
  void Refresh() override {}

 private:
  SetupModel& setup_;
};

}  // namespace

}  // namespace setupui

SetupView::SetupView(SetupModel& setup, Hooks hooks, QWidget* parent)
    : QWidget(parent), setup_(setup), hooks_(std::move(hooks)) {
  setObjectName("setupView");
  setAccessibleName("Set Up Vantrel");
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
  column_->setSpacing(kSpacing);
  setFixedWidth(kWidth);
  setMinimumHeight(kMinHeight);
  setup_.changes.OnChanged([this, alive = alive_] {
    if (*alive) Refresh();
  });
  setup_.app().changes.OnChanged([this, alive = alive_] {
    if (*alive && page_) page_->Refresh();
  });
  shown_ = setup_.step;
  key_ = PageKey();
  page_ = MakePage(shown_);
  column_->addWidget(page_);
}

SetupView::~SetupView() { *alive_ = false; }

setupui::StepPage* SetupView::MakePage(SetupModel::Step step) {
  using namespace setupui;
  switch (step) {
    case Step::kWelcome:
      return new WelcomePage(setup_, hooks_.perform, this);
    case Step::kShowWords:
      return new ShowWordsPage(setup_, this);
    case Step::kConfirmWords:
      return new ConfirmWordsPage(setup_, hooks_.perform, this);
    case Step::kJoin:
      return new JoinPage(setup_, hooks_.perform, hooks_.picker, this);
    case Step::kFolder:
      return new FolderPage(setup_, hooks_.perform, this);
    case Step::kJoinChoice:
      return new JoinChoicePage(setup_, hooks_.perform, this);
    case Step::kAllow:
      return new AllowPage(setup_, hooks_.perform, this);
    case Step::kDone:
      return new DonePage(setup_, this);
  }
  return new DonePage(setup_, this);
}

// What a step's page is built from; the page is built again when it changes.
std::string SetupView::PageKey() const {
  const SetupModel& s = setup_;
  std::string key = std::to_string(static_cast<int>(s.step.get()));
  switch (s.step.get()) {
    case Step::kShowWords:
      for (const auto& w : s.words.get()) key += " " + w;
      key += "|" + s.kit.get().value_or("");
      break;
    case Step::kConfirmWords:
      for (int i : s.checkIndices.get()) key += " " + std::to_string(i);
      break;
    case Step::kJoinChoice:
      key += " " + std::to_string(s.safariBookmarks.get()) + (s.iCloud ? " icloud" : "");
      break;
    case Step::kDone:
      key += setupui::DoneSummary(s) + (s.iCloud ? " icloud" : "") +
             (s.automation.get() && s.automation.get()->kind == TriggerResult::Case::kOk ? " ok" : "");
      break;
    default:
      break;
  }
  return key;
}

void SetupView::Refresh() {
  if (setup_.step.get() == shown_ && page_ != nullptr && PageKey() == key_) {
    page_->Refresh();
    return;
  }
  shown_ = setup_.step;
  key_ = PageKey();
  setupui::StepPage* next = MakePage(shown_);
  if (page_ != nullptr) {
    delete column_->replaceWidget(page_, next);
    page_->hide();
    page_->deleteLater();
  } else {
    column_->addWidget(next);
  }
  page_ = next;
  page_->show();
  if (page_->forward()) page_->forward()->setFocus();
}

void SetupView::keyPressEvent(QKeyEvent* e) {
  if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && page_ && page_->forward()) {
    if (page_->forward()->isEnabled()) page_->forward()->click();
    e->accept();
    return;
  }
  QWidget::keyPressEvent(e);
}

}  // namespace vn::app
