// Loading, indexing and saving Safari's bookmarks file; backups; wiping; identifiers.

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <utility>

#include "base/atomic_write.h"
#include "base/bytes.h"
#include "base/crypto/crypto.h"
#include "base/random.h"
#include "base/stamp.h"
#include "safaribm/safaribm.h"

namespace vn::safaribm {

using plist::Array;
using plist::Dict;
using plist::DictPtr;
using plist::Value;

// ---- readers of the tree ------------------------------------------------------

std::string_view StrAt(const Dict* d, std::string_view key) {
  if (!d) return {};
  const Value* v = d->Find(key);
  const std::string* s = v ? v->AsString() : nullptr;
  return s ? std::string_view(*s) : std::string_view();
}

Dict* MapAt(const Dict* d, std::string_view key) {
  if (!d) return nullptr;
  const Value* v = d->Find(key);
  return v ? v->AsDict() : nullptr;
}

Array* ChildrenOf(const Dict* d) {
  if (!d) return nullptr;
  const Value* v = d->Find("Children");
  return v ? v->AsArray() : nullptr;
}

bool ToInt(const Value* v, int64_t* out) {
  if (!v) return false;
  if (const plist::Integer* i = v->AsInteger()) {
    if (i->is_unsigned && i->bits > static_cast<uint64_t>(INT64_MAX)) {
      *out = INT64_MAX;  // a number, but none that a small constant equals
      return true;
    }
    *out = i->Signed();
    return true;
  }
  if (const plist::Real* r = v->AsReal()) {
    double d = r->value;
    if (!std::isfinite(d) || d != std::floor(d)) return false;
    *out = std::fabs(d) < 9.2e18 ? static_cast<int64_t>(d) : INT64_MAX;
    return true;
  }
  return false;
}

std::string ICloudStateOf(const Dict* sync) {
  if (!sync || (!sync->Find("CloudKitAccountHash") && !sync->Find("CloudKitMigrationState") &&
                !sync->Find("CloudKitDeviceIdentifier")))
    return "off";
  int64_t state;
  if (ToInt(sync->Find("CloudKitMigrationState"), &state) && state == 3 && sync->Find("ServerData")) return "ok";
  return "busy";
}

bool IsSeparator(std::string_view id) { return id.starts_with("sep:"); }

ItemFields ReadItem(const Dict* d) {
  ItemFields f;
  if (!d) return f;
  const Value *omit = nullptr, *uuid = nullptr, *type = nullptr, *url = nullptr, *title = nullptr, *uri = nullptr;
  for (const Dict::Entry& e : d->entries) {
    const std::string_view key = e.key.text;
    if (key == std::string_view("WebBookmarkUUID")) {
      uuid = &e.value;
    } else if (key == std::string_view("WebBookmarkType")) {
      type = &e.value;
    } else if (key == std::string_view("URLString")) {
      url = &e.value;
    } else if (key == std::string_view("Title")) {
      title = &e.value;
    } else if (key == std::string_view("URIDictionary")) {
      uri = &e.value;
    } else if (key == std::string_view("ShouldOmitFromUI")) {
      omit = &e.value;
    }
  }
  auto text = [](const Value* v) {
    const std::string* s = v ? v->AsString() : nullptr;
    return s ? std::string_view(*s) : std::string_view();
  };
  f.omitted = omit && omit->AsBool() && *omit->AsBool();
  f.uuid = text(uuid);
  f.type = text(type);
  f.url = text(url);
  f.title = text(title);
  f.uri = uri ? uri->AsDict() : nullptr;
  return f;
}

namespace {

const char kLeaf[] = "WebBookmarkTypeLeaf";
// Save's temporary file beside Bookmarks.plist: this prefix and random hexadecimal digits.
constexpr std::string_view kTempPrefix = ".Bookmarks.plist.vantrel-";
const char kList[] = "WebBookmarkTypeList";

// The listing rule: which items are indexed, shown to the sync and open to changes.
bool Listed(const ItemFields& f) {
  if (f.omitted || f.uuid.empty()) return false;
  if (f.type == kLeaf) return !f.url.empty();
  if (f.type == kList) return f.title != "com.apple.ReadingList";
  return false;
}

FileID IDOf(const FileInfo& info) { return FileID{info.mtime_ns, info.size, info.inode}; }

// Bookmarks files are a few megabytes; anything far larger is refused before it is read.
constexpr size_t kMaxFile = size_t{256} << 20;

struct Stable {
  Bytes bytes;
  FileInfo info;
};

// The file's bytes with the proof that they are one version of it: its identity before and
// after the read is the same.
Result<Stable> ReadStable(FileSystem& fs, const std::string& path, const StepHook& hook) {
  Stable out;
  VN_TRY(out.info, fs.Stat(path));
  if (hook) hook(Step::ReadOpened);
  auto bytes = fs.ReadFile(path, kMaxFile);
  if (!bytes) {
    if (Is(bytes.error(), ErrFileTooLarge) || Is(bytes.error(), ErrNotRegular))
      return Unexpected(Errorf("%w: not a property list", ErrUnexpected));
    return Unexpected(bytes.error());
  }
  out.bytes = std::move(*bytes);
  VN_TRY(FileInfo again, fs.Stat(path));
  if (!(IDOf(out.info) == IDOf(again))) return Unexpected(Error(ErrChanged));
  return out;
}

// Writes a whole new file (which must not exist), flushed; removed again on failure.
Error WriteNew(FileSystem& fs, const std::string& path, std::string_view data, mode_t mode) {
  VN_TRY(std::unique_ptr<WritableFile> f, fs.OpenWrite(path, WriteMode::CreateExclusive, mode));
  Error e = f->Write(AsBytes(data));
  if (!e) e = f->Sync();
  Error closed = f->Close();
  if (!e) e = closed;
  if (e) IgnoreError(fs.Remove(path), "the write already failed; a leftover is harmless");
  return e;
}

std::string RandomSuffix() {
  uint8_t b[6];
  SystemRandom().Fill(b);
  return HexEncode(ByteView(b, sizeof b));
}

}  // namespace

Result<FileStamp> Stamp(FileSystem& fs, const std::string& path) {
  Result<Stable> got = Unexpected(Error(ErrChanged));
  for (int attempt = 0; attempt < 3; attempt++) {
    got = ReadStable(fs, path, nullptr);
    if (got || !Is(got.error(), ErrChanged)) break;
  }
  if (!got) return Unexpected(got.error());
  FileStamp out;
  out.id = IDOf(got->info);
  out.hash = crypto::Sha256(got->bytes);
  return out;
}

// ---- Load ------------------------------------------------------------------------

Result<File> File::Load(const std::string& path, StepHook hook) { return Load(RealFS(), path, std::move(hook)); }

Result<File> File::Load(FileSystem& fs, const std::string& path, StepHook hook) {
  Result<Stable> got = Unexpected(Error(ErrChanged));
  for (int attempt = 0; attempt < 3; attempt++) {
    got = ReadStable(fs, path, hook);
    if (got || !Is(got.error(), ErrChanged)) break;
  }
  if (!got) return Unexpected(got.error());

  if (AsChars(got->bytes).starts_with("bplist")) {
    // The binary form, as Safari writes it: indexed from its bytes, decoded only when needed.
    File f;
    f.fs_ = &fs;
    f.path_ = path;
    f.raw_ = std::move(got->bytes);
    f.format_ = plist::Format::Binary;
    f.id_ = IDOf(got->info);
    f.mode_ = got->info.mode & 0777;
    f.Hook = std::move(hook);
    VN_CHECK(f.IndexBytes());
    return f;
  }
  auto decoded = plist::Decode(AsChars(got->bytes));
  if (!decoded) return Unexpected(Errorf("%w: not a property list", ErrUnexpected));
  Dict* root = decoded->root.AsDict();
  if (!root) return Unexpected(Errorf("%w: root is not a dictionary", ErrUnexpected));
  int64_t version;
  if (!ToInt(root->Find("WebBookmarkFileVersion"), &version) || version != 1)
    return Unexpected(Errorf("%w: unknown WebBookmarkFileVersion", ErrUnexpected));
  if (!ChildrenOf(root)) return Unexpected(Errorf("%w: root has no Children", ErrUnexpected));

  File f;
  f.fs_ = &fs;
  f.path_ = path;
  f.raw_ = std::move(got->bytes);
  f.format_ = decoded->format;
  f.id_ = IDOf(got->info);
  f.mode_ = got->info.mode & 0777;
  f.root_ = std::move(decoded->root);
  f.icloud_state_ = ICloudStateOf(MapAt(f.root_.AsDict(), "Sync"));
  f.icloud_ = f.icloud_state_ != "off";
  f.Hook = std::move(hook);
  VN_CHECK(f.Reindex());
  return f;
}

Error File::Reindex() {
  entries_.clear();
  ids_.Clear();
  ids_.Reserve(raw_.size() / 96 + 64);
  const DictPtr& root = *root_.DictRef();
  root_id_ = std::string(StrAt(root.get(), "WebBookmarkUUID"));
  if (root_id_.empty()) root_id_ = "safaribm-root";
  int32_t rootAt = NewEntry(root_id_, root, -1, true);
  bar_.clear();
  menu_.clear();
  for (const Value& member : *ChildrenOf(root.get())) {
    const ItemFields fields = ReadItem(member.AsDict());
    if (!Listed(fields)) continue;
    const DictPtr& item = *member.DictRef();
    std::string_view id = fields.uuid;
    if (Find(id) >= 0) continue;
    bool folder = fields.type == kList;
    std::string_view title = fields.title;
    std::string* role = nullptr;
    if (folder && title == "BookmarksBar" && bar_.empty()) role = &bar_;
    if (folder && title == "BookmarksMenu" && menu_.empty()) role = &menu_;
    if (role) {
      *role = std::string(id);
      Walk(NewEntry(std::string(id), item, -1, true));
    } else {
      int32_t at = NewEntry(std::string(id), item, rootAt, folder);
      entries_[rootAt].view.push_back(at);
      if (folder) Walk(at);
    }
  }
  if (bar_.empty()) return Errorf("%w: no BookmarksBar", ErrUnexpected);
  return Error();
}

namespace {

using Ref = plist::BinaryView::Ref;

// The keys the index reads, by the keys' objects. Files written by Safari (and most writers)
// store each key text once and every record refers to it, so the few key objects seen are told
// apart by number after their text has been read once.
enum class Field : int8_t { kOther, kUUID, kType, kURL, kTitle, kURI, kOmit, kChildren, kURITitle, kCount };
class KeyFields {
 public:
  Field Of(const plist::BinaryView& v, Ref key) {
    for (size_t i = 0; i < count_; i++)
      if (keys_[i] == key) return fields_[i];
    const std::string_view text = v.Text(key, scratch_);
    Field f = Field::kOther;
    for (const auto& [name, field] : kNames) {
      if (text == name) {
        f = field;
        break;
      }
    }
    if (count_ < kKept) {
      keys_[count_] = key;
      fields_[count_++] = f;
    }
    return f;
  }

