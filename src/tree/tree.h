// The bookmark tree the account syncs: folders, bookmarks and separators under four fixed
// root folders, plus tombstones of deleted nodes. A tree is a plain value; it is compared and
// patched through a Change (Diff/Apply) and combined three ways with Merge.
//
// Trees arrive from other devices, so nothing here recurses over the tree's depth: every walk
// keeps its own stack.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json/json.h"
#include "base/random.h"

namespace vn::tree {

// The one error of this package, bare or wrapped with the node concerned.
inline const Sentinel ErrInvalidTree{"tree: invalid tree"};

enum class Kind : uint8_t { Folder = 1, Bookmark = 2, Separator = 3 };

using Hash = std::array<uint8_t, 32>;

struct Node {
  std::string ID;
  tree::Kind Kind{};
  std::string Title;
  std::string URL;                    // non-empty exactly for bookmarks
  std::vector<std::string> Children;  // display order; folders only

  // The form inside a change; a tree document writes its nodes in a shorter form.
  static constexpr auto kJsonFields = std::make_tuple(
      json::Field("ID", &Node::ID), json::Field("Kind", &Node::Kind), json::Field("Title", &Node::Title),
      json::Field("URL", &Node::URL), json::Field("Children", &Node::Children));
  friend bool operator==(const Node&, const Node&) = default;
};

struct Tombstone {
  Hash Fingerprint{};
  int64_t DeletedAt = 0;  // Unix milliseconds

  static constexpr auto kJsonFields = std::make_tuple(json::Field("Fingerprint", &Tombstone::Fingerprint),
                                                      json::Field("DeletedAt", &Tombstone::DeletedAt));
  friend bool operator==(const Tombstone&, const Tombstone&) = default;
};

// The roots in the order Validate and Merge walk them.
inline constexpr std::array<std::string_view, 4> kRoots = {"toolbar", "menu", "other", "mobile"};
bool IsRoot(std::string_view id);

// A new random node ID: 16 characters of RFC 4648 Base32 (A-Z, 2-7).
std::string NewID(RandomSource& random = SystemRandom());

// SHA-256 over the kind byte and the URL (bookmarks) or the title (every other kind).
Hash Fingerprint(Kind kind, std::string_view title, std::string_view url);

struct Change;

// How a tree keeps a node: with the number of its parent in the same tree, kNoNode for a root
// (an empty ID is a name like any other here: a document may hold a folder with the empty ID).
inline constexpr uint32_t kNoNode = UINT32_MAX;
struct StoredNode {
  Node node;
  uint32_t parent = kNoNode;
};
using TombMap = std::map<std::string, Tombstone, std::less<>>;

class Tree {
 public:
  // The same as New(): the four empty roots.
  Tree();

  // Number of nodes, roots not counted.
  size_t Len() const { return d_->order.size() - kRoots.size(); }
  // Every node ID, roots included, ascending by byte value.
  std::vector<std::string> IDs() const;
  // A copy of the node, or nothing.
  std::optional<Node> Get(std::string_view id) const;
  // The node itself, or null; valid until the tree changes.
  const Node* Find(std::string_view id) const;
  // Calls f with every node, roots included, ascending by ID.
  template <class F>
  void EachNode(F&& f) const {
    for (uint32_t i : d_->order) f(d_->nodes[i].node);
  }
  // The same in no set order (the order the nodes lie in memory), for walks where the order
  // does not matter: faster on a large tree.
  template <class F>
  void EachNodeUnordered(F&& f) const {
    for (const StoredNode& n : d_->nodes) f(n.node);
  }
  // The parent's ID; empty for a root or an unknown ID (and for a child of a folder whose ID is
  // empty).
  std::string Parent(std::string_view id) const;
  const TombMap& Tombs() const { return d_->tombs; }
  // Copies share their contents until one of them changes, so a copy costs no more than the
  // change that follows it. (Moving a tree copies it that way too.)
  Tree Clone() const { return *this; }
  Tree(const Tree&) = default;
  Tree& operator=(const Tree&) = default;

