/*
 * Builds the application's model and carries it through start-up, the end of setup, status reads
 * and shutdown. Both Start overloads choose a core and a store and run Launch, which unlocks an
 * existing account if needed and ends in the ready or the setup phase. A failure there ends in
 * ready with `problem` set. The longer steps are coroutines on the main executor that write the
 * observed members as they go.
 */
#include "model/app_model.h"

#include "appinfo/app_info.h"
#include "base/config_dir.h"
#include "coreclient/rpc_core.h"
#include "model/core_calls.h"
#include "model/demo_core.h"
#include "model/passwords_model.h"

namespace vn::app {

namespace {

std::shared_ptr<AppSettings> DefaultSettings() {
  Result<std::string> folder = VantrelFolder();
  return std::make_shared<AppSettings>(folder ? *folder : std::string("."));
}

}  // namespace

// Relies on members being initialised in declared order: `paused` puts the default settings into
// `deps`, where `triggerPending` and `settings_` then find them. Both flags hold only a reference,
// and `settings_` keeps the object alive. `exec_` must likewise come before `scheduler_`.
AppModel::AppModel(Deps deps)
    : changes(deps.exec ? *deps.exec : *MainExecutor::Shared()),
      paused(deps.settings ? *deps.settings : *(deps.settings = DefaultSettings()), AppSettings::kPaused, &changes),
      triggerPending(*deps.settings, AppSettings::kSafariTriggerPending, &changes),
      store(deps.store ? deps.store : std::make_shared<DeviceKeychain>()),
      logger(deps.log ? deps.log : std::make_shared<StderrLogSink>()),
      exec_(deps.exec ? deps.exec : MainExecutor::Shared()),
      scheduler_(deps.scheduler ? deps.scheduler : std::make_shared<BootScheduler>(*exec_)),
      settings_(deps.settings),
      clock_(deps.clock != nullptr ? deps.clock : &SystemClock()),
      passwords_(deps.passwords ? deps.passwords : std::make_shared<InertPasswordsSide>()),
      env_(deps.env ? std::move(*deps.env) : ProcessEnvironment()),
      distributed_(deps.distributed ? *deps.distributed : AppInfo::IsDistributed()),
      exe_dir_(deps.exe_dir ? std::move(*deps.exe_dir) : ExecutableFolder()),
      locale_(std::move(deps.locale)),
      safari_(deps.safari ? deps.safari : std::make_shared<NoSafariBridge>()),
      make_wake_(std::move(deps.wake)) {}

AppModel::~AppModel() {
  *alive_ = false;
  if (timer_) scheduler_->Cancel(*timer_);
  follow_up_.Cancel();
}

AppModel& AppModel::Shared() {
  static AppModel* model = [] {
    Deps deps;
    deps.passwords = PasswordsModel::Shared();
    return new AppModel(std::move(deps));
  }();
  return *model;
}

void AppModel::Start(bool demo) {
  isDemo = demo;
  if (demo) {
    core = std::make_shared<DemoCore>(env_, *clock_, scheduler_);
    std::optional<JSONValue> held;
    if (Setting(env_, "VANTREL_DEMO_ACCOUNT") == std::optional<std::string_view>("1")) held = DemoCore::DemoDevice();
    store = std::make_shared<MemoryDeviceStore>(std::move(held));
    paused = false;
    triggerPending = false;
  } else {
    Result<RPCClient::Launch> launch = RPCClient::Locate(env_, distributed_, exe_dir_);
    if (!launch) {
      problem = Problem::From(launch.error());
      phase = Phase::kReady;
      return;
    }
    core = std::make_shared<RPCCore>(RPCClient::Make(*launch, {.log = logger.sink()}), exec_);
  }
  Spawn(*exec_, Launch());
}

Async<void> AppModel::Start(std::shared_ptr<CoreAPI> with_core, std::shared_ptr<DeviceStore> with_store) {
  core = std::move(with_core);
  store = std::move(with_store);
  // Assigning a StoredFlag also writes the settings, so this clears the kept values, not only
  // those in memory.
  paused = false;
  triggerPending = false;
  auto launch = Launch();
  co_await launch;
}

Async<void> AppModel::Launch() {
  if (!core) co_return;
  // The copy keeps this core alive and the same through every suspension below, even if the member
  // is replaced meanwhile.
  std::shared_ptr<CoreAPI> c = core;

  auto version_call = CallVersion(*exec_, c);
  Result<std::string> version = co_await version_call;
  // A failed version call only leaves the version unset; the launch goes on.
  coreVersion = version ? std::optional<std::string>(*version) : std::nullopt;

  auto status_call = CallStatus(*exec_, c);
  Result<CoreStatus> first = co_await status_call;
  if (!first) {
    problem = Problem::From(first.error());
    phase = Phase::kReady;
    co_return;
  }
  CoreStatus current = std::move(*first);

  if (current.account && !current.unlocked) {
    auto load = LoadOffMain(store);
    Result<std::optional<JSONValue>> identity = co_await load;
    if (!identity) {
      problem = Problem::From(identity.error());
      phase = Phase::kReady;
      co_return;
    }
    // An error above means the store could not be read; an empty optional means it holds no
    // identity, and without one the account can't be unlocked.
    if (!*identity) {
      status = current;
      problem = Problem::JoinAgain();
      phase = Phase::kReady;
      co_return;
    }
    auto unlock_call = CallUnlock(*exec_, c, std::move(**identity));
    Result<void> unlocked = co_await unlock_call;
    if (!unlocked) {
      problem = Problem::From(unlocked.error());
      phase = Phase::kReady;
      co_return;
    }
    // The first status was read while the core was locked, so it is read again before it is
    // published.
    auto again_call = CallStatus(*exec_, c);
    Result<CoreStatus> again = co_await again_call;
    if (!again) {
      problem = Problem::From(again.error());
      phase = Phase::kReady;
      co_return;
    }
    current = std::move(*again);
  }

  status = current;
  if (current.account) {
    // Status and phase are set before these calls: StartPasswordsIfOn reads the status, and Sync
    // is skipped outside the ready phase.
    phase = Phase::kReady;
    StartScheduling();
    StartPasswordsIfOn();
    auto first_sync = Sync(false, false);
    co_await first_sync;
    co_return;
  }
  phase = Phase::kSetup;
  if (openSetup) openSetup();
}

void AppModel::FinishSetup() {
  phase = Phase::kReady;
  problem = std::nullopt;
  StartScheduling();
  // The model is passed as a parameter, not captured: the coroutine outlives this closure, and
  // captures would die with it, while parameters are copied into the coroutine's frame.
  auto after = [](AppModel* self) -> Async<void> {
    auto refresh = self->RefreshStatus();
    co_await refresh;
    self->StartPasswordsIfOn();
    auto sync = self->Sync(true, false);
    co_await sync;
  };
  Spawn(*exec_, after(this));
}

Async<void> AppModel::RefreshStatus() {
  if (!core) co_return;
  auto status_call = CallStatus(*exec_, core);
  Result<CoreStatus> read = co_await status_call;
  if (!read) co_return;
  const CoreStatus s = std::move(*read);
  status = s;
  if (s.unlocked) {
    // The count of a locked core is not taken, so both members keep their earlier values.
    pendingOps = s.pending;
    if (!s.pending) waitingForSafari = false;
  }
  if (s.safari.iCloudState == std::optional<std::string>("busy")) {
    if (!iCloudBusy.get()) iCloudBusy = std::string(kICloudBusyMessage);
  } else {
    iCloudBusy = std::nullopt;
  }
  WatchSafariFolder();
}

void AppModel::Stop() {
  stopped_ = true;
  if (timer_) scheduler_->Cancel(*timer_);
  if (watcher_) watcher_->Stop();
  wake_source_.reset();
  if (core) {
    // The posted task holds the core and not the model, so it can still run after the model is
    // gone.
    std::shared_ptr<CoreAPI> c = core;
    exec_->Post([c] { c->Stop([] {}); });
  }
}

void AppModel::DismissLeaveNotes() { leaveNotes = std::vector<std::string>{}; }

}  // namespace vn::app
