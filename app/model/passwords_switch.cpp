// Passwords on and off: starting the passwords side when the core says passwords are on,
// repairing a stored identity that lacks the passwords collection, turning passwords on and
// off, removing them when this computer leaves the account, and what the status item shows of
// them.
#include <QString>
#include <coroutine>

#include "model/app_model.h"
#include "model/core_calls.h"
#include "model/passwords_files.h"

namespace vn::app {

// Both the status and its passwords field may be unset, and either counts as not on, so false also
// covers the time before the core has said anything.
bool AppModel::PasswordsOn() const {
  const std::optional<CoreStatus>& s = status.get();
  return s && s->passwords == std::optional<bool>(true);
}

bool AppModel::CoreUnlocked() const {
  const std::optional<CoreStatus>& s = status.get();
  return s && s->unlocked;
}

// Searches the "Collections" array for the string "vault". A value that is no object, a missing or
// differently typed member and elements that are not strings simply give false, so a malformed
// identity counts as one that needs repair.
bool AppModel::HoldsVault(const JSONValue& identity) {
  if (identity.kind() != JSONValue::Case::Object) return false;
  std::optional<JSONValue> collections = identity.Member("Collections");
  if (!collections || collections->kind() != JSONValue::Case::Array) return false;
  for (const JSONValue& c : collections->Items()) {
    if (c.kind() == JSONValue::Case::String && c.AsString() == "vault") return true;
  }
  return false;
}

std::string AppModel::KeyNotDeletedNote(const std::string& description) {
#ifdef __APPLE__
  constexpr const char* kWhere = "Open Keychain Access and delete \u201cVantrel passwords key\u201d.";
#else
  constexpr const char* kWhere = "Open your keyring manager and delete \u201cVantrel passwords key\u201d.";
#endif
  return "Vantrel couldn't delete its passwords key from your Keychain (" + description + "). " + kWhere;
}

// Created on first use and then kept, so the file check and the file removal in
// RemovePasswordsForLeaving share one queue.
WorkQueue& AppModel::Files() {
  if (!files_) files_ = std::make_unique<WorkQueue>("com.vantrel.mac.files", exec_);
  return *files_;
}

// A failed load and an empty store both come back as nullopt; callers that must report the error
// have to load for themselves.
Async<std::optional<JSONValue>> AppModel::StoredIdentity() {
  auto load = LoadOffMain(store);
  Result<std::optional<JSONValue>> r = co_await load;
  if (!r) co_return std::nullopt;
  co_return std::move(*r);
}

// Returns an identity only when a repair was made and saved. Nullopt means nothing to repair, an
// unreadable store or a failed repair; errors from the core's turn-on or from the save are also
// put in `problem`.
Async<std::optional<JSONValue>> AppModel::StoreTurnedOnIdentity() {
  // The model can go away while this is suspended. The local reference keeps the flag itself
  // readable, and it is checked after each await before members are used again.
  const std::shared_ptr<bool> alive = alive_;
  if (!PasswordsOn() || !core) co_return std::nullopt;
  std::shared_ptr<CoreAPI> c = core;
  auto load = LoadOffMain(store);
  Result<std::optional<JSONValue>> stored = co_await load;
  co_await WhileAlive{alive.get()};
  if (!stored || !*stored) co_return std::nullopt;
  if (HoldsVault(**stored)) co_return std::nullopt;
  // While passwords are on, the core answers an empty secret with the identity it holds.
  auto turn_on = CallTurnOnPasswords(*exec_, c, "");
  Result<JSONValue> identity = co_await turn_on;
  co_await WhileAlive{alive.get()};
  if (!identity) {
    problem = Problem::From(identity.error());
    co_return std::nullopt;
  }
  // The new identity must be in the store before CallFinishTurnOn, which lets the core lock the
  // old one out; the other order could leave only a locked-out identity stored after a failed
  // save.
  auto save = SaveOffMain(store, *identity);
  Error saved = co_await save;
  co_await WhileAlive{alive.get()};
  if (saved) {
    problem = Problem::From(saved);
    co_return std::nullopt;
  }
  auto finish = CallFinishTurnOn(*exec_, c);
  Result<bool> finished = co_await finish;
  co_await WhileAlive{alive.get()};
  IgnoreError(finished, "the core locks the old identity out at its next chance");
  co_return std::move(*identity);
}

// Uses the identity a repair has just saved, otherwise whatever the store holds. That may still be
// nullopt, which is passed on to Start as it is.
Async<void> AppModel::RestartPasswords(bool demo) {
  const std::shared_ptr<bool> alive = alive_;
  auto repaired = StoreTurnedOnIdentity();
  std::optional<JSONValue> identity = co_await repaired;
  co_await WhileAlive{alive.get()};
  if (!identity) {
    auto stored = StoredIdentity();
    identity = co_await stored;
    co_await WhileAlive{alive.get()};
  }
  auto start = passwords_->Start(std::move(identity), demo);
  co_await start;
}

void AppModel::StartPasswordsIfOn() {
  // Recorded ahead of the guards, so a call that starts nothing is noted too.
  calls_.push_back("startPasswordsIfOn");
  if (!PasswordsOn() || !CoreUnlocked()) return;
  Spawn(*exec_, RestartPasswords(isDemo));
}

// Clears the error and shows the starting phase at once, then leaves the slow part to a spawned
// task: unlock if needed, stop the old link, restart.
void AppModel::RetryPasswords() {
  if (!PasswordsOn()) return;
  const bool demo = isDemo;
  passwords_->SetLastError(std::nullopt);
  if (passwords_->Phase() != PasswordsPhase::kStarting) passwords_->SetPhase(PasswordsPhase::kStarting);
  // Everything the task needs is a parameter, not a capture: parameters are copied into the
  // coroutine's frame, while captures would die with the lambda when RetryPasswords returns.
  auto task = [](AppModel* self, std::shared_ptr<bool> alive, bool demo) -> Async<void> {
    if (!self->CoreUnlocked()) {
      if (self->core) {
        std::shared_ptr<CoreAPI> c = self->core;
        auto stored = self->StoredIdentity();
        std::optional<JSONValue> identity = co_await stored;
        co_await WhileAlive{alive.get()};
        if (identity) {
          auto unlock = CallUnlock(*self->exec_, c, std::move(*identity));
          Result<void> r = co_await unlock;
          co_await WhileAlive{alive.get()};
          IgnoreError(r, "the passwords side starts and says what is wrong");
        }
      }
      // Runs even when there was no identity or the unlock failed, because RestartPasswords
      // decides on a repair from the refreshed status.
      auto refresh = self->RefreshStatus();
      co_await refresh;
      co_await WhileAlive{alive.get()};
    }
    PasswordsSide& side = *self->passwords_;
    side.CancelPollLoop();
    std::shared_ptr<PasswordsLink> link = side.TakeLink();
    // Set a second time because other code may have changed the error or the phase since
    // RetryPasswords set them, for example during the unlock.
    side.SetLastError(std::nullopt);
    if (side.Phase() != PasswordsPhase::kStarting) side.SetPhase(PasswordsPhase::kStarting);
    // The old link is stopped to the end before the restart, so the new start does not overlap
    // with it.
    if (link) {
      auto stop = link->Stop();
      co_await stop;
      co_await WhileAlive{alive.get()};
    }
    auto restart = self->RestartPasswords(demo);
    co_await restart;
  };
  Spawn(*exec_, task(this, alive_, demo));
}

Async<bool> AppModel::StoredIdentityHoldsVault() {
  calls_.push_back("storedIdentityHoldsVault");
  if (isDemo) co_return false;
  auto stored = StoredIdentity();
  std::optional<JSONValue> identity = co_await stored;
  co_return identity&& HoldsVault(*identity);
}

// Order matters: the core turns passwords on, the identity is saved, the old one is finished off,
// the status is refreshed, and then the passwords side starts with the new identity in hand.
// Errors of the first two steps are returned; a failed finish is not.
Async<Error> AppModel::TurnOnPasswords(std::string secret) {
  const std::shared_ptr<bool> alive = alive_;
  if (!core) co_return Error();
  std::shared_ptr<CoreAPI> c = core;
  auto turn_on = CallTurnOnPasswords(*exec_, c, std::move(secret));
  Result<JSONValue> identity = co_await turn_on;
  co_await WhileAlive{alive.get()};
  if (!identity) co_return identity.error();
  // Should this fail, the core has already turned passwords on for the identity it holds; the
  // next start or retry stores that one (StoreTurnedOnIdentity).
  auto save = SaveOffMain(store, *identity);
  Error saved = co_await save;
  co_await WhileAlive{alive.get()};
  if (saved) co_return saved;
  auto finish = CallFinishTurnOn(*exec_, c);
  Result<bool> finished = co_await finish;
  co_await WhileAlive{alive.get()};
  IgnoreError(finished, "the core locks the old identity out at its next chance");
  auto refresh = RefreshStatus();
  co_await refresh;
  co_await WhileAlive{alive.get()};
  auto start = passwords_->Start(std::move(*identity), isDemo);
  co_await start;
  co_await WhileAlive{alive.get()};
  co_return Error();
}

// Tells the service first, then deletes the key, then tells the core. If the service refuses, the
// key and the core's setting are untouched and the user can try again. A key that could not be
// deleted does not stop the rest.
Async<Error> AppModel::TurnOffPasswords() {
  const std::shared_ptr<bool> alive = alive_;
  if (!core || !PasswordsOn()) co_return Error();
  std::shared_ptr<CoreAPI> c = core;
  const bool demo = isDemo;
  // A link in the failed phase is treated like no link at all: stop, then start afresh from the
  // stored identity.
  if (!demo && (!passwords_->HasLink() || passwords_->Phase() == PasswordsPhase::kFailed)) {
    // The service has to run to be told.
    passwords_->Stop();
    auto stored = StoredIdentity();
    std::optional<JSONValue> identity = co_await stored;
    co_await WhileAlive{alive.get()};
    auto start = passwords_->Start(std::move(identity), false);
    co_await start;
    co_await WhileAlive{alive.get()};
  }
  auto turn_off = passwords_->TurnOff();
  Error off = co_await turn_off;
  co_await WhileAlive{alive.get()};
  if (off) co_return off;
  if (!demo) {
    auto del = KeychainQueue::Run(deletePasswordsKey);
    Error deleted = co_await del;
    co_await WhileAlive{alive.get()};
    IgnoreError(deleted, "nothing can open the passwords files without the service's state; leaving deletes it again");
  }
  auto core_off = CallTurnOffPasswords(*exec_, c);
  Result<void> r = co_await core_off;
  co_await WhileAlive{alive.get()};
  if (!r) co_return r.error();
  // Set before the refresh, since showPasswordsNews could otherwise turn true as soon as the
  // status says passwords are off.
  settings_->SetBool(AppSettings::kPasswordsNewsSeen, true);
  auto refresh = RefreshStatus();
  co_await refresh;
  co_await WhileAlive{alive.get()};
  co_return Error();
}

// Carries on past failures and returns none; what the user should know is collected in
// `leaveNotes`, which starts empty so notes of an earlier attempt do not linger.
Async<void> AppModel::RemovePasswordsForLeaving() {
  const std::shared_ptr<bool> alive = alive_;
  leaveNotes = std::vector<std::string>{};
  if (isDemo) {
    passwords_->Stop();
    co_return;
  }
  const std::optional<std::string> dir = PasswordsLocalFiles::Directory(env_, distributed_);
  bool filesExist = false;
  if (dir) {
    auto exist = Files().Run([d = *dir] { return PasswordsLocalFiles::Exist(RealFS(), d); });
    filesExist = co_await exist;
    co_await WhileAlive{alive.get()};
  }
  // Files can remain while passwords are off, so either sign is enough to ask for a removal.
  // Without a directory only the core's status decides.
  if (filesExist || PasswordsOn()) {
    auto stored = StoredIdentity();
    std::optional<JSONValue> identity = co_await stored;
    co_await WhileAlive{alive.get()};
    auto remove = passwords_->RemoveForLeaving(std::move(identity));
    Result<std::vector<std::string>> warnings = co_await remove;
    co_await WhileAlive{alive.get()};
    if (warnings) {
      leaveNotes = std::move(*warnings);
    } else {
      logger.Notice(LogCategory::kApp, "the passwords helper could not remove its data: {}",
                    Private(warnings.error().Message()));
      // The passwords side is stopped before its files are removed directly, so that it is not
      // working on them meanwhile.
      passwords_->Stop();
      bool hadConnect = false;
      if (dir) {
        auto remove_files = Files().Run([d = *dir] { return PasswordsLocalFiles::Remove(RealFS(), d); });
        hadConnect = co_await remove_files;
        co_await WhileAlive{alive.get()};
      }
      // The list is copied, extended and assigned back as a whole, which keeps earlier notes and
      // makes the change one assignment to the observed value.
      std::vector<std::string> notes = leaveNotes.get();
      notes.push_back(std::string(kHelperCouldNotRun) + (hadConnect ? kConnectMayRemain : ""));
      leaveNotes = std::move(notes);
    }
  } else {
    passwords_->Stop();
  }
  // Comes after the service's removal or its fallback, whichever branch ran. A failure adds a note
  // telling the user how to delete the key by hand.
  auto del = KeychainQueue::Run(deletePasswordsKey);
  Error deleted = co_await del;
  co_await WhileAlive{alive.get()};
  if (deleted) {
    std::vector<std::string> notes = leaveNotes.get();
    notes.push_back(KeyNotDeletedNote(deleted.Message()));
    leaveNotes = std::move(notes);
  }
  if (PasswordsOn() && core) {
    auto core_off = CallTurnOffPasswords(*exec_, core);
    Result<void> r = co_await core_off;
    co_await WhileAlive{alive.get()};
    IgnoreError(r, "the core forgets the account next");
  }
}

std::optional<std::string> AppModel::passwordsLine() const {
  if (phase.get() != Phase::kReady || !PasswordsOn()) return std::nullopt;
  QString line = QString::fromStdString(passwords_->OverallLine());
  // The line continues a sentence here, so "Up to date" would become "Passwords: up to date". The
  // check keeps index 0 from being read in an empty string.
  if (!line.isEmpty()) line[0] = line[0].toLower();
  return "Passwords: " + line.toStdString();
}

bool AppModel::showPasswordsNews() const {
  if (phase.get() != Phase::kReady) return false;
  const std::optional<CoreStatus>& s = status.get();
  if (!s || !s->account) return false;
  if (PasswordsOn()) return false;
  if (isDemo) return false;
  return !settings_->Bool(AppSettings::kPasswordsNewsSeen);
}

namespace {

// A task that runs beside the awaiting one and can be awaited once it is under way.
struct Beside {
  bool done = false;
  // Holds one waiter; a second await before the task is done would overwrite the first, which
  // would then not be resumed.
  std::coroutine_handle<> waiter;
  Executor* exec = nullptr;

