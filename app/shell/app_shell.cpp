/*
 * Runs the application from launch to exit: it builds the menu commands and the setup model, hooks
 * callbacks into the app model and the updater, looks for a tray and creates windows on first use.
 * WillFinishLaunching has to come before DidFinishLaunching, because it resets the policy to
 * kAccessory, while the latter may already lead to a window. The Show methods switch the policy to
 * kRegular, and WindowWillClose switches it back once no main window is visible. The shared flag
 * alive_ turns callbacks that outlive the shell into no-ops.
 */
#include "shell/app_shell.h"

#include <QApplication>
#include <QDate>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

#include "brand/brand.h"
#include "model/notifier.h"
#include "runtime/build_info.h"
#include "setupui/setup_view.h"
#include "shell/tray_probe.h"

namespace vn::app {

namespace {

// The setup flow asks for Safari's folder through the app model's picker, whichever it holds
// at the time of asking.
class ModelFolderPicker final : public FolderPicker {
 public:
  explicit ModelFolderPicker(AppModel& model) : model_(model) {}
  void Pick(std::move_only_function<void(std::optional<std::string>)> done) override {
    // The local shared_ptr keeps the picker alive through the call, even if the model is given
    // another one meanwhile.
    if (std::shared_ptr<FolderPicker> picker = model_.folderPicker) {
      picker->Pick(std::move(done));
    } else {
      // With no picker the request still gets an answer, nullopt, so the caller is not left
      // waiting for done.
      done(std::nullopt);
    }
  }

