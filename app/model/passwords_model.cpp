// The passwords model's lifecycle: making the link, opening the service with the device
// identity and the passwords key, reading the status, stopping, turning passwords off,
// removing them when this computer leaves the account, forgetting everything, and the loop of
// background passes.
#include "model/passwords_model.h"

#include <algorithm>
#include <coroutine>
#include <utility>

#include "base/crypto/secret.h"
#include "model/app_model.h"
#include "model/keychain.h"

namespace vn::app {

namespace {

// The wait before the first pass of each newly started loop; the later waits are worked out in
// PollLoop, in seconds.
constexpr Duration kFirstPass = std::chrono::seconds(15);
constexpr int64_t kShortestWait = 60;
constexpr int64_t kDefaultWait = 300;

}  // namespace

// Members are initialised in the order the class declares them, so exec_ must stay declared before
// scheduler_, and logger_ before make_service_, whose defaults use them. The defaults for the
// notifier and the pause flag look up their shared objects only when called, so building a model
// does not create those.
PasswordsModel::PasswordsModel(Deps deps)
    : PasswordsStandIn(deps.exec ? *deps.exec : *MainExecutor::Shared()),
      exec_(deps.exec ? deps.exec : MainExecutor::Shared()),
      scheduler_(deps.scheduler ? deps.scheduler : std::make_shared<BootScheduler>(*exec_)),
      clock_(deps.clock != nullptr ? deps.clock : &SystemClock()),
      logger_(deps.log ? deps.log : std::make_shared<StderrLogSink>()),
      make_service_(deps.make_service ? std::move(deps.make_service) : RealPasswordsService({.log = logger_.sink()})),
      notifier_(deps.notifier ? std::move(deps.notifier) : []() -> Notifier& { return Notifier::Shared(); }),
      paused_(deps.paused ? std::move(deps.paused) : [] { return AppModel::Shared().paused.get(); }),
      load_or_create_key_(deps.load_or_create_key ? std::move(deps.load_or_create_key)
                                                  : [] { return PasswordsKey::LoadOrCreate(); }),
      load_key_(deps.load_key ? std::move(deps.load_key) : [] { return KeychainItem::PasswordsKey().Load(); }),
      locale_(std::move(deps.locale)) {
  selection = SettingsPane::General();
  changes.BeforeChanged([this] { ShowToShell(); });
  // What every rule's health reads: the shell's lines are made again from scratch.
  status.OnChange([this](const std::optional<StatusResult>&) { tally_stale_ = rule_list_stale_ = true; });
  phase.OnChange([this](PasswordsPhase) { tally_stale_ = true; });
  credentials_changed.OnChange([this](const std::map<std::string, Time>&) { tally_stale_ = true; });
  write_worked.OnChange([this](const std::map<std::string, Time>&) { tally_stale_ = true; });
  // A write from outside ChangeQueue, such as the emptying in TurnOff, must rebuild the index, or
  // tickets would remain for rules no longer queued.
  rule_queue.OnChange([this](const std::deque<QueuedRule>&) {
    if (!queue_editing_) IndexQueue();
  });
  // Fills the shell's lines once before any change has happened. Both stale flags start true, so
  // everything is built.
  ShowToShell();
}

PasswordsModel::~PasswordsModel() {
  *alive_ = false;
  if (poll_task_) poll_task_->Cancel();
  if (progress_task_) progress_task_->Cancel();
  // Nobody is left to resume the tasks waiting for a pass or a rule edit to end.
  for (const Parked& w : std::exchange(queue_waiters_, {})) w.Abandon();
  // The exchange empties the member before the loop starts, so nothing done while abandoning a
  // task can alter the list being walked.
  for (const Parked& w : std::exchange(rules_waiters_, {})) w.Abandon();
}

const std::shared_ptr<PasswordsModel>& PasswordsModel::Shared() {
  // The outer pointer is never deleted, so the shared model is not destroyed among the other
  // statics when the process exits.
  static auto* model = new std::shared_ptr<PasswordsModel>(std::make_shared<PasswordsModel>(Deps{}));
  return *model;
}

// ---- the call wrapper ------------------------------------------------------------------------

Error PasswordsModel::NotOpen() const { return MakePasswordsError(-1, last_error.get().value_or(kPasswordsNotOn)); }

// Keeps the wording for the screens. Only code -1 also moves the phase to failed; -32003, a locked
// account, sets the text and leaves the phase alone.
void PasswordsModel::Fail(const Error& error) {
  last_error = Friendly(error);
  const PasswordsError* p = As<PasswordsError>(error);
  if (p != nullptr && p->code == -1 && phase.get() != PasswordsPhase::kFailed) phase = PasswordsPhase::kFailed;
}

void PasswordsModel::Observe(PasswordsService& link) {
  link.Observe([exec = exec_, alive = alive_, self = this](const Activity& a) {
    // The model may be destroyed between the post and its run, so the flag is checked inside the
    // posted task, before `self` is touched.
    exec->Post([alive, self, a] {
      if (*alive) self->core = a;
    });
  });
}

// ---- lifecycle -------------------------------------------------------------------------------

Async<void> PasswordsModel::Start(std::optional<JSONValue> device, bool demo) {
  // A second call keeps the link it finds and goes straight on to opening it and reading the
  // status.
  if (!client_) {
    Result<std::shared_ptr<PasswordsService>> made = make_service_(demo);
    if (!made) {
      Fail(made.error());
      // Fail sets this phase only for code -1; a service that could not be made is a failure
      // whatever its code.
      phase = PasswordsPhase::kFailed;
      co_return;
    }
    client_ = std::move(*made);
    Observe(*client_);
    phase = PasswordsPhase::kStarting;
  }
  const std::shared_ptr<PasswordsService> link = client_;
  if (!demo && device) {
    auto open = Open(*device);
    Error opened = co_await open;
    // The link was stopped or replaced while opening, so the phase and error text now belong to
    // whoever did that.
    if (Is(opened, ErrSuperseded)) co_return;
    if (opened) {
      logger_.Error(LogCategory::kApp, "passwords open failed: {}", Private(Friendly(opened)));
      Fail(opened);
      phase = PasswordsPhase::kFailed;
      co_return;
    }
  }
  auto refresh = Refresh(Priority::kUser, false);
  co_await refresh;
  // Stopped or restarted while the status was read: the side is somebody else's now.
  if (client_ != link) co_return;
  // Refresh returns no error, so a failure shows only in the state: with a code other than -1 the
  // phase is still starting and an error text is set. A loop that already runs is kept, so its
  // current wait is not begun again.
  if (phase.get() == PasswordsPhase::kStarting && last_error.get()) {
    phase = PasswordsPhase::kFailed;
  } else if (!poll_task_) {
    SchedulePolling();
  }
}

Async<Error> PasswordsModel::Open(const JSONValue& device) {
  const std::shared_ptr<PasswordsService> link = client_;
  const std::shared_ptr<bool> alive = alive_;
  auto load = KeychainQueue::Run(load_or_create_key_);
  Result<Bytes> key = co_await load;
  // WhileAlive ends the task on the next line when the model is gone, and nothing after it runs,
  // so the key has to be wiped before it.
  if (!*alive && key) crypto::Wipe(*key);
  co_await WhileAlive{alive.get()};
  if (!key) co_return key.error();
  // The keyring read can take long enough for the side to be stopped or restarted. The key must
  // not go to another link than the one this open began with; without any link at the start the
  // answer is the not-open error.
  if (client_ != link) {
    crypto::Wipe(*key);
    co_return link ? Error(ErrSuperseded) : NotOpen();
  }
  auto call = Call<OpenResult>(
      [&device, &key](PasswordsService& s, Done<OpenResult> done) { s.Open(device, *key, std::move(done)); });
  Result<OpenResult> r = co_await call;
  // Wiped before the result is examined, so success and refusal both pass through here. The
  // request borrows the key by reference, so this cannot move above the wait.
  crypto::Wipe(*key);
  if (!r) co_return r.error();
  co_return Error();
}

Async<void> PasswordsModel::Refresh(Priority priority, bool recheck) {
  auto call = Call<StatusResult>([recheck, priority](PasswordsService& s, Done<StatusResult> done) {
    s.Status(recheck, priority, std::move(done));
  });
  Result<StatusResult> r = co_await call;
  if (!r) {
    if (Is(r.error(), ErrSuperseded)) co_return;
    Fail(r.error());
    co_return;
  }
  // Copied out first because the next line moves the status away.
  const std::optional<int64_t> reported = r->pollSeconds;
  SetStatus(WithSentRules(std::move(*r)));
  // The interval the user chose is shown until the service reports the same one: with 600 pending,
  // a reported 300 keeps it and a reported 600 clears it.
  if (pending_poll_seconds.get() == reported) pending_poll_seconds = std::nullopt;
  phase = PasswordsPhase::kReady;
  last_error = std::nullopt;
  // Has to follow SetStatus, since it looks the selected account or rule up in the new status.
  DropStaleSelection();
}

void PasswordsModel::DropStaleSelection() {
  const std::optional<SettingsPane>& s = selection.get();
  if (!s) return;
  if (s->kind == SettingsPane::Kind::kAccount && connector(s->value) == nullptr) {
    selection = SettingsPane{SettingsPane::Kind::kSources, {}};
  } else if (s->kind == SettingsPane::Kind::kRule && rule(s->value) == nullptr) {
    selection = SettingsPane{SettingsPane::Kind::kRules, {}};
  }
}

// The link is dropped at once and its stop runs in a task of its own, so the caller does not wait.
// Requests still running then find client_ changed and answer ErrSuperseded.
void PasswordsModel::Stop() {
  CancelPollLoop();
  if (client_) {
    std::shared_ptr<PasswordsService> link = std::move(client_);
    client_.reset();
    // The link is a parameter, not a capture: a coroutine keeps its parameters in its own frame,
    // while captures would vanish with the lambda when this block ends.
    auto stop = [](std::shared_ptr<PasswordsService> l) -> Async<void> {
      auto s = l->Stop();
      co_await s;
    };
    Spawn(*exec_, stop(std::move(link)));
  }
  if (phase.get() != PasswordsPhase::kOff) phase = PasswordsPhase::kOff;
}

// The loop and the queue are stopped before asking, so no background pass begins meanwhile. If the
// request fails the loop is started again, except when superseded, because the side then has a new
// owner.
Async<Error> PasswordsModel::TurnOff() {
  CancelPollLoop();
  rule_queue.set({});
  if (!client_) {
    SchedulePolling();
    co_return NotOpen();
  }
  auto call = Call<TurnOffResult>([](PasswordsService& s, Done<TurnOffResult> done) { s.TurnOff(std::move(done)); });
  Result<TurnOffResult> r = co_await call;
  if (!r) {
    if (!Is(r.error(), ErrSuperseded)) SchedulePolling();
    co_return r.error();
  }
  // Dropping the link comes before clearing, so a late answer is superseded and cannot refill the
  // emptied state.
  Stop();
  ForgetEverything();
  co_return Error();
}

Async<Result<std::vector<std::string>>> PasswordsModel::RemoveForLeaving(std::optional<JSONValue> device) {
  const std::shared_ptr<bool> alive = alive_;
  CancelPollLoop();
  rule_queue.set({});
  // A working link is used as it is. A missing or failed one is replaced by a fresh service, after
  // the old one has finished stopping.
  if (!client_ || phase.get() == PasswordsPhase::kFailed) {
    if (client_) {
      std::shared_ptr<PasswordsService> old = std::move(client_);
      client_.reset();
      auto stop = old->Stop();
      co_await stop;
      co_await WhileAlive{alive.get()};
    }
    Result<std::shared_ptr<PasswordsService>> made = make_service_(false);
    if (!made) co_return Unexpected(made.error());
    client_ = std::move(*made);
    if (device) {
      // Leaving never makes a key: only one the keyring holds, exactly 32 bytes, opens the
      // service; every failure here is ignored and "turnOff" is sent anyway.
      auto load = KeychainQueue::Run(load_key_);
      Result<std::optional<Bytes>> key = co_await load;
      if (!*alive && key && *key) crypto::Wipe(**key);
      co_await WhileAlive{alive.get()};
      if (key && *key && (*key)->size() == PasswordsKey::kSize) {
        const Bytes& k = **key;
        auto open = Call<OpenResult>(
            [&device, &k](PasswordsService& s, Done<OpenResult> done) { s.Open(*device, k, std::move(done)); });
        Result<OpenResult> opened = co_await open;
        IgnoreError(opened, "the service is told to turn off anyway, and removes what it can");
      }
      // Wiped whatever its length, so a key of the wrong size, which was never sent, is cleared
      // too.
      if (key && *key) crypto::Wipe(**key);
    }
  }
  auto call = Call<TurnOffLeavingResult>(
      [](PasswordsService& s, Done<TurnOffLeavingResult> done) { s.TurnOffLeaving(std::move(done)); });
  Result<TurnOffLeavingResult> r = co_await call;
  // Superseded means the side was taken over, so nothing is cleared. After any other failure the
  // local state is still forgotten, and the error is returned only then.
  if (!r && Is(r.error(), ErrSuperseded)) co_return Unexpected(r.error());
  Stop();
  ForgetEverything();
  if (!r) co_return Unexpected(r.error());
  co_return r->warnings.value_or(std::vector<std::string>{});
}

void PasswordsModel::ForgetEverything() {
  SetStatus(std::nullopt);
  last_error = std::nullopt;
  outcomes.set({});
  rule_activity.set({});
  rule_queue.set({});
  events.set({});
  live_progress.set({});
  pass_done = 0;
  pass_total = 0;
  run_tracks.set({});
  check_results.set({});
  credentials_changed.set({});
  write_worked.set({});
  if (progress_task_) progress_task_->Cancel();
  progress_task_.reset();
  containers.set({});
  known_container_names.set({});
  container_errors.set({});
  prerequisites = std::nullopt;
  draft_rule = std::nullopt;
  pending_removal = std::nullopt;
  notified_.clear();
  Notifier& n = notifier_();
  if (n.Available()) n.RemovePasswordsNotifications();
  selection = SettingsPane::General();
  // Raised and not set back to zero, so the value always differs from the last one and its
  // observers are told.
  sync_generation = sync_generation.get() + 1;
}

void PasswordsModel::Preview(std::optional<StatusResult> with_status) {
  const bool none = !with_status;
  SetStatus(std::move(with_status));
  phase = none ? PasswordsPhase::kOff : PasswordsPhase::kReady;
}

// Both indexes hold positions in the status's lists, so they are built before it is moved into
// place. emplace keeps the first of equal ids: rules a, b, a give a at 0 and b at 1. Clearing the
// status also drops the rule list last sent.
void PasswordsModel::SetStatus(std::optional<StatusResult> s) {
  if (!s) sent_rules_.reset();
  rule_index_.clear();
  connector_index_.clear();
  if (s) {
    for (size_t i = 0; i < s->rules.size(); i++) rule_index_.emplace(s->rules[i].rule.id, i);
    for (size_t i = 0; i < s->connectors.size(); i++) connector_index_.emplace(s->connectors[i].id, i);
  }
  status = std::move(s);
}

const RuleStatus* PasswordsModel::rule(std::string_view id) const {
  const std::optional<StatusResult>& s = status.get();
  if (!s) return nullptr;
  auto it = rule_index_.find(id);
  // The stored position is used only if it is in range and still holds this id, because `status`
  // is public and can be written without SetStatus. If the index says 1 and the list has one rule,
  // the search below decides. The pointer returned leads into the status and must not be kept
  // across a write to it.
  if (it != rule_index_.end() && it->second < s->rules.size() && s->rules[it->second].rule.id == id)
    return &s->rules[it->second];
  // The index is made whenever the model sets the status; a status written by hand is searched.
  for (const RuleStatus& r : s->rules)
    if (r.rule.id == id) return &r;
  return nullptr;
}

const ConnectorStatus* PasswordsModel::connector(std::string_view id) const {
  const std::optional<StatusResult>& s = status.get();
  if (!s) return nullptr;
  auto it = connector_index_.find(id);
  if (it != connector_index_.end() && it->second < s->connectors.size() && s->connectors[it->second].id == id)
    return &s->connectors[it->second];
  for (const ConnectorStatus& c : s->connectors)
    if (c.id == id) return &c;
  return nullptr;
}

// ---- what a retry resets -----------------------------------------------------------------------

void PasswordsModel::CancelPollLoop() {
  if (poll_task_) poll_task_->Cancel();
  poll_task_.reset();
}

// Hands the link over without stopping it, so that falls to the caller. The phase and the poll
// loop are left as they are.
std::shared_ptr<PasswordsLink> PasswordsModel::TakeLink() {
  std::shared_ptr<PasswordsService> link = std::move(client_);
  client_.reset();
  return link;
}

// ---- background passes -------------------------------------------------------------------------

void PasswordsModel::SchedulePolling() {
  // Cancelling first keeps it to one live loop; the wait starts over from kFirstPass.
  CancelPollLoop();
  poll_starts_++;
  poll_task_ = Spawn(*exec_, PollLoop(alive_));
}

Async<void> PasswordsModel::PollLoop(std::shared_ptr<bool> alive) {
  // The loop holds its own cancel state, since poll_task_ may already be empty or belong to a
  // newer loop when it wakes.
  auto current = CurrentCancel{};
  std::shared_ptr<CancelState> cancel = co_await current;
  Duration wait = kFirstPass;
  while (!cancel->cancelled()) {
    auto sleep = scheduler_->Sleep(wait);
    co_await sleep;
    // Checked after each wait and before any member is used: `alive` lives in the coroutine's
    // frame and can be read even when the model is gone.
    if (cancel->cancelled() || !*alive) co_return;
    // A pause skips the pass but not the loop, so passes resume at a later wake without a restart.
    if (!paused_()) {
      auto pass = SyncAll(false);
      co_await pass;
    }
    if (cancel->cancelled() || !*alive) co_return;
    // Worked out anew each round: a pending 30 is raised to 60, a reported 900 stays 900, and with
    // neither the wait is 300 seconds.
    int64_t seconds = kDefaultWait;
    if (pending_poll_seconds.get()) {
      seconds = std::max(kShortestWait, *pending_poll_seconds.get());
    } else if (status.get() && status.get()->pollSeconds) {
      seconds = std::max(kShortestWait, *status.get()->pollSeconds);
    }
    wait = std::chrono::seconds(seconds);
  }
}

}  // namespace vn::app
