/*
 * Builds the menus and key commands and defines how the setup and settings windows close. Each
 * command goes through Command, which makes one QAction owned by the window and puts it in a menu
 * if there is one. The callbacks are copied out of WindowCommands, so the caller's struct need not
 * live on. Closing hides a window instead of deleting it, and its owner hears of it through a
 * callback once the window has accepted the close.
 */
#include "shell/windows.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMetaObject>
#include <QPushButton>
#include <QVBoxLayout>

#include "brand/brand.h"
#include "model/app_model.h"
#include "settings/settings_content.h"
#include "shell/status_menu.h"

namespace vn::app {

namespace {

QAction* Command(QWidget* window, QMenu* menu, const QString& title, const QKeySequence& key,
                 std::function<void()> fn) {
  auto* a = new QAction(title, window);
  if (!key.isEmpty()) a->setShortcut(key);
  // Limits the key to the active window, so both windows can have their own Ctrl+W without Qt
  // finding the shortcut ambiguous.
  a->setShortcutContext(Qt::WindowShortcut);
  QObject::connect(a, &QAction::triggered, window, [fn = std::move(fn)] {
    if (fn) fn();
  });
  if (menu != nullptr) menu->addAction(a);
  // An action's shortcut works only through a widget that has the action, so without this line the
  // key would be dead when menu is null.
  window->addAction(a);
  return a;
}

// The edit commands go to the widget with the focus, when it has them.
std::function<void()> ToFocus(const char* slot) {
  // Captures the pointer, not the text, so slot must outlive the action; the callers pass string
  // literals. The focus is looked up at each trigger, not when the menu is built.
  return [slot] {
    if (QWidget* w = QApplication::focusWidget()) QMetaObject::invokeMethod(w, slot);
  };
}

}  // namespace

void BuildMainMenu(QMenuBar* bar, QWidget* window, const WindowCommands& cmds) {
  QMenu* app = bar->addMenu("Vantrel");
  Command(window, app, "About Vantrel", {}, cmds.about);
  // Other commands with an empty callback are still listed and do nothing when chosen.
  if (cmds.checkForUpdates) Command(window, app, "Check for Updates…", {}, cmds.checkForUpdates);
  app->addSeparator();
  Command(window, app, "Settings…", QKeySequence("Ctrl+,"), cmds.settings);
  app->addSeparator();
  Command(window, app, "Quit Vantrel", QKeySequence("Ctrl+Q"), cmds.quit);

  QMenu* edit = bar->addMenu("Edit");
  Command(window, edit, "Undo", QKeySequence("Ctrl+Z"), ToFocus("undo"));
  Command(window, edit, "Redo", QKeySequence("Ctrl+Shift+Z"), ToFocus("redo"));
  edit->addSeparator();
  Command(window, edit, "Cut", QKeySequence("Ctrl+X"), ToFocus("cut"));
  Command(window, edit, "Copy", QKeySequence("Ctrl+C"), ToFocus("copy"));
  Command(window, edit, "Paste", QKeySequence("Ctrl+V"), ToFocus("paste"));
  Command(window, edit, "Select All", QKeySequence("Ctrl+A"), ToFocus("selectAll"));

  QMenu* sync = bar->addMenu("Sync");
  Command(window, sync, "Sync Now", QKeySequence("Ctrl+R"), cmds.syncNow);

  QMenu* win = bar->addMenu("Window");
  Command(window, win, "Minimize", QKeySequence("Ctrl+M"), [window] { window->showMinimized(); });
  Command(window, win, "Close", QKeySequence("Ctrl+W"), [window] { window->close(); });
}

void AddWindowShortcuts(QWidget* window, const WindowCommands& cmds) {
  Command(window, nullptr, "Settings…", QKeySequence("Ctrl+,"), cmds.settings);
  Command(window, nullptr, "Sync Now", QKeySequence("Ctrl+R"), cmds.syncNow);
  Command(window, nullptr, "Minimize", QKeySequence("Ctrl+M"), [window] { window->showMinimized(); });
  Command(window, nullptr, "Close", QKeySequence("Ctrl+W"), [window] { window->close(); });
  Command(window, nullptr, "Quit Vantrel", QKeySequence("Ctrl+Q"), cmds.quit);
}

// ---- setup ----------------------------------------------------------------------------------

SetupWindow::SetupWindow(const WindowCommands& cmds, std::function<void()> closed)
    : QDialog(nullptr), layout_(new QVBoxLayout(this)), closed_(std::move(closed)) {
  setWindowTitle("Set Up Vantrel");
  setModal(false);
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint);
  setAttribute(Qt::WA_DeleteOnClose, false);
  layout_->setSizeConstraint(QLayout::SetFixedSize);  // the size follows the content
  layout_->setContentsMargins(0, 0, 0, 0);            // the content has its own margins
  AddWindowShortcuts(this, cmds);
}

// The window takes ownership. The content must not be null or the widget already shown, which
// would be queued for deletion.
void SetupWindow::setContent(QWidget* content) {
  if (content_ != nullptr) {
    layout_->removeWidget(content_);
    // Deleted from the event loop, so a signal handler of the old content that led here can still
    // finish.
    content_->deleteLater();
  }
  content_ = content;
  content_->setParent(this);
  layout_->addWidget(content_);
}

void SetupWindow::reject() {
  // QDialog::reject() hides the dialog, so comparing before and after makes closed_ run only on
  // the change from visible to hidden; rejecting a dialog that is already hidden reports nothing.
  const bool was_visible = isVisible();
  QDialog::reject();
  if (was_visible && !isVisible() && closed_) closed_();
}

// ---- settings -------------------------------------------------------------------------------

SettingsWindow::SettingsWindow(AppModel& model, PasswordsModel& passwords, const WindowCommands& cmds, Hooks hooks,
                               const QByteArray& geometry, std::shared_ptr<PaneFactory> panes)
    : hooks_(std::move(hooks)) {
  setWindowTitle("Vantrel");
  setAttribute(Qt::WA_DeleteOnClose, false);
  BuildMainMenu(menuBar(), this, cmds);
  SettingsContext ctx{model, passwords, cmds.syncNow, [this] {
                        if (hooks_.fix) hooks_.fix();
                      }};
  ctx.updater = hooks_.updater;
  ctx.check_for_updates = cmds.checkForUpdates;
  content_ = new SettingsContent(std::move(ctx), std::move(panes), this);
  setCentralWidget(content_);
  // The size for a first launch: an empty geometry leaves 860 × 620, a saved one replaces it.
  resize(860, 620);
  if (!geometry.isEmpty()) restoreGeometry(geometry);
}

ElidedLabel* SettingsWindow::statusLabel() const { return content_->sidebar()->statusLine(); }

void SettingsWindow::closeEvent(QCloseEvent* e) {
  // Saved before the base class handles the event, while the window is still on screen; closed
  // waits until the close is accepted.
  if (hooks_.saveGeometry) hooks_.saveGeometry(saveGeometry());
  QMainWindow::closeEvent(e);
  if (e->isAccepted() && hooks_.closed) hooks_.closed();
}

}  // namespace vn::app
