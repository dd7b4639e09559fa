#include "pw/kdbx/xmltree.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <utility>

#include "base/crypto.h"
#include "base/utf8.h"
#include "base/xml.h"
#include "pw/kdbx/errors.h"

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

// ---- attributes and nodes ---------------------------------------------------------

std::string_view XmlAttr::RawName() const {
  if (Prefix.empty()) return Local;
  // The tree stores the two parts as one qualified name: prefix, ':', local name.
  return std::string_view(Prefix.data(), Prefix.size() + 1 + Local.size());
}

void Node::DelAttr(std::string_view name) {
  auto it = std::find_if(attrs_.begin(), attrs_.end(), [&](const XmlAttr& a) { return a.RawName() == name; });
  if (it != attrs_.end()) attrs_.erase(it);
}

void Node::InsertBefore(Node* child, std::initializer_list<std::string_view> names) {
  auto it = std::find_if(Children.begin(), Children.end(), [&](const Node* c) {
    return std::find(names.begin(), names.end(), c->Name()) != names.end();
  });
  Children.insert(it, child);
}

void Node::RemoveChild(const Node* child) {
  auto it = std::find(Children.begin(), Children.end(), child);
  if (it != Children.end()) Children.erase(it);
}

Node* Child(const Node* n, std::string_view name) {
  if (n == nullptr) return nullptr;
  for (Node* c : n->Children)
    if (c->Name() == name) return c;
  return nullptr;
}

std::string_view ChildText(const Node* n, std::string_view name) {
  const Node* c = Child(n, name);
  return c == nullptr ? std::string_view() : std::string_view(c->Text);
}

std::span<Node* const> Kids(const Node* n) {
  if (n == nullptr) return {};
  return n->Children;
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
    if (a.RawName() == name) return std::string_view(a.Value);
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
    total += cur->Text.size();
    todo.insert(todo.end(), cur->Children.begin(), cur->Children.end());
  }
  return total;
}

// ---- the tree's storage -----------------------------------------------------------------

struct XmlTree::Store {
  struct Block {
    std::unique_ptr<Node[]> nodes;
    size_t cap = 0;
    size_t used = 0;
  };
  std::vector<Block> blocks;
  size_t count = 0;

  std::vector<std::unique_ptr<char[]>> chars;
  size_t charCap = 0, charUsed = 0;
  std::unordered_set<std::string_view> names;

  ~Store() {
    for (Block& b : blocks)
      for (size_t i = 0; i < b.used; i++) {
        Node& n = b.nodes[i];
        crypto::SecureZero(n.Text.data(), n.Text.size());
        for (XmlAttr& a : n.attrs_) crypto::SecureZero(a.Value.data(), a.Value.size());
      }
  }

  Node* Allocate() {
    if (blocks.empty() || blocks.back().used == blocks.back().cap) {
      // Blocks grow from 32 nodes to 16,384, so small trees stay small.
      size_t cap = blocks.empty() ? 32 : std::min<size_t>(blocks.back().cap * 2, 16384);
      blocks.push_back(Block{std::make_unique<Node[]>(cap), cap, 0});
    }
    Block& b = blocks.back();
    count++;
    return &b.nodes[b.used++];
  }