  struct Wait {
    std::shared_ptr<Beside> b;
    bool await_ready() const noexcept { return b->done; }
    void await_suspend(std::coroutine_handle<> h) { b->waiter = h; }
    void await_resume() {}
  };
};

}  // namespace

// Bookmarks run as a spawned task while the passwords pass is awaited here; without a link only
// the bookmarks run. The final await makes this end only after both have.
Async<void> AppModel::SyncEverything() {
  // Shared between the two coroutines because either may be the last to use it.
  auto state = std::make_shared<Beside>();
  state->exec = exec_.get();
  auto bookmarks = [](AppModel* self, std::shared_ptr<Beside> b) -> Async<void> {
    auto sync = self->Sync(true, false);
    co_await sync;
    // Set before the waiter is looked at: if the bookmarks finish first there is no waiter yet,
    // and the later await sees `done` and does not suspend. No lock guards these fields, so both
    // sides must run on one thread.
    b->done = true;
    if (b->waiter) {
      std::coroutine_handle<> w = std::exchange(b->waiter, nullptr);
      // Posted instead of resumed in place, so the waiter does not run nested inside this
      // coroutine.
      b->exec->Post([w] { w.resume(); });
    }
  };
  Spawn(*exec_, bookmarks(this, state));
  if (passwords_->HasLink()) {
    auto pass = passwords_->SyncAll(true);
    co_await pass;
  }
  Beside::Wait both{state};
  co_await both;
}

}  // namespace vn::app
