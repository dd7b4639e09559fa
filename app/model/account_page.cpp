/*
 * Turns one account's ConnectorStatus, and the rules that use it, into the texts, rows and section
 * flags its page shows, and builds the ConnectorConfig for a change of sign-in method. The
 * functions keep no state and only read their arguments, so they can be called in any order.
 * AccountAuth supplies the sign-in method behind the sections, the token hint, the details and the
 * switch plan. The list from UsedBy is meant for UsedByNames, DetailRows, RemoveMessage and
 * RuleVaults. For a switch, PlanAuthSwitch only decides the next step; SwitchedConfig and
 * DesktopConfig build the record.
 */
#include "model/account_page.h"

#include <algorithm>

#include "model/add_account.h"
#include "model/passwords_health.h"

namespace vn::app {

namespace {

// A missing list counts as an empty one, so an account that reports no secrets has neither a saved
// key nor a saved token.
bool Has(const std::optional<std::vector<std::string>>& list, std::string_view name) {
  return list && std::find(list->begin(), list->end(), name) != list->end();
}

// Unset and empty count the same, so a blank account name neither gets a details row nor passes
// for a known account in PlanAuthSwitch.
bool Present(const std::optional<std::string>& s) { return s && !s->empty(); }

std::string Joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += ", ";
    out += p;
  }
  return out;
}

}  // namespace

// The kind is tested first, so a Connect account gives "connect" whatever opAuth holds. The
// default is not limited to 1Password: a KeePass account without opAuth also gives "desktop", so a
// caller that means the 1Password app has to test the kind too, as DetailRows does.
std::string AccountAuth(const ConnectorStatus& c) {
  if (c.kind == "1password-connect") return "connect";
  return c.opAuth.value_or("desktop");
}

std::string AccountTitle(const ConnectorStatus& c) { return c.label.empty() ? c.id : c.label; }

// An unset opAuth reads as the app here, which agrees with the "desktop" default of AccountAuth.
std::string AccountSubtitle(const ConnectorStatus& c, std::string_view bitwarden_cloud) {
  if (c.kind == "1password")
    return c.opAuth == "service-account" ? "1Password service account" : "1Password app on this Mac";
  if (c.kind == "1password-connect") return "1Password through a Connect server";
  if (c.kind == "bitwarden") return "Bitwarden or Vaultwarden at " + c.bwServer.value_or(std::string(bitwarden_cloud));
  if (c.kind == "keepass") return "KeePass database " + (c.keepassFile ? FileName(*c.keepassFile) : std::string());
  return ConnectorKind::DisplayName(c.kind) + " account";
}

// A single test covers both sides, so a rule with both ends in this account is added once. A
// status not loaded yet gives the same empty list as an account without rules.
std::vector<Rule> UsedBy(const std::optional<StatusResult>& status, std::string_view id) {
  std::vector<Rule> out;
  if (!status) return out;
  for (const RuleStatus& r : status->rules)
    if (r.rule.source.connector == id || r.rule.target.connector == id) out.push_back(r.rule);
  return out;
}

std::string UsedByNames(const std::vector<Rule>& rules) {
  std::vector<std::string> names;
  names.reserve(rules.size());
  for (const Rule& r : rules) names.push_back(r.name.empty() ? r.id : r.name);
  return Joined(names);
}

AccountSections SectionsOf(const ConnectorStatus& c, bool used) {
  const std::string auth = AccountAuth(c);
  AccountSections s;
  s.keepass_file = c.kind == "keepass";
  s.sign_in = c.kind == "1password" || c.kind == "1password-connect";
  // sign_in has to hold first because AccountAuth answers "desktop" for other kinds as well; the
  // lookup then drops a method it has no value for.
  s.about_sign_in = s.sign_in && SignInMethodFromRaw(auth).has_value();
  s.bitwarden_key = c.kind == "bitwarden";
  s.connect_setup = c.kind == "1password-connect";
  s.token = auth == "service-account";
  // Needs a method other than "desktop", a saved token and a rule using the account. A service
  // account with a token but no rules gets false.
  s.vault_access = auth != "desktop" && HasSavedToken(c) && used;
  s.copier_fields = c.status == "ok";
  return s;
}

