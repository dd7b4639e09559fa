// The own vault: the account's password vault (the collection "vault"), opened with the device
// identity the application sends with "open".
#pragma once

#include "client/client.h"
#include "cmd/vn-passwords/app.h"

namespace vn::pw::service {

struct VaultState {
  client::Device device;

  // The device takes part in the collection "vault".
  bool Enabled() const;
};

}  // namespace vn::pw::service
