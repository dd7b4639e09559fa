#include "cmd/vn-mac/sync.h"

#include <set>

#include "adapter/adapter.h"
#include "extcore/facade.h"

namespace vn::mac {

using adapter::BrowserNode;
using adapter::Op;

std::map<std::string, SeenNode> Snapshot(const std::vector<BrowserNode>& nodes) {
  std::map<std::string, SeenNode> out;
  for (const BrowserNode& n : nodes) {
    if (!n.Role.empty()) continue;
    out.emplace(n.ID, SeenNode{n.ParentID, n.Title, n.URL});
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

WriteCounts WritePlan(safaribm::File& file, const std::vector<Op>& ops, adapter::Mapping& mapping, int64_t budget,
                      const SaveTo& save, Error* err) {
  WriteCounts c;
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
    return true;
  };
  for (const Op& op : ops) {
    if (budget > 0 && (c.consumed >= budget || c.queued >= budget)) break;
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
  if (c.written > 0 || c.queued > 0) {
    file.SealBackup = save.seal;
    file.Warn = save.warn;
    if (Error e = file.Save(save.backup_dir)) *err = e;
  }
  return c;
}

std::vector<Op> FilterPending(const std::vector<Op>& ops, const std::vector<BrowserNode>& nodes,
                              const adapter::Mapping& mapping, PendingApply& pending) {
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
  auto finish = [&](const adapter::Mapping& mapping) {
    out.state.Secret.Bookmarks = stored.State;
    out.state.Secret.Mapping = mapping;
    out.state.Secret.Separators = ToStateSeparators(file.Separators());
    out.state.Secret.Pending = json::Raw{};
    out.done = true;
    return out;
  };
  // The last batch wrote everything that was left. A fresh plan may still hold operations
  // that only exist because earlier ones were dropped for the user's sake (a folder moved to
  // make room for one that was not made again); writing those would never end, so the plan
  // ends here and the full merge that follows takes the user's edits up.
  if (stored.Remaining <= 0) return finish(stored.Mapping);

  PendingApply next;
  next.State = stored.State;
  next.Mapping = stored.Mapping;
  next.Seen = stored.Seen;
  next.User = stored.User;
  next.Deleted = stored.Deleted;
  next.Replace = stored.Replace;

  adapter::PlanResult plan = adapter::Plan(nodes, next.Mapping, target);
  std::vector<Op> ops = FilterPending(plan.Ops, nodes, next.Mapping, next);
  if (!ops.empty()) {
    Error err;
    WriteCounts c = WritePlan(file, ops, next.Mapping, budget, save, &err);
    if (err) return Unexpected(err);
    out.state.Secret.Separators = ToStateSeparators(file.Separators());
    next.Seen = Snapshot(file.Nodes());
    next.Remaining = static_cast<int64_t>(ops.size()) - c.consumed;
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
  return finish(next.Mapping);
}

std::map<std::string, std::string> Parents(const tree::Tree& t) {
  std::map<std::string, std::string> out;
  for (const std::string& id : t.IDs()) {
    std::string parent = t.Parent(id);
    if (!parent.empty()) out.emplace_hint(out.end(), id, std::move(parent));
  }
  return out;
}

int64_t LocalChanges(const std::vector<BrowserNode>& nodes, const adapter::Mapping& mapping, const tree::Tree* base) {
  tree::Tree empty = tree::New();
  const tree::Tree& from = base ? *base : empty;
  adapter::ToTreeResult local = adapter::ToTree(nodes, mapping, from);
  tree::Change d = tree::Diff(from, local.Tree);
  int64_t n = static_cast<int64_t>(d.Add.size() + d.Update.size() + d.Delete.size());
  std::map<std::string, std::string> before = Parents(from);
  std::map<std::string, std::string> after = Parents(local.Tree);
  for (const auto& [id, parent] : after) {
    auto it = before.find(id);
    if (it != before.end() && it->second != parent) n++;
  }
  return n;
}

}  // namespace vn::mac
