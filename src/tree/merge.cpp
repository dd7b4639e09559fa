// Three-way merge of bookmark trees.
//
// Every ID of the three trees becomes one slot in a table sorted by ID; the steps below walk
// that table in order, so the result and the conflict list depend only on the inputs. No
// step recurses over the tree's depth: ancestor chains and folder filling use loops and an
// explicit stack, and walks up the merged parents remember which chains are already known to
// end at a root, so a deep chain costs linear time.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "tree/internal.h"
#include "tree/tree.h"

namespace vn::tree {
namespace {

constexpr uint32_t kNone = UINT32_MAX;

const std::vector<std::string> kNoChildren;

struct Slot {
  std::string_view id;
  const Node* b = nullptr;
  const Node* l = nullptr;
  const Node* r = nullptr;
  // Parent in base, local, remote; empty when absent. A parent with the empty ID reads the same:
  // such a folder is never added to the result (Add refuses the empty ID), so what lies in it
  // leads nowhere either way.
  std::string_view bp, lp, rp;
  bool root = false;
  bool exists = false;      // the node is in the result
  bool settled = false;     // its merged parents are known to end at a root without a cycle
  bool taken = false;       // placed in its folder's child order
  uint32_t parent = kNone;  // merged parent
  uint32_t next = kNone;    // link in the child order under construction
  uint32_t stamp = 0;       // walk marker
};

class Merger {
 public:
  Merger(const Tree& base, const Tree& local, const Tree& remote) : b_(base), l_(local), r_(remote) {}

  MergeResult Run() {
    Collect();
    DecideExistence();
    for (Slot& s : slots_) {
      if (s.exists) s.parent = Find(MergeParent(s));
    }
    KeepAncestors();
    BreakCycles();
    Build();
    MergeTombstones();
    return MergeResult{std::move(out_), std::move(conflicts_)};
  }

 private:
  // The union of the three trees' IDs, ascending, each once.
  void Collect() {
    const Access::Data& nb = Access::Of(b_);
    const Access::Data& nl = Access::Of(l_);
    const Access::Data& nr = Access::Of(r_);
    size_t ib = 0, il = 0, ir = 0;
    auto id = [](const Access::Data& d, size_t k) { return std::string_view(d.nodes[d.order[k]].node.ID); };
    const size_t eb = nb.order.size(), el = nl.order.size(), er = nr.order.size();
    slots_.reserve(std::max({eb, el, er}));
    while (ib != eb || il != el || ir != er) {
      std::string_view least;
      bool any = false;
      if (ib != eb) least = id(nb, ib), any = true;
      if (il != el && (!any || id(nl, il) < least)) least = id(nl, il), any = true;
      if (ir != er && (!any || id(nr, ir) < least)) least = id(nr, ir), any = true;
      Slot s;
      if (ib != eb && id(nb, ib) == least) {
        const StoredNode& n = nb.nodes[nb.order[ib++]];
        s.id = n.node.ID, s.b = &n.node, s.bp = nb.ParentID(n);
      }
      if (il != el && id(nl, il) == least) {
        const StoredNode& n = nl.nodes[nl.order[il++]];
        s.id = n.node.ID, s.l = &n.node, s.lp = nl.ParentID(n);
      }
      if (ir != er && id(nr, ir) == least) {
        const StoredNode& n = nr.nodes[nr.order[ir++]];
        s.id = n.node.ID, s.r = &n.node, s.rp = nr.ParentID(n);
      }
      s.root = IsRoot(s.id);
      slots_.push_back(s);
    }
    keys_.reserve(slots_.size());
    for (const Slot& s : slots_) keys_.push_back(IDKey(s.id));
  }

  // Slots are in ID order: a search of their keys finds one.
  uint32_t Find(std::string_view id) const {
    if (id.empty()) return kNone;
    const uint64_t key = IDKey(id);
    for (auto k = std::lower_bound(keys_.begin(), keys_.end(), key); k != keys_.end() && *k == key; ++k) {
      const auto i = static_cast<uint32_t>(k - keys_.begin());
      if (slots_[i].id == id) return i;
    }
    return kNone;
  }

  bool ExistsOrRoot(std::string_view id) const {
    uint32_t i = Find(id);
    return i != kNone && (slots_[i].root || slots_[i].exists);
  }

  void Record(std::string_view id, std::string_view reason) {
    conflicts_.push_back(Conflict{std::string(id), std::string(reason)});
  }

  // Title, URL or parent differ from the base.
  static bool Edited(const Slot& s, const Node* side, std::string_view sideParent) {
    return side->Title != s.b->Title || side->URL != s.b->URL || sideParent != s.bp;
  }

