// The rows of the settings window's sidebar, worked out from the models' values: which
// destinations are listed, under which title and symbol, indented or not, dimmed, with a detail
// and a health dot. The view only draws them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "coreclient/records.h"
#include "model/passwords_side.h"
#include "model/settings_pane.h"
#include "pwlink/records.h"

namespace vn::app {

struct SidebarEntry {
  SettingsPane pane;
  std::string title;
  std::string symbol;
  bool indented = false;   // a source or a rule, under its group
  bool row = false;        // a row with a detail and a dot; otherwise a plain label
  bool dimmed = false;     // the title in the secondary colour
  bool secondary = false;  // a plain label in the secondary colour
  std::optional<std::string> detail;
  std::optional<Health> health;
  friend bool operator==(const SidebarEntry&, const SidebarEntry&) = default;
};

// What the sidebar reads of the passwords side beyond its status. Each answer may be missing:
// the row then has no dot (or no detail).
class SidebarLooks {
 public:
  virtual ~SidebarLooks() = default;
  virtual std::optional<Health> AccountHealth(const ConnectorStatus& account) const = 0;
  virtual std::optional<Health> RuleHealth(const RuleStatus& rule) const = 0;
  virtual std::optional<Health> VaultHealth() const = 0;
  virtual std::optional<Health> ImportsHealth() const = 0;
  // The rule's progress in a few characters ("3/10") while it is being applied.
  virtual std::optional<std::string> ProgressShort(std::string_view rule_id) const = 0;
};

// Answers nothing: no dots on the passwords rows, no progress.
class NoSidebarLooks final : public SidebarLooks {
 public:
  std::optional<Health> AccountHealth(const ConnectorStatus&) const override { return std::nullopt; }
  std::optional<Health> RuleHealth(const RuleStatus&) const override { return std::nullopt; }
  std::optional<Health> VaultHealth() const override { return std::nullopt; }
  std::optional<Health> ImportsHealth() const override { return std::nullopt; }
  std::optional<std::string> ProgressShort(std::string_view) const override { return std::nullopt; }
};

class PasswordsModel;

// The passwords model's answers: its health of each account and rule, the own vault's and the
// import folder's health (passwords on, as the rows are listed only then), a running rule's
// short progress.
class ModelSidebarLooks final : public SidebarLooks {
 public:
  explicit ModelSidebarLooks(const PasswordsModel& model) : model_(model) {}
  std::optional<Health> AccountHealth(const ConnectorStatus& account) const override;
  std::optional<Health> RuleHealth(const RuleStatus& rule) const override;
  std::optional<Health> VaultHealth() const override;
  std::optional<Health> ImportsHealth() const override;
  std::optional<std::string> ProgressShort(std::string_view rule_id) const override;

 private:
  const PasswordsModel& model_;
};

struct SidebarInput {
  const std::optional<CoreStatus>* core = nullptr;         // the app model's status
  Health bookmarks = Health::kOk;                          // the bookmark side's health
  const std::optional<StatusResult>* passwords = nullptr;  // the passwords model's status
  const std::optional<SettingsPane>* selection = nullptr;  // the passwords model's selection
};

// Passwords count as on only while the core's status says so.
bool PasswordsOn(const std::optional<CoreStatus>& core);

// The rows top to bottom. The rows of a new account and a new rule are listed only while the
// selection is on them. Rules and accounts come in the status's order, duplicates included.
std::vector<SidebarEntry> SidebarEntries(const SidebarInput& in, const SidebarLooks& looks);

// The symbol of a rule's mode: mirror, move, and any other text (copy included).
std::string_view RuleModeSymbol(std::string_view mode);

}  // namespace vn::app
