/*
 * Runs an update from timer or user request to relaunch. Updater::Start validates the build's
 * settings and creates the controller; Check fetches the feed, Found chooses between dialog and
 * quiet reminder, and Install downloads, verifies and swaps folders. Slow steps go through
 * OffMain, which brings their results back to the main thread. running_ admits one run at a time,
 * so a path that finishes a run must clear it, through EndRun or directly.
 */
#include "update/updater.h"

#include <unistd.h>

#include "base/random.h"
#include "http/http.h"

namespace vn::app {

namespace {

// The limit becomes a fixed deadline for the request. Any status but 200 is an error, and so is a
// truncated body, so callers do not parse or verify a partial one.
Result<std::string> Get(http::HTTPClient& http, const std::string& url, std::chrono::seconds limit, size_t max_body) {
  if (!url.starts_with("https://")) return Unexpected(Errorf("update: %q is not an HTTPS address", url));
  http::RequestBounds bounds;
  bounds.deadline = std::chrono::steady_clock::now() + limit;
  bounds.deadline_error = Errorf("update: %s did not answer in time", url);
  Result<http::HTTPResponse> r = http.Do("GET", url, {}, std::nullopt, bounds, max_body);
  if (!r) return Unexpected(r.error());
  if (r->status != 200) return Unexpected(Errorf("update: %s answered %d", url, r->status));
  if (r->truncated) return Unexpected(Errorf("update: %s sent more than %d bytes", url, max_body));
  return std::move(r->body);
}

bool Writable(const std::string& dir) { return ::access(dir.c_str(), W_OK) == 0; }

}  // namespace

// ---- UpdateController ---------------------------------------------------------------------

UpdateController::UpdateController(Updater& owner, Setup setup)
    : owner_(owner),
      setup_(std::move(setup)),
      http_(std::make_shared<http::HTTPClient>(http::HTTPOptions{.ca_pem = setup_.caPem})) {
  Arm();
}

// alive_ goes false first, so results already posted are dropped. The timers capture `this` and
// must be cancelled, and the threads must be joined before their objects are destroyed; the join
// can wait for a download or unpacking in progress.
UpdateController::~UpdateController() {
  *alive_ = false;
  Scheduler& s = *owner_.deps().scheduler;
  if (first_) s.Cancel(*first_);
  if (daily_) s.Cancel(*daily_);
  for (std::thread& t : workers_) t.join();
}

bool UpdateController::automaticChecks() const {
  return owner_.deps().settings->Bool(Updater::kAutomaticChecksKey, true);
}

// The setting is stored first because Arm reads it back to decide whether to set timers.
void UpdateController::setAutomaticChecks(bool on) {
  owner_.deps().settings->SetBool(Updater::kAutomaticChecksKey, on);
  Arm();
}

// Starts from no timers, so calling it again does not double them; with automatic checks off it
// leaves none.
void UpdateController::Arm() {
  Scheduler& s = *owner_.deps().scheduler;
  if (first_) s.Cancel(*first_);
  if (daily_) s.Cancel(*daily_);
  first_.reset();
  daily_.reset();
  if (!automaticChecks()) return;
  first_ = s.After(kFirstCheck, [this] {
    // The one-shot timer has fired, so its id is forgotten before anything could try to cancel it.
    first_.reset();
    CheckInBackground();
  });
  daily_ = s.Every(kCheckInterval, std::chrono::hours(1), [this] { CheckInBackground(); });
}

// `work` runs on its own thread and must capture copies, not `this`. `then` may use the
// controller: it runs on the main thread, and only if alive_ still holds there. The flag is
// shared, so it can be read after the controller is gone.
template <class Work, class Then>
void UpdateController::OffMain(Work work, Then then) {
  std::shared_ptr<MainExecutor> exec = owner_.deps().exec;
  workers_.emplace_back([exec, alive = alive_, work = std::move(work), then = std::move(then)]() mutable {
    auto result = work();
    exec->Post([alive, then = std::move(then), result = std::move(result)]() mutable {
      if (*alive) then(std::move(result));
    });
  });
}

void UpdateController::CheckInBackground() {
  if (running_) return;
  Check(false);
}

void UpdateController::CheckByUser() {
  if (running_) return;
  Check(true);
}

// `user` decides what is shown: a background check only logs a failure or the lack of an update,
// while a user's check also gets a message.
void UpdateController::Check(bool user) {
  running_ = true;
  // Read here, on the main thread, and copied into the worker, which does not touch the owner.
  std::vector<std::string> channels = owner_.AllowedChannels();
  OffMain(
      [http = http_, feed = setup_.feed, running = setup_.running, channels]() -> Result<std::optional<FeedItem>> {
        Result<std::string> body = Get(*http, feed, std::chrono::seconds(30), kMaxFeed);
        if (!body) return Unexpected(body.error());
        Result<std::vector<FeedItem>> items = ParseFeed(*body);
        if (!items) return Unexpected(items.error());
        return NewestUpdate(*items, running, channels);
      },
      [this, user](Result<std::optional<FeedItem>> found) {
        if (!found) {
          owner_.log().Error(LogCategory::kApp, "update check failed: {}", found.error().Message());
          if (user) owner_.deps().driver->ShowError("Vantrel couldn't check for updates. " + found.error().Message());
          EndRun();
          return;
        }
        // An empty optional is a successful check with nothing newer, unlike the error handled
        // above.
        if (!*found) {
          owner_.log().Info(LogCategory::kApp, "no update above the running version");
          if (user) {
            std::string running;
            for (uint32_t p : setup_.running.parts) running += (running.empty() ? "" : ".") + std::to_string(p);
            owner_.deps().driver->ShowUpToDate(running);
          }
          EndRun();
          return;
        }
        Found(**found, user);
      });
}

// A user's check gets the dialog. A scheduled one gets it only while the application has focus;
// without an immediateFocus callback that counts as false.
void UpdateController::Found(const FeedItem& item, bool user) {
  const bool immediate = owner_.deps().immediateFocus && owner_.deps().immediateFocus();
  if (!user && owner_.SupportsGentleReminders() && !owner_.ShouldShowScheduledUpdateItself(immediate)) {
    // A quiet reminder; the run stays open until the user attends to it.
    owner_.WillShowUpdate(false, item.version);
    // Cleared directly, because EndRun would call WillEndRun and wipe the pendingVersion just set.
    // Later checks can start meanwhile.
    running_ = false;
    return;
  }
  owner_.WillShowUpdate(true, item.version);
  // running_ stays true while the dialog waits, so a timer check cannot start another run. The
  // answer may arrive after the controller is gone, hence the alive test before `this` is used.
  owner_.deps().driver->ShowUpdateFound(item, [this, item, alive = alive_](bool install) {
    if (!*alive) return;
    owner_.DidAttendToUpdate();
    if (install) {
      Install(item);
    } else {
      EndRun();
    }
  });
}

void UpdateController::Install(const FeedItem& item) {
  const std::string parent = DirName(setup_.installDir);
  // The parent must be writable too: the fresh folder is created there and the swap renames
  // entries in it.
  if (!Writable(setup_.installDir) || !Writable(parent)) {
    owner_.deps().driver->ShowCannotInstall(setup_.installDir, setup_.productPage);
    EndRun();
    return;
  }
  owner_.deps().driver->ShowInstalling(item.version);
  OffMain(
      [http = http_, item, setup = setup_]() -> Error {
        // Repeated before the download, so installing does not depend on the caller having picked
        // a newer version.
        Result<Version> v = Version::Parse(item.version);
        if (!v || !(*v > setup.running))
          return Errorf("update: %s is not newer than the running version", item.version);
        // The cap is one byte above the announced length, so an overlong body is either reported
        // as truncated or fails the length check in VerifyArchive.
        Result<std::string> archive =
            Get(*http, item.url, std::chrono::seconds(600), static_cast<size_t>(item.length) + 1);
        if (!archive) return archive.error();
        ByteView bytes(reinterpret_cast<const uint8_t*>(archive->data()), archive->size());
        // Comes before the first change on disk, so a refused archive leaves both folders as they
        // were.
        if (Error e = VerifyArchive(bytes, item.length, item.signature, setup.key)) return e;
        const std::string fresh = setup.installDir + ".update";
        // Clears what an interrupted install may have left, since UnpackZip requires that its
        // destination not exist.
        if (Error e = RemoveTree(RealFS(), fresh)) return e;
        if (Error e = UnpackZip(RealFS(), bytes, fresh)) return e;
        return SwapFolders(RealFS(), setup.installDir, fresh);
      },
      [this, version = item.version](Error err) {
        if (err) {
          owner_.log().Error(LogCategory::kApp, "update to {} not installed: {}", version, err.Message());
          owner_.deps().driver->ShowError("Vantrel couldn't install the update. " + err.Message());
          EndRun();
          return;
        }
        owner_.log().Notice(LogCategory::kApp, "update to {} installed; relaunching", version);
        owner_.deps().driver->Dismiss();
        // Not EndRun: its delayed return to the tray is not wanted when a relaunch follows.
        running_ = false;
        owner_.WillRelaunch();
        if (owner_.deps().relaunch) owner_.deps().relaunch();
      });
}

void UpdateController::EndRun() {
  running_ = false;
  owner_.WillEndRun();
}

// ---- Updater ------------------------------------------------------------------------------

Updater::Updater(Deps deps)
    : changes(*deps.exec), deps_(std::move(deps)), log_(deps_.log ? deps_.log : std::make_shared<StderrLogSink>()) {
  betaUpdates = deps_.settings->Bool(AppSettings::kBetaUpdates, false);
}

// Delayed callbacks from WillEndRun see the flag and do nothing. The controller goes while deps_
// is still whole, as its destructor cancels timers through the scheduler there.
Updater::~Updater() {
  *alive_ = false;
  controller_.reset();
}

// A build without a feed address stays without updates silently; a bad address, key or running
// version is logged. In each case controller_ stays null.
void Updater::Start() {
  if (controller_) return;
  AppInfoOf info(deps_.info);
  std::optional<std::string> feed = info.Get(info_key::kUpdateFeed);
  if (!feed || feed->empty()) return;
  if (!feed->starts_with("https://")) {
    log_.Error(LogCategory::kApp, "updates are off: the feed address is not HTTPS");
    return;
  }
  Result<SigningKey> key = ParseSigningKey(info.Get(info_key::kSigningKey).value_or(""));
  if (!key) {
    log_.Error(LogCategory::kApp, "updates are off: {}", key.error().Message());
    return;
  }
  Result<Version> running = Version::Parse(info.Short());
  if (!running) {
    log_.Error(LogCategory::kApp, "updates are off: the running version {} is not a version number", info.Short());
    return;
  }
  controller_ = std::make_unique<UpdateController>(
      *this, UpdateController::Setup{*feed, *key, *running, deps_.installDir,
                                     info.Get(info_key::kProductPage).value_or(""), deps_.caPem});
  automaticChecks = controller_->automaticChecks();
}

// Without a controller the observed value is forced to false and the stored setting is left alone.
void Updater::SetAutomaticChecks(bool on) {
  if (!controller_) {
    automaticChecks = false;
    return;
  }
  controller_->setAutomaticChecks(on);
  automaticChecks = controller_->automaticChecks();
}

// Stored before the check starts, because AllowedChannels reads the setting, not the observed
// value.
void Updater::SetBetaUpdates(bool on) {
  betaUpdates = on;
  deps_.settings->SetBool(AppSettings::kBetaUpdates, on);
  if (on && controller_ && controller_->canCheckNow()) controller_->CheckInBackground();
}

std::vector<std::string> Updater::AllowedChannels() const {
  if (deps_.settings->Bool(AppSettings::kBetaUpdates, false)) return {"beta"};
  return {};
}

void Updater::WillShowUpdate(bool handledByController, const std::string& version) {
  if (handledByController) {
    if (deps_.makeRegular) deps_.makeRegular();
    return;
  }
  pendingVersion = version;
  // pendingVersion is set again by each reminder, but the notification is sent once per version: a
  // daily check that finds 1.3 again stops here.
  if (notifiedVersion_ == version) return;
  notifiedVersion_ = version;
  if (deps_.notify)
    deps_.notify("update-" + version, "Vantrel " + version + " is available",
                 "Choose “Update to " + version + "…” in the Vantrel menu to install it.");
}

// The delay lets a window opened meanwhile keep the application in the task bar: visibility is
// tested when the timer fires, not now.
void Updater::WillEndRun() {
  pendingVersion = std::nullopt;
  deps_.scheduler->After(kEndRunDelay, [this, alive = alive_] {
    if (!*alive) return;
    if (windowVisible && windowVisible()) return;
    if (deps_.makeAccessory) deps_.makeAccessory();
  });
}

}  // namespace vn::app
