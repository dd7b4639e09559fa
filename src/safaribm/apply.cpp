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
  std::string t = StrAt(d, "WebBookmarkType");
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
  ApplyResult res;
  auto resolve = [&](const std::string& parent) -> std::string {
    auto it = created_.find(parent);
    return it == created_.end() ? parent : it->second;
  };
  for (const Op& op : plan.Ops) {
    Error err;
    if (op.Op == "move") {
      err = Move(op.BrowserID, resolve(op.ParentID), op.Index);
    } else if (op.Op == "create") {
      auto made = Create(resolve(op.ParentID), op);
      if (made) {
        created_["new:" + op.SyncID] = *made;
        mapping[*made] = op.SyncID;
      } else {
        err = made.error();
      }
    } else if (op.Op == "remove") {
      err = Remove(op.BrowserID, mapping);
    } else if (op.Op == "update") {
      err = Update(op);
    } else {
      err = OpErr(ErrUnknownOp, "safaribm: unknown op %q", op.Op);
    }
    if (err) {
      res.queued = 0;
      res.err = std::move(err);
      return res;
    }
    bool separator = IsSeparator(op.BrowserID) || (op.Op == "create" && op.Type == "separator");
    if (!separator) res.applied++;
  }
  res.queued = queued_;
  queued_ = 0;
  return res;
}

Result<Dict*> File::Container(const std::string& id) const {
  if (!view_.contains(id)) return Unexpected(OpErr(ErrNoFolder, "safaribm: no folder %q", id));
  auto it = by_id_.find(id);
  if (it == by_id_.end()) return Unexpected(OpErr(ErrNoFolder, "safaribm: no folder %q", id));
  return it->second.get();
}

Result<Dict*> File::Node(const std::string& id) const {
  auto it = by_id_.find(id);
  auto p = parent_.find(id);
  if (it == by_id_.end() || p == parent_.end() || p->second.empty())
    return Unexpected(OpErr(ErrNoBookmark, "safaribm: no bookmark %q", id));
  return it->second.get();
}