 private:
  AppModel& model_;
};

// move() places the window's frame, so the frame's rectangle is centred, not the inner one. The
// available area leaves out task bars: in 1920 x 1040 at the origin, a 600 x 400 frame lands at
// about 660, 320.
void CenterOnScreen(QWidget* w) {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  QRect r = w->frameGeometry();
  r.moveCenter(screen->availableGeometry().center());
  w->move(r.topLeft());
}

}  // namespace

// The parameter is moved from first, so the log sink is read from deps_; this needs deps_ to stay
// declared before log_.
AppShell::AppShell(Deps deps)
    : deps_(std::move(deps)), log_(deps_.log ? deps_.log : std::make_shared<StderrLogSink>()) {
  // Turns a member function into a command that can be stored anywhere. The lambda holds its own
  // reference to the flag, so reading it stays valid after the shell is destroyed.
  auto self = [this, alive = alive_](void (AppShell::*fn)()) {
    return [this, alive, fn] {
      if (*alive) (this->*fn)();
    };
  };
  cmds_.about = self(&AppShell::ShowAbout);
  cmds_.settings = self(&AppShell::OpenMain);
  cmds_.syncNow = self(&AppShell::SyncNow);
  SetupModel::Deps setup;
  setup.settings = deps_.settings;
  setup.safari = deps_.model->safari();
  setup.picker = std::make_shared<ModelFolderPicker>(*deps_.model);
  setup_model_ = std::make_unique<SetupModel>(*deps_.model, std::move(setup));
  cmds_.quit = [this, alive = alive_] {
    if (!*alive) return;
    if (deps_.quit) {
      deps_.quit();
    } else {
      QCoreApplication::quit();
    }
  };
}

AppShell::~AppShell() { *alive_ = false; }

void AppShell::WillFinishLaunching() {
  deps_.activation->Set(ActivationRecorder::Policy::kAccessory);
  if (deps_.updater != nullptr) {
    // Both callbacks are in place before Start(), so the updater cannot run without them. In demo
    // mode they are set but the updater is not started.
    deps_.updater->windowVisible = [] { return AnyMainWindowVisible(); };
    deps_.updater->willRelaunch = [this, alive = alive_] {
      if (*alive) SaveWindowForRelaunch();
    };
    if (!deps_.demo) deps_.updater->Start();
  }
  // Whether "Check for Updates…" is offered is decided here, once.
  if (deps_.updater != nullptr && deps_.updater->controller() != nullptr) {
    cmds_.checkForUpdates = [this, alive = alive_] {
      if (*alive) CheckForUpdates();
    };
  }
}

// openSetup and onFinish are set before the model starts, so whatever the start triggers finds
// them. The tray probe answers through the event loop and does not hold up the start.
void AppShell::DidFinishLaunching() {
  deps_.model->openSetup = [this, alive = alive_] {
    if (*alive) ShowSetup();
  };
  setup_model_->onFinish = [this, alive = alive_] {
    if (*alive) FinishSetup();
  };
  Notifier::Shared().RequestAuthorization();
  if (deps_.tray) {
    // The probe makes up to two calls of kTrayProbe each, so its answer comes within about 2 x 2 =
    // 4 seconds, ahead of the 5 seconds of kTrayGrace.
    ProbeTray(kTrayProbe, [this, alive = alive_](TrayProbeResult r) {
      if (!*alive) return;
      if (r == TrayProbeResult::kSilent) {
        // Making the icon now would hang on the tray host; the main window stands in for it.
        log_.Notice(LogCategory::kApp, "the tray host does not answer; the main window stands in for the tray");
        NoTray();
        return;
      }
      MakeStatusItem();
    });
    // Some desktops show no tray at all: then the main window opens, once.
    deps_.model->scheduler().After(kTrayGrace, [this, alive = alive_] {
      // Without status_ there is no icon to check: after a silent host, NoTray() has already
      // opened the window.
      if (!*alive || !status_ || QSystemTrayIcon::isSystemTrayAvailable()) return;
      log_.Notice(LogCategory::kApp, "no tray on this desktop; the main window stands in for it");
      NoTray();
    });
  }
  if (deps_.startModel) {
    deps_.startModel();
  } else {
    deps_.model->Start(deps_.demo);
  }
  // The phase may still be kStarting here; Restore() waits for it to change before choosing a
  // window.
  RestoreWindowAfterRelaunch();
}

void AppShell::MakeStatusItem() {
  StatusItemController::Actions a;
  a.openWindow = cmds_.settings;
  a.syncNow = cmds_.syncNow;
  a.reviewDeletes = [this, alive = alive_] {
    if (!*alive) return;
    auto ask = deps_.model->AskAboutDeletes();
    Spawn(deps_.model->exec(), std::move(ask));
  };
  a.fix = [this, alive = alive_] {
    // The problem can be solved between building the menu and choosing the row, so it is looked up
    // again.
    if (!*alive || !deps_.model->problem.get()) return;
    if (deps_.perform) deps_.perform(deps_.model->problem.get()->fix);
  };
  a.checkForUpdates = [this, alive = alive_] {
    if (*alive) CheckForUpdates();
  };
  a.quit = cmds_.quit;
  a.passwordsNewsSeen = [this] { deps_.settings->SetBool(AppSettings::kPasswordsNewsSeen, true); };
  status_ = std::make_unique<StatusItemController>(*deps_.model, *deps_.passwords, deps_.updater, std::move(a),
                                                   deps_.passwordsExtras);
}

void AppShell::NoTray() {
  if (no_tray_) return;
  no_tray_ = true;
  OpenMain();
}

void AppShell::WillTerminate() {
  deps_.model->Stop();
  if (deps_.stopPasswords) deps_.stopPasswords();
}

// Only kSetup leads to the setup window; during kStarting the settings window opens.
void AppShell::OpenMain() {
  if (deps_.model->phase.get() == AppModel::Phase::kSetup) {
    ShowSetup();
  } else {
    ShowSettings();
  }
}

// The window is built once and kept, so later calls only show it again. Closing the settings
// window first does not drop the task-bar presence: that check is posted, and by then the setup
// window is visible.
void AppShell::ShowSetup() {
  if (settings_) settings_->close();
  if (!setup_) {
    setup_ = std::make_unique<SetupWindow>(cmds_, [this, alive = alive_] {
      if (!*alive) return;
      WindowWillClose();
      // Setup is finished once "You're all set" shows: closing the window there is "Done".
      if (setup_model_->step.get() == SetupModel::Step::kDone) {
        // Finish() leads back to FinishSetup(), which closes this same window, so it is posted
        // instead of run inside the close callback. The step is read again on that turn because
        // finishing resets the model: if that has happened in between, Finish() must not run a
        // second time.
        deps_.model->exec().Post([this, alive] {
          if (*alive && setup_model_->step.get() == SetupModel::Step::kDone) setup_model_->Finish();
        });
      }
    });
    SetupView::Hooks hooks;
    hooks.perform = deps_.perform;
    if (deps_.picturePicker) hooks.picker = deps_.picturePicker;
    setup_->setContent(new SetupView(*setup_model_, std::move(hooks)));
    // The size has to be settled before centring, which works from the frame's current rectangle.
    setup_->adjustSize();
    CenterOnScreen(setup_.get());
  }
  deps_.activation->Set(ActivationRecorder::Policy::kRegular);
  deps_.activation->Activate(setup_.get());
  log_.Notice(LogCategory::kApp, "setup window shown");
}

void AppShell::ShowSettings() {
  if (!settings_) {
    SettingsWindow::Hooks hooks;
    hooks.closed = [this, alive = alive_] {
      if (*alive) WindowWillClose();
    };
    // Holds the settings object itself and not the shell, so the geometry can still be saved while
    // the shell is being torn down.
    hooks.saveGeometry = [settings = deps_.settings](const QByteArray& g) {
      settings->SetGeometry("VantrelSettings", g);
    };
    hooks.fix = [this, alive = alive_] {
      if (!*alive || !deps_.model->problem.get()) return;
      if (deps_.perform) deps_.perform(deps_.model->problem.get()->fix);
    };
    hooks.updater = deps_.updater;
    const QByteArray saved = deps_.settings->Geometry("VantrelSettings");
    settings_ = std::make_unique<SettingsWindow>(*deps_.model, *deps_.passwords, cmds_, std::move(hooks), saved,
                                                 deps_.settingsPanes);
    // An empty geometry means none was saved yet; a saved position must not be overridden by
    // centring.
    if (saved.isEmpty()) CenterOnScreen(settings_.get());
  }
  deps_.activation->Set(ActivationRecorder::Policy::kRegular);
  deps_.activation->Activate(settings_.get());
  log_.Notice(LogCategory::kApp, "settings window shown");
  if (deps_.refreshDevices) deps_.refreshDevices();
}

// The closing setup window posts its visibility check, and the settings window is up before that
// runs, so the policy stays kRegular between the two.
void AppShell::FinishSetup() {
  if (setup_) setup_->close();
  ShowSettings();
}

void AppShell::WindowWillClose() {
  // Checked on the next turn, when the closing window is gone.
  deps_.model->exec().Post([this, alive = alive_] {
    if (*alive && !AnyMainWindowVisible()) deps_.activation->Set(ActivationRecorder::Policy::kAccessory);
  });
}

// Popups, tool windows and tooltips are other window types and do not count, so an open tray menu
// does not keep the application in the task bar.
bool AppShell::AnyMainWindowVisible() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (!w->isVisible() || !w->isWindow()) continue;
    const Qt::WindowType type = w->windowType();
    if (type == Qt::Window || type == Qt::Dialog) return true;
  }
  return false;
}