  void DecideExistence() {
    for (Slot& s : slots_) {
      if (s.root) continue;
      if (!s.b) {
        s.exists = s.l || s.r;
      } else if (s.l && s.r) {
        s.exists = true;
      } else if (s.l) {
        s.exists = Edited(s, s.l, s.lp);
      } else if (s.r) {
        s.exists = Edited(s, s.r, s.rp);
      }
      if (s.b && s.exists && (!s.l || !s.r)) Record(s.id, kReasonEditBeatsDelete);
    }
  }

  std::string_view MergeParent(const Slot& s) {
    if (s.l && s.r && s.lp != s.rp && (!s.b || (s.lp != s.bp && s.rp != s.bp))) {
      Record(s.id, kReasonParent);
      return ExistsOrRoot(s.rp) ? s.rp : s.lp;
    }
    if (s.r && !s.l) return s.rp;
    if (!s.r) return s.lp;
    return (s.lp == s.rp || s.lp == s.bp) ? s.rp : s.lp;
  }

  // A folder that one side deleted comes back when a surviving node lies in it. Each chain
  // of missing ancestors is followed upwards from the node that needs it.
  void KeepAncestors() {
    for (uint32_t i = 0; i < slots_.size(); i++) {
      uint32_t cur = i;
      while (slots_[cur].exists) {
        uint32_t p = slots_[cur].parent;
        if (p == kNone || slots_[p].root || slots_[p].exists || (!slots_[p].l && !slots_[p].r)) break;
        Slot& ps = slots_[p];
        ps.exists = true;
        ps.parent = Find(MergeParent(ps));
        Record(ps.id, kReasonEditBeatsDelete);
        cur = p;
      }
    }
  }

  void Settle(const std::vector<uint32_t>& path) {
    for (uint32_t i : path) slots_[i].settled = true;
  }

  void BreakCycles() {
    std::vector<uint32_t> path;
    uint32_t other = Find("other");
    for (uint32_t i = 0; i < slots_.size(); i++) {
      if (!slots_[i].exists || slots_[i].settled) continue;
      uint32_t walk = ++stamp_;
      path.clear();
      uint32_t cur = i;
      for (;;) {
        Slot& s = slots_[cur];
        if (s.root || s.settled) {
          Settle(path);
          break;
        }
        if (s.stamp == walk) {
          BreakAt(cur, other);
          break;
        }
        s.stamp = walk;
        path.push_back(cur);
        if (s.parent == kNone) {
          Settle(path);  // leads nowhere; never reached from a root
          break;
        }
        cur = s.parent;
      }
    }
  }

  void BreakAt(uint32_t c, uint32_t other) {
    Slot& cs = slots_[c];
    cs.parent = other;
    if (!cs.bp.empty() && ExistsOrRoot(cs.bp)) {
      // Back under the base parent, unless the walk up from there leads to c again.
      uint32_t walk = ++stamp_;
      uint32_t cur = Find(cs.bp);
      bool meets = false;
      while (cur != kNone) {
        Slot& s = slots_[cur];
        if (cur == c) {
          meets = true;
          break;
        }
        if (s.root || s.settled || s.stamp == walk) break;
        s.stamp = walk;
        cur = s.parent;
      }
      if (!meets) cs.parent = Find(cs.bp);
    }
    Record(cs.id, kReasonCycle);
  }

  // Remote wins where both sides changed a value differently.
  std::string Pick(const Slot& s, std::string Node::*field, std::string_view reason) {
    if (!s.l) return s.r->*field;
    if (!s.r) return s.l->*field;
    const std::string& l = s.l->*field;
    const std::string& r = s.r->*field;
    if (l == r || (s.b && l == s.b->*field)) return r;
    if (s.b && r == s.b->*field) return l;
    Record(s.id, reason);
    return r;
  }

  Node Fields(const Slot& s) {
    Node n;
    n.ID = std::string(s.id);
    n.Kind = s.r ? s.r->Kind : s.l->Kind;
    n.Title = Pick(s, &Node::Title, kReasonTitle);
    n.URL = Pick(s, &Node::URL, kReasonURL);
    return n;
  }

