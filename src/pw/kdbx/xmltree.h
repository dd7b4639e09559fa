// The XML document inside a KDBX file as a generic tree of elements: ParseXML reads it under
// fixed limits, the lookups and edits below are how groups, entries and the database read and
// change it, and WriteXML writes it back with the escaping and layout KeePass applications read.
//
// The tree keeps every element, attribute and text the package does not interpret, in document
// order, so that a database opened and saved again loses nothing it did not change. It drops
// comments, processing instructions, the XML declaration and document type declarations, and
// where text stood between the children of an element (an element's text is all its text
// pieces joined).
//
// Memory: an XmlTree owns all of its nodes (allocated in blocks and freed together when the
// tree goes) and all names. Element and attribute names are interned: up to kMaxInternedNames
// distinct names are stored once per tree and shared; later ones are stored per node. Nodes
// are referred to by plain pointers that stay valid for the tree's life; a node belongs to the
// tree that made it and may stand at most once in it. To put a node of another tree in this
// one, Clone it. The texts of all nodes are overwritten with zeros when the tree goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vn::pw::kdbx {

// The most elements a document may hold, unless a reader asks for fewer (tests and fuzz targets
// do).
inline constexpr size_t kMaxXMLElements = 8000000;
// The most elements open at once while parsing (the root is the first); the writer writes
// elements down to this depth below the root.
inline constexpr size_t kMaxXMLDepth = 256;
// The most distinct names a tree stores once and shares.
inline constexpr size_t kMaxInternedNames = 10000;

// One attribute as written: prefix ("" when none), local name and value (references
// resolved). Prefix and local name are stored by the tree.
struct XmlAttr {
  std::string_view prefix;
  std::string_view local;
  std::string value;

  // "prefix:local", or the local name alone when there is no prefix. Lookups by name compare
  // against this.
  std::string_view RawName() const;
};

// The text of an element. It reads as a string_view; what a parse read lies in its tree's
// storage, and whatever is assigned later is a copy of the text's own (overwritten with zeros
// when it is replaced or goes, as the tree's storage is when the tree goes).
class XmlText {
 public:
  XmlText() = default;
  XmlText(const XmlText& o) { assign(o.view()); }
  XmlText& operator=(const XmlText& o) {
    if (this != &o) assign(o.view());
    return *this;
  }
  XmlText& operator=(std::string_view s) {
    assign(s);
    return *this;
  }
  ~XmlText() { release(); }

  void assign(std::string_view s);
  void clear() { release(); }

  std::string_view view() const { return std::string_view(p_, n_); }
  operator std::string_view() const { return view(); }  // NOLINT: reads as the text
  std::string str() const { return std::string(view()); }
  const char* data() const { return p_; }
  size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }

  friend bool operator==(const XmlText& a, const XmlText& b) { return a.view() == b.view(); }
  friend bool operator==(const XmlText& a, std::string_view b) { return a.view() == b; }

 private:
  friend class XmlTree;
  friend class TreeBuilder;
  // Points at bytes the tree keeps.
  void borrow(std::string_view s);
  void release();

  const char* p_ = nullptr;
  uint32_t n_ = 0;
  bool owned_ = false;
};

// One element. Its name and attribute names belong to its tree; Children and Text are plain
// fields that callers may read and change (children only ever from the same tree).
class Node {
 public:
  Node() = default;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  // The qualified name exactly as written in the tag (no namespace processing).
  std::string_view Name() const;
  std::span<const XmlAttr> Attrs() const {
    return attrs_ ? std::span<const XmlAttr>(*attrs_) : std::span<const XmlAttr>();
  }

  std::vector<Node*> children;
  // Character data with references resolved and CDATA sections included. After parsing, an
  // element with children has an empty text or one with something other than white space.
  XmlText text;

