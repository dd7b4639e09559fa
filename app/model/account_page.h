// What an account's page decides without drawing anything: the account's sign-in method, title
// and subtitle, the rules that use it, which sections show, the access row, the details rows,
// the removal wording, a switch of sign-in method, the poll-interval warning, the saved key and
// token, the vaults rules use on it and how each is seen by the account's token.
//
// Texts are compared exactly; "empty" means a text of length zero (nothing is trimmed).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pwlink/records.h"

namespace vn::app {

// The sign-in method in use: "connect" for a Connect account, else `opAuth`, else "desktop".
std::string AccountAuth(const ConnectorStatus& c);
// The label, or the id when the label is empty.
std::string AccountTitle(const ConnectorStatus& c);
// One line on what the account is; `bitwarden_cloud` names Bitwarden's own service.
std::string AccountSubtitle(const ConnectorStatus& c, std::string_view bitwarden_cloud);

// The rules of the status with the account on either side, in the status's order, each once.
std::vector<Rule> UsedBy(const std::optional<StatusResult>& status, std::string_view id);
// The names (a rule's id where its name is empty) joined with ", ".
std::string UsedByNames(const std::vector<Rule>& rules);

// Which of the page's sections show.
struct AccountSections {
  bool keepass_file = false;
  bool sign_in = false;
  bool about_sign_in = false;  // the three known methods only
  bool bitwarden_key = false;
  bool connect_setup = false;
  bool token = false;
  bool vault_access = false;
  bool copier_fields = false;
  friend bool operator==(const AccountSections&, const AccountSections&) = default;
};
AccountSections SectionsOf(const ConnectorStatus& c, bool used);

// The access section: the first row whose condition holds.
enum class AccessRow { kPassword, kTouchID, kUnlocked, kHint, kState };
struct AccessContent {
  AccessRow row = AccessRow::kState;
  std::string text;    // the hint or the state text
  std::string symbol;  // the hint's symbol
  friend bool operator==(const AccessContent&, const AccessContent&) = default;
};
AccessContent AccessOf(const ConnectorStatus& c);
std::string PasswordFootNote(std::string_view kind);
inline constexpr std::string_view kForgetHelp =
    "Vantrel deletes the master password it keeps on this Mac and stops syncing this file until you enter it again.";

// One row of the Details section.
struct DetailRow {
  std::string label;
  std::string value;
  std::string help;        // the value's help text; empty for none
  bool secondary = false;  // drawn in the secondary style
  friend bool operator==(const DetailRow&, const DetailRow&) = default;
};
// `containers`: the number of vaults listed for the account; none while none are.
std::vector<DetailRow> DetailRows(const ConnectorStatus& c, std::optional<size_t> containers,
                                  const std::vector<Rule>& used_by, std::string_view bitwarden_cloud);
std::string RequestsTodayText(int64_t n);
inline constexpr std::string_view kRequestsHelp =
    "1Password API requests made by Vantrel on this Mac today (since it started). Service accounts on 1Password "
    "Families and Teams plans allow about 1,000 a day.";

// The removal's inline confirmation.
std::string RemoveTitle(const ConnectorStatus& c);
std::string RemoveMessage(const std::vector<Rule>& used_by);

// ---- sign-in method ----------------------------------------------------------------------------

std::string SignInFootNote(std::string_view current);
// The warning of a service account that checks more often than every 10 minutes; none otherwise.
std::optional<std::string> PollWarning(const ConnectorStatus& c, int64_t poll_seconds);

// What picking `target` in the chooser does.
struct AuthSwitch {
  enum class Step { kNothing, kAskAccount, kSave };
  Step step = Step::kNothing;
  std::string done;  // with kSave
};
AuthSwitch PlanAuthSwitch(const ConnectorStatus& c, std::string_view target);
// The account moved to `target`, built from the account as it is when the switch runs.
ConnectorConfig SwitchedConfig(const ConnectorStatus& c, std::string_view target);
// The account on the 1Password app with the account name the user typed.
ConnectorConfig DesktopConfig(const ConnectorStatus& c, std::string account_name);

// ---- credentials -------------------------------------------------------------------------------

// "clientSecret" saved (a saved "clientId" alone is no key).
bool HasSavedKey(const ConnectorStatus& c);
bool HasSavedToken(const ConnectorStatus& c);
// The vaults of this account that rules use, once each, in order of first use; endpoints with an
// empty vault id are left out.
std::vector<Endpoint> RuleVaults(const std::vector<Rule>& used_by, std::string_view id);

// Text quoted for the POSIX shell: in single quotes, an embedded quote written '\''.
std::string ShellQuoted(std::string_view text);
// The command that grants the vault to a Connect server; "<server>" is left for the user.
std::string GrantCommand(std::string_view vault_name);

// One line of "Vaults used by rules".
struct VaultLine {
  bool visible = false;
  std::string name;
  std::string text;     // the whole line as plain text
  std::string command;  // the grant command shown as code; empty for none
  friend bool operator==(const VaultLine&, const VaultLine&) = default;
};
VaultLine VaultLineOf(std::string name, bool visible, std::string_view auth);
// The line's text split around the command: before, the command, after (command lines only).
struct VaultLineParts {
  std::string before, command, after;
};
VaultLineParts SplitVaultLine(const VaultLine& line);

}  // namespace vn::app
