// The settings window's destinations and their text form, which the relaunch memory keeps.
#pragma once

#include <cstddef>
#include <functional>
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

// Consistent with equality: the kind and the value both count, so an account and a rule with
// the same identifier differ.
template <>
struct std::hash<vn::app::SettingsPane> {
  size_t operator()(const vn::app::SettingsPane& p) const noexcept {
    const size_t v = std::hash<std::string>{}(p.value);
    return v ^ (static_cast<size_t>(p.kind) + 0x9e3779b97f4a7c15ULL + (v << 6) + (v >> 2));
  }
};
