// The configuration and the secrets of the password service: the sealed store of the data
// folder, the accounts and rules in effect, the secrets of the accounts, and the application's
// key that opens them.
//
// Who may touch what: everything here is read and changed only on the server's single worker
// (the command line has only that one thread). A change of the configuration goes through
// WriteConfig (saved, then current) or ReplaceConfig (current only); both drop the built
// connectors whose account changed, through Connectors. The store object is replaced whole by
// UseKey and Close, so a background task that needs it keeps the shared_ptr it was given.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "pw/engine/audit.h"
#include "pw/model/connector.h"
#include "pw/model/item.h"
#include "pw/store/store.h"

namespace vn::pw::service {

class App;

class Settings {
 public:
  explicit Settings(App& app) : app_(app) {}
  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;

  // The store of the data folder; keyless until UseKey succeeds.
  const std::shared_ptr<store::Store>& store() const { return store_; }
  // The configuration in effect.
  const model::Config& config() const { return config_; }
  // The accounts' secrets: a FileSecrets, or in-memory ones in demo mode.
  const std::shared_ptr<model::Secrets>& secrets() const { return secrets_; }
  bool key_ready() const { return key_ready_; }
  // Whether "open" gave a key, usable or not.
  bool Opened() const { return key_ready_ || static_cast<bool>(key_err_); }

  // Set once when the App is made (and by tests that hand in secrets of their own).
  void SetStore(std::shared_ptr<store::Store> st) { store_ = std::move(st); }
  void SetSecrets(std::shared_ptr<model::Secrets> secrets) { secrets_ = std::move(secrets); }

  // ---- key and secrets
  // Opens the store with the application's key, attaches the secrets, loads or carries over
  // the configuration and seals old activity lines.
  Error UseKey(ByteView key);
  // Whether the key is in use, else why not.
  std::pair<bool, std::string> KeyState() const;
  // A store error for a missing key, with the reason the key was refused when there was one.
  Error KeyHint(Error err) const;
  // Seals the readable texts of an activity entry (its full title, reason and error).
  void SealAuditEntry(engine::AuditEntry& entry);
  // One line of an old activity log with its readable texts sealed (or unchanged).
  std::string SealOldAudit(std::string_view line);
  // Back to the state before "open": a keyless store, no configuration, empty secrets.
  void Close();

  // ---- rules and configuration
  Result<model::Rule> Rule(std::string_view id) const;
  // With an id: that rule (also a disabled one) or its lookup error; without: the enabled rules.
  std::pair<std::vector<model::Rule>, Error> Rules(std::string_view id) const;
  Error ValidateRules(const std::vector<model::Rule>& rules) const;
  Error SetRules(std::vector<model::Rule> rules);
  Error SetPollSeconds(int64_t seconds);
  // Saves the configuration, then makes it current; a failed save changes nothing.
  Error WriteConfig(std::vector<model::ConnectorConfig> connectors, std::vector<model::Rule> rules,
                    int64_t poll_seconds);
  // Makes a configuration current, dropping the built connectors whose account changed.
  void ReplaceConfig(std::vector<model::ConnectorConfig> connectors, std::vector<model::Rule> rules,
                     int64_t poll_seconds);

 private:
  App& app_;
  std::shared_ptr<store::Store> store_;
  model::Config config_;
  std::shared_ptr<model::Secrets> secrets_;
  Error key_err_;  // the last failed UseKey; cleared by a success
  bool key_ready_ = false;
};

}  // namespace vn::pw::service
