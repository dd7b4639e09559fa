// Small builders for browser lists and trees, a canonical text of a tree, and a browser that
// carries out planned operations strictly (every position, folder and node must be valid).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "adapter/adapter.h"
#include "tree/tree.h"

namespace vn::adapter {

inline void PrintTo(const Op& op, std::ostream* os) {
  *os << "{" << op.Kind << " sync=" << op.SyncID << " browser=" << op.BrowserID << " parent=" << op.ParentID
      << " index=" << op.Index << " type=" << op.Type << " title=\"" << op.Title << "\" url=" << op.URL << "}";
}

}  // namespace vn::adapter

namespace vn::adapter::testing {

inline BrowserNode Root(std::string id, std::string role) {
  BrowserNode n;
  n.ID = std::move(id);
  n.Type = "folder";
  n.Role = std::move(role);
  return n;
}

inline BrowserNode Folder(std::string id, std::string parent, int64_t index, std::string title) {
  BrowserNode n;
  n.ID = std::move(id);
  n.ParentID = std::move(parent);
  n.Index = index;
  n.Type = "folder";
  n.Title = std::move(title);
  return n;
}

inline BrowserNode Bookmark(std::string id, std::string parent, int64_t index, std::string title, std::string url) {
  BrowserNode n;
  n.ID = std::move(id);
  n.ParentID = std::move(parent);
  n.Index = index;
  n.Type = "bookmark";
  n.Title = std::move(title);
  n.URL = std::move(url);
  return n;
}

inline BrowserNode Sep(std::string id, std::string parent, int64_t index) {
  BrowserNode n;
  n.ID = std::move(id);
  n.ParentID = std::move(parent);
  n.Index = index;
  n.Type = "separator";
  return n;
}

inline BrowserNode Locked(BrowserNode n) {
  n.Unmodifiable = true;
  return n;
}

// One node to add to a tree: parent, ID, kind, title, URL.
struct TN {
  std::string parent, id;
  tree::Kind kind;
  std::string title, url;
};

// A tree from nodes listed parents first, each appended to its parent.
inline tree::Tree MakeTree(const std::vector<TN>& nodes) {
  tree::Tree t;
  for (const TN& n : nodes) {
    EXPECT_FALSE(t.Add(n.parent, int64_t{1} << 30, tree::Node{n.id, n.kind, n.title, n.url, {}})) << n.id;
  }
  return t;
}

// Nodes, kinds, titles, URLs and children order of a tree, one root per line; tombstones are
// left out. Two trees with the same text hold the same nodes in the same places.
inline std::string Render(const tree::Tree& t) {
  std::string out;
  for (std::string_view root : tree::kRoots) {
    out += root;
    out += ":";
    struct Item {
      std::string id;
      int depth;
    };
    std::vector<Item> stack;
    auto push = [&](const std::string& id, int depth) {
      auto n = t.Get(id);
      for (auto it = n->Children.rbegin(); it != n->Children.rend(); ++it) stack.push_back({*it, depth});
    };
    push(std::string(root), 1);
    while (!stack.empty()) {
      Item it = stack.back();
      stack.pop_back();
      auto n = t.Get(it.id);
      out += "\n" + std::string(static_cast<size_t>(it.depth) * 2, ' ') + it.id + " " + std::string(TypeOf(n->Kind)) +
             " \"" + n->Title + "\"";
      if (!n->URL.empty()) out += " <" + n->URL + ">";
      if (n->Kind == tree::Kind::Folder) push(it.id, it.depth + 1);
    }
    out += "\n";
  }
  return out;
}

// A browser that holds its nodes as folders with ordered children and carries out planned
// operations the way a browser's bookmark API would, refusing anything a browser would refuse
// and anything the plan must never do (touch a root or a foreign node, use a position past the
// end of a folder). New nodes get IDs "sim#1", "sim#2", ...
class SimBrowser {
 public:
  explicit SimBrowser(const std::vector<BrowserNode>& nodes) {
    Browser b = Index(nodes);
    for (const BrowserNode& n : nodes) {
      if (!nodes_.emplace(n.ID, n).second) continue;
    }
    for (const auto& [parent, list] : b.kids)
      for (const BrowserNode* n : list) children_[std::string(parent)].push_back(n->ID);
    for (const auto& [id, n] : nodes_) foreign_[id] = b.Foreign(id);
  }