void AppShell::ShowAbout() {
  deps_.activation->Set(ActivationRecorder::Policy::kRegular);
  if (!about_) {
    about_ = std::make_unique<QDialog>();
    about_->setWindowTitle("About Vantrel");
    auto* v = new QVBoxLayout(about_.get());
    v->setContentsMargins(32, 24, 32, 20);
    v->addWidget(new LogoView(96, about_.get()), 0, Qt::AlignHCenter);
    auto* name = new QLabel("Vantrel", about_.get());
    QFont f = name->font();
    // Scales the default font, so a 10 point label becomes 14 points.
    f.setPointSizeF(f.pointSizeF() * 1.4);
    f.setBold(true);
    name->setFont(f);
    v->addWidget(name, 0, Qt::AlignHCenter);
    AppInfoOf info(BuildInfo());
    auto* version = new QLabel(
        QString::fromStdString("Version " + info.Short() + " (" + info.Git().value_or("dev") + ")"), about_.get());
    // Plain text keeps Qt from reading anything in the build strings as markup.
    version->setTextFormat(Qt::PlainText);
    version->setObjectName("version");
    v->addWidget(version, 0, Qt::AlignHCenter);
    auto* copyright = new QLabel(
        QString("© %1 Vantrel. Your bookmarks and passwords, in step.").arg(QDate::currentDate().year()), about_.get());
    v->addWidget(copyright, 0, Qt::AlignHCenter);
    about_->setWindowIcon(brand::Logo());
  }
  deps_.activation->Activate(about_.get());
}