  // Adds a childless node under a folder at position `at` (below 0: first; past the end:
  // last). Bare ErrInvalidTree, tree unchanged, when the ID is empty or taken, the parent is
  // not a folder, the kind is unknown, the URL does not fit the kind, or the node has children.
  Error Add(std::string_view parent, int64_t at, const Node& node);
  // The same, taking the node's strings.
  Error Add(std::string_view parent, int64_t at, Node&& node);
  // Retitles a non-root node and sets its URL when the URL fits its kind; false (and no
  // change) otherwise.
  bool Update(std::string_view id, std::string_view title, std::string_view url);
  // Whether a tombstone with this fingerprint was made at or after `added` (Unix ms).
  bool Suppressed(Kind kind, std::string_view title, std::string_view url, int64_t added) const;
  // Checks every invariant; errors wrap ErrInvalidTree.
  Error Validate() const;

  // The JSON document: {"nodes":[...sorted by ID...],"tombs":{...}}.
  std::string MarshalJSON() const;
  // Replaces the contents only when the text is a valid tree.
  Error UnmarshalJSON(std::string_view json);
  // The same forms for records that hold a tree.
  Error ToJson(json::Writer& w) const;
  Error FromJson(std::string_view json);

  // All or nothing: on success the tree is the change's target, on error it is unchanged.
  Error Apply(const Change& change);

  friend bool operator==(const Tree& a, const Tree& b) {
    return a.d_ == b.d_ || (SameNodes(a, b) && a.d_->tombs == b.d_->tombs);
  }
  // Whether two trees hold the same nodes, each under the same parent (tombstones aside). Copies
  // that share their contents answer at once.
  friend bool SameNodes(const Tree& a, const Tree& b);

 private:
  friend struct Access;
  // The nodes in one list, each numbered by its place there (numbers stay while nodes are
  // added; a change that deletes numbers them again), with a list of the numbers ascending by
  // ID and, beside it, each ID's first sixteen bytes as two numbers and its length: a search
  // or a walk by ID reads the IDs themselves only where both are longer than sixteen bytes and
  // agree in those.
  struct Data {
    std::vector<StoredNode> nodes;
    std::vector<uint32_t> order;
    std::vector<uint64_t> keys;     // keys[k] belongs to nodes[order[k]]: bytes 0 to 7 (IDKey)
    std::vector<uint64_t> tails;    // bytes 8 to 15 (IDTail)
    std::vector<uint8_t> lengths;   // IDLength
    std::vector<tree::Kind> kinds;  // the node's kind, for walks that need nothing else of it
    TombMap tombs;

    // The node's number, or kNoNode.
    uint32_t Find(std::string_view id) const;
    // The ID at place k of the order.
    std::string_view IDAt(size_t k) const { return nodes[order[k]].node.ID; }
    // The ID at place k of the order against the one at place j of other's: below, at or above
    // zero as it sorts before, equals or sorts after it.
    int CompareAt(size_t k, const Data& other, size_t j) const {
      if (keys[k] != other.keys[j]) return keys[k] < other.keys[j] ? -1 : 1;
      if (tails[k] != other.tails[j]) return tails[k] < other.tails[j] ? -1 : 1;
      const int a = lengths[k], b = other.lengths[j];
      if (a <= 16 || b <= 16) return a - b;
      return IDAt(k).compare(other.IDAt(j));
    }
    // Moves `at` (a place in the order) to the first ID not below the one at place k of
    // other's order; whether it is that ID.
    bool SeekTo(size_t& at, const Data& other, size_t k) const {
      int cmp = 1;
      while (at < order.size() && (cmp = CompareAt(at, other, k)) < 0) at++;
      return at < order.size() && cmp == 0;
    }
    // Sets what the lists beside the order hold at place k from the node there.
    void SetKeyAt(size_t k);
    // Puts node `number` at place k of the order, the lists beside it set from the node.
    void InsertAt(size_t k, uint32_t number);
    // The parent's ID; empty for a root.
    std::string_view ParentID(const StoredNode& n) const {
      return n.parent == kNoNode ? std::string_view() : std::string_view(nodes[n.parent].node.ID);
    }
    // Numbers the nodes again in ID order (their IDs must differ) and makes order and keys.
    void Renumber();
  };
  // The contents for changing them: a copy of their own first when they are shared.
  Data& Mut();
  std::shared_ptr<Data> d_;  // never null
};

Tree New();

// The difference between two trees. JSON member names: "add", "update", "children",
// "delete", "tombs", "untomb", each left out when empty.
struct Change {
  std::vector<Node> Add;                                     // new nodes, without children
  std::vector<Node> Update;                                  // nodes whose title or URL changed, without children
  std::map<std::string, std::vector<std::string>> Children;  // folder -> complete new list
  std::vector<std::string> Delete;
  std::map<std::string, Tombstone> Tombs;  // new or changed tombstones
  std::vector<std::string> Untomb;         // tombstone keys that are gone

