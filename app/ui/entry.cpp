/*
 * Turns a command line into one run of the program and its exit status. EntryMain picks the mode
 * before a Qt application object exists, since the modes need different kinds, and hands over to
 * one runner. The normal runner takes the single-instance lock before it builds the Application,
 * and a later launch reaches it through a callback that reopens the window. Its locals are
 * declared so that the Application goes before the lock and the Qt object.
 */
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
#include "entry/self_test.h"
#include "runtime/async.h"
#include "runtime/build_info.h"
#include "runtime/logger.h"
#include "runtime/main_executor.h"
#include "runtime/scheduler.h"
#include "runtime/settings.h"
#include "runtime/single_instance.h"
#include "ui/application.h"

namespace vn::app {

HarnessHooks& Harnesses() {
  // Built on the first call, so a hook can be set even from another source's static initialiser.
  static HarnessHooks hooks;
  return hooks;
}

namespace {

void PrintLine(std::string_view line) {
  std::string l(line);
  l += '\n';
  std::fwrite(l.data(), 1, l.size(), stdout);
  // Flushed per line, because stdout is fully buffered when it goes to a pipe or a file.
  std::fflush(stdout);
}

// setup is a reference used across co_await, so the caller must keep it alive; RunSelfTestMode's
// local lasts until exec() returns. The status passed to exit() is what exec() returns there.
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
    return PasswordsRPC::Locate(ProcessEnvironment(), distributed, ExecutableFolder(), /*demo=*/true);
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
  // The constructor loads the platform plugin, so the variable has to be set before it.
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
  // Without a configuration folder the settings use the current directory, and the launch goes on.
  std::shared_ptr<AppSettings> settings = std::make_shared<AppSettings>(config ? *config : std::string("."));
  // Private texts in the clear only in a development build whose settings ask for it.
  log_opts.show_private = !distributed && settings->Bool(AppSettings::kShowPrivateLogs);
  auto sink = std::make_shared<StderrLogSink>(log_opts);
  Logger log(sink);

  // The shell is made after the single-instance check, so a second launch starts nothing.
  AppShell* shell = nullptr;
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
        // shell is null until the Application is made and again after the event loop; a request at
        // such a moment is only logged.
        if (shell) shell->Reopen();
      },
      &instance);
  if (!role) {
    std::fprintf(stderr, "vantrel-app: %s\n", role.error().Message().c_str());
    return 1;
  }
  // Status 0: handing over to the running instance counts as success.
  if (*role == SingleInstance::Role::kHandedOver) {
    std::fprintf(stderr, "vantrel-app: Vantrel is already running; its window was brought up.\n");
    return 0;
  }
  log.Notice(LogCategory::kApp, "started{}", demo ? " in demo mode" : "");

  Application::Options opts;
  opts.demo = demo;
  opts.settings = settings;
  opts.log = sink;
  // The reference stays valid because instance is declared before application. If the lock were
  // still held, the relaunched process would be taken for a second launch and exit.
  opts.releaseInstance = [&instance] { instance->Release(); };
  auto application = std::make_unique<Application>(std::move(opts));
  shell = &application->shell();
  // Emitted as the event loop ends but before exec() returns, while application still exists.
  QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [&] { application->Terminate(); });
  application->Launch();
  const int status = app.exec();
  // Cleared before the Application is destroyed, so that a late reopen request cannot reach a
  // shell that is gone.
  shell = nullptr;
  application.reset();
  return status;
}

}  // namespace

int EntryMain(int argc, char** argv) {
  IgnoreBrokenPipe();
  const bool distributed = AppInfoOf(BuildInfo()).IsDistributed();
  // Copied first, because Qt's application constructor removes the options it recognises from
  // argv.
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
