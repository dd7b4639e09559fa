/*
 * Holds, edits, checks and compares trees of nodes. The nodes lie in one vector, while parallel
 * arrays sorted by ID serve binary search and let two trees be walked side by side. Add and Update
 * finish their checks first and then change the contents through Mut, which copies them if another
 * Tree shares them. Diff describes the step from one tree to another as a Change. Apply builds new
 * contents from such a Change and assigns them at the very end, so a refused change leaves the
 * tree as it was.
 */
#include "tree/tree.h"

#include <algorithm>
#include <atomic>
#include <unordered_map>

#include "tree/internal.h"

namespace vn::tree {

bool IsRoot(std::string_view id) { return std::find(kRoots.begin(), kRoots.end(), id) != kRoots.end(); }

// A Kind can hold any uint8_t value, such as the 0 that Kind{} gives or a 4, so the three known
// ones are tested by name.
bool ValidKind(Kind k) { return k == Kind::Folder || k == Kind::Bookmark || k == Kind::Separator; }

// Compares two conditions for equality: a bookmark needs a URL and any other kind must have none.
// A folder with URL "x" gives false == true, so it does not fit.
bool URLFits(Kind kind, std::string_view url) { return (kind == Kind::Bookmark) == !url.empty(); }

Tree::Tree() : d_(std::make_shared<Data>()) {
  for (std::string_view r : kRoots) {
    StoredNode& n = d_->nodes.emplace_back();
    n.node.ID = std::string(r);
    n.node.Kind = Kind::Folder;
  }
  // kRoots is not in byte order, so this puts the nodes as menu, mobile, other, toolbar. It also
  // fills the arrays that Find searches; before it runs no root can be looked up.
  d_->Renumber();
}

// Binary search on the first eight bytes finds the start of a run of equal keys, and the run is
// then scanned. "bookmark-a" and "bookmark-b" share a key, for example, and are told apart by
// their tails.
uint32_t Tree::Data::Find(std::string_view id) const {
  const uint64_t key = IDKey(id);
  const uint64_t tail = IDTail(id);
  const uint8_t length = IDLength(id);
  for (auto k = std::lower_bound(keys.begin(), keys.end(), key); k != keys.end() && *k == key; ++k) {
    const auto at = static_cast<size_t>(k - keys.begin());
    if (tails[at] != tail || lengths[at] != length) continue;
    const uint32_t i = order[at];
    // Up to 16 bytes, key, tail and length settle the ID between them. Longer IDs can agree in all
    // three and differ later on, so those are compared in full.
    if (length <= 16 || nodes[i].node.ID == id) return i;
  }
  return kNoNode;
}

// order[k] must already name a node that holds its final ID, since the four values are derived
// from it.
void Tree::Data::SetKeyAt(size_t k) {
  const Node& n = nodes[order[k]].node;
  keys[k] = IDKey(n.ID);
  tails[k] = IDTail(n.ID);
  lengths[k] = IDLength(n.ID);
  kinds[k] = n.Kind;
}

// All five arrays grow at the same place, because index k must mean the same node in each of them.
// The zeros are placeholders that SetKeyAt overwrites, so the node must already be in `nodes`.
void Tree::Data::InsertAt(size_t k, uint32_t number) {
  const auto at = static_cast<ptrdiff_t>(k);
  order.insert(order.begin() + at, number);
  keys.insert(keys.begin() + at, 0);
  tails.insert(tails.begin() + at, 0);
  lengths.insert(lengths.begin() + at, 0);
  kinds.insert(kinds.begin() + at, Kind{});
  SetKeyAt(k);
}

void Tree::Data::Renumber() {
  const size_t n = nodes.size();
  keys.resize(n);
  tails.resize(n);
  lengths.resize(n);
  kinds.resize(n);
  order.resize(n);
  std::vector<std::pair<uint64_t, uint32_t>> sorted(n);
  // Pairing the key with the node's number lets most comparisons end at an integer; the IDs are
  // read only when two keys are equal.
  for (uint32_t i = 0; i < n; i++) sorted[i] = {IDKey(nodes[i].node.ID), i};
  auto less = [&](const std::pair<uint64_t, uint32_t>& a, const std::pair<uint64_t, uint32_t>& b) {
    return a.first != b.first ? a.first < b.first : nodes[a.second].node.ID < nodes[b.second].node.ID;
  };
  // When the nodes already lie in ID order none of them moves, so the parent numbers stay right as
  // they are.
  if (!std::is_sorted(sorted.begin(), sorted.end(), less)) {
    std::sort(sorted.begin(), sorted.end(), less);
    std::vector<uint32_t> number(n);
    // Maps old numbers to new ones so that parents can be translated. For IDs c, a, b the sorted
    // old numbers are 1, 2, 0, which makes `number` 2, 0, 1: a node whose parent was 0 (c) now has
    // parent 2.
    for (uint32_t k = 0; k < n; k++) number[sorted[k].second] = k;
    std::vector<StoredNode> moved(n);
    for (uint32_t k = 0; k < n; k++) {
      StoredNode& from = nodes[sorted[k].second];
      moved[k].node = std::move(from.node);
      moved[k].parent = from.parent == kNoNode ? kNoNode : number[from.parent];
    }
    nodes = std::move(moved);
  }
  // Nodes now lie in ID order, so place and number are the same until a later Add puts a node at
  // the end.
  for (uint32_t k = 0; k < n; k++) {
    order[k] = k;
    SetKeyAt(k);
  }
}

// References taken from d_ before this call may belong to the contents left behind, so callers go
// on with the returned reference. Node numbers found earlier still hold, as a copy keeps the
// positions.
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
  out.reserve(d_->order.size());
  for (uint32_t i : d_->order) out.push_back(d_->nodes[i].node.ID);
  return out;
}