// The tray menu's action is set whether or not there is an updater, so the check is needed here as
// well as where the command is offered.
void AppShell::CheckForUpdates() {
  if (deps_.updater == nullptr || deps_.updater->controller() == nullptr) return;
  deps_.activation->Set(ActivationRecorder::Policy::kRegular);
  deps_.updater->controller()->CheckByUser();
}

void AppShell::SyncNow() {
  if (deps_.syncEverything) {
    deps_.syncEverything();
    return;
  }
  auto sync = deps_.model->Sync(/*userInitiated=*/true, /*confirmDeletes=*/false);
  Spawn(deps_.model->exec(), std::move(sync));
}

// Stores "setup", or "settings:" followed by the selected pane's key, which is empty when no pane
// is selected. With neither window visible the entry is removed, so an older value cannot bring a
// window back.
void AppShell::SaveWindowForRelaunch() {
  std::optional<std::string> value;
  if (setup_ && setup_->isVisible()) {
    value = "setup";
  } else if (settings_ && settings_->isVisible()) {
    const std::optional<SettingsPane>& pane = deps_.passwords->selection.get();
    value = "settings:" + (pane ? pane->restoreKey() : std::string());
  }
  if (value) {
    deps_.settings->SetText(AppSettings::kRelaunchWindow, *value);
  } else {
    deps_.settings->Remove(AppSettings::kRelaunchWindow);
  }
}

void AppShell::RestoreWindowAfterRelaunch() {
  std::optional<std::string> value = deps_.settings->Text(AppSettings::kRelaunchWindow);
  if (!value) return;
  deps_.settings->Remove(AppSettings::kRelaunchWindow);  // restored at most once
  Spawn(deps_.model->exec(), Restore(std::move(*value)));
}

// The shell may be destroyed during a sleep, so the flag and the model are taken into locals first
// and the loop touches no member. The model itself has to outlive the wait.
Async<void> AppShell::Restore(std::string value) {
  std::shared_ptr<bool> alive = alive_;
  AppModel& model = *deps_.model;
  // Waits at most 100 x 100 ms, about 10 seconds. If the phase is still kStarting then, the
  // settings window opens without the stored pane being selected.
  for (int i = 0; i < kRestoreChecks && model.phase.get() == AppModel::Phase::kStarting; ++i) {
    auto sleep = model.scheduler().Sleep(kRestoreStep);
    co_await sleep;  // a cancelled sleep counts as a finished one
  }
  if (!*alive) co_return;
  if (value.starts_with("settings:") && model.phase.get() == AppModel::Phase::kReady) {
    // "settings:" is 9 characters long, and the rest is the pane's key. A key that gives no pane
    // leaves the selection alone, and the window opens anyway.
    if (std::optional<SettingsPane> pane = SettingsPane::FromRestoreKey(std::string_view(value).substr(9)))
      deps_.passwords->selection = *pane;
    ShowSettings();
    co_return;
  }
  // The current phase outweighs the stored value: "setup" opens the settings window if setup is
  // over by now, and a stored pane gives way to setup if the phase is kSetup.
  if (model.phase.get() == AppModel::Phase::kSetup) {
    ShowSetup();
  } else {
    ShowSettings();
  }
}

}  // namespace vn::app
