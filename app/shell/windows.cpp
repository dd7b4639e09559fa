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
#include "shell/status_menu.h"

namespace vn::app {

namespace {

QAction* Command(QWidget* window, QMenu* menu, const QString& title, const QKeySequence& key, std::function<void()> fn) {
  auto* a = new QAction(title, window);
  if (!key.isEmpty()) a->setShortcut(key);
  a->setShortcutContext(Qt::WindowShortcut);
  QObject::connect(a, &QAction::triggered, window, [fn = std::move(fn)] {
    if (fn) fn();
  });
  if (menu != nullptr) menu->addAction(a);
  window->addAction(a);
  return a;
}

// The edit commands go to the widget with the focus, when it has them.
std::function<void()> ToFocus(const char* slot) {
  return [slot] {
    if (QWidget* w = QApplication::focusWidget()) QMetaObject::invokeMethod(w, slot);
  };
}

}  // namespace

void BuildMainMenu(QMenuBar* bar, QWidget* window, const WindowCommands& cmds) {
  QMenu* app = bar->addMenu("Vantrel");
  Command(window, app, "About Vantrel", {}, cmds.about);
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
  layout_->setContentsMargins(0, 0, 0, 0);             // the content has its own margins
  AddWindowShortcuts(this, cmds);
}

void SetupWindow::setContent(QWidget* content) {
  if (content_ != nullptr) {
    layout_->removeWidget(content_);
    content_->deleteLater();
  }
  content_ = content;
  content_->setParent(this);
  layout_->addWidget(content_);
}

void SetupWindow::reject() {
  const bool was_visible = isVisible();
  QDialog::reject();
  if (was_visible && !isVisible() && closed_) closed_();
}

// ---- settings -------------------------------------------------------------------------------

SettingsWindow::SettingsWindow(AppModel& model, const WindowCommands& cmds, Hooks hooks, const QByteArray& geometry)
    : model_(model), hooks_(std::move(hooks)) {
  setWindowTitle("Vantrel");
  setAttribute(Qt::WA_DeleteOnClose, false);
  BuildMainMenu(menuBar(), this, cmds);

  placeholder_ = new QWidget(this);
  auto* v = new QVBoxLayout(placeholder_);
  v->setContentsMargins(24, 20, 24, 20);
  auto* head = new QHBoxLayout();
  head->addWidget(new LogoView(48, placeholder_));
  auto* texts = new QVBoxLayout();
  status_ = new QLabel(placeholder_);
  status_->setTextFormat(Qt::PlainText);
  QFont f = status_->font();
  f.setPointSizeF(f.pointSizeF() * 1.3);
  f.setBold(true);
  status_->setFont(f);
  bookmarks_ = new QLabel(placeholder_);
  bookmarks_->setTextFormat(Qt::PlainText);
  texts->addWidget(status_);
  texts->addWidget(bookmarks_);
  head->addLayout(texts, 1);
  v->addLayout(head);
  problem_ = new QLabel(placeholder_);
  problem_->setTextFormat(Qt::PlainText);
  problem_->setWordWrap(true);
  v->addWidget(problem_);
  auto* buttons = new QHBoxLayout();
  fix_ = new QPushButton(placeholder_);
  QObject::connect(fix_, &QPushButton::clicked, this, [this] {
    if (hooks_.fix) hooks_.fix();
  });
  sync_ = new QPushButton("Sync Now", placeholder_);
  QObject::connect(sync_, &QPushButton::clicked, this, [fn = cmds.syncNow] {
    if (fn) fn();
  });
  buttons->addWidget(fix_);
  buttons->addStretch(1);
  buttons->addWidget(sync_);
  v->addLayout(buttons);
  v->addStretch(1);
  setCentralWidget(placeholder_);
  resize(560, 360);
  if (!geometry.isEmpty()) restoreGeometry(geometry);

  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
  QObject::connect(this, &QObject::destroyed, [alive] { *alive = false; });
  model_.changes.OnChanged([this, alive] {
    if (*alive) Refresh();
  });
  Refresh();
}

void SettingsWindow::Refresh() {
  if (placeholder_ == nullptr) return;  // the settings panes draw themselves
  status_->setText(QString::fromStdString(model_.statusLine()));
  std::optional<std::string> count = model_.bookmarksLine();
  bookmarks_->setText(QString::fromStdString(count.value_or("")));
  bookmarks_->setVisible(count.has_value());
  const std::optional<Problem>& p = model_.problem.get();
  problem_->setVisible(p.has_value());
  std::optional<std::string> fix = p ? FixTitle(p->fix) : std::nullopt;
  fix_->setVisible(fix.has_value());
  if (p) problem_->setText(QString::fromStdString(p->title + "\n" + p->detail));
  if (fix) fix_->setText(QString::fromStdString(*fix));
  const bool busy = model_.syncing.get();
  sync_->setText(busy ? "Syncing…" : "Sync Now");
  const std::optional<CoreStatus>& s = model_.status.get();
  sync_->setEnabled(!busy && model_.phase.get() == AppModel::Phase::kReady && s && s->account);
}

void SettingsWindow::setContent(QWidget* content) {
  setCentralWidget(content);
  placeholder_ = nullptr;
}

void SettingsWindow::closeEvent(QCloseEvent* e) {
  if (hooks_.saveGeometry) hooks_.saveGeometry(saveGeometry());
  QMainWindow::closeEvent(e);
  if (e->isAccepted() && hooks_.closed) hooks_.closed();
}

}  // namespace vn::app
