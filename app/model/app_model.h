// AppModel: the application's one model of the bookmark side. It owns the link to vantrel-core
// and the store of this Mac's device identity, starts up (unlocking with the stored identity,
// then the setup or the ready phase), reads the core's status, and derives what the views show
// (the look and the status lines). Views and the status item observe its members.
//
// Main thread only: every member is read and written there, and every operation runs there;
// calls to the core and the keyring suspend the operation without blocking the thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "coreclient/core_api.h"
#include "coreclient/locate.h"
#include "coreclient/records.h"
#include "model/keychain.h"
#include "model/passwords_side.h"
#include "model/problem.h"
#include "runtime/async.h"
#include "runtime/logger.h"
#include "runtime/main_executor.h"
#include "runtime/observed.h"
#include "runtime/scheduler.h"
#include "runtime/settings.h"

namespace vn::app {

// A Boolean the user's settings keep: read when the model is made, written on every
// assignment (also of the value it already has); observers hear only of changes.
class StoredFlag {
 public:
  StoredFlag(AppSettings& settings, const char* key, ChangeBatch* batch)
      : settings_(settings), key_(key), value_(settings.Bool(key, false), batch) {}
  const bool& get() const { return value_.get(); }
  operator const bool&() const { return value_.get(); }
  void set(bool v) {
    settings_.SetBool(key_, v);
    value_.set(v);
  }
  StoredFlag& operator=(bool v) {
    set(v);
    return *this;
  }
  void OnChange(std::function<void(const bool&)> fn) { value_.OnChange(std::move(fn)); }

 private:
  AppSettings& settings_;
  const char* key_;
  Observed<bool> value_;
};

class AppModel {
 public:
  enum class Phase { kStarting, kSetup, kReady };
  enum class Look { kSynced, kSyncing, kNeedsAttention, kPaused, kWaitingForICloud };

  // What the model works with. Unset members get the process's own.
  struct Deps {
    std::shared_ptr<MainExecutor> exec;        // MainExecutor::Shared()
    std::shared_ptr<Scheduler> scheduler;      // a BootScheduler
    std::shared_ptr<AppSettings> settings;     // settings.ini in the Vantrel folder
    std::shared_ptr<LogSink> log;              // standard error
    const Clock* clock = nullptr;              // the system clock (wall time, for "Synced ...")
    std::shared_ptr<PasswordsSide> passwords;  // an inert side
    std::optional<Environment> env;            // this process's environment
    std::optional<bool> distributed;           // the build's
    std::optional<std::string> exe_dir;        // the executable's folder
    std::string locale;                        // relative dates; empty: the user's
    std::shared_ptr<DeviceStore> store;        // the keyring's device item
  };

  explicit AppModel(Deps deps);
  ~AppModel();
  AppModel(const AppModel&) = delete;
  AppModel& operator=(const AppModel&) = delete;

  // The one model of the application, made on first use with the process's defaults.
  static AppModel& Shared();

  // ---- observed state --------------------------------------------------------------------
  ChangeBatch changes;  // one `changed` per event-loop turn for views that redraw as a whole
  Observed<Phase> phase{Phase::kStarting, &changes};
  Observed<std::optional<CoreStatus>> status{std::nullopt, &changes};
  Observed<bool> syncing{false, &changes};
  Observed<std::optional<Problem>> problem{std::nullopt, &changes};
  Observed<std::optional<int64_t>> pendingDeletes{std::nullopt, &changes};
  Observed<bool> pendingReplace{false, &changes};
  Observed<std::vector<Device>> devices{{}, &changes};
  Observed<std::optional<std::string>> coreVersion{std::nullopt, &changes};
  Observed<bool> isDemo{false, &changes};
  StoredFlag paused;
  StoredFlag triggerPending;
  Observed<bool> automationDenied{false, &changes};
  Observed<std::optional<int64_t>> pendingOps{std::nullopt, &changes};
  Observed<bool> waitingForSafari{false, &changes};
  Observed<std::optional<std::string>> iCloudBusy{std::nullopt, &changes};
  Observed<std::vector<std::string>> leaveNotes{{}, &changes};

  // ---- not observed ----------------------------------------------------------------------
  std::function<void()> openSetup;  // opens the setup window; set by the application
  // Answers a confirmation of deletions instead of the alert (developer harnesses only).
  std::function<Async<bool>(int64_t count, bool replace)> confirmOverride;
  std::shared_ptr<CoreAPI> core;
  std::shared_ptr<DeviceStore> store;
  std::optional<Scheduler::TimerId> timer;  // the periodic sync
  std::optional<std::string> watchedPath;
  bool rerun = false;
  bool rerunConfirm = false;
  TaskHandle followUp;
  double nextWait = 5;
  std::optional<int64_t> askedAboutDeletes;
  Logger logger;

  // ---- start-up ----------------------------------------------------------------------------
  // Chooses the core (the demo core, or vantrel-core located beside the application) and the
  // store, and starts the launch in a task; returns at once.
  void Start(bool demo);
  // For the developer harnesses and tests: this core and store, pause and owed nudge cleared,
  // then the launch; ends when the launch has.
  Async<void> Start(std::shared_ptr<CoreAPI> with_core, std::shared_ptr<DeviceStore> with_store);
  // Releases the schedule and stops the core; returns at once. The model's end.
  void Stop();
  // The setup flow's last step: ready, no problem, the schedule, then status, passwords and a
  // sync in a task; returns at once.
  void FinishSetup();
  // Reads the core's status into the model; a failure changes nothing.
  Async<void> RefreshStatus();

  // ---- the sync side that start-up switches on ---------------------------------------------
  void StartScheduling();
  void WatchSafariFolder();
  Async<void> Sync(bool userInitiated, bool confirmDeletes);
  void StartPasswordsIfOn();
  // What start-up asked of the members above, in order ("startScheduling", "sync(user=false,
  // confirm=false)", ...), for the harnesses and tests.
  const std::vector<std::string>& calls() const { return calls_; }

  // ---- what the views show -----------------------------------------------------------------
  Look look() const;
  std::string statusLine() const;
  std::string updatingLine() const;
  std::optional<std::string> bookmarksLine() const;

  // Sample states for screenshots.
  void Preview(bool replace, std::optional<Problem> with_problem, bool passwords, bool safariOff);
  void Preview(std::optional<int64_t> pending, bool waiting, bool busy);

  static constexpr const char* kICloudBusyMessage =
      "Safari is still setting up iCloud Bookmarks. Vantrel will continue when it's finished.";

  MainExecutor& exec() { return *exec_; }
  Scheduler& scheduler() { return *scheduler_; }
  const PasswordsSide& passwordsSide() const { return *passwords_; }

 private:
  Async<void> Launch();

  std::shared_ptr<MainExecutor> exec_;
  std::shared_ptr<Scheduler> scheduler_;
  std::shared_ptr<AppSettings> settings_;
  const Clock* clock_;
  std::shared_ptr<PasswordsSide> passwords_;
  Environment env_;
  bool distributed_;
  std::string exe_dir_;
  std::string locale_;
  std::vector<std::string> calls_;
  bool stopped_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vn::app