// The order of the tests decides the row. "password" and "touchId" win even over status "ok",
// while the other actions count only when the status is not "ok": status "ok" with action "file"
// gives kUnlocked, not the file hint.
AccessContent AccessOf(const ConnectorStatus& c) {
  const std::string action = c.action.value_or("");
  if (action == "password") return {AccessRow::kPassword, {}, {}};
  if (action == "touchId") return {AccessRow::kTouchID, {}, {}};
  if (c.status == "ok") return {AccessRow::kUnlocked, {}, {}};
  if (action == "file")
    return {AccessRow::kHint, "Choose the KeePass file (or key file) again below.", "doc.badge.ellipsis"};
  if (action == "install")
    return {AccessRow::kHint, "Install what's missing (above), then click Check Again.", "wrench.adjustable.fill"};
  if (action == "apiKey") return {AccessRow::kHint, "Add your API key below to finish setting this up.", "key.fill"};
  // Both Connect and service accounts can lack a token, so the method picks which section the hint
  // points to.
  if (action == "token") {
    if (AccountAuth(c) == "connect") return {AccessRow::kHint, "Finish the Connect setup below.", "key.fill"};
    return {AccessRow::kHint, "Add the service account token below to finish setting this up.", "key.fill"};
  }
  // Reached with no action or one not handled above; the general state text stands in for a hint.
  return {AccessRow::kState, StateText(c), {}};
}

std::string PasswordFootNote(std::string_view kind) {
  if (kind == "keepass")
    return "Vantrel checks it opens the file, then keeps it encrypted on this Mac to open the file when it syncs.";
  return "Vantrel passes it straight to Bitwarden and keeps only the resulting session (encrypted on this Mac), never "
         "the password.";
}

std::string RequestsTodayText(int64_t n) { return std::to_string(n) + " request" + (n == 1 ? "" : "s") + " today"; }

// Rows are added in display order, and a fact the status lacks leaves its row out. "Type" and
// "Used by" are present for every account.
std::vector<DetailRow> DetailRows(const ConnectorStatus& c, std::optional<size_t> containers,
                                  const std::vector<Rule>& used_by, std::string_view bitwarden_cloud) {
  const std::string auth = AccountAuth(c);
  std::vector<DetailRow> rows;
  rows.push_back({"Type", ConnectorKind::DisplayName(c.kind), {}, false});
  if (Present(c.opAccount)) rows.push_back({"Account", *c.opAccount, {}, false});
  // The kind is checked besides the method because other kinds can also report "desktop".
  if (c.kind == "1password" && auth == "desktop")
    rows.push_back({"Connects with", "1Password app (Touch ID)", {}, false});
  if (c.connectURL && auth == "connect")
    rows.push_back({"Connects with", "Connect server at " + *c.connectURL, {}, false});
  if (c.kind == "bitwarden") rows.push_back({"Server", c.bwServer.value_or(std::string(bitwarden_cloud)), {}, false});
  // Tests whether a number is known, not whether it is above zero: an account with no vaults shows
  // "0", an unlisted one shows no row.
  if (containers)
    rows.push_back({c.kind == "keepass" ? "Groups" : "Vaults and collections", std::to_string(*containers), {}, false});
  if (c.requestsToday)
    rows.push_back({"Requests today", RequestsTodayText(*c.requestsToday), std::string(kRequestsHelp), false});
  if (used_by.empty()) {
    rows.push_back({"Used by", "No rules", {}, true});
  } else {
    rows.push_back({"Used by", UsedByNames(used_by), {}, false});
  }
  return rows;
}

std::string RemoveTitle(const ConnectorStatus& c) { return "Remove " + AccountTitle(c) + "?"; }

std::string RemoveMessage(const std::vector<Rule>& used_by) {
  if (used_by.empty())
    return "Its saved credentials are deleted from this Mac. Nothing in the password manager itself is touched.";
  std::vector<std::string> names;
  names.reserve(used_by.size());
  for (const Rule& r : used_by) names.push_back(r.name);
  return "Rules that use it must be deleted first: " + Joined(names) + ".";
}

// ---- sign-in method ----------------------------------------------------------------------------

std::string SignInFootNote(std::string_view current) {
  if (current == "connect")
    return "Vantrel talks to your own 1Password Connect server, which only sees the vaults granted to it. Connect "
           "can't archive or trash items, so rules never remove anything from these vaults; archive in the 1Password "
           "app. Switching keeps this account's rules and links.";
  if (current == "service-account")
    return "A service account works unattended and after restarts, with no Touch ID. It can only see the vaults "
           "chosen when its token was created; access can't be added to a token later, so make a new token if you "
           "need another vault. 1Password Families and Teams plans allow about 1,000 requests a day, so a 10-minute "
           "check interval is recommended.";
  // The fallback for "desktop" and for any method not named above.
  return "The 1Password app asks you to approve with Touch ID, and again after about 10 minutes of inactivity. "
         "Switching keeps this account's rules and links.";
}

std::optional<std::string> PollWarning(const ConnectorStatus& c, int64_t poll_seconds) {
  // An unset opAuth differs from "service-account", so it gives no warning. The limit is
  // exclusive: 300 seconds warns with "Checking every 5 minutes", 600 does not.
  if (c.opAuth != "service-account" || poll_seconds >= 600) return std::nullopt;
  return "Checking every " + std::to_string(poll_seconds / 60) + " minute" + (poll_seconds == 60 ? "" : "s") +
         " may use up the daily request limit.";
}

