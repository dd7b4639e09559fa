// The own vault as the service holds it: the vault opened with the device identity "open" sends,
// the account server it syncs with, and the syncs the rest of the service asks for.
//
// Who may touch what: the VaultState pointer is set and reset on the server's single worker
// only (Open, Close); a background task (an import's sync) holds the shared_ptr it was given,
// so a vault replaced meanwhile stays alive until the task ends. The vault's document and sync
// state have locks of their own (vault.h).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "client/client.h"
#include "cmd/vn-passwords/records.h"
#include "pw/model/connector.h"

namespace vn::pw::service {

class App;
class VaultState;
struct VaultSync;

class OwnVault {
 public:
  explicit OwnVault(App& app) : app_(app) {}
  OwnVault(const OwnVault&) = delete;
  OwnVault& operator=(const OwnVault&) = delete;

  // The vault; none before "open".
  const std::shared_ptr<VaultState>& state() const { return state_; }
  // Whether the device takes part in the vault.
  bool Enabled() const;
  // The account server the vault syncs with (the command line's -api flag, or tests).
  void SetServer(std::string url, std::string host) {
    api_url_ = std::move(url);
    api_host_ = std::move(host);
  }
  // Installs the own vault of a device over what vault.enc holds; a failure keeps the earlier one.
  Error Open(const client::Device& device);
  // Installs a vault made elsewhere (demo mode's).
  void Adopt(std::shared_ptr<VaultState> vault) { state_ = std::move(vault); }
  void Close() { state_.reset(); }

  VaultInfo Summary() const;
  // The pseudo-account "vantrel" while the device takes part in the vault.
  std::optional<model::ConnectorConfig> Config() const;
  // The vault's sync with the account server: its error, or the summary after it too.
  Error Sync(const Context& ctx);
  VaultSync SyncInfo(const Context& ctx);
  // Sends the vault's pending changes to the server (within 120 seconds); nothing in demo mode.
  Error Synced(const Context& ctx);

 private:
  App& app_;
  std::shared_ptr<VaultState> state_;
  std::string api_url_, api_host_;
};

}  // namespace vn::pw::service
