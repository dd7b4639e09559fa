/*
 * Derives display names, symbols and enum values from the protocol's strings, and reduces a rule's
 * filter to its simplest form. The functions share no state and leave their inputs unchanged.
 * Place takes its kind names from DisplayName, and RuleModeFrom its spellings from RuleModeText.
 */
#include "pwlink/records.h"

#include <algorithm>

#include "base/utf8.h"

namespace vn::app {

bool ConnectorStatus::NeedsSetup() const { return action && (*action == "apiKey" || *action == "token"); }

std::string_view ConnectorKind::Symbol(std::string_view kind) {
  if (kind == "bitwarden") return "shield.lefthalf.filled";
  if (kind == "1password" || kind == "1password-connect") return "key.fill";
  if (kind == "vantrel") return "lock.shield.fill";
  if (kind == "keepass") return "key.horizontal.fill";
  return "shippingbox";
}

// Returns an owned string because an unknown kind is copied from the caller's view.
std::string ConnectorKind::DisplayName(std::string_view kind) {
  if (kind == "bitwarden") return "Bitwarden";
  if (kind == "1password" || kind == "1password-connect") return "1Password";
  if (kind == "vantrel") return "Vantrel";
  if (kind == "keepass") return "KeePass";
  if (kind == "fake") return "Demo";
  return std::string(kind);
}

std::optional<RuleMode> RuleModeFrom(std::string_view text) {
  for (RuleMode m : kAllRuleModes) {
    if (RuleModeText(m) == text) return m;
  }
  return std::nullopt;
}

std::string_view RuleModeText(RuleMode mode) {
  switch (mode) {
    case RuleMode::kMirror:
      return "mirror";
    case RuleMode::kCopy:
      return "copy";
    case RuleMode::kMove:
      return "move";
  }
  // Reached only by a value outside the three enumerators, such as one made by a cast.
  return "mirror";
}

Rule Rule::Normalized() const {
  Rule out = *this;
  if (!out.filter) return out;
  RuleFilter& f = *out.filter;
  if (f.types) {
    // Order, duplicates and unknown ids in the list don't matter, but an empty list fails this
    // test and stays.
    const bool all = std::all_of(ItemTypes::kAll.begin(), ItemTypes::kAll.end(), [&](const ItemType& t) {
      return std::find(f.types->begin(), f.types->end(), t.id) != f.types->end();
    });
    if (all) f.types.reset();
  }
  if (f.tags && f.tags->empty()) f.tags.reset();
  // Must come last: f refers into out.filter and dangles after the reset.
  if (!f.types && !f.tags) out.filter.reset();
  return out;
}

std::optional<std::string> ActivityEntry::Place(const std::optional<std::string>& account,
                                                const std::optional<std::string>& kind,
                                                const std::optional<std::string>& container) {
  if (!account || account->empty()) return std::nullopt;
  std::string out = *account;
  if (kind && !kind->empty()) {
    const std::string name = ConnectorKind::DisplayName(*kind);
    const std::string folded = utf8::ToLower(*account);
    // Both sides are lowercased, so account "Family 1password" of kind "1password-connect" matches
    // "1Password" and gets no suffix.
    const bool named = folded.find(utf8::ToLower(name)) != std::string::npos ||
                       (*kind == "bitwarden" && folded.find("vaultwarden") != std::string::npos);
    if (!named) out += " (" + name + ")";
  }
  if (container && !container->empty()) out += " \u00B7 " + *container;
  return out;
}

}  // namespace vn::app
