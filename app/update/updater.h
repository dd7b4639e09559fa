// The application's updater: one object that owns the update controller when the build is set
// up for updates (an HTTPS feed address and a valid signing key), mirrors its settings for the
// settings window, and answers the controller's questions: which channels are allowed,
// whether a scheduled update is shown at once or as a quiet reminder (a menu item and one
// notification), what happens when a run ends and before a relaunch.
//
// UpdateController does the work: it reads the feed on a worker thread, picks the newest
// version above the running one in the allowed channels, and installs it: download, length and
// signature checked against the build's key before anything is unpacked, unpacked beside the
// program folder, folders swapped by rename, then the relaunch. Main thread only, except the
// network and file work, whose results come back through the main executor.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "runtime/build_info.h"
#include "runtime/logger.h"
#include "runtime/main_executor.h"
#include "runtime/observed.h"
#include "runtime/scheduler.h"
#include "runtime/settings.h"
#include "update/archive.h"
#include "update/feed.h"

namespace vn::http {
class HTTPClient;
}

namespace vn::app {

// What the controller shows the user; the application's update dialog, or a recorder in tests.
class UpdateUserDriver {
 public:
  virtual ~UpdateUserDriver() = default;
  // An update was found; `reply(true)` installs it, `reply(false)` leaves it for later.
  virtual void ShowUpdateFound(const FeedItem& item, std::function<void(bool install)> reply) = 0;
  virtual void ShowUpToDate(const std::string& running) = 0;
  virtual void ShowError(const std::string& message) = 0;
  // The program folder cannot be written (a package manager's install): the user updates
  // through it, or from the product page.
  virtual void ShowCannotInstall(const std::string& folder, const std::string& productPage) = 0;
  virtual void ShowInstalling(const std::string& version) = 0;
  virtual void Dismiss() = 0;
};

class Updater;

class UpdateController {
 public:
  static constexpr std::chrono::hours kCheckInterval{24};
  static constexpr std::chrono::seconds kFirstCheck{60};
  static constexpr size_t kMaxFeed = 1 << 20;

  struct Setup {
    std::string feed;
    SigningKey key{};
    Version running;
    std::string installDir;  // the program folder
    std::string productPage;
    std::string caPem;  // trusted instead of the system's authorities (tests)
  };
  UpdateController(Updater& owner, Setup setup);
  ~UpdateController();

  bool automaticChecks() const;
  void setAutomaticChecks(bool on);
  // No run is going on.
  bool canCheckNow() const { return !running_; }
  void CheckInBackground();
  void CheckByUser();
  // Installs the update the last reminder was about (the status item's "Update to …").
  const Setup& setup() const { return setup_; }

 private:
  void Check(bool user);
  void Found(const FeedItem& item, bool user);
  void Install(const FeedItem& item);
  void EndRun();
  void Arm();
  template <class Work, class Then>
  void OffMain(Work work, Then then);

  Updater& owner_;
  Setup setup_;
  std::shared_ptr<http::HTTPClient> http_;
  bool running_ = false;
  std::optional<Scheduler::TimerId> first_, daily_;
  std::vector<std::thread> workers_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class Updater {
 public:
  struct Deps {
    std::shared_ptr<MainExecutor> exec;
    std::shared_ptr<Scheduler> scheduler;
    std::shared_ptr<AppSettings> settings;
    std::shared_ptr<LogSink> log;
    InfoDictionary info;     // the build's
    std::string installDir;  // the program folder (the executable's)
    std::string caPem;       // tests: their server's certificate
    std::shared_ptr<UpdateUserDriver> driver;
    std::function<bool()> immediateFocus;  // one of the application's windows is active
    std::function<void()> makeRegular;     // show in the task bar and bring the application up
    std::function<void()> makeAccessory;   // back to the tray only
    std::function<void(const std::string& id, const std::string& title, const std::string& body)> notify;
    std::function<void()> relaunch;  // start the new program and quit this one
  };
  static constexpr const char* kAutomaticChecksKey = "automaticUpdateChecks";
  static constexpr std::chrono::milliseconds kEndRunDelay{500};

  explicit Updater(Deps deps);
  ~Updater();

  // Observed by the status item and the settings window.
  ChangeBatch changes;
  Observed<std::optional<std::string>> pendingVersion{std::nullopt, &changes};
  Observed<bool> automaticChecks{false, &changes};
  Observed<bool> betaUpdates{false, &changes};
  // Set by the application.
  std::function<bool()> windowVisible;
  std::function<void()> willRelaunch;

  // Creates the controller when the build names an HTTPS feed and a valid signing key; once.
  void Start();
  UpdateController* controller() const { return controller_.get(); }
  void SetAutomaticChecks(bool on);
  void SetBetaUpdates(bool on);

  // The controller's questions and events.
  std::vector<std::string> AllowedChannels() const;
  bool SupportsGentleReminders() const { return true; }
  bool ShouldShowScheduledUpdateItself(bool immediateFocus) const { return immediateFocus; }
  void WillShowUpdate(bool handledByController, const std::string& version);
  void DidAttendToUpdate() { pendingVersion = std::nullopt; }
  void WillEndRun();
  void WillRelaunch() {
    if (willRelaunch) willRelaunch();
  }

  const Deps& deps() const { return deps_; }
  Logger& log() { return log_; }

 private:
  Deps deps_;
  Logger log_;
  std::unique_ptr<UpdateController> controller_;
  std::optional<std::string> notifiedVersion_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vn::app
