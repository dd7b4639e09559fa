/*
 * Lists, reads and writes a Connect server's items through short-lived REST clients, keeping
 * fetched items in memory per vault. List compares the vault's content version with the one it
 * last listed, and on a difference compares summaries with the cache and fetches the rest in
 * parallel. Create and Update file the server's reply in the cache and make the next List ask for
 * summaries again. Operations that use the cache hold `mu_` from start to end, network calls
 * included, so they run one after another; the fetch workers touch only FetchAll's own locals.
 */
#include "pw/connector/onepassword-connect/connector.h"

#include <algorithm>
#include <thread>

#include "base/clock.h"
#include "base/context.h"
#include "base/crypto/secret.h"
#include "http/http.h"
#include "pw/connector/onepassword-connect/address.h"
#include "pw/connector/onepassword-connect/mapping.h"
#include "pw/connector/onepassword/listing.h"
#include "pw/registry/registry.h"

namespace vn::pw::opconnect {
namespace {

using model::ErrLocked;
using model::ErrNotFound;
using model::ErrReadOnly;

const Error kTrashRefusal = Errorf(
    "1password-connect: a Connect server can't archive items and Vantrel never deletes them; archive it in the "
    "1Password app: %w",
    ErrReadOnly);

Time SystemNow() { return SystemClock().Now(); }

// Compares the instant alone, so the same moment written with another zone offset still counts as
// equal.
bool SameInstant(const Time& a, const Time& b) { return a.unix_nanos == b.unix_nanos; }

}  // namespace

Connector::Connector(std::string id, std::string base, std::shared_ptr<model::Secrets> secrets)
    : id_(std::move(id)),
      base_(std::move(base)),
      secrets_(std::move(secrets)),
      http_(std::make_shared<http::HTTPClient>()),
      now_(SystemNow) {}

Result<std::shared_ptr<Connector>> Connector::New(const model::ConnectorConfig& cfg,
                                                  std::shared_ptr<model::Secrets> secrets) {
  VN_TRY(std::string base, ValidateURL(cfg.connect_url));
  if (!secrets) return Unexpected(Errorf("1password-connect: needs a secret store for the token"));
  // The constructor is private, which rules out make_shared.
  return std::shared_ptr<Connector>(new Connector(cfg.id, std::move(base), std::move(secrets)));
}

void Connector::SetClock(std::function<Time()> now) { now_ = std::move(now); }
void Connector::SetTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }
// At least 1, because FetchAll computes `workers - 1` in an unsigned type and zero would wrap.
void Connector::SetParallel(int n) { parallel_ = std::max(1, n); }

Result<std::unique_ptr<Client>> Connector::MakeClient(bool with_token) {
  auto c = std::make_unique<Client>();
  c->base = base_;
  c->http = http_;
  c->timeout = timeout_;
  // Captures `this`, so a client must not outlive the connector; each operation keeps its client
  // in a local variable.
  c->count = [this] { requests_.fetch_add(1); };
  if (with_token) {
    Result<std::string> token = secrets_->Get(id_, kTokenSecret);
    if (!token || token->empty()) {
      if (token) crypto::Wipe(*token);
      return Unexpected(Errorf("1password-connect: access token not set: %w", ErrLocked));
    }
    c->token = std::move(*token);
  }
  return c;
}

// ---- reading --------------------------------------------------------------------

Result<std::vector<Vault>> Connector::ListVaults(const Context& ctx, const Client& c) {
  Result<std::vector<Vault>> vaults = c.Vaults(ctx);
  if (!vaults) return Unexpected(MapErr("list vaults", vaults.error()));
  std::unordered_map<std::string, int64_t> ver;
  for (const Vault& v : *vaults) ver[v.id] = v.content_version;
  // Replaced as a whole, so vaults no longer served disappear. A failed request returns earlier
  // and leaves the old versions and their time in place.
  vault_ver_ = std::move(ver);
  vaults_at_ = now_();
  return vaults;
}

