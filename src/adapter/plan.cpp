#include <algorithm>

#include "adapter/adapter.h"
#include "base/utf8.h"

namespace vn::adapter {

namespace {

// A browser text as the tree sees it (ToTree makes it valid UTF-8).
bool SameText(std::string_view browser, std::string_view tree) {
  if (utf8::ValidUTF8(browser)) return browser == tree;
  return utf8::ToValidUTF8(browser) == tree;
}

constexpr size_t kNone = static_cast<size_t>(-1);

// Position of name in list, trying the expected position first.
size_t Find(const std::vector<std::string>& list, std::string_view name, size_t hint) {
  if (hint < list.size() && list[hint] == name) return hint;
  auto it = std::find(list.begin(), list.end(), name);
  return it == list.end() ? kNone : static_cast<size_t>(it - list.begin());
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
  Planner(const std::vector<BrowserNode>& nodes, const Mapping& mapping, const tree::Tree& target)
      : b_(Index(nodes)), mapping_(mapping), target_(target) {
    // Tree ID to the browser nodes mapped to it, in ascending browser-ID order. Only ordinary
    // nodes: a root folder or a foreign node is never moved or changed.
    for (const auto& [browserID, syncID] : mapping_)
      if (!syncID.empty() && b_.Ordinary(browserID)) reverse_[syncID].push_back(browserID);
    // Every ID is listed at most once (Index drops repeated IDs).
    for (const auto& [folder, list] : b_.children) {
      layout_.lists[folder] = list;
      for (const std::string& c : list) layout_.parent[c] = folder;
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
    std::vector<const std::string*> ids;
    ids.reserve(b_.nodes.size());
    for (const auto& [id, n] : b_.nodes) ids.push_back(&id);
    std::sort(ids.begin(), ids.end(), [](const std::string* x, const std::string* y) { return *x < *y; });
    for (const std::string* id : ids) {
      if (!b_.Ordinary(*id) || kept_.contains(*id)) continue;
      std::string wp = layout_.ParentOf(*id);
      if (b_.Ordinary(wp) && !kept_.contains(wp)) continue;  // goes with its folder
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
  // A "new:" name, or a browser node that is mapped and not foreign.
  bool Synced(const std::string& name) const {
    if (name.starts_with(kNewPrefix)) return true;
    auto m = mapping_.find(name);
    return m != mapping_.end() && !m->second.empty() && !b_.Foreign(name);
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
    std::vector<std::string> children;  // of the tree folder
    size_t next = 0;
    std::string folder;  // browser folder or "new:" name receiving them
    std::string last;    // the name placed last in this folder
    size_t lastPos = 0;  // where it was put
  };

  void Place(const std::string& treeFolder, const std::string& browserFolder) {
    std::optional<tree::Node> root = target_.Get(treeFolder);
    if (!root) return;
    std::vector<Frame> stack;
    stack.push_back({std::move(root->Children), 0, browserFolder, {}, 0});
    while (!stack.empty()) {
      Frame& f = stack.back();
      if (f.next == f.children.size()) {
        stack.pop_back();
        continue;
      }
      std::optional<tree::Node> c = target_.Get(f.children[f.next++]);
      if (!c) continue;
      std::vector<std::string>* list = &layout_.List(f.folder);

      size_t wanted;
      if (!f.last.empty()) {
        size_t p = Find(*list, f.last, f.lastPos);
        wanted = p == kNone ? 0 : p + 1;
      } else {
        wanted = list->size();
        for (size_t i = 0; i < list->size(); ++i) {
          if (Synced((*list)[i])) {
            wanted = i;
            break;
          }
        }
      }

      std::string placed;
      size_t placedPos;
      if (const BrowserNode* n = Mapped(*c)) {
        if (c->Kind != tree::Kind::Separator &&
            (!SameText(n->Title, c->Title) || (c->Kind == tree::Kind::Bookmark && !SameText(n->URL, c->URL)))) {
          Op op;
          op.Kind = "update";
          op.SyncID = c->ID;
          op.BrowserID = n->ID;
          op.Title = c->Title;
          op.URL = c->URL;
          ops_.push_back(std::move(op));
        }
        size_t at = layout_.ParentOf(n->ID) == f.folder ? Find(*list, n->ID, wanted) : kNone;
        if (at == kNone || at != wanted) {
          layout_.Take(n->ID);
          list = &layout_.List(f.folder);
          if (!f.last.empty()) {
            size_t p = Find(*list, f.last, f.lastPos);
            at = p == kNone ? 0 : p + 1;
          } else {
            at = std::min(wanted, list->size());
          }
          Op op;
          op.Kind = "move";
          op.SyncID = c->ID;
          op.BrowserID = n->ID;
          op.ParentID = f.folder;
          op.Index = static_cast<int64_t>(at);
          ops_.push_back(std::move(op));
          layout_.Put(f.folder, at, n->ID);
        }
        placed = n->ID;
        placedPos = at;
      } else {
        Op op;
        op.Kind = "create";
        op.SyncID = c->ID;
        op.ParentID = f.folder;
        op.Index = static_cast<int64_t>(wanted);
        op.Type = std::string(TypeOf(c->Kind));
        op.Title = c->Title;
        op.URL = c->URL;
        ops_.push_back(std::move(op));
        placed = NewName(c->ID);
        layout_.Put(f.folder, wanted, placed);
        placedPos = wanted;
      }
      kept_.insert(placed);
      f.last = placed;
      f.lastPos = placedPos;
      if (c->Kind == tree::Kind::Folder) stack.push_back({std::move(c->Children), 0, placed, {}, 0});
    }
  }

  Browser b_;
  const Mapping& mapping_;
  const tree::Tree& target_;
  std::unordered_map<std::string, std::vector<std::string>> reverse_;
  Layout layout_;
  std::unordered_set<std::string> kept_;
  std::vector<Op> ops_;
};

}  // namespace

PlanResult Plan(const std::vector<BrowserNode>& nodes, const Mapping& mapping, const tree::Tree& target) {
  return Planner(nodes, mapping, target).Run();
}

}  // namespace vn::adapter
