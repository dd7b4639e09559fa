#include <algorithm>

#include "adapter/adapter.h"

namespace vn::adapter {

namespace {

constexpr size_t kNone = static_cast<size_t>(-1);

// Position of name in list, looking at the expected position and just before it first, then
// onwards from there, then from the start.
size_t Find(const std::vector<std::string>& list, std::string_view name, size_t hint) {
  hint = std::min(hint, list.size());
  if (hint > 0 && list[hint - 1] == name) return hint - 1;
  auto from = list.begin() + static_cast<ptrdiff_t>(hint);
  auto it = std::find(from, list.end(), name);
  if (it != list.end()) return static_cast<size_t>(it - list.begin());
  it = std::find(list.begin(), from, name);
  return it == from ? kNone : static_cast<size_t>(it - list.begin());
}

// The positions in `seq` (distinct numbers below `range`) of an increasing subsequence of the
// greatest total weight; of several, the one that keeps the earliest positions.
std::vector<size_t> HeaviestIncreasing(const std::vector<size_t>& seq, const std::vector<int64_t>& weight,
                                       size_t range) {
  const size_t n = seq.size();
  // best[i]: the heaviest increasing run starting at i. `suffix` answers, over the values seen
  // so far (from the right), the heaviest run starting at a value above a given one: a
  // prefix-maximum tree over the values in falling order.
  std::vector<int64_t> best(n), suffix(range + 1, 0);
  auto query = [&](size_t end) {  // maximum over falling-order slots [0, end)
    int64_t m = 0;
    for (size_t i = end; i > 0; i -= i & (~i + 1)) m = std::max(m, suffix[i]);
    return m;
  };
  auto update = [&](size_t slot, int64_t v) {
    for (size_t i = slot + 1; i <= range; i += i & (~i + 1)) suffix[i] = std::max(suffix[i], v);
  };
  int64_t total = 0;
  for (size_t i = n; i-- > 0;) {
    const size_t slot = range - 1 - seq[i];
    best[i] = weight[i] + query(slot);
    update(slot, best[i]);
    total = std::max(total, best[i]);
  }
  std::vector<size_t> out;
  for (size_t i = 0; i < n && total > 0; i++) {
    if (best[i] == total && (out.empty() || seq[i] > seq[out.back()])) {
      out.push_back(i);
      total -= weight[i];
    }
  }
  return out;
}

// The browser's folders as the plan changes them: folder (browser ID or "new:" name) to its
// children in order, and each listed child's folder.
struct Layout {
  std::unordered_map<std::string, std::vector<std::string>> lists;
  std::unordered_map<std::string, std::string> parent;

  std::vector<std::string>& List(const std::string& folder) { return lists[folder]; }

  std::string ParentOf(const std::string& id) const {
    auto it = parent.find(id);
    return it == parent.end() ? std::string() : it->second;
  }

  void Take(const std::string& id) {
    auto p = parent.find(id);
    if (p == parent.end()) return;
    auto l = lists.find(p->second);
    if (l != lists.end()) std::erase(l->second, id);
    parent.erase(p);
  }

  void Put(const std::string& folder, size_t at, const std::string& id) {
    auto& l = lists[folder];
    l.insert(l.begin() + static_cast<ptrdiff_t>(std::min(at, l.size())), id);
    parent[id] = folder;
  }

  // Bookmarks at and below a node as the folders stand now, so that a bookmark moved out of a
  // folder before the folder is removed is not counted with it.
  int64_t CountBookmarks(const Browser& b, const std::string& id) const {
    int64_t count = 0;
    std::vector<const std::string*> stack{&id};
    while (!stack.empty()) {
      const std::string& cur = *stack.back();
      stack.pop_back();
      const BrowserNode* n = b.Find(cur);
      if (n != nullptr && KindOf(*n) == tree::Kind::Bookmark) {
        ++count;
        continue;
      }
      auto it = lists.find(cur);
      if (it == lists.end()) continue;
      for (const std::string& c : it->second) stack.push_back(&c);
    }
    return count;
  }
};

class Planner {
 public:
  Planner(const std::vector<BrowserNode>& nodes, const Mapping& mapping, const tree::Tree& target,
          const PlanOptions& options)
      : b_(Index(nodes)), mapping_(mapping), target_(target), options_(options) {
    // Tree ID to the browser nodes mapped to it, in ascending browser-ID order. Only ordinary
    // nodes: a root folder or a foreign node is never moved or changed.
    for (const auto& [browserID, syncID] : mapping_)
      if (!syncID.empty() && b_.Ordinary(browserID)) reverse_[syncID].push_back(browserID);
    // Every ID is listed at most once (Index drops repeated IDs).
    for (const auto& [folder, list] : b_.children) {
      layout_.lists[folder] = list;
      for (const std::string& c : list) layout_.parent[c] = folder;
    }
    // A tree node that is not made is not filled either: the browser nodes of what the target
    // holds inside it stay where they are.
    for (const std::string& id : options_.skip) {
      const tree::Node* top = target_.Find(id);
      if (!top) continue;
      std::vector<std::string> stack = top->Children;
      while (!stack.empty()) {
        const tree::Node* d = target_.Find(stack.back());
        stack.pop_back();
        if (!d) continue;
        if (const BrowserNode* n = Mapped(*d)) {
          held_.insert(n->ID);
          kept_.insert(n->ID);
        }
        stack.insert(stack.end(), d->Children.begin(), d->Children.end());
      }
    }
  }

