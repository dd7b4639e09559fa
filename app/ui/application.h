// The application of the normal launch, put together: the desktop's services (notifications over
// D-Bus, the URL handler, the relaunch after an update), the app model with the Safari folder
// dialog and the deletions alert, the updater with its dialog, and the shell with its tray icon,
// its windows and the setup flow. The entry makes one after the single-instance check; the
// end-to-end tests make one in their own process to drive its windows.
#pragma once

#include <functional>
#include <memory>

#include "coreclient/log_sink.h"
#include "model/app_model.h"
#include "model/passwords_model.h"
#include "model/safari_bridge.h"
#include "runtime/settings.h"
#include "shell/activation.h"
#include "shell/app_shell.h"
#include "update/updater.h"

namespace vn::app {

class Application {
 public:
  struct Options {
    bool demo = false;
    std::shared_ptr<AppSettings> settings;
    std::shared_ptr<LogSink> log;
    // Gives the single-instance lock up before a relaunched successor starts; may be unset.
    std::function<void()> releaseInstance;
    // Asks for Safari's folder; unset: the folder dialog.
    std::shared_ptr<FolderPicker> folderPicker;
  };

  // Over the process's app model (AppModel::Shared()).
  explicit Application(Options options);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // The launch: the shell's two halves, the app model started in between.
  void Launch();
  // The end, before the event loop stops: the app model, then the passwords side.
  void Terminate();

  AppModel& model() { return model_; }
  AppShell& shell() { return *shell_; }

 private:
  Options options_;
  AppModel& model_;
  PasswordsModel& passwords_;  // the process's (PasswordsModel::Shared())
  ActivationRecorder activation_;
  std::unique_ptr<Updater> updater_;
  std::unique_ptr<AppShell> shell_;
};

}  // namespace vn::app
