// The configuration: rules, their checks, and the two ways every change of it goes.
#include "cmd/vn-passwords/app.h"

#include <set>

namespace vn::pw::service {

// Hands out a copy, so the rule a caller holds stays whole when ReplaceConfig swaps the list.
Result<model::Rule> App::Rule(std::string_view id) const {
  for (const auto& r : cfg.rules)
    if (r.id == id) return r;
  return Unexpected(Errorf("no rule %q", id));
}

// A named rule is returned even when disabled; an empty id gives the enabled ones only. With a
// enabled and b disabled, "" yields a, and "b" still yields b.
std::pair<std::vector<model::Rule>, Error> App::Rules(std::string_view id) const {
  if (!id.empty()) {
    auto r = Rule(id);
    if (!r) return {{}, r.error()};
    return {{*r}, Error()};
  }
  std::vector<model::Rule> out;
  for (const auto& r : cfg.rules)
    if (r.enabled) out.push_back(r);
  return {std::move(out), Error()};
}

// Stops at the first broken rule, so the error names one problem at a time.
Error App::ValidateRules(const std::vector<model::Rule>& rules) const {
  std::set<std::string, std::less<>> seen;
  for (const auto& r : rules) {
    if (r.id.empty()) return Errorf("rule without an id");
    if (!seen.insert(r.id).second) return Errorf("duplicate rule id %q", r.id);
    if (r.mode != model::kModeMirror && r.mode != model::kModeCopy && r.mode != model::kModeMove)
      return Errorf("rule %q: unknown mode %q", r.id, r.mode);
    if (r.source == r.target) return Errorf("rule %q: source and target are the same", r.id);
    if (r.source.container.empty() || r.target.container.empty()) return Errorf("rule %q: missing container", r.id);
    if (!r.delete_action.empty() && !model::ValidDeleteAction(r.delete_action))
      return Errorf("rule %q: unknown delete action %q (archive or trash)", r.id, r.delete_action);
    // Both ends are looked up among the connectors configured now, so an account has to be added
    // before a rule can name it.
    for (const auto* end : {&r.source, &r.target}) {
      if (auto c = ConnectorConfigOf(end->connector); !c) return Errorf("rule %q: %w", r.id, c.error());
    }
  }
  return Error();
}

Error App::SetRules(std::vector<model::Rule> rules) {
  VN_CHECK(ValidateRules(rules));
  return WriteConfig(cfg.connectors, std::move(rules), cfg.poll_seconds);
}

// The file is written first: when saving fails, the configuration in memory and the open
// connections stay as they were.
Error App::WriteConfig(std::vector<model::ConnectorConfig> connectors, std::vector<model::Rule> rules,
                       int64_t poll_seconds) {
  model::Config next{std::move(connectors), std::move(rules), poll_seconds};
  VN_CHECK(st->SaveConfig(next));
  ReplaceConfig(std::move(next.connectors), std::move(next.rules), next.poll_seconds);
  return Error();
}

void App::ReplaceConfig(std::vector<model::ConnectorConfig> connectors, std::vector<model::Rule> rules,
                        int64_t poll_seconds) {
  // Ids are gathered first and dropped after the loop, so conns is not changed while it is being
  // walked. All of this must precede the assignments below, since ConnectorConfigOf has to find
  // the old settings to compare with.
  std::vector<std::string> drop;
  for (const auto& [id, conn] : conns) {
    // The own vault's object is kept whatever the new list holds.
    if (id == kOwnVaultID) continue;
    auto current = ConnectorConfigOf(id);
    const model::ConnectorConfig* next = nullptr;
    for (const auto& c : connectors)
      if (c.id == id) {
        next = &c;
        break;
      }
    // Any of the nine fields changing means another account: its object goes.
    if (!current || next == nullptr || !(*current == *next)) drop.push_back(id);
  }
  for (const auto& id : drop) DropConn(id);
  cfg.connectors = std::move(connectors);
  cfg.rules = std::move(rules);
  cfg.poll_seconds = poll_seconds;
}

}  // namespace vn::pw::service
