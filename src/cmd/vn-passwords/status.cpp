// The picture of the service the application polls: the status answer, the account rows, and
// the memory of each account's last health check.
#include <chrono>

#include "cmd/vn-passwords/accounts.h"
#include "cmd/vn-passwords/app.h"
#include "cmd/vn-passwords/keepass.h"
#include "cmd/vn-passwords/vault.h"
#include "pw/model/operations.h"
#include "pw/registry/registry.h"

namespace vn::pw::service {

namespace {

constexpr auto kStatusFresh = std::chrono::seconds(30);
constexpr int64_t kDefaultPollSeconds = 300;

}  // namespace

StatusResult App::Status(const Context& ctx) {
  StatusResult r;
  r.dir = st->Dir();
  r.connectors = ConnectorStatuses(ctx);
  r.poll_seconds = cfg.poll_seconds < 1 ? kDefaultPollSeconds : cfg.poll_seconds;
  r.kinds = registry::Kinds();
  r.vault = VaultSummary();
  r.imports = ImportsSummary();
  r.version = std::string(kVersionText);
  r.demo = demo;

  std::optional<engine::State> state;
  auto [ready, why] = KeyState();
  if (ready) {
    auto loaded = st->LoadState();
    if (loaded) {
      r.state_ready = true;
      state = std::move(*loaded);
    } else {
      r.state_error = KeyHint(loaded.error()).Message();
    }
  } else {
    r.state_error = std::move(why);
  }

  r.rules.reserve(cfg.rules.size());
  for (const auto& rule : cfg.rules) {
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

std::vector<ConnectorStatus> App::ConnectorStatuses(const Context& ctx) {
  std::vector<ConnectorStatus> rows;
  if (auto own = OwnVaultConfig()) rows.push_back(ConnectorStatusOf(ctx, *own));
  for (const auto& c : cfg.connectors) rows.push_back(ConnectorStatusOf(ctx, c));
  return rows;
}

ConnectorStatus App::ConnectorStatusOf(const Context& ctx, const model::ConnectorConfig& c) {
  ConnectorStatus row;
  row.config = c;
  row.status = "ok";
  if (auto it = last_write.find(c.id); it != last_write.end()) row.last_write = it->second;
  Error err;
  auto conn = Connector(c.id);
  if (!conn)
    err = conn.error();
  else
    err = CachedStatusOf(ctx, c.id, **conn);
  // A Bitwarden account that fails may simply lack the command-line client.
  if (err && c.kind == "bitwarden") {
    if (Error missing = Checks().find_bw_cli()) err = std::move(missing);
  }
  if (Is(err, model::ErrLocked)) {
    row.status = "locked";
  } else if (Is(err, model::ErrNeedsUser)) {
    row.status = "needsHuman";
  } else if (err) {
    row.status = "error";
    row.error = err.Message();
  }
  if (conn) {
    row.delete_actions = model::RemovalNames(model::RemovalsOf(**conn, ""));
    row.can_lock = dynamic_cast<model::LockConnector*>(conn->get()) != nullptr && row.status == "ok";
  }
  if (int64_t n = RequestsToday(c.id); n >= 0 && c.kind == "1password") row.requests_today = n;
  row.secrets = SecretsSet(c);
  row.action = SetupAction(row.status, row.secrets, c);
  if (Is(err, model::ErrNotInstalled)) row.action = "install";
  if (c.kind == "keepass" && err && Checks().keepass_file_error(err)) row.action = "file";
  return row;
}

Error App::CachedStatusOf(const Context& ctx, std::string_view id, model::Connector& conn) {
  if (auto it = status_cache.find(id); it != status_cache.end() && mono.Now() - it->second.at < kStatusFresh)
    return it->second.err;
  Error err = conn.Status(ctx);
  if (ctx.Done()) return err;
  LogKeepassDetail(*this, id, err);
  status_cache.insert_or_assign(std::string(id), CachedStatus{err, mono.Now()});
  return err;
}

namespace {

struct OkWithStatusAnswer {
  ConnectorStatus connector;
  bool ok = true;
  static constexpr auto kJsonFields = std::make_tuple(json::Field("connector", &OkWithStatusAnswer::connector),
                                                      json::Field("ok", &OkWithStatusAnswer::ok));
};

}  // namespace

Result<Reply> App::OkWithStatus(const Context& ctx, std::string_view id) {
  VN_TRY(model::ConnectorConfig c, ConnectorConfigOf(id));
  VN_TRY(std::string text, json::Encode(OkWithStatusAnswer{ConnectorStatusOf(ctx, c)}));
  return Reply{std::move(text)};
}

void App::NoteConnectors(const Error& err, const model::Rule& rule) {
  for (const std::string* id : {&rule.source.connector, &rule.target.connector}) {
    if (err) {
      if (auto it = status_cache.find(*id); it != status_cache.end()) status_cache.erase(it);
    } else {
      status_cache.insert_or_assign(*id, CachedStatus{Error(), mono.Now()});
    }
  }
}

void App::NoteWrite(const engine::AuditEntry& e) {
  if (!e.ok || !IsWriteKind(e.action) || e.connector.empty()) return;
  last_write.insert_or_assign(e.connector, e.time);
}

}  // namespace vn::pw::service
