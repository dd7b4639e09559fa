/*
 * Lays out the settings sidebar beside a scrolling detail column and keeps both, along with the
 * two passwords sheets, in step with the app and passwords models. A change in either model goes
 * through Schedule, which folds a burst of changes into one posted Refresh. The sheets follow
 * flags in the passwords model, so code elsewhere opens or closes one by setting its flag.
 */
#include "settings/settings_content.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "brand/brand.h"
#include "model/app_model.h"
#include "model/passwords_model.h"
#include "settings/passwords_panes.h"
#include "settings/turn_off_passwords_view.h"
#include "settings/turn_on_passwords_view.h"

namespace vn::app {

SettingsContent::SettingsContent(SettingsContext ctx, std::shared_ptr<PaneFactory> factory, QWidget* parent)
    : QWidget(parent),
      ctx_(std::move(ctx)),
      factory_(factory ? std::move(factory) : std::make_shared<PasswordsPanes>()) {
  setObjectName("settingsContent");
  setMinimumSize(kMinimum);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  splitter_ = new QSplitter(Qt::Horizontal, this);
  splitter_->setObjectName("settingsSplit");
  splitter_->setChildrenCollapsible(false);
  sidebar_ = new SettingsSidebar(ctx_.app, ctx_.passwords);
  sidebar_->setMinimumWidth(kSidebarMin);
  sidebar_->setMaximumWidth(kSidebarMax);
  detail_ = new SettingsDetail(ctx_, *factory_);
  column_ = new MinWidthScroll(kPaneMin, detail_);
  column_->setMinimumWidth(kDetailMin);
  splitter_->addWidget(sidebar_);
  splitter_->addWidget(column_);
  // Extra width goes to the detail column when the window grows.
  splitter_->setStretchFactor(0, 0);
  splitter_->setStretchFactor(1, 1);
  splitter_->setSizes({kSidebarIdeal, 10000});
  layout->addWidget(splitter_);

  app_key_ = ctx_.app.changes.OnChanged([this] { Schedule(); });
  passwords_key_ = ctx_.passwords.changes.OnChanged([this] { Schedule(); });
  Refresh();
}

SettingsContent::~SettingsContent() {
  *alive_ = false;
  ctx_.app.changes.RemoveListener(app_key_);
  ctx_.passwords.changes.RemoveListener(passwords_key_);
  // The sheets are children of the window, not of this widget, so they would otherwise outlive it.
  // A sheet already gone reads as null, and deleting null does nothing.
  delete turn_on_.data();
  delete turn_off_.data();
}

void SettingsContent::Schedule() {
  // Three changes before the posted task runs give one Refresh, not three.
  if (queued_) return;
  queued_ = true;
  ctx_.app.exec().Post([this, alive = alive_] {
    if (!*alive) return;
    // Cleared before Refresh, so a change announced during it queues another pass.
    queued_ = false;
    Refresh();
  });
}

void SettingsContent::Refresh() {
  ++refreshes_;
  sidebar_->Refresh();
  detail_->Refresh();
  FollowSheet(turn_on_, ctx_.passwords.show_turn_on.get(), true);
  FollowSheet(turn_off_, ctx_.passwords.show_turn_off.get(), false);
}

// A sheet is open exactly while its flag is set; closing it by any means clears the flag.
void SettingsContent::FollowSheet(QPointer<QDialog>& sheet, bool want, bool turn_on) {
  if (want && sheet.isNull()) {
    QDialog* d = turn_on ? static_cast<QDialog*>(new TurnOnPasswordsSheet(ctx_.app, ctx_.passwords, window()))
                         : static_cast<QDialog*>(new TurnOffPasswordsSheet(ctx_.app, window()));
    d->setWindowModality(Qt::WindowModal);
    d->setAttribute(Qt::WA_DeleteOnClose);
    PasswordsModel* pw = &ctx_.passwords;
    // Captures the model, not this widget, and covers accepting and rejecting alike. Without it
    // the flag would stay set and the next Refresh would reopen the sheet.
    QObject::connect(d, &QDialog::finished, d, [pw, turn_on] {
      if (turn_on)
        pw->show_turn_on = false;
      else
        pw->show_turn_off = false;
    });
    sheet = d;
    d->open();
  } else if (!want && !sheet.isNull()) {
    // Rejecting emits finished, so this path also ends in the handler above.
    sheet->reject();
  }
}

}  // namespace vn::app