  PlanResult Run() {
    for (std::string_view root : tree::kRoots) {
      auto role = b_.roots.find(root);
      if (role != b_.roots.end()) Place(std::string(root), role->second);
    }
    PlanResult r;
    r.Ops = std::move(ops_);
    int64_t total = 0;
    for (const auto& [id, n] : b_.nodes)
      if (n->Role.empty() && KindOf(*n) == tree::Kind::Bookmark && !b_.Foreign(id)) ++total;
    // A frozen node stays, and so does every folder it lies in.
    std::unordered_set<std::string> held;
    for (const std::string& id : options_.frozen) {
      for (std::string cur = id; b_.Ordinary(cur) && held.insert(cur).second;) cur = layout_.ParentOf(cur);
    }
    auto goes = [&](const std::string& id) { return b_.Ordinary(id) && !kept_.contains(id) && !held.contains(id); };
    std::vector<const std::string*> ids;
    ids.reserve(b_.nodes.size());
    for (const auto& [id, n] : b_.nodes) ids.push_back(&id);
    std::sort(ids.begin(), ids.end(), [](const std::string* x, const std::string* y) { return *x < *y; });
    for (const std::string* id : ids) {
      if (!goes(*id)) continue;
      if (goes(layout_.ParentOf(*id))) continue;  // goes with its folder
      Op op;
      op.Kind = "remove";
      auto m = mapping_.find(*id);
      if (m != mapping_.end()) op.SyncID = m->second;
      op.BrowserID = *id;
      r.Ops.push_back(std::move(op));
      r.Removed += layout_.CountBookmarks(b_, *id);
    }
    r.Guard = MassRemoval(r.Removed, total);
    return r;
  }

 private:
  bool Frozen(const std::string& id) const { return options_.frozen.contains(id); }

  struct Frame;

  // A "new:" name, or a browser node that is mapped and not foreign, that the plan places in
  // this folder's order: not one left where it is for a node the plan does not make, and a
  // frozen one only when the folder's order is kept around it.
  bool Synced(const std::string& name, const Frame& f) const {
    if (name.starts_with(kNewPrefix)) return true;
    auto m = mapping_.find(name);
    if (m == mapping_.end() || m->second.empty() || b_.Foreign(name) || held_.contains(name)) return false;
    return !Frozen(name) || f.stay.contains(name);
  }

  // Where a child goes when none was placed before it in its folder: at the first synced entry
  // (so that unmapped and foreign entries in front keep their places), or at the end.
  size_t FirstSynced(const std::vector<std::string>& list, const Frame& f) const {
    for (size_t i = 0; i < list.size(); ++i)
      if (Synced(list[i], f)) return i;
    return list.size();
  }

  // The browser node that serves a tree node: the first mapped ordinary node of the same kind.
  // A node of another kind cannot take the tree node's place (a bookmark cannot hold children).
  const BrowserNode* Mapped(const tree::Node& c) const {
    auto it = reverse_.find(c.ID);
    if (it == reverse_.end()) return nullptr;
    for (const std::string& id : it->second) {
      const BrowserNode* n = b_.Find(id);
      if (KindOf(*n) == c.Kind) return n;
    }
    return nullptr;
  }

  struct Frame {
    std::vector<const tree::Node*> children;  // of the tree folder (which outlives the plan)
    size_t next = 0;
    std::string folder;                    // browser folder or "new:" name receiving them
    std::string last;                      // the name placed last in this folder
    size_t lastPos = 0;                    // where it was put
    std::unordered_set<std::string> stay;  // nodes already in order: they do not move
  };

