/*
 * Checks that a plan may run, then carries out its actions group by group through the two
 * connectors. The first pass runs each group until it ends, meets an error or a blocked write, or
 * reaches a removal that needs confirmation, in which case the group is parked. The second pass
 * saves batched writes, lists the target once and resumes the parked groups against that listing.
 * The group's current items follow its writes, so a later link or removal works on what was really
 * stored. Counts, links and errors gather in the result and the rule state along the way.
 */
#include "pw/engine/apply.h"

#include <algorithm>
#include <string>
#include <utility>

#include "base/clock.h"
#include "base/context.h"
#include "pw/engine/applier_impl.h"

namespace vn::pw::engine {

using model::Item;

// Other errors end just the group they occur in; these also keep the groups after it from
// starting.
bool IsFatal(const Error& err) {
  return Is(err, model::ErrLocked) || Is(err, model::ErrNeedsUser) || Is(err, model::ErrRateLimited) ||
         Is(err, model::ErrUnavailable) || Is(err, ErrCanceled) || Is(err, ErrDeadlineExceeded);
}

namespace detail {

// The largest size_t, which no plan index reaches, so it can't be mistaken for a place to resume.
constexpr size_t kNoPause = static_cast<size_t>(-1);

// ---- progress -----------------------------------------------------------------------

void ProgressRun::Emit(bool final) {
  if (!fn) return;
  Time t = now();
  // The first notification passes because sent is still false. After that, one 100 ms after the
  // last is dropped and one 250 ms after it passes. No counts are lost, since p holds running
  // totals that the next notification carries.
  if (!final && sent &&
      t.unix_nanos - last.unix_nanos <
          std::chrono::duration_cast<std::chrono::nanoseconds>(kProgressInterval).count()) {
    return;
  }
  last = t;
  sent = true;
  Progress c = p;
  c.final = final;
  fn(std::move(c));
}

void ProgressRun::Start(std::string_view kind, std::string_view side, const model::Endpoint& end) {
  p.kind = kind;
  p.side = side;
  p.connector = end.connector;
  p.container = end.container;
  Emit(false);
}

void ProgressRun::Written() {
  p.applied++;
  p.done++;
  Emit(false);
}

void ProgressRun::Failed() {
  p.failed++;
  p.done++;
  Emit(false);
}

void ProgressRun::Blocked() {
  p.blocked++;
  p.done++;
  Emit(false);
}

// n counts writes alone, so done can reach total when a group stops early: of 5 writes, 2 written,
// 1 failed and 2 not run give 2 + 1 + 2 = 5.
void ProgressRun::Skipped(int64_t n) {
  p.done += n;
  if (n > 0) Emit(false);
}

// ---- the run --------------------------------------------------------------------------

Applied Applier::Run() {
  res_.rule_id = plan_.rule_id;
  if (!st_.Matches(plan_.rule)) {
    // Links, blocks and the held plan of other endpoints mean nothing here.
    st_ = RuleState{};
    st_.source = plan_.rule.source;
    st_.target = plan_.rule.target;
  }
  if (!o_.now) o_.now = [] { return SystemClock().Now(); };
  prog_.fn = o_.progress_hook;
  prog_.now = o_.now;
  for (const Action& a : plan_.actions) {
    if (a.Writes()) prog_.p.total++;
  }

  InitBlocks(o_.now(), o_.retry_blocked);
  BeginBatches();
  prog_.Emit(false);

  // First pass: every group in plan order; removals that wait for the read-back pause theirs.
  Error err;
  std::vector<Paused> paused;
  const std::vector<Action>& acts = plan_.actions;
  // A group is a stretch of neighbouring actions with the same number: groups 0, 0, 1 give [0, 2)
  // and [2, 3).
  for (size_t i = 0; i < acts.size();) {
    size_t j = i;
    while (j < acts.size() && acts[j].group == acts[i].group) j++;
    group_begin_.emplace(acts[i].group, i);
    if (err) {
      NotRun(i, j);
    } else {
      auto g = std::make_shared<GroupRun>();
      g->group = acts[i].group;
      g->begin = i;
      g->end = j;
      // The group number is also the index into the plan's pairs. Outside that range both items
      // start empty, and a link fails unless creates fill them first.
      if (g->group >= 0 && static_cast<size_t>(g->group) < plan_.pairs.size()) {
        const Pair& p = plan_.pairs[static_cast<size_t>(g->group)];
        g->cur[kSourceSide] = p.source;
        g->cur[kTargetSide] = p.target;
      }
      size_t at = RunGroup(g, i, nullptr, err);
      if (at != kNoPause) paused.push_back(Paused{std::move(g), at});
    }
    i = j;
  }

  // Second pass: save what the first pass wrote, list the target once, then the removals.
  if (!paused.empty()) {
    // Batched writes have to be saved before the listing, or it could miss them and the removals
    // would not be confirmed. The new batch then takes the writes of this pass.
    if (!err) {
      err = FlushBatches();
      if (!err) BeginBatches();
    }
    std::unordered_map<std::string, Item> index;
    if (!err) {
      auto listed = conn_[kTargetSide]->List(ctx_, plan_.rule.target.container);
      if (!listed) {
        err = Errorf("read back target: %w", listed.error());
      } else {
        index.reserve(listed->size());
        for (Item& it : *listed) index.insert_or_assign(it.ref.id, std::move(it));
      }
    }
    for (Paused& p : paused) {
      // Counting starts at the parked removal itself, which was never attempted.
      if (err) {
        NotRun(p.at, p.g->end);
        continue;
      }
      // The returned index can be ignored: with a listing at hand, RunGroup does not pause.
      RunGroup(p.g, p.at, &index, err);
    }
  }

  // Runs after an error too, so that writes which succeeded still get saved; the earlier error
  // stays the one reported.
  if (Error e = FlushBatches(); e && !err) err = std::move(e);
  DiscardUnused();

  // Links whose metadata keys moved although neither item needed a write.
  for (const Link& b : plan_.baseline) {
    // A pair whose link is gone by now is not linked again. For the others the content hashes stay
    // and only the metadata keys change.
    const Link* stored = st_.FindLink(b.source_id, b.target_id);
    if (!stored) continue;
    Link l = *stored;
    l.source_meta = b.source_meta;
    l.target_meta = b.target_meta;
    st_.SetLink(std::move(l));
  }

  Time end = o_.now();
  FinishBlocks(end);
  prog_.Finish();
  // A run of nothing but skips leaves last_run alone. last_checked moves unless the run was
  // stopped, so failures of single groups don't hold it back.
  if (res_.applied + res_.failed > 0) st_.last_run = end;
  st_.last_failed = res_.failed;
  if (!err) st_.last_checked = end;
  return Applied{std::move(res_), std::move(err)};
}

size_t Applier::RunGroup(const std::shared_ptr<GroupRun>& g, size_t from,
                         const std::unordered_map<std::string, Item>* index, Error& err) {
  for (size_t i = from; i < g->end; i++) {
    const Action& a = plan_.actions[i];
    if (a.kind == kSkip) continue;
    // Returning the removal's own index makes the second pass start with exactly this action.
    if (a.confirm && !index) return i;
    int side = SideIndex(a.side);
    // The rest of the group is given up with the write, since later steps may rely on its outcome.
    // The run goes on with other groups.
    if (BlockedWrite(a)) {
      blocks_[side].b.count++;
      prog_.Blocked();
      NotRun(i + 1, g->end);
      return kNoPause;
    }
    if (a.Writes()) prog_.Start(a.kind, side == kSourceSide ? kSource : kTarget, End(side));
    // A cancelled context takes the place of the action's own error and follows the same path as a
    // failure.
    Error e = ctx_.Err();
    if (!e) e = Do(*g, a, index);
    // A refusal by a blocked side leaves before Audit and the failure count, and does not stop the
    // run.
    if (NoteWrite(e, a)) {
      prog_.Blocked();
      NotRun(i + 1, g->end);
      return kNoPause;
    }
    Audit(*g, a, e);
    if (e) {
      res_.failed++;
      if (a.Writes()) prog_.Failed();
      NotRun(i + 1, g->end);
      // The report holds a copy of the action without its items; the plan keeps them.
      ActionError ae{a, e.Message()};
      ae.action.content.reset();
      ae.action.prev.reset();
      res_.errors.push_back(std::move(ae));
      if (IsFatal(e)) err = std::move(e);
      return kNoPause;
    }
    res_.applied++;
    NoteBatched(g, a);
    if (a.Writes()) {
      res_.written[a.kind]++;
      prog_.Written();
    }
  }
  return kNoPause;
}

// All kinds count as not run, but only writes move the progress: three actions with two writes add
// 3 to not_run and 2 to done.
void Applier::NotRun(size_t from, size_t end) {
  if (from >= end) return;
  int64_t writes = 0;
  for (size_t i = from; i < end; i++) {
    if (plan_.actions[i].Writes()) writes++;
  }
  res_.not_run += static_cast<int64_t>(end - from);
  prog_.Skipped(writes);
}

Error Applier::Do(GroupRun& g, const Action& a, const std::unordered_map<std::string, Item>* index) {
  int side = SideIndex(a.side);
  model::Connector& c = *conn_[side];
  const std::string& container = End(side).container;

  if (a.kind == kCreate || a.kind == kConflictCopy) {
    if (!a.content) return Errorf("%s without content: %w", a.kind, ErrNoContent);
    auto stored = c.Create(ctx_, container, *a.content);
    if (!stored) return stored.error();
    // A conflict copy does not become the group's current item, so a later link still joins the
    // original pair.
    if (a.kind == kCreate) {
      if (side == kTargetSide) g.expect = HashHex(*a.content);
      g.cur[side] = std::move(*stored);
    }
    return {};
  }
  if (a.kind == kUpdate) {
    if (!a.content) return Errorf("%s without content: %w", a.kind, ErrNoContent);
    VN_CHECK(Backup(a));
    auto stored = c.Update(ctx_, *a.content);
    if (!stored) return stored.error();
    if (side == kTargetSide) g.expect = HashHex(*a.content);
    g.cur[side] = std::move(*stored);
    return {};
  }
  if (a.kind == kTrash || a.kind == kArchive) {
    if (!a.prev) return Errorf("%s without the item to remove: %w", a.kind, ErrNoContent);
    // The target must be in the listing with the hash of the content this run sent, or of the item
    // as planned when the run did not write it. Any miss returns before backup and removal, so the
    // item stays.
    if (a.confirm) {
      const std::optional<Item>& t = g.cur[kTargetSide];
      if (!t || !index) return ErrNotConfirmed;
      auto it = index->find(t->ref.id);
      if (it == index->end()) return ErrNotConfirmed;
      std::string want = g.expect ? *g.expect : HashHex(*t);
      if (HashHex(it->second) != want) return ErrNotConfirmed;
    }
    VN_CHECK(Backup(a));
    VN_CHECK(Remove(side, a));
    g.cur[side].reset();
    return {};
  }
  if (a.kind == kLink) {
    const std::optional<Item>& s = g.cur[kSourceSide];
    const std::optional<Item>& t = g.cur[kTargetSide];
    if (!s || !t) return ErrPairIncomplete;
    Link l;
    l.source_id = s->ref.id;
    l.target_id = t->ref.id;
    // With keep_content an existing link keeps its old content hashes, while the metadata keys
    // below still come from the current items.
    const Link* old = a.keep_content ? st_.FindLink(l.source_id, l.target_id) : nullptr;
    if (old) {
      l.source_hash = old->source_hash;
      l.target_hash = old->target_hash;
    } else {
      l.source_hash = HashHex(*s);
      l.target_hash = HashHex(*t);
    }
    l.source_meta = s->MetaKey(plan_.meta);
    l.target_meta = t->MetaKey(plan_.meta);
    st_.SetLink(std::move(l));
    return {};
  }
  if (a.kind == kUnlink) {
    if (a.source_id.empty() && a.target_id.empty()) return ErrNoIDs;
    st_.RemoveLink(a.source_id, a.target_id);
    return {};
  }
  return Wrap(Sprintf("unknown action %q", a.kind), {ErrUnknownAction});
}

Error Applier::Backup(const Action& a) {
  if (!a.prev) return {};
  Error e;
  if (o_.backup_group_hook) {
    // The index is worked out from the action's address, so a must refer to an element of
    // plan_.actions, never to a copy.
    const size_t at = static_cast<size_t>(&a - plan_.actions.data());
    if (!a.confirm && !ahead_.contains(at)) BackupAhead(at);
    if (auto it = ahead_.find(at); it != ahead_.end()) {
      // A used backup leaves the map, because DiscardUnused takes back whatever is still in it.
      e = std::move(it->second.err);
      ahead_.erase(it);
    } else {
      std::vector<GroupBackup> one = o_.backup_group_hook(ctx_, plan_.rule_id, {&*a.prev});
      e = one.empty() ? Errorf("no backup outcome") : std::move(one[0].err);
    }
  } else if (o_.backup_hook) {
    e = o_.backup_hook(ctx_, plan_.rule_id, *a.prev);
  }
  if (e) return Errorf("backup failed, not changing the item: %w", e);
  return {};
}

bool Applier::BacksUp(const Action& a) const {
  // Removals awaiting the read-back are left out, as they may yet be refused. An update without
  // content is too, since it fails before its backup.
  if (!a.prev || a.confirm || BlockedWrite(a)) return false;
  if (a.kind == kUpdate) return a.content.has_value();
  return a.kind == kTrash || a.kind == kArchive;
}

// For 100 plain updates in a row, the first call covers 64, the next 63 find theirs ready, and the
// 65th fetches the other 36.
void Applier::BackupAhead(size_t from) {
  std::vector<size_t> at;
  std::vector<const Item*> items;
  for (size_t i = from; i < plan_.actions.size() && items.size() < kBackupGroup; i++) {
    const Action& a = plan_.actions[i];
    // The action at from is taken without the test: Backup has already seen that it has a previous
    // item.
    if (i != from && (!BacksUp(a) || ahead_.contains(i))) continue;
    at.push_back(i);
    items.push_back(&*a.prev);
  }
  std::vector<GroupBackup> done = o_.backup_group_hook(ctx_, plan_.rule_id, items);
  for (size_t k = 0; k < at.size(); k++) {
    // A missing outcome counts as a failed backup, which keeps that item unchanged.
    GroupBackup b = k < done.size() ? std::move(done[k]) : GroupBackup{Errorf("no backup outcome"), nullptr};
    ahead_.insert_or_assign(at[k], std::move(b));
  }
}

void Applier::DiscardUnused() {
  // In plan order, so that what is discarded does not depend on the map's order.
  std::vector<size_t> left;
  for (const auto& [at, b] : ahead_) left.push_back(at);
  std::sort(left.begin(), left.end());
  for (size_t at : left) {
    GroupBackup& b = ahead_.at(at);
    if (!b.err && b.discard) b.discard();
  }
  ahead_.clear();
}

Error Applier::Remove(int side, const Action& a) {
  model::Connector& c = *conn_[side];
  if (a.kind == kTrash) return c.Trash(ctx_, a.prev->ref);
  auto* ar = dynamic_cast<model::Archiver*>(&c);
  if (!ar) return Errorf("%s can't archive items: %w", c.ID(), model::ErrReadOnly);
  return ar->Archive(ctx_, a.prev->ref);
}

void Applier::Audit(const GroupRun& g, const Action& a, const Error& err) {
  if (!o_.audit_hook) return;
  AuditEntry e;
  e.time = o_.now();
  e.rule = plan_.rule_id;
  e.action = a.kind;
  e.side = a.side;
  if (!a.side.empty()) {
    const model::Endpoint& end = End(SideIndex(a.side));
    e.connector = end.connector;
    e.container = end.container;
  }
  // The fallback gives a create the id its connector has just returned.
  e.source_id = !a.source_id.empty() ? a.source_id : g.cur[kSourceSide] ? g.cur[kSourceSide]->ref.id : std::string();
  e.target_id = !a.target_id.empty() ? a.target_id : g.cur[kTargetSide] ? g.cur[kTargetSide]->ref.id : std::string();
  e.title = a.title;
  e.full_title = FullTitle(g, a);
  e.reason = a.reason;
  e.ok = !err;
  if (err) e.error = err.Message();
  o_.audit_hook(std::move(e));
}

std::string Applier::FullTitle(const GroupRun& g, const Action& a) const {
  if (a.content) return a.content->title;
  if (a.prev) return a.prev->title;
  if (g.cur[kSourceSide]) return g.cur[kSourceSide]->title;
  if (g.cur[kTargetSide]) return g.cur[kTargetSide]->title;
  if (a.group >= 0 && static_cast<size_t>(a.group) < plan_.pairs.size()) {
    const Pair& p = plan_.pairs[static_cast<size_t>(a.group)];
    if (p.source) return p.source->title;
    if (p.target) return p.target->title;
  }
  return {};
}

}  // namespace detail

// The first check that fails decides the error, and a refusal touches neither connector contents
// nor state. An empty plan passes the content check even without pairs.
Applied Apply(const Context& ctx, const RunPlan& plan, model::Connector& source, model::Connector& target,
              RuleState* state, ApplyOptions opts) {
  Applied out;
  out.result.rule_id = plan.rule_id;
  if (plan.pairs.empty() && !plan.actions.empty()) {
    out.err = ErrNoContent;
  } else if (plan.needs_approval && !opts.approve) {
    out.err = Errorf("%w: %s", ErrNeedsApproval, plan.guard_reason);
  } else if (source.ID() != plan.rule.source.connector || target.ID() != plan.rule.target.connector) {
    out.err = Wrap(Sprintf("rule %q: connectors don't match the plan", plan.rule_id), {ErrPlanMismatch});
  } else if (!state) {
    out.err = ErrNoState;
  } else {
    return detail::Applier(ctx, plan, source, target, *state, std::move(opts)).Run();
  }
  return out;
}

}  // namespace vn::pw::engine