std::optional<Node> Tree::Get(std::string_view id) const {
  const uint32_t i = d_->Find(id);
  if (i == kNoNode) return std::nullopt;
  return d_->nodes[i].node;
}

const Node* Tree::Find(std::string_view id) const {
  const uint32_t i = d_->Find(id);
  return i == kNoNode ? nullptr : &d_->nodes[i].node;
}

std::string Tree::Parent(std::string_view id) const {
  const uint32_t i = d_->Find(id);
  return i == kNoNode ? std::string() : std::string(d_->ParentID(d_->nodes[i]));
}

Error Tree::Add(std::string_view parent, int64_t at, const Node& node) {
  // Has to be tested here: the copy passed on has an empty child list, so the other overload could
  // not notice that children were given.
  if (!node.Children.empty()) return ErrInvalidTree;
  return Add(parent, at, Node{node.ID, node.Kind, node.Title, node.URL, {}});
}

Error Tree::Add(std::string_view parent, int64_t at, Node&& node) {
  // The checks read the shared contents, and Mut comes after the last of them, so a refused node
  // costs no copy and changes nothing.
  if (node.ID.empty()) return ErrInvalidTree;
  if (d_->Find(node.ID) != kNoNode) return ErrInvalidTree;
  const uint32_t p = d_->Find(parent);
  if (p == kNoNode || d_->nodes[p].node.Kind != Kind::Folder) return ErrInvalidTree;
  if (!ValidKind(node.Kind)) return ErrInvalidTree;
  if (!URLFits(node.Kind, node.URL)) return ErrInvalidTree;
  if (!node.Children.empty()) return ErrInvalidTree;

  Data& d = Mut();
  const uint64_t key = IDKey(node.ID);
  // Finds the place in ID order: first by key, then past those IDs with the same key that sort
  // lower. This must happen before the node's ID is moved away below.
  auto k = std::lower_bound(d.keys.begin(), d.keys.end(), key);
  while (k != d.keys.end() && *k == key && d.nodes[d.order[static_cast<size_t>(k - d.keys.begin())]].node.ID < node.ID)
    ++k;
  const auto slot = k - d.keys.begin();
  // The new node goes at the end whatever its ID, so existing numbers, and the parents stored as
  // numbers, stay valid.
  const auto number = static_cast<uint32_t>(d.nodes.size());
  d.nodes.push_back(StoredNode{std::move(node), p});
  // Taken after push_back, which may move the whole vector and would leave an earlier reference
  // dangling.
  auto& siblings = d.nodes[p].node.Children;
  // Clamps the position. With three children, -1 gives 0, 1 gives 1 and 9 gives 3.
  size_t pos = at < 0 ? 0 : std::min<uint64_t>(static_cast<uint64_t>(at), siblings.size());
  // The ID is read from the stored node, since `node` has been moved from.
  siblings.insert(siblings.begin() + static_cast<ptrdiff_t>(pos), d.nodes[number].node.ID);
  d.InsertAt(static_cast<size_t>(slot), number);
  return {};
}