  // Removes the first attribute of that qualified name, if any; the rest keep their order.
  void DelAttr(std::string_view name);
  // Inserts child just before the first existing child whose name is in names; at the end when
  // none is or names is empty.
  void InsertBefore(Node* child, std::initializer_list<std::string_view> names);
  // Removes the first occurrence of child (by identity); nothing when it is not a child.
  void RemoveChild(const Node* child);

 private:
  friend class XmlTree;
  friend class TreeBuilder;
  std::vector<XmlAttr>& MutableAttrs();

  // Kept small, as a large database has millions of elements: the name is the tree's copy (its
  // length stored just before it), and the attribute list exists only for elements with some.
  const char* name_ = nullptr;
  std::unique_ptr<std::vector<XmlAttr>> attrs_;
};

// Lookups. Each accepts an absent node and then finds nothing.
// The first child of exactly that name.
Node* Child(const Node* n, std::string_view name);
// That child's text, or "" when there is none.
std::string_view ChildText(const Node* n, std::string_view name);
// The children, or none.
std::span<Node* const> Kids(const Node* n);
// Child once per name from n; null as soon as a step finds nothing.
Node* Path(const Node* n, std::initializer_list<std::string_view> names);
// The value of the first attribute of that qualified name.
std::optional<std::string_view> Attr(const Node* n, std::string_view name);
// Whether the element has a Protected attribute equal to "true" in any letter case.
bool IsProtected(const Node* n);
// The bytes of text in n and all its descendants.
size_t TextSize(const Node* n);

// A document's elements and names. Move-only; nodes keep their addresses when it moves.
class XmlTree {
 public:
  XmlTree();
  ~XmlTree();
  XmlTree(XmlTree&&) noexcept;
  XmlTree& operator=(XmlTree&&) noexcept;

  Node* Root() const { return root_; }
  void SetRoot(Node* n) { root_ = n; }

  // A new element with that text and no attributes or children.
  Node* Leaf(std::string_view name, std::string_view text);
  // A new element with those children in that order and no text.
  Node* Elem(std::string_view name, std::vector<Node*> children);
  // A deep copy of n (of this or any other tree) made in this tree.
  Node* Clone(const Node* n);

  // Gives the first attribute of that qualified name the value; appends an attribute with no
  // prefix and that name when there is none.
  void SetAttr(Node* n, std::string_view name, std::string_view value);
  // The child of that name; when there is none, a new empty one placed with InsertBefore.
  // Existing children never move.
  Node* EnsureChild(Node* n, std::string_view name, std::initializer_list<std::string_view> before);

  // The tree's copy of a name (shared while the table has room).
  std::string_view Intern(std::string_view name);
  // Nodes made in this tree (including any no longer in the document).
  size_t NodeCount() const;

 private:
  friend class TreeBuilder;
  struct Store;
  Node* NewNode(std::string_view interned_name);
  void AddAttr(Node* n, std::string_view qualified, std::string_view value);

  std::unique_ptr<Store> store_;
  Node* root_ = nullptr;
};

// Reads a document. Errors wrap ErrDamaged, or ErrUnsupported for a document over max_elements
// elements.
Result<XmlTree> ParseXML(std::string_view data, size_t max_elements = kMaxXMLElements);

// Gives the text written for a protected element in place of its plain text.
using ProtectFn = std::function<std::string(std::string_view)>;

// Appends the XML declaration, a line feed, the root element with one element per line indented
// by tabs, and a line feed. The only failure is ErrTooDeep, for an element more than
// kMaxXMLDepth levels below the root; the partial output must then be discarded.
Error WriteXML(std::string& out, const Node& root, const ProtectFn& protect = {});
// Appends one element and its subtree at the given depth.
Error WriteNode(std::string& out, const Node& n, size_t depth, const ProtectFn& protect, bool indent);
// Appends text escaped for element content, or for an attribute value in double quotes.
// Invalid UTF-8 bytes and characters XML cannot hold become U+FFFD.
void Escape(std::string& out, std::string_view text, bool attr);
// Whether c may appear in an XML 1.0 document.
bool XmlChar(char32_t c);

}  // namespace vn::pw::kdbx
