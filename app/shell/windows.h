// The application's two windows. Both are kept when closed and shown again by the next
// request, and both carry the application's commands (Ctrl+, Ctrl+R Ctrl+M Ctrl+W Ctrl+Q);
// the settings window also carries them as its menu bar, the desktop having no global one.
#pragma once

#include <QDialog>
#include <QMainWindow>
#include <functional>
#include <memory>
#include <string>

class QLabel;
class QPushButton;
class QVBoxLayout;
class QMenuBar;

namespace vn::app {

class AppModel;
class PasswordsModel;
class PaneFactory;
class SettingsContent;
class ElidedLabel;
class Updater;

// The commands both windows answer.
struct WindowCommands {
  std::function<void()> about;
  std::function<void()> checkForUpdates;  // empty: the command is left out
  std::function<void()> settings;
  std::function<void()> syncNow;
  std::function<void()> quit;
};

// "Vantrel", "Edit", "Sync" and "Window", built once.
void BuildMainMenu(QMenuBar* bar, QWidget* window, const WindowCommands& cmds);
// The key commands of a window without a menu bar.
void AddWindowShortcuts(QWidget* window, const WindowCommands& cmds);

// "Set Up Vantrel": a dialog that does not block the rest, not resizable (its size follows its
// content); the shell puts the setup flow's view in it. `closed` runs whichever way it closes:
// its close button or the window manager's, Ctrl+W, Escape or the application.
class SetupWindow final : public QDialog {
 public:
  SetupWindow(const WindowCommands& cmds, std::function<void()> closed);
  // Replaces the content.
  void setContent(QWidget* content);
  QWidget* content() const { return content_; }
  // Every close ends here (a close event rejects a visible dialog).
  void reject() override;

 private:
  QVBoxLayout* layout_;
  QWidget* content_ = nullptr;
  std::function<void()> closed_;
};

// "Vantrel": the main window, the settings: the sidebar of every destination beside the
// detail column, at least 640 × 560 below its menu bar. Its place and size are kept under
// "VantrelSettings".
class SettingsWindow final : public QMainWindow {
 public:
  struct Hooks {
    std::function<void()> closed;
    std::function<void(const QByteArray&)> saveGeometry;
    std::function<void()> fix;  // carries out the current problem's fix
    // The General pane's updates section shows it.
    Updater* updater = nullptr;
  };
  // `panes`: the detail area's panes; null: the placeholders.
  SettingsWindow(AppModel& model, PasswordsModel& passwords, const WindowCommands& cmds, Hooks hooks,
                 const QByteArray& geometry, std::shared_ptr<PaneFactory> panes = nullptr);
  SettingsContent* content() const { return content_; }
  // The status line under the product's name.
  ElidedLabel* statusLabel() const;

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  Hooks hooks_;
  SettingsContent* content_;
};

}  // namespace vn::app