bool Tree::Update(std::string_view id, std::string_view title, std::string_view url) {
  if (IsRoot(id)) return false;
  const uint32_t i = d_->Find(id);
  if (i == kNoNode || !URLFits(d_->nodes[i].node.Kind, url)) return false;
  // The number found in the shared contents is still right in a copy made by Mut.
  Node& n = Mut().nodes[i].node;
  n.Title = std::string(title);
  n.URL = std::string(url);
  return true;
}

// Scans the tombstones one by one, as the map is not searchable by fingerprint. Equal times count:
// a deletion at 500 suppresses an item added at 500 but not one added at 501.
bool Tree::Suppressed(Kind kind, std::string_view title, std::string_view url, int64_t added) const {
  Hash fp = Fingerprint(kind, title, url);
  for (const auto& [key, t] : d_->tombs) {
    if (t.Fingerprint == fp && t.DeletedAt >= added) return true;
  }
  return false;
}

// Walks down from the roots and compares the two records of the structure, child lists and parent
// numbers. Each visit carries the number of the folder whose list named the node, to be matched
// against the node's own parent.
Error Tree::Validate() const {
  const Data& d = *d_;
  std::vector<bool> visited(d.nodes.size());
  size_t seen = 0;
  size_t parents = 0;
  for (const StoredNode& n : d.nodes) parents += n.parent != kNoNode;
  struct Visit {
    std::string_view id;
    uint32_t parent;  // kNoNode for a root
  };
  std::vector<Visit> stack;
  for (std::string_view root : kRoots) {
    const uint32_t r = d.Find(root);
    if (r == kNoNode || d.nodes[r].node.Kind != Kind::Folder) {
      return Errorf("%w: root %q", ErrInvalidTree, root);
    }
    // Depth first, children in list order: push them reversed.
    stack.push_back({d.nodes[r].node.ID, kNoNode});
    while (!stack.empty()) {
      Visit v = stack.back();
      stack.pop_back();
      const uint32_t i = d.Find(v.id);
      // Refuses a listed child that does not exist, one that names another parent, and one met
      // before. The last test catches an ID listed twice in a folder and keeps the walk finite. A
      // root listed as a child fails too, because its parent is kNoNode.
      if (i == kNoNode || d.nodes[i].parent != v.parent || visited[i]) {
        return Errorf("%w: node %q", ErrInvalidTree, v.id);
      }
      visited[i] = true;
      seen++;
      const Node& n = d.nodes[i].node;
      if (!URLFits(n.Kind, n.URL) || (n.Kind != Kind::Folder && !n.Children.empty())) {
        return Errorf("%w: node %q kind", ErrInvalidTree, v.id);
      }
      for (auto c = n.Children.rbegin(); c != n.Children.rend(); ++c) stack.push_back({*c, i});
    }
  }
  // Nodes not reached from a root show up as a difference in the counts. With the four roots and
  // six other nodes, `seen` must be 10 and `parents` 6.
  if (seen != d.nodes.size() || parents != d.nodes.size() - kRoots.size()) {
    return Errorf("%w: unreachable nodes", ErrInvalidTree);
  }
  return {};
}

bool Change::Empty() const {
  return Add.empty() && Update.empty() && Children.empty() && Delete.empty() && Tombs.empty() && Untomb.empty();
}

