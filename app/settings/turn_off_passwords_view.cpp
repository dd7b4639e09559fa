/*
 * Builds a settings row whose button only raises a flag on the passwords model, and a sheet that
 * does the turning off. In the sheet a click goes to TurnOff(), which marks it busy, starts the
 * app model's call as a task and gets the result back through a guarded callback. Success closes
 * the sheet; a failure stores a message and leaves it open. Refresh() draws the buttons, the
 * banner and the height from busy_ and error_, so it has to follow a change to either while the
 * sheet stays open.
 */
#include "settings/turn_off_passwords_view.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "brand/brand.h"
#include "brand/icons.h"
#include "model/app_model.h"
#include "model/passwords_model.h"
#include "settings/turn_on_passwords_view.h"
#include "setupui/setup_parts.h"

namespace vn::app {

// ---- the row ---------------------------------------------------------------------------------

TurnOffPasswordsRow::TurnOffPasswordsRow(PasswordsModel& pw, const std::string& title, const std::string& symbol,
                                         QWidget* parent)
    : QWidget(parent) {
  setObjectName("turnOffRow");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 8, 12, 8);
  row->setSpacing(10);
  auto* icon = new QLabel(this);
  icon->setObjectName("symbol");
  icon->setPixmap(SymbolPixmap(symbol, 16, brand::Secondary()));
  // The fixed width keeps the text in place whatever the symbol's own width: 12 of margin, 22 of
  // icon and 10 of spacing start it 44 from the edge.
  icon->setFixedWidth(22);
  icon->setAlignment(Qt::AlignCenter);
  row->addWidget(icon, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(2);
  title_ = PlainLabel(title, this);
  title_->setObjectName("title");
  title_->setWordWrap(true);
  line_ = SecondaryLabel(kLine, this);
  line_->setObjectName("line");
  texts->addWidget(title_);
  texts->addWidget(line_);
  row->addLayout(texts, 1);
  button_ = new QPushButton("Turn Passwords Off…", this);
  button_->setObjectName("turnOff");
  button_->setAutoDefault(false);
  // The lambda holds the model's address, so the model has to outlive the row; the connection
  // itself ends with the row.
  QObject::connect(button_, &QPushButton::clicked, this, [p = &pw] { p->show_turn_off = true; });
  row->addWidget(button_, 0, Qt::AlignVCenter);
}

// ---- the sheet -------------------------------------------------------------------------------

TurnOffPasswordsSheet::TurnOffPasswordsSheet(AppModel& app, QWidget* parent) : QDialog(parent), app_(app) {
  setObjectName("turnOffSheet");
  setWindowTitle("Turn off passwords");
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(24, 24, 24, 24);
  v->setSpacing(14);
  v->addWidget(SheetHeader("lock.slash.fill", brand::Secondary(), "Turn off passwords on this Mac?",
                           "Your bookmarks keep syncing as before.", this));

  auto* list = new QWidget(this);
  list->setObjectName("consequences");
  auto* col = new QVBoxLayout(list);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(10);
  const std::pair<const char*, const char*> rows[] = {
      {"checkmark.shield",
       "Your password managers stay exactly as they are. Nothing is deleted from 1Password, Bitwarden or "
       "Vaultwarden, or from Vantrel Passwords in your account."},
      {"pause.circle",
       "Your rules stop, and Vantrel stops watching the import folder. Files in that folder are left alone."},
      {"trash",
       "Vantrel removes what it kept on this Mac for passwords: password manager sign-ins and tokens, rules, the "
       "activity list and the backups it made before changing items."},
      {"laptopcomputer", "Other Macs with passwords on keep working."},
      {"key",
       "You can turn passwords on again later with your 24 recovery words, then add your password manager "
       "accounts and rules again."},
  };
  for (const auto& [symbol, text] : rows)
    col->addWidget(new SymbolText(symbol, brand::Accent(), text, brand::TextStyle::kCallout, std::nullopt, list));
  v->addWidget(list);

  banner_slot_ = new QWidget(this);
  auto* bs = new QVBoxLayout(banner_slot_);
  bs->setContentsMargins(0, 0, 0, 0);
  banner_slot_->hide();
  v->addWidget(banner_slot_);

  auto* buttons = new QHBoxLayout();
  cancel_ = new QPushButton("Cancel", this);
  cancel_->setObjectName("cancel");
  // Push buttons in a QDialog are auto-default unless told otherwise. With that off here and on
  // the red button, Return finds no default button to press.
  cancel_->setAutoDefault(false);
  QObject::connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
  // Destructive, and on no key: only a click turns passwords off.
  turn_off_ = new setupui::BusyButton("Turn Passwords Off", this);
  turn_off_->setObjectName("turnOff");
  turn_off_->setAutoDefault(false);
  QPalette p = turn_off_->palette();
  p.setColor(QPalette::ButtonText, brand::Red());
  turn_off_->setPalette(p);
  QObject::connect(turn_off_, &QPushButton::clicked, this, [this] { TurnOff(); });
  buttons->addWidget(cancel_);
  buttons->addStretch(1);
  buttons->addWidget(turn_off_);
  v->addLayout(buttons);
  // Comes last because Refresh() uses both buttons and the banner slot, and measures the finished
  // layout.
  Refresh();
}

void TurnOffPasswordsSheet::reject() {
  // QDialog sends Escape and its close event through reject(), so this one test covers both;
  // accept() goes another way and is not held up by it.
  if (busy_) return;
  QDialog::reject();
}

void TurnOffPasswordsSheet::Refresh() {
  cancel_->setEnabled(!busy_);
  turn_off_->setEnabled(!busy_);
  turn_off_->setBusy(busy_);
  turn_off_->setTitle(busy_ ? "Turning off…" : "Turn Passwords Off");
  if (banner_ != nullptr) {
    // deleteLater() waits for the event loop, so the old banner is hidden first: the layout gives
    // a hidden widget no room, and FitSheet() below does not count it.
    banner_->hide();
    banner_->deleteLater();
    banner_ = nullptr;
  }
  if (error_) {
    banner_ = new Banner({.message = "Passwords are still on",
                          .detail = *error_,
                          .symbol = "exclamationmark.triangle.fill",
                          .tint = brand::Orange()},
                         banner_slot_);
    banner_->setObjectName("error");
    banner_slot_->layout()->addWidget(banner_);
  }
  // An empty slot left visible would still cost the layout another 14 of spacing.
  banner_slot_->setVisible(error_.has_value());
  FitSheet(this);
}

void TurnOffPasswordsSheet::TurnOff() {
  if (busy_) return;
  busy_ = true;
  error_.reset();
  Refresh();
  // Nothing is captured: app and finish are parameters, which the coroutine keeps in its own
  // frame. Captures would live in the lambda object, which is gone once TurnOff() returns, while
  // the call may still be waiting.
  auto task = [](AppModel* app, std::function<void(Error)> finish) -> Async<void> {
    auto call = app->TurnOffPasswords();
    Error e = co_await call;
    finish(std::move(e));
  };
  Spawn(app_.exec(), task(&app_, guard_.Bind([this](Error e) {
          if (!e) {
            busy_ = false;
            accept();
            return;
          }
          // The message and busy_ are both set before the one Refresh(), which then shows the
          // banner and enables the buttons for another try.
          error_ = PasswordsModel::Friendly(e);
          busy_ = false;
          Refresh();
        })));
}

}  // namespace vn::app
