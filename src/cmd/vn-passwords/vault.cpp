#include "cmd/vn-passwords/vault.h"

#include <algorithm>

namespace vn::pw::service {

bool VaultState::Enabled() const {
  const auto& c = device.Collections;
  return std::find(c.begin(), c.end(), "vault") != c.end();
}

VaultInfo App::VaultSummary() const {
  VaultInfo info;
  if (!vault) return info;
  info.open = true;
  info.enabled = vault->Enabled();
  return info;
}

std::optional<model::ConnectorConfig> App::OwnVaultConfig() const {
  if (!vault || !vault->Enabled()) return std::nullopt;
  model::ConnectorConfig c;
  c.id = std::string(kOwnVaultID);
  c.kind = std::string(kOwnVaultID);
  c.label = "Vantrel";
  return c;
}

Error App::SyncVault(const Context&) {
  if (!vault) return ErrNotOpened;
  return ErrNotAvailable;
}

Result<std::shared_ptr<model::Connector>> App::OwnVaultConnector() {
  if (!vault) return Unexpected(model::Mark(ErrNotOpened, model::ErrLocked));
  return Unexpected(ErrNotAvailable);
}

}  // namespace vn::pw::service
