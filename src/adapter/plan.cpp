#include <algorithm>
#include <deque>

#include "adapter/adapter.h"

namespace vn::adapter {

namespace {

constexpr size_t kNone = static_cast<size_t>(-1);

// Position of name in list, looking at the expected position and just before it first, then
// onwards from there, then from the start.
size_t Find(const std::vector<std::string_view>& list, std::string_view name, size_t hint) {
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

// Every name below is a view: of a browser ID (the nodes and the index outlive the plan), of
// a tree ID (the target outlives it) or of a "new:" name the planner keeps.
using Name = std::string_view;
template <class V>
using NameMap = std::unordered_map<Name, V>;
using NameSet = std::unordered_set<Name>;

// The browser's folders as the plan changes them: folder (browser ID or "new:" name) to its
// children in order, and each listed child's folder.
struct Layout {
  NameMap<std::vector<Name>> lists;
  NameMap<Name> parent;

  std::vector<Name>& List(Name folder) { return lists[folder]; }

  Name ParentOf(Name id) const {
    auto it = parent.find(id);
    return it == parent.end() ? Name() : it->second;
  }

  void Take(Name id) {
    auto p = parent.find(id);
    if (p == parent.end()) return;
    auto l = lists.find(p->second);
    if (l != lists.end()) std::erase(l->second, id);
    parent.erase(p);
  }

  void Put(Name folder, size_t at, Name id) {
    auto& l = lists[folder];
    l.insert(l.begin() + static_cast<ptrdiff_t>(std::min(at, l.size())), id);
    parent[id] = folder;
  }

  // Bookmarks at and below a node as the folders stand now, so that a bookmark moved out of a
  // folder before the folder is removed is not counted with it.
  int64_t CountBookmarks(const Browser& b, Name id) const {
    int64_t count = 0;
    std::vector<Name> stack{id};
    while (!stack.empty()) {
      Name cur = stack.back();
      stack.pop_back();
      const BrowserNode* n = b.Find(cur);
      if (n != nullptr && KindOf(*n) == tree::Kind::Bookmark) {
        ++count;
        continue;
      }
      auto it = lists.find(cur);
      if (it == lists.end()) continue;
      stack.insert(stack.end(), it->second.begin(), it->second.end());
    }
    return count;
  }
};

class Planner {
 public:
  Planner(const Browser& b, const Mapping& mapping, const tree::Tree& target, const PlanOptions& options)
      : b_(b), mapping_(mapping), target_(target), options_(options) {
    // Tree ID to the browser nodes mapped to it, in ascending browser-ID order (the mapping's
    // order, kept by the stable sort). Only ordinary nodes: a root folder or a foreign node is
    // never moved or changed.
    reverse_list_.reserve(mapping_.size());
    for (const auto& [browserID, syncID] : mapping_)
      if (!syncID.empty() && b_.Ordinary(browserID)) reverse_list_.emplace_back(syncID, browserID);
    std::stable_sort(reverse_list_.begin(), reverse_list_.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    // Every tree node by ID, with the browser node that serves it: the first of its group of
    // the same kind.
    target_index_.reserve(target_.Len() + tree::kRoots.size());
    target_.EachNode([&](const tree::Node& n) { target_index_.emplace(n.ID, TreeEntry{&n, nullptr}); });
    for (size_t i = 0; i < reverse_list_.size();) {
      size_t j = i + 1;
      while (j < reverse_list_.size() && reverse_list_[j].first == reverse_list_[i].first) ++j;
      auto t = target_index_.find(reverse_list_[i].first);
      if (t != target_index_.end()) {
        for (size_t k = i; k < j; ++k) {
          const BrowserNode* n = b_.Find(reverse_list_[k].second);
          if (KindOf(*n) == t->second.node->Kind) {
            t->second.mapped = n;
            break;
          }
        }
      }
      i = j;
    }
    // Every ID is listed at most once (Index drops repeated IDs).
    layout_.lists.reserve(b_.kids.size());
    layout_.parent.reserve(b_.nodes.size());
    for (const auto& [folder, list] : b_.kids) {
      std::vector<Name>& names = layout_.lists[folder];
      names.reserve(list.size());
      for (const BrowserNode* c : list) {
        names.push_back(c->ID);
        layout_.parent.emplace(c->ID, folder);
      }
    }
    kept_.reserve(b_.nodes.size());
    // A tree node that is not made is not filled either: the browser nodes of what the target
    // holds inside it stay where they are.
    for (const std::string& id : options_.skip) {
      const tree::Node* top = FindTarget(id);
      if (!top) continue;
      std::vector<const std::string*> stack;
      for (const std::string& c : top->Children) stack.push_back(&c);
      while (!stack.empty()) {
        const tree::Node* d = FindTarget(*stack.back());
        stack.pop_back();
        if (!d) continue;
        if (const BrowserNode* n = Mapped(*d)) {
          held_.insert(n->ID);
          kept_.insert(n->ID);
        }
        for (const std::string& c : d->Children) stack.push_back(&c);
      }
    }
  }

  PlanResult Run() {
    for (std::string_view root : tree::kRoots) {
      auto role = b_.roots.find(root);
      if (role != b_.roots.end()) Place(root, role->second);
    }
    PlanResult r;
    r.Ops = std::move(ops_);
    int64_t total = 0;
    for (const BrowserNode* n : b_.nodes)
      if (n->Role.empty() && KindOf(*n) == tree::Kind::Bookmark && !b_.Foreign(n->ID)) ++total;
    // A frozen node stays, and so does every folder it lies in.
    NameSet held;
    for (const std::string& id : options_.frozen) {
      for (Name cur = id; b_.Ordinary(cur) && held.insert(cur).second;) cur = layout_.ParentOf(cur);
    }
    auto goes = [&](Name id) { return b_.Ordinary(id) && !kept_.contains(id) && !held.contains(id); };
    std::vector<Name> ids;
    for (const BrowserNode* n : b_.nodes)
      if (goes(n->ID)) ids.push_back(n->ID);
    std::sort(ids.begin(), ids.end());
    for (Name id : ids) {
      if (goes(layout_.ParentOf(id))) continue;  // goes with its folder
      Op op;
      op.Kind = "remove";
      op.BrowserID = std::string(id);
      auto m = mapping_.find(op.BrowserID);
      if (m != mapping_.end()) op.SyncID = m->second;
      r.Ops.push_back(std::move(op));
      r.Removed += layout_.CountBookmarks(b_, id);
    }
    r.Guard = MassRemoval(r.Removed, total);
    return r;
  }

 private:
  bool Frozen(Name id) const { return options_.frozen.contains(id); }

  struct Frame;

  // A "new:" name, or a browser node that is mapped and not foreign, that the plan places in
  // this folder's order: not one left where it is for a node the plan does not make, and a
  // frozen one only when the folder's order is kept around it.
  bool Synced(Name name, const Frame& f) const {
    if (name.starts_with(kNewPrefix)) return true;
    if (b_.Foreign(name) || held_.contains(name)) return false;
    auto m = mapping_.find(std::string(name));
    if (m == mapping_.end() || m->second.empty()) return false;
    return !Frozen(name) || f.stay.contains(name);
  }

  // Where a child goes when none was placed before it in its folder: at the first synced entry
  // (so that unmapped and foreign entries in front keep their places), or at the end.
  size_t FirstSynced(const std::vector<Name>& list, const Frame& f) const {
    for (size_t i = 0; i < list.size(); ++i)
      if (Synced(list[i], f)) return i;
    return list.size();
  }

  // The browser node that serves a tree node: the first mapped ordinary node of the same kind.
  // A node of another kind cannot take the tree node's place (a bookmark cannot hold children).
  const BrowserNode* Mapped(const tree::Node& c) const {
    auto it = target_index_.find(c.ID);
    return it == target_index_.end() ? nullptr : it->second.mapped;
  }

  const tree::Node* FindTarget(Name id) const {
    auto it = target_index_.find(id);
    return it == target_index_.end() ? nullptr : it->second.node;
  }

  struct Frame {
    std::vector<const tree::Node*> children;  // of the tree folder (which outlives the plan)
    size_t next = 0;
    Name folder;         // browser folder or "new:" name receiving them
    Name last;           // the name placed last in this folder
    size_t lastPos = 0;  // where it was put
    NameSet stay;        // nodes already in order: they do not move
  };

  // The frame for placing a tree folder's children into a browser folder. Of the children
  // that are in that folder already, the longest run that is in the target's order stays; a
  // run through more frozen nodes is preferred to any run through fewer.
  Frame Open(const std::vector<std::string>& ids, Name folder) {
    Frame f;
    f.folder = folder;
    f.children.reserve(ids.size());
    for (const std::string& id : ids)
      if (const tree::Node* n = FindTarget(id)) f.children.push_back(n);
    const std::vector<Name>& list = layout_.List(folder);
    NameMap<size_t> pos;
    pos.reserve(list.size());
    for (size_t i = 0; i < list.size(); ++i) pos.emplace(list[i], i);
    std::vector<std::pair<size_t, size_t>> here;  // position in the folder, position in the target
    here.reserve(f.children.size());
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
    std::vector<size_t> stays = HeaviestIncreasing(order, weight, f.children.size());
    f.stay.reserve(stays.size());
    for (size_t i : stays) f.stay.insert(list[here[i].first]);
    return f;
  }

  void Place(Name treeFolder, Name browserFolder) {
    const tree::Node* root = FindTarget(treeFolder);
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
      std::vector<Name>* list = &layout_.List(f.folder);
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

      Name placed;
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
          op.ParentID = std::string(f.folder);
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
        op.ParentID = std::string(f.folder);
        op.Index = static_cast<int64_t>(at);
        op.Type = std::string(TypeOf(c.Kind));
        op.Title = c.Title;
        op.URL = c.URL;
        ops_.push_back(std::move(op));
        placed = new_names_.emplace_back(NewName(c.ID));
        layout_.Put(f.folder, at, placed);
        placedPos = at;
      }
      kept_.insert(placed);
      f.last = placed;
      f.lastPos = placedPos;
      if (c.Kind == tree::Kind::Folder) stack.push_back(Open(c.Children, placed));  // f is not used after this
    }
  }

  const Browser& b_;
  const Mapping& mapping_;
  const tree::Tree& target_;
  const PlanOptions& options_;
  // Tree ID, browser ID of every mapped ordinary node, grouped by tree ID.
  std::vector<std::pair<Name, Name>> reverse_list_;
  struct TreeEntry {
    const tree::Node* node;
    const BrowserNode* mapped;  // null when no browser node serves it
  };
  NameMap<TreeEntry> target_index_;
  std::deque<std::string> new_names_;  // the "new:" names placed (a deque keeps them in place)
  Layout layout_;
  NameSet kept_;
  NameSet held_;  // left where they are inside a tree node not made
  std::vector<Op> ops_;
};

}  // namespace

PlanResult Plan(const std::vector<BrowserNode>& nodes, const Mapping& mapping, const tree::Tree& target,
                const PlanOptions& options) {
  return Plan(Index(nodes), mapping, target, options);
}

PlanResult Plan(const Browser& b, const Mapping& mapping, const tree::Tree& target, const PlanOptions& options) {
  return Planner(b, mapping, target, options).Run();
}

}  // namespace vn::adapter
