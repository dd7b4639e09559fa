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
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "coreclient/core_api.h"
#include "coreclient/locate.h"
#include "coreclient/records.h"
#include "model/keychain.h"
#include "model/passwords_side.h"
#include "model/problem.h"
#include "model/relauncher.h"
#include "model/safari_bridge.h"
#include "model/url_opener.h"
#include "model/wake.h"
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
    std::shared_ptr<SafariBridge> safari;      // this computer's (no Safari)
    // Makes the source of wake-ups, given what to call on one; unset: ClockJumpWake. A factory
    // that gives nothing leaves wake-ups to the caller (OnWake).
    std::function<std::unique_ptr<WakeSource>(std::function<void()>)> wake;
  };

  // The figures of a confirmation the user was shown: a confirmation is sent only while the
  // model still waits for exactly these.
  struct Agreement {
    int64_t count = 0;
    bool replace = false;
    friend bool operator==(const Agreement&, const Agreement&) = default;
  };

  // The texts of the alert that asks before deletions or a replacement.
  struct DeletesAlertText {
    std::string message;
    std::string informative;
    std::string confirm;  // the first button, destructive
    std::string cancel = "Not Now";
  };
  static DeletesAlertText DeletesAlert(int64_t count, bool replace, bool iCloud);

  // Shows the alert (the application's, or none when headless). One at a time: Close ends an
  // open one without an answer. `answer` runs once, on the main thread: true for the first
  // button, false for "Not Now", nothing when closed unanswered.
  class ConfirmPresenter {
   public:
    virtual ~ConfirmPresenter() = default;
    virtual void Show(const DeletesAlertText& text, std::move_only_function<void(std::optional<bool>)> answer) = 0;
    virtual void Close() = 0;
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
  std::shared_ptr<ConfirmPresenter> confirmPresenter;
  std::shared_ptr<FolderPicker> folderPicker;  // asks for Safari's folder; unset: a cancelled choice
  std::shared_ptr<UrlOpener> urlOpener = std::make_shared<NoUrlOpener>();
  std::shared_ptr<Relauncher> relauncher;  // unset: the relaunch fix only logs
  // The update controller's manual check; unset while there is no controller, when the update
  // fix opens the product page instead.
  std::function<void()> updateCheck;
  // Deletes the passwords key's keyring item; runs on the keychain queue.
  std::function<Error()> deletePasswordsKey = [] { return KeychainItem::PasswordsKey().Delete(); };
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

  // ---- the sync side ----------------------------------------------------------------------
  static constexpr Duration kPeriod = std::chrono::seconds(300);
  static constexpr Duration kPeriodTolerance = std::chrono::seconds(30);
  static constexpr Duration kAfterWake = std::chrono::seconds(10);
  static constexpr Duration kAfterSafariLaunch = std::chrono::seconds(5);
  static constexpr Duration kQuiet = std::chrono::seconds(3);
  static constexpr double kFirstWait = 5;
  static constexpr double kLongestWait = 300;
  static constexpr double kAfterPending = 5;
  static constexpr double kAfterICloudBusy = 180;

  // The timer, the wake-ups and the folder watcher.
  void StartScheduling();
  // Points the watcher at the Safari folder of the current status.
  void WatchSafariFolder();
  // The one entry for bookmark syncs: skipped when not ready, and (unless the user asked) while
  // paused or while the problem's fix is to set up again, relaunch or update; a request during
  // a cycle is run once more afterwards. A confirmation carries the figures agreed to (none:
  // those waiting now) and is sent only while the model still waits for exactly those.
  Async<void> Sync(bool userInitiated, bool confirmDeletes, std::optional<Agreement> agreed = std::nullopt);
  // Runs the Safari nudge when one is owed.
  Async<void> RunOwedTrigger();
  // Asks about the waiting deletions (the override, or the alert); on yes, the confirming sync.
  Async<void> AskAboutDeletes();
  // One follow-up sync after `seconds` on the continuous clock, replacing the scheduled one.
  void ScheduleFollowUp(double seconds);
  // The computer woke: a sync 10 s later. Safari was launched: the owed nudge 5 s later.
  void OnWake();
  void OnSafariLaunched();

  // ---- fixes and account actions ----------------------------------------------------------
  // Carries out a problem's fix; returns at once (the longer fixes run in a task nobody keeps).
  void Perform(Problem::Fix fix);
  // Asks for Safari's folder and hands it to the core.
  Async<void> ChooseSafariFolder();
  Async<void> SetSafariOff(bool off);
  // The account's devices; an empty list when the core cannot say.
  Async<void> RefreshDevices();
  // Leaves the account on this computer: passwords removed, the core forgets the account, the
  // identity is deleted, then the schedule, the watcher and all pending state go and the phase
  // is setup. Stops at the first failure of the core or the store and gives it; the caller
  // opens the setup window.
  Async<Error> LeaveAccount();
  // The "mailto:" address of the "Email Support…" fix.
  static std::string SupportAddress();
  static std::string ProductPage();

  // ---- passwords on and off ---------------------------------------------------------------
  // Passwords count as on when the status says `passwords` true; the core as unlocked when it
  // says `unlocked` true.
  bool PasswordsOn() const;
  bool CoreUnlocked() const;
  // Starts the passwords side in a task when passwords are on and the core is unlocked.
  void StartPasswordsIfOn();
  // When passwords are on: unlocks the core if needed, resets the passwords side and starts it
  // again, in a task.
  void RetryPasswords();
  // Whether the stored identity lists "vault"; false in demo mode and when nothing is stored
  // or the store fails.
  Async<bool> StoredIdentityHoldsVault();
  // An identity holds the passwords collection when it is an object whose "Collections" is an
  // array containing the string "vault".
  static bool HoldsVault(const JSONValue& identity);
  // Turns passwords on with the recovery secret: the core's new identity is stored, then the
  // passwords side starts with it. Gives the core's or the store's error.
  Async<Error> TurnOnPasswords(std::string secret);
  // Turns passwords off: the service first (restarted when it is not running), then the key
  // (outside demo mode), then the core. Gives the service's or the core's error.
  Async<Error> TurnOffPasswords();
  // Removes everything of passwords from this computer as far as it can; what failed is told
  // in leaveNotes. Never fails.
  Async<void> RemovePasswordsForLeaving();
  // The user has read the notes left after leaving: they go.
  void DismissLeaveNotes();
  // The status item's line and whether it advertises passwords.
  std::optional<std::string> passwordsLine() const;
  bool showPasswordsNews() const;
  // Sync Now: a user-initiated bookmark sync and, with a link, a user-initiated pass over every
  // enabled rule, side by side; ends when both have.
  Async<void> SyncEverything();

  static constexpr const char* kHelperCouldNotRun =
      "Vantrel's passwords helper couldn't run, so Vantrel removed its passwords key and files on this Mac itself.";
  static constexpr const char* kConnectMayRemain =
      " A 1Password Connect server Vantrel set up may still be in Docker: remove the containers named "
      "vantrel-connect.";
  // The note when the passwords key could not be deleted, with the keyring's description.
  static std::string KeyNotDeletedNote(const std::string& description);

  // The problem shown while Safari refuses the nudge.
  static Problem AutomationProblem();
  // What start-up asked of the members above, in order ("startScheduling", "sync(user=false,
  // confirm=false)", ...), for the harnesses and tests.
  const std::vector<std::string>& calls() const { return calls_; }

  // ---- what the views show -----------------------------------------------------------------
  Look look() const;
  // The health of the bookmark side as the settings sidebar shows it: only ok, pending, setup,
  // disabled, queued or checking.
  Health BookmarksHealth() const;
  std::string statusLine() const;
  std::string updatingLine() const;
  std::optional<std::string> bookmarksLine() const;

  // Sample states for screenshots.
  void Preview(bool replace, std::optional<Problem> with_problem, bool passwords, bool safariOff);
  void Preview(std::optional<int64_t> pending, bool waiting, bool busy);

  static constexpr const char* kICloudBusyMessage =
      "Safari is still setting up iCloud Bookmarks. Vantrel will continue when it's finished.";

  MainExecutor& exec() { return *exec_; }
  // The wall clock and the locale the model words times with.
  const Clock& clock() const { return *clock_; }
  const std::string& locale() const { return locale_; }
  Scheduler& scheduler() { return *scheduler_; }
  // The bridge to Safari the model was made with (the setup flow's automation request uses it too).
  const std::shared_ptr<SafariBridge>& safari() const { return safari_; }
  const PasswordsSide& passwordsSide() const { return *passwords_; }
  PasswordsSide& passwordsSide() { return *passwords_; }

  // The sync cycle's own state, read by tests and harnesses; only the cycle changes it.
  const std::optional<Scheduler::TimerId>& timer() const { return timer_; }  // the periodic sync
  const std::optional<std::string>& watched_path() const { return watched_path_; }
  bool rerun() const { return rerun_; }
  const std::optional<Agreement>& rerun_confirm() const { return rerun_confirm_; }
  const TaskHandle& follow_up() const { return follow_up_; }
  double next_wait() const { return next_wait_; }

 private:
  std::optional<Scheduler::TimerId> timer_;
  std::optional<std::string> watched_path_;
  bool rerun_ = false;
  std::optional<Agreement> rerun_confirm_;  // a request during the cycle agreed to these figures
  TaskHandle follow_up_;
  double next_wait_ = 5;

  Async<void> Launch();
  Async<void> RetryFix();
  Async<void> SetUpAgain();
  void Relaunch();
  // The stored identity; a read error counts as none.
  Async<std::optional<JSONValue>> StoredIdentity();
  // A stored identity without "vault" while passwords are on is replaced by the core's.
  Async<std::optional<JSONValue>> StoreTurnedOnIdentity();
  Async<void> RestartPasswords(bool demo);
  // The file work of leaving (off the main thread).
  WorkQueue& Files();
  Async<void> SyncOnce(std::shared_ptr<CoreAPI> c, bool userInitiated, bool confirmDeletes, bool retried);
  bool StillWaitingFor(const Agreement& a) const {
    return pendingDeletes.get() == std::optional<int64_t>(a.count) && pendingReplace.get() == a.replace;
  }

  std::shared_ptr<MainExecutor> exec_;
  std::shared_ptr<Scheduler> scheduler_;
  std::shared_ptr<AppSettings> settings_;
  const Clock* clock_;
  std::shared_ptr<PasswordsSide> passwords_;
  Environment env_;
  bool distributed_;
  std::string exe_dir_;
  std::string locale_;
  std::shared_ptr<SafariBridge> safari_;
  std::function<std::unique_ptr<WakeSource>(std::function<void()>)> make_wake_;
  uint64_t ask_generation_ = 0;
  std::vector<std::string> calls_;
  std::unique_ptr<WorkQueue> files_;
  std::unique_ptr<BookmarksWatcher> watcher_;  // Safari's folder, while scheduling
  std::unique_ptr<WakeSource> wake_source_;    // wake-ups, while scheduling
  bool stopped_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The icon of each look and its words for assistive technology.
std::string_view LookSymbol(AppModel::Look look);
std::string_view LookText(AppModel::Look look);

}  // namespace vn::app