 private:
  static constexpr std::pair<std::string_view, Field> kNames[] = {
      {"WebBookmarkUUID", Field::kUUID}, {"WebBookmarkType", Field::kType}, {"URLString", Field::kURL},
      {"Title", Field::kTitle},          {"URIDictionary", Field::kURI},    {"ShouldOmitFromUI", Field::kOmit},
      {"Children", Field::kChildren},    {"title", Field::kURITitle}};
  static constexpr size_t kKept = 16;
  Ref keys_[kKept] = {};
  Field fields_[kKept] = {};
  size_t count_ = 0;
  std::string scratch_;
};

// ReadItem of the record `r`, read from the bytes in one pass over its keys, with what the
// index needs beside it: the record's "Children" when it is an array, and a bookmark's title
// (the "title" of its "URIDictionary" when that is a dictionary, as StrAt reads it).
struct ItemAt {
  ItemFields fields;
  std::optional<Ref> uri;
  std::optional<plist::BinaryView::Refs> children;
  std::string scratch[5];  // the texts of the four text fields and of the bookmark's title
  KeyFields keys;

  void Read(const plist::BinaryView& v, Ref r) {
    fields = ItemFields();
    uri.reset();
    children.reset();
    if (v.TypeOf(r) != plist::Type::Dict) return;
    // The value of each field's key, by field (the last entry of a key wins).
    std::array<std::optional<Ref>, static_cast<size_t>(Field::kCount)> at;
    const plist::BinaryView::Refs refs = v.RefsOf(r);
    for (size_t i = 0, n = refs.Count(); i < n; i++) at[static_cast<size_t>(keys.Of(v, refs[i]))] = refs[n + i];
    auto of = [&](Field f) -> const std::optional<Ref>& { return at[static_cast<size_t>(f)]; };
    auto text = [&](Field f, std::string& scratch) { return of(f) ? v.Text(*of(f), scratch) : std::string_view(); };
    fields.omitted = of(Field::kOmit) && v.BoolAt(*of(Field::kOmit));
    fields.uuid = text(Field::kUUID, scratch[0]);
    fields.type = text(Field::kType, scratch[1]);
    fields.url = text(Field::kURL, scratch[2]);
    fields.title = text(Field::kTitle, scratch[3]);
    if (of(Field::kURI) && v.TypeOf(*of(Field::kURI)) == plist::Type::Dict) uri = of(Field::kURI);
    if (of(Field::kChildren) && v.TypeOf(*of(Field::kChildren)) == plist::Type::Array)
      children = v.RefsOf(*of(Field::kChildren));
  }

