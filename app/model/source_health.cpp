/*
 * Turns the passwords service's last status into health values and a line of text. Each function
 * works from its arguments alone and tests its cases in order of precedence, so the first match
 * decides. VaultHealth leaves the judgement of the account itself to the function its caller
 * passes in.
 */
#include "model/source_health.h"

#include "coreclient/records.h"

namespace vn::app {

Health ImportsHealth(const std::optional<StatusResult>& status, bool on) {
  if (!on || !status || !status->imports) return Health::kDisabled;
  const ImportsInfo& imports = *status->imports;
  // Tested before the on flag, so a folder that is off but has a problem reports setup, not
  // disabled.
  if (imports.problem || imports.cloud) return Health::kSetup;
  return imports.on ? Health::kOk : Health::kDisabled;
}

// "/a/Downloads/" gives "Downloads". The result is a view into the argument, so the path's storage
// must outlive it.
std::string_view LastPathComponent(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string ImportsLine(const std::optional<StatusResult>& status, bool on, Time now, std::string_view locale) {
  if (!on) return "Needs passwords turned on";
  if (!status || !status->imports || !status->imports->on) return "Off";
  const ImportsInfo& imports = *status->imports;
  std::string line = "Watching \u201c" + std::string(LastPathComponent(imports.folder)) + "\u201d";
  if (imports.recent && !imports.recent->empty()) {
    // Both times become doubles before the subtraction, which therefore can't overflow int64_t.
    const double ago =
        (static_cast<double>(now.unix_nanos) - static_cast<double>(imports.recent->front().time.unix_nanos)) / 1e9;
    if (std::optional<std::string> phrase = RelativeTimePhrase(ago, locale, true))
      line += " \u00b7 last import " + *phrase;
  }
  return line;
}

Health VaultHealth(const std::optional<StatusResult>& status,
                   const std::function<Health(const ConnectorStatus&)>& account_health) {
  if (!status) return Health::kDisabled;
  const ConnectorStatus* own = nullptr;
  for (const ConnectorStatus& c : status->connectors)
    if (c.kind == "vantrel") {
      own = &c;
      break;
    }
  if (!own) return Health::kDisabled;
  // The vault's error outranks the account's health, but counts only once an own-vault account was
  // found.
  if (status->vault && status->vault->error) return Health::kWaiting;
  return account_health(*own);
}

}  // namespace vn::app
