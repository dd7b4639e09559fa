#include "tree/tree.h"

#include <algorithm>
#include <atomic>
#include <unordered_set>

#include "tree/internal.h"

namespace vn::tree {

bool IsRoot(std::string_view id) { return std::find(kRoots.begin(), kRoots.end(), id) != kRoots.end(); }

bool ValidKind(Kind k) { return k == Kind::Folder || k == Kind::Bookmark || k == Kind::Separator; }

bool URLFits(Kind kind, std::string_view url) { return (kind == Kind::Bookmark) == !url.empty(); }

Tree::Tree() : d_(std::make_shared<Data>()) {
  for (std::string_view r : kRoots) {
    StoredNode n;
    n.node.ID = std::string(r);
    n.node.Kind = Kind::Folder;
    d_->nodes.emplace(n.node.ID, std::move(n));
  }
}

Tree::Data& Tree::Mut() {
  if (d_.use_count() != 1) {
    d_ = std::make_shared<Data>(*d_);
  } else {
    // A copy released on another thread: its reads come before the changes that follow.
    std::atomic_thread_fence(std::memory_order_acquire);
  }
  return *d_;
}

Tree New() { return Tree(); }

std::vector<std::string> Tree::IDs() const {
  std::vector<std::string> out;
  out.reserve(d_->nodes.size());
  for (const auto& [id, n] : d_->nodes) out.push_back(id);
  return out;
}

std::optional<Node> Tree::Get(std::string_view id) const {
  auto it = d_->nodes.find(id);
  if (it == d_->nodes.end()) return std::nullopt;
  return it->second.node;
}

const Node* Tree::Find(std::string_view id) const {
  auto it = d_->nodes.find(id);
  return it == d_->nodes.end() ? nullptr : &it->second.node;
}

std::string Tree::Parent(std::string_view id) const {
  auto it = d_->nodes.find(id);
  return it == d_->nodes.end() ? std::string() : it->second.parent.value_or(std::string());
}

Error Tree::Add(std::string_view parent, int64_t at, const Node& node) {
  if (!node.Children.empty()) return ErrInvalidTree;
  return Add(parent, at, Node{node.ID, node.Kind, node.Title, node.URL, {}});
}

Error Tree::Add(std::string_view parent, int64_t at, Node&& node) {
  NodeMap& nodes = Mut().nodes;
  if (node.ID.empty()) return ErrInvalidTree;
  auto slot = nodes.lower_bound(node.ID);
  if (slot != nodes.end() && slot->first == node.ID) return ErrInvalidTree;
  auto p = nodes.find(parent);
  if (p == nodes.end() || p->second.node.Kind != Kind::Folder) return ErrInvalidTree;
  if (!ValidKind(node.Kind)) return ErrInvalidTree;
  if (!URLFits(node.Kind, node.URL)) return ErrInvalidTree;
  if (!node.Children.empty()) return ErrInvalidTree;

  auto& siblings = p->second.node.Children;
  size_t pos = at < 0 ? 0 : std::min<uint64_t>(static_cast<uint64_t>(at), siblings.size());
  siblings.insert(siblings.begin() + static_cast<ptrdiff_t>(pos), node.ID);
  std::string id = node.ID;
  nodes.emplace_hint(slot, std::move(id), StoredNode{std::move(node), p->first});
  return {};
}

bool Tree::Update(std::string_view id, std::string_view title, std::string_view url) {
  if (IsRoot(id)) return false;
  NodeMap& nodes = Mut().nodes;
  auto it = nodes.find(id);
  if (it == nodes.end() || !URLFits(it->second.node.Kind, url)) return false;
  it->second.node.Title = std::string(title);
  it->second.node.URL = std::string(url);
  return true;
}

bool Tree::Suppressed(Kind kind, std::string_view title, std::string_view url, int64_t added) const {
  Hash fp = Fingerprint(kind, title, url);
  for (const auto& [key, t] : d_->tombs) {
    if (t.Fingerprint == fp && t.DeletedAt >= added) return true;
  }
  return false;
}

namespace {

bool SameParent(const std::optional<std::string>& stored, const std::string* expected) {
  return expected == nullptr ? !stored.has_value() : stored == *expected;
}

}  // namespace

Error Tree::Validate() const {
  std::unordered_set<const StoredNode*> visited;
  visited.reserve(d_->nodes.size());
  size_t parents = 0;
  for (const auto& [id, n] : d_->nodes) parents += n.parent.has_value();
  struct Visit {
    std::string_view id;
    const std::string* parent;  // null for a root
  };
  std::vector<Visit> stack;
  for (std::string_view root : kRoots) {
    auto r = d_->nodes.find(root);
    if (r == d_->nodes.end() || r->second.node.Kind != Kind::Folder) {
      return Errorf("%w: root %q", ErrInvalidTree, root);
    }
    // Depth first, children in list order: push them reversed.
    stack.push_back({r->first, nullptr});
    while (!stack.empty()) {
      Visit v = stack.back();
      stack.pop_back();
      auto it = d_->nodes.find(v.id);
      if (it == d_->nodes.end() || it->second.node.ID != v.id || !SameParent(it->second.parent, v.parent) ||
          !visited.insert(&it->second).second) {
        return Errorf("%w: node %q", ErrInvalidTree, v.id);
      }
      const Node& n = it->second.node;
      if (!URLFits(n.Kind, n.URL) || (n.Kind != Kind::Folder && !n.Children.empty())) {
        return Errorf("%w: node %q kind", ErrInvalidTree, v.id);
      }
      for (auto c = n.Children.rbegin(); c != n.Children.rend(); ++c) stack.push_back({*c, &it->first});
    }
  }
  if (visited.size() != d_->nodes.size() || parents != d_->nodes.size() - kRoots.size()) {
    return Errorf("%w: unreachable nodes", ErrInvalidTree);
  }
  return {};
}

bool Change::Empty() const {
  return Add.empty() && Update.empty() && Children.empty() && Delete.empty() && Tombs.empty() && Untomb.empty();
}

Change Diff(const Tree& from, const Tree& to) {
  const NodeMap& a = Access::Nodes(from);
  const NodeMap& b = Access::Nodes(to);
  Change c;
  // Both maps are sorted by ID: walk them side by side.
  auto ia = a.begin();
  for (const auto& [id, stored] : b) {
    while (ia != a.end() && ia->first < id) c.Delete.push_back((ia++)->first);
    const Node* before = nullptr;
    if (ia != a.end() && ia->first == id) before = &(ia++)->second.node;
    const Node& n = stored.node;
    if (before == nullptr) {
      c.Add.push_back(Node{n.ID, n.Kind, n.Title, n.URL, {}});
    } else if (before->Title != n.Title || before->URL != n.URL) {
      c.Update.push_back(Node{n.ID, n.Kind, n.Title, n.URL, {}});
    }
    if (n.Kind == Kind::Folder) {
      bool differs = before == nullptr || before->Children != n.Children;
      bool anything = !n.Children.empty() || (before != nullptr && !before->Children.empty());
      if (differs && anything) c.Children.emplace(id, n.Children);
    }
  }
  while (ia != a.end()) c.Delete.push_back((ia++)->first);
  const TombMap& ta = from.Tombs();
  for (const auto& [key, t] : to.Tombs()) {
    // A tombstone the old tree lacks is always new, even when it is all zeros.
    auto old = ta.find(key);
    if (old == ta.end() || old->second != t) c.Tombs.emplace(key, t);
  }
  for (const auto& [key, t] : ta) {
    if (!to.Tombs().contains(key)) c.Untomb.push_back(key);
  }
  return c;
}

bool Reaches(const Tree& from, const Change& c, const Tree& to) {
  for (const Node& n : c.Add)
    if (n.ID.empty() || !ValidKind(n.Kind) || !URLFits(n.Kind, n.URL)) return false;
  for (const Node& u : c.Update)
    if (IsRoot(u.ID)) return false;
  const NodeMap& a = Access::Nodes(from);
  const NodeMap& b = Access::Nodes(to);
  auto ia = a.begin();
  for (const auto& [id, stored] : b) {
    while (ia != a.end() && ia->first < id) ++ia;
    if (ia == a.end()) break;
    if (ia->first == id && ia->second.node.Kind != stored.node.Kind) return false;
  }
  return true;
}

int64_t LostBookmarks(const Tree& base, const Tree& local, const Tree& remote) {
  // All three maps are sorted by ID: walk them side by side.
  const NodeMap& l = Access::Nodes(local);
  const NodeMap& r = Access::Nodes(remote);
  auto il = l.begin();
  auto ir = r.begin();
  int64_t n = 0;
  for (const auto& [id, stored] : Access::Nodes(base)) {
    if (stored.node.Kind != Kind::Bookmark) continue;
    while (il != l.end() && il->first < id) ++il;
    while (ir != r.end() && ir->first < id) ++ir;
    const bool inLocal = il != l.end() && il->first == id;
    const bool inRemote = ir != r.end() && ir->first == id;
    if (!inLocal && inRemote) n++;
  }
  return n;
}

int64_t Moved(const Tree& from, const Tree& to) {
  const NodeMap& a = Access::Nodes(from);
  const NodeMap& b = Access::Nodes(to);
  int64_t n = 0;
  auto ia = a.begin();
  for (const auto& [id, stored] : b) {
    while (ia != a.end() && ia->first < id) ++ia;
    if (ia == a.end()) break;
    if (ia->first != id) continue;
    const auto& before = ia->second.parent;
    const auto& after = stored.parent;
    // A parent with the empty ID reads as none, as Tree::Parent gives it.
    if (before && after && !before->empty() && !after->empty() && *before != *after) n++;
  }
  return n;
}

bool SameNodes(const Tree& a, const Tree& b) {
  const NodeMap& x = Access::Nodes(a);
  const NodeMap& y = Access::Nodes(b);
  return &x == &y || x == y;
}

Error Tree::Apply(const Change& c) {
  Tree t = *this;
  NodeMap& nodes = t.Mut().nodes;
  for (const Node& n : c.Add) {
    if (n.ID.empty() || nodes.contains(n.ID) || !ValidKind(n.Kind) || !URLFits(n.Kind, n.URL)) {
      return Errorf("%w: add %q", ErrInvalidTree, n.ID);
    }
    nodes.emplace(n.ID, StoredNode{Node{n.ID, n.Kind, n.Title, n.URL, {}}, std::nullopt});
  }
  for (const Node& u : c.Update) {
    auto it = nodes.find(u.ID);
    if (it == nodes.end() || IsRoot(u.ID) || !URLFits(it->second.node.Kind, u.URL)) {
      return Errorf("%w: update %q", ErrInvalidTree, u.ID);
    }
    it->second.node.Title = u.Title;
    it->second.node.URL = u.URL;
  }
  for (const std::string& id : c.Delete) {
    auto it = nodes.find(id);
    if (it == nodes.end() || IsRoot(id)) return Errorf("%w: delete %q", ErrInvalidTree, id);
    nodes.erase(it);
  }
  for (const auto& [id, list] : c.Children) {
    auto it = nodes.find(id);
    if (it == nodes.end() || it->second.node.Kind != Kind::Folder) {
      return Errorf("%w: children of %q", ErrInvalidTree, id);
    }
    it->second.node.Children = list;
  }
  // Parents from scratch, folders in ID order: a child listed twice ends with the last.
  for (auto& [id, n] : nodes) n.parent.reset();
  for (auto& [id, n] : nodes) {
    std::erase_if(n.node.Children, [&](const std::string& child) {
      auto it = nodes.find(child);
      if (it == nodes.end()) return true;
      it->second.parent = id;
      return false;
    });
  }
  for (const auto& [key, tomb] : c.Tombs) t.Mut().tombs.insert_or_assign(key, tomb);
  for (const std::string& key : c.Untomb) t.Mut().tombs.erase(key);
  VN_CHECK(t.Validate());
  *this = std::move(t);
  return {};
}

}  // namespace vn::tree