  // The child order of folder f among the nodes whose merged parent is f.
  std::vector<uint32_t> Order(uint32_t f) {
    const std::vector<uint32_t>& group = groups_[f];
    if (group.empty()) return {};
    const Slot& fs = slots_[f];
    auto list = [](const Node* n) -> const std::vector<std::string>& { return n ? n->Children : kNoChildren; };
    const std::vector<std::string>* primary = &list(fs.r);
    const std::vector<std::string>* secondary = &list(fs.l);
    if (!fs.r || (fs.l && list(fs.r) == list(fs.b) && list(fs.l) != list(fs.b))) std::swap(primary, secondary);

    auto member = [&](std::string_view id) {
      uint32_t i = Find(id);
      return (i != kNone && slots_[i].exists && !slots_[i].root && slots_[i].parent == f) ? i : kNone;
    };
    uint32_t head = kNone, tail = kNone;
    auto insertAfter = [&](uint32_t anchor, uint32_t x) {
      slots_[x].taken = true;
      if (anchor == kNone) {
        slots_[x].next = head;
        head = x;
      } else {
        slots_[x].next = slots_[anchor].next;
        slots_[anchor].next = x;
      }
      if (anchor == tail) tail = x;
    };
    for (const std::string& id : *primary) {
      uint32_t i = member(id);
      if (i != kNone && !slots_[i].taken) insertAfter(tail, i);
    }
    // A secondary-only child goes right after its nearest preceding sibling already placed.
    uint32_t anchor = kNone;
    for (const std::string& id : *secondary) {
      uint32_t i = member(id);
      if (i == kNone) continue;
      if (!slots_[i].taken) insertAfter(anchor, i);
      anchor = i;
    }
    for (uint32_t i : group) {
      if (!slots_[i].taken) insertAfter(tail, i);
    }
    std::vector<uint32_t> out;
    out.reserve(group.size());
    for (uint32_t i = head; i != kNone; i = slots_[i].next) out.push_back(i);
    return out;
  }

  // What Add would accept: a node with an ID, a known kind and a URL that fits it. (Its
  // parent is always a placed folder, and every node is placed at most once.)
  static bool Addable(const Node& n) { return !n.ID.empty() && ValidKind(n.Kind) && URLFits(n.Kind, n.URL); }

  // Adds node x at the end of folder f; true when it went in as a folder, whose own children
  // follow.
  bool Place(uint32_t f, uint32_t x) {
    const Slot& s = slots_[x];
    if (!s.l && !s.r) return false;
    Node n = Fields(s);
    bool added = Addable(n);
    if (!added) {
      // The sides disagree on the node's kind. Keep the node as the version whose kind was
      // taken, or else as the other side's version, rather than losing it with its subtree.
      Record(s.id, kReasonKind);
      const Node* from = s.r ? s.r : s.l;
      if (ValidKind(n.Kind) && !URLFits(n.Kind, n.URL)) {
        n.URL = from->URL;
        added = Addable(n);
      }
      if (!added && s.l && s.r && s.l->Kind != s.r->Kind) {
        n.Kind = s.l->Kind;
        n.Title = s.l->Title;
        n.URL = s.l->URL;
        added = Addable(n);
      }
    }
    if (added) {
      built_[f].Children.push_back(n.ID);
      builtParent_[x] = f;
      placed_[x] = true;
      bool folder = n.Kind == Kind::Folder;
      built_[x] = std::move(n);
      if (folder) return true;
    }
    if (!groups_[x].empty()) {
      // Nodes that lie in x cannot stay there: they go to the end of "other".
      for (uint32_t c : Order(x)) {
        Record(slots_[c].id, kReasonKind);
        rehome_.push_back(c);
      }
    }
    return false;
  }

  void Fill(uint32_t folder) {
    struct Frame {
      uint32_t folder;
      std::vector<uint32_t> order;
      size_t next = 0;
    };
    std::vector<Frame> stack;
    stack.push_back(Frame{folder, Order(folder)});
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (top.next == top.order.size()) {
        stack.pop_back();
        continue;
      }
      uint32_t f = top.folder;
      uint32_t x = top.order[top.next++];
      if (Place(f, x)) stack.push_back(Frame{x, Order(x)});
    }
  }

  // Fills the four roots depth first, then appends to "other" what could not stay where it
  // was, and stores the placed nodes in the result (in ID order, so each insertion is at the
  // end of the map).
  void Build() {
    groups_.assign(slots_.size(), {});
    for (uint32_t i = 0; i < slots_.size(); i++) {
      const Slot& s = slots_[i];
      if (s.exists && !s.root && s.parent != kNone) groups_[s.parent].push_back(i);
    }
    uint32_t roots[kRoots.size()];
    for (size_t i = 0; i < kRoots.size(); i++) {
      roots[i] = Find(kRoots[i]);
      if (roots[i] == kNone) return;  // never for trees made by this package
    }
    built_.assign(slots_.size(), Node{});
    builtParent_.assign(slots_.size(), kNone);
    placed_.assign(slots_.size(), false);
    for (uint32_t r : roots) {
      built_[r] = Node{std::string(slots_[r].id), Kind::Folder, "", "", {}};
      placed_[r] = true;
    }
    for (uint32_t r : roots) Fill(r);
    uint32_t other = Find("other");
    for (size_t i = 0; i < rehome_.size(); i++) {
      uint32_t x = rehome_[i];
      if (Place(other, x)) Fill(x);
    }
    // Slots are in ID order, so the placed ones are numbered in ID order too.
    Access::Data& d = Access::Mut(out_);
    d.nodes.clear();
    std::vector<uint32_t> number(slots_.size(), kNone);
    for (uint32_t i = 0; i < slots_.size(); i++) {
      if (!placed_[i]) continue;
      number[i] = static_cast<uint32_t>(d.nodes.size());
      d.nodes.push_back(StoredNode{std::move(built_[i]), kNoNode});
    }
    for (uint32_t i = 0; i < slots_.size(); i++) {
      if (placed_[i] && builtParent_[i] != kNone) d.nodes[number[i]].parent = number[builtParent_[i]];
    }
    std::vector<Node>().swap(built_);
    d.Renumber();
  }

