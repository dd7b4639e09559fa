// The settings window's destinations and their text form, which the relaunch memory keeps.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vn::app {

struct SettingsPane {
  enum class Kind {
    kAccount,     // value: the account's identifier
    kNewAccount,  // value: the kind of account being added
    kRule,        // value: the rule's identifier
    kGeneral,
    kSources,
    kSafari,
    kVault,
    kImportFolder,
    kAddSource,
    kRules,
    kNewRule,
    kActivity,
    kDevices,
    kMembership,
  };
  Kind kind = Kind::kGeneral;
  std::string value;

  static SettingsPane General() { return {Kind::kGeneral, {}}; }
  static SettingsPane Rule(std::string id) { return {Kind::kRule, std::move(id)}; }

  // "general", "rules", ...; "addSource" also for a new account and "rules" also for a new
  // rule; "account:" or "rule:" and the identifier.
  std::string restoreKey() const;
  // The inverse: split at the first ":"; "account" and "rule" need a value after it; any other
  // text gives no pane.
  static std::optional<SettingsPane> FromRestoreKey(std::string_view key);

  friend bool operator==(const SettingsPane&, const SettingsPane&) = default;
};

}  // namespace vn::app
