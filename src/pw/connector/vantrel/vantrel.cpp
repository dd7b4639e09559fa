#include "pw/connector/vantrel/vantrel.h"

#include <algorithm>
#include <array>

#include "base/clock.h"

namespace vn::pw::vantrel {

namespace {

constexpr std::array<std::string_view, 5> kTypes = {"login", "note", "card", "identity", "sshkey"};

bool Writable(const model::Item& item) { return !item.has_passkey && !item.unsupported; }

// The item's content into the entry; folder, source and times stay.
void SetContent(vault::Entry& e, const model::Item& item) {
  e.Type = item.type;
  e.Title = item.title;
  e.Username = item.username;
  e.Password = item.password;
  e.TOTP = item.totp;
  e.Notes = item.notes;
  e.Favorite = item.favorite;
  e.URLs = item.urls;
  e.Fields.clear();
  e.Fields.reserve(item.fields.size());
  for (const auto& f : item.fields) e.Fields.push_back(vault::Field{f.name, f.value, f.concealed, f.section});
  e.Tags = model::NormTags(item.tags);
}

const vault::Folder* LiveFolder(const vault::Doc& doc, std::string_view id) {
  auto it = doc.Folders.find(std::string(id));
  if (it == doc.Folders.end() || it->second.Trashed != 0) return nullptr;
  return &it->second;
}

// The entry may be stored: ErrEntryTooLarge when its encoding is past the vault's limit.
Error Fits(const vault::Entry& e, const model::Item& item) {
  if (vault::EntryFits(e)) return Error();
  return Errorf("vantrel: %q: %w", item.title, ErrEntryTooLarge);
}

// One more entry fits in a document of that many entries and folders.
Error Room(size_t entries, size_t folders) {
  if (vault::WithinLimits(entries + 1, folders)) return Error();
  return Error(ErrVaultFull);
}

}  // namespace

bool MayKeep(const vault::Doc& before, const vault::Doc& after) {
  if (vault::WithinLimits(after.Items.size(), after.Folders.size())) return true;
  return after.Items.size() <= before.Items.size() && after.Folders.size() <= before.Folders.size();
}

model::Item ItemOf(std::string_view id, const vault::Entry& e) {
  model::Item it;
  it.ref = model::ItemRef{std::string(kID), std::string(e.FolderOf()), std::string(id)};
  it.type = std::find(kTypes.begin(), kTypes.end(), e.Type) != kTypes.end() ? e.Type : "other";
  it.title = e.Title;
  it.username = e.Username;
  it.password = e.Password;
  it.totp = e.TOTP;
  it.notes = e.Notes;
  it.favorite = e.Favorite;
  it.urls = e.URLs;
  it.tags = e.Tags;
  it.fields.reserve(e.Fields.size());
  for (const auto& f : e.Fields) it.fields.push_back(model::Field{f.Name, f.Value, f.Concealed, f.Section});
  it.modified = Time::FromUnixMilli(e.Modified);
  it.version = std::to_string(e.Modified);
  return it;
}

vault::Entry EntryOf(const model::Item& item) {
  vault::Entry e;
  SetContent(e, item);
  return e;
}

Connector::Connector(std::shared_ptr<Store> store)
    : now([] { return SystemClock().Now().UnixMilli(); }), store_(std::move(store)) {}

int64_t Connector::Stamp(int64_t previous) const { return std::max(now(), previous + 1); }

Result<std::vector<model::Container>> Connector::Containers(const Context&) {
  std::vector<model::Container> out;
  VN_CHECK(Read([&](const vault::Doc& doc) {
    for (const auto& [id, f] : doc.Folders)
      if (f.Trashed == 0) out.push_back(model::Container{id, f.Name, "folder"});
    return Error();
  }));
  std::sort(out.begin(), out.end(), [](const model::Container& a, const model::Container& b) {
    return std::tie(a.name, a.id) < std::tie(b.name, b.id);
  });
  return out;
}

Result<std::vector<model::Item>> Connector::List(const Context&, std::string_view container) {
  std::vector<model::Item> out;
  VN_CHECK(Read([&](const vault::Doc& doc) -> Error {
    if (!LiveFolder(doc, container)) return Errorf("vantrel: folder %q: %w", container, model::ErrNotFound);
    for (const auto& [id, e] : doc.Items)  // the map keeps ids in byte order
      if (e.Trashed == 0 && e.FolderOf() == container) out.push_back(ItemOf(id, e));
    return Error();
  }));
  return out;
}

Result<model::Item> Connector::Create(const Context&, std::string_view container, const model::Item& item) {
  if (!Writable(item) || item.type.empty() || item.type == "other")
    return Unexpected(Errorf("vantrel: can't store %q (%s) in the vault: %w", item.title,
                             item.type.empty() ? "no type" : item.type, model::ErrReadOnly));
  model::Item out;
  // pending: new entries of a batch that wait beside the document.
  auto make = [&](const vault::Doc& doc, size_t pending, std::string& id, vault::Entry& e) -> Error {
    if (!LiveFolder(doc, container)) return Errorf("vantrel: folder %q: %w", container, model::ErrNotFound);
    VN_CHECK(Room(doc.Items.size() + pending, doc.Folders.size()));
    if (container != vault::kImported) e.Folder = std::string(container);
    e.Source = item.ref.connector;
    SetContent(e, item);
    e.Created = now();
    e.Modified = Stamp(0);
    VN_CHECK(Fits(e, item));
    id = vault::NewID(ids_);
    out = ItemOf(id, e);
    return Error();
  };
  if (batch_) {
    // Folders don't change in a batch, so the copy's settled part answers for the folder.
    VN_TRY(vault::Doc * work, Work());
    std::string id;
    vault::Entry e;
    VN_CHECK(make(*work, created_.size(), id, e));
    written_.push_back(id);
    created_.emplace_back(std::move(id), std::move(e));
    return out;
  }
  VN_CHECK(store_->Update([&](vault::Doc& doc) -> Error {
    std::string id;
    vault::Entry e;
    VN_CHECK(make(doc, 0, id, e));
    doc.Items.insert_or_assign(std::move(id), std::move(e));
    return Error();
  }));
  return out;
}

Result<model::Item> Connector::Update(const Context&, const model::Item& item) {
  if (!Writable(item))
    return Unexpected(Errorf("vantrel: can't store %q in the vault: %w", item.title, model::ErrReadOnly));
  model::Item out;
  VN_CHECK(Write([&](vault::Doc& doc, std::string& written) -> Error {
    auto it = doc.Items.find(item.ref.id);
    if (it == doc.Items.end() || it->second.Trashed != 0)
      return Errorf("vantrel: entry %q: %w", item.ref.id, model::ErrNotFound);
    vault::Entry next = it->second;
    SetContent(next, item);
    next.Modified = Stamp(next.Modified);
    VN_CHECK(Fits(next, item));
    written = it->first;
    it->second = std::move(next);
    out = ItemOf(it->first, it->second);
    return Error();
  }));
  return out;
}

Error Connector::Trash(const Context&, const model::ItemRef& ref) {
  return Write([&](vault::Doc& doc, std::string& written) -> Error {
    auto it = doc.Items.find(ref.id);
    if (it == doc.Items.end() || it->second.Trashed != 0)
      return Errorf("vantrel: entry %q: %w", ref.id, model::ErrNotFound);
    // The trash time lengthens the entry: one at the limit stays live rather than pass it.
    vault::Entry next = it->second;
    next.Modified = next.Trashed = Stamp(next.Modified);
    if (!vault::EntryFits(next)) return Errorf("vantrel: entry %q: %w", ref.id, ErrEntryTooLarge);
    written = it->first;
    it->second = std::move(next);
    return Error();
  });
}

Error Connector::Read(const std::function<Error(const vault::Doc&)>& fn) {
  if (!work_) return store_->View(fn);
  // The store still says whether the vault can be used at all.
  VN_CHECK(store_->View([](const vault::Doc&) { return Error(); }));
  Settle();
  return fn(*work_);
}

Error Connector::Write(const std::function<Error(vault::Doc&, std::string& written)>& fn) {
  if (!batch_) {
    return store_->Update([&](vault::Doc& doc) {
      std::string written;
      return fn(doc, written);
    });
  }
  VN_TRY(vault::Doc * work, Work());
  Settle();
  // Every write checks before it changes anything, so a failed one leaves the copy as it was.
  std::string written;
  VN_CHECK(fn(*work, written));
  written_.push_back(std::move(written));
  return Error();
}

Result<vault::Doc*> Connector::Work() {
  if (!work_) {
    vault::Doc copy;
    VN_CHECK(store_->ViewVersion([&](const vault::Doc& doc, uint64_t version) {
      copy = doc.Clone();
      work_version_ = version;
      return Error();
    }));
    work_ = std::move(copy);
  }
  return &*work_;
}

void Connector::Settle() {
  if (created_.empty()) return;
  std::vector<uint32_t> order(created_.size());
  for (uint32_t i = 0; i < order.size(); i++) order[i] = i;
  // Stable: of two entries with one id (never, in practice) the later one wins, as it would
  // have in place.
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return created_[a].first < created_[b].first; });
  // In id order each entry goes next to the previous one: the hint spares the walk from the root.
  auto& items = work_->Items;
  auto hint = items.end();
  for (uint32_t i : order) {
    auto& [id, e] = created_[i];
    hint = std::next(items.insert_or_assign(hint, std::move(id), std::move(e)));
  }
  created_.clear();
}

void Connector::BeginBatch() {
  batch_ = true;
  work_.reset();
  written_.clear();
  created_.clear();
}

Error Connector::Flush(const Context&) {
  if (work_) Settle();
  std::optional<vault::Doc> work = std::move(work_);
  std::vector<std::string> written = std::move(written_);
  batch_ = false;
  work_.reset();
  written_.clear();
  created_.clear();
  if (!work || written.empty()) return Error();
  // Only the written entries differ from the document the copy was made from: while that is
  // still the store's, the copy is the result as it stands.
  VN_TRY(bool replaced, store_->Replace(*work, work_version_));
  if (replaced) return Error();
  std::sort(written.begin(), written.end());
  written.erase(std::unique(written.begin(), written.end()), written.end());
  return store_->Update([&](vault::Doc& doc) {
    // The batch's copy goes away after this: its entries move rather than copy.
    for (const auto& id : written) doc.Items.insert_or_assign(id, std::move(work->Items.at(id)));
    return Error();
  });
}

Error Connector::Status(const Context&) {
  return store_->View([](const vault::Doc&) { return Error(); });
}

}  // namespace vn::pw::vantrel
