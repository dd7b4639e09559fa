#include <algorithm>

#include "adapter/adapter.h"

namespace vn::adapter {

std::string NewName(std::string_view syncID) {
  std::string out(kNewPrefix);
  out += syncID;
  return out;
}

tree::Kind KindOf(const BrowserNode& n) {
  if (n.Type == "folder") return tree::Kind::Folder;
  if (n.Type == "separator") return tree::Kind::Separator;
  return n.URL.empty() ? tree::Kind::Folder : tree::Kind::Bookmark;
}

std::string_view TypeOf(tree::Kind kind) {
  switch (kind) {
    case tree::Kind::Folder:
      return "folder";
    case tree::Kind::Separator:
      return "separator";
    default:
      return "bookmark";
  }
}

bool ForeignSelf(const BrowserNode& n) { return n.Unmodifiable || n.URL.starts_with("place:"); }

const BrowserNode* Browser::Find(std::string_view id) const {
  const uint32_t at = ids.Find(id, [this](uint32_t i) { return std::string_view(first[i].ID); });
  return at == TextIndex::kNone ? nullptr : first + at;
}

bool Browser::Ordinary(std::string_view id) const {
  const BrowserNode* n = Find(id);
  return n != nullptr && n->Role.empty() && !Foreign(id);
}

namespace {

// Marks every node without a role that is foreign itself or has a foreign folder above it.
// Walks up the parent links with a memo, so each node is settled once; a parent cycle ends the
// walk as "not foreign" (such nodes never hang below a root anyway).
void MarkForeign(Browser& b) {
  // Most lists hold no foreign node at all: then nothing is foreign.
  if (std::none_of(b.nodes.begin(), b.nodes.end(),
                   [](const BrowserNode* n) { return n->Role.empty() && ForeignSelf(*n); }))
    return;
  enum class State : uint8_t { Visiting, Foreign, Plain };
  std::unordered_map<std::string_view, State> state;
  state.reserve(b.nodes.size());
  std::vector<std::string_view> path;
  for (const BrowserNode* node : b.nodes) {
    path.clear();
    std::string_view cur = node->ID;
    State result = State::Plain;
    while (true) {
      auto st = state.find(cur);
      if (st != state.end()) {
        result = st->second == State::Visiting ? State::Plain : st->second;
        break;
      }
      const BrowserNode* n = b.Find(cur);
      if (n == nullptr || !n->Role.empty()) break;  // above the top, or a root
      if (ForeignSelf(*n)) {
        state[n->ID] = State::Foreign;
        result = State::Foreign;
        break;
      }
      state[n->ID] = State::Visiting;
      path.push_back(n->ID);
      cur = n->ParentID;
    }
    for (std::string_view p : path) state[p] = result;
  }
  for (const auto& [id, st] : state)
    if (st == State::Foreign) b.foreign.emplace(id);
}

}  // namespace

Browser Index(const std::vector<BrowserNode>& nodes) {
  Browser b;
  b.first = nodes.data();
  b.count = nodes.size();
  b.nodes.reserve(nodes.size());
  b.ids.Reserve(nodes.size());
  auto id_of = [&nodes](uint32_t i) { return std::string_view(nodes[i].ID); };
  // Lists name a folder's children one after another as a rule: the last folder's list is
  // at hand without a lookup.
  std::string_view last_parent;
  std::vector<const BrowserNode*>* last_kids = nullptr;
  for (const BrowserNode& n : nodes) {
    if (!b.ids.Insert(static_cast<uint32_t>(&n - nodes.data()), id_of).second) continue;  // a repeated ID
    b.nodes.push_back(&n);
    if (!n.Role.empty()) {
      b.roots.emplace(n.Role, n.ID);
    } else if (!n.ParentID.empty()) {
      if (last_kids == nullptr || n.ParentID != last_parent) {
        last_kids = &b.kids[n.ParentID];
        last_parent = n.ParentID;
      }
      last_kids->push_back(&n);
    }
  }
  for (auto& [parent, list] : b.kids) {
    // Lists come in index order as a rule; sorting is for those that do not.
    if (!std::is_sorted(list.begin(), list.end(),
                        [](const BrowserNode* x, const BrowserNode* y) { return x->Index < y->Index; }))
      std::stable_sort(list.begin(), list.end(),
                       [](const BrowserNode* x, const BrowserNode* y) { return x->Index < y->Index; });
  }
  MarkForeign(b);
  return b;
}

std::vector<const std::string*> MappedIDs(const Browser& b, const Mapping& mapping) {
  std::vector<const std::string*> out(b.count);
  for (const auto& [browserID, syncID] : mapping)
    if (const BrowserNode* n = b.Find(browserID)) out[b.Number(n)] = &syncID;
  return out;
}

void KeepMappedIDs(Browser& b, const Mapping& mapping) {
  b.mapped = MappedIDs(b, mapping);
  b.mapped_of = &mapping;
}

std::vector<bool> InMapping(const Browser& b, const Mapping& mapping) {
  std::vector<bool> out(b.count);
  if (b.mapped_of == &mapping) {
    for (size_t i = 0; i < b.count; i++) out[i] = b.mapped[i] != nullptr;
  } else {
    for (const auto& [browserID, syncID] : mapping)
      if (const BrowserNode* n = b.Find(browserID)) out[b.Number(n)] = true;
  }
  // The later nodes of a repeated ID are the ones the index does not list.
  if (b.nodes.size() != b.count) {
    std::vector<bool> first(b.count);
    for (const BrowserNode* n : b.nodes) first[b.Number(n)] = true;
    for (size_t i = 0; i < b.count; i++)
      if (!first[i]) out[i] = out[b.Number(b.Find(b.first[i].ID))];
  }
  return out;
}

int64_t CountBookmarks(const Browser& b, std::string_view id) {
  int64_t count = 0;
  std::vector<std::string_view> stack{id};
  std::unordered_set<std::string_view> seen;
  while (!stack.empty()) {
    std::string_view cur = stack.back();
    stack.pop_back();
    if (!seen.insert(cur).second) continue;
    const BrowserNode* n = b.Find(cur);
    if (n != nullptr && KindOf(*n) == tree::Kind::Bookmark) {
      ++count;
      continue;
    }
    auto it = b.kids.find(cur);
    if (it == b.kids.end()) continue;
    for (const BrowserNode* c : it->second) stack.push_back(c->ID);
  }
  return count;
}

bool MassRemoval(int64_t removed, int64_t total) { return removed > 50 || (total >= 20 && removed * 10 > total); }

}  // namespace vn::adapter
