// Acting on one rule outside the queue: reading its plan, applying a plan the user reviewed,
// declining one, and saving or deleting a rule by replacing the service's whole rule list.
//
// The rule list sent last stands in for the rules of every status the service answers from its
// cache (while it works on another request it answers "status" with the copy it made before
// the new list arrived): otherwise the next edit, built from that copy, would drop a rule just
// added or bring back one just deleted. The first status not answered from the cache ends it.
#include <algorithm>
#include <cctype>

#include "model/passwords_model.h"

namespace vn::app {

namespace {

std::string LowerFirst(std::string s) {
  if (!s.empty() && static_cast<unsigned char>(s[0]) < 0x80)
    s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

std::string Changes(int64_t n) { return n == 1 ? std::string("1 change") : std::to_string(n) + " changes"; }

// The rules in `sent`'s order, each with the state the service reported for its id (the first
// rule with that id), or none yet.
std::vector<RuleStatus> Overlaid(const std::vector<RuleStatus>& reported, const std::vector<Rule>& sent) {
  std::map<std::string_view, const RuleStatus*> by_id;
  for (const RuleStatus& r : reported) by_id.emplace(r.rule.id, &r);
  std::vector<RuleStatus> out;
  out.reserve(sent.size());
  for (const Rule& rule : sent) {
    auto it = by_id.find(rule.id);
    RuleStatus r = it != by_id.end() ? *it->second : RuleStatus{};
    r.rule = rule;
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace

// ---- plans and approvals --------------------------------------------------------------------

Async<Result<RunPlan>> PasswordsModel::Plan(std::string rule_id) {
  const std::string name = RuleName(rule_id);
  auto call = Call<RunPlan>(
      [&rule_id, &name](PasswordsService& s, Done<RunPlan> done) { s.Plan(rule_id, name, std::move(done)); });
  Result<RunPlan> r = co_await call;
  co_return r;
}

Async<Result<ApplyResponse>> PasswordsModel::ApplyPlan(Rule rule, RunPlan plan) {
  const std::string id = rule.id;
  const std::string name = RuleName(id);
  if (core.get().label) {
    Log("Apply requested for " + name + "; waiting for " + LowerFirst(*core.get().label) + " to finish\u2026",
        AppEvent::Kind::kProgress, id);
  } else {
    Log("Applying the reviewed changes to " + name + "\u2026", AppEvent::Kind::kProgress, id);
  }
  NoteRequested(id, true);
  rule_activity.ChangeKey(id, [&id](auto& a) {
    RuleActivity& slot = a[id];
    const bool changed = slot != RuleActivity::kRunning;
    slot = RuleActivity::kRunning;
    return changed;
  });
  BeginRun(id);

  auto call = Call<ApplyResponse>([&id, &name, &plan](PasswordsService& s, Done<ApplyResponse> done) {
    s.ApplyPlan(id, name, plan, std::move(done));
  });
  Result<ApplyResponse> answer = co_await call;
  if (!answer) {
    if (!Is(answer.error(), ErrSuperseded)) {
      Log(name + ": " + Friendly(answer.error()), AppEvent::Kind::kFailure, id);
      auto refresh = Refresh(Priority::kUser, false);
      co_await refresh;
    }
    EndApply(id);
    co_return Unexpected(answer.error());
  }

  const EngineResult& r = answer->result;
  RuleOutcome o;
  o.date = clock_->Now();
  o.written = r.written;
  if (r.failed > 0) {
    o.kind = RuleOutcome::Kind::kFailed;
    o.message = "Applied " + std::to_string(r.applied) + ", failed " + std::to_string(r.failed);
    o.failed_count = r.failed;
  } else {
    o.kind = r.applied > 0 ? RuleOutcome::Kind::kApplied : RuleOutcome::Kind::kNothingToDo;
    o.message = "Applied " + std::to_string(r.applied) + (r.applied == 1 ? " change" : " changes");
  }
  const std::string line = name + ": " + LowerFirst(o.message);
  outcomes.Put(id, o);
  Log(line, r.failed > 0 ? AppEvent::Kind::kFailure : AppEvent::Kind::kSuccess, id);
  ForgetNotified(id);
  auto refresh = Refresh(Priority::kUser, false);
  co_await refresh;
  sync_generation = sync_generation.get() + 1;
  EndApply(id);
  co_return answer;
}

void PasswordsModel::EndApply(const std::string& id) {
  // The runner may have taken the rule up meanwhile, or have it waiting in the queue: its mark
  // stays the runner's.
  const bool runner_runs = running_ == id;
  const bool queued = QueuePlace(id).has_value();
  rule_activity.ChangeKey(id, [&id, runner_runs, queued](auto& a) {
    if (runner_runs) return false;
    if (queued) {
      RuleActivity& slot = a[id];
      const bool changed = slot != RuleActivity::kQueued;
      slot = RuleActivity::kQueued;
      return changed;
    }
    return a.erase(id) > 0;
  });
  std::optional<RuleOutcome> current;
  if (auto it = outcomes.get().find(id); it != outcomes.get().end()) current = it->second;
  FinishRun(id, current);
}

Async<Error> PasswordsModel::Decline(Rule rule, RunPlan plan) {
  const std::string id = rule.id;
  const std::string name = RuleName(id);
  auto call = Call<OKResponse>([&id, &name, &plan](PasswordsService& s, Done<OKResponse> done) {
    s.Decline(id, name, plan.fingerprint, std::move(done));
  });
  Result<OKResponse> r = co_await call;
  if (!r) {
    if (!Is(r.error(), ErrSuperseded)) {
      Log(name + ": " + Friendly(r.error()), AppEvent::Kind::kFailure, id);
      auto refresh = Refresh(Priority::kUser, false);
      co_await refresh;
    }
    co_return r.error();
  }
  RuleOutcome o;
  o.kind = RuleOutcome::Kind::kNeedsApproval;
  o.message = "On hold: you declined this change";
  o.date = clock_->Now();
  outcomes.Put(id, o);
  Log(name + ": you declined " + Changes(plan.ChangeCount()) +
          ". Nothing was changed; the rule waits until either side changes.",
      AppEvent::Kind::kSuccess, id);
  ForgetNotified(id);
  auto refresh = Refresh(Priority::kUser, false);
  co_await refresh;
  sync_generation = sync_generation.get() + 1;
  co_return Error();
}

// ---- rule edits -------------------------------------------------------------------------------

// Waits until no other rule edit runs, then holds the turn until ReleaseRulesTurn.
struct PasswordsModel::RulesTurn {
  PasswordsModel* model;
  bool await_ready() const noexcept {
    if (model->rules_busy_) return false;
    model->rules_busy_ = true;
    return true;
  }
  template <class P>
  void await_suspend(std::coroutine_handle<P> h) {
    model->rules_waiters_.emplace_back(h);
  }
  void await_resume() const noexcept {}
};

void PasswordsModel::ReleaseRulesTurn() {
  if (rules_waiters_.empty()) {
    rules_busy_ = false;
    return;
  }
  // The turn passes straight on to the next editor.
  Parked next = rules_waiters_.front();
  rules_waiters_.erase(rules_waiters_.begin());
  exec_->Post([next] { next.Resume(); });
}

// The service's rules as last read. Without a status the list is unknown, and a list built from
// nothing would replace every rule the service holds: the status is read once more, and the
// edit fails when there is still none.
Async<Error> PasswordsModel::KnowRules() {
  if (status.get()) co_return Error();
  if (!client_) co_return NotOpen();
  auto refresh = Refresh(Priority::kUser, false);
  co_await refresh;
  if (status.get()) co_return Error();
  co_return MakePasswordsError(-1, last_error.get().value_or(kPasswordsNotOn));
}

Async<Error> PasswordsModel::SaveRule(Rule rule) {
  const std::shared_ptr<bool> alive = alive_;
  co_await RulesTurn{this};
  co_await WhileAlive{alive.get()};  // the turn was handed on as the model went away
  auto know = KnowRules();
  Error unknown = co_await know;
  if (unknown) {
    ReleaseRulesTurn();
    co_return unknown;
  }
  std::vector<Rule> list;
  for (const RuleStatus& r : status.get()->rules) list.push_back(r.rule);
  auto same = std::find_if(list.begin(), list.end(), [&rule](const Rule& r) { return r.id == rule.id; });
  if (same != list.end()) {
    *same = std::move(rule);
  } else {
    list.push_back(std::move(rule));
  }
  auto set = SetRules(std::move(list));
  Error err = co_await set;
  ReleaseRulesTurn();
  co_return err;
}

Async<Error> PasswordsModel::DeleteRule(std::string rule_id) {
  const std::shared_ptr<bool> alive = alive_;
  co_await RulesTurn{this};
  co_await WhileAlive{alive.get()};  // the turn was handed on as the model went away
  auto know = KnowRules();
  Error unknown = co_await know;
  if (unknown) {
    ReleaseRulesTurn();
    co_return unknown;
  }
  std::vector<Rule> list;
  for (const RuleStatus& r : status.get()->rules)
    if (r.rule.id != rule_id) list.push_back(r.rule);
  auto set = SetRules(std::move(list));
  Error err = co_await set;
  if (!err) outcomes.Erase(rule_id);
  ReleaseRulesTurn();
  co_return err;
}

Async<Error> PasswordsModel::SetRules(std::vector<Rule> rules) {
  auto call =
      Call<OKResponse>([&rules](PasswordsService& s, Done<OKResponse> done) { s.SetRules(rules, std::move(done)); });
  Result<OKResponse> r = co_await call;
  if (!r) co_return r.error();
  KeepSentRules(std::move(rules));
  auto refresh = Refresh(Priority::kUser, false);
  co_await refresh;
  co_return Error();
}

void PasswordsModel::KeepSentRules(std::vector<Rule> rules) {
  if (status.get()) {
    StatusResult s = *status.get();
    s.rules = Overlaid(s.rules, rules);
    SetStatus(std::move(s));
  }
  sent_rules_ = std::move(rules);
}

StatusResult PasswordsModel::WithSentRules(StatusResult s) {
  if (!sent_rules_) return s;
  if (!s.cached.value_or(false)) {
    sent_rules_.reset();
    return s;
  }
  s.rules = Overlaid(s.rules, *sent_rules_);
  return s;
}

}  // namespace vn::app
