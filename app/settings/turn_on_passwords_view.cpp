/*
 * Builds the page that offers passwords while they are off, the sheet that takes the recovery
 * words, and the header and sizing helpers that the turn-off sheet uses too. In the sheet a change
 * to the editor, typed or read from a picture, runs TextChanged(), which works out status_, and
 * Refresh() enables the button from it. TurnOn() turns the text into a secret and starts a task
 * that reports back through a guarded callback. The field is emptied on use, on closing and on
 * destruction.
 */
#include "settings/turn_on_passwords_view.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include "brand/brand.h"
#include "model/app_model.h"
#include "model/passwords_model.h"
#include "setupui/setup_parts.h"

namespace vn::app {

namespace {

QLabel* Title(const std::string& text, QWidget* parent) {
  QLabel* l = PlainLabel(text, parent);
  l->setObjectName("title");
  l->setWordWrap(true);
  brand::SetTextStyle(l, brand::TextStyle::kTitle2, QFont::DemiBold);
  return l;
}

// A label that wraps within at most `width`, leading-aligned.
QLabel* Note(const std::string& text, QWidget* parent) {
  QLabel* l = SecondaryLabel(text, parent);
  brand::SetTextStyle(l, brand::TextStyle::kCallout);
  return l;
}

}  // namespace

// The header belongs to `parent`, but the caller still has to put it in a layout. A non-null
// `line_label` receives the label under the title, for a caller that changes that text later; null
// is fine for a text that stays.
QWidget* SheetHeader(const std::string& symbol, const QColor& tint, const std::string& title, const std::string& line,
                     QWidget* parent, QLabel** line_label) {
  auto* header = new QWidget(parent);
  header->setObjectName("sheetHeader");
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(14);
  auto* badge = new SymbolTile(symbol, tint, 44, 10, 22, header);
  badge->setObjectName("badge");
  row->addWidget(badge, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(4);
  texts->addWidget(Title(title, header));
  QLabel* sub = SecondaryLabel(line, header);
  sub->setObjectName("line");
  texts->addWidget(sub);
  row->addLayout(texts, 1);
  if (line_label != nullptr) *line_label = sub;
  return header;
}

// Fixes the sheet at the common width and at the height its content needs there. The sheet must
// already have its layout. Since the size is fixed, nothing grows by itself: call this again after
// any change that can alter the height, such as a banner or a longer text.
void FitSheet(QDialog* sheet) {
  QLayout* l = sheet->layout();
  // Applies pending layout changes first, so that the measures below count widgets just added or
  // hidden.
  l->activate();
  const int w = TurnOnPasswordsSheet::kWidth;
  // Wrapped labels get taller as they get narrower, so the height is asked for this very width;
  // the plain size hint could assume another one. The minimum wins when larger: 300 asked and 320
  // needed gives 320.
  const int h = l->hasHeightForWidth() ? l->totalHeightForWidth(w) : l->totalSizeHint().height();
  sheet->setFixedSize(w, std::max(h, l->totalMinimumSize().height()));
}

// ---- the prompt ------------------------------------------------------------------------------

TurnOnPrompt::TurnOnPrompt(PasswordsModel& pw, QWidget* parent) : QWidget(parent) {
  setObjectName("turnOnPrompt");
  // Scrolls when the window is too low for it; never sideways.
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName("promptScroll");
  scroll->setFrameShape(QFrame::NoFrame);
  // The body follows the viewport's size: its width makes the texts wrap instead of running off
  // sideways, and its spare height goes to the stretches above and below the content, which centre
  // it.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* body = new QWidget();
  body->setObjectName("promptBody");
  auto* wrap = new QVBoxLayout(this);
  wrap->setContentsMargins(0, 0, 0, 0);
  wrap->addWidget(scroll);
  auto* outer = new QVBoxLayout(body);
  outer->setContentsMargins(40, 40, 40, 40);
  outer->setSpacing(14);
  outer->addStretch(1);
  auto* badge = new SymbolTile("lock.shield.fill", brand::Blue(), 60, 13, 30, body);
  badge->setObjectName("badge");
  outer->addWidget(badge, 0, Qt::AlignHCenter);
  title_ = Title("Passwords are off on this Mac", body);
  title_->setAlignment(Qt::AlignHCenter);
  outer->addWidget(title_);

  // The list and the note: each at most 440 wide, centred in the prompt, their text leading.
  auto centred = [outer](QWidget* w) {
    // The widget has the only stretch, so it grows first, up to 440, and the two spacers halve
    // what is left. A body 700 wide has 620 inside its margins: 440 for the widget and 90 on each
    // side. At 400 wide the widget takes all 320.
    w->setMaximumWidth(440);
    w->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* row = new QHBoxLayout();
    row->addStretch(0);
    row->addWidget(w, 1);
    row->addStretch(0);
    outer->addLayout(row);
  };
  auto* column = new QWidget(body);
  column->setObjectName("features");
  auto* col = new QVBoxLayout(column);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(8);
  const std::pair<const char*, const char*> features[] = {
      {"lock.fill", "Keep your passwords in Vantrel, end-to-end encrypted like your bookmarks."},
      {"arrow.left.arrow.right",
       "Sync 1Password and Bitwarden or Vaultwarden with each other or with Vantrel, with rules you preview first."},
      {"tray.and.arrow.down", "Import password exports from browsers and password managers, then tidy up."},
      {"laptopcomputer",
       "Only desktops you turn this on for can read your passwords; your browser extensions never can."},
  };
  for (const auto& [symbol, text] : features)
    col->addWidget(new SymbolText(symbol, brand::Accent(), text, brand::TextStyle::kCallout, std::nullopt, column));
  centred(column);
  QLabel* note = Note(
      "Turning passwords on reads nothing by itself. Vantrel opens only the password manager accounts you add, "
      "changes only the vaults your rules name, and shows you a preview first.",
      body);
  note->setObjectName("note");
  centred(note);
  QLabel* need = Note("You need your 24 recovery words (or recovery code) once.", body);
  need->setObjectName("need");
  need->setAlignment(Qt::AlignHCenter);
  outer->addWidget(need);
  button_ = new QPushButton("Turn On Passwords…", body);
  button_->setObjectName("turnOn");
  QObject::connect(button_, &QPushButton::clicked, this, [p = &pw] { p->show_turn_on = true; });
  outer->addWidget(button_, 0, Qt::AlignHCenter);
  outer->addStretch(1);
  // Handed over only now that its layout is in place, as QScrollArea asks; from here the scroll
  // area owns the body, which was made without a parent.
  scroll->setWidget(body);
}

// ---- the sheet -------------------------------------------------------------------------------

TurnOnPasswordsSheet::TurnOnPasswordsSheet(AppModel& app, PasswordsModel& pw, QWidget* parent, PicturePicker picker)
    : QDialog(parent), app_(app), pw_(pw) {
  setObjectName("turnOnSheet");
  setWindowTitle("Turn on passwords");
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(24, 24, 24, 24);
  v->setSpacing(14);
  // The label comes back in explanation_ because Refresh() switches its text between the
  // first-time and the again wording.
  v->addWidget(SheetHeader("key.fill", brand::Blue(), "Turn on passwords", kFirstText, this, &explanation_));
  explanation_->setObjectName("explanation");

  // The field: 8 of padding inside a faint rounded tile 120 high.
  auto* tile = new Tile(QColor(0, 0, 0, 10), 8, this, QColor(0, 0, 0, 26), 1);
  tile->setObjectName("field");
  // Less the padding above and below, 104 is left for the editor; longer text scrolls inside it,
  // so typing does not change the sheet's height.
  tile->setFixedHeight(120);
  auto* tl = new QVBoxLayout(tile);
  tl->setContentsMargins(8, 8, 8, 8);
  editor_ = new QPlainTextEdit(tile);
  editor_->setObjectName("recoveryText");
  editor_->setFrameShape(QFrame::NoFrame);
  // Neither the viewport nor the editor paints its own background, so the tile shows through.
  editor_->viewport()->setAutoFillBackground(false);
  editor_->setAutoFillBackground(false);
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPointSizeF(font().pointSizeF());
  editor_->setFont(mono);
  // No spelling help, no suggestions, nothing remembered by an input method.
  editor_->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText | Qt::ImhSensitiveData);
  // Tab moves on to the next control instead of putting a tab character among the words.
  editor_->setTabChangesFocus(true);
  editor_->setAccessibleName("Recovery words or code");
  tl->addWidget(editor_);
  v->addWidget(tile);

  // The text the photo reader and the drop target replace.
  TextBinding binding{[this] { return editor_->toPlainText().toStdString(); },
                      [this](std::string text) {
                        // This fires textChanged like typing does, so the word count and the
                        // button follow a picture without further calls.
                        editor_->setPlainText(QString::fromStdString(text));
                        // The setter owns its copy of the text and blanks it once the editor has
                        // it.
                        crypto::Wipe(text);
                      }};
  auto* status = new QHBoxLayout();
  status_label_ =
      new SymbolText("circle.dashed", brand::Secondary(), "0 of 24 words", brand::TextStyle::kBody, std::nullopt, this);
  status_label_->setObjectName("entryStatus");
  status_label_->textLabel()->setWordWrap(false);
  status_label_->textLabel()->setForegroundRole(QPalette::PlaceholderText);
  status->addWidget(status_label_);
  status->addStretch(1);
  photo_ = new ReadFromPhotoButton(binding, false, this, std::move(picker));
  photo_->setObjectName("readFromPhoto");
  status->addWidget(photo_);
  v->addLayout(status);
  // A dropped picture is read by the button, so what it found (or not) is said beside it.
  drop_ = DropReader::Install(editor_, binding, photo_);

  note_ = new FootNote(kFirstNote, this);
  note_->setObjectName("footNote");
  v->addWidget(note_);
  banner_slot_ = new QWidget(this);
  auto* bs = new QVBoxLayout(banner_slot_);
  bs->setContentsMargins(0, 0, 0, 0);
  banner_slot_->hide();
  v->addWidget(banner_slot_);

  auto* buttons = new QHBoxLayout();
  cancel_ = new QPushButton("Cancel", this);
  cancel_->setObjectName("cancel");
  // An auto-default button becomes the default while it has the focus; without this, Return could
  // go to Cancel instead of the button set as default below.
  cancel_->setAutoDefault(false);
  QObject::connect(cancel_, &QPushButton::clicked, this, [this] {
    ClearText();
    reject();
  });
  turn_on_ = new setupui::BusyButton("Turn On Passwords", this);
  turn_on_->setObjectName("turnOn");
  // Return presses it (when enabled).
  turn_on_->setDefault(true);
  QObject::connect(turn_on_, &QPushButton::clicked, this, [this] { TurnOn(); });
  buttons->addWidget(cancel_);
  buttons->addStretch(1);
  buttons->addWidget(turn_on_);
  v->addLayout(buttons);

  // Connected only when every widget is there, because TextChanged() goes on to Refresh(), which
  // touches the buttons, the notes and the banner slot.
  QObject::connect(editor_, &QPlainTextEdit::textChanged, this, [this] { TextChanged(); });
  editor_->installEventFilter(this);
  // Sets status_ from the empty field, and with it the button's first state.
  TextChanged();
  // Needed although Refresh() has just run: it returns before sizing the sheet when the error has
  // not changed.
  FitSheet(this);
}

// Covers a sheet destroyed without passing through done(). Clearing can still fire textChanged
// into TextChanged(), which works here because the members and child widgets are not yet gone.
TurnOnPasswordsSheet::~TurnOnPasswordsSheet() { ClearText(); }

void TurnOnPasswordsSheet::TextChanged() {
  std::string text = editor_->toPlainText().toStdString();
  recovery::EntryStatus now = recovery::StatusOf(text);
  // This runs on each edit, which would otherwise leave one more copy of the words behind in freed
  // memory.
  crypto::Wipe(text);
  // The label is set only when its text or symbol differs, but status_ is stored either way, since
  // Refresh() reads `ready` from it.
  if (now.text != status_.text || now.symbol != status_.symbol)
    status_label_->set(now.symbol, brand::Secondary(), now.text);
  status_ = std::move(now);
  Refresh();
}

void TurnOnPasswordsSheet::Refresh() {
  explanation_->setText(again_ ? kAgainText : kFirstText);
  note_->setText(again_ ? kAgainNote : kFirstNote);
  editor_->setEnabled(!busy_);
  photo_->setDisabledByCaller(busy_);
  cancel_->setEnabled(!busy_);
  turn_on_->setEnabled(status_.ready && !busy_);
  turn_on_->setBusy(busy_);
  turn_on_->setTitle(busy_ ? "Turning on…" : "Turn On Passwords");
  // Typing comes through here too, so the banner is rebuilt and the sheet resized only for a
  // changed error. The same failure twice still shows: TurnOn() resets error_, which removes the
  // banner, and the second failure then differs from the empty shown_error_.
  if (error_ == shown_error_) return;
  shown_error_ = error_;
  if (banner_ != nullptr) {
    banner_->hide();
    banner_->deleteLater();
    banner_ = nullptr;
  }
  if (error_) {
    banner_ = new Banner({.message = *error_,
                          .detail = std::nullopt,
                          .symbol = "exclamationmark.triangle.fill",
                          .tint = brand::Orange()},
                         banner_slot_);
    banner_->setObjectName("error");
    banner_slot_->layout()->addWidget(banner_);
  }
  banner_slot_->setVisible(error_.has_value());
  FitSheet(this);
}

void TurnOnPasswordsSheet::SetAgain(bool again) {
  if (again_ == again) return;
  again_ = again;
  Refresh();
  // The other wording may wrap to a different number of lines, and Refresh() skips the sizing when
  // the error is unchanged.
  FitSheet(this);
}

// An empty field is not enough to skip the clearing: words deleted by hand are gone from the text
// but remain in the undo history, hence the second test. When both are empty nothing is done and
// no textChanged fires.
void TurnOnPasswordsSheet::ClearText() {
  // clear() also drops the undo history, so no earlier text can be brought back.
  if (!editor_->document()->isEmpty() || editor_->document()->isUndoAvailable()) editor_->clear();
}

void TurnOnPasswordsSheet::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // Spontaneous show events come from the window system, for instance when a minimised window
  // returns; those do not ask again.
  if (e->spontaneous()) return;
  // Asked on every showing; until the answer arrives the texts stay as they are.
  auto ask = [](AppModel* app, std::function<void(bool)> answer) -> Async<void> {
    auto holds = app->StoredIdentityHoldsVault();
    const bool again = co_await holds;
    answer(again);
  };
  // The answer may arrive after the sheet has gone; the guard then drops it.
  Spawn(app_.exec(), ask(&app_, guard_.Bind([this](bool again) { SetAgain(again); })));
}

