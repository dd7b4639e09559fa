// Making a large tree in one go, as the mapping from a browser's nodes does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "tree/tree.h"

namespace vn::tree {

// Makes a tree from nodes given parents first, each as the last child of its folder: what
// Tree::Add with a position past the end does, node by node, without a search of the whole
// tree per node (the nodes are sorted by ID once, when the tree is made). Nodes are named by
// the numbers Append gives them; the roots are 0 to 3 in kRoots order.
class Builder {
 public:
  // `expected`: about how many nodes will be appended (room is made for them at once).
  explicit Builder(size_t expected = 0);
  // Whether the ID names a root or a node appended.
  bool Has(std::string_view id) const;
  // Appends a childless node to the folder numbered `parent`, and gives its number. Bare
  // ErrInvalidTree, nothing added and the node left as it was, where Tree::Add refuses the
  // node (its ID taken among them).
  Result<uint32_t> Append(uint32_t parent, Node&& node);
  // Makes room in the folder numbered `folder` for `count` more children (nothing for a number
  // that names no node).
  void ReserveChildren(uint32_t folder, size_t count);
  // The tree; the builder starts again from the four roots.
  Tree Finish();

 private:
  // An entry's number plus one (0: empty), and the upper half of its ID's hash, so that a probe
  // reads an entry's ID only when the hashes agree.
  struct IDSlot {
    uint32_t at = 0;
    uint32_t tag = 0;
  };
  static size_t HashOf(std::string_view id) { return std::hash<std::string_view>{}(id); }
  // The slot where the ID is, or the empty slot where it would go.
  size_t Slot(std::string_view id, size_t hash) const;
  void Grow();

  // The nodes in the order appended, each with its parent's number (kNoNode for a root): the
  // tree's own node list once Finish has put them in ID order.
  std::vector<StoredNode> entries_;
  // The IDs by hash, open addressing; at most half of the slots are taken.
  std::vector<IDSlot> slots_;
};

}  // namespace vn::tree
