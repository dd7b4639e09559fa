// Helpers shared by the files of the tree package; not part of its interface.
#pragma once

#include <algorithm>

#include "tree/tree.h"

namespace vn::tree {

// Access to a tree's contents for Diff, Merge, the builder and the JSON form, without copying
// nodes.
struct Access {
  using Data = Tree::Data;
  static const Data& Of(const Tree& t) { return *t.d_; }
  // The mutable form unshares the tree's contents first.
  static Data& Mut(Tree& t) { return t.Mut(); }
};

// For walks over a tree's nodes in ID order (Data::order), which is not their order in memory:
// asks for the node a few places after place k, and for the texts of one nearer, to be fetched
// meanwhile. Always inlined: the compiler takes a call of it for one without effect and drops it.
[[gnu::always_inline]] inline void PrefetchAhead(const Access::Data& d, size_t k) {
  constexpr size_t kNode = 12, kTexts = 6;
  if (k + kNode < d.order.size()) {
    // A stored node spans three cache lines.
    const char* at = reinterpret_cast<const char*>(&d.nodes[d.order[k + kNode]]);
    for (size_t line = 0; line < sizeof(StoredNode); line += 64) __builtin_prefetch(at + line);
  }
  if (k + kTexts < d.order.size()) {
    const Node& n = d.nodes[d.order[k + kTexts]].node;
    __builtin_prefetch(n.ID.data());
    __builtin_prefetch(n.Title.data());
    __builtin_prefetch(n.URL.data());
  }
}

// Eight bytes of an ID from `from` on as a big-endian number, zeros past its end.
inline uint64_t IDBytes(std::string_view id, size_t from) {
  uint64_t k = 0;
  for (size_t i = from; i < from + 8; i++) k = k << 8 | (i < id.size() ? static_cast<uint8_t>(id[i]) : 0);
  return k;
}

// An ID's first eight bytes as a number (IDBytes): ordering by this number, then by the ID
// itself, is ordering by the ID.
inline uint64_t IDKey(std::string_view id) { return IDBytes(id, 0); }

// An ID's bytes 8 to 15 as a number (IDBytes).
inline uint64_t IDTail(std::string_view id) { return IDBytes(id, 8); }

// An ID's length where it is at most sixteen bytes, else 17: IDs of at most sixteen bytes with
// the same IDKey and IDTail sort by this length (the shorter one is a prefix of the other), and
// are equal where it is equal too.
inline uint8_t IDLength(std::string_view id) { return static_cast<uint8_t>(std::min<size_t>(id.size(), 17)); }

bool ValidKind(Kind kind);
// A bookmark needs a URL; every other kind must have none.
bool URLFits(Kind kind, std::string_view url);

}  // namespace vn::tree
