// The account's vault through `bw`: containers, listing, and the writes.
#include <algorithm>
#include <map>

#include "base/bytes.h"
#include "base/crypto/secret.h"
#include "base/json/json.h"
#include "pw/connector/bitwarden/connector.h"
#include "pw/connector/bitwarden/mapping.h"
#include "pw/registry/registry.h"

namespace vn::pw::bitwarden {

namespace {

// How long a `bw sync` counts as fresh.
constexpr auto kSyncAge = std::chrono::seconds(120);

// A missing field, a JSON null and a non-string all read as empty, so the lookups below need no
// checks of their own.
std::string Text(const json::Value* v) { return v && v->is_string() ? v->AsString() : std::string(); }

// bw reads an argument that begins with "-" as an option; its item ids never do.
Error CheckID(std::string_view id) {
  // An id such as "-x" is answered with ErrNotFound before any session is read or `bw` is started.
  if (id.empty() || id.front() == '-') return Errorf("bitwarden: item id %q: %w", id, model::ErrNotFound);
  return Error();
}

}  // namespace

const Sentinel ErrNoArchive{
    "bitwarden: this account or server can't archive items (needs premium on bitwarden.com, or Vaultwarden 1.36 or "
    "later); using the trash instead from now on: connector is read-only",
    &model::ErrReadOnly};

// The caller holds mu_. Clearing synced_ matters as much as clearing the lists: without it the
// next listing would only reread the copy `bw` keeps locally, with no new sync.
void Connector::ResetLocked() {
  synced_ = false;
  items_.reset();
  cols_.reset();
  col_org_.clear();
}

// Takes no lock, as no_archive_ is atomic. Once Archive has met ErrNeedsPremium, only the trash is
// offered, whatever the container. An empty container counts as the personal vault; collections
// also carry the per-user archive flag.
model::Removal Connector::Removals(std::string_view container) const {
  if (no_archive_.load()) return model::kRemovalTrash;
  if (container.empty() || container == "personal") return model::kRemovalTrash | model::kRemovalArchive;
  return model::kRemovalTrash | model::kRemovalArchive | model::kRemovalPerUserArchive;
}

void Connector::Refresh() {
  std::lock_guard lock(mu_);
  ResetLocked();
}

// Without a stored session this returns ErrLocked and `bw` isn't run at all.
Error Connector::Status(const Context& ctx) {
  VN_TRY(std::string session, Session());
  std::lock_guard lock(mu_);
  VN_TRY(std::string state, State(ctx));
  if (state == "unlocked") {
    // A successful check also empties the caches, so the listing after it shows current data.
    ResetLocked();
    return Error();
  }
  // Both remaining outcomes wrap model::ErrLocked; only the text tells a signed-out account from a
  // locked vault.
  if (state == "unauthenticated") return Errorf("bitwarden: not logged in: %w", model::ErrLocked);
  return Errorf("bitwarden: vault %s: %w", state, model::ErrLocked);
}

// The caller holds mu_. With a sync that ended at 0 s, a call at 119 s returns at once and one at
// 120 s syncs again. The steady clock keeps this right when the system time is changed.
Error Connector::SyncLocked(const Context& ctx, const std::string& session) {
  auto now = std::chrono::steady_clock::now();
  if (synced_ && now - synced_at_ < kSyncAge) return Error();
  VN_CHECK(ErrorOf(Run(ctx, "sync", {"sync"}, {}, std::nullopt, session)));
  synced_ = true;
  // The time is taken again after the run, so a slow sync doesn't use up part of its own fresh
  // period.
  synced_at_ = std::chrono::steady_clock::now();
  items_.reset();
  cols_.reset();
  col_org_.clear();
  return Error();
}

// The sync comes before the look at cols_, because it may empty that cache. The caller holds mu_.
Result<std::vector<model::Container>> Connector::ContainersLocked(const Context& ctx, const std::string& session) {
  VN_CHECK(SyncLocked(ctx, session));
  if (cols_) return *cols_;
  VN_TRY(std::string orgs_answer, Run(ctx, "list organizations", {"list", "organizations"}, {}, std::nullopt, session));
  auto orgs = ListData(orgs_answer);
  if (!orgs) return Unexpected(Errorf("bitwarden list organizations: unexpected output"));
  std::map<std::string, std::string> org_names;
  for (const json::Value& o : orgs->items()) org_names[Text(o.Find("id"))] = Text(o.Find("name"));
  VN_TRY(std::string cols_answer, Run(ctx, "list collections", {"list", "collections"}, {}, std::nullopt, session));
  auto cols = ListData(cols_answer);
  if (!cols) return Unexpected(Errorf("bitwarden list collections: unexpected output"));
  // `bw` lists no collection for the personal vault, so its entry is made here and comes first.
  std::vector<model::Container> out{{"personal", "Personal vault", "personal"}};
  std::map<std::string, std::string, std::less<>> col_org;
  for (const json::Value& c : cols->items()) {
    std::string id = Text(c.Find("id")), org = Text(c.Find("organizationId")), name = Text(c.Find("name"));
    // A collection "Bills" of the organization "Family" is shown as "Family / Bills". When the
    // organization is unknown or has no name, the collection's own name stands alone.
    auto it = org_names.find(org);
    if (it != org_names.end() && !it->second.empty()) name = it->second + " / " + name;
    out.push_back(model::Container{id, name, "collection"});
    col_org[id] = org;
  }
  // Both caches are set only after both answers were read, so whenever cols_ is filled, col_org_
  // matches it.
  cols_ = out;
  col_org_ = std::move(col_org);
  return out;
}

// Returns the id of the organization that owns the container, empty for "personal". Create passes
// it on to the new item; List only wants the check.
Result<std::string> Connector::CheckContainerLocked(const Context& ctx, const std::string& session,
                                                    std::string_view container) {
  VN_CHECK(ErrorOf(ContainersLocked(ctx, session)));
  if (container == "personal") return std::string();
  // An empty name is refused explicitly: a collection whose id didn't read is stored under the
  // empty key and would match it.
  if (auto it = col_org_.find(container); it != col_org_.end() && !container.empty()) return it->second;
  return Unexpected(Errorf("bitwarden: container: %w", model::ErrNotFound));
}

Result<std::vector<model::Container>> Connector::Containers(const Context& ctx) {
  VN_TRY(std::string session, Session());
  std::lock_guard lock(mu_);
  return ContainersLocked(ctx, session);
}

Result<std::vector<model::Item>> Connector::List(const Context& ctx, std::string_view container) {
  VN_TRY(std::string session, Session());
  std::lock_guard lock(mu_);
  // Must come before the test of items_: the check may sync, and a sync drops the cached items.
  VN_CHECK(ErrorOf(CheckContainerLocked(ctx, session, container)));
  // The cache holds the items of the whole account, so listing several containers in a row costs
  // one `bw list items`.
  if (!items_) {
    VN_TRY(std::string answer, Run(ctx, "list items", {"list", "items"}, {}, std::nullopt, session));
    auto list = ListData(answer);
    if (!list) return Unexpected(Errorf("bitwarden list items: unexpected output"));
    std::vector<Cipher> ciphers;
    ciphers.reserve(list->items().size());
    for (const json::Value& v : list->items()) ciphers.push_back(ReadCipher(v));
    items_ = std::move(ciphers);
  }
  std::vector<model::Item> out;
  for (const Cipher& c : *items_) {
    // Filtered on each call and not when the cache is filled, as the cache serves every container.
    if (c.Deleted() || c.Archived() || !c.InContainer(container)) continue;
    out.push_back(ToItem(c, cfg_.id, container));
  }
  return out;
}

// `bw create` and `bw edit` take their JSON in base64. The plain text holds the item's secrets, so
// it is wiped as soon as it is encoded.
Result<std::string> Connector::Encode(const json::Value& object) {
  auto text = json::Encode(object);
  if (!text) return Unexpected(Errorf("bitwarden: cannot encode item"));
  std::string out = Base64Encode(AsBytes(*text));
  crypto::Wipe(*text);
  return out;
}

// Only logins and notes can be created; other types end with ErrReadOnly before a session is read.
// An unknown container is also refused before `bw` writes anything.
Result<model::Item> Connector::Create(const Context& ctx, std::string_view container, const model::Item& item) {
  int type = 0;
  if (item.type == model::kTypeLogin)
    type = kTypeLogin;
  else if (item.type == model::kTypeNote)
    type = kTypeNote;
  else
    return Unexpected(Errorf("bitwarden: creating %s items is not supported: %w", item.type, model::ErrReadOnly));
  VN_TRY(std::string session, Session());
  std::lock_guard lock(mu_);
  VN_TRY(std::string org, CheckContainerLocked(ctx, session, container));
  json::Value object = NewCipherMap(type, org, container);
  ApplyItem(object, item);
  VN_TRY(std::string encoded, Encode(object));
  VN_TRY(std::string answer, Run(ctx, "create item", {"create", "item"}, {}, std::move(encoded), session));
  VN_TRY(Cipher c, DecodeCipher(answer, "create item"));
  // Only the items are dropped. The next List reads them again, but needs no new sync while the
  // last one is fresh.
  items_.reset();
  return ToItem(c, cfg_.id, container);
}

// The change is laid over the item as `bw` returns it, so whatever ApplyItem leaves alone goes
// back unchanged. All refusals come before the edit is sent.
Result<model::Item> Connector::Update(const Context& ctx, const model::Item& item) {
  if (item.has_passkey || item.unsupported)
    return Unexpected(Errorf("bitwarden: item has passkey or unsupported content: %w", model::ErrReadOnly));
  VN_CHECK(CheckID(item.ref.id));
  VN_TRY(std::string session, Session());
  std::lock_guard lock(mu_);
  // Asked from `bw` and not taken from items_, which keeps parsed ciphers and not the JSON needed
  // below.
  VN_TRY(std::string answer, Run(ctx, "get item", {"get", "item", item.ref.id}, {}, std::nullopt, session));
  VN_TRY(Cipher stored, DecodeCipher(answer, "get item"));
  if (stored.Deleted()) return Unexpected(Errorf("bitwarden: item is in trash: %w", model::ErrNotFound));
  if (stored.Archived()) return Unexpected(Errorf("bitwarden: item is archived: %w", model::ErrNotFound));
  // The test at the top saw only the caller's copy; the stored item may have gained a passkey
  // since that was read.
  if (stored.HasPasskey() || stored.HasLinkedField())
    return Unexpected(Errorf("bitwarden: item has passkey or linked fields: %w", model::ErrReadOnly));
  if (stored.type != kTypeLogin && stored.type != kTypeNote)
    return Unexpected(Errorf("bitwarden: item type not writable: %w", model::ErrReadOnly));
  // Compared through ToItem, so both sides are in the model's terms and not in `bw`'s type
  // numbers.
  if (ToItem(stored, cfg_.id, item.ref.container).type != item.type)
    return Unexpected(Errorf("bitwarden: cannot change item type: %w", model::ErrReadOnly));
  // Parsed a second time as plain JSON because `bw edit` replaces the whole item: sending only the
  // fields a Cipher knows would lose the others.
  auto object = json::Parse(answer);
  if (!object || !object->is_object()) return Unexpected(Errorf("bitwarden get item: unexpected output"));
  ApplyItem(*object, item);
  VN_TRY(std::string encoded, Encode(*object));
  VN_TRY(std::string edited, Run(ctx, "edit item", {"edit", "item", item.ref.id}, {}, std::move(encoded), session));
  VN_TRY(Cipher c, DecodeCipher(edited, "edit item"));
  items_.reset();
  return ToItem(c, cfg_.id, item.ref.container);
}

// `bw delete` without its permanent option moves the item to the trash, where it can be restored.
Error Connector::Trash(const Context& ctx, const model::ItemRef& ref) {
  VN_CHECK(CheckID(ref.id));
  VN_TRY(std::string session, Session());
  std::lock_guard lock(mu_);
  VN_CHECK(ErrorOf(Run(ctx, "delete item", {"delete", "item", ref.id}, {}, std::nullopt, session)));
  items_.reset();
  return Error();
}

Error Connector::Archive(const Context& ctx, const model::ItemRef& ref) {
  VN_CHECK(CheckID(ref.id));
  VN_TRY(std::string session, Session());
  std::lock_guard lock(mu_);
  auto r = Run(ctx, "archive item", {"archive", "item", ref.id}, {}, std::nullopt, session);
  if (!r) {
    // The wanted state is already reached, so repeating an archive call succeeds.
    if (Is(r.error(), ErrAlreadyArchived)) return Error();
    if (Is(r.error(), ErrNeedsPremium)) {
      // Remembered for the life of this connector: Removals stops offering the archive, and
      // callers can turn to the trash.
      no_archive_.store(true);
      return ErrNoArchive;
    }
    return r.error();
  }
  items_.reset();
  return Error();
}

// A failure of Connector::New, such as for a bad configuration, is handed to whoever asks the
// registry for a connector.
void RegisterBitwarden() {
  registry::Register(kKind,
                     [](const model::ConnectorConfig& cfg,
                        std::shared_ptr<model::Secrets> secrets) -> Result<std::shared_ptr<model::Connector>> {
                       VN_TRY(std::shared_ptr<Connector> c, Connector::New(cfg, std::move(secrets)));
                       return std::shared_ptr<model::Connector>(std::move(c));
                     });
}

}  // namespace vn::pw::bitwarden
