/*
 * Turns vault records, cleanup results and progress counts into the wording and numbers of the
 * copier section, keeping no state between calls. CopierRemovable feeds both the offer to remove
 * and the confirmation text, so the two agree on the count.
 */
#include "model/copier_fields.h"

#include <algorithm>
#include <limits>

namespace vn::app {

namespace {

std::string Decimal(int64_t n) { return std::to_string(n); }

// " item" or " items": the plural unless the count is exactly 1.
std::string Items(int64_t n) { return n == 1 ? " item" : " items"; }

}  // namespace

// The pointers refer into preview.containers, so the preview must outlive the list and its
// containers must not be reallocated meanwhile.
std::vector<const ForeignContainer*> CopierListedVaults(const ForeignPreview& preview) {
  std::vector<const ForeignContainer*> out;
  for (const ForeignContainer& c : preview.containers)
    if (c.with > 0 || c.error) out.push_back(&c);
  return out;
}

int64_t CopierRemovable(const ForeignContainer& vault) {
  const int64_t locked = vault.locked.value_or(0);
  // With 3 and locked 5 this yields -2, which is kept as it is. Subtracting can overflow upwards
  // only when locked is negative, hence the choice of limit by its sign.
  int64_t n = 0;
  // Counts at the ends of the range saturate instead of wrapping.
  if (__builtin_sub_overflow(vault.with, locked, &n))
    return locked < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return n;
}

// Testing for at least 1 also refuses a negative difference.
bool CopierOffersRemove(const ForeignContainer& vault) { return !vault.error && CopierRemovable(vault) >= 1; }

std::string CopierCountsLine(const ForeignContainer& vault) {
  std::string line = Decimal(vault.with) + " of " + Decimal(vault.items) + Items(vault.items) + " have them";
  if (vault.locked && *vault.locked >= 1) line += " \u00B7 " + Decimal(*vault.locked) + " can't be edited (skipped)";
  return line;
}

std::string CopierErrorLine(const ForeignContainer& vault) { return "Couldn't check: " + vault.error.value_or(""); }

std::string CopierConfirmTitle(const ForeignContainer& vault) {
  return "Remove old copier fields from " + vault.name + "?";
}

std::string CopierConfirmMessage(const ForeignContainer& vault, const ConnectorStatus& account) {
  const int64_t n = CopierRemovable(vault);
  const std::string& name = account.label.empty() ? account.id : account.label;
  return "Vantrel removes only the fields named _1p_\u2026 from " + Decimal(n) + Items(n) +
         ", one at a time. Nothing else in them changes. Each item is backed up on this Mac first. If " + name +
         " limits requests, Vantrel stops and you can continue later.";
}

std::string CopierSummary(const CopierCleanupResult& result, std::string_view vault_name) {
  std::string s = "Removed old copier fields from " + Decimal(result.cleaned) + Items(result.cleaned) + " in " +
                  std::string(vault_name) + ".";
  if (result.skipped > 0) s += " " + Decimal(result.skipped) + " skipped (can't be edited).";
  if (result.failed > 0) s += " " + Decimal(result.failed) + " failed (see Activity).";
  return s;
}

std::optional<std::string> CopierStopMessage(const CopierCleanupResult& result) {
  // This guard must stay ahead of the dereference of stopped below.
  if (!result.stopped) return std::nullopt;
  return "Stopped: " + *result.stopped + ". " + Decimal(result.remaining) + Items(result.remaining) +
         " left; click Remove\u2026 again later to continue.";
}

int CopierBarValue(const RuleProgress& progress) {
  // Keeps a zero total out of the division and a negative one from flipping the sign.
  if (progress.total < 1) return 0;
  // Dividing as doubles avoids integer truncation; the clamp covers a done count that is negative
  // or above the total.
  const double fraction =
      std::clamp(static_cast<double>(progress.done) / static_cast<double>(progress.total), 0.0, 1.0);
  // The cast drops the fraction, so 1 of 3 gives 333.
  return static_cast<int>(fraction * kCopierBarMaximum);
}

std::string CopierProgressLine(const RuleProgress& progress) {
  return Decimal(progress.done) + " of " + Decimal(progress.total) + " items \u00B7 " + Decimal(progress.failed) +
         " failed";
}

}  // namespace vn::app
