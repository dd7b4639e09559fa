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

  SortKey(std::string_view s, uint32_t i) : prefix(IDKey(s)), id(s), at(i) {}
  friend bool operator<(const SortKey& a, const SortKey& b) {
    return a.prefix != b.prefix ? a.prefix < b.prefix : a.id < b.id;
  }
};

}  // namespace

Builder::Builder(size_t expected) {
  entries_.reserve(expected + kRoots.size());
  size_t n = 16;
  while (n < 2 * (expected + kRoots.size())) n *= 2;
  slots_.assign(n, 0);
  for (std::string_view r : kRoots) {
    Entry& e = entries_.emplace_back();
    e.node.ID = std::string(r);
    e.node.Kind = Kind::Folder;
    e.parent = kNoParent;
    slots_[Slot(e.node.ID)] = static_cast<uint32_t>(entries_.size());
  }
}

size_t Builder::Slot(std::string_view id) const {
  const size_t mask = slots_.size() - 1;
  for (size_t i = std::hash<std::string_view>{}(id)&mask;; i = (i + 1) & mask) {
    const uint32_t at = slots_[i];
    if (at == 0 || entries_[at - 1].node.ID == id) return i;
  }
}

bool Builder::Has(std::string_view id) const { return slots_[Slot(id)] != 0; }

void Builder::Grow() {
  slots_.assign(slots_.size() * 2, 0);
  for (uint32_t i = 0; i < entries_.size(); i++) slots_[Slot(entries_[i].node.ID)] = i + 1;
}

Result<uint32_t> Builder::Append(uint32_t parent, Node&& node) {
  if (node.ID.empty()) return Unexpected(Error(ErrInvalidTree));
  const size_t slot = Slot(node.ID);
  if (slots_[slot] != 0) return Unexpected(Error(ErrInvalidTree));
  if (parent >= entries_.size() || entries_[parent].node.Kind != Kind::Folder) return Unexpected(Error(ErrInvalidTree));
  if (!ValidKind(node.Kind) || !URLFits(node.Kind, node.URL) || !node.Children.empty())
    return Unexpected(Error(ErrInvalidTree));
  entries_[parent].node.Children.push_back(node.ID);
  const auto at = static_cast<uint32_t>(entries_.size());
  entries_.push_back(Entry{std::move(node), parent});
  slots_[slot] = at + 1;
  if (2 * entries_.size() > slots_.size()) Grow();
  return at;
}

Tree Builder::Finish() {
  std::vector<SortKey> order;
  order.reserve(entries_.size());
  for (uint32_t i = 0; i < entries_.size(); i++) order.emplace_back(entries_[i].node.ID, i);
  std::sort(order.begin(), order.end());
  Tree t;
  Access::Data& d = Access::Mut(t);
  // The nodes in ID order, numbered by their places; parents named by those numbers.
  std::vector<uint32_t> number(entries_.size());
  for (uint32_t k = 0; k < order.size(); k++) number[order[k].at] = k;
  d.nodes.clear();
  d.nodes.resize(entries_.size());
  for (uint32_t k = 0; k < order.size(); k++) {
    Entry& e = entries_[order[k].at];
    d.nodes[k] = StoredNode{std::move(e.node), e.parent == kNoParent ? kNoNode : number[e.parent]};
  }
  d.order.resize(order.size());
  d.keys.resize(order.size());
  for (uint32_t k = 0; k < order.size(); k++) {
    d.order[k] = k;
    d.keys[k] = order[k].prefix;
  }
  *this = Builder();
  return t;
}

}  // namespace vn::tree
