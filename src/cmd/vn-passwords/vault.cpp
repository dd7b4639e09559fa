#include "cmd/vn-passwords/vault.h"

#include <algorithm>
#include <array>

#include "auth/head.h"
#include "base/context.h"
#include "base/crypto/secret.h"
#include "base/fs.h"
#include "client/logview.h"
#include "envelope/envelope.h"
#include "member/device.h"
#include "member/log.h"

namespace vn::pw::service {

// ---- the state

namespace {

// vault.enc as it is read: the working copy is decoded on its own (see Load).
struct VaultFileWire {
  client::StateOf<client::VaultKind> sync;
  json::Raw local;
  Time last;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("sync", &VaultFileWire::sync), json::Field("local", &VaultFileWire::local),
                      json::Field("last", &VaultFileWire::last, json::kOmitEmpty));
};

}  // namespace

VaultState::VaultState(client::Device device, client::Client api, std::shared_ptr<store::Store> st, const Clock& clock)
    : device(std::move(device)), api_(std::move(api)), st_(std::move(st)), clock_(clock) {}

Error VaultState::Load() {
  auto bytes = st_->LoadSealed(kVaultFile);
  if (!bytes) {
    if (IsNotExist(bytes.error())) return Error();
    return bytes.error();
  }
  auto data =
      json::Decode<VaultFileWire>(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  crypto::Wipe(*bytes);
  if (!data) return Errorf("%s: %w", kVaultFile, data.error());
  // The working copy may be past the document's limits (an older build let it grow there): it
  // opens all the same, so that it can be read and shrunk; only additions wait until it is
  // back within them.
  vault::Doc local = vault::New();
  Error read;
  if (!data->local.empty()) read = local.UnmarshalPastLimits(data->local.text);
  crypto::Wipe(data->local.text);
  if (read) return Errorf("%s: %w", kVaultFile, read);
  std::lock_guard lock(mu_);
  sync_ = std::move(data->sync);
  local_ = std::make_shared<vault::Doc>(std::move(local));
  last_sync_ = data->last;
  Changed();
  return Error();
}

void VaultState::Changed() {
  version_++;
  pending_.reset();
}

bool VaultState::Enabled() const {
  const auto& c = device.Collections;
  return std::find(c.begin(), c.end(), "vault") != c.end();
}

VaultInfo VaultState::Info() const {
  std::lock_guard lock(mu_);
  VaultInfo info;
  info.open = true;
  info.enabled = Enabled();
  info.error = last_err_;
  info.last_sync = last_sync_;
  info.items =
      std::count_if(local_->Items.begin(), local_->Items.end(), [](const auto& kv) { return kv.second.Live(); });
  if (!pending_) pending_ = !vault::Unchanged(sync_.Base, *local_);
  info.pending = *pending_;
  return info;
}

Error VaultState::View(const std::function<Error(const vault::Doc&)>& fn) {
  std::lock_guard lock(mu_);
  if (!Enabled()) return ErrVaultOff;
  return fn(*local_);
}

Error VaultState::Update(const std::function<Error(vault::Doc&)>& fn) {
  std::lock_guard lock(mu_);
  if (!Enabled()) return ErrVaultOff;
  auto next = std::make_shared<vault::Doc>(local_->Clone());
  VN_CHECK(fn(*next));
  // Nothing past the document's limits is ever saved: the other devices would refuse it.
  if (!vantrel::MayKeep(*local_, *next)) return vantrel::ErrVaultFull;
  std::swap(next, local_);
  if (Error err = Save()) {
    std::swap(next, local_);  // memory stays what vault.enc holds
    return err;
  }
  updates_++;
  Changed();
  return Error();
}

Error VaultState::ViewVersion(const std::function<Error(const vault::Doc&, uint64_t version)>& fn) {
  std::lock_guard lock(mu_);
  if (!Enabled()) return ErrVaultOff;
  return fn(*local_, version_);
}

Result<bool> VaultState::Replace(vault::Doc& doc, uint64_t version) {
  std::lock_guard lock(mu_);
  if (!Enabled()) return Unexpected(ErrVaultOff);
  if (version != version_) return false;
  if (!vantrel::MayKeep(*local_, doc)) return Unexpected(vantrel::ErrVaultFull);
  auto next = std::make_shared<vault::Doc>(std::move(doc));
  std::swap(next, local_);
  if (Error err = Save()) {
    std::swap(next, local_);
    doc = std::move(*next);
    return Unexpected(err);
  }
  updates_++;
  Changed();
  return true;
}

Error VaultState::Save() {
  // The state is lent to the file's record rather than copied (a copy of both documents costs
  // more than encoding them), and taken back whatever happens. The document only while no sync
  // reads it: a sync's network part holds it too (and copies are made under mu only).
  const bool lend_local = local_.use_count() == 1;
  VaultFileData data{std::move(sync_), lend_local ? std::move(*local_) : local_->Clone(), last_sync_};
  struct GiveBack {
    VaultFileData& data;
    VaultState& s;
    bool local;
    ~GiveBack() {
      s.sync_ = std::move(data.sync);
      if (local) *s.local_ = std::move(data.local);
    }
  } give_back{data, *this, lend_local};
  VN_TRY(std::string text, json::Encode(data));
  Error err = st_->SaveSealed(kVaultFile, ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  crypto::Wipe(text);
  return err;
}

VaultSync VaultState::Sync(const Context& ctx) {
  std::lock_guard one_at_a_time(sync_mu_);
  std::unique_lock lock(mu_);
  if (!Enabled()) {
    lock.unlock();
    return {Info(), ErrVaultOff};
  }
  // No sync is running, so nothing else reads the document: it may change in place.
  if (PurgeTrash(*local_, clock_.Now()) > 0) Changed();
  client::VaultCollection coll = device.Vault(api_);
  coll.Restore(sync_);
  const std::shared_ptr<const vault::Doc> sent = local_;
  const uint64_t updates_at_send = updates_;
  lock.unlock();

  auto synced = coll.Sync(ctx, *sent);

  lock.lock();
  if (!synced) {
    last_err_ = UserError(synced.error());
    lock.unlock();
    return {Info(), synced.error()};
  }
  // Edits made while the server was busy go on top of what the sync brought; without any, what
  // the sync brought is the result as it stands.
  const bool edited = updates_ != updates_at_send;
  if (!edited) {
    local_ = std::make_shared<vault::Doc>(std::move(synced->Merged));
  } else {
    local_ = std::make_shared<vault::Doc>(std::move(vault::Merge(*sent, *local_, synced->Merged).Result));
  }
  sync_ = coll.State();
  Changed();
  // What a sync brings is the collection's new base: only edits made meanwhile are pending.
  if (!edited) pending_ = false;
  last_sync_ = clock_.Now();
  last_err_.clear();
  Error err = Save();
  lock.unlock();
  return {Info(), err};
}

size_t PurgeTrash(vault::Doc& doc, Time now) {
  const int64_t limit = now.UnixMilli() - kTrashKeepMillis;
  size_t purged =
      std::erase_if(doc.Items, [&](const auto& kv) { return kv.second.Trashed != 0 && kv.second.Trashed < limit; });
  if (doc.Items.size() <= vault::kMaxEntries) return purged;
  // Past the limit of entries no sync can go through: the trash makes room first, oldest first.
  std::vector<std::pair<int64_t, std::string>> trash;
  for (const auto& [id, e] : doc.Items)
    if (!e.Live()) trash.emplace_back(e.Trashed, id);
  std::sort(trash.begin(), trash.end());
  for (const auto& t : trash) {
    if (doc.Items.size() <= vault::kMaxEntries) break;
    doc.Items.erase(t.second);
    purged++;
  }
  return purged;
}

std::string UserError(const Error& err) {
  if (const auto* api = As<client::APIError>(err)) return "Vantrel server: " + api->Message();
  if (Is(err, client::ErrRotating)) return "another device is changing your account's keys; trying again shortly";
  // The membership log's and the heads' own checks come back unwrapped: they too are server data
  // that failed verification, not a server out of reach.
  static const std::array<const Sentinel*, 9> kVerification = {
      &client::ErrOlderData,    &client::ErrServerData,    &member::ErrNotExtend,
      &member::ErrBadSignature, &member::ErrNotAllowed,    &auth::ErrBadSignature,
      &auth::ErrBadChain,       &auth::ErrAccountMismatch, &envelope::ErrAuth};
  if (std::any_of(kVerification.begin(), kVerification.end(), [&](const Sentinel* s) { return Is(err, *s); }))
    return "the vault on the server failed verification; nothing was changed here";
  if (Is(err, client::ErrRefusedChange))
    return "the vault is past what Vantrel can sync (50,000 entries, 1,000 folders, 256 KiB an entry), so nothing "
           "was sent; remove some entries to sync again";
  if (Is(err, client::ErrTooManySyncRetries))
    return "other devices kept changing the vault during the sync; trying again at the next sync";
  if (Is(err, ErrCanceled) || Is(err, ErrDeadlineExceeded)) return "sync was interrupted";
  // Only a server out of reach is called that: anything else says what it was.
  if (client::IsNetworkError(err)) return "couldn't reach Vantrel: " + err.Message();
  return "the vault couldn't be synced: " + err.Message();
}

std::shared_ptr<VaultState> DemoVault(std::shared_ptr<store::Store> st, const Clock& clock) {
  auto keys = member::NewDeviceKeys();
  if (!keys) return nullptr;
  client::Device d;
  d.Account = "demo";
  d.Keys = std::move(*keys);
  d.Collections = {"bookmarks", "meta", "vault"};
  client::Client api;
  api.BaseURL = "http://127.0.0.1:1";
  api.Host = "vantrel.invalid";
  return std::make_shared<VaultState>(std::move(d), std::move(api), std::move(st), clock);
}

}  // namespace vn::pw::service
