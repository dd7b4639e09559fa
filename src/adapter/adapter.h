// The mapping between a browser's bookmark list and the synced bookmark tree, both ways:
// ToTree turns the browser's nodes into a tree (choosing each node's sync ID), Plan turns a
// target tree into the browser operations that make the browser equal it.
//
// Browser lists come from files on disk, so nothing here recurses over their depth and every
// walk copes with repeated IDs and parent cycles.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "adapter/browser.h"
#include "base/text_index.h"
#include "tree/tree.h"

namespace vn::adapter {

// The browser's root folders carry these roles; their content goes under the tree's roots of
// the same names, in this order.
inline constexpr std::string_view kRoleToolbar = "toolbar";
inline constexpr std::string_view kRoleMenu = "menu";
inline constexpr std::string_view kRoleOther = "other";
inline constexpr std::string_view kRoleMobile = "mobile";

// A folder created earlier in the same plan is named "new:" and its sync ID.
inline constexpr std::string_view kNewPrefix = "new:";
std::string NewName(std::string_view syncID);

// A "folder" or "separator" type gives that kind; any other type is a bookmark when the node
// has a URL and a folder when it has none.
tree::Kind KindOf(const BrowserNode& n);
// The browser type for a tree kind: "folder", "separator", or "bookmark".
std::string_view TypeOf(tree::Kind kind);
// The node itself cannot be changed: it is marked unmodifiable or its URL begins with "place:".
bool ForeignSelf(const BrowserNode& n);

// Hashes texts and views alike, so lookups by view need no copy.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <class V>
using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;
using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

// The index of one browser list.
struct Browser {
  // The first node of each ID, in list order (later nodes of a repeated ID are ignored
  // everywhere).
  std::vector<const BrowserNode*> nodes;
  // Those nodes by ID: their numbers in the list.
  TextIndex ids;
  // A folder's children in ascending Index order, from every node without a role and with a
  // parent, foreign ones included (keyed by views of the parent IDs the nodes hold).
  std::unordered_map<std::string_view, std::vector<const BrowserNode*>> kids;
  // Role to the ID of the root folder that carries it (the first one).
  std::map<std::string, std::string, std::less<>> roots;
  // Nodes without a role that are foreign themselves or lie inside a foreign folder. Neither
  // they nor anything inside them is put into the tree or changed by a plan.
  TextSet foreign;

  // The list the index is of: a node's place in it numbers the node.
  const BrowserNode* first = nullptr;
  size_t count = 0;
  size_t Number(const BrowserNode* n) const { return static_cast<size_t>(n - first); }

  // MappedIDs of the mapping KeepMappedIDs was given, for the calls that follow it.
  const Mapping* mapped_of = nullptr;
  std::vector<const std::string*> mapped;

  const BrowserNode* Find(std::string_view id) const;
  bool Foreign(std::string_view id) const { return !foreign.empty() && foreign.contains(id); }
  // Present, without a role and not foreign.
  bool Ordinary(std::string_view id) const;
};

// Builds the index. The nodes must outlive it.
Browser Index(const std::vector<BrowserNode>& nodes);

// The sync ID the mapping gives each node of the index, by the node's Number: null for a
// node the mapping lacks and for the later nodes of a repeated ID. The mapping must outlive
// the list.
std::vector<const std::string*> MappedIDs(const Browser& b, const Mapping& mapping);
// Keeps MappedIDs of the mapping in the index: ToTree and InMapping with that mapping use them
// instead of finding them again. The mapping must outlive the index, unchanged.
void KeepMappedIDs(Browser& b, const Mapping& mapping);

// Whether the mapping holds each node's ID, by the node's Number (the later nodes of a repeated
// ID answer as the first).
std::vector<bool> InMapping(const Browser& b, const Mapping& mapping);

struct ToTreeResult {
  tree::Tree Tree;
  adapter::Mapping Mapping;             // browser ID to sync ID of every node placed in the tree
  std::vector<std::string> Suppressed;  // browser IDs left out because the reference deleted them
  // Every node placed took its sync ID from the mapping and nothing came from the reference
  // (no match, no fresh ID, no suppression, no refusal, no content of a root the browser
  // lacks): the same nodes and mapping give this tree against any reference whose roots the
  // browser lacks are empty too.
  bool FromMapping = true;
  // The roots the browser lacks, whose content (if any) was copied from the reference.
  std::vector<std::string> Copied;
  // The tree is the browser exactly: FromMapping, every ordinary node of the browser (present,
  // without a role, not foreign) is placed, and every title and URL is as the browser has it.
  // A plan towards this tree (with no options) has nothing to do.
  bool Exact = false;
  // Asked for (leave_same_mapping): the mapping is the one given, entry for entry, and Mapping
  // was left empty rather than made as a copy of it.
  bool same_mapping = false;
};

// The browser's nodes as a tree. Each node keeps the sync ID the mapping gives it, else takes
// the ID of an equal unclaimed node in the same folder of the reference tree, else a fresh
// one; a node that a tombstone of the reference shows deleted after it was added is left out.
// A root the browser lacks keeps the reference's content. Titles and URLs are made valid UTF-8.
ToTreeResult ToTree(const std::vector<BrowserNode>& nodes, const Mapping& mapping, const tree::Tree& reference);
// The same from the index of the browser's nodes. With `leave_same_mapping`, a resulting mapping
// equal to the one given is not made (same_mapping).
ToTreeResult ToTree(const Browser& b, const Mapping& mapping, const tree::Tree& reference,
                    bool leave_same_mapping = false);

// Whether removing `removed` of `total` bookmarks is a mass removal: more than 50, or more than
// a tenth of at least 20.
bool MassRemoval(int64_t removed, int64_t total);

// What a plan must leave as the user made it (a plan written in batches, re-planned after the
// user edited the browser between them).
struct PlanOptions {
  // Browser nodes that are neither moved, changed nor removed; a folder holding one is not
  // removed either. The other nodes are ordered among themselves around them.
  TextSet frozen;
  // Tree nodes that are not created, nor anything the target holds inside them.
  TextSet skip;
};

// The operations, in order, that make the browser's nodes equal the target tree: creates,
// updates and moves in tree order, then removals in ascending browser-ID order. Every position
// is valid when its operation is applied after the ones before it. Only nodes out of order
// move: in each folder the longest run of nodes already in the target's order stays, and
// foreign and unmapped nodes keep their places among them. A title or URL that the tree holds
// in another form (made valid UTF-8) is written back. Foreign nodes and roots the browser
// lacks are left alone.
PlanResult Plan(const std::vector<BrowserNode>& nodes, const Mapping& mapping, const tree::Tree& target,
                const PlanOptions& options = {});
// The same from the index of the browser's nodes.
PlanResult Plan(const Browser& b, const Mapping& mapping, const tree::Tree& target, const PlanOptions& options = {});

// Bookmarks at and below a node of the index: 1 for a bookmark, else the sum over its children.
int64_t CountBookmarks(const Browser& b, std::string_view id);

}  // namespace vn::adapter