Result<std::string> File::Create(const std::string& parent, const Op& op) {
  VN_TRY([[maybe_unused]] Dict * folder, Container(parent));
  if (op.Type == "separator") {
    std::string id = "sep:" + op.SyncID;
    // Created twice (the mapping had lost it): the separator ends up once, at the new place.
    if (auto old = parent_.find(id); old != parent_.end() && seps_.contains(id)) RemoveView(old->second, id);
    InsertView(parent, op.Index, id);
    seps_.insert(id);
    parent_[id] = parent;
    return id;
  }
  std::string uuid = NewUUID();
  auto record = std::make_shared<Dict>();
  if (op.Type == "folder") {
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
  InsertView(parent, op.Index, uuid);
  by_id_[uuid] = record;
  parent_[uuid] = parent;
  if (op.Type == "folder") view_[uuid];
  InsertRaw(parent, uuid);
  Queue("Add", *record, {});
  return uuid;
}

Error File::Update(const Op& op) {
  VN_TRY(Dict * record, Node(op.BrowserID));
  Value changed = Value::NewArray();
  Array& names = *changed.AsArray();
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
  if (!names.empty() && !PendingAdd(op.BrowserID))
    Queue("Modify", *record, {Dict::Entry{plist::Str{"ChangedAttributes"}, std::move(changed)}});
  return Error();
}

Error File::Move(const std::string& id, const std::string& parent, int64_t position) {
  VN_TRY([[maybe_unused]] Dict * folder, Container(parent));
  if (seps_.contains(id)) {
    RemoveView(parent_[id], id);
    InsertView(parent, position, id);
    parent_[id] = parent;
    return Error();
  }
  VN_TRY(Dict * record, Node(id));
  for (std::string at = parent; !at.empty();) {
    if (at == id) return ErrMoveIntoSelf;
    auto up = parent_.find(at);
    at = up == parent_.end() ? std::string() : up->second;
  }
  std::string old = parent_[id];
  RemoveRaw(old, id);
  RemoveView(old, id);
  InsertView(parent, position, id);
  parent_[id] = parent;
  InsertRaw(parent, id);
  if (!PendingAdd(id)) Queue("Modify", *record, {Dict::Entry{plist::Str{"IsMove"}, Value(true)}});
  return Error();
}

Error File::Remove(const std::string& id, Mapping& mapping) {
  if (seps_.contains(id)) {
    RemoveView(parent_[id], id);
    seps_.erase(id);
    parent_.erase(id);
    mapping.erase(id);
    return Error();
  }
  VN_TRY([[maybe_unused]] Dict * node, Node(id));
  DictPtr record = by_id_[id];
  std::string old = parent_[id];
  RemoveRaw(old, id);
  RemoveView(old, id);
  Forget(id, mapping);
  QueueDeletes(record);
  return Error();
}

void File::Forget(const std::string& id, Mapping& mapping) {
  std::vector<std::string> stack{id};
  while (!stack.empty()) {
    std::string at = std::move(stack.back());
    stack.pop_back();
    if (auto v = view_.find(at); v != view_.end()) {
      stack.insert(stack.end(), v->second.begin(), v->second.end());
      view_.erase(v);
    }
    by_id_.erase(at);
    parent_.erase(at);
    seps_.erase(at);
    mapping.erase(at);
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
    std::string uuid = StrAt(rec.get(), "WebBookmarkUUID");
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
  auto it = by_id_.find(id);
  if (!icloud_ || it == by_id_.end()) return 0;
  int cost = 0;
  std::vector<const Dict*> stack{it->second.get()};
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
  std::vector<std::string> out;
  struct Frame {
    const std::vector<std::string>* list;
    size_t next = 0;
  };
  auto listOf = [&](const std::string& at) -> const std::vector<std::string>* {
    auto v = view_.find(at);
    return v == view_.end() ? nullptr : &v->second;
  };
  std::vector<Frame> stack;
  if (auto l = listOf(id)) stack.push_back(Frame{l});
  std::vector<const std::string*> pending;  // the item whose descendants are being listed
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next >= top.list->size()) {
      stack.pop_back();
      if (!pending.empty()) {
        out.push_back(*pending.back());
        pending.pop_back();
      }
      continue;
    }
    const std::string& child = (*top.list)[top.next++];
    if (seps_.contains(child)) continue;
    if (auto l = listOf(child)) {
      pending.push_back(&child);
      stack.push_back(Frame{l});
    } else {
      out.push_back(child);
    }
  }
  return out;
}

void File::InsertRaw(const std::string& container, const std::string& id) {
  Dict* rec = by_id_.at(container).get();
  const std::vector<std::string>& list = view_.at(container);
  auto at = std::find(list.begin(), list.end(), id);
  int64_t p = at - list.begin();
  Array* kids = ChildrenOf(rec);
  if (!kids) {
    rec->Set("Children", Value::NewArray());
    kids = ChildrenOf(rec);
  }
  int64_t target = static_cast<int64_t>(kids->size());
  bool found = false;
  for (size_t i = static_cast<size_t>(p) + 1; i < list.size(); i++)
    if (!seps_.contains(list[i])) {
      target = RawIndex(kids, list[i]);
      found = true;
      break;
    }
  for (int64_t i = p - 1; !found && i >= 0; i--)
    if (!seps_.contains(list[static_cast<size_t>(i)])) {
      target = RawIndex(kids, list[static_cast<size_t>(i)]) + 1;
      found = true;
    }
  target = std::clamp<int64_t>(target, 0, static_cast<int64_t>(kids->size()));
  kids->insert(kids->begin() + target, Value(by_id_.at(id)));
}

void File::RemoveRaw(const std::string& container, const std::string& id) {
  auto it = by_id_.find(container);
  if (it == by_id_.end()) return;
  Array* kids = ChildrenOf(it->second.get());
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