  // The bookmark's title; read after Read.
  std::string_view BookmarkTitle(const plist::BinaryView& v) {
    if (!uri) return {};
    const plist::BinaryView::Refs refs = v.RefsOf(*uri);
    std::optional<Ref> title;
    for (size_t i = 0, n = refs.Count(); i < n; i++)
      if (keys.Of(v, refs[i]) == Field::kURITitle) title = refs[n + i];
    return title ? v.Text(*title, scratch[4]) : std::string_view();
  }
};

}  // namespace

Error File::IndexBytes() {
  auto opened = plist::BinaryView::Open(Raw());
  if (!opened) return Errorf("%w: not a property list", ErrUnexpected);
  const plist::BinaryView& v = *opened;
  const Ref top = v.Top();
  if (v.TypeOf(top) != plist::Type::Dict) return Errorf("%w: root is not a dictionary", ErrUnexpected);
  int64_t version;
  std::optional<Ref> at = v.Find(top, "WebBookmarkFileVersion");
  if (!at) return Errorf("%w: unknown WebBookmarkFileVersion", ErrUnexpected);
  const Value version_value = v.Decode(*at);
  if (!ToInt(&version_value, &version) || version != 1)
    return Errorf("%w: unknown WebBookmarkFileVersion", ErrUnexpected);
  ItemAt item;
  item.Read(v, top);
  if (!item.children) return Errorf("%w: root has no Children", ErrUnexpected);
  const plist::BinaryView::Refs children = *item.children;
  // The "Sync" dictionary is small: it is decoded for the iCloud state and the change queue.
  at = v.Find(top, "Sync");
  const Value sync = at && v.TypeOf(*at) == plist::Type::Dict ? v.Decode(*at) : Value();
  icloud_state_ = ICloudStateOf(sync.AsDict());
  icloud_ = icloud_state_ != "off";
  const Value* changes = sync.AsDict() ? sync.AsDict()->Find("Changes") : nullptr;
  light_changes_ = changes && changes->AsArray() ? static_cast<int>(changes->AsArray()->size()) : 0;

  entries_.clear();
  ids_.Clear();
  // Safari's records take some 250 bytes each with their iCloud fields: a table for that many
  // is small enough to stay in the cache, and grows when the records are smaller.
  ids_.Reserve(raw_.size() / 256 + 64);
  light_texts_.clear();
  root_id_ = std::string(item.fields.uuid);
  if (root_id_.empty()) root_id_ = "safaribm-root";
  int32_t rootAt = NewEntry(root_id_, nullptr, -1, true);
  bar_.clear();
  menu_.clear();
  for (size_t i = 0, n = children.Count(); i < n; i++) {
    item.Read(v, children[i]);
    const ItemFields& fields = item.fields;
    if (!Listed(fields)) continue;
    std::string_view id = fields.uuid;
    const uint32_t hash = TextIndex::HashOf(id);
    if (ids_.Find(id, hash, EntryID()) != TextIndex::kNone) continue;
    bool folder = fields.type == kList;
    std::string_view title = fields.title;
    std::string* role = nullptr;
    if (folder && title == "BookmarksBar" && bar_.empty()) role = &bar_;
    if (folder && title == "BookmarksMenu" && menu_.empty()) role = &menu_;
    int32_t at;
    if (role) {
      *role = std::string(id);
      at = AddEntry(id, hash, -1, true);
    } else {
      at = AddEntry(id, hash, rootAt, folder);
      entries_[rootAt].view.push_back(at);
    }
    Entry& e = entries_[at];
    if (folder) {
      e.title = Keep(title);
      if (item.children) WalkBytes(v, at, *item.children);
    } else {
      e.url = Keep(fields.url);
      e.title = Keep(item.BookmarkTitle(v));
    }
  }
  if (bar_.empty()) return Errorf("%w: no BookmarksBar", ErrUnexpected);
  light_ = true;
  return Error();
}

// Walk over the bytes: the same items in the same order, each with its view fields.
void File::WalkBytes(const plist::BinaryView& v, int32_t folder, const plist::BinaryView::Refs& children) {
  struct Frame {
    int32_t at;
    plist::BinaryView::Refs kids;
    size_t next;
  };
  std::vector<Frame> stack;
  stack.push_back(Frame{folder, children, 0});
  ItemAt item;
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next >= top.kids.Count()) {
      stack.pop_back();
      continue;
    }
    item.Read(v, top.kids[top.next++]);
    const ItemFields& fields = item.fields;
    if (!Listed(fields)) continue;
    std::string_view id = fields.uuid;
    // The ID's slot in the index is fetched while the title is read.
    const uint32_t hash = TextIndex::HashOf(id);
    ids_.Prefetch(hash);
    bool isFolder = fields.type == kList;
    const std::string_view title = isFolder ? fields.title : item.BookmarkTitle(v);
    if (ids_.Find(id, hash, EntryID()) != TextIndex::kNone) continue;
    int32_t parent = top.at;
    int32_t at = AddEntry(id, hash, parent, isFolder);
    entries_[parent].view.push_back(at);
    Entry& e = entries_[at];
    e.title = Keep(title);
    if (isFolder) {
      // `top` is not used after this.
      stack.push_back(Frame{at, item.children.value_or(plist::BinaryView::Refs()), 0});
    } else {
      e.url = Keep(fields.url);
    }
  }
}

