#include "ui/entry.h"

#include <QApplication>
#include <QCoreApplication>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "appinfo/app_info.h"
#include "base/config_dir.h"
#include "coreclient/locate.h"
#include "coreclient/log_sink.h"
#include "coreclient/rpc_client.h"
#include "entry/launch_mode.h"
#include "entry/passwords_locate.h"
#include "entry/self_test.h"
#include "runtime/async.h"
#include "runtime/build_info.h"
#include "runtime/logger.h"
#include "runtime/main_executor.h"
#include "runtime/scheduler.h"
#include "runtime/settings.h"
#include "runtime/single_instance.h"
#include "model/app_model.h"
#include "model/notifier.h"
#include "model/relauncher.h"
#include "platform/dbus_notifier.h"
#include "platform/desktop_url_opener.h"
#include "shell/app_shell.h"
#include "shell/update_dialog.h"
#include "ui/deletes_alert.h"
#include "ui/folder_picker.h"

namespace vn::app {

HarnessHooks& Harnesses() {
  static HarnessHooks hooks;
  return hooks;
}

namespace {

void PrintLine(std::string_view line) {
  std::string l(line);
  l += '\n';
  std::fwrite(l.data(), 1, l.size(), stdout);
  std::fflush(stdout);
}

Async<void> SelfTestTask(const SelfTestSetup& setup) {
  auto test = RunSelfTest(setup);
  int status = co_await test;
  QCoreApplication::exit(status);
}

int RunSelfTestMode(int argc, char** argv, bool distributed) {
  QCoreApplication app(argc, argv);
  auto exec = std::make_shared<MainExecutor>();
  BootScheduler scheduler(*exec);
  SelfTestSetup s;
  s.locate_core = [] { return RPCClient::Locate(); };
  s.locate_passwords = [distributed] {
    return LocatePasswords(ProcessEnvironment(), distributed, ExecutableFolder(), /*demo=*/true);
  };
  s.exec = exec;
  s.scheduler = &scheduler;
  s.print = PrintLine;
  Spawn(*exec, SelfTestTask(s));
  return app.exec();
}

int RunHarness(int argc, char** argv, const std::function<int(const std::string&)>& hook, const char* what,
               const std::string& folder) {
  // Real windows, drawn without a display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  if (!hook) {
    std::fprintf(stderr, "vantrel-app: the %s is not part of this build yet\n", what);
    return 1;
  }
  return hook(folder);
}

int RunNormal(int argc, char** argv, bool demo, bool distributed) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Vantrel");
  QApplication::setQuitOnLastWindowClosed(false);  // the application lives in the tray

  StderrLogSink::Options log_opts;
  Result<std::string> config = VantrelFolder();
  std::shared_ptr<AppSettings> settings = std::make_shared<AppSettings>(config ? *config : std::string("."));
  // Private texts in the clear only in a development build whose settings ask for it.
  log_opts.show_private = !distributed && settings->Bool(AppSettings::kShowPrivateLogs);
  auto sink = std::make_shared<StderrLogSink>(log_opts);
  Logger log(sink);

  // The shell is made after the single-instance check, so a second launch starts nothing.
  std::unique_ptr<AppShell> shell;
  Result<std::string> folder = SingleInstance::DefaultFolder();
  if (!folder) {
    std::fprintf(stderr, "vantrel-app: %s\n", folder.error().Message().c_str());
    return 1;
  }
  std::unique_ptr<SingleInstance> instance;
  Result<SingleInstance::Role> role = SingleInstance::Acquire(
      {.folder = *folder},
      [&] {
        log.Notice(LogCategory::kApp, "opened again: showing the main window");
        if (shell) shell->Reopen();
      },
      &instance);
  if (!role) {
    std::fprintf(stderr, "vantrel-app: %s\n", role.error().Message().c_str());
    return 1;
  }
  if (*role == SingleInstance::Role::kHandedOver) {
    std::fprintf(stderr, "vantrel-app: Vantrel is already running; its window was brought up.\n");
    return 0;
  }
  log.Notice(LogCategory::kApp, "started{}", demo ? " in demo mode" : "");

