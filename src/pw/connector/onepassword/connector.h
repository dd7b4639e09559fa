// The connector of kind "1password": the items of one 1Password account, reached through
// 1Password's client SDK (access.h) either through the 1Password app on this Mac ("desktop") or
// with a service-account token kept in the service's secret store ("service-account").
//
// Two gates stand in front of every SDK call: a back-off after rate-limited answers (60 s,
// doubling up to an hour; one success clears it) and, with the desktop app, a session that stays
// open for 540 s after the last successful call (only Unlock opens a closed one). A per-vault
// item cache keyed to the vault's content version keeps an unchanged vault to at most one request
// per listing. It never deletes: Trash is refused, items are archived.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "pw/connector/onepassword/access.h"
#include "pw/connector/onepassword/sdk.h"
#include "pw/model/connector.h"
#include "pw/model/item.h"
#include "pw/model/operations.h"

namespace vn::pw::onepassword {

inline constexpr std::string_view kKind = "1password";
inline constexpr std::string_view kAuthDesktop = "desktop";
inline constexpr std::string_view kAuthServiceAccount = "service-account";
// The secret, under the connector's id, that holds a service account's token.
inline constexpr std::string_view kTokenSecret = "token";

// How long a desktop session stays open after the last successful call (540 s still passes).
inline constexpr std::chrono::seconds kDesktopSession{540};
// The first and the longest back-off after a rate-limited answer.
inline constexpr std::chrono::seconds kFirstBackoff{60};
inline constexpr std::chrono::seconds kMaxBackoff{3600};
// The vault list (and with it every vault's content version) is read at most this often.
inline constexpr std::chrono::seconds kVaultListAge{30};
// Items fetched per GetItems request.
inline constexpr size_t kFetchBatch = 50;

// Opens an SDK client for a connector.
using Opener = std::function<Result<std::shared_ptr<API>>(const Context& ctx)>;

// The error text of an SDK failure turned into one the engine and the user understand: the
// shared error values where one applies, else "1password: <op> failed: <redacted text>".
// `desktop` tells the two kinds of authentication apart; `account` is the configured desktop
// account.
Error MapErr(std::string_view op, const Error& err, std::span<const std::string_view> secrets, bool desktop,
             std::string_view account);

class Connector final : public model::Connector,
                        public model::Archiver,
                        public model::MetaConnector,
                        public model::RemovalConnector,
                        public model::UnlockConnector,
                        public model::RequestCounter {
 public:
  // Checks the configuration; opens nothing and makes no request.
  static Result<std::shared_ptr<Connector>> New(const model::ConnectorConfig& cfg,
                                                std::shared_ptr<model::Secrets> secrets);

  // ---- model::Connector
  Result<std::vector<model::Container>> Containers(const Context& ctx) override;
  Result<model::Item> Create(const Context& ctx, std::string_view vault, const model::Item& item) override;
  std::string ID() const override { return id_; }
  std::string Kind() const override { return std::string(kKind); }
  Result<std::vector<model::Item>> List(const Context& ctx, std::string_view vault) override;
  Error Status(const Context& ctx) override;
  Error Trash(const Context& ctx, const model::ItemRef& ref) override;
  Result<model::Item> Update(const Context& ctx, const model::Item& item) override;

  // ---- optional abilities
  Error Archive(const Context& ctx, const model::ItemRef& ref) override;
  model::Meta Meta() const override { return model::kMetaTags; }
  model::Removal Removals(std::string_view) const override { return model::kRemovalArchive; }
  Error Unlock(const Context& ctx) override;
  int64_t Requests() const override { return requests_.load(); }

  // ---- replaceable parts (set before the connector is used)
  void SetOpener(Opener open);
  // What the default opener opens clients with (NewSDKClient unless replaced).
  void SetClientFactory(ClientFactory factory);
  void SetClock(std::function<Time()> now);
  void SetAppCheck(std::function<bool()> app_ok);

 private:
  struct Cached {
    Time updated;
    sdk::Item raw;
    model::Item item;
  };
  using VaultCache = std::unordered_map<std::string, Cached>;

  Connector(std::string id, std::string auth, std::string account, std::shared_ptr<model::Secrets> secrets);

  bool Desktop() const { return auth_ == kAuthDesktop; }
  Result<std::shared_ptr<API>> OpenSDK(const Context& ctx);
  Result<std::shared_ptr<API>> ClientLocked(const Context& ctx);
  Error RateGate() const;
  Error DesktopGate() const;
  Result<std::shared_ptr<API>> Begin(const Context& ctx);
  // Records an SDK call's outcome; the error the caller returns, empty on success.
  Error Outcome(std::string_view op, const Error& err, std::span<const std::string_view> secrets = {});
  Error Note(Error err);
  // The vault's content version, when known.
  Result<std::optional<uint32_t>> VaultVersion(const Context& ctx, API& api, const std::string& vault);
  Result<sdk::Item> Fetch(const Context& ctx, API& api, const model::ItemRef& ref);
  const Cached& Remember(sdk::Item item);
  Cached Entry(sdk::Item item) const;
  void Count() { requests_.fetch_add(1); }  // just before each SDK call

  const std::string id_;
  const std::string auth_;
  const std::string account_;
  const std::shared_ptr<model::Secrets> secrets_;
  Opener open_;
  ClientFactory new_client_;
  std::function<Time()> now_;
  std::function<bool()> app_ok_;

  std::mutex mu_;  // guards everything below but requests_
  std::shared_ptr<API> client_;
  Time last_active_;  // zero: no desktop session
  std::chrono::nanoseconds backoff_{0};
  Time blocked_until_;  // zero: not blocked
  std::unordered_map<std::string, VaultCache> cache_;
  // Made together on the first complete listing.
  std::optional<std::unordered_map<std::string, std::vector<std::string>>> order_;
  std::optional<std::unordered_map<std::string, uint32_t>> listed_ver_;
  std::optional<std::unordered_map<std::string, uint32_t>> vault_ver_;
  Time vaults_at_;

  std::atomic<int64_t> requests_{0};
};

// Adds kind "1password" to the program's registry.
void RegisterOnePassword();

}  // namespace vn::pw::onepassword