namespace {

// Walks the nodes of trees in ID order side by side (the nodes ahead fetched meanwhile).
class Cursor {
 public:
  explicit Cursor(const Tree& t) : d_(Access::Of(t)) {}
  bool Done() const { return k_ == d_.order.size(); }
  const StoredNode& operator*() const { return d_.nodes[d_.order[k_]]; }
  std::string_view ID() const { return (**this).node.ID; }
  void Next() { PrefetchAhead(d_, ++k_); }
  // This node's ID against the other cursor's (Data::CompareAt); neither may be done.
  int Compare(const Cursor& other) const { return d_.CompareAt(k_, other.d_, other.k_); }
  // Moves to the first node whose ID is not below the other cursor's; true when it has that
  // ID. The IDs themselves are read only where both are long and alike (Data::CompareAt).
  bool Seek(const Cursor& at) {
    // `at` must not be done, as its key is read at once. The cursor never goes back, so successive
    // targets have to come in ascending order.
    const uint64_t key = at.d_.keys[at.k_];
    for (; !Done(); Next()) {
      if (d_.keys[k_] < key) continue;
      const int order = Compare(at);
      if (order >= 0) return order == 0;
    }
    return false;
  }
  std::string_view ParentID() const { return d_.ParentID(**this); }

 private:
  // Borrowed from the tree: it must outlive the cursor and stay unchanged during the walk.
  const Access::Data& d_;
  size_t k_ = 0;
};

}  // namespace

Change Diff(const Tree& from, const Tree& to) {
  Change c;
  // Both lists are sorted by ID: walk them side by side.
  Cursor a(from);
  // IDs met in `from` below the current one are deletions. With a, c in `from` and b, c in `to`, a
  // is deleted, b is added because c sorts after it, and the two c are compared. The walk's order
  // is what leaves the lists sorted.
  for (Cursor b(to); !b.Done(); b.Next()) {
    const Node& n = (*b).node;
    int order = 1;  // a's ID against n's, while a is not done
    while (!a.Done() && (order = a.Compare(b)) < 0) {
      c.Delete.emplace_back(a.ID());
      a.Next();
    }
    const Node* before = nullptr;
    if (!a.Done() && order == 0) {
      before = &(*a).node;
      a.Next();
    }
    // A kind that differs under the same ID is not tested here; Reaches looks for that.
    if (before == nullptr) {
      c.Add.push_back(Node{n.ID, n.Kind, n.Title, n.URL, {}});
    } else if (before->Title != n.Title || before->URL != n.URL) {
      c.Update.push_back(Node{n.ID, n.Kind, n.Title, n.URL, {}});
    }
    if (n.Kind == Kind::Folder) {
      // A new folder without children gets no entry. A folder that lost its last child gets one
      // with an empty list, since Apply keeps the old list where none is given. IDs arrive
      // ascending, so the end is the right hint for the insertion.
      bool differs = before == nullptr || before->Children != n.Children;
      bool anything = !n.Children.empty() || (before != nullptr && !before->Children.empty());
      if (differs && anything) c.Children.emplace_hint(c.Children.end(), n.ID, n.Children);
    }
  }
  for (; !a.Done(); a.Next()) c.Delete.emplace_back(a.ID());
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
  // The lists beside the orders say all: no node is read.
  const Access::Data& x = Access::Of(from);
  const Access::Data& y = Access::Of(to);
  // `i` only moves forward, as the IDs of `to` ascend. Once `from` is used up, the remaining nodes
  // of `to` are additions and have no earlier kind to differ from.
  size_t i = 0;
  for (size_t j = 0; j < y.order.size(); j++) {
    const bool both = x.SeekTo(i, y, j);
    if (i == x.order.size()) break;
    if (both && x.kinds[i] != y.kinds[j]) return false;
  }
  return true;
}

int64_t LostBookmarks(const Tree& base, const Tree& local, const Tree& remote) {
  // All three lists are sorted by ID: walk them side by side. A remote tree that is the base
  // itself (nothing new on the server) has every node of it.
  // The lists beside the orders say all: no node is read.
  const Access::Data& b = Access::Of(base);
  const Access::Data& l = Access::Of(local);
  const Access::Data& r = Access::Of(remote);
  // Both trees share one block of contents, so each base node is known to be present and the
  // search is skipped.
  const bool remote_is_base = &r == &b;
  size_t il = 0, ir = 0;
  int64_t n = 0;
  for (size_t k = 0; k < b.order.size(); k++) {
    if (b.kinds[k] != Kind::Bookmark) continue;
    const bool inLocal = l.SeekTo(il, b, k);
    const bool inRemote = remote_is_base || r.SeekTo(ir, b, k);
    // With base bookmarks p, q and r, local holding q, and remote holding p and q, the count is 1:
    // p counts, while r is gone from both sides.
    if (!inLocal && inRemote) n++;
  }
  return n;
}