// Reads the vault list again only when there is none yet or it is more than kVaultListAge old: a
// list read at second 0 still answers at second 30, but not after. A change on the server can
// therefore go unnoticed by List for that long. An empty optional means the vault isn't in the
// list.
Result<std::optional<int64_t>> Connector::VaultVersion(const Context& ctx, const Client& c, const std::string& vault) {
  const int64_t age = std::chrono::nanoseconds(kVaultListAge).count();
  if (!vault_ver_ || now_().unix_nanos - vaults_at_.unix_nanos > age) {
    Result<std::vector<Vault>> listed = ListVaults(ctx, c);
    if (!listed) return Unexpected(listed.error());
  }
  if (auto it = vault_ver_->find(vault); it != vault_ver_->end()) return std::optional<int64_t>(it->second);
  return std::optional<int64_t>();
}

Connector::Cached Connector::Entry(Item item) const {
  Cached e;
  e.version = item.version;
  e.updated = item.updated_at;
  // ToModel has to read the item before the next line moves it away.
  e.item = ToModel(id_, item);
  e.raw = std::move(item);
  return e;
}

// Stores an item the server just returned. Dropping the vault's listed version sends the next List
// to the summaries, where unchanged items still come from the cache. The reference points into
// `cache_`, so callers copy what they need from it while they hold `mu_`.
const Connector::Cached& Connector::Remember(Item item) {
  // Copied first, since the item is moved from below.
  std::string vault = item.vault.id, id = item.id;
  Cached& slot = cache_[vault][id];
  slot = Entry(std::move(item));
  listed_ver_.erase(vault);
  return slot;
}

std::pair<std::vector<Item>, Error> Connector::FetchAll(const Context& ctx, const Client& c, const std::string& vault,
                                                        const std::vector<std::string>& ids) {
  // Besides saving work, this keeps `workers` at 1 or more below.
  if (ids.empty()) return {};
  auto [fctx, cancel] = WithCancel(ctx);
  std::mutex m;
  size_t next = 0;
  Error first;
  std::vector<Item> out;
  // Each worker takes the next id while no failure is recorded and the context runs, so no
  // fetch starts after the first failure and at most `parallel_` run at once.
  auto work = [&, fctx = Context(fctx), cancel = cancel] {
    for (;;) {
      size_t i;
      {
        std::lock_guard lock(m);
        if (first || fctx.Err() || next >= ids.size()) return;
        i = next++;
      }
      Result<Item> got = c.GetItem(fctx, vault, ids[i]);
      std::lock_guard lock(m);
      if (got) {
        // A fetch that ends well after another has failed is still kept, and List puts it in the
        // cache.
        out.push_back(std::move(*got));
      } else if (!first) {
        // Only the first failure is recorded; later ones may be mere results of the cancel below.
        first = MapErr("get item", got.error());
        cancel();
      }
    }
  };
  // The calling thread is one of the workers: 10 ids with a limit of 4 start 3 threads, and a
  // single id starts none.
  const size_t workers = std::min(ids.size(), static_cast<size_t>(parallel_));
  std::vector<std::thread> threads;
  threads.reserve(workers - 1);
  for (size_t w = 1; w < workers; w++) threads.emplace_back(work);
  work();
  for (std::thread& t : threads) t.join();
  // Workers also stop quietly when the caller's context ends. Without this check a partial result
  // would pass for a complete one. It asks `ctx`, not `fctx`, which `cancel` ends as well.
  if (!first) {
    if (Error done = ctx.Err()) first = MapErr("get item", done);
  }
  cancel();
  return {std::move(out), std::move(first)};
}

