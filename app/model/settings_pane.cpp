/*
 * Turns a settings destination into a text key and back, with one table serving both directions
 * for panes that carry no value. The trip loses detail for unfinished work: a new account comes
 * back as the add-source pane and a new rule as the rules list.
 */
#include "model/settings_pane.h"

#include <array>
#include <utility>

namespace vn::app {

namespace {

// Kinds missing here need their own case in restoreKey, or they would be saved as "general".
constexpr std::array<std::pair<std::string_view, SettingsPane::Kind>, 10> kPlain = {{
    {"general", SettingsPane::Kind::kGeneral},
    {"sources", SettingsPane::Kind::kSources},
    {"safari", SettingsPane::Kind::kSafari},
    {"vault", SettingsPane::Kind::kVault},
    {"importFolder", SettingsPane::Kind::kImportFolder},
    {"addSource", SettingsPane::Kind::kAddSource},
    {"rules", SettingsPane::Kind::kRules},
    {"activity", SettingsPane::Kind::kActivity},
    {"devices", SettingsPane::Kind::kDevices},
    {"membership", SettingsPane::Kind::kMembership},
}};

}  // namespace

std::string SettingsPane::restoreKey() const {
  switch (kind) {
    case Kind::kAccount:
      return "account:" + value;
    case Kind::kRule:
      return "rule:" + value;
    case Kind::kNewAccount:
      return "addSource";
    case Kind::kNewRule:
      return "rules";
    default:
      break;
  }
  for (const auto& [name, k] : kPlain)
    if (k == kind) return std::string(name);
  return "general";
}

std::optional<SettingsPane> SettingsPane::FromRestoreKey(std::string_view key) {
  const size_t colon = key.find(':');
  if (colon != std::string_view::npos) {
    std::string_view head = key.substr(0, colon);
    // Later colons stay in the value: "account:a:b" gives the identifier "a:b".
    std::string_view rest = key.substr(colon + 1);
    if (rest.empty()) return std::nullopt;
    if (head == "account") return SettingsPane{Kind::kAccount, std::string(rest)};
    if (head == "rule") return SettingsPane{Kind::kRule, std::string(rest)};
    return std::nullopt;
  }
  for (const auto& [name, k] : kPlain)
    if (name == key) return SettingsPane{k, {}};
  return std::nullopt;
}

}  // namespace vn::app