int32_t File::NewEntry(std::string id, DictPtr rec, int32_t parent, bool container) {
  int32_t at = static_cast<int32_t>(entries_.size());
  Entry& e = entries_.emplace_back();
  e.id = std::move(id);
  e.rec = std::move(rec);
  e.parent = parent;
  e.container = container;
  ids_.Assign(static_cast<uint32_t>(at), EntryID());
  return at;
}

File::LightText File::Keep(std::string_view text) {
  if (text.empty()) return {};
  const uintptr_t from = reinterpret_cast<uintptr_t>(raw_.data()), at = reinterpret_cast<uintptr_t>(text.data());
  if (at >= from && at - from < raw_.size())
    return LightText{static_cast<uint32_t>(at - from), static_cast<uint32_t>(text.size()), false};
  LightText t{static_cast<uint32_t>(light_texts_.size()), static_cast<uint32_t>(text.size()), true};
  light_texts_ += text;
  return t;
}

int32_t File::AddEntry(std::string_view id, uint32_t hash, int32_t parent, bool container) {
  int32_t at = static_cast<int32_t>(entries_.size());
  Entry& e = entries_.emplace_back();
  e.id = id;
  e.parent = parent;
  e.container = container;
  ids_.Insert(static_cast<uint32_t>(at), hash, EntryID());
  return at;
}

