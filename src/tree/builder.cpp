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
  slots_.assign(n, IDSlot{});
  for (std::string_view r : kRoots) {
    Entry& e = entries_.emplace_back();
    e.node.ID = std::string(r);
    e.node.Kind = Kind::Folder;
    e.parent = kNoParent;
    const size_t hash = HashOf(e.node.ID);
    slots_[Slot(e.node.ID, hash)] = IDSlot{static_cast<uint32_t>(entries_.size()), static_cast<uint32_t>(hash >> 32)};
  }
}

size_t Builder::Slot(std::string_view id, size_t hash) const {
  const size_t mask = slots_.size() - 1;
  const auto tag = static_cast<uint32_t>(hash >> 32);
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const IDSlot s = slots_[i];
    if (s.at == 0 || (s.tag == tag && entries_[s.at - 1].node.ID == id)) return i;
  }
}

bool Builder::Has(std::string_view id) const { return slots_[Slot(id, HashOf(id))].at != 0; }

void Builder::Grow() {
  slots_.assign(slots_.size() * 2, IDSlot{});
  for (uint32_t i = 0; i < entries_.size(); i++) {
    const size_t hash = HashOf(entries_[i].node.ID);
    slots_[Slot(entries_[i].node.ID, hash)] = IDSlot{i + 1, static_cast<uint32_t>(hash >> 32)};
  }
}

Result<uint32_t> Builder::Append(uint32_t parent, Node&& node) {
  if (node.ID.empty()) return Unexpected(Error(ErrInvalidTree));
  const size_t hash = HashOf(node.ID);
  const size_t slot = Slot(node.ID, hash);
  if (slots_[slot].at != 0) return Unexpected(Error(ErrInvalidTree));
  if (parent >= entries_.size() || entries_[parent].node.Kind != Kind::Folder) return Unexpected(Error(ErrInvalidTree));
  if (!ValidKind(node.Kind) || !URLFits(node.Kind, node.URL) || !node.Children.empty())
    return Unexpected(Error(ErrInvalidTree));
  entries_[parent].node.Children.push_back(node.ID);
  const auto at = static_cast<uint32_t>(entries_.size());
  entries_.emplace_back(std::move(node), parent);
  slots_[slot] = IDSlot{at + 1, static_cast<uint32_t>(hash >> 32)};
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
  // Moved in ID order into a list that is only reserved: no pass that first fills it with
  // empty nodes.
  d.nodes.clear();
  d.nodes.reserve(entries_.size());
  for (uint32_t k = 0; k < order.size(); k++) {
    Entry& e = entries_[order[k].at];
    d.nodes.emplace_back(std::move(e.node), e.parent == kNoParent ? kNoNode : number[e.parent]);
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