int64_t Moved(const Tree& from, const Tree& to) {
  int64_t n = 0;
  Cursor a(from);
  for (Cursor b(to); !b.Done(); b.Next()) {
    // The cursor stays on a match; the next target has a higher ID, so the next Seek steps past
    // it. Roots have no parent and so are never counted.
    const bool both = a.Seek(b);
    if (a.Done()) break;
    if (!both) continue;
    // A parent with the empty ID reads as none, as Tree::Parent gives it.
    const std::string_view before = a.ParentID(), after = b.ParentID();
    if (!before.empty() && !after.empty() && before != after) n++;
  }
  return n;
}

// Follows the same walk as Diff but keeps a number only. A node whose title and URL both changed
// adds 1, and a new parent adds another 1, so one node can count twice. A new order within a
// folder adds nothing.
int64_t ChangedNodes(const Tree& from, const Tree& to) {
  int64_t n = 0;
  Cursor a(from);
  for (Cursor b(to); !b.Done(); b.Next()) {
    const Node& now = (*b).node;
    int order = 1;                                                  // a's ID against b's, while a is not done
    for (; !a.Done() && (order = a.Compare(b)) < 0; a.Next()) n++;  // deleted
    if (a.Done() || order != 0) {
      n++;  // added
      continue;
    }
    const Node& before = (*a).node;
    n += before.Title != now.Title || before.URL != now.URL;
    const std::string_view parent_before = a.ParentID(), parent_after = b.ParentID();
    n += !parent_before.empty() && !parent_after.empty() && parent_before != parent_after;
    a.Next();
  }
  for (; !a.Done(); a.Next()) n++;  // deleted
  return n;
}

bool SameNodes(const Tree& a, const Tree& b) {
  const Access::Data& x = Access::Of(a);
  const Access::Data& y = Access::Of(b);
  if (&x == &y) return true;
  // Comparing the flat arrays settles many differences before any node is read.
  if (x.order.size() != y.order.size() || x.keys != y.keys || x.tails != y.tails || x.lengths != y.lengths ||
      x.kinds != y.kinds)
    return false;
  for (size_t k = 0; k < x.order.size(); k++) {
    const StoredNode& p = x.nodes[x.order[k]];
    const StoredNode& q = y.nodes[y.order[k]];
    // Parents are compared by ID because the same node may have different numbers in the two
    // trees. Having a parent at all is compared separately: a parent with an empty ID and no
    // parent both read as an empty ID.
    if (p.node != q.node || (p.parent == kNoNode) != (q.parent == kNoNode) || x.ParentID(p) != y.ParentID(q))
      return false;
  }
  return true;
}