void TurnOnPasswordsSheet::keyPressEvent(QKeyEvent* e) {
  // While the call runs, Escape does nothing (the dialog would reject on it by itself).
  if (busy_ && e->matches(QKeySequence::Cancel)) {
    e->accept();
    return;
  }
  QDialog::keyPressEvent(e);
}

// The editor would take Return as a new line before the dialog's default button could see it, so
// the key is caught here first. While the button is disabled it passes through, and words can be
// entered on several lines.
bool TurnOnPasswordsSheet::eventFilter(QObject* watched, QEvent* event) {
  if (watched == editor_ && event->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(event);
    // Enter on the number pad carries the keypad modifier, which is masked out so that it counts
    // as plain. Shift with Return keeps its modifier and still makes a new line.
    const bool plain = (k->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (plain && (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) && turn_on_->isEnabled()) {
      TurnOn();
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

// accept() and reject() both end here. The field is emptied before the base class runs, so whoever
// reacts to its finished signal finds no words in it.
void TurnOnPasswordsSheet::done(int result) {
  ClearText();
  QDialog::done(result);
}

void TurnOnPasswordsSheet::TurnOn() {
  // The button is disabled in these cases, but the method can also be called directly, so it
  // checks for itself.
  if (busy_ || !status_.ready) return;
  std::string text = editor_->toPlainText().toStdString();
  crypto::SecretText secret = recovery::SecretOf(text);
  crypto::Wipe(text);
  // Emptied before the call and not after it, so a failure also leaves a blank field and the words
  // have to be entered again. The clearing runs TextChanged(), which brings status_ up to date.
  ClearText();
  busy_ = true;
  error_.reset();
  Refresh();
  // The task holds the only copy of the secret; it runs to its end whether or not the sheet is
  // still there, and writes into the sheet only while it is.
  auto task = [](AppModel* app, PasswordsModel* pw, crypto::SecretText secret,
                 std::function<void(Error)> finish) -> Async<void> {
    auto call = app->TurnOnPasswords(std::move(secret.value()));
    // A moved-from value may still hold characters, so the holder is wiped before the wait and not
    // when the coroutine ends.
    secret.Wipe();
    Error e = co_await call;
    // Set by the task itself, outside the guarded callback, so the vault pane is selected even if
    // the sheet has gone, and before finish() closes a sheet that is still open.
    if (!e) pw->selection = SettingsPane{SettingsPane::Kind::kVault, {}};
    finish(std::move(e));
  };
  // The task keeps plain pointers to both models, so they have to outlive it; only the sheet may
  // go earlier.
  Spawn(app_.exec(), task(&app_, &pw_, std::move(secret), guard_.Bind([this](Error e) {
          if (!e) {
            // busy_ stays true through accept(), so a Refresh() set off by the clearing in done()
            // keeps the controls disabled while the sheet closes.
            accept();
            busy_ = false;
            return;
          }
          error_ = PasswordsModel::Friendly(e);
          busy_ = false;
          Refresh();
        })));
}

}  // namespace vn::app