  // The frame for placing a tree folder's children into a browser folder. Of the children
  // that are in that folder already, the longest run that is in the target's order stays; a
  // run through more frozen nodes is preferred to any run through fewer.
  Frame Open(const std::vector<std::string>& ids, const std::string& folder) {
    Frame f;
    f.folder = folder;
    f.children.reserve(ids.size());
    for (const std::string& id : ids)
      if (const tree::Node* n = target_.Find(id)) f.children.push_back(n);
    const std::vector<std::string>& list = layout_.List(folder);
    std::unordered_map<std::string_view, size_t> pos;
    pos.reserve(list.size());
    for (size_t i = 0; i < list.size(); ++i) pos.emplace(list[i], i);
    std::vector<std::pair<size_t, size_t>> here;  // position in the folder, position in the target
    for (size_t k = 0; k < f.children.size(); ++k) {
      const BrowserNode* n = Mapped(*f.children[k]);
      if (n == nullptr) continue;
      if (auto it = pos.find(n->ID); it != pos.end()) here.emplace_back(it->second, k);
    }
    std::sort(here.begin(), here.end());
    std::vector<size_t> order;
    std::vector<int64_t> weight;
    order.reserve(here.size());
    weight.reserve(here.size());
    const auto heavy = static_cast<int64_t>(here.size()) + 1;
    for (const auto& h : here) {
      order.push_back(h.second);
      weight.push_back(Frozen(list[h.first]) ? heavy : 1);
    }
    for (size_t i : HeaviestIncreasing(order, weight, f.children.size())) f.stay.insert(list[here[i].first]);
    return f;
  }

  void Place(const std::string& treeFolder, const std::string& browserFolder) {
    const tree::Node* root = target_.Find(treeFolder);
    if (!root) return;
    std::vector<Frame> stack;
    stack.push_back(Open(root->Children, browserFolder));
    while (!stack.empty()) {
      Frame& f = stack.back();
      if (f.next == f.children.size()) {
        stack.pop_back();
        continue;
      }
      const tree::Node& c = *f.children[f.next++];
      const BrowserNode* n = Mapped(c);
      if (n == nullptr && options_.skip.contains(c.ID)) continue;
      std::vector<std::string>* list = &layout_.List(f.folder);
      if (n != nullptr && Frozen(n->ID)) {
        // As the user left it; the rest of the folder is ordered around it.
        kept_.insert(n->ID);
        if (size_t p = Find(*list, n->ID, f.last.empty() ? 0 : f.lastPos + 1); f.stay.contains(n->ID) && p != kNone) {
          f.last = n->ID;
          f.lastPos = p;
        }
        if (c.Kind == tree::Kind::Folder) stack.push_back(Open(c.Children, n->ID));  // f is not used after this
        continue;
      }
      auto after = [&]() -> size_t {
        if (f.last.empty()) return FirstSynced(*list, f);
        size_t p = Find(*list, f.last, f.lastPos);
        return p == kNone ? 0 : p + 1;
      };

      std::string placed;
      size_t placedPos;
      if (n != nullptr) {
        if (c.Kind != tree::Kind::Separator &&
            (n->Title != c.Title || (c.Kind == tree::Kind::Bookmark && n->URL != c.URL))) {
          Op op;
          op.Kind = "update";
          op.SyncID = c.ID;
          op.BrowserID = n->ID;
          op.Title = c.Title;
          op.URL = c.URL;
          ops_.push_back(std::move(op));
        }
        size_t at;
        if (f.stay.contains(n->ID)) {
          at = Find(*list, n->ID, f.last.empty() ? 0 : f.lastPos + 1);
        } else {
          layout_.Take(n->ID);
          list = &layout_.List(f.folder);
          at = after();
          Op op;
          op.Kind = "move";
          op.SyncID = c.ID;
          op.BrowserID = n->ID;
          op.ParentID = f.folder;
          op.Index = static_cast<int64_t>(at);
          ops_.push_back(std::move(op));
          layout_.Put(f.folder, at, n->ID);
        }
        placed = n->ID;
        placedPos = at;
      } else {
        size_t at = after();
        Op op;
        op.Kind = "create";
        op.SyncID = c.ID;
        op.ParentID = f.folder;
        op.Index = static_cast<int64_t>(at);
        op.Type = std::string(TypeOf(c.Kind));
        op.Title = c.Title;
        op.URL = c.URL;
        ops_.push_back(std::move(op));
        placed = NewName(c.ID);
        layout_.Put(f.folder, at, placed);
        placedPos = at;
      }
      kept_.insert(placed);
      f.last = placed;
      f.lastPos = placedPos;
      if (c.Kind == tree::Kind::Folder) {
        std::vector<std::string> kids = c.Children;
        stack.push_back(Open(kids, placed));  // f is not used after this
      }
    }
  }

  Browser b_;
  const Mapping& mapping_;
  const tree::Tree& target_;
  const PlanOptions& options_;
  std::unordered_map<std::string, std::vector<std::string>> reverse_;
  Layout layout_;
  std::unordered_set<std::string> kept_;
  std::unordered_set<std::string> held_;  // left where they are inside a tree node not made
  std::vector<Op> ops_;
};

}  // namespace

PlanResult Plan(const std::vector<BrowserNode>& nodes, const Mapping& mapping, const tree::Tree& target,
                const PlanOptions& options) {
  return Planner(nodes, mapping, target, options).Run();
}

}  // namespace vn::adapter
