// What the shell reads and writes of the passwords model: the settings window's selection, the
// rules whose plan waits for approval, a rule by its identifier and the one-line summary. The
// passwords model is one of these (it keeps `selection`; the rules and the line stay as they are
// set here until the model derives them); the shell's tests fill one of their own.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/settings_pane.h"
#include "runtime/observed.h"

namespace vn::app {

struct RuleRef {
  std::string id;
  std::string name;
  friend bool operator==(const RuleRef&, const RuleRef&) = default;
};

class PasswordsStandIn {
 public:
  explicit PasswordsStandIn(Executor& exec) : changes(exec) {}

  ChangeBatch changes;
  Observed<std::optional<SettingsPane>> selection{std::nullopt, &changes};
  // Held for approval, in the model's order; empty unless the passwords side is ready.
  Observed<std::vector<RuleRef>> rulesAwaitingApproval{{}, &changes};
  // Every rule the model knows.
  Observed<std::vector<RuleRef>> rules{{}, &changes};
  Observed<std::string> overallLine{std::string(), &changes};

  std::optional<RuleRef> rule(const std::string& id) const {
    for (const RuleRef& r : rules.get())
      if (r.id == id) return r;
    return std::nullopt;
  }
};

}  // namespace vn::app