  bool Empty() const;
  std::string MarshalJSON() const;
  Error UnmarshalJSON(std::string_view json);
  Error ToJson(json::Writer& w) const;
  Error FromJson(std::string_view json);

  friend bool operator==(const Change&, const Change&) = default;
};

// The change that turns `from` into `to`. Add, Update, Delete and Untomb come sorted.
Change Diff(const Tree& from, const Tree& to);

// Whether, for two valid trees and c = Diff(from, to), from.Apply(c) certainly succeeds and
// gives `to`: no node keeps its ID with another kind (a change cannot carry one), no root is
// updated, no node Apply refuses is added (empty ID, unknown kind). False decides nothing.
bool Reaches(const Tree& from, const Change& c, const Tree& to);

// Bookmarks of `base` that `local` lacks while `remote` still has them (by ID; the kind in
// `base` counts).
int64_t LostBookmarks(const Tree& base, const Tree& local, const Tree& remote);

// Nodes that have a parent in both trees and a different one in each.
int64_t Moved(const Tree& from, const Tree& to);

// The nodes Diff(from, to) adds, updates and deletes and those Moved counts, in one walk and
// without making the change.
int64_t ChangedNodes(const Tree& from, const Tree& to);

bool SameNodes(const Tree& a, const Tree& b);

// What a merge had to decide. JSON: {"ID":..., "Reason":...}.
struct Conflict {
  std::string ID;
  std::string Reason;

  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("ID", &Conflict::ID), json::Field("Reason", &Conflict::Reason));

  friend bool operator==(const Conflict&, const Conflict&) = default;
};

// One side deleted the node, the other kept or edited it, and it survives (also a deleted
// folder brought back because a surviving node lies in it).
inline constexpr std::string_view kReasonEditBeatsDelete = "edit-beats-delete";
// Both sides moved the node to different folders.
inline constexpr std::string_view kReasonParent = "parent";
// The merged parents formed a cycle, broken at this node.
inline constexpr std::string_view kReasonCycle = "cycle";
// Both sides changed the title differently; the remote title was kept.
inline constexpr std::string_view kReasonTitle = "title";
// Both sides changed the URL differently; the remote URL was kept.
inline constexpr std::string_view kReasonURL = "url";
// The sides disagreed on the node's kind and the merged fields did not fit together: either
// the node took one side's whole version, or it could not be kept at all; or the node lay in
// a folder that did not stay a folder and was moved to the end of "other" with everything
// below it.
inline constexpr std::string_view kReasonKind = "kind";

struct MergeResult {
  Tree Result;
  std::vector<Conflict> Conflicts;
};

// Three-way merge of base, local and remote. Never fails; the result is always valid.
MergeResult Merge(const Tree& base, const Tree& local, const Tree& remote);

}  // namespace vn::tree
