// Helpers shared by the files of the tree package; not part of its interface.
#pragma once

#include "tree/tree.h"

namespace vn::tree {

// Read access to a tree's maps for Diff, Merge and the JSON form, without copying nodes.
struct Access {
  static const NodeMap& Nodes(const Tree& t) { return t.d_->nodes; }
  // The mutable forms unshare the tree's contents first.
  static NodeMap& Nodes(Tree& t) { return t.Mut().nodes; }
  static TombMap& Tombs(Tree& t) { return t.Mut().tombs; }
};

bool ValidKind(Kind kind);
// A bookmark needs a URL; every other kind must have none.
bool URLFits(Kind kind, std::string_view url);

}  // namespace vn::tree
