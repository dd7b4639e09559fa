/*
 * Reads and edits an entry's fields and attachments directly on its XML element, and measures
 * attachments by decoding or inflating them. UUID, tags and times are plain members instead: they
 * are parsed once at binding, kept beside a copy in orig_, and written back by sync where the two
 * differ. Operations that need an element go through EnsureNode first, which builds one for an
 * entry that has none. Snapshot ties the parts together: it syncs, clones the element into
 * History, then uses the size functions to decide which old copies go. Sizes are cached in the
 * Database, since finding one may mean inflating a whole stream.
 */
#include "pw/kdbx/entry.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>

#include "base/bytes.h"
#include "pw/kdbx/kdbx.h"
#include "pw/kdbx/stream.h"

namespace vn::pw::kdbx {

namespace {

// Returns a view into the caller's text, so nothing is copied and the result lives only as long as
// that text.
std::string_view Trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Folds ASCII letters only, whatever the locale: setting bit 0x20 turns 'A' (0x41) into 'a'
// (0x61). Other bytes must match exactly.
bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x | 0x20);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y | 0x20);
    if (x != y) return false;
  }
  return true;
}

// A whole non-negative decimal number; nullopt for anything else (a sign, other characters,
// nothing, or a value beyond 64 bits).
std::optional<uint64_t> Decimal(std::string_view s) {
  s = Trim(s);
  uint64_t v = 0;
  if (s.empty()) return std::nullopt;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The second test rejects trailing characters: "12x" parses as 12 but stops before the end, so
  // it gives nullopt.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// The bytes gzip decompression of data yields, counted up to max without keeping them; 0 when
// data does not begin as gzip, the count so far when it breaks off.
uint64_t GunzipCount(ByteView data, size_t max) {
  if (data.size() < 2 || data[0] != 0x1f || data[1] != 0x8b) return 0;
  z_stream zs{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of a zlib
  // one.
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return 0;
  // Output is overwritten on every round because only its length matters; thread_local keeps 64
  // KiB off the stack and lets threads count at the same time.
  static thread_local uint8_t sink[64 << 10];
  zs.next_in = const_cast<Bytef*>(data.data());
  // avail_in is narrower than size_t, so the length is clamped rather than allowed to wrap to a
  // small number.
  zs.avail_in = static_cast<uInt>(std::min<size_t>(data.size(), UINT32_MAX));
  uint64_t total = 0;
  for (;;) {
    zs.next_out = sink;
    zs.avail_out = sizeof sink;
    int rc = inflate(&zs, Z_NO_FLUSH);
    total += sizeof sink - zs.avail_out;
    // Checked before the return code, so a stream that inflates to far more than max stops within
    // one buffer of the limit.
    if (total >= max) {
      total = max;
      break;
    }
    if (rc == Z_STREAM_END) {
      // A further member continues the stream, as gzip(1) reads it.
      if (zs.avail_in >= 2 && zs.next_in[0] == 0x1f && zs.next_in[1] == 0x8b && inflateReset(&zs) == Z_OK) continue;
      break;
    }
    if (rc != Z_OK) break;
    // With no input left and room still in the buffer, no more output can come, so the stream was
    // cut short. A full buffer goes round again, as zlib may still hold output.
    if (zs.avail_in == 0 && zs.avail_out != 0) break;
  }
  inflateEnd(&zs);
  return total;
}

}  // namespace

std::vector<std::string> SplitTags(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); i++) {
    // The loop runs one step past the last character so that the final piece is flushed too: "a;
    // b,,c" gives "a", "b" and "c".
    if (i == text.size() || text[i] == ';' || text[i] == ',') {
      std::string_view piece = Trim(text.substr(start, i - start));
      if (!piece.empty()) out.emplace_back(piece);
      start = i + 1;
    }
  }
  return out;
}

// ---- strings ----

Node* Entry::field(std::string_view key) const {
  if (node_ == nullptr) return nullptr;
  for (Node* c : node_->children)
    if (c->Name() == "String" && ChildText(c, "Key") == key) return c;
  return nullptr;
}

std::string_view Entry::Get(std::string_view key) const { return ChildText(field(key), "Value"); }

bool Entry::Protected(std::string_view key) const { return IsProtected(Child(field(key), "Value")); }

std::vector<std::string> Entry::Keys() const {
  std::vector<std::string> out;
  for (Node* c : Kids(node_))
    if (c->Name() == "String") out.emplace_back(ChildText(c, "Key"));
  return out;
}

void Entry::Set(std::string_view key, std::string_view value, bool protect) {
  EnsureNode(db_);
  XmlTree& tree = db_->tree();
  Node* s = field(key);
  if (s == nullptr) {
    s = tree.Elem("String", {tree.Leaf("Key", key), tree.Leaf("Value", "")});
    auto& kids = node_->children;
    auto last = std::find_if(kids.rbegin(), kids.rend(), [](Node* c) { return c->Name() == "String"; });
    // base() of the reverse iterator points just past the last String, so with children UUID,
    // String, String, History the new one lands before History.
    if (last != kids.rend())
      kids.insert(last.base(), s);
    else
      node_->InsertBefore(s, {"Binary", "AutoType", "History", "CustomData"});
  }
  // An existing String may lack a Value, so it is created here if needed before text and attribute
  // are set.
  Node* v = tree.EnsureChild(s, "Value", {});
  v->text = value;
  if (protect)
    tree.SetAttr(v, "Protected", "True");
  else
    v->DelAttr("Protected");
}

