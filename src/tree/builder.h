// Making a large tree in one go, as the mapping from a browser's nodes does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/text_index.h"
#include "tree/tree.h"

namespace vn::tree {

// Makes a tree from nodes given parents first, each as the last child of its folder: what
// Tree::Add with a position past the end does, node by node, without a search of the whole
// tree per node (the nodes are sorted by ID once, when the tree is made). Nodes are named by
// the numbers Append gives them; the roots are 0 to 3 in kRoots order.
class Builder {
 public:
  // When a taken ID is found.
  enum class IDCheck : uint8_t {
    kAtOnce,  // Append refuses the node
    // Append takes the node, and FinishIfUnique finds that two share an ID: no index of the
    // IDs is kept, for nodes whose IDs rarely clash. The first call of Has indexes the IDs
    // appended so far, and Append refuses a taken ID from then on.
    kAtFinish,
  };
  // `expected`: about how many nodes will be appended (room is made for them at once).
  explicit Builder(size_t expected = 0, IDCheck check = IDCheck::kAtOnce);
  // Whether the ID names a root or a node appended.
  bool Has(std::string_view id);
  // Appends a childless node to the folder numbered `parent`, and gives its number. Bare
  // ErrInvalidTree, nothing added and the node left as it was, where Tree::Add refuses the
  // node (its ID taken among them, but for IDCheck::kAtFinish).
  Result<uint32_t> Append(uint32_t parent, Node&& node);
  // Makes room in the folder numbered `folder` for `count` more children (nothing for a number
  // that names no node).
  void ReserveChildren(uint32_t folder, size_t count);
  // The tree; the builder starts again from the four roots. Only where no ID can be taken
  // twice (IDCheck::kAtOnce).
  Tree Finish();
  // The tree, or nothing where two nodes appended share an ID (IDCheck::kAtFinish); the builder
  // starts again from the four roots either way.
  std::optional<Tree> FinishIfUnique();

 private:
  // Indexes the entries appended since the last time; notes a clash among them.
  void IndexAppended();
  // The tree from the entries, and whether two of them share an ID.
  Tree Make(bool& clash);

  // Reads an entry's ID by its number, for the index.
  auto IDOf() const {
    return [this](uint32_t at) -> std::string_view { return entries_[at].node.ID; };
  }

  // The nodes in the order appended, each with its parent's number (kNoNode for a root): the
  // tree's own node list, in this order, once Finish has numbered them by ID.
  std::vector<StoredNode> entries_;
  // The entries' numbers by ID: those below indexed_.
  TextIndex ids_;
  size_t indexed_ = 0;
  bool at_once_ = true;  // Append checks the ID (entries are indexed as they come)
  bool clash_ = false;   // two entries indexed share an ID
};

}  // namespace vn::tree
