// The import folder's and the own vault's health and the import folder's one-line status, read
// from the passwords service's last status only: no request, no state. `on` says whether
// passwords are on for this computer.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/time.h"
#include "model/passwords_side.h"
#include "pwlink/records.h"

namespace vn::app {

Health ImportsHealth(const std::optional<StatusResult>& status, bool on);

// "Watching “Downloads”", then " · last import " and how long ago the newest import was, in
// named phrases ("yesterday"); "Off" without a watched folder; "Needs passwords turned on".
std::string ImportsLine(const std::optional<StatusResult>& status, bool on, Time now, std::string_view locale);

// Disabled without an own-vault account, waiting while the vault reports an error, otherwise
// the account's own health.
Health VaultHealth(const std::optional<StatusResult>& status,
                   const std::function<Health(const ConnectorStatus&)>& account_health);

// The last component of a path, trailing slashes ignored ("" for "" and "/").
std::string_view LastPathComponent(std::string_view path);

}  // namespace vn::app
