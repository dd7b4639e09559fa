/*
 * Keeps the tray icon and its menu in step with the models. Changes in either model touch redraw_,
 * which leads to Update() for the icon and tooltip. The menu takes another path: as it opens,
 * State() takes a snapshot, BuildStatusMenu turns it into rows, and RebuildMenu makes an action of
 * each. A chosen row goes through Choose() to the callbacks in actions_, any of which may be
 * unset.
 */
#include "shell/status_item.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QPalette>

#include "brand/icons.h"
#include "update/updater.h"

namespace vn::app {

StatusItemController::StatusItemController(AppModel& model, PasswordsStandIn& passwords, Updater* updater,
                                           Actions actions, PasswordsExtras extras)
    : model_(model),
      passwords_(passwords),
      updater_(updater),
      actions_(std::move(actions)),
      extras_(std::move(extras)),
      menu_(std::make_unique<QMenu>()),
      tray_(std::make_unique<QSystemTrayIcon>()),
      redraw_(model.exec()) {
  menu_->setToolTipsVisible(true);
  QObject::connect(menu_.get(), &QMenu::aboutToShow, menu_.get(), [this] { RebuildMenu(); });
  // The tray icon does not take ownership of the menu. menu_ is declared before tray_, so the icon
  // is destroyed first and never points to a deleted menu.
  tray_->setContextMenu(menu_.get());
  // A click on the icon itself opens the main window; the menu opens on the context click.
  QObject::connect(tray_.get(), &QSystemTrayIcon::activated, tray_.get(), [this](QSystemTrayIcon::ActivationReason r) {
    if (r == QSystemTrayIcon::Trigger && actions_.openWindow) actions_.openWindow();
  });
  // Any number of changes in one turn lead to one redraw on a later turn.
  redraw_.OnChanged([this] { Update(); });
  // The models can outlive this controller, and their change callbacks are not removed, so the
  // flag makes late ones harmless.
  auto touch = [this, alive = alive_] {
    if (*alive) redraw_.Touch();
  };
  model_.changes.OnChanged(touch);
  passwords_.changes.OnChanged(touch);
  // Rows, icon and tooltip are filled in before the icon becomes visible.
  RebuildMenu();
  Update();
  tray_->show();
}

StatusItemController::~StatusItemController() { *alive_ = false; }

StatusMenuState StatusItemController::State() const {
  StatusMenuState s;
  s.phase = model_.phase.get();
  s.look = model_.look();
  s.statusLine = model_.statusLine();
  s.bookmarksLine = model_.bookmarksLine();
  s.syncing = model_.syncing.get();
  const std::optional<CoreStatus>& st = model_.status.get();
  s.hasAccount = st && st->account;
  // Only an explicit true counts as off; a missing status or an unset value does not.
  s.safariOff = st && st->safari.off == std::optional<bool>(true);
  if (extras_.passwordsLine) s.passwordsLine = extras_.passwordsLine();
  const PasswordsSide& pw = model_.passwordsSide();
  s.passwordsHealth = pw.OverallHealth();
  bool running = pw.RunnerActive();
  // One running rule is enough to make the passwords side busy, even when the runner itself is not
  // active.
  for (const auto& [id, activity] : pw.ActivityByRule()) running = running || activity == RuleActivity::kRunning;
  s.passwordsBusy = running;
  for (const RuleRef& r : passwords_.rulesAwaitingApproval.get()) {
    // The name is looked up afresh by id, so a renamed rule shows its current name. A rule that is
    // gone stays in the list without a name.
    std::optional<RuleRef> current = passwords_.rule(r.id);
    s.held.push_back({r.id, current ? std::optional<std::string>(current->name) : std::nullopt});
  }
  s.showPasswordsNews = extras_.showPasswordsNews && extras_.showPasswordsNews();
  s.iCloudBusy = model_.iCloudBusy.get();
  s.waitingForSafari = model_.waitingForSafari.get();
  s.pendingDeletes = model_.pendingDeletes.get();
  s.pendingReplace = model_.pendingReplace.get();
  s.problem = model_.problem.get();
  if (updater_ != nullptr) {
    s.pendingVersion = updater_->pendingVersion.get();
    s.hasUpdater = updater_->controller() != nullptr;
  }
  return s;
}

void StatusItemController::Update() {
  ++redraws_;
  const AppModel::Look look = model_.look();
  const QColor window = QApplication::palette().color(QPalette::Window);
  // Lightness runs from 0 to 255, so a window colour of 50 picks the dark tone and one of 240 the
  // light tone.
  tray_->setIcon(SymbolIcon(LookSymbol(look), window.lightness() < 128 ? IconTone::kDark : IconTone::kLight));
  tray_->setToolTip(QString::fromStdString("Vantrel: " + model_.statusLine()));
}

void StatusItemController::RebuildMenu() {
  menu_->clear();
  for (const MenuRow& row : BuildStatusMenu(State())) {
    if (row.separator) {
      menu_->addSeparator();
      continue;
    }
    QAction* a = menu_->addAction(QString::fromStdString(row.title));
    if (!row.symbol.empty()) a->setIcon(SymbolIcon(row.symbol));
    if (!row.symbolDescription.empty()) a->setStatusTip(QString::fromStdString(row.symbolDescription));
    if (!row.tooltip.empty()) a->setToolTip(QString::fromStdString(row.tooltip));
    if (row.key != 0) a->setShortcut(QKeySequence(QString("Ctrl+") + QChar(row.key)));
    a->setEnabled(row.enabled);
    if (!row.ruleId.empty()) a->setData(QString::fromStdString(row.ruleId));
    // The row is captured by value because the vector it comes from is gone after the loop, while
    // the action lives until the next clear().
    QObject::connect(a, &QAction::triggered, menu_.get(), [this, row] { Choose(row); });
  }
}

void StatusItemController::Choose(const MenuRow& row) {
  auto run = [](const std::function<void()>& fn) {
    if (fn) fn();
  };
  switch (row.action) {
    case MenuAction::kNone:
      break;
    case MenuAction::kOpenMain:
      run(actions_.openWindow);
      break;
    case MenuAction::kSyncNow:
      run(actions_.syncNow);
      break;
    case MenuAction::kReviewDeletes:
      run(actions_.reviewDeletes);
      break;
    case MenuAction::kFix:
      // The row may be older than the model's state, so nothing runs if the problem has since
      // gone.
      if (model_.problem.get()) run(actions_.fix);
      break;
    case MenuAction::kPasswordsNews:
      run(actions_.passwordsNewsSeen);
      // The pane is selected before the window opens, so the window comes up on it.
      passwords_.selection = SettingsPane::General();
      run(actions_.openWindow);
      break;
    case MenuAction::kReviewHeld:
      if (row.ruleId.empty()) break;
      passwords_.selection = SettingsPane::Rule(row.ruleId);
      run(actions_.openWindow);
      break;
    case MenuAction::kCheckForUpdates:
      run(actions_.checkForUpdates);
      break;
    case MenuAction::kQuit:
      run(actions_.quit);
      break;
  }
}

}  // namespace vn::app
