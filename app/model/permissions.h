// What the privacy section of the settings window lists: each thing the application may touch on
// this computer, whether it is on, one line on what that means, and the destination a click on it
// opens. Derived from the two models' state on every draw; no state of its own.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "coreclient/records.h"
#include "model/settings_pane.h"
#include "pwlink/records.h"

namespace vn::app {

struct PermissionRow {
  std::string title;
  std::string symbol;
  bool on = false;
  std::string detail;
  SettingsPane opens;
  friend bool operator==(const PermissionRow&, const PermissionRow&) = default;
};

struct PermissionsInput {
  std::optional<CoreStatus> core;         // the core's last status
  bool paused = false;                    // the user paused syncing
  std::vector<ConnectorStatus> accounts;  // the password-manager accounts (not the own vault)
  std::optional<StatusResult> passwords;  // the passwords service's last status
};

// Safari's row always; while passwords are on, the passwords and import-folder rows as well.
std::vector<PermissionRow> PermissionRows(const PermissionsInput& in);
// Whether the row that turns passwords off follows the rows (passwords on).
bool ShowsTurnOffRow(const PermissionsInput& in);
// The Safari row's line.
std::string SafariPermissionDetail(const std::optional<CoreStatus>& core, bool paused);
// The passwords row's line: "On. Opens only what you added: " with the accounts and enabled rules.
std::string PasswordsPermissionDetail(size_t accounts, const std::optional<StatusResult>& passwords);

}  // namespace vn::app