int32_t File::Find(std::string_view id) const {
  const uint32_t at = ids_.Find(id, EntryID());
  return at == TextIndex::kNone ? -1 : static_cast<int32_t>(at);
}

// Indexes a folder's listed members and, folder by folder, everything below them. A member
// whose ID is already indexed is skipped with what it holds. Depth comes from the file, so the
// walk keeps its own stack.
void File::Walk(int32_t folder) {
  struct Frame {
    int32_t at;
    const Array* kids;
    size_t next;
  };
  std::vector<Frame> stack;
  stack.push_back(Frame{folder, ChildrenOf(entries_[folder].rec.get()), 0});
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (!top.kids || top.next >= top.kids->size()) {
      stack.pop_back();
      continue;
    }
    const Value& member = (*top.kids)[top.next++];
    const ItemFields fields = ReadItem(member.AsDict());
    if (!Listed(fields)) continue;
    const DictPtr& item = *member.DictRef();
    std::string_view id = fields.uuid;
    if (Find(id) >= 0) continue;
    bool isFolder = fields.type == kList;
    int32_t parent = top.at;
    int32_t at = NewEntry(std::string(id), item, parent, isFolder);
    entries_[parent].view.push_back(at);
    if (isFolder) stack.push_back(Frame{at, ChildrenOf(item.get()), 0});
  }
}

