/*
 * Builds the settings sidebar as a flat list, top to bottom, from the core status, the passwords
 * status and the current selection. SidebarEntries decides which entries exist and in what order,
 * and asks the SidebarLooks it is given for health and progress, so the list logic doesn't depend
 * on the model. ModelSidebarLooks answers those questions from the passwords model.
 */
#include "model/settings_sidebar.h"

#include "model/passwords_model.h"
#include "model/source_health.h"

namespace vn::app {

using Kind = SettingsPane::Kind;

// True when the core status is present and its flag is explicitly true; an unset flag counts as
// off.
bool PasswordsOn(const std::optional<CoreStatus>& core) { return core && core->passwords == std::optional<bool>(true); }

std::string_view RuleModeSymbol(std::string_view mode) {
  if (mode == "mirror") return "arrow.left.arrow.right";
  if (mode == "move") return "arrow.right.to.line";
  // An unknown mode gets the plain arrow too, so a rule is never left without a symbol.
  return "arrow.right";
}

namespace {

SidebarEntry Plain(SettingsPane pane, std::string title, std::string symbol) {
  SidebarEntry e;
  e.pane = std::move(pane);
  e.title = std::move(title);
  e.symbol = std::move(symbol);
  return e;
}

SidebarEntry Row(SettingsPane pane, std::string title, std::string_view symbol, std::optional<Health> health) {
  SidebarEntry e = Plain(std::move(pane), std::move(title), std::string(symbol));
  e.indented = true;
  e.row = true;
  e.health = health;
  return e;
}

}  // namespace

std::vector<SidebarEntry> SidebarEntries(const SidebarInput& in, const SidebarLooks& looks) {
  // Static empties give the references below something lasting to bind to when an input pointer is
  // null, which then reads the same as an empty value.
  static const std::optional<CoreStatus> kNoCore;
  static const std::optional<StatusResult> kNoPasswords;
  static const std::optional<SettingsPane> kNoSelection;
  const std::optional<CoreStatus>& core = in.core ? *in.core : kNoCore;
  const std::optional<StatusResult>& pw = in.passwords ? *in.passwords : kNoPasswords;
  const std::optional<SettingsPane>& selection = in.selection ? *in.selection : kNoSelection;
  const bool on = PasswordsOn(core);

  std::vector<SidebarEntry> out;
  out.push_back(Plain(SettingsPane::General(), "General", "gearshape"));
  out.push_back(Plain({Kind::kSources, {}}, "Sources", "square.stack.3d.up"));

  SidebarEntry safari = Row({Kind::kSafari, {}}, "Safari Bookmarks", "safari", in.bookmarks);
  // Marked only on an explicit true; with no core status the row still appears, without the word.
  if (core && core->safari.off == std::optional<bool>(true)) safari.detail = "Off";
  out.push_back(std::move(safari));

  if (on) {
    out.push_back(Row({Kind::kVault, {}}, "Vantrel Passwords", ConnectorKind::Symbol("vantrel"), looks.VaultHealth()));
    // With passwords on but no status yet, the fixed rows still show and just the accounts are
    // left out.
    if (pw)
      for (const ConnectorStatus& c : pw->connectors) {
        // The "Vantrel Passwords" row above already stands for this connector.
        if (c.kind == "vantrel") continue;
        out.push_back(Row({Kind::kAccount, c.id}, c.label.empty() ? c.id : c.label, ConnectorKind::Symbol(c.kind),
                          looks.AccountHealth(c)));
      }
    out.push_back(Row({Kind::kImportFolder, {}}, "Import Folder", "tray.and.arrow.down", looks.ImportsHealth()));
  }
  // Outside the passwords check, so an account being added keeps its row even while passwords are
  // off. The row carries the selection itself as its pane, so the two compare equal.
  if (selection && selection->kind == Kind::kNewAccount) {
    SidebarEntry e =
        Row(*selection, "New " + ConnectorKind::DisplayName(selection->value) + " Account", "plus", std::nullopt);
    e.dimmed = true;
    out.push_back(std::move(e));
  }
  SidebarEntry add = Plain({Kind::kAddSource, {}}, "Add Source…", "plus.circle");
  add.indented = true;
  add.secondary = true;
  out.push_back(std::move(add));

  if (on) {
    out.push_back(Plain({Kind::kRules, {}}, "Rules", "arrow.left.arrow.right"));
    if (pw)
      for (const RuleStatus& r : pw->rules) {
        SidebarEntry e = Row(SettingsPane::Rule(r.rule.id), r.rule.name.empty() ? r.rule.id : r.rule.name,
                             RuleModeSymbol(r.rule.mode), looks.RuleHealth(r));
        // A disabled rule stays in the list, dimmed, and can still be selected.
        e.dimmed = !r.rule.enabled;
        e.detail = looks.ProgressShort(r.rule.id);
        out.push_back(std::move(e));
      }
    // Unlike the new account row, this one needs passwords to be on, as it sits under the Rules
    // heading.
    if (selection && selection->kind == Kind::kNewRule) {
      SidebarEntry e = Row(*selection, "New Rule", "plus", std::nullopt);
      e.dimmed = true;
      out.push_back(std::move(e));
    }
    out.push_back(Plain({Kind::kActivity, {}}, "Activity", "clock.arrow.circlepath"));
  }
  out.push_back(Plain({Kind::kDevices, {}}, "Devices", "laptopcomputer.and.iphone"));
  out.push_back(Plain({Kind::kMembership, {}}, "Account", "person.crop.circle"));
  return out;
}

std::optional<Health> ModelSidebarLooks::AccountHealth(const ConnectorStatus& account) const {
  return model_.health(account);
}

std::optional<Health> ModelSidebarLooks::RuleHealth(const RuleStatus& rule) const { return model_.health(rule); }

std::optional<Health> ModelSidebarLooks::VaultHealth() const {
  // The qualified name is needed: inside this class, plain VaultHealth would find the member
  // function and hide the free one. The lambda lets the free function rate a connector by the same
  // model call that AccountHealth uses.
  return vn::app::VaultHealth(model_.status.get(), [this](const ConnectorStatus& c) { return model_.health(c); });
}

std::optional<Health> ModelSidebarLooks::ImportsHealth() const {
  return vn::app::ImportsHealth(model_.status.get(), true);
}

std::optional<std::string> ModelSidebarLooks::ProgressShort(std::string_view rule_id) const {
  return model_.ProgressShort(rule_id);
}

}  // namespace vn::app