  void MergeTombstones() {
    Access::Data& d = Access::Mut(out_);
    TombMap& tombs = d.tombs;
    for (const Tree* t : {&b_, &l_, &r_}) {
      for (const auto& [key, tomb] : t->Tombs()) {
        if (d.Find(key) != kNoNode) continue;
        auto it = tombs.find(key);
        if (it == tombs.end()) {
          tombs.emplace(key, tomb);
        } else if (it->second.DeletedAt < tomb.DeletedAt) {
          it->second = tomb;
        }
      }
    }
  }

  const Tree& b_;
  const Tree& l_;
  const Tree& r_;
  std::vector<Slot> slots_;
  std::vector<uint64_t> keys_;                 // each slot's IDKey
  std::vector<std::vector<uint32_t>> groups_;  // merged parent -> children, by ID
  std::vector<uint32_t> rehome_;
  std::vector<Node> built_;            // the result's nodes, by slot
  std::vector<uint32_t> builtParent_;  // the folder each was placed in
  std::vector<bool> placed_;
  uint32_t stamp_ = 0;
  Tree out_;
  std::vector<Conflict> conflicts_;
};

// With the remote side equal to the base, every node takes the local side's version, place and
// order, and nothing conflicts, as long as no node present on both sides changed its kind (the
// kind is the remote's, so such a node is decided field by field). The result is then the
// local tree with the tombstones of all three that name none of its nodes (the latest deletion
// of each key). Nothing when a node changed its kind, or the local tree holds what the merge
// would not add as it is.
std::optional<Tree> LocalOnly(const Tree& base, const Tree& local, const Tree& remote) {
  const Access::Data& nl = Access::Of(local);
  const Access::Data& nr = Access::Of(remote);
  // What the merge would not add as it is: a root (a node without a parent) with a title or
  // URL, the empty ID, an unknown kind.
  for (std::string_view root : kRoots) {
    const uint32_t i = nl.Find(root);
    if (i == kNoNode) continue;
    const StoredNode& r = nl.nodes[i];
    if (r.parent == kNoNode && (!r.node.Title.empty() || !r.node.URL.empty())) return std::nullopt;
  }
  // Both lists are sorted by ID: walk them side by side. The lists beside the orders say all
  // (Data::CompareAt reads an ID only where both are long and alike): no node is read.
  size_t ir = 0;
  for (size_t k = 0; k < nl.order.size(); k++) {
    if (nl.lengths[k] == 0 || !ValidKind(nl.kinds[k])) return std::nullopt;
    if (nr.SeekTo(ir, nl, k) && nr.kinds[ir] != nl.kinds[k]) return std::nullopt;
  }
  TombMap tombs;
  for (const Tree* t : {&base, &local, &remote}) {
    for (const auto& [key, tomb] : t->Tombs()) {
      if (nl.Find(key) != kNoNode) continue;
      auto it = tombs.find(key);
      if (it == tombs.end()) {
        tombs.emplace(key, tomb);
      } else if (it->second.DeletedAt < tomb.DeletedAt) {
        it->second = tomb;
      }
    }
  }
  Tree out = local.Clone();
  if (tombs != local.Tombs()) Access::Mut(out).tombs = std::move(tombs);
  return out;
}

}  // namespace

MergeResult Merge(const Tree& base, const Tree& local, const Tree& remote) {
  // Three equal trees merge into that tree without conflicts, but for tombstones that name one
  // of its nodes, which the merge drops: the common case of a sync with nothing new.
  if (base == local && local == remote) {
    const Access::Data& nodes = Access::Of(remote);
    bool named = false;
    for (const auto& [key, tomb] : remote.Tombs()) named = named || nodes.Find(key) != kNoNode;
    if (!named) return MergeResult{remote.Clone(), {}};
  }
  if (base == remote) {
    if (std::optional<Tree> t = LocalOnly(base, local, remote)) return MergeResult{std::move(*t), {}};
  }
  return Merger(base, local, remote).Run();
}

}  // namespace vn::tree
