// What the rules screens decide, apart from their widgets: the empty state of the rules list,
// the look of a rule row, the choices of an endpoint row, the delete action a rule removes
// copies with (and the notes about vaults that cannot do it), and the edits of a rule's item
// types. Every function reads its inputs and returns values; nothing here draws or calls the
// service.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "model/settings_sidebar.h"
#include "pwlink/records.h"

namespace vn::app {

class PasswordsModel;

// ---- the rules list --------------------------------------------------------------------------

// The rules list without rules: the title and button for the number of accounts in the status
// (the own vault's included; none without a status).
struct RulesEmptyState {
  static constexpr const char* kMessage =
      "A rule links a vault or collection in one source to one in another (or to Vantrel Passwords) and keeps them "
      "in step. New rules start switched off so you can preview them first.";
  std::string title;
  std::string button;
  bool add_source = false;  // the button opens the add-source page; else it starts a new rule
  friend bool operator==(const RulesEmptyState&, const RulesEmptyState&) = default;
};
RulesEmptyState RulesEmpty(const std::optional<StatusResult>& status);

// The symbol of a rule's mode is RuleModeSymbol (model/settings_sidebar.h).
// What a rule row calls the rule: its name, or its id when the name is empty.
const std::string& RuleTitle(const Rule& rule);

// ---- the endpoint row ------------------------------------------------------------------------

// One account of the status, as the account picker offers it.
struct AccountChoice {
  std::string id;
  std::string title;  // the label, or the id when the label is empty
  std::string symbol;
  friend bool operator==(const AccountChoice&, const AccountChoice&) = default;
};
std::vector<AccountChoice> AccountChoices(const std::optional<StatusResult>& status);

// One entry of the vault picker: what it shows and the container id it stands for.
struct VaultChoice {
  std::string title;
  std::string id;
  friend bool operator==(const VaultChoice&, const VaultChoice&) = default;
};
// The vault picker's entries while the endpoint's account has a cached list (also an empty one):
// "Choose a vault…" while no container is chosen, "<id> (not found)" for a chosen id the list
// lacks, then the list's vaults in its order. None while nothing is cached: the row offers a
// text field for the id instead.
std::optional<std::vector<VaultChoice>> VaultChoices(
    const std::map<std::string, std::vector<ContainerInfo>>& containers, const Endpoint& endpoint);
// "Couldn't list vaults: " and the sentence of the account's last failed listing, if any.
std::optional<std::string> VaultListError(const std::map<std::string, std::string>& errors, const Endpoint& endpoint);

// ---- the delete action -----------------------------------------------------------------------

// Which of "archive" and "trash" a rule that propagates deletions uses on the vaults whose
// copies it removes (`sides`: source then target for a mirror rule, else the target), read from
// the model's vault lists and accounts each time it is asked.
class DeleteActionChoice {
 public:
  static constexpr const char* kArchive = "archive";
  static constexpr const char* kTrash = "trash";
  static constexpr const char* kArchiveText = "**Archive**: kept out of sight until you restore it; it never expires.";
  static constexpr const char* kArchiveShared = " In shared Bitwarden collections it only hides the item for you.";
  static constexpr const char* kTrashText =
      "**Move to trash**: removed for everyone who shares it, but Bitwarden empties its trash after 30 days. "
      "1Password only archives.";
  static constexpr const char* kPerUserWarning =
      "In shared Bitwarden collections, archive only hides the item for you; other members still see it. Move to "
      "trash removes it for everyone.";

  DeleteActionChoice(const PasswordsModel& model, Rule rule) : model_(model), rule_(std::move(rule)) {}

  std::vector<Endpoint> sides() const;
  // Whether some side may support the action (a side that reported nothing rules nothing out).
  bool available(std::string_view action) const;
  // Whether some side's listed vault archives only for the current user.
  bool per_user() const;
  // The stored action, whatever it holds; else the default for the sides.
  std::string choice() const;
  // One sentence per side (per distinct vault) that cannot do the choice.
  std::vector<std::string> notes() const;
  // The archive explanation's text: without its shared-collection sentence while the per-user
  // warning stands in for it.
  std::string archive_text() const;
  // The orange warning shows: archive is chosen and some side archives per user.
  bool warns() const;

 private:
  const PasswordsModel& model_;
  Rule rule_;
};

// ---- item types ------------------------------------------------------------------------------

// The edits of a rule's item-type filter. Every edit keeps the filter's tags; the stored types
// are always in table order, each once, and only ids of the table.
class ItemTypeFilterEdit {
 public:
  // No filter, or a filter without types: every type.
  static bool AllTypes(const std::optional<RuleFilter>& filter);
  // The six ids in table order.
  static std::vector<std::string> AllIds();
  // With `types`; without them, the tags alone, or no filter when no tags are left.
  static std::optional<RuleFilter> SetTypes(const std::optional<RuleFilter>& filter,
                                            std::optional<std::vector<std::string>> types);
  // The "All item types" box: on gives every type; off starts with every box on.
  static std::optional<RuleFilter> SetAll(const std::optional<RuleFilter>& filter, bool on);
  // One type's box.
  static bool TypeOn(const std::optional<RuleFilter>& filter, std::string_view id);
  static std::optional<RuleFilter> SetType(const std::optional<RuleFilter>& filter, std::string_view id, bool on);
  // Select All and Select None: a list of every id, or an empty list (never "every type").
  static std::optional<RuleFilter> SelectAll(const std::optional<RuleFilter>& filter);
  static std::optional<RuleFilter> SelectNone(const std::optional<RuleFilter>& filter);
  // "Choose at least one type." shows: a types list that is empty.
  static bool NeedsOne(const std::optional<RuleFilter>& filter);
  static constexpr const char* kNeedsOne = "Choose at least one type.";
};

}  // namespace vn::app