Result<std::vector<model::Item>> Connector::List(const Context& ctx, std::string_view vault_id) {
  std::lock_guard lock(mu_);
  VN_TRY(std::unique_ptr<Client> c, MakeClient(true));
  const std::string vault(vault_id);
  VN_TRY(std::optional<int64_t> version, VaultVersion(ctx, *c, vault));

  auto cached = cache_.find(vault);
  // Unchanged since the last complete listing: answered from memory in the remembered order. A
  // vault without a known version always goes on to the summaries.
  if (version && cached != cache_.end()) {
    if (auto lv = listed_ver_.find(vault); lv != listed_ver_.end() && lv->second == *version) {
      if (auto o = order_.find(vault); o != order_.end()) {
        return onepassword::CachedInOrder(o->second, cached->second);
      }
      return std::vector<model::Item>();
    }
  }

  Result<std::vector<Item>> summaries = c->Items(ctx, vault);
  if (!summaries) return Unexpected(MapErr("list items", summaries.error()));

  VaultCache& current = cache_[vault];
  VaultCache fresh;
  fresh.reserve(summaries->size());
  std::vector<std::string> listed;
  std::vector<std::string> fetch;
  listed.reserve(summaries->size());
  for (const Item& s : *summaries) {
    // Items with a state are archived or deleted; Fetch refuses them by the same test.
    if (!s.state.empty()) continue;
    listed.push_back(s.id);
    auto it = current.find(s.id);
    // Both must match: an item cached at version 3 is fetched again when the summary says 4, or
    // says 3 with another update time.
    if (it != current.end() && it->second.version == s.version && SameInstant(it->second.updated, s.updated_at)) {
      fresh.insert_or_assign(s.id, it->second);
    } else {
      fetch.push_back(s.id);
    }
  }

  auto [items, err] = FetchAll(ctx, *c, vault, fetch);
  for (Item& item : items) {
    std::string id = item.id;
    fresh.insert_or_assign(std::move(id), Entry(std::move(item)));
  }
  if (err) {
    // Keep what was fetched, so the next listing does not fetch it again.
    for (auto& [id, entry] : fresh) current.insert_or_assign(id, std::move(entry));
    // `order_` and `listed_ver_` stay as they were, so this vault doesn't count as listed at the
    // new version.
    return Unexpected(std::move(err));
  }

  std::vector<std::string> order;
  std::vector<model::Item> out = onepassword::TakeListed(listed, fresh, order);
  // Replaces the cache instead of merging, so items that left the listing are dropped. It comes
  // after TakeListed, which still needs `fresh`.
  current = std::move(fresh);
  order_[vault] = std::move(order);
  if (version) {
    // This version was read before the summaries. If the vault changed in between, the recorded
    // number is too low, and the next vault list read shows a difference and causes a new listing.
    listed_ver_[vault] = *version;
  } else {
    listed_ver_.erase(vault);
  }
  return out;
}

Result<Item> Connector::Fetch(const Context& ctx, const Client& c, const model::ItemRef& ref) {
  if (auto v = cache_.find(ref.container); v != cache_.end()) {
    // A cached record is used without asking the server, whatever its age.
    if (auto e = v->second.find(ref.id); e != v->second.end()) return e->second.raw;
  }
  Result<Item> got = c.GetItem(ctx, ref.container, ref.id);
  if (!got) return Unexpected(MapErr("get item", got.error()));
  if (!got->state.empty()) {
    return Unexpected(Errorf("1password-connect: item %s is archived or deleted: %w", ref.id, ErrNotFound));
  }
  return Remember(std::move(*got)).raw;
}

// ---- writing --------------------------------------------------------------------

Result<model::Item> Connector::Create(const Context& ctx, std::string_view vault, const model::Item& item) {
  std::lock_guard lock(mu_);
  if (item.has_passkey || item.unsupported) {
    return Unexpected(
        Errorf("1password-connect: refusing to create item with passkey/unsupported content: %w", ErrReadOnly));
  }
  // Mapped before the client is made, so an item that can't be mapped is refused without reading
  // the token.
  VN_TRY(Item record, NewItem(vault, item));
  VN_TRY(std::unique_ptr<Client> c, MakeClient(true));
  std::vector<std::string_view> secrets;
  onepassword::AppendItemSecrets(item, secrets);
  Result<Item> made = c->Create(ctx, vault, secrets, record);
  if (!made) return Unexpected(MapErr("create item", made.error()));
  // Remember files the item by its vault id; left empty, it would land under the wrong key.
  if (made->vault.id.empty()) made->vault.id = std::string(vault);
  return Remember(std::move(*made)).item;
}