  // The desktop's services: notifications over D-Bus, the URL handler, and the relaunch after
  // an update (which gives the single-instance lock up before the successor starts).
  Notifier::SetShared(std::make_shared<DBusNotifier>(log));
  auto urls = std::make_shared<DesktopUrlOpener>(log);
  auto relauncher =
      std::make_shared<ProcessRelauncher>(ProcessRelauncher::Options{.release = [&] { instance->Release(); }}, log);

  AppModel& model = AppModel::Shared();
  model.confirmPresenter = std::make_shared<DeletesAlertPresenter>();
  model.folderPicker = std::make_shared<SafariFolderPicker>();
  model.urlOpener = urls;
  model.relauncher = relauncher;
  PasswordsStandIn passwords(model.exec());
  ActivationRecorder activation;

  auto dialog = std::make_shared<UpdateDialog>(
      [urls](const std::string& url) { static_cast<void>(urls->Open(url)); },  // a failure is logged there
      nullptr);
  Updater::Deps ud;
  ud.exec = MainExecutor::Shared();
  ud.scheduler = std::shared_ptr<Scheduler>(&model.scheduler(), [](Scheduler*) {});
  ud.settings = settings;
  ud.log = sink;
  ud.info = BuildInfo();
  ud.installDir = ExecutableFolder();
  ud.driver = dialog;
  ud.immediateFocus = [] { return QApplication::activeWindow() != nullptr; };
  ud.makeRegular = [&activation] { activation.Set(ActivationRecorder::Policy::kRegular); };
  ud.makeAccessory = [&activation] { activation.Set(ActivationRecorder::Policy::kAccessory); };
  ud.notify = [](const std::string& id, const std::string& title, const std::string& body) {
    Notifier::Shared().Post(id, title, body);
  };
  ud.relaunch = [relauncher] { relauncher->Relaunch(); };
  Updater updater(std::move(ud));

  AppShell::Deps sd;
  sd.model = &model;
  sd.passwords = &passwords;
  sd.updater = &updater;
  sd.settings = settings;
  sd.activation = &activation;
  sd.log = sink;
  sd.demo = demo;
  sd.perform = [&model](Problem::Fix fix) { model.Perform(fix); };
  sd.syncEverything = [&model] { Spawn(model.exec(), model.SyncEverything()); };
  sd.refreshDevices = [&model] { Spawn(model.exec(), model.RefreshDevices()); };
  sd.passwordsExtras = {[&model] { return model.passwordsLine(); }, [&model] { return model.showPasswordsNews(); }};
  shell = std::make_unique<AppShell>(std::move(sd));
  QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [&] { shell->WillTerminate(); });
  shell->WillFinishLaunching();
  // The update controller exists from here on when the build allows updates.
  if (updater.controller() != nullptr) model.updateCheck = [&updater] { updater.controller()->CheckByUser(); };
  shell->DidFinishLaunching();
  const int status = app.exec();
  shell.reset();
  // The model outlives this function; what it was lent here does not.
  model.updateCheck = nullptr;
  model.folderPicker.reset();
  model.relauncher.reset();
  return status;
}

}  // namespace

int EntryMain(int argc, char** argv) {
  IgnoreBrokenPipe();
  const bool distributed = AppInfoOf(BuildInfo()).IsDistributed();
  std::vector<std::string> args(argv, argv + argc);
  LaunchChoice choice = ChooseLaunchMode(args, ProcessEnvironment(), distributed);
  switch (choice.mode) {
    case LaunchMode::kSelfTest:
      return RunSelfTestMode(argc, argv, distributed);
    case LaunchMode::kDriveSetup:
      return RunHarness(argc, argv, Harnesses().drive_setup, "setup driver", choice.folder);
    case LaunchMode::kSnapshot:
      return RunHarness(argc, argv, Harnesses().snapshot, "screenshot driver", choice.folder);
    case LaunchMode::kNormal:
      break;
  }
  return RunNormal(argc, argv, choice.demo, distributed);
}

}  // namespace vn::app
