// When the bookmarks are synced and what each sync's outcome does to the model: the triggers
// (timer, wake-ups, Safari's folder, follow-ups, the user), the cycle with its collapsed reruns,
// the confirmations of deletions, and the owed Safari nudge.
#include <algorithm>
#include <cmath>

#include "coreclient/messages.h"
#include "model/app_model.h"
#include "model/core_calls.h"

namespace vn::app {

namespace {

// Half a second becomes 500,000,000 ns; any fraction of a nanosecond is cut off. The product must
// fit int64_t, which holds for delays up to about 9.2 billion seconds.
std::chrono::nanoseconds Seconds(double s) { return std::chrono::nanoseconds(static_cast<int64_t>(s * 1e9)); }

std::string Phrase(int64_t n) { return n == 1 ? "1 bookmark" : std::to_string(n) + " bookmarks"; }

}  // namespace

// Builds an equal value on each call. RunOwedTrigger compares the current problem with it to
// decide whether to clear it, so the text and flags should be made here and nowhere else.
Problem AppModel::AutomationProblem() {
  return {"Vantrel isn't allowed to update Safari",
          "Your bookmarks still sync on this Mac, but iPhone and iPad only get the changes when Safari next talks to "
          "iCloud. To fix it, turn on Safari under Vantrel in System Settings › Privacy & Security › Automation.",
          Problem::Fix::kOpenAutomationSettings, true};
}

// May be called repeatedly: the timer and the wake source are created once, while the folder watch
// is looked at again each time.
void AppModel::StartScheduling() {
  calls_.push_back("startScheduling");
  if (stopped_) return;
  if (!timer_) {
    // The callback holds its own share of the alive flag, so it can test that flag before touching
    // the model, which may be gone by then.
    timer_ = scheduler_->Every(kPeriod, kPeriodTolerance, [this, alive = alive_] {
      if (*alive) Spawn(*exec_, Sync(false, false));
    });
  }
  if (!wake_source_) {
    auto on_wake = [this, alive = alive_] {
      if (*alive) OnWake();
    };
    wake_source_ = make_wake_ ? make_wake_(on_wake) : std::make_unique<ClockJumpWake>(*scheduler_, on_wake);
  }
  WatchSafariFolder();
}

void AppModel::WatchSafariFolder() {
  calls_.push_back("watchSafariFolder");
  if (isDemo || stopped_) return;
  const std::optional<CoreStatus>& s = status.get();
  if (!s || s->safari.path.empty()) return;
  // The path already watched is left alone. When the status brings a different one, the existing
  // watcher is pointed at it instead of a second being made.
  if (watched_path_ == s->safari.path) return;
  if (!watcher_) {
    watcher_ = std::make_unique<BookmarksWatcher>(*scheduler_, kQuiet, [this, alive = alive_] {
      if (*alive) Spawn(*exec_, Sync(false, false));
    });
  }
  watcher_->Watch(s->safari.path);
  watched_path_ = s->safari.path;
}

// The model and the alive flag are passed as parameters, not captured: a coroutine copies its
// parameters into its own frame, while captures would sit in a lambda object that is gone once
// this method returns.
void AppModel::OnWake() {
  // The delay runs to its end even when interrupted; then the usual rules apply.
  auto task = [](AppModel* self, std::shared_ptr<bool> alive) -> Async<void> {
    auto sleep = self->scheduler_->Sleep(kAfterWake);
    co_await sleep;
    // The model may have been destroyed during the sleep, so the flag is read before self is used
    // again.
    if (!*alive) co_return;
    auto sync = self->Sync(false, false);
    co_await sync;
  };
  Spawn(*exec_, task(this, alive_));
}

// Pays an owed trigger without starting a sync. This is the counterpart of the early return in
// RunOwedTrigger, which leaves the debt standing while Safari isn't running.
void AppModel::OnSafariLaunched() {
  auto task = [](AppModel* self, std::shared_ptr<bool> alive) -> Async<void> {
    auto sleep = self->scheduler_->Sleep(kAfterSafariLaunch);
    co_await sleep;
    if (!*alive) co_return;
    auto trigger = self->RunOwedTrigger();
    co_await trigger;
  };
  Spawn(*exec_, task(this, alive_));
}

// Runs one sync at a time, in three steps: decide whether this call may run, settle which deletion
// figures it approves, then either hand the request to the sync already running or run it here
// with any reruns. Pause and blocking problems stop automatic calls only; a call by the user
// passes both.
Async<void> AppModel::Sync(bool userInitiated, bool confirmDeletes, std::optional<Agreement> agreed) {
  calls_.push_back(fmt::format("sync(user={}, confirm={})", userInitiated, confirmDeletes));
  if (phase.get() != Phase::kReady || !core) co_return;
  if (!userInitiated) {
    if (paused) co_return;
    if (problem.get() && Problem::SkipsAutomaticSyncs(problem.get()->fix)) co_return;
  }
  // A confirmation is bound to the figures the user saw; without figures there is nothing to
  // confirm.
  std::optional<Agreement> agreement;
  if (confirmDeletes) {
    // Figures handed in come from an answered question and win. Otherwise the figures waiting now
    // are taken as what the user approved.
    if (agreed) {
      agreement = agreed;
    } else if (pendingDeletes.get()) {
      agreement = Agreement{*pendingDeletes.get(), pendingReplace};
    }
  }
  // Requests made during a sync collapse into one flag: five of them cause one more pass, not
  // five. A later agreement replaces an earlier one. No co_await lies between this test and
  // setting syncing, so calls taking turns on one thread can't both get through.
  if (syncing) {
    rerun_ = true;
    if (agreement) rerun_confirm_ = agreement;
    co_return;
  }
  if (agreement && !StillWaitingFor(*agreement)) {
    // The figures changed since the user answered: ask again instead.
    if (pendingDeletes.get()) Spawn(*exec_, AskAboutDeletes());
    co_return;
  }
  syncing = true;
  rerun_ = false;
  // A local share keeps the core alive across the suspensions below, and the reruns use the same
  // core as the first pass.
  std::shared_ptr<CoreAPI> c = core;
  auto first = SyncOnce(c, userInitiated || confirmDeletes, agreement.has_value(), false);
  co_await first;
  auto refresh = RefreshStatus();
  co_await refresh;
  for (;;) {
    // Taking the agreement out of the member makes it good for one pass only, and leaves nothing
    // behind for a later sync when the loop ends.
    std::optional<Agreement> agreed_meanwhile = std::exchange(rerun_confirm_, std::nullopt);
    if (!rerun_) break;
    rerun_ = false;
    // The pass just finished may have changed the figures. If the user agreed to 12 deletions and
    // 15 are now waiting, this pass runs without approval and the question is asked again.
    const bool confirm = agreed_meanwhile && StillWaitingFor(*agreed_meanwhile);
    if (agreed_meanwhile && !confirm && pendingDeletes.get()) Spawn(*exec_, AskAboutDeletes());
    auto again = SyncOnce(c, userInitiated || agreed_meanwhile.has_value(), confirm, false);
    co_await again;
    auto refresh_again = RefreshStatus();
    co_await refresh_again;
  }
  // Nothing suspends between the last look at rerun_ and this line, so a request is either seen by
  // the loop or finds syncing false and runs by itself.
  syncing = false;
}

// Makes one call to the core and turns its outcome into model state. Each early return is one
// outcome: busy, locked, failed, deletions to confirm, or waiting for Safari. What remains is a
// completed sync. The retried flag limits unlocking to one attempt.
Async<void> AppModel::SyncOnce(std::shared_ptr<CoreAPI> c, bool userInitiated, bool confirmDeletes, bool retried) {
  auto call = CallSync(*exec_, c, confirmDeletes);
  Result<SyncResult> result = co_await call;
  if (!result) {
    const CoreError* err = As<CoreError>(result.error());
    // Being busy isn't treated as a problem: the message goes to its own field and another try is
    // scheduled. A denied automation permission stays visible, while other earlier problems are
    // cleared.
    if (err != nullptr && err->kind == CoreError::Kind::ICloudBusy) {
      problem = automationDenied ? std::optional<Problem>(AutomationProblem()) : std::nullopt;
      iCloudBusy = err->message;
      ScheduleFollowUp(kAfterICloudBusy);
      co_return;
    }
    // The stored identity is loaded, the core unlocked and the sync repeated with the same
    // approval. If the core is still locked then, retried is true and the error is reported like
    // any other.
    if (err != nullptr && err->kind == CoreError::Kind::Locked && !retried) {
      auto load = LoadOffMain(store);
      Result<std::optional<JSONValue>> identity = co_await load;
      if (!identity) {
        problem = Problem::From(identity.error());
        co_return;
      }
      // The load worked but found no identity, so there is nothing to unlock with; this differs
      // from the failed load above.
      if (!*identity) {
        problem = Problem::JoinAgain();
        co_return;
      }
      auto unlock = CallUnlock(*exec_, c, std::move(**identity));
      Result<void> unlocked = co_await unlock;
      if (!unlocked) {
        problem = Problem::From(unlocked.error());
        co_return;
      }
      auto again = SyncOnce(c, userInitiated, confirmDeletes, true);
      co_await again;
      co_return;
    }
    logger.Error(LogCategory::kApp, "sync failed: {}", Private(result.error().Message()));
    problem = Problem::From(result.error());
    co_return;
  }
  const SyncResult& r = *result;
  logger.Notice(LogCategory::kApp, "sync: {} safari+{} cloud+{} pending {} waiting {} trigger {}", r.status,
                r.changedSafari, r.changedCloud, r.pending.value_or(-1), r.waiting.value_or(false), r.triggerSafari);
  problem = automationDenied ? std::optional<Problem>(AutomationProblem()) : std::nullopt;
  iCloudBusy = std::nullopt;
  if (r.status == "confirm") {
    const int64_t count = r.deletes.value_or(0);
    pendingDeletes = count;
    pendingReplace = r.replace == std::optional<bool>(true);
    // Automatic syncs ask once per count: after a question about 12, another result of 12 stays
    // quiet and 15 asks anew. A sync by the user asks each time.
    if (userInitiated || askedAboutDeletes != std::optional<int64_t>(count)) {
      askedAboutDeletes = count;
      Spawn(*exec_, AskAboutDeletes());
    }
    co_return;
  }
  // Any result other than a confirmation request ends the open matter. Forgetting the last count
  // asked about lets the same number raise a question again later.
  pendingDeletes = std::nullopt;
  pendingReplace = false;
  askedAboutDeletes = std::nullopt;
  if (r.waiting == std::optional<bool>(true)) {
    waitingForSafari = true;
    if (r.pending) pendingOps = r.pending;
    // The current wait is scheduled before it is doubled, so a first wait of w gives w, 2w, 4w and
    // so on up to kLongestWait. The first result that isn't waiting resets it.
    ScheduleFollowUp(next_wait_);
    next_wait_ = std::min(next_wait_ * 2, kLongestWait);
    co_return;
  }
  waitingForSafari = false;
  next_wait_ = kFirstWait;
  pendingOps = r.pending;
  // The flag is set here but not cleared, so a trigger owed from an earlier sync survives a result
  // that asks for none.
  if (r.triggerSafari) triggerPending = true;
  auto trigger = RunOwedTrigger();
  co_await trigger;
  if (r.pending) ScheduleFollowUp(kAfterPending);
}

// Tries to pay the owed trigger. The debt ends on success or in the demo; when Safari isn't
// running, permission is denied or the run fails, it stays for the next call.
Async<void> AppModel::RunOwedTrigger() {
  if (!triggerPending) co_return;
  if (isDemo) {
    triggerPending = false;
    co_return;
  }
  if (!safari_->IsSafariRunning()) co_return;
  auto run = AwaitDone<TriggerResult>(*exec_, [s = safari_, e = exec_](Done<TriggerResult> d) mutable {
    s->RunTrigger(*e, [d = std::move(d)](TriggerResult r) mutable { d(std::move(r)); });
  });
  Result<TriggerResult> result = co_await run;
  const TriggerResult r = result ? *result : TriggerResult{TriggerResult::Case::kFailed, result.error().Message()};
  switch (r.kind) {
    case TriggerResult::Case::kOk:
      triggerPending = false;
      if (automationDenied) {
        automationDenied = false;
        // Cleared only if the problem shown is the automation one; a different problem set in the
        // meantime stays.
        if (problem.get() == std::optional<Problem>(AutomationProblem())) problem = std::nullopt;
      }
      break;
    case TriggerResult::Case::kDenied:
      automationDenied = true;
      problem = AutomationProblem();
      break;
    case TriggerResult::Case::kFailed:
      logger.Error(LogCategory::kApp, "Safari trigger failed: {}", Private(r.message));
      break;
  }
}

Async<void> AppModel::AskAboutDeletes() {
  if (!pendingDeletes.get()) co_return;
  // A snapshot of the figures the question shows. The model's own may change while it is open, and
  // the answer counts for these alone.
  const Agreement shown{*pendingDeletes.get(), pendingReplace};
  const std::shared_ptr<bool> alive = alive_;  // the answer may come after the model is gone
  // One question at a time: a newer one closes the open one, whose answer no longer counts.
  const uint64_t generation = ++ask_generation_;
  std::optional<bool> answer;
  if (confirmOverride) {
    auto ask = confirmOverride(shown.count, shown.replace);
    answer = co_await ask;
  } else if (confirmPresenter) {
    confirmPresenter->Close();
    const bool iCloud = status.get() && status.get()->safari.iCloud;
    auto ask = AwaitDone<std::optional<bool>>(
        *exec_, [p = confirmPresenter,
                 text = DeletesAlert(shown.count, shown.replace, iCloud)](Done<std::optional<bool>> d) mutable {
          p->Show(text, [d = std::move(d)](std::optional<bool> a) mutable { d(a); });
        });
    Result<std::optional<bool>> got = co_await ask;
    // A failed wait leaves the answer empty, which the check below treats like anything but a yes.
    if (got) answer = *got;
  } else {
    co_return;  // nobody to ask: the status line keeps asking for the OK
  }
  // The alive flag comes first because the generation is a member of the model. A no or a missing
  // answer changes nothing, so the deletions stay pending.
  if (!*alive || generation != ask_generation_ || answer != std::optional<bool>(true)) co_return;
  if (!StillWaitingFor(shown)) {
    // Yes to figures that are no longer the ones waiting: ask about the new ones.
    if (pendingDeletes.get()) Spawn(*exec_, AskAboutDeletes());
    co_return;
  }
  // Passing the figures ties the approval to them. If a sync is already running, Sync stores them
  // for its rerun, which checks them again.
  auto sync = Sync(true, true, shown);
  co_await sync;
}

void AppModel::ScheduleFollowUp(double seconds) {
  logger.Notice(LogCategory::kApp, "next sync in {} s", static_cast<int64_t>(std::trunc(seconds)));
  // One follow-up exists at a time: a new delay replaces the earlier one, whichever would have
  // come first.
  follow_up_.Cancel();
  auto task = [](AppModel* self, std::shared_ptr<bool> alive, Duration delay) -> Async<void> {
    auto sleep = self->scheduler_->Sleep(delay);
    const bool slept = co_await sleep;
    // An interrupted sleep returns false, so a replaced follow-up ends here without syncing.
    if (!slept || !*alive) co_return;
    auto sync = self->Sync(false, false);
    co_await sync;
  };
  follow_up_ = Spawn(*exec_, task(this, alive_, Seconds(seconds)));
}

// Builds the wording from its arguments alone. For deletions, 1 gives "Delete 1 bookmark?" with
// the button "Delete Bookmark", and 12 gives "Delete 12 bookmarks?" with "Delete 12 Bookmarks".
// The replace button carries no count.
AppModel::DeletesAlertText AppModel::DeletesAlert(int64_t count, bool replace, bool iCloud) {
  DeletesAlertText t;
  const std::string phrase = Phrase(count);
  if (replace) {
    t.message = "Replace Safari's " + phrase + " with your Vantrel bookmarks?";
    t.informative = "Safari will show exactly the bookmarks your other browsers have. Safari's " + phrase +
                    " that aren't in your Vantrel account will be removed from Safari (your Reading List and History "
                    "aren't touched).";
    if (iCloud) t.informative += " iCloud Bookmarks is on, so this also changes Safari on your iPhone and iPad.";
    t.informative +=
        "\n\nVantrel keeps a backup of Safari's bookmarks before changing them. Choose Not Now to leave Safari as it "
        "is; Vantrel asks again at the next sync.";
    t.confirm = "Replace Bookmarks";
    return t;
  }
  t.message = count == 1 ? "Delete 1 bookmark?" : "Delete " + std::to_string(count) + " bookmarks?";
  t.informative = "This sync would delete " + phrase +
                  " from Safari at once. That's usually because they were deleted on another device.";
  if (iCloud) t.informative += " With iCloud Bookmarks on, they also go from Safari on your iPhone and iPad.";
  t.informative +=
      "\n\nVantrel keeps a backup of Safari's bookmarks before changing them. If you didn't expect this, choose Not "
      "Now: nothing is deleted and Vantrel asks again next time.";
  t.confirm = count == 1 ? "Delete Bookmark" : "Delete " + std::to_string(count) + " Bookmarks";
  return t;
}

}  // namespace vn::app
