#include "cmd/vn-mac/sync.h"

#include <optional>
#include <set>

#include "adapter/adapter.h"
#include "base/utf8.h"
#include "extcore/facade.h"

namespace vn::mac {

using adapter::BrowserNode;
using adapter::Op;

std::map<std::string, SeenNode> Snapshot(const std::vector<BrowserNode>& nodes) {
  std::map<std::string, SeenNode> out;
  for (const BrowserNode& n : nodes) {
    if (!n.Role.empty()) continue;
    out.emplace(n.ID, SeenNode{n.ParentID, utf8::ToValidUTF8(n.Title), utf8::ToValidUTF8(n.URL)});
  }
  return out;
}

namespace {

// The part of a collection state that holds its document.
struct StateBase {
  json::Raw Base;
  static constexpr auto kJsonFields = std::make_tuple(json::Field("Base", &StateBase::Base));
};

}  // namespace

Result<tree::Tree> TreeOfState(const json::Raw& state) {
  tree::Tree t;
  if (state.empty() || state.text == "null") return t;
  StateBase sb;
  VN_CHECK(json::Decode(state.text, sb));
  if (sb.Base.empty() || sb.Base.text == "null") return t;
  VN_CHECK(t.UnmarshalJSON(sb.Base.text));
  return t;
}

WriteCounts ApplyBatch(safaribm::File& file, const std::vector<Op>& ops, adapter::Mapping& mapping, int64_t budget,
                       Error* err) {
  WriteCounts c;
  int64_t changed = 0;  // operations that changed something; what the budget counts
  *err = Error();
  auto apply = [&](const Op& op) -> bool {
    adapter::PlanResult one;
    one.Ops.push_back(op);
    safaribm::ApplyResult r = file.Apply(one, mapping);
    c.written += r.applied;
    c.queued += r.queued;
    if (r.err) {
      *err = r.err;
      return false;
    }
    bool separator = safaribm::IsSeparator(op.BrowserID) || (op.Kind == "create" && op.Type == "separator");
    if (r.applied > 0 || r.queued > 0 || separator) changed++;
    return true;
  };
  for (const Op& op : ops) {
    if (budget > 0 && (changed >= budget || c.queued >= budget)) break;
    if (budget > 0 && op.Kind == "remove") {
      int64_t cost = file.DeleteCost(op.BrowserID);
      if (cost > budget - c.queued) {
        int64_t left = budget - c.queued;
        int64_t removed = 0;
        for (const std::string& id : file.Descendants(op.BrowserID)) {
          if (left <= 0) break;
          int64_t one_cost = file.DeleteCost(id);
          Op part;
          part.Kind = "remove";
          part.BrowserID = id;
          if (auto it = mapping.find(id); it != mapping.end()) part.SyncID = it->second;
          if (!apply(part)) return c;
          left -= one_cost;
          removed++;
        }
        // Nothing listed to split off and nothing written yet: the removal can only ever go
        // whole, so it goes now rather than heading every later batch.
        if (removed == 0 && c.consumed == 0 && c.written == 0 && c.queued == 0) {
          if (!apply(op)) return c;
          c.consumed++;
          continue;
        }
        break;
      }
    }
    if (!apply(op)) return c;
    c.consumed++;
  }
  return c;
}

namespace {

void PrepareSave(safaribm::File& file, const SaveTo& save) {
  file.SealBackup = save.seal;
  file.Warn = save.warn;
}

}  // namespace

WriteCounts WritePlan(safaribm::File& file, const std::vector<Op>& ops, adapter::Mapping& mapping, int64_t budget,
                      const SaveTo& save, Error* err) {
  WriteCounts c = ApplyBatch(file, ops, mapping, budget, err);
  if (!*err && (c.written > 0 || c.queued > 0)) {
    PrepareSave(file, save);
    if (Error e = file.Save(save.backup_dir)) *err = e;
  }
  return c;
}

Result<WriteCounts> WriteBatch(safaribm::File& file, const std::vector<Op>& ops, PendingApply& pending, int64_t budget,
                               const State& next, const State& previous, const SaveTo& save) {
  // No operations write nothing and leave the mapping as it is; what Safari shows is not needed.
  if (ops.empty()) {
    pending.Remaining = 0;
    return WriteCounts{};
  }
  std::map<std::string, SeenNode> before = Snapshot(file.Nodes());
  const adapter::Mapping mapped = pending.Mapping;
  Error err;
  WriteCounts c = ApplyBatch(file, ops, pending.Mapping, budget, &err);
  if (err) return Unexpected(err);
  pending.Seen = Snapshot(file.Nodes());
  pending.Remaining = static_cast<int64_t>(ops.size()) - c.consumed;
  if (c.written == 0 && c.queued == 0) return c;

  // The record to put back when the file cannot be written: taken before the marked one is
  // saved in its place (previous may be the store's current record).
  std::optional<State> before_marked;
  if (save.save_state) {
    before_marked = previous;
    PendingApply writing = pending;
    writing.Writing = true;
    writing.Before = std::move(before);
    for (const auto& [browser, sync] : mapped)
      if (!pending.Mapping.contains(browser)) writing.Dropped.emplace(browser, sync);
    State marked = next;
    marked.Secret.Separators = ToStateSeparators(file.Separators());
    VN_TRY(std::string text, json::Encode(writing));
    marked.Secret.Pending = json::Raw{std::move(text)};
    VN_CHECK(save.save_state(marked));
  }
  PrepareSave(file, save);
  if (Error e = file.Save(save.backup_dir)) {
    if (save.save_state && !file.Replaced())
      IgnoreError(save.save_state(*before_marked), "the marked batch is recognised as not written when this fails too");
    return Unexpected(e);
  }
  return c;
}

void NoteUserEdits(const std::vector<BrowserNode>& nodes, const adapter::Mapping& mapping, PendingApply& pending) {
  std::map<std::string, SeenNode> now = Snapshot(nodes);
  for (const auto& [id, node] : now) {
    auto it = pending.Seen.find(id);
    if (it == pending.Seen.end() || !(it->second == node)) pending.User[id] = true;
  }
  for (const auto& [id, node] : pending.Seen) {
    if (now.contains(id)) continue;
    auto m = mapping.find(id);
    if (m != mapping.end() && !m->second.empty()) pending.Deleted[m->second] = true;
  }
}

std::vector<Op> FilterPending(const std::vector<Op>& ops, const std::vector<BrowserNode>& nodes,
                              const adapter::Mapping& mapping, PendingApply& pending) {
  NoteUserEdits(nodes, mapping, pending);
  std::set<std::string, std::less<>> skipped;
  std::vector<Op> keep;
  keep.reserve(ops.size());
  for (const Op& op : ops) {
    bool drop = false;
    if (op.Kind == "move") {
      drop = pending.User.contains(op.BrowserID) || skipped.contains(op.ParentID);
    } else if (op.Kind == "create") {
      drop = pending.Deleted.contains(op.SyncID) || skipped.contains(op.ParentID);
      if (drop) skipped.insert(adapter::NewName(op.SyncID));
    } else {
      drop = pending.User.contains(op.BrowserID);
    }
    if (!drop) keep.push_back(op);
  }
  return keep;
}

void SettleWrite(PendingApply& p, const std::vector<BrowserNode>& nodes) {
  if (!p.Writing) return;
  std::map<std::string, SeenNode> now = Snapshot(nodes);
  bool created = false, landed = false;
  int after = 0, before = 0;  // items that look as the batch left them, and as they were
  for (const auto& [id, node] : p.Seen) {
    if (safaribm::IsSeparator(id)) continue;
    auto was = p.Before.find(id);
    auto is = now.find(id);
    if (was == p.Before.end()) {
      created = true;
      if (is != now.end()) landed = true;  // a fresh random ID: only the batch can have made it
    } else if (!(was->second == node) && is != now.end()) {
      if (is->second == node) after++;
      if (is->second == was->second) before++;
    }
  }
  for (const auto& [id, node] : p.Before) {
    if (safaribm::IsSeparator(id) || p.Seen.contains(id)) continue;
    if (now.contains(id)) {
      before++;
    } else {
      after++;
    }
  }
  if (!created) landed = after > before;
  if (!landed) {
    // Safari's file is the one before the batch: nothing it would have made exists, and what it
    // would have removed is still there and mapped.
    for (const auto& [id, node] : p.Seen)
      if (!p.Before.contains(id)) p.Mapping.erase(id);
    for (const auto& [browser, sync] : p.Dropped) p.Mapping[browser] = sync;
    p.Seen = std::move(p.Before);
    p.Remaining = std::max<int64_t>(p.Remaining, 1);
  }
  p.Writing = false;
  p.Before.clear();
  p.Dropped.clear();
}

std::vector<StateSeparator> ToStateSeparators(const std::vector<adapter::Separator>& list) {
  std::vector<StateSeparator> out;
  out.reserve(list.size());
  for (const auto& s : list) out.push_back(StateSeparator{s.ID, s.ParentID, s.Index});
  return out;
}

std::vector<adapter::Separator> FromStateSeparators(const std::vector<StateSeparator>& list) {
  std::vector<adapter::Separator> out;
  out.reserve(list.size());
  for (const auto& s : list) out.push_back(adapter::Separator{s.ID, s.ParentID, s.Index});
  return out;
}

Result<ResumeOut> Resume(safaribm::File& file, const State& current, int64_t budget, const SaveTo& save) {
  ResumeOut out;
  out.state = current;
  VN_TRY(PendingApply stored, json::Decode<PendingApply>(current.Secret.Pending.text));
  if (file.ICloudState() == "ok" && file.PendingChanges() > 0) {
    SyncResult r;
    r.Pending = stored.Remaining;
    r.Waiting = true;
    r.Replace = stored.Replace;
    out.result = r;
    return out;
  }
  VN_TRY(tree::Tree target, TreeOfState(stored.State));
  std::vector<BrowserNode> nodes = file.Nodes();
  PendingApply next = std::move(stored);
  SettleWrite(next, nodes);
  auto finish = [&]() {
    out.state.Secret.Bookmarks = next.State;
    out.state.Secret.Mapping = next.Mapping;
    out.state.Secret.Separators = ToStateSeparators(file.Separators());
    out.state.Secret.Pending = json::Raw{};
    out.done = true;
    return out;
  };
  // The last batch wrote everything that was left; the full merge that follows takes up what
  // the user changed meanwhile.
  if (next.Remaining <= 0) return finish();

  // Planned afresh against the file as it is, around what the user did since the last batch:
  // their nodes stay as they left them and what they deleted is not made again, and every
  // position is counted in the file as it is.
  NoteUserEdits(nodes, next.Mapping, next);
  adapter::PlanOptions options;
  for (const auto& [id, yes] : next.User) options.frozen.insert(id);
  for (const auto& [id, yes] : next.Deleted) options.skip.insert(id);
  adapter::PlanResult plan = adapter::Plan(nodes, next.Mapping, target, options);
  std::vector<Op> ops = FilterPending(plan.Ops, nodes, next.Mapping, next);
  if (ops.empty()) return finish();
  VN_TRY(WriteCounts c, WriteBatch(file, ops, next, budget, out.state, current, save));
  // A batch that changes nothing would be written again and again: what is left is as the
  // target wants it, so the plan ends here.
  if (c.written == 0 && c.queued == 0 && c.consumed == static_cast<int64_t>(ops.size())) return finish();
  out.state.Secret.Separators = ToStateSeparators(file.Separators());
  VN_TRY(std::string text, json::Encode(next));
  out.state.Secret.Pending = json::Raw{std::move(text)};
  SyncResult r;
  r.Bookmarks = extcore::CountBookmarks(target);
  r.ChangedSafari = c.written;
  r.TriggerSafari = c.queued > 0;
  r.Pending = next.Remaining;
  r.Replace = next.Replace;
  out.result = r;
  return out;
}

int64_t CountChanges(const tree::Tree& from, const tree::Tree& to) { return tree::ChangedNodes(from, to); }

int64_t LocalChanges(const std::vector<BrowserNode>& nodes, const adapter::Mapping& mapping, const tree::Tree* base) {
  tree::Tree empty = tree::New();
  const tree::Tree& from = base ? *base : empty;
  adapter::ToTreeResult local = adapter::ToTree(nodes, mapping, from);
  adapter::Mapping().swap(local.Mapping);  // only the tree is counted: not held beside its diff
  return CountChanges(from, local.Tree);
}

}  // namespace vn::mac