  std::string_view Copy(std::string_view s) {
    if (s.size() > charCap - charUsed) {
      size_t cap = std::max<size_t>(s.size(), 4096);
      chars.push_back(std::make_unique<char[]>(cap));
      charCap = cap;
      charUsed = 0;
    }
    char* p = chars.back().get() + charUsed;
    if (!s.empty()) std::memcpy(p, s.data(), s.size());
    charUsed += s.size();
    return std::string_view(p, s.size());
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

Node* XmlTree::NewNode(std::string_view internedName) {
  Node* n = store_->Allocate();
  n->name_ = internedName;
  return n;
}

// A qualified name splits at its first colon into prefix and local name, unless the colon
// would leave either part empty.
void XmlTree::AddAttr(Node* n, std::string_view qualified, std::string_view value) {
  std::string_view q = Intern(qualified);
  size_t colon = q.find(':');
  XmlAttr a;
  if (colon != std::string_view::npos && colon >= 1 && colon + 1 < q.size()) {
    a.Prefix = q.substr(0, colon);
    a.Local = q.substr(colon + 1);
  } else {
    a.Local = q;
  }
  a.Value = value;
  n->attrs_.push_back(std::move(a));
}

Node* XmlTree::Leaf(std::string_view name, std::string_view text) {
  Node* n = NewNode(Intern(name));
  n->Text = text;
  return n;
}

Node* XmlTree::Elem(std::string_view name, std::vector<Node*> children) {
  Node* n = NewNode(Intern(name));
  n->Children = std::move(children);
  return n;
}

Node* XmlTree::Clone(const Node* n) {
  if (n == nullptr) return nullptr;
  auto copy = [this](const Node* src) {
    Node* dst = NewNode(Intern(src->Name()));
    dst->attrs_.reserve(src->attrs_.size());
    for (const XmlAttr& a : src->attrs_) {
      XmlAttr c;
      if (a.Prefix.empty()) {
        c.Local = Intern(a.Local);
      } else {
        std::string_view q = Intern(a.RawName());
        c.Prefix = q.substr(0, a.Prefix.size());
        c.Local = q.substr(a.Prefix.size() + 1);
      }
      c.Value = a.Value;
      dst->attrs_.push_back(std::move(c));
    }
    dst->Text = src->Text;
    return dst;
  };
  // Iterative, so that no tree built in memory, however deep, exhausts the stack.
  Node* top = copy(n);
  std::vector<std::pair<const Node*, Node*>> todo{{n, top}};
  while (!todo.empty()) {
    auto [src, dst] = todo.back();
    todo.pop_back();
    dst->Children.reserve(src->Children.size());
    for (const Node* c : src->Children) {
      Node* d = copy(c);
      dst->Children.push_back(d);
      todo.emplace_back(c, d);
    }
  }
  return top;
}

void XmlTree::SetAttr(Node* n, std::string_view name, std::string_view value) {
  for (XmlAttr& a : n->attrs_)
    if (a.RawName() == name) {
      a.Value = value;
      return;
    }
  XmlAttr a;
  a.Local = Intern(name);
  a.Value = value;
  n->attrs_.push_back(std::move(a));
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
  explicit TreeBuilder(XmlTree& tree) : tree_(tree), frames_(kMaxXMLDepth) {}

  Error Run(std::string_view data) { return Parse(data); }
  Node* root() const { return root_; }
  size_t open() const { return open_; }
  using StrictReader::stop;
  using StrictReader::stopOffset;

 private:
  // One open element: its node, where its children start in pending_, and its text so far.
  struct Frame {
    Node* node = nullptr;
    size_t firstChild = 0;
    std::string text;
  };

  void OnStart(std::string_view name, const std::vector<xml::Attr>& attrs) override {
    if (open_ == kMaxXMLDepth) return Fail(Damaged("xml nested too deeply"));
    if (++count_ > maxXMLElements)
      return Fail(Errorf("%w: database has over %d XML elements", ErrUnsupported, maxXMLElements));
    Node* n = tree_.NewNode(tree_.Intern(name));
    if (!attrs.empty()) {
      n->attrs_.reserve(attrs.size());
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
    f.firstChild = pending_.size();
    f.text.clear();
  }

  void OnEnd(std::string_view name) override {
    if (open_ == 0 || frames_[open_ - 1].node->Name() != name)
      return Fail(Errorf("%w: xml: unexpected end element %s", ErrDamaged, name));
    Frame& f = frames_[--open_];
    Node* n = f.node;
    if (f.firstChild < pending_.size()) {
      n->Children.assign(pending_.begin() + static_cast<std::ptrdiff_t>(f.firstChild), pending_.end());
      pending_.resize(f.firstChild);
    }
    if (!n->Children.empty() && IsBlank(f.text)) {
      // Layout between children is not kept.
    } else if (f.text.size() > 4096) {
      n->Text = std::move(f.text);
      f.text = std::string();
    } else {
      n->Text = f.text;
    }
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

Result<XmlTree> ParseXML(std::string_view data) {
  if (data.starts_with(kBOM)) data.remove_prefix(kBOM.size());
  // The parser would take a second byte-order mark for the first one.
  if (data.starts_with(kBOM)) return Unexpected(Damaged("xml: text outside the root element"));
  XmlTree tree;
  TreeBuilder b(tree);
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
        case '&': rep = "&amp;"; break;
        case '<': rep = "&lt;"; break;
        case '>': rep = "&gt;"; break;
        case '"': if (attr) rep = "&quot;"; break;
        case '\r': rep = "&#xD;"; break;
        case '\n': if (attr) rep = "&#xA;"; break;
        case '\t': if (attr) rep = "&#x9;"; break;
        default: if (c < 0x20) rep = kReplacement; break;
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
    Escape(out, a.Value, true);
    out += '"';
  }
  std::string shown;
  std::string_view text = n.Text;
  if (protect && IsProtected(&n)) {
    shown = protect(n.Text);
    text = shown;
  }
  if (n.Children.empty() && text.empty()) {
    out += "/>";
    return Error();
  }
  out += '>';
  Escape(out, text, false);
  bool kidsIndented = indent && text.empty();
  for (const Node* c : n.Children) {
    if (kidsIndented) out += '\n';
    if (Error err = WriteNode(out, *c, depth + 1, protect, kidsIndented)) return err;
  }
  if (!n.Children.empty() && kidsIndented) {
    out += '\n';
    out.append(depth, '\t');
  }
  out += "</";
  out += n.Name();
  out += '>';
  return Error();
}

Error WriteXML(std::string& out, const Node& root, const ProtectFn& protect) {
  out += "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n";
  if (Error err = WriteNode(out, root, 0, protect, true)) return err;
  out += '\n';
  return Error();
}

}  // namespace vn::pw::kdbx