  // Carries out the operations in order; fails the test at the first invalid one. Returns the
  // number of bookmarks the removals took out.
  int64_t Apply(const std::vector<Op>& ops, Mapping& mapping) {
    int64_t removed = 0;
    for (size_t i = 0; i < ops.size(); ++i) {
      const Op& op = ops[i];
      SCOPED_TRACE("op " + std::to_string(i) + " " + op.Kind + " " + op.BrowserID + " " + op.SyncID);
      if (op.Kind == "create") {
        std::string parent = Resolve(op.ParentID);
        if (!IsFolder(parent)) {
          ADD_FAILURE() << "create into " << op.ParentID;
          return removed;
        }
        auto& list = children_[parent];
        if (op.Index < 0 || op.Index > static_cast<int64_t>(list.size())) {
          ADD_FAILURE() << "create at " << op.Index << " of " << list.size();
          return removed;
        }
        std::string id = "sim#" + std::to_string(++counter_);
        BrowserNode n;
        n.ID = id;
        n.ParentID = parent;
        n.Type = op.Type;
        n.Title = op.Title;
        if (op.Type == "bookmark") n.URL = op.URL;
        nodes_[id] = n;
        foreign_[id] = false;
        list.insert(list.begin() + op.Index, id);
        created_["new:" + op.SyncID] = id;
        mapping[id] = op.SyncID;
      } else if (op.Kind == "update") {
        if (!Changeable(op.BrowserID)) return removed;
        BrowserNode& n = nodes_[op.BrowserID];
        n.Title = op.Title;
        if (!op.URL.empty() && KindOf(n) == tree::Kind::Bookmark) n.URL = op.URL;
      } else if (op.Kind == "move") {
        if (!Changeable(op.BrowserID)) return removed;
        std::string parent = Resolve(op.ParentID);
        if (!IsFolder(parent)) {
          ADD_FAILURE() << "move into " << op.ParentID;
          return removed;
        }
        for (std::string up = parent; !up.empty(); up = nodes_[up].ParentID) {
          if (up == op.BrowserID) {
            ADD_FAILURE() << "move into own subtree";
            return removed;
          }
        }
        BrowserNode& n = nodes_[op.BrowserID];
        std::erase(children_[n.ParentID], op.BrowserID);
        auto& list = children_[parent];
        if (op.Index < 0 || op.Index > static_cast<int64_t>(list.size())) {
          ADD_FAILURE() << "move to " << op.Index << " of " << list.size();
          return removed;
        }
        list.insert(list.begin() + op.Index, op.BrowserID);
        n.ParentID = parent;
      } else if (op.Kind == "remove") {
        if (!Changeable(op.BrowserID)) return removed;
        std::erase(children_[nodes_[op.BrowserID].ParentID], op.BrowserID);
        std::vector<std::string> stack{op.BrowserID};
        while (!stack.empty()) {
          std::string id = stack.back();
          stack.pop_back();
          if (KindOf(nodes_[id]) == tree::Kind::Bookmark) ++removed;
          for (const std::string& c : children_[id]) stack.push_back(c);
          children_.erase(id);
          nodes_.erase(id);
          mapping.erase(id);
        }
      } else {
        ADD_FAILURE() << "unknown op " << op.Kind;
        return removed;
      }
    }
    return removed;
  }

  // The node list as the browser would give it now.
  std::vector<BrowserNode> Nodes() const {
    std::vector<BrowserNode> out;
    for (const auto& [id, n] : nodes_) {
      if (n.Role.empty() && !n.ParentID.empty()) continue;
      out.push_back(n);
    }
    for (const auto& [parent, list] : children_) {
      for (size_t i = 0; i < list.size(); ++i) {
        BrowserNode n = nodes_.at(list[i]);
        n.Index = static_cast<int64_t>(i);
        out.push_back(n);
      }
    }
    return out;
  }

  bool Has(const std::string& id) const { return nodes_.contains(id); }
  const BrowserNode& Node(const std::string& id) const { return nodes_.at(id); }
  std::vector<std::string> Children(const std::string& id) const {
    auto it = children_.find(id);
    return it == children_.end() ? std::vector<std::string>{} : it->second;
  }

 private:
  std::string Resolve(const std::string& id) const {
    auto it = created_.find(id);
    return it == created_.end() ? id : it->second;
  }

  bool IsFolder(const std::string& id) const {
    auto it = nodes_.find(id);
    return it != nodes_.end() && (!it->second.Role.empty() || KindOf(it->second) == tree::Kind::Folder) &&
           !foreign_.at(id);
  }

  bool Changeable(const std::string& id) {
    auto it = nodes_.find(id);
    if (it == nodes_.end()) {
      ADD_FAILURE() << "no node " << id;
      return false;
    }
    if (!it->second.Role.empty()) {
      ADD_FAILURE() << "root changed " << id;
      return false;
    }
    if (foreign_.at(id)) {
      ADD_FAILURE() << "foreign node changed " << id;
      return false;
    }
    return true;
  }

  std::map<std::string, BrowserNode> nodes_;
  std::map<std::string, std::vector<std::string>> children_;
  std::map<std::string, bool> foreign_;
  std::map<std::string, std::string> created_;
  int counter_ = 0;
};

}  // namespace vn::adapter::testing
