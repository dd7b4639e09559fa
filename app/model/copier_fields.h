// What the old-copier-fields section of an account's page says, without drawing anything: which
// vaults of a count it lists, each vault's counts line, whether it offers "Remove…", the
// confirmation, the summary and stop message of a cleanup, and the progress bar and line.
//
// Numbers come from the service and are shown as plain decimals whatever they are (negative, past
// 2^53, more items with the fields than in the vault); the sums and ratios made of them stay in
// range.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pwlink/records.h"

namespace vn::app {

inline constexpr std::string_view kCopierHeader = "Old copier fields";
inline constexpr std::string_view kCopierFootNote =
    "Rules ignore fields whose names start with _1p_: they're never copied and never count as a change. Removing them "
    "is optional; each item is backed up on this Mac first and listed in Activity.";
inline constexpr std::string_view kCopierIntro =
    "Look for fields named _1p_\u2026 that an old copying tool added to items.";
inline constexpr std::string_view kCopierCheckTitle = "Clean Up Old Copier Fields\u2026";
inline constexpr std::string_view kCopierCheckBusy = "Looking\u2026";
inline constexpr std::string_view kCopierNoneFound = "No old copier fields found.";
inline constexpr std::string_view kCopierRemove = "Remove\u2026";
inline constexpr std::string_view kCopierConfirm = "Remove Fields";
inline constexpr std::string_view kCopierRemoving = "Removing old copier fields\u2026";

// The vaults a count lists: those with old copier fields or with an error, in the count's order.
std::vector<const ForeignContainer*> CopierListedVaults(const ForeignPreview& preview);
// The items a cleanup of the vault would change: `with` less `locked` (0 when absent).
int64_t CopierRemovable(const ForeignContainer& vault);
// A vault without an error and with at least one item to change offers "Remove…".
bool CopierOffersRemove(const ForeignContainer& vault);
// "3 of 10 items have them · 3 can't be edited (skipped)"; the plural follows `items`.
std::string CopierCountsLine(const ForeignContainer& vault);
// "Couldn't check: " and the service's message.
std::string CopierErrorLine(const ForeignContainer& vault);

// The confirmation of a vault's cleanup; `account` names the account (its id when its label is
// empty).
std::string CopierConfirmTitle(const ForeignContainer& vault);
std::string CopierConfirmMessage(const ForeignContainer& vault, const ConnectorStatus& account);

// The green summary of a finished cleanup of the vault named `vault_name`.
std::string CopierSummary(const CopierCleanupResult& result, std::string_view vault_name);
// The orange message of a cleanup the service stopped early; none when it finished.
std::optional<std::string> CopierStopMessage(const CopierCleanupResult& result);

// The progress bar's range and its value for a progress: done ÷ total, at most 1 and at least 0,
// for a total of at least 1; 0 otherwise.
inline constexpr int kCopierBarMaximum = 1000;
int CopierBarValue(const RuleProgress& progress);
// "1 of 4 items · 0 failed".
std::string CopierProgressLine(const RuleProgress& progress);

}  // namespace vn::app
