// The picture of the service the application polls: the status answer, every part's summary.
#include <chrono>

#include "cmd/vn-passwords/accounts.h"
#include "cmd/vn-passwords/app.h"
#include "cmd/vn-passwords/keepass.h"
#include "cmd/vn-passwords/vault.h"
#include "pw/model/operations.h"
#include "pw/registry/registry.h"

namespace vn::pw::service {

namespace {

constexpr int64_t kDefaultPollSeconds = 300;

}  // namespace

StatusResult App::Status(const Context& ctx) {
  StatusResult r;
  r.dir = settings.store()->Dir();
  r.connectors = connectors.Statuses(ctx);
  // Anything below 1 falls back to the default: 0 or -5 is reported as 300, while 1 is reported as
  // 1. Only the answer changes; the configuration keeps its own value.
  r.poll_seconds = settings.config().poll_seconds < 1 ? kDefaultPollSeconds : settings.config().poll_seconds;
  r.kinds = registry::Kinds();
  r.vault = vault.Summary();
  r.imports = imports.Summary();
  r.version = std::string(kVersionText);
  r.demo = demo;

  // Filled only when the key is in use and the state loads. Otherwise it stays empty, state_error
  // carries the reason, and the rows below still list every rule, just without run history.
  std::optional<engine::State> state;
  auto [ready, why] = settings.KeyState();
  if (ready) {
    auto loaded = settings.store()->LoadState();
    if (loaded) {
      r.state_ready = true;
      state = std::move(*loaded);
    } else {
      r.state_error = settings.KeyHint(loaded.error()).Message();
    }
  } else {
    r.state_error = std::move(why);
  }

  r.rules.reserve(settings.config().rules.size());
  // One row per configured rule, in configuration order and with no filter on disabled ones. A
  // rule with no stored run, or whose stored endpoints no longer match, keeps the RuleStatus
  // defaults.
  for (const auto& rule : settings.config().rules) {
    RuleStatus row;
    row.rule = rule;
    if (state) {
      // Run history counts only while it belongs to the rule's current endpoints.
      if (auto it = state->rules.find(rule.id); it != state->rules.end() && it->second.Matches(rule)) {
        const engine::RuleState& rs = it->second;
        row.last_run = rs.last_run;
        row.last_checked = rs.last_checked;
        row.last_failed = rs.last_failed;
        row.links = static_cast<int64_t>(rs.links.size());
        row.blocked = rs.blocked;
        row.held = rs.held;
      }
    }
    r.rules.push_back(std::move(row));
  }
  return r;
}

}  // namespace vn::pw::service