// Decides without changing anything. Picking the method already in use gives kNothing with an
// empty text.
AuthSwitch PlanAuthSwitch(const ConnectorStatus& c, std::string_view target) {
  const std::string current = AccountAuth(c);
  if (target == current) return {};
  // The app needs an account name, so an account without one has to ask first; DesktopConfig then
  // takes the typed name.
  if (target == "desktop" && !Present(c.opAccount)) return {AuthSwitch::Step::kAskAccount, {}};
  std::string done = target == "desktop"   ? "Now using the 1Password app."
                     : target == "connect" ? "Switched to a Connect server. Follow the steps below."
                                           : "Switched to a service account. Add its token below.";
  // Tests the method being left: going from "connect" to "service-account" adds this sentence,
  // leaving "desktop" does not.
  if (current != "desktop") done += " The old token was deleted from this Mac.";
  return {AuthSwitch::Step::kSave, std::move(done)};
}

// Id and label carry over so the result still describes the same account. Only the fields of the
// new method are filled: moving to Connect leaves out opAuth and opAccount, moving away leaves out
// connectURL.
ConnectorConfig SwitchedConfig(const ConnectorStatus& c, std::string_view target) {
  ConnectorConfig config;
  config.id = c.id;
  config.label = c.label;
  if (target == "connect") {
    config.kind = "1password-connect";
    config.connectURL = c.connectURL;
  } else {
    config.kind = "1password";
    // Stored as given, so the target must be a valid opAuth value, "desktop" or "service-account".
    config.opAuth = std::string(target);
    config.opAccount = c.opAccount;
  }
  return config;
}

ConnectorConfig DesktopConfig(const ConnectorStatus& c, std::string account_name) {
  ConnectorConfig config;
  config.id = c.id;
  config.kind = "1password";
  config.label = c.label;
  config.opAuth = "desktop";
  config.opAccount = std::move(account_name);
  return config;
}

// ---- credentials -------------------------------------------------------------------------------

bool HasSavedKey(const ConnectorStatus& c) { return Has(c.secrets, "clientSecret"); }
bool HasSavedToken(const ConnectorStatus& c) { return Has(c.secrets, "token"); }

// A rule can have one end or both in this account, so each endpoint is tested on its own. The
// linear search keeps the order of first use.
std::vector<Endpoint> RuleVaults(const std::vector<Rule>& used_by, std::string_view id) {
  std::vector<Endpoint> out;
  for (const Rule& r : used_by) {
    for (const Endpoint* e : {&r.source, &r.target}) {
      if (e->connector != id || e->container.empty()) continue;
      if (std::find(out.begin(), out.end(), *e) == out.end()) out.push_back(*e);
    }
  }
  return out;
}

std::string ShellQuoted(std::string_view text) {
  std::string out = "'";
  for (char ch : text) {
    if (ch == '\'') {
      // A single-quoted shell string cannot contain a quote, so this closes it, adds an escaped
      // quote and opens it again: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += ch;
    }
  }
  out += "'";
  return out;
}

std::string GrantCommand(std::string_view vault_name) {
  return "op connect vault grant --server <server> --vault " + ShellQuoted(vault_name);
}

namespace {
// Shared by VaultLineOf and SplitVaultLine, so the split pieces of a command line join up to
// exactly its plain text. Change the wording here, not in either function.
constexpr std::string_view kGrantBefore = " isn't visible: grant it to the Connect server (";
constexpr std::string_view kGrantAfter = ") and use a token that includes it.";
}  // namespace

VaultLine VaultLineOf(std::string name, bool visible, std::string_view auth) {
  VaultLine line;
  line.visible = visible;
  // The parameter is moved from here; the code below has to read line.name.
  line.name = std::move(name);
  if (visible) {
    line.text = line.name + " is visible to this " + (auth == "connect" ? "Connect token" : "service account");
  } else if (auth == "connect") {
    // Only an invisible vault on a Connect account gets a command. It is set before the text
    // because the text embeds it.
    line.command = GrantCommand(line.name);
    line.text = line.name + std::string(kGrantBefore) + line.command + std::string(kGrantAfter);
  } else {
    line.text = line.name + " isn't shared with this service account \u2014 create a new token that includes it.";
  }
  return line;
}

// Meant for lines with a command. For others the pieces would still carry the grant wording, so
// check that command is not empty first.
VaultLineParts SplitVaultLine(const VaultLine& line) {
  return {line.name + std::string(kGrantBefore), line.command, std::string(kGrantAfter)};
}

}  // namespace vn::app