// ---- queries ---------------------------------------------------------------------

int File::Count() const {
  if (light_) {
    int n = 0;
    for (const Entry& e : entries_)
      if (e.live && !e.sep && e.parent >= 0 && !e.container) n++;
    return n;
  }
  Unshelve();
  int n = 0;
  for (const Entry& e : entries_)
    if (e.live && !e.sep && e.parent >= 0 && StrAt(e.rec.get(), "WebBookmarkType") == kLeaf) n++;
  return n;
}

int File::PendingChanges() const {
  if (light_) return light_changes_;
  Unshelve();
  const Array* c = Changes();
  return c ? static_cast<int>(c->size()) : 0;
}

// ---- Save ------------------------------------------------------------------------

Error File::Check() const {
  VN_TRY(FileInfo info, fs_->Stat(path_));
  if (!(IDOf(info) == id_)) return ErrChanged;
  return Error();
}

Error File::Save(const std::string& backupDir) {
  Unshelve();
  edited_ = true;  // the bytes may be the new encoding afterwards
  replaced_ = false;
  // A title from another device that the XML form cannot hold, such as a control character,
  // must not stop every later save: such a file is written in the binary form, which holds any
  // text and which Safari reads as well.
  plist::Format format = format_;
  auto encoded = plist::Encode(root_, format);
  if (!encoded && format == plist::Format::XML && Is(encoded.error(), plist::ErrUnencodable)) {
    format = plist::Format::Binary;
    encoded = plist::Encode(root_, format);
  }
  if (!encoded) return Errorf("safaribm: encode: %w", encoded.error());
  if (Hook) Hook(Step::SaveBeforeCheck);
  VN_CHECK(Check());
  if (!backupDir.empty()) VN_CHECK(Backup(backupDir));

  // The temporary file gets the mode at its creation and is flushed; it is removed on every
  // way out but the rename. Safari must not have written meanwhile: checked once more just
  // before the rename.
  const std::string dir = DirName(path_);
  VN_CHECK(WriteFileAtomic(
      *fs_, path_, AsBytes(*encoded),
      AtomicWrite{.mode = mode_,
                  .temporary_name = [&] { return dir + "/" + std::string(kTempPrefix) + RandomSuffix(); },
                  .attempts = 4,
                  .before_rename =
                      [&] {
                        if (Hook) Hook(Step::SaveBeforeRename);
                        return Check();
                      },
                  .sync_dir_failed = [](const Error&) {}}));
  replaced_ = true;
  format_ = format;
  VN_TRY(FileInfo info, fs_->Stat(path_));
  raw_.assign(encoded->begin(), encoded->end());
  id_ = IDOf(info);
  return Error();
}

