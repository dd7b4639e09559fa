#include "tree/builder.h"

#include <algorithm>
#include <utility>

#include "tree/internal.h"

namespace vn::tree {

namespace {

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

// Sorts the keys into ID order: by their prefixes a radix sort, sixteen bits a pass, then each
// run of equal prefixes by the IDs themselves (rare: IDs are random past a few characters).
void SortByID(std::vector<SortKey>& keys) {
  if (keys.size() < 1024) {
    std::sort(keys.begin(), keys.end());
    return;
  }
  std::vector<SortKey> other(keys.size(), SortKey({}, 0));
  std::vector<uint32_t> start(size_t{1} << 16);
  for (int shift = 0; shift < 64; shift += 16) {
    std::fill(start.begin(), start.end(), 0);
    for (const SortKey& k : keys) start[(k.prefix >> shift) & 0xFFFF]++;
    if (start[(keys[0].prefix >> shift) & 0xFFFF] == keys.size()) continue;  // one digit: nothing moves
    uint32_t at = 0;
    for (uint32_t& s : start) at += std::exchange(s, at);
    for (const SortKey& k : keys) other[start[(k.prefix >> shift) & 0xFFFF]++] = k;
    keys.swap(other);
  }
  for (size_t i = 0; i < keys.size();) {
    size_t j = i + 1;
    while (j < keys.size() && keys[j].prefix == keys[i].prefix) j++;
    if (j - i > 1) std::sort(keys.begin() + static_cast<ptrdiff_t>(i), keys.begin() + static_cast<ptrdiff_t>(j));
    i = j;
  }
}

}  // namespace

Builder::Builder(size_t expected) {
  entries_.reserve(expected + kRoots.size());
  size_t n = 16;
  while (n < 2 * (expected + kRoots.size())) n *= 2;
  slots_.assign(n, IDSlot{});
  for (std::string_view r : kRoots) {
    StoredNode& e = entries_.emplace_back();
    e.node.ID = std::string(r);
    e.node.Kind = Kind::Folder;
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

void Builder::ReserveChildren(uint32_t folder, size_t count) {
  if (folder < entries_.size()) {
    std::vector<std::string>& children = entries_[folder].node.Children;
    children.reserve(children.size() + count);
  }
}

Tree Builder::Finish() {
  std::vector<SortKey> order;
  order.reserve(entries_.size());
  for (uint32_t i = 0; i < entries_.size(); i++) order.emplace_back(entries_[i].node.ID, i);
  SortByID(order);
  Tree t;
  Access::Data& d = Access::Mut(t);
  // The nodes are put in ID order where they are, each moved once along the cycles of the
  // permutation: no second list of nodes is held beside them. The sort keys' views of the IDs
  // are not read after the sort.
  const auto n = static_cast<uint32_t>(entries_.size());
  std::vector<uint32_t> number(n);  // a node's place in ID order, by the number Append gave it
  for (uint32_t k = 0; k < n; k++) number[order[k].at] = k;
  std::vector<bool> done(n);
  for (uint32_t start = 0; start < n; start++) {
    if (done[start] || order[start].at == start) continue;
    StoredNode held = std::move(entries_[start]);
    uint32_t k = start;
    while (order[k].at != start) {
      entries_[k] = std::move(entries_[order[k].at]);
      done[k] = true;
      k = order[k].at;
    }
    entries_[k] = std::move(held);
    done[k] = true;
  }
  for (StoredNode& e : entries_)
    if (e.parent != kNoNode) e.parent = number[e.parent];
  d.nodes = std::move(entries_);
  d.order.resize(n);
  d.keys.resize(n);
  for (uint32_t k = 0; k < n; k++) {
    d.order[k] = k;
    d.keys[k] = order[k].prefix;
  }
  *this = Builder();
  return t;
}

}  // namespace vn::tree