Error Tree::Apply(const Change& c) {
  const Data& d = *d_;
  // The nodes that stay, then those added, each numbered by its place in `next`.
  Data next;
  std::vector<bool> gone(d.nodes.size());
  std::unordered_map<std::string_view, uint32_t> added;  // by the change's own IDs
  added.reserve(c.Add.size());
  // An ID still in the tree is refused even if this change also deletes it, so delete and add
  // cannot be combined to replace a node.
  for (const Node& n : c.Add) {
    if (n.ID.empty() || d.Find(n.ID) != kNoNode || added.contains(n.ID) || !ValidKind(n.Kind) ||
        !URLFits(n.Kind, n.URL)) {
      return Errorf("%w: add %q", ErrInvalidTree, n.ID);
    }
    // Added nodes are numbered on from the existing ones: with 10 nodes in the tree, the third
    // addition is number 12 and is found again as c.Add[2].
    added.emplace(n.ID, static_cast<uint32_t>(d.nodes.size() + added.size()));
  }
  // Where an ID is now, before anything is copied: a number of `d`, or past them one added.
  auto find = [&](std::string_view id) -> uint32_t {
    uint32_t i = d.Find(id);
    if (i != kNoNode) return gone[i] ? kNoNode : i;
    auto it = added.find(id);
    return it == added.end() || gone[it->second] ? kNoNode : it->second;
  };
  // `find` reads `gone` for added nodes as well, so the vector must reach its full size before the
  // first lookup.
  gone.resize(d.nodes.size() + c.Add.size());
  // Titles and URLs set by the change, by number.
  std::unordered_map<uint32_t, const Node*> updated;
  for (const Node& u : c.Update) {
    const uint32_t i = find(u.ID);
    const Kind kind = i == kNoNode         ? Kind{}
                      : i < d.nodes.size() ? d.nodes[i].node.Kind
                                           : c.Add[i - d.nodes.size()].Kind;
    if (i == kNoNode || IsRoot(u.ID) || !URLFits(kind, u.URL)) {
      return Errorf("%w: update %q", ErrInvalidTree, u.ID);
    }
    updated.insert_or_assign(i, &u);
  }
  // The order of the steps matters. Updates come earlier, so a node may be both updated and
  // deleted; deleting an ID twice fails, and so does giving a child list to a folder deleted here.
  for (const std::string& id : c.Delete) {
    const uint32_t i = find(id);
    if (i == kNoNode || IsRoot(id)) return Errorf("%w: delete %q", ErrInvalidTree, id);
    gone[i] = true;
  }
  std::unordered_map<uint32_t, const std::vector<std::string>*> lists;
  for (const auto& [id, list] : c.Children) {
    const uint32_t i = find(id);
    const Kind kind = i == kNoNode         ? Kind{}
                      : i < d.nodes.size() ? d.nodes[i].node.Kind
                                           : c.Add[i - d.nodes.size()].Kind;
    if (i == kNoNode || kind != Kind::Folder) {
      return Errorf("%w: children of %q", ErrInvalidTree, id);
    }
    lists.insert_or_assign(i, &list);
  }
  next.nodes.reserve(gone.size());
  for (uint32_t i = 0; i < gone.size(); i++) {
    if (gone[i]) continue;
    // The parent is left at kNoNode: old numbers no longer fit once nodes are dropped and sorted
    // again.
    StoredNode& s = next.nodes.emplace_back();
    const Node& from = i < d.nodes.size() ? d.nodes[i].node : c.Add[i - d.nodes.size()];
    s.node.ID = from.ID;
    s.node.Kind = from.Kind;
    if (auto u = updated.find(i); u != updated.end()) {
      s.node.Title = u->second->Title;
      s.node.URL = u->second->URL;
    } else {
      s.node.Title = from.Title;
      s.node.URL = from.URL;
    }
    if (auto l = lists.find(i); l != lists.end()) {
      s.node.Children = *l->second;
    } else if (i < d.nodes.size()) {
      s.node.Children = from.Children;
    }
  }
  // Must come before the loop below, because Find relies on the sorted arrays.
  next.Renumber();
  // Parents from scratch, folders in ID order: a child listed twice ends with the last.
  for (uint32_t f = 0; f < next.nodes.size(); f++) {
    // Drops children that no longer exist, so a deletion needs no new list for its folder, and
    // records the parent of the others along the way. A node that no list names keeps kNoNode and
    // is unreachable for Validate, for example a child left behind by a deleted folder.
    std::erase_if(next.nodes[f].node.Children, [&](const std::string& child) {
      const uint32_t i = next.Find(child);
      if (i == kNoNode) return true;
      next.nodes[i].parent = f;
      return false;
    });
  }
  next.tombs = d.tombs;
  for (const auto& [key, tomb] : c.Tombs) next.tombs.insert_or_assign(key, tomb);
  // Runs after the insertions, so a key found in both lists ends up removed.
  for (const std::string& key : c.Untomb) next.tombs.erase(key);
  Tree t;
  t.d_ = std::make_shared<Data>(std::move(next));
  // Checks the new tree while *this still has its old contents.
  VN_CHECK(t.Validate());
  *this = std::move(t);
  return {};
}

}  // namespace vn::tree
