// The own vault: the account's password vault (the collection "vault"), opened with the device
// identity the application sends with "open". The service keeps a working copy of the document
// and the collection's sync state sealed in vault.enc, changes only that copy (rules, imports)
// and syncs it with the account server on demand.
//
// Locks: sync_mu for the whole of one server sync, always taken before mu; mu over the sync
// state, the local document, the last sync time and the last error. The network part of a sync
// runs without mu, so reads and writes go on meanwhile and are folded into the synced result;
// it reads the document as it was, which writes replace rather than change.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/clock.h"
#include "client/client.h"
#include "client/collection.h"
#include "cmd/vn-passwords/records.h"
#include "cmd/vn-passwords/values.h"
#include "pw/connector/vantrel/vantrel.h"
#include "pw/store/files.h"
#include "pw/store/store.h"
#include "vault/vault.h"

namespace vn::pw::service {

// The content of vault.enc.
struct VaultFileData {
  client::StateOf<client::VaultKind> sync;
  vault::Doc local = vault::New();
  Time last;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("sync", &VaultFileData::sync), json::Field("local", &VaultFileData::local),
                      json::Field("last", &VaultFileData::last, json::kOmitEmpty));
};

using store::kVaultFile;
// Trashed entries are kept this long, then removed from the document (and so from the server).
inline constexpr int64_t kTrashKeepMillis = int64_t{30} * 24 * 3600 * 1000;

// A sync's summary and its error.
struct VaultSync {
  VaultInfo info;
  Error err;
};

class VaultState final : public vantrel::Store {
 public:
  VaultState(client::Device device, client::Client api, std::shared_ptr<store::Store> st, const Clock& clock);

  // Reads vault.enc; a missing file keeps the fresh state.
  Error Load();

  // The device takes part in the collection "vault".
  bool Enabled() const;
  VaultInfo Info() const;
  // One sync with the account server; syncs asked for at once run one after the other.
  VaultSync Sync(const Context& ctx);

  Error View(const std::function<Error(const vault::Doc&)>& fn) override;
  Error Update(const std::function<Error(vault::Doc&)>& fn) override;
  Error ViewVersion(const std::function<Error(const vault::Doc&, uint64_t version)>& fn) override;
  Result<bool> Replace(vault::Doc& doc, uint64_t version) override;

  const client::Device device;

 private:
  Error Save();  // with mu held
  // After local_ or sync_ changed, with mu held: a new version, and pending is found again.
  void Changed();
  const client::Client api_;
  const std::shared_ptr<store::Store> st_;
  const Clock& clock_;
  std::mutex sync_mu_;
  mutable std::mutex mu_;
  client::StateOf<client::VaultKind> sync_;
  // Never changed in place while a sync's network part reads it: a change makes a new one.
  std::shared_ptr<vault::Doc> local_ = std::make_shared<vault::Doc>(vault::New());
  uint64_t updates_ = 0;  // successful Updates so far: a sync sees whether any came while it ran
  uint64_t version_ = 0;  // changes whenever local_ does
  // Whether local_ differs from the sync base; found when asked, after each change.
  mutable std::optional<bool> pending_;
  Time last_sync_;
  std::string last_err_;
};

// Removes entries trashed more than 30 days before now and, while the document still holds
// more entries than it may (an older build let it grow past the limit), trashed entries beyond
// the limit, oldest first; answers how many went. Folders stay.
size_t PurgeTrash(vault::Doc& doc, Time now);

// The sentence shown for a failed sync.
std::string UserError(const Error& err);

// The vault of demo mode: fresh keys, an account that doesn't exist, and a server address where
// nothing answers, so every sync fails at once. None when keys can't be made.
std::shared_ptr<VaultState> DemoVault(std::shared_ptr<store::Store> st, const Clock& clock);

}  // namespace vn::pw::service