void Entry::Delete(std::string_view key) {
  // If the key occurs twice, the second String survives and is what Get finds from then on.
  if (Node* s = field(key)) node_->RemoveChild(s);
}

// ---- attachments and history ----

std::vector<Attachment> Entry::Attachments() const {
  std::vector<Attachment> out;
  for (Node* c : Kids(node_))
    if (c->Name() == "Binary")
      out.push_back(Attachment{std::string(ChildText(c, "Key")), db_->BinarySize(Child(c, "Value"))});
  return out;
}

bool Entry::HasBinary() const { return Child(node_, "Binary") != nullptr; }

// Protected text already holds the raw bytes, while other text is Base64 and counts as 0 if it
// does not decode. The decoded buffer is declared outside the branch because data points into it
// until the end.
uint64_t Database::BinaryNodeSize(const Node* n) const {
  Bytes decoded;
  ByteView data;
  if (IsProtected(n)) {
    data = AsBytes(n->text.view());
  } else {
    auto b = Base64Decode(Trim(n->text.view()));
    if (!b) return 0;
    decoded = std::move(*b);
    data = decoded;
  }
  auto compressed = Attr(n, "Compressed");
  if (compressed && EqualFold(*compressed, "true")) return GunzipCount(data, limits_.max_plain_size);
  return data.size();
}

uint64_t Database::BinarySize(const Node* v) const {
  if (v == nullptr) return 0;
  if (auto ref = Attr(v, "Ref")) {
    auto idx = Decimal(*ref);
    if (!idx) return 0;
    // In version 4 the reference is an index into binaries_; otherwise it names an ID under the
    // Binaries element of Meta.
    if (IsV4()) return *idx < binaries_.size() ? binaries_[*idx].data.size() : 0;
    // Going through the number normalises the reference: " 07 " becomes "7" and matches ID "7". An
    // ID that is not found is cached as 0 as well.
    std::string id = std::to_string(*idx);
    auto it = ref_size_cache_.find(id);
    if (it != ref_size_cache_.end()) return it->second;
    uint64_t size = 0;
    for (Node* b : Kids(Child(meta_, "Binaries"))) {
      auto a = Attr(b, "ID");
      if (a && Trim(*a) == id) {
        size = BinaryNodeSize(b);
        break;
      }
    }
    ref_size_cache_.emplace(std::move(id), size);
    return size;
  }
  auto it = size_cache_.find(v);
  if (it != size_cache_.end()) return it->second;
  uint64_t size = BinaryNodeSize(v);
  size_cache_.emplace(v, size);
  return size;
}

// A binary reached through Ref counts in full for each entry that refers to it: two snapshots
// sharing 1000 bytes add 1000 each.
uint64_t Database::EntrySize(const Node* e) const {
  uint64_t size = TextSize(e);
  for (Node* c : Kids(e))
    if (c->Name() == "Binary") size += BinarySize(Child(c, "Value"));
  return size;
}

void Entry::Snapshot() {
  // Syncing first puts pending tags and times into the element, so that the clone carries them.
  sync(db_);
  XmlTree& tree = db_->tree();
  Node* copy = tree.Clone(node_);
  // The copy loses its own History; otherwise each snapshot would contain the earlier ones and the
  // tree would multiply.
  if (Node* h = Child(copy, "History")) copy->RemoveChild(h);
  Node* history = tree.EnsureChild(node_, "History", {"CustomData"});
  history->children.push_back(copy);
  Node* meta = db_->meta();
  if (meta == nullptr) return;
  auto& items = history->children;
  // Only Entry children are snapshots; anything else in History stays where it is.
  auto snapshots = [&] {
    std::vector<size_t> idx;
    for (size_t i = 0; i < items.size(); i++)
      if (items[i]->Name() == "Entry") idx.push_back(i);
    return idx;
  };
  auto drop_oldest = [&](size_t n) {
    std::vector<size_t> idx = snapshots();
    n = std::min(n, idx.size());
    // Erases from the highest index down, so the lower indices still to be used stay valid.
    for (size_t k = n; k-- > 0;) items.erase(items.begin() + static_cast<ptrdiff_t>(idx[k]));
  };
  if (auto max_items = Decimal(ChildText(meta, "HistoryMaxItems"))) {
    size_t count = snapshots().size();
    // The new copy counts too: with a limit of 10 and 11 snapshots one is dropped, and a limit of
    // 0 leaves none.
    if (count > *max_items) drop_oldest(count - *max_items);
  }
  if (auto max_size = Decimal(ChildText(meta, "HistoryMaxSize"))) {
    std::vector<size_t> idx = snapshots();
    std::vector<uint64_t> sizes;
    uint64_t total = 0;
    for (size_t i : idx) {
      sizes.push_back(db_->EntrySize(items[i]));
      total += sizes.back();
    }
    size_t drop = 0;
    while (drop < idx.size() && total > *max_size) total -= sizes[drop++];
    drop_oldest(drop);
  }
}

