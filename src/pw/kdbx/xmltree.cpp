#include "pw/kdbx/xmltree.h"

#include <sys/mman.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_set>
#include <utility>

#include "base/crypto/crypto.h"
#include "base/crypto/secret.h"
#include "base/utf8.h"
#include "pw/kdbx/errors.h"
#include "pw/kdbx/hugepages.h"
#include "xml/xml.h"

namespace vn::pw::kdbx {

namespace {

constexpr std::string_view kBOM = "\xEF\xBB\xBF";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool EqualFold(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// Unicode white space (the White_Space property).
bool IsSpaceRune(char32_t r) {
  return (r >= 0x09 && r <= 0x0D) || r == 0x20 || r == 0x85 || r == 0xA0 || r == 0x1680 ||
         (r >= 0x2000 && r <= 0x200A) || r == 0x2028 || r == 0x2029 || r == 0x202F || r == 0x205F || r == 0x3000;
}

// Whether s holds nothing but Unicode white space.
bool IsBlank(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (!IsSpaceRune(c)) return false;
      i++;
      continue;
    }
    utf8::Rune r = utf8::DecodeRune(s.substr(i));
    if (r.size == 1 || !IsSpaceRune(r.rune)) return false;
    i += r.size;
  }
  return true;
}

// White space as XML 1.0 defines it (what may stand outside the root element).
bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

Error Damaged(std::string_view detail) { return Errorf("%w: %s", ErrDamaged, detail); }

}  // namespace

// ---- texts, attributes and nodes ------------------------------------------------------

void XmlText::assign(std::string_view s) {
  if (s.size() > UINT32_MAX) {
    std::fprintf(stderr, "kdbx: an XML text of %zu bytes\n", s.size());
    std::abort();
  }
  char* p = nullptr;
  if (!s.empty()) {
    p = new char[s.size()];
    std::memcpy(p, s.data(), s.size());
  }
  release();
  p_ = p;
  n_ = static_cast<uint32_t>(s.size());
  owned_ = p != nullptr;
}

void XmlText::borrow(std::string_view s) {
  release();
  p_ = s.data();
  n_ = static_cast<uint32_t>(s.size());
}

void XmlText::release() {
  if (owned_) {
    char* p = const_cast<char*>(p_);
    crypto::SecureZero(p, n_);
    delete[] p;
  }
  p_ = nullptr;
  n_ = 0;
  owned_ = false;
}

std::string_view XmlAttr::RawName() const {
  if (prefix.empty()) return local;
  // The tree stores the two parts as one qualified name: prefix, ':', local name.
  return std::string_view(prefix.data(), prefix.size() + 1 + local.size());
}

std::string_view Node::Name() const {
  if (name_ == nullptr) return {};
  uint32_t len;
  std::memcpy(&len, name_ - sizeof len, sizeof len);
  return std::string_view(name_, len);
}

std::vector<XmlAttr>& Node::MutableAttrs() {
  if (!attrs_) attrs_ = std::make_unique<std::vector<XmlAttr>>();
  return *attrs_;
}

void Node::DelAttr(std::string_view name) {
  if (!attrs_) return;
  auto it = std::find_if(attrs_->begin(), attrs_->end(), [&](const XmlAttr& a) { return a.RawName() == name; });
  if (it != attrs_->end()) attrs_->erase(it);
}

void Node::InsertBefore(Node* child, std::initializer_list<std::string_view> names) {
  auto it = std::find_if(children.begin(), children.end(), [&](const Node* c) {
    return std::find(names.begin(), names.end(), c->Name()) != names.end();
  });
  children.insert(it, child);
}

void Node::RemoveChild(const Node* child) {
  auto it = std::find(children.begin(), children.end(), child);
  if (it != children.end()) children.erase(it);
}

Node* Child(const Node* n, std::string_view name) {
  if (n == nullptr) return nullptr;
  for (Node* c : n->children)
    if (c->Name() == name) return c;
  return nullptr;
}

