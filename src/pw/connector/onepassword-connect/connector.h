// The connector of kind "1password-connect": the items of the vaults a 1Password Connect server
// serves, over its REST interface (rest.h), with the Connect access token kept in the service's
// secret store and read afresh for every operation, so a new token takes effect at once.
//
// A per-vault item cache keyed to the vault's content version answers an unchanged vault without
// a request; in a changed vault only items whose version or update time changed are fetched, at
// most four at a time, and the first failure stops the rest. It never removes an item: a Connect
// server can't archive, and Trash is refused. Favourites and tags are both kept.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "pw/connector/onepassword-connect/records.h"
#include "pw/connector/onepassword-connect/rest.h"
#include "pw/model/connector.h"
#include "pw/model/item.h"
#include "pw/model/operations.h"

namespace vn::pw::opconnect {

inline constexpr std::string_view kKind = "1password-connect";
// The secret, under the connector's id, that holds the access token.
inline constexpr std::string_view kTokenSecret = "token";
// Item fetches in flight at once while listing.
inline constexpr int kFetchParallel = 4;
// The vault list (and with it every vault's content version) is read at most this often by List.
inline constexpr std::chrono::seconds kVaultListAge{30};

class Connector final : public model::Connector,
                        public model::MetaConnector,
                        public model::RemovalConnector,
                        public model::RequestCounter {
 public:
  // Checks the address (ValidateURL's message unchanged) and that a secret store is given;
  // sends nothing.
  static Result<std::shared_ptr<Connector>> New(const model::ConnectorConfig& cfg,
                                                std::shared_ptr<model::Secrets> secrets);

  // ---- model::Connector
  Result<std::vector<model::Container>> Containers(const Context& ctx) override;
  Result<model::Item> Create(const Context& ctx, std::string_view vault, const model::Item& item) override;
  std::string ID() const override { return id_; }
  std::string Kind() const override { return std::string(kKind); }
  Result<std::vector<model::Item>> List(const Context& ctx, std::string_view vault) override;
  // The heartbeat first (no token needed), then the vault list with the token.
  Error Status(const Context& ctx) override;
  Error Trash(const Context& ctx, const model::ItemRef& ref) override;
  Result<model::Item> Update(const Context& ctx, const model::Item& item) override;

  // ---- optional abilities
  model::Meta Meta() const override { return model::kMetaFavorite | model::kMetaTags; }
  model::Removal Removals(std::string_view) const override { return 0; }
  int64_t Requests() const override { return requests_.load(); }

  // The normalised server address.
  const std::string& Base() const { return base_; }

  // ---- replaceable parts (set before the connector is used)
  void SetClock(std::function<Time()> now);
  // The transport's limit for one exchange (30 s unless replaced).
  void SetTimeout(std::chrono::milliseconds timeout);
  // Item fetches in flight at once (4 unless replaced; at least 1).
  void SetParallel(int n);

 private:
  struct Cached {
    int64_t version = 0;
    Time updated;
    Item raw;
    model::Item item;
  };
  using VaultCache = std::unordered_map<std::string, Cached>;

  Connector(std::string id, std::string base, std::shared_ptr<model::Secrets> secrets);

  // A REST client for one operation, with the token read now (ErrLocked when it is not set) or
  // without one.
  Result<std::unique_ptr<Client>> MakeClient(bool with_token);
  Result<std::vector<Vault>> ListVaults(const Context& ctx, const Client& c);
  // The vault's content version, when the vault is in the list.
  Result<std::optional<int64_t>> VaultVersion(const Context& ctx, const Client& c, const std::string& vault);
  // The items fetched (in the order the fetches ended) and the first failure.
  std::pair<std::vector<Item>, Error> FetchAll(const Context& ctx, const Client& c, const std::string& vault,
                                               const std::vector<std::string>& ids);
  Result<Item> Fetch(const Context& ctx, const Client& c, const model::ItemRef& ref);
  const Cached& Remember(Item item);
  Cached Entry(Item item) const;

  const std::string id_;
  const std::string base_;
  const std::shared_ptr<model::Secrets> secrets_;
  std::shared_ptr<http::HTTPClient> http_;
  std::chrono::milliseconds timeout_ = kRequestTimeout;
  int parallel_ = kFetchParallel;
  std::function<Time()> now_;

  std::mutex mu_;  // guards everything below but requests_
  std::unordered_map<std::string, VaultCache> cache_;
  std::unordered_map<std::string, std::vector<std::string>> order_;
  std::unordered_map<std::string, int64_t> listed_ver_;
  std::optional<std::unordered_map<std::string, int64_t>> vault_ver_;
  Time vaults_at_;

  std::atomic<int64_t> requests_{0};
};

// Adds kind "1password-connect" to the program's registry.
void RegisterConnect();

}  // namespace vn::pw::opconnect
