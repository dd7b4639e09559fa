/*
 * Supplies the rule editor with its starting draft, its account and vault choices, the delete
 * action and the item type filter. The choices are worked out from the model's last status and
 * container lists, and where something is not known yet the code says so with nullopt or leaves
 * the option open. DeleteActionChoice bases its answers on the sides a deletion can reach.
 * ItemTypeFilterEdit changes nothing in place: each edit takes a filter and returns a new one,
 * carrying the tags along.
 */
#include "model/rule_choices.h"

#include <algorithm>
#include <array>

#include "base/random.h"
#include "model/passwords_model.h"

namespace vn::app {

// ---- the rules list --------------------------------------------------------------------------

RulesEmptyState RulesEmpty(const std::optional<StatusResult>& status) {
  const size_t accounts = status ? status->connectors.size() : 0;
  // A rule joins two sides, so fewer than two connectors leads to adding one first. No status
  // counts as none.
  if (accounts < 2) return {"Add a password manager first", "Add Source…", true};
  return {"Create your first rule", "New Rule", false};
}

const std::string& RuleTitle(const Rule& rule) { return rule.name.empty() ? rule.id : rule.name; }

// The source is the first of accounts(), or failing that the first connector of the status; with
// neither, both sides stay empty.
Rule PasswordsModel::NewRuleDraft(RandomSource& random) const {
  const std::optional<StatusResult>& s = status.get();
  std::string source;
  const std::vector<ConnectorStatus> others = accounts();
  if (!others.empty()) {
    source = others.front().id;
  } else if (s && !s->connectors.empty()) {
    source = s->connectors.front().id;
  }
  // Prefers the own vault, then the first connector that differs from the source. With a single
  // connector the target stays equal to the source.
  std::string target = source;
  if (std::optional<ConnectorStatus> own = VaultConnector()) {
    target = own->id;
  } else if (s) {
    for (const ConnectorStatus& c : s->connectors) {
      if (c.id != source) {
        target = c.id;
        break;
      }
    }
  }
  Rule draft;
  // 32 random bits name the draft; a draw that names a rule of the status is drawn again, since
  // saving the draft would replace that rule.
  static constexpr char kHex[] = "0123456789abcdef";
  do {
    std::array<uint8_t, 4> bits = RandomArray<4>(random);
    draft.id = "rule-";
    for (uint8_t b : bits) {
      // High four bits first: the byte 0x3f adds "3" and then "f", so four bytes give eight
      // digits.
      draft.id += kHex[b >> 4];
      draft.id += kHex[b & 15];
    }
  } while (rule(draft.id) != nullptr);
  // An empty container means none is chosen yet; VaultChoices shows "Choose a vault…" for it.
  draft.source = {source, ""};
  draft.target = {target, ""};
  draft.mode = "copy";
  draft.enabled = false;
  draft.deletePropagation = false;
  return draft;
}

// ---- the endpoint row ------------------------------------------------------------------------

std::vector<AccountChoice> AccountChoices(const std::optional<StatusResult>& status) {
  std::vector<AccountChoice> out;
  if (!status) return out;
  out.reserve(status->connectors.size());
  for (const ConnectorStatus& c : status->connectors)
    out.push_back({c.id, c.label.empty() ? c.id : c.label, std::string(ConnectorKind::Symbol(c.kind))});
  return out;
}

// Nullopt means the connector's vaults have not been listed, which differs from a listed connector
// without vaults. The current selection always gets an entry, if need be as "Choose a vault…" or
// "(not found)", so a picker has something to show for it.
std::optional<std::vector<VaultChoice>> VaultChoices(
    const std::map<std::string, std::vector<ContainerInfo>>& containers, const Endpoint& endpoint) {
  auto listed = containers.find(endpoint.connector);
  if (listed == containers.end()) return std::nullopt;
  const std::vector<ContainerInfo>& list = listed->second;
  std::vector<VaultChoice> out;
  out.reserve(list.size() + 1);
  if (endpoint.container.empty()) {
    out.push_back({"Choose a vault…", ""});
  } else if (std::none_of(list.begin(), list.end(),
                          [&](const ContainerInfo& c) { return c.id == endpoint.container; })) {
    out.push_back({endpoint.container + " (not found)", endpoint.container});
  }
  for (const ContainerInfo& c : list) out.push_back({c.name, c.id});
  return out;
}

std::optional<std::string> VaultListError(const std::map<std::string, std::string>& errors, const Endpoint& endpoint) {
  auto e = errors.find(endpoint.connector);
  if (e == errors.end()) return std::nullopt;
  return "Couldn't list vaults: " + e->second;
}

// ---- the delete action -----------------------------------------------------------------------

std::vector<Endpoint> DeleteActionChoice::sides() const {
  // In mirror mode deletions can land on either side, so both are looked at.
  if (rule_.mode == "mirror") return {rule_.source, rule_.target};
  return {rule_.target};
}

// One side that offers the action is enough. A side whose actions are unknown counts as offering
// it, so nothing is ruled out too early.
bool DeleteActionChoice::available(std::string_view action) const {
  for (const Endpoint& side : sides()) {
    std::optional<std::vector<std::string>> actions = model_.DeleteActions(side);
    if (!actions) return true;
    if (std::find(actions->begin(), actions->end(), action) != actions->end()) return true;
  }
  return false;
}

// Unlisted containers are skipped, so false can also mean not known yet.
bool DeleteActionChoice::per_user() const {
  const auto& lists = model_.containers.get();
  for (const Endpoint& side : sides()) {
    auto listed = lists.find(side.connector);
    if (listed == lists.end()) continue;
    for (const ContainerInfo& c : listed->second) {
      if (c.id != side.container) continue;
      if (c.archivePerUser == std::optional<bool>(true)) return true;
      break;
    }
  }
  return false;
}

// An action stored in the rule wins, even if no side offers it. Otherwise archive is the default,
// except when no side can archive, or when archiving is per user and trash is available. A
// per-user side offering both gives trash; one offering only archive gives archive, and then
// warns() is true.
std::string DeleteActionChoice::choice() const {
  if (rule_.deleteAction) return *rule_.deleteAction;
  if (!available(kArchive) || (per_user() && available(kTrash))) return kTrash;
  return kArchive;
}

std::vector<std::string> DeleteActionChoice::notes() const {
  const std::string chosen = choice();
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const Endpoint& side : sides()) {
    std::optional<std::vector<std::string>> actions = model_.DeleteActions(side);
    if (!actions) continue;
    if (std::find(actions->begin(), actions->end(), chosen) != actions->end()) continue;
    // If both sides of a mirror rule name the same container, it gets one note, not two.
    if (!seen.insert(side.connector + "/" + side.container).second) continue;
    const std::string name = model_.EndpointName(side);
    if (actions->empty()) {
      // From here the list has entries but lacks the chosen action, so it is taken to hold the
      // other one of archive and trash.
      out.push_back(name + " can't archive or trash items, so deletions there are only reported.");
    } else if (chosen != kArchive) {
      out.push_back(name + " only archives; its copies are archived instead.");
    } else {
      out.push_back(name + " can't archive here; its copies go to the trash instead.");
    }
  }
  return out;
}