Error File::Backup(const std::string& dir) const {
  VN_CHECK(fs_->MkdirAll(dir, 0700));
  std::string content;
  std::string suffix = ".plist";
  if (SealBackup) {
    VN_TRY(content, SealBackup(Raw()));
    suffix = ".plist.enc";
  }
  // Names sort in the order of writing, so that pruning keeps the newest: a stamp that is not
  // after the newest one there (the clock was set back) takes the nanosecond after it instead.
  VN_TRY(std::vector<DirEntry> before, fs_->ListDir(dir));
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  std::string stamp = FormatStamp(Time::FromUnix(now.tv_sec, now.tv_nsec));
  for (const DirEntry& ent : before) {
    std::string_view n = ent.name;
    if (!n.starts_with("Bookmarks-") || n.size() < 36 || n.substr(10, kStampSize) < stamp) continue;
    std::optional<Time> last = ParseStamp(n.substr(10, kStampSize));
    if (!last) continue;
    last->unix_nanos++;
    stamp = FormatStamp(*last);
  }
  const std::string written = "Bookmarks-" + stamp + suffix;
  VN_CHECK(WriteNew(*fs_, dir + "/" + written, SealBackup ? std::string_view(content) : Raw(), 0600));

  VN_TRY(std::vector<DirEntry> names, fs_->ListDir(dir));
  std::vector<std::string> kept;  // sorted, as ListDir gives them: oldest first
  for (const DirEntry& ent : names) {
    std::string_view n = ent.name;
    if (!n.starts_with("Bookmarks-")) continue;
    if (SealBackup && n.ends_with(".plist")) {
      // An unsealed copy from before backups were sealed: the whole bookmarks list in the clear.
      if (Error e = Destroy(*fs_, dir + "/" + ent.name); e && Warn) {
        Warn(Errorf("wiping an unsealed backup: %w", e));
      }
      continue;
    }
    // Sealed copies count towards the five kept, whether this save seals or not.
    if (n.ends_with(".plist") || n.ends_with(".plist.enc")) kept.push_back(ent.name);
  }
  std::sort(kept.begin(), kept.end());

  std::string cutoff = FormatStamp(Time::FromUnix(now.tv_sec - 14 * 24 * 3600, now.tv_nsec)).substr(0, 15);
  size_t first = 0;
  while (kept.size() - first > 1) {
    const std::string& oldest = kept[first];
    if (oldest == written) break;  // the copy just made is never the one pruned
    bool wipe = kept.size() - first >= 6 || std::string_view(oldest).substr(10) < cutoff;
    if (!wipe) break;
    if (Error e = Destroy(*fs_, dir + "/" + oldest); e && Warn) Warn(Errorf("removing an old backup: %w", e));
    first++;
  }
  return Error();
}

// ---- wiping and identifiers ----------------------------------------------------------

void RemoveStaleTemporaries(FileSystem& fs, const std::string& dir, const std::function<void(const Error&)>& warn) {
  auto entries = fs.ListDir(dir);
  if (!entries) return;
  for (const DirEntry& e : *entries) {
    std::string_view name = e.name;
    if (!name.starts_with(kTempPrefix)) continue;
    std::string_view suffix = name.substr(kTempPrefix.size());
    bool hex = !suffix.empty() && std::all_of(suffix.begin(), suffix.end(), [](char c) {
      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
    if (!hex) continue;
    if (Error err = Destroy(fs, dir + "/" + e.name); err && warn) warn(Errorf("removing %s: %w", e.name, err));
  }
}

Error Destroy(const std::string& path) { return Destroy(RealFS(), path); }

Error Destroy(FileSystem& fs, const std::string& path) {
  Error e = RemoveZeroed(fs, path);
  return IsNotExist(e) ? Error() : e;  // already gone: nothing to wipe
}

std::string NewUUID() {
  uint8_t b[16];
  SystemRandom().Fill(b);
  b[6] = (b[6] & 0x0F) | 0x40;
  b[8] = (b[8] & 0x3F) | 0x80;
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; i++) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 15];
  }
  return out;
}

}  // namespace vn::safaribm
