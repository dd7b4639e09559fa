/*
 * Builds the privacy rows as plain values from a snapshot of the core's and the passwords
 * service's state. PermissionRows decides which rows appear and whether each is on, and takes the
 * longer texts from the two detail functions. A missing status reads as off or as zero, so the
 * rows can be built before either side has answered.
 */
#include "model/permissions.h"

namespace vn::app {

namespace {

using Kind = SettingsPane::Kind;

bool PasswordsOn(const std::optional<CoreStatus>& core) { return core && core->passwords == std::optional<bool>(true); }

bool SafariOff(const CoreStatus& core) { return core.safari.off == std::optional<bool>(true); }

// Only `many` gets the number in front, so it must begin with a space: 3 with " rules on" gives "3
// rules on". The other two are used whole.
std::string Counted(size_t n, const char* none, const char* one, const char* many) {
  if (n == 0) return none;
  if (n == 1) return one;
  return std::to_string(n) + many;
}

}  // namespace

std::string SafariPermissionDetail(const std::optional<CoreStatus>& core, bool paused) {
  // Being switched off wins over having an account, and pausing only changes the text once there
  // is an account.
  if (core && SafariOff(*core)) return "Off. Vantrel doesn't open Safari's bookmarks on this Mac.";
  if (core && core->account) {
    return paused ? "On, paused. Syncs Safari's bookmarks from the folder you chose."
                  : "On. Syncs Safari's bookmarks from the folder you chose.";
  }
  return "Off until you set up Vantrel and choose Safari's folder.";
}

std::string PasswordsPermissionDetail(size_t accounts, const std::optional<StatusResult>& passwords) {
  size_t rules = 0;
  if (passwords) {
    // Disabled rules are left out: two accounts and three rules, one disabled, end in "2 password
    // manager accounts, 2 rules on."
    for (const RuleStatus& r : passwords->rules) rules += r.rule.enabled ? 1 : 0;
  }
  return "On. Opens only what you added: " +
         Counted(accounts, "no password manager accounts", "1 password manager account", " password manager accounts") +
         ", " + Counted(rules, "no rules on", "1 rule on", " rules on") + ".";
}

bool ShowsTurnOffRow(const PermissionsInput& in) { return PasswordsOn(in.core); }

std::vector<PermissionRow> PermissionRows(const PermissionsInput& in) {
  std::vector<PermissionRow> rows;
  rows.push_back({"Safari Bookmarks",
                  "safari",
                  in.core && in.core->account && !SafariOff(*in.core),
                  SafariPermissionDetail(in.core, in.paused),
                  {Kind::kSafari, {}}});
  if (!PasswordsOn(in.core)) return rows;
  rows.push_back({"Passwords",
                  "lock.shield",
                  true,
                  PasswordsPermissionDetail(in.accounts.size(), in.passwords),
                  {Kind::kVault, {}}});
  const bool imports = in.passwords && in.passwords->imports && in.passwords->imports->on;
  rows.push_back({"Import Folder",
                  "tray.and.arrow.down",
                  imports,
                  imports ? "On. Imports password exports you put in the folder you chose, then deletes them."
                          : "Off. Vantrel doesn't look in any folder for password exports.",
                  {Kind::kImportFolder, {}}});
  return rows;
}

}  // namespace vn::app
