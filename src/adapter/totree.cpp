#include <algorithm>
#include <deque>
#include <map>
#include <optional>

#include "adapter/adapter.h"
#include "base/utf8.h"
#include "tree/builder.h"

namespace vn::adapter {

namespace {

// Finds, under a folder of the reference tree, the first unclaimed child of the same kind and
// fingerprint: bookmarks match by URL, folders by title, separators in order. Each folder's
// children are grouped by what their fingerprint covers on first use; claimed IDs only ever
// accumulate, so each group's cursor only moves forward.
class Matcher {
 public:
  Matcher(const tree::Tree& ref, const std::unordered_set<std::string_view>& claimed) : ref_(ref), claimed_(claimed) {}

  // The folder's name must outlive the matcher.
  std::string Match(std::string_view folder, tree::Kind kind, std::string_view title, std::string_view url) {
    auto it = folders_.find(folder);
    if (it == folders_.end()) it = folders_.emplace(folder, Group(folder)).first;
    auto g = it->second.find(Key(kind, title, url));
    if (g == it->second.end()) return {};
    Candidates& c = g->second;
    while (c.next < c.ids.size() && claimed_.contains(c.ids[c.next])) ++c.next;
    return c.next < c.ids.size() ? c.ids[c.next] : std::string();
  }

 private:
  struct Candidates {
    std::vector<std::string> ids;
    size_t next = 0;
  };
  using Groups = std::map<std::string, Candidates>;

  static std::string Key(tree::Kind kind, std::string_view title, std::string_view url) {
    std::string key(1, static_cast<char>(kind));
    key += kind == tree::Kind::Bookmark ? url : title;
    return key;
  }

  Groups Group(std::string_view folder) const {
    Groups groups;
    const tree::Node* f = ref_.Find(folder);
    if (!f) return groups;
    for (const std::string& id : f->Children) {
      const tree::Node* n = ref_.Find(id);
      if (n) groups[Key(n->Kind, n->Title, n->URL)].ids.push_back(id);
    }
    return groups;
  }

  const tree::Tree& ref_;
  const std::unordered_set<std::string_view>& claimed_;
  std::unordered_map<std::string_view, Groups> folders_;
};

// Copies the content of one folder of the reference tree into the new tree (`root` is the
// folder's number in the builder). A child the new tree refuses is left out with everything
// below it. Returns whether anything was added.
bool CopySubtree(tree::Builder& out, const tree::Tree& ref, std::string_view id, uint32_t root) {
  bool any = false;
  std::vector<std::pair<std::string_view, uint32_t>> stack{{id, root}};
  while (!stack.empty()) {
    auto [folder, at] = stack.back();
    stack.pop_back();
    const tree::Node* f = ref.Find(folder);
    if (!f) continue;
    for (const std::string& c : f->Children) {
      const tree::Node* n = ref.Find(c);
      if (!n) continue;
      auto added = out.Append(at, tree::Node{n->ID, n->Kind, n->Title, n->URL, {}});
      if (!added) continue;
      any = true;
      if (n->Kind == tree::Kind::Folder) stack.emplace_back(n->ID, *added);
    }
  }
  return any;
}

// Whether a tombstone of the reference with the node's fingerprint was made at or after the
// time the node was added. The latest deletion per fingerprint is looked up instead of
// scanning every tombstone for every node.
class Tombs {
 public:
  explicit Tombs(const tree::Tree& ref) : ref_(ref) {}

  bool Suppressed(tree::Kind kind, std::string_view title, std::string_view url, int64_t added) {
    if (ref_.Tombs().empty()) return false;
    if (!built_) {
      for (const auto& [key, t] : ref_.Tombs()) {
        auto [it, fresh] = latest_.emplace(t.Fingerprint, t.DeletedAt);
        if (!fresh && t.DeletedAt > it->second) it->second = t.DeletedAt;
      }
      built_ = true;
    }
    auto it = latest_.find(tree::Fingerprint(kind, title, url));
    return it != latest_.end() && it->second >= added;
  }

