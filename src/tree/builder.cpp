#include "tree/builder.h"

#include <algorithm>

#include "tree/internal.h"

namespace vn::tree {

namespace {

constexpr uint32_t kNoParent = UINT32_MAX;

// A node's place in ID order: the ID's first eight bytes as a number decide most comparisons
// without reading the ID itself.
struct SortKey {
  uint64_t prefix;
  std::string_view id;
  uint32_t at;

  SortKey(std::string_view s, uint32_t i) : prefix(0), id(s), at(i) {
    for (size_t k = 0; k < 8; k++) prefix = prefix << 8 | (k < s.size() ? static_cast<uint8_t>(s[k]) : 0);
  }
  friend bool operator<(const SortKey& a, const SortKey& b) {
    return a.prefix != b.prefix ? a.prefix < b.prefix : a.id < b.id;
  }
};

}  // namespace

Builder::Builder(size_t expected) {
  ids_.reserve(expected + kRoots.size());
  for (std::string_view r : kRoots) {
    Entry& e = entries_.emplace_back();
    e.node.ID = std::string(r);
    e.node.Kind = Kind::Folder;
    e.parent = kNoParent;
    ids_.insert(e.node.ID);
  }
}

Result<uint32_t> Builder::Append(uint32_t parent, Node&& node) {
  if (node.ID.empty() || ids_.contains(node.ID)) return Unexpected(Error(ErrInvalidTree));
  if (parent >= entries_.size() || entries_[parent].node.Kind != Kind::Folder) return Unexpected(Error(ErrInvalidTree));
  if (!ValidKind(node.Kind) || !URLFits(node.Kind, node.URL) || !node.Children.empty())
    return Unexpected(Error(ErrInvalidTree));
  entries_[parent].node.Children.push_back(node.ID);
  const auto at = static_cast<uint32_t>(entries_.size());
  Entry& e = entries_.emplace_back(Entry{std::move(node), parent});
  ids_.insert(e.node.ID);
  return at;
}

Tree Builder::Finish() {
  std::vector<SortKey> order;
  order.reserve(entries_.size());
  for (uint32_t i = 0; i < entries_.size(); i++) order.emplace_back(entries_[i].node.ID, i);
  std::sort(order.begin(), order.end());
  Tree t;
  NodeMap& nodes = Access::Nodes(t);
  nodes.clear();
  // In ID order each node goes in at the end of the map; parents are named by the map's keys
  // once every node is in.
  std::vector<NodeMap::iterator> at(entries_.size());
  for (const SortKey& k : order) {
    std::string key(k.id);
    at[k.at] =
        nodes.emplace_hint(nodes.end(), std::move(key), StoredNode{std::move(entries_[k.at].node), std::nullopt});
  }
  for (uint32_t i = 0; i < entries_.size(); i++)
    if (entries_[i].parent != kNoParent) at[i]->second.parent = at[entries_[i].parent]->first;
  *this = Builder();
  return t;
}

}  // namespace vn::tree