void Entry::Touch() {
  EnsureNode(db_);
  modified = db_->Now();
  db_->tree().EnsureChild(times(), "LastAccessTime", {})->text = db_->FmtTime(modified);
}

// ---- binding, new entries and write-back ----

Node* Entry::times() { return db_->tree().EnsureChild(node_, "Times", {"String", "Binary", "AutoType", "History"}); }

Entry* Database::LooseEntry() {
  // The Database owns the entry through a unique_ptr, so the returned pointer stays valid when the
  // vector grows.
  entries_.push_back(std::unique_ptr<Entry>(new Entry(this)));
  return entries_.back().get();
}

Entry* Database::BindEntry(Node* n) {
  Entry* e = LooseEntry();
  e->node_ = n;
  e->uuid = ParseUUID(ChildText(n, "UUID"));
  e->tags = SplitTags(ChildText(n, "Tags"));
  Node* t = Child(n, "Times");
  e->created = ParseTime(ChildText(t, "CreationTime"));
  e->modified = ParseTime(ChildText(t, "LastModificationTime"));
  // Taken after parsing, so sync leaves unchanged fields alone; a malformed time that read as zero
  // keeps its original text unless the field is changed.
  e->orig_ = e->state();
  return e;
}

// For "Title" the setting is the element ProtectTitle. If present it decides, even for Password;
// without it only Password is protected.
bool Database::ProtectByDefault(std::string_view key) const {
  Node* mp = Child(meta_, "MemoryProtection");
  if (mp != nullptr) {
    std::string name = "Protect" + std::string(key);
    if (Node* p = Child(mp, name)) return EqualFold(Trim(p->text.view()), "true");
  }
  return key == "Password";
}

namespace {
// The element of a new entry with that UUID and time.
Node* NewEntryNode(Database& db, const UUID& uuid, KTime now) {
  XmlTree& t = db.tree();
  std::vector<Node*> kids{t.Leaf("UUID", FmtUUID(uuid)),
                          t.Leaf("IconID", "0"),
                          t.Leaf("ForegroundColor", ""),
                          t.Leaf("BackgroundColor", ""),
                          t.Leaf("OverrideURL", ""),
                          t.Leaf("Tags", ""),
                          db.TimesNode(now)};
  for (std::string_view key : {"Title", "UserName", "Password", "URL", "Notes"}) {
    Node* v = t.Leaf("Value", "");
    if (db.ProtectByDefault(key)) t.SetAttr(v, "Protected", "True");
    kids.push_back(t.Elem("String", {t.Leaf("Key", key), v}));
  }
  kids.push_back(t.Elem("AutoType", {t.Leaf("Enabled", "True"), t.Leaf("DataTransferObfuscation", "0")}));
  kids.push_back(t.Elem("History", {}));
  return t.Elem("Entry", std::move(kids));
}
}  // namespace

Entry* Database::NewEntry(const UUID& uuid) {
  Entry* e = LooseEntry();
  e->uuid = uuid == kZeroUUID ? NewUUID() : uuid;
  e->created = e->modified = Now();
  e->node_ = NewEntryNode(*this, e->uuid, e->created);
  // The element was just built from these same values, so a sync right away has nothing to write.
  e->orig_ = e->state();
  return e;
}

void Entry::EnsureNode(Database* db) {
  if (db_ == nullptr) db_ = db;
  if (node_ != nullptr) return;
  if (uuid == kZeroUUID) uuid = db_->NewUUID();
  KTime now = db_->Now();
  node_ = NewEntryNode(*db_, uuid, now);
  if (created.IsZero()) created = now;
  if (modified.IsZero()) modified = now;
  // Records what the new element holds, not what the members hold: no tags, and now for both
  // times. Tags or times set before the element existed therefore differ from orig_, and the next
  // sync writes them.
  orig_ = State{uuid, {}, now, now};
}

void Entry::sync(Database* db) {
  EnsureNode(db);
  // EnsureNode sets db_ only when it was null, so this makes the entry follow the given database
  // in the other case.
  db_ = db;
  XmlTree& tree = db_->tree();
  if (uuid != orig_.uuid) tree.EnsureChild(node_, "UUID", {})->text = FmtUUID(uuid);
  if (tags != orig_.tags) {
    std::string joined;
    for (size_t i = 0; i < tags.size(); i++) {
      if (i) joined += ';';
      joined += tags[i];
    }
    tree.EnsureChild(node_, "Tags", {"Times", "String", "Binary", "AutoType", "History"})->text = joined;
  }
  if (created != orig_.created) tree.EnsureChild(times(), "CreationTime", {})->text = db_->FmtTime(created);
  if (modified != orig_.modified) tree.EnsureChild(times(), "LastModificationTime", {})->text = db_->FmtTime(modified);
  // Makes the written values the new baseline, so a second sync without changes writes nothing.
  orig_ = state();
}

}  // namespace vn::pw::kdbx
