// The sources pages without widgets: what the sources overview lists (its subtitle, the Safari
// row and, while passwords are on, the own vault, every account and the import folder), the
// choices of the add-source chooser, and what the own vault pane shows of the passwords model
// (its state, counts, last sync, folders and the rules that use it). Each is worked out from the
// models' values at the moment of the call; nothing is kept.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "coreclient/records.h"
#include "model/passwords_side.h"
#include "model/settings_pane.h"
#include "pwlink/records.h"

namespace vn::app {

class AppModel;
class PasswordsModel;

namespace sources_text {
inline constexpr const char* kSymbol = "square.stack.3d.up.fill";
inline constexpr const char* kTitle = "Sources";
inline constexpr const char* kSubtitleWithPasswords =
    "Where Vantrel reads and writes your bookmarks and passwords on this Mac.";
inline constexpr const char* kSubtitleBookmarksOnly = "Where Vantrel reads and writes your bookmarks on this Mac.";
inline constexpr const char* kAddSource = "Add Source\u2026";
inline constexpr const char* kBookmarksSection = "Bookmarks";
inline constexpr const char* kBookmarksFoot =
    "Install Vantrel in each browser you use and add it with your 24 recovery words. Its bookmarks then stay in sync "
    "with Safari and your other devices. The extensions only ever handle bookmarks.";
inline constexpr const char* kPasswordsSection = "Passwords";
inline constexpr const char* kSafariTitle = "Safari Bookmarks";
inline constexpr const char* kVaultTitle = "Vantrel Passwords";
inline constexpr const char* kImportTitle = "Import Folder";
inline constexpr const char* kImportSymbol = "tray.and.arrow.down";
inline constexpr const char* kVaultUnreachable = "Not synced yet: Vantrel's server couldn't be reached";
inline constexpr const char* kOffline = "Offline";
inline constexpr const char* kUpToDate = "Up to date";
inline constexpr const char* kOn = "On";
inline constexpr const char* kOff = "Off";
inline constexpr const char* kChevron = "chevron.right";
// The browser extension rows.
inline constexpr const char* kExtensionSymbol = "globe";
inline constexpr const char* kExtensionButtonSymbol = "arrow.up.right.square";

// The chooser.
inline constexpr const char* kChooserSymbol = "plus";
inline constexpr const char* kChooserTitle = "Add a Source";
inline constexpr const char* kChooserSubtitle = "What should Vantrel keep in sync on this Mac?";
inline constexpr const char* kSafariChoice = "Safari bookmarks";
inline constexpr const char* kSafariOffDetail =
    "Safari's own bookmarks, in sync with your other browsers. Off on this Mac.";
inline constexpr const char* kSafariOnDetail =
    "Safari's own bookmarks, in sync with your other browsers. Already part of Vantrel on this Mac.";
inline constexpr const char* kPasswordsChoice = "Passwords (optional)";

// The own vault pane.
inline constexpr const char* kVaultSubtitle =
    "Your passwords in your Vantrel account, end-to-end encrypted. Desktops with passwords on share them.";
inline constexpr const char* kOpening = "Opening";
inline constexpr const char* kBannerLead = "Last sync didn't finish: ";
inline constexpr const char* kBannerSymbol = "icloud.slash";
inline constexpr const char* kVaultSection = "Vault";
inline constexpr const char* kItems = "Items";
inline constexpr const char* kLastSynced = "Last synced";
inline constexpr const char* kNotYet = "Not yet";
inline constexpr const char* kPending = "Changes on this Mac are waiting to sync";
inline constexpr const char* kPendingSymbol = "arrow.up.circle";
inline constexpr const char* kSync = "Sync";
inline constexpr const char* kSyncDetail = "Vantrel also syncs passwords with every rule run.";
inline constexpr const char* kSyncNow = "Sync Now";
inline constexpr const char* kSyncing = "Syncing\u2026";
inline constexpr const char* kFoldersSection = "Folders";
inline constexpr const char* kFoldersFoot =
    "Rules use these folders like vaults in a password manager. Imports land in \u201cImported\u201d.";
inline constexpr const char* kImportedFolder = "Imported";
inline constexpr const char* kFolderSymbol = "folder";
inline constexpr const char* kFolderErrorSymbol = "xmark.octagon.fill";
inline constexpr const char* kUsedBySection = "Used by";
inline constexpr const char* kNoRules = "No rules yet";
// The own vault's account id, under which its folders are listed.
inline constexpr const char* kVaultConnector = "vantrel";
}  // namespace sources_text

// ---- the sources overview --------------------------------------------------------------------

// One source row: where a press leads, its symbol and title, the detail under the title, and
// the pill (only with a health; no text: the health's own title).
struct SourceRowLook {
  SettingsPane destination;
  std::string symbol;
  std::string title;
  std::string detail;
  std::optional<Health> health;
  std::optional<std::string> pill;
  friend bool operator==(const SourceRowLook&, const SourceRowLook&) = default;
};

struct SourcesLook {
  std::string subtitle;
  SourceRowLook safari;
  bool passwords = false;  // the passwords section is shown
  // The own vault (when the status has one), the accounts in the status's order, the import
  // folder; empty while passwords are off.
  std::vector<SourceRowLook> password_rows;
  friend bool operator==(const SourcesLook&, const SourcesLook&) = default;
};

// "1 item", otherwise the count and " items" (negative counts too: the service's number as sent).
std::string ItemCountText(int64_t items);

SourcesLook LookOfSources(const AppModel& app, const PasswordsModel& pw);

// ---- the add-source chooser ------------------------------------------------------------------

struct AddSourceChoice {
  std::string symbol;
  std::string title;
  std::string detail;
  SettingsPane destination;
  friend bool operator==(const AddSourceChoice&, const AddSourceChoice&) = default;
};

// Safari, then the four password choices while passwords are on, or "Passwords (optional)".
std::vector<AddSourceChoice> AddSourceChoices(const std::optional<CoreStatus>& core);

// ---- the own vault pane ----------------------------------------------------------------------

struct VaultFolderLook {
  std::string name;
  std::string symbol;
  friend bool operator==(const VaultFolderLook&, const VaultFolderLook&) = default;
};

struct VaultRuleLook {
  std::string id;
  std::string sentence;
  std::string symbol;  // the mode's
  friend bool operator==(const VaultRuleLook&, const VaultRuleLook&) = default;
};

struct VaultLook {
  Health health = Health::kDisabled;
  std::string state;                  // "Offline", "Opening", "1 item", "N items"
  std::optional<std::string> banner;  // "Last sync didn't finish: " and the error
  int64_t items = 0;
  std::optional<std::string> last_synced;  // none: "Not yet"
  bool pending = false;
  // The folders: a recorded list wins over a recorded error; neither: still loading.
  enum class Folders { kLoading, kList, kError };
  Folders folders = Folders::kLoading;
  std::vector<VaultFolderLook> folder_rows;
  std::string folders_error;
  // The rules with an endpoint on the own vault, each once, in the status's order.
  std::vector<VaultRuleLook> used_by;
  friend bool operator==(const VaultLook&, const VaultLook&) = default;
};

// "tray.and.arrow.down" for exactly "Imported", "folder" for any other name.
std::string_view VaultFolderSymbol(std::string_view name);

VaultLook LookOfVault(const PasswordsModel& pw);

}  // namespace vn::app
