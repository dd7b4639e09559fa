// The rule queue and its runner. Rules run one at a time: the first caller of Enqueue that finds
// no runner becomes it and works through the queue; later callers merge their rules into the
// queue and wait until that pass has ended. Each run sends "apply" and leaves an outcome, a log
// line when it matters and, for a background run, at most one notification.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <deque>
#include <string_view>
#include <unordered_map>

#include "model/passwords_model.h"

namespace vn::app {

namespace {

// Lowers the first letter so a message can follow "name: ", as "Applied 3 changes" becomes
// "applied 3 changes". An empty string comes back as it is.
std::string LowerFirst(std::string s) {
  // A first byte of 0x80 or more belongs to a multi-byte UTF-8 character; changing that one byte
  // could break the character, so it stays.
  if (!s.empty() && static_cast<unsigned char>(s[0]) < 0x80)
    s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

// Decides how a run is logged. It is wider than IsFailing, which leaves out runs held for approval
// or for an unlock.
bool IsFailingKind(RuleOutcome::Kind k) {
  return k == RuleOutcome::Kind::kFailed || k == RuleOutcome::Kind::kNeedsApproval ||
         k == RuleOutcome::Kind::kNeedsUnlock || k == RuleOutcome::Kind::kBlocked;
}

bool UsesAccount(const RuleStatus& r, std::string_view connector) {
  return r.rule.source.connector == connector || r.rule.target.connector == connector;
}

}  // namespace

// Suspends a caller of Enqueue until the runner resumes it at the end of the pass.
struct PasswordsModel::QueueWaiter {
  PasswordsModel* model;
  // Suspends without a test of its own, so Enqueue must have seen an active runner first: RunPass
  // is what empties queue_waiters_.
  bool await_ready() const noexcept { return false; }
  template <class P>
  void await_suspend(std::coroutine_handle<P> h) {
    model->queue_waiters_.emplace_back(h);
  }
  void await_resume() const noexcept {}
};

// Queues the rules that are switched on and returns when their pass has ended. A background call
// goes on even with no ids: if it becomes the runner, the pass still syncs the vault and refreshes
// the status.
Async<void> PasswordsModel::SyncAll(bool user_initiated) {
  const Priority priority = user_initiated ? Priority::kUser : Priority::kBackground;
  // The rule list comes from the status, so one is fetched first if there is none. If that fails
  // too, ids stays empty.
  if (!status.get()) {
    auto refresh = Refresh(priority, false);
    co_await refresh;
  }
  std::vector<std::string> ids;
  if (status.get()) {
    for (const RuleStatus& r : status.get()->rules)
      if (r.rule.enabled) ids.push_back(r.rule.id);
  }
  if (user_initiated) {
    if (ids.empty()) {
      Log("Nothing to sync: no rule is switched on.", AppEvent::Kind::kInfo);
      co_return;
    }
    if (runner_active.get()) {
      Log("Sync requested; waiting for the current sync to finish\u2026", AppEvent::Kind::kWaiting);
    } else {
      Log("Syncing " + std::to_string(ids.size()) + " rule" + (ids.size() == 1 ? "" : "s") + "\u2026",
          AppEvent::Kind::kProgress);
    }
  }
  auto enqueue = Enqueue(std::move(ids), user_initiated, false, false);
  co_await enqueue;
}

// Marks the change as the model's own edit while fn runs. The caller must keep queue_tickets_ and
// queue_front_ in step: Enqueue and RunPass do it inside fn, Check calls IndexQueue afterwards. fn
// returns whether it changed the queue.
template <class Fn>
void PasswordsModel::ChangeQueue(Fn fn) {
  queue_editing_ = true;
  rule_queue.Change(fn);
  queue_editing_ = false;
}

// Numbers the queue afresh from 0. Needed after an entry left the middle, since the tickets behind
// it no longer match their places.
void PasswordsModel::IndexQueue() {
  queue_tickets_.clear();
  queue_front_ = 0;
  const std::deque<QueuedRule>& queue = rule_queue.get();
  for (size_t i = 0; i < queue.size(); i++) queue_tickets_.try_emplace(queue[i].id, static_cast<int64_t>(i));
}

// A place is the ticket minus queue_front_. With the front at -2, ticket -2 is place 0 and ticket
// 0 is place 2. Pushing or popping at an end thus leaves the other tickets untouched.
std::optional<size_t> PasswordsModel::QueuePlace(std::string_view id) const {
  auto it = queue_tickets_.find(id);
  if (it == queue_tickets_.end()) return std::nullopt;
  return static_cast<size_t>(it->second - queue_front_);
}

// Merges the ids into the queue, then either runs the pass or waits for the running one. The ids
// are taken by value because the coroutine outlives the call that started it, as in Retry.
Async<void> PasswordsModel::Enqueue(std::vector<std::string> ids, bool user, bool first, bool retry_blocked) {
  // Ids already waiting take the new flags where they wait; the others join as one block, in
  // the order given, at the front or the back.
  std::vector<QueuedRule> fresh;
  // The keys are views into ids, which must not change while this map is in use. It catches an id
  // given twice in one call.
  std::unordered_map<std::string_view, size_t> fresh_at;
  // Flags are only ever raised: a background request that meets a waiting user request leaves it a
  // user request. Returns whether the entry changed.
  auto merge = [user, retry_blocked](QueuedRule& e) {
    const QueuedRule before = e;
    e.user = e.user || user;
    e.retry_blocked = e.retry_blocked || retry_blocked;
    return !(e == before);
  };
  ChangeQueue([&](std::deque<QueuedRule>& queue) {
    bool changed = false;
    for (const std::string& id : ids) {
      if (auto t = queue_tickets_.find(id); t != queue_tickets_.end()) {
        // merge stands before the "||" so that it still runs once changed is true.
        changed = merge(queue[static_cast<size_t>(t->second - queue_front_)]) || changed;
      } else if (auto f = fresh_at.find(id); f != fresh_at.end()) {
        merge(fresh[f->second]);
      } else {
        fresh_at.emplace(id, fresh.size());
        fresh.push_back(QueuedRule{id, user, retry_blocked});
      }
    }
    if (first) {
      // Goes backwards so that the block keeps its order. For A, B with the front at 0, B gets
      // ticket -1 and A gets -2: A is place 0, B place 1 and the former first entry place 2.
      for (auto it = fresh.rbegin(); it != fresh.rend(); ++it) {
        queue_tickets_.emplace(it->id, --queue_front_);
        queue.push_front(*it);
      }
    } else {
      for (const QueuedRule& e : fresh) {
        // The size is read before the push, so it is the place the new entry is about to take.
        queue_tickets_.emplace(e.id, queue_front_ + static_cast<int64_t>(queue.size()));
        queue.push_back(e);
      }
    }
    return changed || !fresh.empty();
  });
  // emplace leaves an existing state alone: a rule asked for again while it runs stays kRunning,
  // and RunPass shows it as queued when that run ends.
  rule_activity.Change([&fresh](std::map<std::string, RuleActivity>& activity) {
    bool changed = false;
    for (const QueuedRule& e : fresh) changed = activity.emplace(e.id, RuleActivity::kQueued).second || changed;
    return changed;
  });
  const int64_t added = static_cast<int64_t>(fresh.size());
  // Tested and set with no suspension between: a second caller always finds the runner.
  if (runner_active.get()) {
    // Merged ids were counted when they joined, so only the new entries add to the total. A caller
    // that becomes the runner skips this, as RunPass counts the whole queue.
    pass_total = pass_total.get() + added;
    // The copy lives in the coroutine's frame, so the flag can still be read after the wait even
    // if the model has gone meanwhile.
    const std::shared_ptr<bool> alive = alive_;
    co_await QueueWaiter{this};
    co_await WhileAlive{alive.get()};
    co_return;
  }
  // The flag given here sets the priority of the pass's vault sync and refresh; each rule runs
  // with the flag of its own entry.
  auto pass = RunPass(user);
  co_await pass;
}

// Prefers the rule RunPass noted, provided its activity still says running; otherwise takes the
// first running one in the map.
std::optional<std::string> PasswordsModel::RunningRule() const {
  if (running_) {
    auto it = rule_activity.get().find(*running_);
    if (it != rule_activity.get().end() && it->second == RuleActivity::kRunning) return running_;
  }
  for (const auto& [id, a] : rule_activity.get())
    if (a == RuleActivity::kRunning) return id;
  return std::nullopt;
}

// Empties the queue, then syncs the vault and refreshes the status, and starts over if rules
// arrived meanwhile. At the end it resets the counters and wakes the parked callers.
Async<void> PasswordsModel::RunPass(bool user) {
  runner_active = true;
  pass_done = 0;
  pass_total = static_cast<int64_t>(rule_queue.get().size());
  const std::shared_ptr<PasswordsService> link = client_;
  // The side was stopped or turned off under the pass: what is left of it is not this pass's.
  auto gone = [this, &link] { return link && client_ != link; };
  // Comes after runner_active is set, because the progress loop ends itself when it finds neither
  // a runner nor a running rule.
  StartProgressPolling();
  const Priority priority = user ? Priority::kUser : Priority::kBackground;
  while (true) {
    while (!rule_queue.get().empty()) {
      QueuedRule entry;
      // The ticket goes as the entry leaves, so a request for this rule during its run makes a new
      // entry. Raising queue_front_ by one moves the remaining entries one place forward without
      // touching their tickets.
      ChangeQueue([this, &entry](std::deque<QueuedRule>& q) {
        entry = std::move(q.front());
        q.pop_front();
        if (auto t = queue_tickets_.find(entry.id); t != queue_tickets_.end() && t->second == queue_front_)
          queue_tickets_.erase(t);
        queue_front_++;
        return true;
      });
      const RuleStatus* r = rule(entry.id);
      // The rule may have been removed or switched off while it waited. It leaves the total too,
      // so that the count covers only rules that run.
      if (r == nullptr || !r->rule.enabled) {
        rule_activity.Erase(entry.id);
        pass_total = pass_total.get() - 1;
        continue;
      }
      rule_activity.ChangeKey(entry.id, [&entry](auto& a) {
        RuleActivity& slot = a[entry.id];
        const bool changed = slot != RuleActivity::kRunning;
        slot = RuleActivity::kRunning;
        return changed;
      });
      running_ = entry.id;
      // An account changed since the failure also calls for trying refused vaults again. This must
      // be asked before RunRule, which replaces the outcome and drops the track that
      // ChangedAccount reads.
      const bool retry = entry.retry_blocked || ChangedAccount(entry.id).has_value();
      auto run = RunRule(entry.id, entry.user, retry);
      co_await run;
      running_.reset();
      // Queued again while it ran: it waits once more and shows so.
      const bool again = QueuePlace(entry.id).has_value();
      rule_activity.ChangeKey(entry.id, [&entry, again](auto& a) {
        if (again) {
          a[entry.id] = RuleActivity::kQueued;
          return true;
        }
        return a.erase(entry.id) > 0;
      });
      pass_done = pass_done.get() + 1;
    }
    // With the link replaced or closed, the vault sync and the refresh are left out.
    if (gone()) break;
    auto vault = SyncVault(priority);
    co_await vault;
    auto refresh = Refresh(priority, false);
    co_await refresh;
    // Rules that arrived while the pass was ending run in this pass too.
    if (rule_queue.get().empty() || gone()) break;
  }
  // Cleared before the waiters resume, so that one of them that enqueues again can become the next
  // runner.
  runner_active = false;
  pass_done = 0;
  pass_total = 0;
  sync_generation = sync_generation.get() + 1;
  // The list is moved out first: a resumed caller may park itself again, and that belongs to the
  // next pass.
  std::vector<Parked> waiters = std::move(queue_waiters_);
  queue_waiters_.clear();
  for (const Parked& w : waiters) exec_->Post([w] { w.Resume(); });
}

// Sends one rule to the service and turns the answer or error into an outcome, a possible
// notification and a log line. BeginRun opens the track and FinishRun closes it on both ways out.
Async<void> PasswordsModel::RunRule(std::string id, bool user, bool retry_blocked) {
  const std::string name = RuleName(id);
  std::optional<RuleOutcome::Kind> previous;
  // Read before the new outcome replaces it; the log test below compares the two kinds.
  if (auto it = outcomes.get().find(id); it != outcomes.get().end()) previous = it->second.kind;
  BeginRun(id);

  Result<ApplyResponse> answer = Unexpected(NotOpen());
  if (client_) {
    pwparams::Pass pass;
    pass.index = pass_done.get() + 1;
    // The index counts from 1 and the total is never below it: with 2 done and a total of 3, this
    // run is 3 of 3.
    pass.total = std::max(pass_total.get(), pass.index);
    pass.queued.reserve(rule_queue.get().size());
    for (const QueuedRule& q : rule_queue.get()) pass.queued.push_back(q.id);
    const Priority priority = user ? Priority::kUser : Priority::kBackground;
    auto call = Call<ApplyResponse>(
        [&id, &name, retry_blocked, &pass, priority](PasswordsService& s, Done<ApplyResponse> done) {
          s.ApplyQueued(id, name, retry_blocked, std::move(pass), priority, std::move(done));
        });
    answer = co_await call;
    // A superseded call says nothing about the rule: no outcome, log line or notification. The
    // track and live progress are still removed.
    if (!answer && Is(answer.error(), ErrSuperseded)) {
      FinishRun(id, std::nullopt);
      co_return;
    }
  }

  RuleOutcome o;
  o.date = clock_->Now();
  std::optional<Notice> notice;
  if (answer) {
    const EngineResult& r = answer->result;
    const bool has_errors = r.errors && !r.errors->empty();
    // The order ranks the results: errors before refused vaults, and those before applied changes.
    // With 3 applied, 1 failed and a refused vault the run is kFailed, and its message starts
    // "Applied 3, failed 1: ".
    if (r.failed > 0 || has_errors) {
      o.kind = RuleOutcome::Kind::kFailed;
      o.message = "Applied " + std::to_string(r.applied) + ", failed " + std::to_string(r.failed) + ": " +
                  (has_errors ? r.errors->front().error : std::to_string(r.failed) + " failed");
      o.written = r.written;
      o.failed_count = r.failed;
      notice = Notice::kAnswerFailed;
    } else if (r.blocked && !r.blocked->empty()) {
      o.kind = RuleOutcome::Kind::kBlocked;
      o.message = BlockedText(*r.blocked);
      o.blocked = r.blocked;
      o.written = r.written;
      notice = Notice::kBlocked;
    } else if (r.applied != 0) {
      o.kind = RuleOutcome::Kind::kApplied;
      o.message = "Applied " + std::to_string(r.applied) + " change" + (r.applied == 1 ? "" : "s");
      o.written = r.written;
    } else {
      o.kind = RuleOutcome::Kind::kNothingToDo;
      o.message = "Up to date";
    }
  } else {
    const PasswordsError* p = As<PasswordsError>(answer.error());
    if (p != nullptr && p->code == -32001) {
      o.kind = RuleOutcome::Kind::kNeedsApproval;
      // A declined change sends no notification, since the user has already answered.
      if (p->declined) {
        o.message = "On hold: you declined this change";
      } else {
        o.message = "Needs approval: " + ((p->plan && p->plan->guardReason) ? *p->plan->guardReason : p->message);
        notice = Notice::kApproval;
      }
    } else if (p != nullptr && p->code == -32003) {
      o.kind = RuleOutcome::Kind::kNeedsUnlock;
      o.message = "Waiting for unlock";
      notice = Notice::kUnlock;
    } else {
      o.kind = RuleOutcome::Kind::kFailed;
      o.message = Friendly(answer.error());
      notice = Notice::kRequestFailed;
    }
  }
  outcomes.Put(id, o);
  if (!user && notice) NotifyOnce(*notice, id);
  if (answer) ForgetNotified(id);

  const bool failing = IsFailingKind(o.kind);
  bool write = false;
  // The track must be read before FinishRun erases it. A user's run that logged its start gets its
  // end line from FinishRun, so a line is added here only if it failed or is held.
  if (user) {
    auto t = run_tracks.get().find(id);
    const bool started_logged = t != run_tracks.get().end() && t->second.started_logged;
    write = !(started_logged && !failing);
  } else {
    // A background run is logged only when it fails or is held in a different way than last time,
    // so a lasting fault does not fill the log.
    write = failing && (!previous || *previous != o.kind);
  }
  if (write) {
    std::string text;
    if (o.kind == RuleOutcome::Kind::kNeedsUnlock) {
      text = name + " is waiting for an account to be unlocked.";
    } else if (o.kind == RuleOutcome::Kind::kNothingToDo) {
      text = name + " is up to date.";
    } else {
      text = name + ": " + LowerFirst(o.message);
    }
    Log(std::move(text), failing ? AppEvent::Kind::kFailure : AppEvent::Kind::kSuccess, id);
  }
  FinishRun(id, o);
}

// Runs one rule as soon as possible. A rule already waiting is moved to the front and the call
// returns at once; otherwise the call lasts until the pass has ended.
Async<void> PasswordsModel::Check(std::string id) {
  const std::string name = RuleName(id);
  const RuleStatus* r = rule(id);
  if (r == nullptr || !r->rule.enabled) {
    Log(name + " is off; switch it on to sync it.", AppEvent::Kind::kInfo, id);
    co_return;
  }
  std::optional<RuleActivity> act;
  if (auto it = rule_activity.get().find(id); it != rule_activity.get().end()) act = it->second;
  if (act == RuleActivity::kRunning) {
    Log(name + " is already syncing.", AppEvent::Kind::kInfo, id);
    co_return;
  }
  if (act == RuleActivity::kQueued) {
    if (const std::optional<size_t> place = QueuePlace(id)) {
      const bool moved = *place != 0;
      ChangeQueue([&id, &place, moved](std::deque<QueuedRule>& q) {
        // Both flags are set whatever the entry held before, as the user is asking now. The total
        // stays as it is, because the entry was already counted.
        QueuedRule now{id, true, true};
        if (!moved) {
          if (q.front() == now) return false;
          q.front() = std::move(now);
          return true;
        }
        q.erase(q.begin() + static_cast<std::ptrdiff_t>(*place));
        q.push_front(std::move(now));
        return true;
      });
      // The entries it passed each moved one place back.
      if (moved) IndexQueue();
      NoteRequested(id, true);
      const std::optional<std::string> running = RunningRule();
      const std::string current = running ? RuleName(*running) : "the current rule";
      Log(moved ? "Moved " + name + " to the front of the queue: it runs as soon as " + current + " finishes."
                : name + " is next: it runs as soon as " + current + " finishes.",
          AppEvent::Kind::kWaiting, id);
      co_return;
    }
  }
  // Must come before Enqueue: it opens the track while the last outcome can still tell whether the
  // rule was failing, and before the rule counts as queued.
  NoteRequested(id, true);
  if (runner_active.get()) {
    Log("Check requested for " + name + "; waiting for the current sync to finish\u2026", AppEvent::Kind::kWaiting, id);
  } else if (core.get().label) {
    Log("Check requested for " + name + "; waiting for " + LowerFirst(*core.get().label) + " to finish\u2026",
        AppEvent::Kind::kWaiting, id);
  } else {
    Log("Checking " + name + "\u2026", AppEvent::Kind::kProgress, id);
  }
  auto enqueue = Enqueue({id}, true, true, true);
  co_await enqueue;
}

void PasswordsModel::Retry(std::vector<std::string> ids) {
  for (const std::string& id : ids) {
    auto it = rule_activity.get().find(id);
    // A running rule keeps its track as it is, since that belongs to the present run. Its id is
    // still queued below and runs once more.
    if (it == rule_activity.get().end() || it->second != RuleActivity::kRunning) NoteRequested(id, true);
  }
  Spawn(*exec_, Enqueue(std::move(ids), true, true, true));
}

void PasswordsModel::TokenChanged(const std::string& connector) {
  std::vector<std::string> ids;
  if (status.get()) {
    for (const RuleStatus& r : status.get()->rules)
      if (r.rule.enabled && UsesAccount(r, connector)) ids.push_back(r.rule.id);
  }
  if (ids.empty()) return;
  // The time must be noted before the retry, so that ChangedAccount finds the change later than
  // the failure.
  NoteCredentialsChanged(connector);
  Log("New token for " + label(connector) + "; syncing the rules that use it\u2026",
      runner_active.get() ? AppEvent::Kind::kWaiting : AppEvent::Kind::kProgress);
  Retry(std::move(ids));
}

// Lists the enabled rules of an account that failed or were refused, leaving out those queued or
// running.
std::vector<std::string> PasswordsModel::FailingRules(std::string_view connector) const {
  std::vector<std::string> ids;
  if (!status.get()) return ids;
  for (const RuleStatus& r : status.get()->rules) {
    if (!r.rule.enabled || !UsesAccount(r, connector)) continue;
    if (rule_activity.get().contains(r.rule.id)) continue;
    bool failing;
    // An outcome of this session outranks the status, even when it says the rule works or is
    // merely held.
    if (auto it = outcomes.get().find(r.rule.id); it != outcomes.get().end()) {
      failing = it->second.kind == RuleOutcome::Kind::kFailed || it->second.kind == RuleOutcome::Kind::kBlocked;
    } else {
      failing = r.lastFailed > 0 || !r.blocked.empty();
    }
    if (failing) ids.push_back(r.rule.id);
  }
  return ids;
}

// Does nothing unless the last status shows an enabled vault and there is a link. A failure does
// not stop the pass.
Async<void> PasswordsModel::SyncVault(Priority priority) {
  const std::optional<StatusResult>& s = status.get();
  if (!s || !s->vault || !s->vault->enabled) co_return;
  if (!client_) co_return;
  auto call = Call<VaultInfo>(
      [priority](PasswordsService& svc, Done<VaultInfo> done) { svc.SyncVault(priority, std::move(done)); });
  Result<VaultInfo> r = co_await call;
  IgnoreError(r, "a vault sync that fails is tried again after the next pass");
}

}  // namespace vn::app
