/*
 * Creates the desktop services, lends them to the shared app model, then builds the updater and,
 * on top of it, the shell. The shell gets plain pointers to the models, the updater and the
 * activation recorder, so these must outlive it. Launch installs the user's update check between
 * the shell's two start phases, and Terminate passes the end on to the shell. The destructor takes
 * the shell down first and then withdraws callbacks and services from the model, which lives on.
 */
#include "ui/application.h"

#include <QApplication>

#include "coreclient/locate.h"
#include "model/notifier.h"
#include "model/relauncher.h"
#include "platform/dbus_notifier.h"
#include "platform/desktop_url_opener.h"
#include "runtime/build_info.h"
#include "runtime/main_executor.h"
#include "settings/add_account_view.h"
#include "settings/launcher.h"
#include "settings/passwords_panes.h"
#include "settings/workspace.h"
#include "shell/update_dialog.h"
#include "ui/deletes_alert.h"
#include "ui/folder_picker.h"

namespace vn::app {

Application::Application(Options options)
    : options_(std::move(options)), model_(AppModel::Shared()), passwords_(*PasswordsModel::Shared()) {
  Logger log(options_.log);
  Notifier::SetShared(std::make_shared<DBusNotifier>(log));
  auto urls = std::make_shared<DesktopUrlOpener>(log);
  auto relauncher =
      std::make_shared<ProcessRelauncher>(ProcessRelauncher::Options{.release =
                                                                         [release = options_.releaseInstance] {
                                                                           if (release) release();
                                                                         }},
                                          log);

  model_.confirmPresenter = std::make_shared<DeletesAlertPresenter>();
  model_.folderPicker = options_.folderPicker ? options_.folderPicker : std::make_shared<SafariFolderPicker>();
  model_.urlOpener = urls;
  model_.relauncher = relauncher;

  auto dialog = std::make_shared<UpdateDialog>(
      [urls](const std::string& url) { static_cast<void>(urls->Open(url)); },  // a failure is logged there
      nullptr);
  Updater::Deps ud;
  ud.exec = MainExecutor::Shared();
  // The scheduler belongs to the model, so this shared_ptr has a deleter that does nothing; a
  // normal one would destroy an object the updater does not own.
  ud.scheduler = std::shared_ptr<Scheduler>(&model_.scheduler(), [](Scheduler*) {});
  ud.settings = options_.settings;
  ud.log = options_.log;
  ud.info = BuildInfo();
  ud.installDir = ExecutableFolder();
  ud.driver = dialog;
  ud.immediateFocus = [] { return QApplication::activeWindow() != nullptr; };
  // Capturing this is sound because activation_ is declared before updater_ and so is destroyed
  // after it.
  ud.makeRegular = [this] { activation_.Set(ActivationRecorder::Policy::kRegular); };
  ud.makeAccessory = [this] { activation_.Set(ActivationRecorder::Policy::kAccessory); };
  ud.notify = [](const std::string& id, const std::string& title, const std::string& body) {
    Notifier::Shared().Post(id, title, body);
  };
  // Captured by value, so the updater keeps the relauncher alive whatever the model does with its
  // own reference.
  ud.relaunch = [relauncher] { relauncher->Relaunch(); };
  updater_ = std::make_unique<Updater>(std::move(ud));

  AppShell::Deps sd;
  sd.model = &model_;
  sd.passwords = &passwords_;
  sd.stopPasswords = [passwords = &passwords_] { passwords->Stop(); };
  sd.updater = updater_.get();
  sd.settings = options_.settings;
  sd.activation = &activation_;
  sd.log = options_.log;
  sd.demo = options_.demo;
  // The lambdas below copy this pointer instead of capturing this, so they depend only on the
  // model.
  AppModel* model = &model_;
  sd.perform = [model](Problem::Fix fix) { model->Perform(fix); };
  sd.syncEverything = [model] { Spawn(model->exec(), model->SyncEverything()); };
  sd.refreshDevices = [model] { Spawn(model->exec(), model->RefreshDevices()); };
  sd.passwordsExtras = {[model] { return model->passwordsLine(); }, [model] { return model->showPasswordsNews(); }};
  sd.settingsPanes = std::make_shared<AccountPanes>(
      AccountScreensDeps{std::make_shared<DesktopWorkspace>(urls, QDBusConnection::sessionBus()),
                         std::make_shared<DialogPanels>(), std::make_shared<DesktopLauncher>(), nullptr},
      std::make_shared<PasswordsPanes>());
  shell_ = std::make_unique<AppShell>(std::move(sd));
}

Application::~Application() {
  // First, because the shell holds a plain pointer to the updater, which is destroyed as a member
  // after this body.
  shell_.reset();
  // The model outlives the application; what it was lent here does not.
  model_.updateCheck = nullptr;
  model_.openSetup = nullptr;
  model_.folderPicker.reset();
  model_.relauncher.reset();
  // The presenter's destructor closes an alert that is still open and answers it with nullopt, so
  // dropping the last reference ends the question without a yes or no.
  model_.confirmPresenter.reset();
}

void Application::Launch() {
  shell_->WillFinishLaunching();
  // The update controller exists from here on when the build allows updates.
  if (updater_->controller() != nullptr) {
    // controller() is used here without a null test, which holds because the check is installed
    // only when a controller exists.
    model_.updateCheck = [u = updater_.get()] { u->controller()->CheckByUser(); };
  }
  shell_->DidFinishLaunching();
}

// Needs shell_, so it has to run before the destructor.
void Application::Terminate() { shell_->WillTerminate(); }

}  // namespace vn::app
