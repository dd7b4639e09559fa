// The accounts' connectors: each account's connector, built on first use and then kept, what the
// service remembers of each account (its last health check, its last write, its requests of the
// day, the names of its containers), and the changes to the accounts the user makes.
//
// Who may touch what: everything here is read and changed only on the server's single worker.
// Connector objects are shared with the run that uses them; dropping one from the cache (Drop)
// never ends a run that holds it. The configuration of the accounts belongs to Settings: the
// account methods here check a change, then hand the new list to Settings::WriteConfig.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/time.h"
#include "cmd/vn-passwords/records.h"
#include "pw/engine/audit.h"
#include "pw/model/connector.h"
#include "pw/model/item.h"

namespace vn::pw::service {

class App;
struct Reply;

// One account's last Status check.
struct CachedStatus {
  Error err;  // empty: healthy
  MonoTime at;
};

// The names of an account's containers by id.
using ContainerNames = std::map<std::string, std::string>;

class Connectors {
 public:
  explicit Connectors(App& app) : app_(app) {}
  Connectors(const Connectors&) = delete;
  Connectors& operator=(const Connectors&) = delete;

  // ---- the built connectors
  // A configured account, or the own vault's pseudo-account "vantrel" while the device takes
  // part in the vault; else "no connector %q in config".
  Result<model::ConnectorConfig> ConfigOf(std::string_view id) const;
  // The account's connector, built once and then taken from the cache.
  Result<std::shared_ptr<model::Connector>> Get(std::string_view id);
  // Whether the account's connector is built and kept.
  bool Built(std::string_view id) const { return conns_.contains(id); }
  // Keeps a connector built elsewhere as the account's (tests hand in one of their own).
  void Adopt(std::string id, std::shared_ptr<model::Connector> conn) {
    conns_.insert_or_assign(std::move(id), std::move(conn));
  }
  // The account's label, or its id when it has none.
  std::string Label(std::string_view id) const;
  Result<std::pair<std::shared_ptr<model::Connector>, std::shared_ptr<model::Connector>>> Endpoints(
      const model::Rule& rule);
  // Unlocks an account: without a password where the connector asks the user itself, else with
  // the password.
  Error Unlock(const Context& ctx, std::string_view id, std::string_view password);
  // Forgets the account's built connector and its cached status; the requests it made today
  // still count.
  void Drop(std::string_view id);
  // Drops every built connector.
  void DropAll();
  // The accounts whose connector is built.
  std::vector<std::string> BuiltIDs() const;
  // The connector's file backup before it saves a KeePass database.
  Error KeepassBackup(std::string_view id, ByteView file);
  // Removes the backups kept of a KeePass account's file.
  Error RemoveKeepassBackups(std::string_view id);

  // ---- accounts
  Error Add(model::ConnectorConfig c);
  // Empty fields of c keep what is stored.
  Error Update(model::ConnectorConfig c);
  Error Remove(const Context& ctx, std::string_view id);
  Error SetSecret(std::string_view id, std::string_view name, std::string_view value);
  Error BwLogin(const Context& ctx, std::string_view id);
  // The names of the kind's settable secrets that are set for the account.
  std::vector<std::string> SecretsSet(const model::ConnectorConfig& c);
  // Requests the account's connector made since local midnight; -1 when there is no count.
  int64_t RequestsToday(std::string_view id);

  // ---- status
  // The rows of every account, the own vault's first.
  std::vector<ConnectorStatus> Statuses(const Context& ctx);
  ConnectorStatus StatusOf(const Context& ctx, const model::ConnectorConfig& cfg);
  // {"ok": true, "connector": the account's status row}.
  Result<Reply> OkWithStatus(const Context& ctx, std::string_view id);
  // The account's Status, remembered for 30 seconds.
  Error CachedStatusOf(const Context& ctx, std::string_view id, model::Connector& conn);
  // After a rule was planned or applied: an error makes both accounts' health be asked again;
  // success proves both work.
  void NoteConnectors(const Error& err, const model::Rule& rule);
  // Remembers the time of a successful write to an account.
  void NoteWrite(const engine::AuditEntry& entry);
  // Forgets every remembered health check, or the account's.
  void ForgetStatuses() { status_cache_.clear(); }
  void ForgetStatus(std::string_view id);
  const std::map<std::string, CachedStatus, std::less<>>& status_cache() const { return status_cache_; }
  const std::map<std::string, Time, std::less<>>& last_write() const { return last_write_; }

  // ---- container names
  // The container's name as its account reports it, else its id. Names are asked only of a
  // connector already built, once per account (at most 3 seconds), and then remembered.
  std::string ContainerName(const Context& ctx, std::string_view connector, std::string_view container);
  // Remembers the names an account just listed.
  void NoteContainers(std::string_view id, ContainerNames names);
  // Forgets the names of an account's containers (another account may hold others).
  void ForgetContainers(std::string_view id);
  const std::map<std::string, ContainerNames, std::less<>>& container_names() const { return container_names_; }

  // Forgets every connector and everything remembered of the accounts but today's requests.
  void Close();

 private:
  Result<std::shared_ptr<model::Connector>> OwnVaultConnector();

  App& app_;
  std::map<std::string, std::shared_ptr<model::Connector>, std::less<>> conns_;
  std::map<std::string, CachedStatus, std::less<>> status_cache_;
  std::map<std::string, Time, std::less<>> last_write_;
  std::map<std::string, ContainerNames, std::less<>> container_names_;
  // Requests of the day per account: the local date they count for, each cached connector's
  // counter when the day began, and the requests of connector objects dropped since.
  std::string req_day_;
  std::map<std::string, int64_t, std::less<>> req_base_;
  std::map<std::string, int64_t, std::less<>> req_carry_;
};

}  // namespace vn::pw::service