 private:
  const tree::Tree& ref_;
  bool built_ = false;
  std::map<tree::Hash, int64_t> latest_;
};

// A node placed in the tree: its browser ID and the sync ID it took, in browser-ID order (the
// first eight bytes of the ID as a number decide most comparisons without reading the ID).
struct Placement {
  uint64_t prefix = 0;
  std::string_view browser_id;
  std::string_view sync_id;

  Placement(std::string_view browser, std::string_view sync) : browser_id(browser), sync_id(sync) {
    for (size_t k = 0; k < 8; k++) prefix = prefix << 8 | (k < browser.size() ? static_cast<uint8_t>(browser[k]) : 0);
  }
  friend bool operator<(const Placement& a, const Placement& b) {
    return a.prefix != b.prefix ? a.prefix < b.prefix : a.browser_id < b.browser_id;
  }
};

// ToTree with the builder checking the IDs as given; nothing where it checks them at the end and
// finds two nodes with one ID.
std::optional<ToTreeResult> MapNodes(const Browser& b, const Mapping& mapping, const tree::Tree& reference,
                                     bool leave_same_mapping, tree::Builder::IDCheck check) {
  ToTreeResult r;

  // The sets below hold views: of browser IDs (the index's), of the mapping's and the
  // reference's IDs, and of the IDs found otherwise, which `found` keeps.
  std::deque<std::string> found;
  // Sync IDs that the mapping gives to nodes we will meet, and those taken already, are never
  // taken by content matching. The set is made when matching is first needed; until then the
  // IDs taken are only listed.
  std::unordered_set<std::string_view> claimed;
  std::vector<std::string_view> taken;
  bool claiming = false;
  auto claim = [&](std::string_view id) {
    if (claiming) {
      claimed.insert(id);
    } else {
      taken.push_back(id);
    }
  };
  auto startClaiming = [&] {
    if (claiming) return;
    claiming = true;
    claimed.reserve(b.nodes.size());
    for (const auto& [browserID, syncID] : mapping) {
      if (!syncID.empty() && b.Ordinary(browserID)) claimed.insert(syncID);
    }
    claimed.insert(taken.begin(), taken.end());
    taken = {};
  };
  Matcher matcher(reference, claimed);
  Tombs tombs(reference);
  bool altered = false;  // a title or URL made valid UTF-8
  auto valid_text = [&altered](const std::string& text) {
    if (utf8::ValidUTF8(text)) return text;
    altered = true;
    return utf8::ToValidUTF8(text);
  };
  std::vector<bool> placed(b.count);  // by node, so a repeated listing is placed once
  tree::Builder out(b.count, check);  // the new tree; it knows the IDs taken
  std::vector<const std::string*> found_mapped;
  if (b.mapped_of != &mapping) found_mapped = MappedIDs(b, mapping);
  const std::vector<const std::string*>& mapped = b.mapped_of == &mapping ? b.mapped : found_mapped;
  // The nodes placed: by Number those that took the ID the mapping gives them, and the browser
  // and sync IDs of the others (rare), sorted into the mapping at the end when it changed.
  std::vector<bool> took_mapped(b.count);
  std::vector<Placement> others;
  size_t placed_count = 0;

  struct Frame {
    const std::vector<const BrowserNode*>* children;
    size_t next;
    std::string_view folder;  // the tree folder they go into
    uint32_t at;              // its number in the builder
  };
  static const std::vector<const BrowserNode*> kNone;
  auto childrenOf = [&](std::string_view id) -> const std::vector<const BrowserNode*>* {
    auto it = b.kids.find(id);
    return it == b.kids.end() ? &kNone : &it->second;
  };

  for (uint32_t root_at = 0; root_at < tree::kRoots.size(); root_at++) {
    const std::string_view root = tree::kRoots[root_at];
    auto role = b.roots.find(root);
    if (role == b.roots.end()) {
      if (CopySubtree(out, reference, root, root_at)) r.FromMapping = false;
      r.Copied.emplace_back(root);
      continue;
    }
    std::vector<Frame> stack{{childrenOf(role->second), 0, root, root_at}};
    out.ReserveChildren(root_at, stack.back().children->size());
    while (!stack.empty()) {
      Frame& f = stack.back();
      if (f.next == f.children->size()) {
        stack.pop_back();
        continue;
      }
      const BrowserNode* child = (*f.children)[f.next++];  // the first node of its ID
      const std::string& childID = child->ID;
      if (b.Foreign(childID) || placed[b.Number(child)]) continue;
      placed[b.Number(child)] = true;

      tree::Node n;
      n.Kind = KindOf(*child);
      n.Title = valid_text(child->Title);
      if (n.Kind == tree::Kind::Bookmark) n.URL = valid_text(child->URL);
      const bool folder = n.Kind == tree::Kind::Folder;

      // The mapped ID goes in at once: the builder refuses it when it is taken, and then (only
      // then) the node looks for another ID as a node without one does.
      std::string_view id;
      std::optional<uint32_t> added;  // the node's number once it is in
      auto append = [&] {
        if (auto at = out.Append(f.at, std::move(n))) added = *at;
      };
      const std::string* m = mapped[b.Number(child)];
      bool taken = m == nullptr || m->empty();
      if (!taken) {
        id = *m;
        n.ID = std::string(id);  // sized to fit: an assignment would make room for more
        append();                // a refusal leaves n as it was
        taken = !added && out.Has(id);
      }
      if (taken) {
        r.FromMapping = false;
        startClaiming();
        id = {};
        if (std::string match = matcher.Match(f.folder, n.Kind, n.Title, n.URL); !match.empty())
          id = found.emplace_back(std::move(match));
        if (id.empty()) {
          if (tombs.Suppressed(n.Kind, n.Title, n.URL, child->DateAdded)) {
            r.Suppressed.push_back(childID);
            continue;
          }
          id = found.emplace_back(tree::NewID());
        }
        n.ID = std::string(id);
        append();
      }
      claim(id);
      if (!added) {
        r.FromMapping = false;
        continue;
      }
      placed_count++;
      if (taken) {
        others.emplace_back(childID, id);
      } else {
        took_mapped[b.Number(child)] = true;
      }
      if (folder) {
        const std::vector<const BrowserNode*>* children = childrenOf(childID);
        out.ReserveChildren(*added, children->size());
        stack.push_back({children, 0, id, *added});  // f is not used after this
      }
    }
  }
  std::optional<tree::Tree> made = out.FinishIfUnique();
  if (!made) return std::nullopt;
  r.Tree = std::move(*made);
  // Browser IDs are unique in the index, so each is placed once, and each mapping entry names
  // one node at most: placed nodes that all took their mapped IDs, as many as the entries, make
  // the mapping given.
  r.same_mapping = leave_same_mapping && others.empty() && placed_count == mapping.size();
  if (!r.same_mapping) {
    std::vector<Placement> placements = std::move(others);
    placements.reserve(placed_count);
    for (size_t i = 0; i < b.count; i++)
      if (took_mapped[i]) placements.emplace_back(b.first[i].ID, *mapped[i]);
    std::sort(placements.begin(), placements.end());
    for (const Placement& p : placements)
      r.Mapping.emplace_hint(r.Mapping.end(), std::string(p.browser_id), std::string(p.sync_id));
  }
  if (r.FromMapping && !altered) {
    size_t ordinary = 0;
    for (const BrowserNode* node : b.nodes) ordinary += node->Role.empty() && !b.Foreign(node->ID);
    r.Exact = placed_count == ordinary;
  }
  return r;
}

}  // namespace

ToTreeResult ToTree(const std::vector<BrowserNode>& nodes, const Mapping& mapping, const tree::Tree& reference) {
  return ToTree(Index(nodes), mapping, reference);
}

ToTreeResult ToTree(const Browser& b, const Mapping& mapping, const tree::Tree& reference, bool leave_same_mapping) {
  // Two nodes rarely come to one ID (a mapping that repeats a sync ID, a match or fresh ID that
  // is taken): the IDs are checked once the tree is made, and only where they clash is it made
  // again with each ID checked as it comes. The second making is the first's where no ID clashes.
  using Check = tree::Builder::IDCheck;
  if (std::optional<ToTreeResult> r = MapNodes(b, mapping, reference, leave_same_mapping, Check::kAtFinish))
    return std::move(*r);
  return std::move(*MapNodes(b, mapping, reference, leave_same_mapping, Check::kAtOnce));
}

}  // namespace vn::adapter