bool DeleteActionChoice::warns() const { return choice() == kArchive && per_user(); }

std::string DeleteActionChoice::archive_text() const {
  return std::string(kArchiveText) + (warns() ? "" : kArchiveShared);
}

// ---- item types ------------------------------------------------------------------------------

namespace {
std::optional<std::vector<std::string>> TagsOf(const std::optional<RuleFilter>& filter) {
  if (!filter) return std::nullopt;
  return filter->tags;
}
}  // namespace

// Unset types mean no restriction, while an empty list means no type at all; the edits below
// depend on keeping the two apart.
bool ItemTypeFilterEdit::AllTypes(const std::optional<RuleFilter>& filter) { return !filter || !filter->types; }

std::vector<std::string> ItemTypeFilterEdit::AllIds() {
  std::vector<std::string> out;
  for (const ItemType& t : ItemTypes::kAll) out.emplace_back(t.id);
  return out;
}

std::optional<RuleFilter> ItemTypeFilterEdit::SetTypes(const std::optional<RuleFilter>& filter,
                                                       std::optional<std::vector<std::string>> types) {
  std::optional<std::vector<std::string>> tags = TagsOf(filter);
  if (types) return RuleFilter{std::move(types), std::move(tags)};
  // A filter without types is worth keeping only for its tags; with none left it becomes nullopt,
  // the form for no filter.
  if (tags && !tags->empty()) return RuleFilter{std::nullopt, std::move(tags)};
  return std::nullopt;
}

std::optional<RuleFilter> ItemTypeFilterEdit::SetAll(const std::optional<RuleFilter>& filter, bool on) {
  if (on) return SetTypes(filter, std::nullopt);
  // Switching "all" off lists each type by name, so everything stays selected and the user can
  // then take single types away.
  return SetTypes(filter, AllIds());
}

bool ItemTypeFilterEdit::TypeOn(const std::optional<RuleFilter>& filter, std::string_view id) {
  if (AllTypes(filter)) return true;
  const std::vector<std::string>& types = *filter->types;
  return std::find(types.begin(), types.end(), id) != types.end();
}

// Starts from the full list when types are unset. Erasing before adding prevents duplicates, and
// rebuilding in the order of kAll makes the result independent of the click order and drops
// unknown ids. Turning the last missing type on still leaves an explicit list.
std::optional<RuleFilter> ItemTypeFilterEdit::SetType(const std::optional<RuleFilter>& filter, std::string_view id,
                                                      bool on) {
  std::vector<std::string> current = AllTypes(filter) ? AllIds() : *filter->types;
  std::erase(current, id);
  if (on) current.emplace_back(id);
  std::vector<std::string> ordered;
  for (const ItemType& t : ItemTypes::kAll)
    if (std::find(current.begin(), current.end(), t.id) != current.end()) ordered.emplace_back(t.id);
  return RuleFilter{std::move(ordered), TagsOf(filter)};
}

std::optional<RuleFilter> ItemTypeFilterEdit::SelectAll(const std::optional<RuleFilter>& filter) {
  return RuleFilter{AllIds(), TagsOf(filter)};
}

std::optional<RuleFilter> ItemTypeFilterEdit::SelectNone(const std::optional<RuleFilter>& filter) {
  return RuleFilter{std::vector<std::string>{}, TagsOf(filter)};
}

// True only for an explicit empty list, as SelectNone makes it; unset types already include
// everything.
bool ItemTypeFilterEdit::NeedsOne(const std::optional<RuleFilter>& filter) {
  return filter && filter->types && filter->types->empty();
}

}  // namespace vn::app
