/*
 * Reads and writes the items of one 1Password account through an API client that is opened on
 * demand and opened again when its process has ended. List, Create, Update, Archive and Containers
 * take mu_, pass the gates in Begin, make their SDK calls and give each result to Outcome, which
 * maps errors with MapErr and keeps the back-off and session state that the next call's gates
 * read. Status and Unlock go around Begin, because they must work while the desktop session is
 * closed. List fills cache_ and records the vault's version; Fetch reads from that cache, and
 * Remember updates it and drops the version so that the vault is listed afresh.
 */
#include "pw/connector/onepassword/connector.h"

#include <algorithm>
#include <utility>

#include "base/clock.h"
#include "base/context.h"
#include "base/crypto/secret.h"
#include "pw/connector/onepassword/listing.h"
#include "pw/connector/onepassword/mapping.h"
#include "pw/connector/onepassword/redact.h"
#include "pw/connector/onepassword/sdk_mapping.h"
#include "pw/model/text.h"
#include "pw/registry/registry.h"

namespace vn::pw::onepassword {
namespace {

using model::ErrLocked;
using model::ErrNeedsUser;
using model::ErrNotFound;
using model::ErrNotInstalled;
using model::ErrRateLimited;
using model::ErrReadOnly;

const Error kTrashRefusal =
    Errorf("1password: Vantrel doesn't move 1Password items to Recently Deleted; it archives them: %w", ErrReadOnly);

constexpr std::string_view kInstallURL = "https://1password.com/downloads/mac";
constexpr std::string_view kExampleSignIn = "my.1password.com";
// What the SDK says when it was built without its desktop-app integration.
constexpr std::string_view kNoNativeLibrary = "native library is not available";

// Plain substring search with no case folding: the phrases are written in lower case, so the text
// must have gone through Lower first.
bool ContainsAny(std::string_view text, std::initializer_list<std::string_view> phrases) {
  for (std::string_view p : phrases) {
    if (text.find(p) != std::string_view::npos) return true;
  }
  return false;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Only ASCII letters change, as 'A' (65) becomes 'a' (97); the bytes of multi-byte UTF-8
    // characters are left as they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

int64_t Nanos(std::chrono::nanoseconds d) { return d.count(); }

Time Plus(Time t, std::chrono::nanoseconds d) {
  t.unix_nanos += Nanos(d);
  return t;
}

// t written to the second with its zone offset.
std::string ToSecond(Time t) {
  t.unix_nanos = t.Unix() * 1'000'000'000;
  return FormatRFC3339(t);
}

Time SystemNow() { return SystemClock().Now(); }

}  // namespace

// The order of the tests matters, since the phrases overlap: "desktop application not found" also
// contains "not found", so the authorisation tests must come before the two not-found tests, or a
// missing app would be reported as a missing item.
Error MapErr(std::string_view op, const Error& err, std::span<const std::string_view> secrets, bool desktop,
             std::string_view account) {
  if (Is(err, ErrDeadlineExceeded)) return Errorf("1password: %s: %w", op, ErrDeadlineExceeded);
  if (Is(err, ErrCanceled)) return Errorf("1password: %s: %w", op, ErrCanceled);
  // An error that already carries one of the shared values is returned as it is, so its more exact
  // text is kept and it isn't wrapped twice.
  for (const Sentinel* s : {&ErrLocked, &ErrNeedsUser, &ErrRateLimited, &ErrNotFound, &ErrReadOnly}) {
    if (Is(err, *s)) return err;
  }
  std::string text = Lower(err.Message());
  if (Is(err, ErrSDKRateLimit) || ContainsAny(text, {"rate limit", "ratelimit", "too many requests", "429", "quota"})) {
    return Errorf("1password: %s: %w", op, ErrRateLimited);
  }
  if (Is(err, ErrSDKDesktopSessionExpired) || ContainsAny(text, {"session expired", "desktop session"})) {
    return Errorf("1password: %s: %w", op, ErrNeedsUser);
  }
  // Only desktop clients get this advice. With a service account the same two phrases fall through
  // to the next list and become ErrLocked.
  if (desktop && ContainsAny(text, {"integrate with other apps", "desktop application not found"})) {
    return Errorf(
        "1Password didn't answer. Open the 1Password app, unlock it, and turn on Settings › Developer › "
        "Integrate with other apps, then try again: %w",
        ErrNeedsUser);
  }
  if (ContainsAny(text, {"locked", "authoriz", "authoris", "denied", "declined", "cancel", "not allowed",
                         "unauthenticated", "unauthorized", "invalid token", "invalid service account", "sign in",
                         "desktop application not found", "integrate with other apps", kNoNativeLibrary})) {
    // The same refusal means different things: a desktop user can approve access in the app, while
    // a service account depends on its stored token, so it is reported as locked.
    return Errorf("1password: %s: %w", op, desktop ? ErrNeedsUser : ErrLocked);
  }
  // While connecting, "not found" is about the account and not about an item, so this must be
  // tested before the general not-found case below.
  if (op == "connect" && desktop && ContainsAny(text, {"not found", "notfound"})) {
    return Errorf(
        "1password: account %q is not signed in to the 1Password app on this Mac (use the sign-in address it "
        "lists, e.g. %s): %w",
        account, kExampleSignIn, ErrNeedsUser);
  }
  if (ContainsAny(text, {"not found", "notfound", "no item"})) return Errorf("1password: %s: %w", op, ErrNotFound);
  // Of the errors built here, this is the only one that quotes the SDK's own text, so it is the
  // one that needs the caller's secrets for Redact.
  return Errorf("1password: %s failed: %s", op, Redact(err.Message(), secrets));
}

// The default opener captures `this` and reads new_client_ when it runs, so a factory set after
// construction is still used. The object must stay at one address, which New ensures by handing it
// out in a shared_ptr.
Connector::Connector(std::string id, std::string auth, std::string account, std::shared_ptr<model::Secrets> secrets)
    : id_(std::move(id)),
      auth_(std::move(auth)),
      account_(std::move(account)),
      secrets_(std::move(secrets)),
      open_([this](const Context& ctx) { return OpenSDK(ctx); }),
      new_client_(NewSDKClient),
      now_(SystemNow),
      app_ok_([] { return DesktopAppInstalled(); }) {}

Result<std::shared_ptr<Connector>> Connector::New(const model::ConnectorConfig& cfg,
                                                  std::shared_ptr<model::Secrets> secrets) {
  if (cfg.op_auth == kAuthDesktop) {
    if (cfg.op_account.empty()) {
      return Unexpected(Errorf("1password: desktop auth needs opAccount (account name or UUID)"));
    }
  } else if (cfg.op_auth == kAuthServiceAccount) {
    // OpenSDK uses secrets_ without a null check in this mode, so a missing store has to be
    // refused here. Desktop auth never reads the store and accepts a null one.
    if (!secrets) return Unexpected(Errorf("1password: service-account auth needs a secret store"));
  } else {
    return Unexpected(Errorf("1password: opAuth must be %q or %q", kAuthDesktop, kAuthServiceAccount));
  }
  return std::shared_ptr<Connector>(new Connector(cfg.id, cfg.op_auth, cfg.op_account, std::move(secrets)));
}

// A replaced opener stands in for all of OpenSDK: the token is then not read and new_client_ is
// not called. These setters take no lock.
void Connector::SetOpener(Opener open) { open_ = std::move(open); }
void Connector::SetClientFactory(ClientFactory factory) { new_client_ = std::move(factory); }
void Connector::SetClock(std::function<Time()> now) { now_ = std::move(now); }
void Connector::SetAppCheck(std::function<bool()> app_ok) { app_ok_ = std::move(app_ok); }

// ---- gates and outcomes ---------------------------------------------------------

Result<std::shared_ptr<API>> Connector::OpenSDK(const Context& ctx) {
  std::string token;
  if (auth_ == kAuthServiceAccount) {
    Result<std::string> t = secrets_->Get(id_, kTokenSecret);
    // The store's own error is dropped, and whatever the cause the caller sees ErrLocked, which
    // Note also understands.
    if (!t) return Unexpected(Errorf("1password: service-account token not available: %w", ErrLocked));
    token = std::move(*t);
  }
  Result<std::shared_ptr<API>> api = new_client_(ctx, auth_, account_, token);
  Error err;
  if (!api) {
    std::string_view secrets[] = {token};
    err = MapErr("connect", api.error(), secrets, Desktop(), account_);
  }
  // The wipe runs on success and on failure, and only after MapErr, because `secrets` holds a view
  // into the token's bytes.
  crypto::Wipe(token);
  if (err) return Unexpected(std::move(err));
  return api;
}

Result<std::shared_ptr<API>> Connector::ClientLocked(const Context& ctx) {
  // The caller must hold mu_. A desktop client that is gone can be replaced here without a new
  // Unlock while its session is still within its time.
  if (client_ && !client_->Gone()) return client_;
  // A client whose process ended is opened once more, with the token read again; when that
  // fails the connector is left without a client.
  client_.reset();
  Result<std::shared_ptr<API>> api = open_(ctx);
  // OpenSDK has already mapped this error, so it goes straight to Note: a rate-limited opening
  // starts the back-off just as a rate-limited call does.
  if (!api) return Unexpected(Note(api.error()));
  client_ = std::move(*api);
  if (Desktop()) last_active_ = now_();
  return client_;
}

Error Connector::RateGate() const {
  // The gate opens again at exactly blocked_until_. Passing it does not reset backoff_; only a
  // success does, so another rate-limited answer doubles the last wait.
  if (blocked_until_.IsZero()) return {};
  if (now_().unix_nanos < blocked_until_.unix_nanos) {
    return Errorf("1password: backing off until %s: %w", ToSecond(blocked_until_), ErrRateLimited);
  }
  return {};
}

Error Connector::DesktopGate() const {
  // last_active_ counts only while there is a client object. Whether that client is gone is not
  // checked here, but in ClientLocked.
  if (client_ && !last_active_.IsZero() &&
      now_().unix_nanos - last_active_.unix_nanos <= Nanos(std::chrono::nanoseconds(kDesktopSession))) {
    return {};
  }
  return Errorf("1password: desktop session not authorised: %w", ErrNeedsUser);
}

Result<std::shared_ptr<API>> Connector::Begin(const Context& ctx) {
  // The gates come before the client, so a refused call neither starts a process nor reads the
  // token. The desktop gate must precede ClientLocked, which sets last_active_ on opening and
  // would otherwise open a closed session by itself.
  VN_CHECK(RateGate());
  if (Desktop()) VN_CHECK(DesktopGate());
  return ClientLocked(ctx);
}

Error Connector::Outcome(std::string_view op, const Error& err, std::span<const std::string_view> secrets) {
  // Each success clears the back-off completely and moves the desktop session's end forward.
  if (!err) {
    backoff_ = std::chrono::nanoseconds(0);
    blocked_until_ = Time{};
    if (Desktop()) last_active_ = now_();
    return {};
  }
  return Note(MapErr(op, err, secrets, Desktop(), account_));
}

Error Connector::Note(Error err) {
  if (Is(err, ErrRateLimited)) {
    // The clamp also supplies the first step: 0 doubled is 0 and is raised to 60 s. Further
    // rate-limited answers give 120, 240, 480, 960 and 1920 s; the next would be 3840 s and is cut
    // to 3600 s.
    backoff_ = std::clamp<std::chrono::nanoseconds>(backoff_ * 2, kFirstBackoff, kMaxBackoff);
    blocked_until_ = Plus(now_(), backoff_);
  } else if (Is(err, ErrNeedsUser) || Is(err, ErrLocked)) {
    // This closes the desktop session but keeps client_, so Unlock can use the same client again
    // if it is still running.
    last_active_ = Time{};
  }
  return err;
}

// ---- reading --------------------------------------------------------------------

Connector::Cached Connector::Entry(sdk::Item item) const {
  Cached c;
  c.updated = item.updated_at;
  // The model item must be made before `item` is moved into raw on the next line.
  c.item = ToModel(id_, item);
  c.raw = std::move(item);
  return c;
}

const Connector::Cached& Connector::Remember(sdk::Item item) {
  // Both keys are copied first, because the item is moved away below. The returned reference
  // points into cache_, so callers copy what they need from it while they hold mu_.
  std::string vault = item.vault_id, id = item.id;
  Cached& slot = cache_[vault][id];
  slot = Entry(std::move(item));
  // A created item is not yet in order_, so the recorded version is forgotten and the next List
  // asks for the overviews again. Items whose update time is unchanged are still taken from the
  // cache.
  if (listed_ver_) listed_ver_->erase(vault);
  return slot;
}

Result<std::optional<uint32_t>> Connector::VaultVersion(const Context& ctx, API& api, const std::string& vault) {
  Time now = now_();
  // Within this age the versions are not read again, so List can miss a change made elsewhere for
  // about 30 s.
  if (!vault_ver_ || now.unix_nanos - vaults_at_.unix_nanos > Nanos(std::chrono::nanoseconds(kVaultListAge))) {
    Count();
    Result<std::vector<sdk::VaultOverview>> vaults = api.ListVaults(ctx);
    if (Error err = Outcome("list vaults", vaults ? Error() : vaults.error())) {
      // These failures would also stop the requests that follow, so the listing ends here. After
      // any other failure vaults_at_ stays as it was, and the next listing tries to read the
      // versions again.
      if (Is(err, ErrRateLimited) || Is(err, ErrLocked) || Is(err, ErrNeedsUser) || ctx.Err()) {
        return Unexpected(std::move(err));
      }
      // Without the list the listing just goes on without the cache shortcut.
      return std::optional<uint32_t>();
    }
    std::unordered_map<std::string, uint32_t> ver;
    for (const sdk::VaultOverview& v : *vaults) ver[v.id] = v.content_version;
    vault_ver_ = std::move(ver);
    // The clock is read again, so the age counts from the arrival of the answer and not from the
    // start of a slow request.
    vaults_at_ = now_();
  }
  if (auto it = vault_ver_->find(vault); it != vault_ver_->end()) return std::optional<uint32_t>(it->second);
  return std::optional<uint32_t>();
}

Result<std::vector<model::Item>> Connector::List(const Context& ctx, std::string_view vault_id) {
  std::lock_guard lock(mu_);
  VN_TRY(std::shared_ptr<API> api, Begin(ctx));
  const std::string vault(vault_id);
  VN_TRY(std::optional<uint32_t> version, VaultVersion(ctx, *api, vault));

  auto cached = cache_.find(vault);
  // The shortcut needs a known version equal to the one recorded with the last complete listing; a
  // vault absent from the vault list has none and is listed in full.
  if (version && listed_ver_ && cached != cache_.end()) {
    auto lv = listed_ver_->find(vault);
    if (lv != listed_ver_->end() && lv->second == *version) {
      if (order_) {
        if (auto o = order_->find(vault); o != order_->end()) return CachedInOrder(o->second, cached->second);
      }
      return std::vector<model::Item>();
    }
  }

  Count();
  Result<std::vector<sdk::ItemOverview>> overviews = api->ListItems(ctx, vault);
  if (Error err = Outcome("list items", overviews ? Error() : overviews.error())) return Unexpected(std::move(err));

  VaultCache& current = cache_[vault];
  VaultCache fresh;
  fresh.reserve(overviews->size());
  std::vector<std::string> listed;
  std::vector<std::string> fetch;
  listed.reserve(overviews->size());
  for (const sdk::ItemOverview& o : *overviews) {
    // An archived item enters neither `listed` nor `fresh`, so it also leaves the cache when
    // `fresh` replaces `current`.
    if (o.state == sdk::kStateArchived) continue;
    listed.push_back(o.id);
    auto it = current.find(o.id);
    // The entry is copied and not moved, so `current` is still whole if a fetch below fails.
    if (it != current.end() && it->second.updated.unix_nanos == o.updated_at.unix_nanos) {
      fresh.insert_or_assign(o.id, it->second);
    } else {
      fetch.push_back(o.id);
    }
  }

  std::vector<std::vector<std::string>> batches;
  // The division rounds up: 120 items give (120 + 49) / 50 = 3 batches, of 50, 50 and 20 ids.
  batches.reserve((fetch.size() + kFetchBatch - 1) / kFetchBatch);
  for (size_t at = 0; at < fetch.size(); at += kFetchBatch) {
    batches.emplace_back(fetch.begin() + static_cast<ptrdiff_t>(at),
                         fetch.begin() + static_cast<ptrdiff_t>(std::min(fetch.size(), at + kFetchBatch)));
  }
  // Each batch's items are taken in as they come, while the client may already be fetching the
  // next.
  struct Into final : BatchReceiver {
    Connector& self;
    VaultCache& fresh;
    Into(Connector& self, VaultCache& fresh) : self(self), fresh(fresh) {}
    void Sending() override { self.Count(); }
    Error Take(std::vector<sdk::Item> items) override {
      // Recording a success for each batch keeps the desktop session alive during a long listing,
      // instead of only at its end.
      IgnoreError(self.Outcome("get items", Error()), "a success answers no error");
      for (sdk::Item& item : items) {
        // The id is copied beforehand because the same call moves the item, and the order in which
        // arguments are evaluated is not fixed.
        std::string id = item.id;
        fresh.insert_or_assign(std::move(id), self.Entry(std::move(item)));
      }
      return {};
    }
  } into(*this, fresh);
  if (!batches.empty()) {
    if (Error err = Outcome("get items", api->GetItemBatches(ctx, vault, batches, into))) {
      // Keep what was fetched, so the next listing does not fetch it again.
      for (auto& [id, entry] : fresh) current.insert_or_assign(id, std::move(entry));
      return Unexpected(std::move(err));
    }
  }

  std::vector<std::string> order;
  std::vector<model::Item> out = TakeListed(listed, fresh, order);
  current = std::move(fresh);
  if (!order_) {
    order_.emplace();
    listed_ver_.emplace();
  }
  (*order_)[vault] = std::move(order);
  // This version was read before the items. A change that came in between gives the vault a
  // different version later, which costs one more listing instead of hiding the change.
  if (version) (*listed_ver_)[vault] = *version;
  return out;
}

Result<sdk::Item> Connector::Fetch(const Context& ctx, API& api, const model::ItemRef& ref) {
  // A cached item is answered without a request, so Update and Archive usually cost one SDK call
  // after a listing.
  if (auto v = cache_.find(ref.container); v != cache_.end()) {
    if (auto e = v->second.find(ref.id); e != v->second.end()) return e->second.raw;
  }
  Count();
  Result<std::vector<sdk::Item>> items = api.GetItems(ctx, ref.container, {ref.id});
  if (Error err = Outcome("get item", items ? Error() : items.error())) return Unexpected(std::move(err));
  // The request itself succeeded, so Outcome has already cleared the back-off; an empty answer is
  // turned into ErrNotFound only here.
  if (items->empty()) return Unexpected(Errorf("1password: item %s: %w", ref.id, ErrNotFound));
  return Remember(std::move(items->front())).raw;
}

// ---- writing --------------------------------------------------------------------

Result<model::Item> Connector::Create(const Context& ctx, std::string_view vault, const model::Item& item) {
  std::lock_guard lock(mu_);
  // This refusal and the conversion below come before Begin, so an item that can't be written
  // costs no request and opens no client.
  if (item.has_passkey || item.unsupported) {
    return Unexpected(Errorf("1password: refusing to create item with passkey/unsupported content: %w", ErrReadOnly));
  }
  VN_TRY(sdk::ItemCreateParams params, CreateParams(vault, item));
  VN_TRY(std::shared_ptr<API> api, Begin(ctx));
  Count();
  Result<sdk::Item> made = api->CreateItem(ctx, params);
  std::vector<std::string_view> secrets;
  AppendItemSecrets(item, secrets);
  if (Error err = Outcome("create item", made ? Error() : made.error(), secrets)) return Unexpected(std::move(err));
  return Remember(std::move(*made)).item;
}

Result<model::Item> Connector::Update(const Context& ctx, const model::Item& item) {
  std::lock_guard lock(mu_);
  const model::ItemRef& ref = item.ref;
  if (item.has_passkey || item.unsupported) {
    return Unexpected(Errorf("1password: item %s has passkey/unsupported content: %w", ref.id, ErrReadOnly));
  }
  VN_TRY(std::shared_ptr<API> api, Begin(ctx));
  VN_TRY(sdk::Item stored, Fetch(ctx, *api, ref));
  // The stored item is checked as well as the caller's, since the flags on the item passed in may
  // not match what 1Password holds.
  if (ReadOnlyFlags(stored).Any()) {
    return Unexpected(Errorf("1password: item %s has passkey/unsupported content: %w", ref.id, ErrReadOnly));
  }
  std::string_view type = TypeOfCategory(stored.category);
  // The stored category decides the type. An item of type kTypeOther is refused even when both
  // sides agree.
  if (type != item.type || type == model::kTypeOther) {
    return Unexpected(
        Errorf("1password: item %s: cannot change type %s -> %s: %w", ref.id, type, item.type, ErrReadOnly));
  }
  sdk::Item out = ApplyUpdate(stored, item);
  Count();
  Result<sdk::Item> put = api->PutItem(ctx, out);
  std::vector<std::string_view> secrets;
  AppendItemSecrets(item, secrets);
  // An error text could quote the old values as well as the new ones, so both are given for
  // redaction. These are views: `stored` and `item` must outlive the Outcome call.
  secrets.push_back(stored.notes);
  secrets.push_back(stored.title);
  for (const sdk::ItemField& f : stored.fields) secrets.push_back(f.value);
  // A failed call doesn't prove that nothing was written, for instance when the answer came too
  // late, so the cached copy can't be relied on.
  if (Error err = Outcome("update item", put ? Error() : put.error(), secrets)) {
    // Read the item again next time, and list the vault afresh.
    if (auto v = cache_.find(ref.container); v != cache_.end()) v->second.erase(ref.id);
    if (listed_ver_) listed_ver_->erase(ref.container);
    return Unexpected(std::move(err));
  }
  return Remember(std::move(*put)).item;
}

Error Connector::Archive(const Context& ctx, const model::ItemRef& ref) {
  std::lock_guard lock(mu_);
  VN_TRY(std::shared_ptr<API> api, Begin(ctx));
  VN_TRY(sdk::Item stored, Fetch(ctx, *api, ref));
  if (ReadOnlyFlags(stored).Any()) {
    return Errorf("1password: item %s has passkey/unsupported content: %w", ref.id, ErrReadOnly);
  }
  Count();
  VN_CHECK(Outcome("archive item", api->ArchiveItem(ctx, ref.container, ref.id)));
  // Only the cache entry goes. order_ and listed_ver_ stay, so until the next full listing order_
  // can name an id that cache_ no longer holds.
  if (auto v = cache_.find(ref.container); v != cache_.end()) v->second.erase(ref.id);
  return {};
}

Error Connector::Trash(const Context&, const model::ItemRef&) { return kTrashRefusal; }

// ---- account --------------------------------------------------------------------

Result<std::vector<model::Container>> Connector::Containers(const Context& ctx) {
  std::lock_guard lock(mu_);
  VN_TRY(std::shared_ptr<API> api, Begin(ctx));
  Count();
  // This always asks the SDK; it neither uses nor refreshes the versions that VaultVersion keeps.
  Result<std::vector<sdk::VaultOverview>> vaults = api->ListVaults(ctx);
  if (Error err = Outcome("list vaults", vaults ? Error() : vaults.error())) return Unexpected(std::move(err));
  std::vector<model::Container> out;
  out.reserve(vaults->size());
  for (const sdk::VaultOverview& v : *vaults) out.push_back({v.id, v.title, "vault"});
  return out;
}

Error Connector::Status(const Context& ctx) {
  std::lock_guard lock(mu_);
  VN_CHECK(RateGate());
  if (Desktop()) {
    // The app is checked before the session, so a missing app is reported as not installed and not
    // as a session that needs the user. The desktop path opens no client.
    if (!app_ok_()) {
      return Errorf(
          "1Password app not found. Install it from %s, sign in, and turn on Settings › Developer › Integrate "
          "with other apps: %w",
          kInstallURL, ErrNotInstalled);
    }
    return DesktopGate();
  }
  // For a service account, being able to open a client is the test. ClientLocked has already noted
  // a failure, so Outcome is not called.
  Result<std::shared_ptr<API>> api = ClientLocked(ctx);
  return api ? Error() : api.error();
}

Error Connector::Unlock(const Context& ctx) {
  std::lock_guard lock(mu_);
  VN_CHECK(RateGate());
  // Begin is not used, because its desktop gate would refuse the very call that opens the session.
  // The back-off still applies.
  VN_TRY(std::shared_ptr<API> api, ClientLocked(ctx));
  Count();
  Result<std::vector<sdk::VaultOverview>> vaults = api->ListVaults(ctx);
  // Listing the vaults proves that the client has access; a success sets last_active_, and a
  // refusal closes the session again.
  return Outcome("unlock", vaults ? Error() : vaults.error());
}

void RegisterOnePassword() {
  registry::Register(kKind,
                     [](const model::ConnectorConfig& cfg,
                        std::shared_ptr<model::Secrets> secrets) -> Result<std::shared_ptr<model::Connector>> {
                       VN_TRY(std::shared_ptr<Connector> c, Connector::New(cfg, std::move(secrets)));
                       return std::shared_ptr<model::Connector>(std::move(c));
                     });
}

}  // namespace vn::pw::onepassword
