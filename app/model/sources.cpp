/*
 * Builds plain values for the sources overview, the add-source chooser and the vault pane from
 * what the two models hold at the moment of the call. LookOfSources and LookOfVault read the same
 * passwords status, take the vault's health from VaultHealth and word its item count with
 * ItemCountText, so the two pages agree. AddSourceChoices needs the core's status alone. Every
 * part of the status may be missing, and each function picks a fallback for that instead of
 * failing.
 */
#include "model/sources.h"

#include "model/app_model.h"
#include "model/passwords_health.h"
#include "model/passwords_model.h"
#include "model/settings_sidebar.h"
#include "model/source_health.h"

namespace vn::app {

using Kind = SettingsPane::Kind;

std::string ItemCountText(int64_t items) {
  if (items == 1) return "1 item";
  return std::to_string(items) + " items";
}

SourcesLook LookOfSources(const AppModel& app, const PasswordsModel& pw) {
  namespace t = sources_text;
  SourcesLook look;
  look.passwords = app.PasswordsOn();
  look.subtitle = look.passwords ? t::kSubtitleWithPasswords : t::kSubtitleBookmarksOnly;

  SourceRowLook& safari = look.safari;
  safari.destination = {Kind::kSafari, {}};
  safari.symbol = "safari";
  safari.title = t::kSafariTitle;
  safari.health = app.BookmarksHealth();
  // The count may be missing; the detail is then the status line alone, without the separating
  // dot.
  const std::optional<std::string> count = app.bookmarksLine();
  safari.detail = count ? *count + " \u00b7 " + app.statusLine() : app.statusLine();

  // Past this return passwords are known to be on, which is why the import calls further down pass
  // a plain true.
  if (!look.passwords) return look;
  const std::optional<StatusResult>& status = pw.status.get();
  const auto account_health = [&pw](const ConnectorStatus& c) { return pw.health(c); };
  // Points into the status the model holds, not a copy, so it must not be kept beyond this call.
  const VaultInfo* vault = status && status->vault ? &*status->vault : nullptr;
  const bool vault_error = vault != nullptr && vault->error.has_value();

  if (status) {
    // The first own-vault account only: the rows below list the others.
    for (const ConnectorStatus& c : status->connectors) {
      if (c.kind != "vantrel") continue;
      SourceRowLook row;
      row.destination = {Kind::kVault, {}};
      row.symbol = std::string(ConnectorKind::Symbol("vantrel"));
      row.title = t::kVaultTitle;
      row.health = VaultHealth(status, account_health);
      // An own-vault account can be listed while the status has no vault part; the count then
      // falls back to 0 and reads "0 items".
      row.detail = vault_error ? t::kVaultUnreachable : ItemCountText(vault ? vault->items : 0);
      row.pill = vault_error ? t::kOffline : t::kUpToDate;
      look.password_rows.push_back(std::move(row));
      break;
    }
    for (const ConnectorStatus& c : status->connectors) {
      if (c.kind == "vantrel") continue;
      SourceRowLook row;
      row.destination = {Kind::kAccount, c.id};
      row.symbol = std::string(ConnectorKind::Symbol(c.kind));
      // An account without a label shows its id, so the title is blank only if both are empty.
      row.title = c.label.empty() ? c.id : c.label;
      row.health = pw.health(c);
      row.detail = ConnectorKind::DisplayName(c.kind);
      row.pill = StateText(c);
      look.password_rows.push_back(std::move(row));
    }
  }

  SourceRowLook imports;
  imports.destination = {Kind::kImportFolder, {}};
  imports.symbol = t::kImportSymbol;
  imports.title = t::kImportTitle;
  imports.health = ImportsHealth(status, true);
  imports.detail = ImportsLine(status, true, pw.clock().Now(), pw.locale());
  // Follows the on flag, not the health: a watched folder with a problem still reads "On" beside a
  // setup health. A missing status or import part reads "Off".
  imports.pill = status && status->imports && status->imports->on ? t::kOn : t::kOff;
  look.password_rows.push_back(std::move(imports));
  return look;
}

std::vector<AddSourceChoice> AddSourceChoices(const std::optional<CoreStatus>& core) {
  namespace t = sources_text;
  // Comparing with an optional holding true makes a missing answer count the same as false, so
  // without a status passwords are off, and Safari below is described as part of Vantrel.
  const bool passwords = core && core->passwords == std::optional<bool>(true);
  const bool safari_off = core && core->safari.off == std::optional<bool>(true);
  std::vector<AddSourceChoice> out;
  out.push_back(
      {"safari", t::kSafariChoice, safari_off ? t::kSafariOffDetail : t::kSafariOnDetail, {Kind::kSafari, {}}});
  // With passwords off the chooser ends after two entries, the second leading to the vault pane.
  // The separate password sources are offered only once passwords are on.
  if (!passwords) {
    out.push_back({"lock.shield",
                   t::kPasswordsChoice,
                   "Off. Vantrel doesn't touch passwords on this Mac unless you turn them on. Then it can keep "
                   "1Password, Bitwarden and Vaultwarden in step, or keep passwords in Vantrel, end-to-end encrypted.",
                   {Kind::kVault, {}}});
    return out;
  }
  out.push_back({std::string(ConnectorKind::Symbol("1password")),
                 "1Password",
                 "With the 1Password app (Touch ID), a service account or a Connect server.",
                 {Kind::kNewAccount, "1password"}});
  out.push_back({std::string(ConnectorKind::Symbol("bitwarden")),
                 "Bitwarden or Vaultwarden",
                 "With your personal API key and the Bitwarden command-line tool.",
                 {Kind::kNewAccount, "bitwarden"}});
  out.push_back({std::string(ConnectorKind::Symbol("keepass")),
                 "KeePass or KeePassXC",
                 "A .kdbx database file (also used by Strongbox, KeePassium and KeePassDX). Vantrel edits the file "
                 "directly.",
                 {Kind::kNewAccount, "keepass"}});
  out.push_back({t::kImportSymbol,
                 "Import folder",
                 "Password exports saved there go into Vantrel, then the file is deleted.",
                 {Kind::kImportFolder, {}}});
  return out;
}

// The match is exact and case-sensitive: "imported" gets the plain folder symbol.
std::string_view VaultFolderSymbol(std::string_view name) {
  return name == sources_text::kImportedFolder ? sources_text::kImportSymbol : sources_text::kFolderSymbol;
}

VaultLook LookOfVault(const PasswordsModel& pw) {
  namespace t = sources_text;
  VaultLook look;
  const std::optional<StatusResult>& status = pw.status.get();
  const VaultInfo* vault = status && status->vault ? &*status->vault : nullptr;
  look.health = VaultHealth(status, [&pw](const ConnectorStatus& c) { return pw.health(c); });
  // The error is tested first because a vault with an error still carries an item count. Offline
  // therefore wins over the count, while a missing vault reads as opening.
  if (vault != nullptr && vault->error) {
    look.state = t::kOffline;
    look.banner = t::kBannerLead + *vault->error;
  } else if (vault == nullptr) {
    look.state = t::kOpening;
  } else {
    look.state = ItemCountText(vault->items);
  }
  // Items and pending are copied even while the vault reports an error. Without a vault they keep
  // their defaults, 0 and false.
  if (vault != nullptr) {
    look.items = vault->items;
    look.pending = vault->pending;
    if (vault->lastSync) look.last_synced = pw.RelativeTime(*vault->lastSync);
  }

  // An empty recorded list still sets kList, which keeps "no folders" distinct from kLoading, the
  // default that stands when neither map has an entry.
  if (auto list = pw.containers.get().find(t::kVaultConnector); list != pw.containers.get().end()) {
    look.folders = VaultLook::Folders::kList;
    look.folder_rows.reserve(list->second.size());
    for (const ContainerInfo& c : list->second)
      look.folder_rows.push_back({c.name, std::string(VaultFolderSymbol(c.name))});
  } else if (auto e = pw.container_errors.get().find(t::kVaultConnector); e != pw.container_errors.get().end()) {
    look.folders = VaultLook::Folders::kError;
    look.folders_error = e->second;
  }

  if (status) {
    for (const RuleStatus& r : status->rules) {
      // One test covers both endpoints, so a rule that has the vault as source and target is added
      // once. The match is on the connector id, whereas the account rows go by kind.
      if (r.rule.source.connector != t::kVaultConnector && r.rule.target.connector != t::kVaultConnector) continue;
      look.used_by.push_back({r.rule.id, pw.Sentence(r.rule), std::string(RuleModeSymbol(r.rule.mode))});
    }
  }
  return look;
}

}  // namespace vn::app
