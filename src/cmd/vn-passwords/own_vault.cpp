// The own vault as the service holds it: opening it for a device, its summary and pseudo-account,
// and the syncs the rest of the service asks for.
#include "cmd/vn-passwords/own_vault.h"

#include <chrono>

#include "cmd/vn-passwords/app.h"
#include "cmd/vn-passwords/values.h"
#include "cmd/vn-passwords/vault.h"

namespace vn::pw::service {

namespace {

// Keeps one shared VaultState, null until Open or Adopt installs one and again after Close.
// Without it, Summary answers an empty record, SyncInfo fails with ErrNotOpened, and Config and
// Synced go through Enabled, which is false for a null pointer, before they go further.
constexpr std::chrono::seconds kVaultSyncLimit{120};

constexpr std::string_view kVaultNotSent =
    "Vantrel Passwords has changes on this Mac that aren't on Vantrel's server yet, and they couldn't be sent just "
    "now. Check your internet connection and try again, so nothing is lost.";

}  // namespace

bool OwnVault::Enabled() const { return state_ && state_->Enabled(); }

VaultInfo OwnVault::Summary() const {
  if (!state_) return VaultInfo{};
  return state_->Info();
}

std::optional<model::ConnectorConfig> OwnVault::Config() const {
  if (!Enabled()) return std::nullopt;
  model::ConnectorConfig c;
  c.id = std::string(kOwnVaultID);
  c.kind = std::string(kOwnVaultID);
  c.label = "Vantrel";
  return c;
}

Error OwnVault::Sync(const Context& ctx) { return SyncInfo(ctx).err; }

VaultSync OwnVault::SyncInfo(const Context& ctx) {
  if (!state_) return {VaultInfo{}, ErrNotOpened};
  return state_->Sync(ctx);
}

Error OwnVault::Open(const client::Device& device) {
  client::Client api;
  api.BaseURL = api_url_;
  api.Host = api_host_;
  VN_CHECK(app_.fs.MkdirAll(app_.settings.store()->Dir(), 0700));  // vault.enc is written beside the other files
  auto next = std::make_shared<VaultState>(device, std::move(api), app_.settings.store(), app_.clock);
  VN_CHECK(next->Load());
  // Reached only once Load has succeeded: an earlier return leaves both state_ and the registered
  // connector as they were.
  state_ = std::move(next);
  app_.connectors.Drop(kOwnVaultID);
  return Error();
}

Error OwnVault::Synced(const Context& ctx) {
  if (app_.demo || !Enabled()) return Error();
  // With nothing pending there is no sync at all, so being offline is no error here.
  if (!state_->Info().pending) return Error();
  auto [limited, cancel] = WithTimeout(ctx, kVaultSyncLimit);
  VaultSync s = state_->Sync(limited);
  cancel();
  // Pending is read again because a sync without an error may still leave changes unsent; s.err is
  // then empty and the message alone tells the user.
  if (s.err || state_->Info().pending) return AppError(kVaultNotSent, s.err);
  return Error();
}

}  // namespace vn::pw::service
