#include "tree/builder.h"

#include <algorithm>
#include <utility>

#include "tree/internal.h"

namespace vn::tree {

namespace {

// A node's place in ID order: the ID's first sixteen bytes as two numbers and its length decide
// every comparison but those of two long IDs alike in those bytes, without reading the IDs.
struct SortKey {
  uint64_t prefix = 0;
  uint64_t tail = 0;
  uint32_t at = 0;
  uint8_t length = 0;
  Kind kind{};  // carried along for the tree's list of kinds

  SortKey() = default;
  SortKey(const Node& n, uint32_t i)
      : prefix(IDKey(n.ID)), tail(IDTail(n.ID)), at(i), length(IDLength(n.ID)), kind(n.Kind) {}
};

// Sorts the keys into ID order (`id` gives the ID of a key's node): by their prefixes a radix
// sort, sixteen bits a pass, then each run of equal prefixes by the rest (rare: IDs are random
// past a few characters).
template <class IDOf>
void SortByID(std::vector<SortKey>& keys, IDOf id) {
  auto less = [&id](const SortKey& a, const SortKey& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    if (a.tail != b.tail) return a.tail < b.tail;
    if (a.length <= 16 || b.length <= 16) return a.length < b.length;
    return id(a.at) < id(b.at);
  };
  if (keys.size() < 1024) {
    std::sort(keys.begin(), keys.end(), less);
    return;
  }
  std::vector<SortKey> other(keys.size());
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
    if (j - i > 1) std::sort(keys.begin() + static_cast<ptrdiff_t>(i), keys.begin() + static_cast<ptrdiff_t>(j), less);
    i = j;
  }
}

}  // namespace

Builder::Builder(size_t expected, IDCheck check) : at_once_(check == IDCheck::kAtOnce) {
  entries_.reserve(expected + kRoots.size());
  for (std::string_view r : kRoots) {
    StoredNode& e = entries_.emplace_back();
    e.node.ID = std::string(r);
    e.node.Kind = Kind::Folder;
  }
  if (at_once_) IndexAppended();
}

void Builder::IndexAppended() {
  ids_.Reserve(std::max(entries_.capacity(), entries_.size()));
  for (; indexed_ < entries_.size(); indexed_++)
    if (!ids_.Insert(static_cast<uint32_t>(indexed_), IDOf()).second) clash_ = true;
}

bool Builder::Has(std::string_view id) {
  if (!at_once_) {
    IndexAppended();
    at_once_ = true;
  }
  return ids_.Find(id, IDOf()) != TextIndex::kNone;
}

Result<uint32_t> Builder::Append(uint32_t parent, Node&& node) {
  if (node.ID.empty()) return Unexpected(Error(ErrInvalidTree));
  if (parent >= entries_.size() || entries_[parent].node.Kind != Kind::Folder) return Unexpected(Error(ErrInvalidTree));
  if (!ValidKind(node.Kind) || !URLFits(node.Kind, node.URL) || !node.Children.empty())
    return Unexpected(Error(ErrInvalidTree));
  const auto at = static_cast<uint32_t>(entries_.size());
  entries_.emplace_back(std::move(node), parent);
  if (at_once_) {
    if (!ids_.Insert(at, IDOf()).second) {  // the ID is taken: the node goes back as it came
      node = std::move(entries_.back().node);
      entries_.pop_back();
      return Unexpected(Error(ErrInvalidTree));
    }
    indexed_ = entries_.size();
  }
  entries_[parent].node.Children.push_back(entries_[at].node.ID);
  return at;
}

void Builder::ReserveChildren(uint32_t folder, size_t count) {
  if (folder < entries_.size()) {
    std::vector<std::string>& children = entries_[folder].node.Children;
    children.reserve(children.size() + count);
  }
}

Tree Builder::Finish() {
  bool clash = false;
  return Make(clash);
}

std::optional<Tree> Builder::FinishIfUnique() {
  bool clash = false;
  Tree t = Make(clash);
  if (clash) return std::nullopt;
  return t;
}

Tree Builder::Make(bool& clash) {
  ids_.Clear();  // not needed past here: its room goes to the sort
  std::vector<SortKey> order;
  order.reserve(entries_.size());
  for (uint32_t i = 0; i < entries_.size(); i++) order.emplace_back(entries_[i].node, i);
  SortByID(order, IDOf());
  // Entries the index did not check: a repeated ID lies next to itself now.
  clash = clash_;
  if (indexed_ < entries_.size()) {
    for (size_t k = 1; k < order.size() && !clash; k++) {
      const SortKey& a = order[k - 1];
      const SortKey& b = order[k];
      clash = a.prefix == b.prefix && a.tail == b.tail && a.length == b.length &&
              (a.length <= 16 || entries_[a.at].node.ID == entries_[b.at].node.ID);
    }
  }
  Tree t;
  Access::Data& d = Access::Mut(t);
  // The nodes keep the numbers Append gave them, in the order they were made (folder by
  // folder, as their texts lie in memory): only the list of their numbers is in ID order.
  const auto n = static_cast<uint32_t>(entries_.size());
  d.nodes = std::move(entries_);
  d.order.resize(n);
  d.keys.resize(n);
  d.tails.resize(n);
  d.lengths.resize(n);
  d.kinds.resize(n);
  for (uint32_t k = 0; k < n; k++) {
    d.order[k] = order[k].at;
    d.keys[k] = order[k].prefix;
    d.tails[k] = order[k].tail;
    d.lengths[k] = order[k].length;
    d.kinds[k] = order[k].kind;
  }
  *this = Builder();
  return t;
}

}  // namespace vn::tree
