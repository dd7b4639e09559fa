// Batched saves: connectors that keep a run's writes in memory are saved before the read-back
// and at the end of a run. When a save fails, the writes since the last save are gone, so the
// run takes back what it recorded for them: the links of the lost groups (links from before
// the run come back), their counts, and one "not saved" error per group.
#include <algorithm>
#include <unordered_map>

#include "pw/engine/applier_impl.h"

namespace vn::pw::engine::detail {

void Applier::BeginBatches() {
  if (!batch_) {
    batch_.emplace();
    for (int side : {kSourceSide, kTargetSide}) {
      model::Connector* c = conn_[side];
      auto* b = dynamic_cast<model::Batcher*>(c);
      batch_->side[side] = b;
      if (!b || std::find(batch_->conns.begin(), batch_->conns.end(), b) != batch_->conns.end()) continue;
      batch_->conns.push_back(b);
      batch_->ids[b] = c->ID();
    }
    // Only a batching connector can lose writes, so only then is the copy needed.
    if (!batch_->conns.empty() && !st_.links.empty()) batch_->before = st_.links.ToVector();
  }
  for (model::Batcher* b : batch_->conns) b->BeginBatch();
}

void Applier::NoteBatched(const std::shared_ptr<GroupRun>& g, const Action& a) {
  if (!batch_ || batch_->conns.empty() || !a.Writes()) return;
  model::Batcher* b = batch_->side[SideIndex(a.side)];
  if (!b) return;
  // Groups mostly come in plan order: then the group goes last, without a search.
  std::map<int64_t, DirtyGroup>& groups = batch_->dirty[b];
  auto at = groups.empty() || groups.rbegin()->first < a.group
                ? groups.emplace_hint(groups.end(), a.group, DirtyGroup{})
                : groups.try_emplace(a.group).first;
  DirtyGroup& d = at->second;
  if (!d.g) d.g = g;
  if (!d.first) d.first = &a;
  d.kinds.push_back(a.kind);
}

Error Applier::FlushBatches() {
  if (!batch_) return {};
  Error first;
  for (model::Batcher* b : batch_->conns) {
    if (Error e = b->Flush(ctx_)) {
      UndoBatch(b, e);
      if (!first) first = Errorf("saving %s: %w", batch_->ids[b], e);
    }
    batch_->dirty.erase(b);
  }
  return first;
}

void Applier::UndoBatch(model::Batcher* b, const Error& err) {
  auto it = batch_->dirty.find(b);
  if (it == batch_->dirty.end()) return;
  // The links from before the run, by source id and by target id.
  std::unordered_map<std::string_view, std::vector<size_t>> before_src, before_tgt;
  if (batch_->before) {
    for (size_t i = 0; i < batch_->before->size(); i++) {
      before_src[(*batch_->before)[i].source_id].push_back(i);
      before_tgt[(*batch_->before)[i].target_id].push_back(i);
    }
  }
  for (auto& [group, d] : it->second) {
    std::vector<std::string> sids, tids;
    auto add = [](std::vector<std::string>& ids, const std::optional<model::Item>& item) {
      if (item && !item->ref.id.empty()) ids.push_back(item->ref.id);
    };
    if (group >= 0 && static_cast<size_t>(group) < plan_.pairs.size()) {
      add(sids, plan_.pairs[static_cast<size_t>(group)].source);
      add(tids, plan_.pairs[static_cast<size_t>(group)].target);
    }
    add(sids, d.g->cur[kSourceSide]);
    add(tids, d.g->cur[kTargetSide]);

    for (const std::string& id : sids) st_.RemoveLink(id, "");
    for (const std::string& id : tids) st_.RemoveLink("", id);
    std::vector<size_t> back;
    for (const std::string& id : sids) {
      if (auto f = before_src.find(id); f != before_src.end())
        back.insert(back.end(), f->second.begin(), f->second.end());
    }
    for (const std::string& id : tids) {
      if (auto f = before_tgt.find(id); f != before_tgt.end())
        back.insert(back.end(), f->second.begin(), f->second.end());
    }
    std::sort(back.begin(), back.end());
    back.erase(std::unique(back.begin(), back.end()), back.end());
    for (size_t i : back) st_.SetLink((*batch_->before)[i]);

    for (const std::string& kind : d.kinds) {
      res_.applied--;
      res_.failed++;
      if (auto w = res_.written.find(kind); w != res_.written.end() && --w->second < 1) res_.written.erase(w);
    }
    ActionError ae;
    ae.action.group = group;
    ae.action.kind = d.kinds.empty() ? std::string() : d.kinds.front();
    ae.action.title = GroupTitle(group);
    ae.err = "not saved: " + err.Message();
    // The audit log said these writes succeeded; it also learns that they were lost.
    if (o_.audit_hook && d.first) {
      AuditEntry e;
      e.time = o_.now();
      e.rule = plan_.rule_id;
      e.action = d.first->kind;
      e.side = d.first->side;
      const model::Endpoint& end = End(SideIndex(d.first->side));
      e.connector = end.connector;
      e.container = end.container;
      e.source_id = d.first->source_id;
      e.target_id = d.first->target_id;
      e.title = ae.action.title;
      e.full_title = FullTitle(*d.g, *d.first);
      e.reason = "not saved";
      e.ok = false;
      e.error = ae.err;
      o_.audit_hook(std::move(e));
    }
    res_.errors.push_back(std::move(ae));
  }
}

std::string Applier::GroupTitle(int64_t group) const {
  auto it = group_begin_.find(group);
  if (it == group_begin_.end()) return {};
  for (size_t i = it->second; i < plan_.actions.size() && plan_.actions[i].group == group; i++) {
    if (!plan_.actions[i].title.empty()) return plan_.actions[i].title;
  }
  return {};
}

}  // namespace vn::pw::engine::detail