Result<model::Item> Connector::Update(const Context& ctx, const model::Item& item) {
  std::lock_guard lock(mu_);
  const model::ItemRef& ref = item.ref;
  if (item.has_passkey || item.unsupported) {
    return Unexpected(Errorf("1password-connect: item %s has passkey/unsupported content: %w", ref.id, ErrReadOnly));
  }
  VN_TRY(std::unique_ptr<Client> c, MakeClient(true));
  VN_TRY(Item stored, Fetch(ctx, *c, ref));
  // The caller's flags were checked above; the stored record is checked as well, since the
  // caller's copy may lack them.
  if (ReadOnlyFlags(stored).Any()) {
    return Unexpected(Errorf("1password-connect: item %s has passkey/unsupported content: %w", ref.id, ErrReadOnly));
  }
  std::string_view type = TypeOfCategory(stored.category);
  // An item of kTypeOther is refused even when both types agree.
  if (type != item.type || type == model::kTypeOther) {
    return Unexpected(
        Errorf("1password-connect: item %s: cannot change type %s -> %s: %w", ref.id, type, item.type, ErrReadOnly));
  }
  Item out = ApplyUpdate(stored, item);
  std::vector<std::string_view> secrets;
  onepassword::AppendItemSecrets(item, secrets);
  // The stored title and old field values join the new ones. The list holds views, so `stored` and
  // `item` must stay untouched until Put returns.
  secrets.push_back(stored.title);
  for (const Field& f : stored.fields) secrets.push_back(f.value);
  Result<Item> put = c->Put(ctx, secrets, out);
  if (!put) {
    // Read the item again next time, and list the vault afresh.
    if (auto v = cache_.find(ref.container); v != cache_.end()) v->second.erase(ref.id);
    listed_ver_.erase(ref.container);
    return Unexpected(MapErr("update item", put.error()));
  }
  if (put->vault.id.empty()) put->vault.id = ref.container;
  return Remember(std::move(*put)).item;
}

Error Connector::Trash(const Context&, const model::ItemRef&) { return kTrashRefusal; }

// ---- account --------------------------------------------------------------------

Result<std::vector<model::Container>> Connector::Containers(const Context& ctx) {
  std::lock_guard lock(mu_);
  VN_TRY(std::unique_ptr<Client> c, MakeClient(true));
  // Always asks the server, which also renews the versions that the next List compares.
  VN_TRY(std::vector<Vault> vaults, ListVaults(ctx, *c));
  std::vector<model::Container> out;
  out.reserve(vaults.size());
  for (const Vault& v : vaults) out.push_back({v.id, v.name, "vault"});
  return out;
}

Error Connector::Status(const Context& ctx) {
  std::lock_guard lock(mu_);
  {
    VN_TRY(std::unique_ptr<Client> bare, MakeClient(false));
    // A failing heartbeat ends the check before the token is read, so an unreachable server isn't
    // reported as a token problem.
    if (Error err = bare->Heartbeat(ctx)) return MapErr("heartbeat", err);
  }
  VN_TRY(std::unique_ptr<Client> c, MakeClient(true));
  Result<std::vector<Vault>> vaults = ListVaults(ctx, *c);
  return vaults ? Error() : vaults.error();
}

void RegisterConnect() {
  registry::Register(kKind,
                     [](const model::ConnectorConfig& cfg,
                        std::shared_ptr<model::Secrets> secrets) -> Result<std::shared_ptr<model::Connector>> {
                       VN_TRY(std::shared_ptr<Connector> c, Connector::New(cfg, std::move(secrets)));
                       return std::shared_ptr<model::Connector>(std::move(c));
                     });
}

}  // namespace vn::pw::opconnect
