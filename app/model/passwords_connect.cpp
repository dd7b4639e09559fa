// Whether a rule's last failure was a refusal to write, which the rule's page answers with the
// guide to giving the account write access.
#include "model/passwords_model.h"

namespace vn::app {

bool PasswordsModel::HitConnectPermission(std::string_view rule_id) const {
  const std::string id(rule_id);
  std::vector<BlockedContainer> refusing;
  if (!rule_activity.get().contains(id) && !StaleWarning(id)) refusing = RawBlocked(id);
  if (!refusing.empty()) return true;
  auto o = outcomes.get().find(id);
  return o != outcomes.get().end() && o->second.kind == RuleOutcome::Kind::kFailed &&
         o->second.message.find("HTTP 403") != std::string::npos;
}

}  // namespace vn::app