std::string_view ChildText(const Node* n, std::string_view name) {
  const Node* c = Child(n, name);
  return c == nullptr ? std::string_view() : c->text.view();
}

std::span<Node* const> Kids(const Node* n) {
  if (n == nullptr) return {};
  return n->children;
}

Node* Path(const Node* n, std::initializer_list<std::string_view> names) {
  Node* cur = const_cast<Node*>(n);
  for (std::string_view name : names) {
    cur = Child(cur, name);
    if (cur == nullptr) return nullptr;
  }
  return cur;
}

std::optional<std::string_view> Attr(const Node* n, std::string_view name) {
  if (n == nullptr) return std::nullopt;
  for (const XmlAttr& a : n->Attrs())
    if (a.RawName() == name) return std::string_view(a.value);
  return std::nullopt;
}

bool IsProtected(const Node* n) {
  std::optional<std::string_view> v = Attr(n, "Protected");
  return v && EqualFold(*v, "true");
}

size_t TextSize(const Node* n) {
  if (n == nullptr) return 0;
  size_t total = 0;
  std::vector<const Node*> todo{n};
  while (!todo.empty()) {
    const Node* cur = todo.back();
    todo.pop_back();
    total += cur->text.size();
    todo.insert(todo.end(), cur->children.begin(), cur->children.end());
  }
  return total;
}

// ---- the tree's storage -----------------------------------------------------------------

// Memory of the tree's blocks: small ones from the heap; blocks of kHugeBlock bytes as aligned
// mappings that the kernel may back with one huge page each (hugepages.h).
constexpr size_t kHugeBlock = kHugePage;

size_t Mapped(size_t bytes) { return (bytes + kHugeBlock - 1) & ~(kHugeBlock - 1); }

