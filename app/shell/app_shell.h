// The application's shell: the launch sequence, the setup and settings windows (kept when
// closed), the switch between tray-only and a task-bar presence as windows open and close, the
// window kept across an update's relaunch, the about dialog, and the commands of the menus.
// Main thread only.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "model/app_model.h"
#include "model/passwords_model.h"
#include "runtime/logger.h"
#include "runtime/settings.h"
#include "setup/setup_model.h"
#include "setupui/photo_input.h"
#include "shell/activation.h"
#include "shell/status_item.h"
#include "shell/windows.h"
#include "update/updater.h"

namespace vn::app {

class AppShell {
 public:
  struct Deps {
    AppModel* model = nullptr;
    PasswordsModel* passwords = nullptr;
    // The settings window's panes; unset: the placeholders.
    std::shared_ptr<PaneFactory> settingsPanes;
    Updater* updater = nullptr;
    std::shared_ptr<AppSettings> settings;
    ActivationRecorder* activation = nullptr;
    std::shared_ptr<LogSink> log;
    bool demo = false;
    bool tray = true;  // make the tray icon (tests of the windows go without)
    // Starts the app model; unset: AppModel::Start(demo).
    std::function<void()> startModel;
    // What the rest of the application adds; each may be unset.
    std::function<void()> stopPasswords;        // at the end, after the app model
    std::function<void(Problem::Fix)> perform;  // carries out a problem's fix
    std::function<void()> syncEverything;       // unset: a bookmark sync the user asked for
    std::function<void()> refreshDevices;       // each time the settings window is shown
    std::function<void()> quit;                 // unset: the application's quit
    StatusItemController::PasswordsExtras passwordsExtras;
    // Asks for a picture of the recovery words in the setup window; unset: the file dialog.
    PicturePicker picturePicker;
  };
  // How long the tray gets to appear before the main window opens instead.
  static constexpr std::chrono::seconds kTrayGrace{5};
  // How long the tray host gets to answer before the application goes without a tray icon.
  static constexpr std::chrono::milliseconds kTrayProbe{2000};
  // The restore after a relaunch checks the phase this often, this far apart.
  static constexpr int kRestoreChecks = 100;
  static constexpr std::chrono::milliseconds kRestoreStep{100};

  explicit AppShell(Deps deps);
  ~AppShell();

  void WillFinishLaunching();
  void DidFinishLaunching();
  void WillTerminate();

  // The setup window during setup, else the settings window.
  void OpenMain();
  void ShowSetup();
  void ShowSettings();
  void ShowAbout();
  void CheckForUpdates();
  void SyncNow();
  // A later launch asked this one to come forward.
  void Reopen() { OpenMain(); }
  // The setup flow's end: the setup window closes and the settings window opens.
  void FinishSetup();

  void SaveWindowForRelaunch();
  void RestoreWindowAfterRelaunch();
  // A window of ours is visible and can become the main window.
  static bool AnyMainWindowVisible();

  SetupWindow* setupWindow() const { return setup_.get(); }
  // The one setup model of the process, over the app model; kept across setups (finishing
  // resets it), so a setup window closed half-way shows the same step when it opens again.
  SetupModel& setupModel() { return *setup_model_; }
  SettingsWindow* settingsWindow() const { return settings_.get(); }
  QDialog* aboutDialog() const { return about_.get(); }
  StatusItemController* statusItem() const { return status_.get(); }
  const WindowCommands& commands() const { return cmds_; }

 private:
  Async<void> Restore(std::string value);
  void WindowWillClose();
  void MakeStatusItem();
  // No tray to show the icon in: the main window opens, once.
  void NoTray();

  Deps deps_;
  Logger log_;
  WindowCommands cmds_;
  std::unique_ptr<SetupModel> setup_model_;
  std::unique_ptr<SetupWindow> setup_;
  std::unique_ptr<SettingsWindow> settings_;
  std::unique_ptr<QDialog> about_;
  std::unique_ptr<StatusItemController> status_;
  bool no_tray_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vn::app
