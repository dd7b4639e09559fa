// Applying planned operations to a loaded file, with the records of Safari's iCloud change queue.
#include <algorithm>

#include "safaribm/safaribm.h"

namespace vn::safaribm {

using plist::Array;
using plist::ArrayPtr;
using plist::Dict;
using plist::DictPtr;
using plist::Value;

namespace {

// An error whose text names the operation's subject and whose identity is a fixed value.
class OpError final : public ErrorNode {
 public:
  OpError(const Sentinel& kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  std::string Message() const override { return text_; }
  bool Matches(const Sentinel& target) const override { return &target == &kind_; }

 private:
  const Sentinel& kind_;
  std::string text_;
};

Error OpErr(const Sentinel& kind, std::string_view format, std::string_view arg) {
  return MakeError<OpError>(kind, Sprintf(format, arg));
}

bool IsFolder(const Dict* d) { return StrAt(d, "WebBookmarkType") == "WebBookmarkTypeList"; }
bool IsFolderOrBookmark(const Dict* d) {
  std::string_view t = StrAt(d, "WebBookmarkType");
  return t == "WebBookmarkTypeList" || t == "WebBookmarkTypeLeaf";
}

int64_t RawIndex(const Array* children, std::string_view id) {
  if (!children) return -1;
  for (size_t i = 0; i < children->size(); i++) {
    const Dict* d = (*children)[i].AsDict();
    if (d && StrAt(d, "WebBookmarkUUID") == id) return static_cast<int64_t>(i);
  }
  return -1;
}

}  // namespace

ApplyResult File::Apply(const PlanResult& plan, Mapping& mapping) {
  Unshelve();
  edited_ = true;
  ApplyResult res;
  auto resolve = [&](const std::string& parent) -> std::string {
    auto it = created_.find(parent);
    return it == created_.end() ? parent : it->second;
  };
  for (const Op& op : plan.Ops) {
    Error err;
    bool changed = true;
    if (op.Kind == "move") {
      err = Move(op.BrowserID, resolve(op.ParentID), op.Index, &changed);
    } else if (op.Kind == "create") {
      auto made = Create(resolve(op.ParentID), op);
      if (made) {
        created_["new:" + op.SyncID] = *made;
        mapping[*made] = op.SyncID;
      } else {
        err = made.error();
      }
    } else if (op.Kind == "remove") {
      err = Remove(op.BrowserID, mapping);
    } else if (op.Kind == "update") {
      err = Update(op, &changed);
    } else {
      err = OpErr(ErrUnknownOp, "safaribm: unknown op %q", op.Kind);
    }
    if (err) {
      res.queued = 0;
      res.err = std::move(err);
      return res;
    }
    // An operation that found the item as it asked for changed nothing and does not count.
    bool separator = IsSeparator(op.BrowserID) || (op.Kind == "create" && op.Type == "separator");
    if (!separator && changed) res.applied++;
  }
  res.queued = queued_;
  queued_ = 0;
  return res;
}

Result<int32_t> File::Container(const std::string& id) const {
  int32_t at = Find(id);
  if (at < 0 || !entries_[at].container) return Unexpected(OpErr(ErrNoFolder, "safaribm: no folder %q", id));
  return at;
}

Result<int32_t> File::Node(const std::string& id) const {
  int32_t at = Find(id);
  if (at < 0 || entries_[at].sep || entries_[at].parent < 0)
    return Unexpected(OpErr(ErrNoBookmark, "safaribm: no bookmark %q", id));
  return at;
}

Result<std::string> File::Create(const std::string& parent, const Op& op) {
  VN_TRY(int32_t folder, Container(parent));
  if (op.Type == "separator") {
    std::string id = "sep:" + op.SyncID;
    int32_t at = Find(id);
    // An item of the file whose UUID looks like this separator's ID keeps it.
    if (at >= 0 && !entries_[at].sep) return Unexpected(Errorf("safaribm: separator %q clashes with an item", id));
    if (at >= 0) {
      // Created twice (the mapping had lost it): the separator ends up once, at the new place.
      RemoveView(entries_[at].parent, at);
      entries_[at].parent = folder;
    } else {
      at = NewEntry(id, nullptr, folder, false);
      entries_[at].sep = true;
    }
    InsertView(folder, op.Index, at);
    return id;
  }
  std::string uuid = NewUUID();
  auto record = std::make_shared<Dict>();
  bool isFolder = op.Type == "folder";
  if (isFolder) {
    record->Set("WebBookmarkType", Value("WebBookmarkTypeList"));
    record->Set("Title", Value(op.Title));
    record->Set("WebBookmarkUUID", Value(uuid));
    record->Set("Children", Value::NewArray());
  } else {
    record->Set("WebBookmarkType", Value("WebBookmarkTypeLeaf"));
    record->Set("WebBookmarkUUID", Value(uuid));
    record->Set("URLString", Value(op.URL));
    auto uri = std::make_shared<Dict>();
    uri->Set("title", Value(op.Title));
    record->Set("URIDictionary", Value(std::move(uri)));
  }
  if (icloud_) {
    auto sync = std::make_shared<Dict>();
    sync->Set("ServerID", Value(NewUUID()));
    record->Set("Sync", Value(std::move(sync)));
  }
  int32_t at = NewEntry(uuid, record, folder, isFolder);
  InsertView(folder, op.Index, at);
  InsertRaw(folder, at);
  Queue("Add", *record, {});
  return uuid;
}

Error File::Update(const Op& op, bool* changed) {
  VN_TRY(int32_t at, Node(op.BrowserID));
  Dict* record = entries_[at].rec.get();
  Value attrs = Value::NewArray();
  Array& names = *attrs.AsArray();
  if (IsFolder(record)) {
    if (StrAt(record, "Title") != op.Title) {
      record->Set("Title", Value(op.Title));
      names.push_back(Value("Title"));
    }
  } else {
    Dict* uri = MapAt(record, "URIDictionary");
    if (!uri) {
      record->Set("URIDictionary", Value::NewDict());
      uri = MapAt(record, "URIDictionary");
    }
    if (StrAt(uri, "title") != op.Title) {
      uri->Set("title", Value(op.Title));
      names.push_back(Value("Title"));
    }
    if (!op.URL.empty() && StrAt(record, "URLString") != op.URL) {
      record->Set("URLString", Value(op.URL));
      names.push_back(Value("URL"));
    }
  }
  *changed = !names.empty();
  if (!names.empty() && !PendingAdd(op.BrowserID))
    Queue("Modify", *record, {Dict::Entry{plist::Str{"ChangedAttributes"}, std::move(attrs)}});
  return Error();
}

// Whether moving `child` to `position` of `container` would leave it where it is.
bool File::InPlace(int32_t child, int32_t container, int64_t position) const {
  if (entries_[child].parent != container) return false;
  const std::vector<int32_t>& list = entries_[container].view;
  int64_t now = std::find(list.begin(), list.end(), child) - list.begin();
  return std::clamp<int64_t>(position, 0, static_cast<int64_t>(list.size()) - 1) == now;
}

Error File::Move(const std::string& id, const std::string& parent, int64_t position, bool* changed) {
  VN_TRY(int32_t folder, Container(parent));
  if (int32_t s = Find(id); s >= 0 && entries_[s].sep) {
    *changed = !InPlace(s, folder, position);
    RemoveView(entries_[s].parent, s);
    InsertView(folder, position, s);
    entries_[s].parent = folder;
    return Error();
  }
  VN_TRY(int32_t at, Node(id));
  for (int32_t up = folder; up >= 0; up = entries_[up].parent)
    if (up == at) return ErrMoveIntoSelf;
  if (InPlace(at, folder, position)) {
    *changed = false;
    return Error();
  }
  int32_t old = entries_[at].parent;
  RemoveRaw(old, id);
  RemoveView(old, at);
  InsertView(folder, position, at);
  entries_[at].parent = folder;
  InsertRaw(folder, at);
  if (!PendingAdd(id)) Queue("Modify", *entries_[at].rec, {Dict::Entry{plist::Str{"IsMove"}, Value(true)}});
  return Error();
}

Error File::Remove(const std::string& id, Mapping& mapping) {
  if (int32_t s = Find(id); s >= 0 && entries_[s].sep) {
    RemoveView(entries_[s].parent, s);
    Forget(s, mapping);
    return Error();
  }
  VN_TRY(int32_t at, Node(id));
  DictPtr record = entries_[at].rec;
  int32_t old = entries_[at].parent;
  RemoveRaw(old, id);
  RemoveView(old, at);
  Forget(at, mapping);
  QueueDeletes(record);
  return Error();
}

// Drops an entry and everything in its view from the index and the mapping.
void File::Forget(int32_t at, Mapping& mapping) {
  std::vector<int32_t> stack{at};
  while (!stack.empty()) {
    Entry& e = entries_[stack.back()];
    stack.pop_back();
    stack.insert(stack.end(), e.view.begin(), e.view.end());
    ids_.Erase(e.id, EntryID());
    mapping.erase(e.id);
    e.live = false;
    e.parent = -1;
    e.view.clear();
    e.rec.reset();
  }
}

void File::QueueDeletes(const DictPtr& record) {
  // Every item's descendants before the item itself, unlisted ones included.
  struct Frame {
    DictPtr rec;
    size_t next = 0;
  };
  std::vector<Frame> stack{Frame{record}};
  while (!stack.empty()) {
    Frame& top = stack.back();
    const Array* kids = ChildrenOf(top.rec.get());
    if (kids && top.next < kids->size()) {
      const DictPtr* child = (*kids)[top.next++].DictRef();
      if (child) stack.push_back(Frame{*child});
      continue;
    }
    DictPtr rec = std::move(top.rec);
    stack.pop_back();
    std::string uuid(StrAt(rec.get(), "WebBookmarkUUID"));
    if (!IsFolderOrBookmark(rec.get()) || uuid.empty() || !icloud_) continue;
    const Value* data = MapAt(rec.get(), "Sync") ? MapAt(rec.get(), "Sync")->Find("Data") : nullptr;
    if (data) {
      Queue("Delete", *rec, {Dict::Entry{plist::Str{"DeletedBookmarkSyncData"}, plist::Clone(*data)}});
    } else {
      DropChanges(uuid);
    }
  }
}

int File::DeleteCost(const std::string& id) const {
  Unshelve();
  int32_t at = Find(id);
  if (!icloud_ || at < 0 || entries_[at].sep) return 0;
  int cost = 0;
  std::vector<const Dict*> stack{entries_[at].rec.get()};
  while (!stack.empty()) {
    const Dict* rec = stack.back();
    stack.pop_back();
    if (IsFolderOrBookmark(rec) && !StrAt(rec, "WebBookmarkUUID").empty()) cost++;
    if (const Array* kids = ChildrenOf(rec))
      for (const Value& k : *kids)
        if (const Dict* d = k.AsDict()) stack.push_back(d);
  }
  return cost;
}

std::vector<std::string> File::Descendants(const std::string& id) const {
  Unshelve();
  std::vector<std::string> out;
  int32_t at = Find(id);
  if (at < 0) return out;
  // Depth first, each item after everything below it.
  struct Frame {
    int32_t at;
    size_t next;
  };
  std::vector<Frame> stack{Frame{at, 0}};
  while (!stack.empty()) {
    Frame& top = stack.back();
    const Entry& e = entries_[top.at];
    if (top.next >= e.view.size()) {
      int32_t done = top.at;
      stack.pop_back();
      if (!stack.empty()) out.push_back(entries_[done].id);
      continue;
    }
    int32_t child = e.view[top.next++];
    if (entries_[child].sep) continue;
    stack.push_back(Frame{child, 0});
  }
  return out;
}

// Places a child's record in the container's "Children" so that it sits among its listed
// neighbours as in the view, whatever unlisted items lie between them.
void File::InsertRaw(int32_t container, int32_t child) {
  Dict* rec = entries_[container].rec.get();
  const std::vector<int32_t>& list = entries_[container].view;
  int64_t p = std::find(list.begin(), list.end(), child) - list.begin();
  Array* kids = ChildrenOf(rec);
  if (!kids) {
    rec->Set("Children", Value::NewArray());
    kids = ChildrenOf(rec);
  }
  int64_t target = static_cast<int64_t>(kids->size());
  bool found = false;
  for (size_t i = static_cast<size_t>(p) + 1; i < list.size(); i++)
    if (!entries_[list[i]].sep) {
      target = RawIndex(kids, entries_[list[i]].id);
      found = true;
      break;
    }
  for (int64_t i = p - 1; !found && i >= 0; i--)
    if (!entries_[list[static_cast<size_t>(i)]].sep) {
      target = RawIndex(kids, entries_[list[static_cast<size_t>(i)]].id) + 1;
      found = true;
    }
  target = std::clamp<int64_t>(target, 0, static_cast<int64_t>(kids->size()));
  kids->insert(kids->begin() + target, Value(entries_[child].rec));
}

void File::RemoveRaw(int32_t container, const std::string& id) {
  if (container < 0) return;
  Array* kids = ChildrenOf(entries_[container].rec.get());
  int64_t i = RawIndex(kids, id);
  if (i >= 0) kids->erase(kids->begin() + i);
}

Array* File::Changes() const {
  const Value* c = MapAt(root_.AsDict(), "Sync") ? MapAt(root_.AsDict(), "Sync")->Find("Changes") : nullptr;
  return c ? c->AsArray() : nullptr;
}

void File::SetChanges(ArrayPtr changes) {
  Dict* root = root_.AsDict();
  Dict* sync = MapAt(root, "Sync");
  if (!sync) {
    root->Set("Sync", Value::NewDict());
    sync = MapAt(root, "Sync");
  }
  sync->Set("Changes", Value(std::move(changes)));
}

void File::Queue(const char* kind, const Dict& record, std::vector<Dict::Entry> extra) {
  if (!icloud_) return;
  auto rec = std::make_shared<Dict>();
  rec->Set("Token", Value(NewUUID()));
  rec->Set("Type", Value(kind));
  rec->Set("BookmarkType", Value(IsFolder(&record) ? "Folder" : "Leaf"));
  rec->Set("BookmarkUUID", Value(StrAt(&record, "WebBookmarkUUID")));
  if (const Dict* sync = MapAt(&record, "Sync"))
    if (const Value* sid = sync->Find("ServerID"); sid && sid->AsString())
      rec->Set("BookmarkServerID", Value(*sid->AsString()));
  for (auto& e : extra) rec->entries.push_back(std::move(e));
  Array* changes = Changes();
  if (!changes) {
    SetChanges(std::make_shared<Array>());
    changes = Changes();
  }
  changes->push_back(Value(std::move(rec)));
  queued_++;
}

bool File::PendingAdd(std::string_view uuid) const {
  const Array* changes = Changes();
  if (!changes) return false;
  for (const Value& v : *changes) {
    const Dict* d = v.AsDict();
    if (d && StrAt(d, "Type") == "Add" && StrAt(d, "BookmarkUUID") == uuid) return true;
  }
  return false;
}

void File::DropChanges(std::string_view uuid) {
  Array* changes = Changes();
  if (!changes) return;
  changes->erase(std::remove_if(changes->begin(), changes->end(),
                                [&](const Value& v) {
                                  const Dict* d = v.AsDict();
                                  return d && StrAt(d, "BookmarkUUID") == uuid;
                                }),
                 changes->end());
}

}  // namespace vn::safaribm