void* BlockMemory(size_t bytes) {
  if (bytes < kHugeBlock) return ::operator new(bytes);
  size_t len = Mapped(bytes);
  void* p = ::mmap(nullptr, len + kHugeBlock, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  auto start = reinterpret_cast<uintptr_t>(p);
  uintptr_t aligned = (start + kHugeBlock - 1) & ~(kHugeBlock - 1);
  if (aligned > start) ::munmap(p, aligned - start);
  if (size_t tail = start + len + kHugeBlock - (aligned + len); tail > 0)
    ::munmap(reinterpret_cast<void*>(aligned + len), tail);
  AdviseHugePages(reinterpret_cast<void*>(aligned), len);
  return reinterpret_cast<void*>(aligned);
}

void FreeBlockMemory(void* p, size_t bytes) {
  if (bytes < kHugeBlock) {
    ::operator delete(p);
  } else {
    ::munmap(p, Mapped(bytes));
  }
}

struct XmlTree::Store {
  // Nodes live in blocks of raw memory, each made when it is first handed out, so that every
  // node's memory is touched once, while it is being filled. Blocks grow from 32 nodes to
  // what fills kHugeBlock bytes.
  static constexpr size_t kMaxNodes = kHugeBlock / sizeof(Node);
  struct Block {
    Node* nodes = nullptr;
    size_t cap = 0;
    size_t used = 0;
    size_t bytes() const { return cap == kMaxNodes ? kHugeBlock : cap * sizeof(Node); }
  };
  std::vector<Block> blocks;
  size_t count = 0;

  // Names and the texts a parse read, in blocks growing from 4 KiB to kHugeBlock (a longer text
  // gets a block of its own).
  struct Chars {
    char* p = nullptr;
    size_t cap = 0;
    size_t used = 0;
  };
  std::vector<Chars> chars;

  std::unordered_set<std::string_view> names;

  Store() = default;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  ~Store() {
    for (Block& b : blocks) {
      for (size_t i = 0; i < b.used; i++) {
        Node& n = b.nodes[i];
        if (n.attrs_)
          for (XmlAttr& a : *n.attrs_) crypto::Wipe(a.value);
        n.~Node();
      }
      FreeBlockMemory(b.nodes, b.bytes());
    }
    // The texts a parse read are overwritten with zeros.
    for (Chars& c : chars) {
      crypto::SecureZero(c.p, c.used);
      FreeBlockMemory(c.p, c.cap);
    }
  }

  Node* Allocate() {
    if (blocks.empty() || blocks.back().used == blocks.back().cap) {
      size_t cap = blocks.empty() ? 32 : std::min(blocks.back().cap * 2, kMaxNodes);
      Block b{nullptr, cap, 0};
      b.nodes = static_cast<Node*>(BlockMemory(b.bytes()));
      blocks.push_back(b);
    }
    Block& b = blocks.back();
    count++;
    return new (&b.nodes[b.used++]) Node();
  }

  char* Reserve(size_t need) {
    if (chars.empty() || need > chars.back().cap - chars.back().used) {
      size_t cap = chars.empty() ? 4096 : std::min(chars.back().cap * 2, kHugeBlock);
      if (need > cap) cap = need;
      chars.push_back(Chars{static_cast<char*>(BlockMemory(cap)), cap, 0});
    }
    Chars& c = chars.back();
    char* p = c.p + c.used;
    c.used += need;
    return p;
  }

  // A text kept as it is.
  std::string_view Keep(std::string_view s) {
    char* p = Reserve(s.size());
    if (!s.empty()) std::memcpy(p, s.data(), s.size());
    return std::string_view(p, s.size());
  }

  // Stores the length (4 bytes, as names of expat and of callers are far shorter) and then the
  // bytes; returns the stored bytes.
  std::string_view Copy(std::string_view s) {
    uint32_t len = static_cast<uint32_t>(std::min<size_t>(s.size(), UINT32_MAX));
    char* p = Reserve(sizeof len + len);
    std::memcpy(p, &len, sizeof len);
    if (len != 0) std::memcpy(p + sizeof len, s.data(), len);
    return std::string_view(p + sizeof len, len);
  }

  std::string_view Intern(std::string_view s) {
    auto it = names.find(s);
    if (it != names.end()) return *it;
    std::string_view kept = Copy(s);
    if (names.size() < kMaxInternedNames) names.insert(kept);
    return kept;
  }
};

XmlTree::XmlTree() : store_(std::make_unique<Store>()) {}
XmlTree::~XmlTree() = default;
XmlTree::XmlTree(XmlTree&& o) noexcept : store_(std::move(o.store_)), root_(std::exchange(o.root_, nullptr)) {}
XmlTree& XmlTree::operator=(XmlTree&& o) noexcept {
  store_ = std::move(o.store_);
  root_ = std::exchange(o.root_, nullptr);
  return *this;
}

std::string_view XmlTree::Intern(std::string_view name) { return store_->Intern(name); }
size_t XmlTree::NodeCount() const { return store_->count; }

Node* XmlTree::NewNode(std::string_view interned_name) {
  Node* n = store_->Allocate();
  n->name_ = interned_name.data();
  return n;
}

// A qualified name splits at its first colon into prefix and local name, unless the colon
// would leave either part empty.
void XmlTree::AddAttr(Node* n, std::string_view qualified, std::string_view value) {
  std::string_view q = Intern(qualified);
  size_t colon = q.find(':');
  XmlAttr a;
  if (colon != std::string_view::npos && colon >= 1 && colon + 1 < q.size()) {
    a.prefix = q.substr(0, colon);
    a.local = q.substr(colon + 1);
  } else {
    a.local = q;
  }
  a.value = value;
  n->MutableAttrs().push_back(std::move(a));
}

Node* XmlTree::Leaf(std::string_view name, std::string_view text) {
  Node* n = NewNode(Intern(name));
  n->text.assign(text);
  return n;
}

Node* XmlTree::Elem(std::string_view name, std::vector<Node*> children) {
  Node* n = NewNode(Intern(name));
  n->children = std::move(children);
  return n;
}

Node* XmlTree::Clone(const Node* n) {
  if (n == nullptr) return nullptr;
  auto copy = [this](const Node* src) {
    Node* dst = NewNode(Intern(src->Name()));
    for (const XmlAttr& a : src->Attrs()) {
      XmlAttr c;
      if (a.prefix.empty()) {
        c.local = Intern(a.local);
      } else {
        std::string_view q = Intern(a.RawName());
        c.prefix = q.substr(0, a.prefix.size());
        c.local = q.substr(a.prefix.size() + 1);
      }
      c.value = a.value;
      dst->MutableAttrs().push_back(std::move(c));
    }
    dst->text = src->text;
    return dst;
  };
  // Iterative, so that no tree built in memory, however deep, exhausts the stack.
  Node* top = copy(n);
  std::vector<std::pair<const Node*, Node*>> todo{{n, top}};
  while (!todo.empty()) {
    auto [src, dst] = todo.back();
    todo.pop_back();
    dst->children.reserve(src->children.size());
    for (const Node* c : src->children) {
      Node* d = copy(c);
      dst->children.push_back(d);
      todo.emplace_back(c, d);
    }
  }
  return top;
}

void XmlTree::SetAttr(Node* n, std::string_view name, std::string_view value) {
  std::vector<XmlAttr>& attrs = n->MutableAttrs();
  for (XmlAttr& a : attrs)
    if (a.RawName() == name) {
      a.value = value;
      return;
    }
  XmlAttr a;
  a.local = Intern(name);
  a.value = value;
  attrs.push_back(std::move(a));
}

Node* XmlTree::EnsureChild(Node* n, std::string_view name, std::initializer_list<std::string_view> before) {
  if (Node* c = Child(n, name)) return c;
  Node* c = NewNode(Intern(name));
  n->InsertBefore(c, before);
  return c;
}

// ---- parsing -------------------------------------------------------------------------------

class TreeBuilder final : public xml::StrictReader {
 public:
  TreeBuilder(XmlTree& tree, size_t max_elements) : tree_(tree), frames_(kMaxXMLDepth), max_elements_(max_elements) {}

  Error Run(std::string_view data) { return Parse(data); }
  Node* root() const { return root_; }
  size_t open() const { return open_; }
  using StrictReader::stop;
  using StrictReader::stopOffset;

 private:
  // One open element: its node, where its children start in pending_, and its text so far
  // (the buffers are kept from element to element, so gathering text allocates nothing).
  struct Frame {
    Node* node = nullptr;
    size_t first_child = 0;
    std::string text;
  };

  void OnStart(std::string_view name, const std::vector<xml::Attr>& attrs) override {
    if (open_ == kMaxXMLDepth) return Fail(Damaged("xml nested too deeply"));
    if (++count_ > max_elements_)
      return Fail(Errorf("%w: database has over %d XML elements", ErrUnsupported, max_elements_));
    Node* n = tree_.NewNode(tree_.Intern(name));
    if (!attrs.empty()) {
      n->MutableAttrs().reserve(attrs.size());
      for (const xml::Attr& a : attrs) tree_.AddAttr(n, a.name, a.value);
    }
    if (open_ > 0) {
      pending_.push_back(n);
    } else if (root_ != nullptr) {
      return Fail(Damaged("xml has two root elements"));
    } else {
      root_ = n;
    }
    Frame& f = frames_[open_++];
    f.node = n;
    f.first_child = pending_.size();
    f.text.clear();
  }

  void OnEnd(std::string_view name) override {
    if (open_ == 0 || frames_[open_ - 1].node->Name() != name)
      return Fail(Errorf("%w: xml: unexpected end element %s", ErrDamaged, name));
    Frame& f = frames_[--open_];
    Node* n = f.node;
    if (f.first_child < pending_.size()) {
      n->children.assign(pending_.begin() + static_cast<std::ptrdiff_t>(f.first_child), pending_.end());
      pending_.resize(f.first_child);
    }
    // Layout between children is not kept; the text goes into the tree's storage once.
    if (!f.text.empty() && (n->children.empty() || !IsBlank(f.text))) n->text.borrow(tree_.store_->Keep(f.text));
  }

  void OnText(std::string_view text) override {
    if (open_ == 0) {
      if (!IsBlank(text)) Fail(Damaged("xml: text outside the root element"));
      return;
    }
    frames_[open_ - 1].text += text;
  }

  XmlTree& tree_;
  std::vector<Frame> frames_;
  std::vector<Node*> pending_;
  size_t open_ = 0;
  size_t count_ = 0;
  const size_t max_elements_;
  Node* root_ = nullptr;
};

namespace {

// Whether what stands at the offset where the parser stopped, before the root element, is text
// rather than broken markup: the bytes since the last '>' (and the one at the offset, unless it
// starts a tag) hold something other than white space and no '<'.
bool TextBeforeRoot(std::string_view data, size_t off) {
  size_t gt = off == 0 ? std::string_view::npos : data.rfind('>', off - 1);
  size_t start = gt == std::string_view::npos ? 0 : gt + 1;
  std::string_view seg = data.substr(start, off - start);
  bool text = false;
  for (char c : seg) {
    if (c == '<') return false;
    if (!IsXmlSpace(c)) text = true;
  }
  if (off < data.size() && data[off] != '<' && !IsXmlSpace(data[off])) text = true;
  return text;
}

bool NameStart(char c) {
  auto u = static_cast<unsigned char>(c);
  return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '_' || u == ':' || u >= 0x80;
}

// The parser's refusal in the words of this package where there are some for it.
Error ParserError(const TreeBuilder& b, const Error& err, std::string_view data) {
  size_t off = b.stopOffset();
  std::string_view at = data.substr(off);
  switch (b.stop()) {
    case xml::StrictReader::Stop::kIncomplete:
      return Damaged("xml document incomplete");
    case xml::StrictReader::Stop::kAfterRoot:
      if (at.size() >= 2 && at[0] == '<' && NameStart(at[1])) return Damaged("xml has two root elements");
      if (!at.starts_with('<') || at.starts_with("<![CDATA[")) return Damaged("xml: text outside the root element");
      break;
    case xml::StrictReader::Stop::kMismatch: {
      if (at.starts_with("</")) at.remove_prefix(2);
      size_t end = 0;
      while (end < at.size() && at[end] != '>' && !IsXmlSpace(at[end])) end++;
      return Errorf("%w: xml: unexpected end element %s", ErrDamaged, at.substr(0, end));
    }
    case xml::StrictReader::Stop::kBadToken:
      if (b.root() == nullptr && TextBeforeRoot(data, off)) return Damaged("xml: text outside the root element");
      break;
    default:
      break;
  }
  return Errorf("%w: xml: %v", ErrDamaged, err);
}

}  // namespace

Result<XmlTree> ParseXML(std::string_view data, size_t max_elements) {
  if (data.starts_with(kBOM)) data.remove_prefix(kBOM.size());
  // The parser would take a second byte-order mark for the first one.
  if (data.starts_with(kBOM)) return Unexpected(Damaged("xml: text outside the root element"));
  XmlTree tree;
  TreeBuilder b(tree, max_elements);
  Error err = b.Run(data);
  if (err) {
    if (!Is(err, xml::ErrMalformed)) return Unexpected(std::move(err));
    return Unexpected(ParserError(b, err, data));
  }
  if (b.root() == nullptr || b.open() != 0) return Unexpected(Damaged("xml document incomplete"));
  tree.SetRoot(b.root());
  return tree;
}

// ---- writing ---------------------------------------------------------------------------------

bool XmlChar(char32_t c) {
  return c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

void Escape(std::string& out, std::string_view s, bool attr) {
  size_t run = 0;  // start of the bytes not yet copied
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::string_view rep;
    size_t len = 1;
    if (c < 0x80) {
      switch (c) {
        case '&':
          rep = "&amp;";
          break;
        case '<':
          rep = "&lt;";
          break;
        case '>':
          rep = "&gt;";
          break;
        case '"':
          if (attr) rep = "&quot;";
          break;
        case '\r':
          rep = "&#xD;";
          break;
        case '\n':
          if (attr) rep = "&#xA;";
          break;
        case '\t':
          if (attr) rep = "&#x9;";
          break;
        default:
          if (c < 0x20) rep = kReplacement;
          break;
      }
    } else {
      utf8::Rune r = utf8::DecodeRune(s.substr(i));
      len = r.size;
      // A bad byte decodes as U+FFFD of length 1; a real U+FFFD is three bytes and stays.
      if (r.size == 1 || !XmlChar(r.rune)) rep = kReplacement;
    }
    if (!rep.empty()) {
      out.append(s, run, i - run);
      out += rep;
      i += len;
      run = i;
    } else {
      i += len;
    }
  }
  out.append(s, run, s.size() - run);
}

Error WriteNode(std::string& out, const Node& n, size_t depth, const ProtectFn& protect, bool indent) {
  if (depth > kMaxXMLDepth) return ErrTooDeep;
  if (indent) out.append(depth, '\t');
  out += '<';
  out += n.Name();
  for (const XmlAttr& a : n.Attrs()) {
    out += ' ';
    out += a.RawName();
    out += "=\"";
    Escape(out, a.value, true);
    out += '"';
  }
  std::string shown;
  std::string_view text = n.text;
  if (protect && IsProtected(&n)) {
    shown = protect(n.text.view());
    text = shown;
  }
  if (n.children.empty() && text.empty()) {
    out += "/>";
    return Error();
  }
  // White space beside child elements is layout, which the reader drops too: an element read
  // with only white space in it that has gained children since is written like any other.
  if (!n.children.empty() && IsBlank(text)) text = {};
  out += '>';
  Escape(out, text, false);
  bool kids_indented = indent && text.empty();
  for (const Node* c : n.children) {
    if (kids_indented) out += '\n';
    if (Error err = WriteNode(out, *c, depth + 1, protect, kids_indented)) return err;
  }
  if (!n.children.empty() && kids_indented) {
    out += '\n';
    out.append(depth, '\t');
  }
  out += "</";
  out += n.Name();
  out += '>';
  return Error();
}

namespace {

// About the size of the written document (tags, indentation, texts and attributes as they
// are), so that the output grows once rather than by doubling.
size_t WrittenSize(const Node& root) {
  size_t total = 64;
  std::vector<std::pair<const Node*, size_t>> todo{{&root, 0}};
  while (!todo.empty()) {
    auto [n, depth] = todo.back();
    todo.pop_back();
    total += 2 * n->Name().size() + 6 + 2 * std::min<size_t>(depth, kMaxXMLDepth) + n->text.size();
    for (const XmlAttr& a : n->Attrs()) total += a.RawName().size() + a.value.size() + 4;
    for (const Node* c : n->children) todo.emplace_back(c, depth + 1);
  }
  return total + total / 32;
}

}  // namespace

Error WriteXML(std::string& out, const Node& root, const ProtectFn& protect) {
  size_t want = out.size() + WrittenSize(root);
  if (want > out.capacity()) {
    out.reserve(want);
    AdviseHugePages(out.data(), out.capacity());
  }
  out += "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n";
  if (Error err = WriteNode(out, root, 0, protect, true)) return err;
  out += '\n';
  return Error();
}

}  // namespace vn::pw::kdbx
