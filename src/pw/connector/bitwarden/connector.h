// The connector of kind "bitwarden": one Bitwarden (or Vaultwarden) account, reached only through
// Bitwarden's command-line client `bw`, one child process per command.
//
// Every run uses the connector's own data folder (BITWARDENCLI_APPDATA_DIR), gets secrets only
// through its environment or standard input (never its arguments), and ends within a deadline.
// `bw` keeps its login state in "data.json" there; once the service installs its seal and open
// pair, that file exists in plain only while a run holds fileMu: it is opened from
// "data.json.enc" before each run and sealed back after it, whatever the run's outcome.
//
// The account is signed in with an API key (Login), unlocked with the master password (Unlock);
// the session key `bw unlock` prints is kept in the service's secret store, so the connector is
// locked whenever no "session" secret is stored.
//
// Lock order: mu_, then file_mu_. SetAtRest takes file_mu_ alone.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/fs.h"
#include "pw/connector/bitwarden/mapping.h"
#include "pw/connector/bitwarden/runner.h"
#include "pw/model/connector.h"
#include "pw/model/item.h"
#include "pw/model/operations.h"

namespace vn::pw::bitwarden {

// The secrets kept under the connector's id.
inline constexpr std::string_view kClientIDSecret = "clientId";
inline constexpr std::string_view kClientSecretSecret = "clientSecret";
inline constexpr std::string_view kSessionSecret = "session";
// The environment variable that carries the master password to `bw unlock`.
inline constexpr std::string_view kMasterEnv = "VANTREL_PW_BW_MASTER";

inline constexpr int kDefaultRetries = 3;
inline constexpr std::chrono::seconds kDefaultBackoff{2};
// The longest one `bw` run may take before it is killed.
inline constexpr std::chrono::minutes kDefaultRunLimit{5};
// The largest data file of `bw`'s that is opened or sealed.
inline constexpr size_t kMaxDataFile = size_t{256} << 20;

inline const Sentinel ErrNotLoggedIn{"bitwarden: not logged in; add the API key in Vantrel"};
// Archiving proved unavailable (no premium, or an older Vaultwarden); answers to ErrReadOnly.
extern const Sentinel ErrNoArchive;

// What `New` takes beside the configuration; zero values take the defaults.
struct Options {
  std::string bw_path;                    // empty: found on first use (FindCLI)
  std::string data_dir;                   // empty: <configuration folder>/Vantrel/passwords/bitwarden/<safe id>
  int retries = 0;                        // extra attempts of a rate-limited run
  std::chrono::nanoseconds backoff{0};    // the first wait before a retry
  std::chrono::nanoseconds run_limit{0};  // how long one run may take
  // The environment the child's is built from; unset: this process's.
  std::optional<std::vector<std::string>> environment;
  FileSystem* fs = nullptr;  // unset: the real one
};

class Connector : public model::Connector,
                  public model::Archiver,
                  public model::MetaConnector,
                  public model::RemovalConnector,
                  public model::RefreshConnector,
                  public model::DataFolderConnector,
                  public model::AtRestConnector,
                  public model::LoginConnector,
                  public model::PasswordUnlockConnector,
                  public model::LockConnector,
                  public model::LogoutConnector {
 public:
  static Result<std::shared_ptr<Connector>> New(const model::ConnectorConfig& cfg,
                                                std::shared_ptr<model::Secrets> secrets, Options opts = {});

  std::string DataDir();  // the folder bw keeps its data in

  // ---- model::Connector
  Result<std::vector<model::Container>> Containers(const Context& ctx) override;
  Result<model::Item> Create(const Context& ctx, std::string_view container, const model::Item& item) override;
  std::string ID() const override { return cfg_.id; }
  std::string Kind() const override { return std::string(kKind); }
  Result<std::vector<model::Item>> List(const Context& ctx, std::string_view container) override;
  Error Status(const Context& ctx) override;
  Error Trash(const Context& ctx, const model::ItemRef& ref) override;
  Result<model::Item> Update(const Context& ctx, const model::Item& item) override;

  // ---- optional abilities
  Error Archive(const Context& ctx, const model::ItemRef& ref) override;
  model::Meta Meta() const override { return model::kMetaFavorite | model::kMetaTags; }
  model::Removal Removals(std::string_view container) const override;
  void Refresh() override;
  // The data folder becomes <service folder>/bitwarden/<safe id>.
  void SetDataFolder(const std::string& service_folder) override;

  // ---- session
  Error Login(const Context& ctx, std::string_view client_id, std::string_view client_secret) override;
  Error Unlock(const Context& ctx, std::string_view password) override;
  Error Lock(const Context& ctx) override;
  Error Logout(const Context& ctx) override;
  // `bw`'s account state: "unauthenticated", "locked", "unlocked", ...
  Result<std::string> State(const Context& ctx);

  // ---- data at rest
  Error SetAtRest(model::SealFunc seal, model::SealFunc open) override;

  // ---- the runner
  // Runs `bw` (args, then "--nointeraction --response"), retrying while rate-limited, and
  // gives the raw `data` of its answer. env: extra "NAME=value" entries; input: standard input.
  Result<std::string> Run(const Context& ctx, std::string_view op, const std::vector<std::string>& args,
                          std::vector<std::string> env = {}, std::optional<std::string> input = std::nullopt,
                          std::string_view session = {});

 protected:
  Connector(model::ConnectorConfig cfg, std::shared_ptr<model::Secrets> secrets, Options opts);

  // The stored session key; ErrLocked when there is none.
  Result<std::string> Session();
  Error LoginLocked(const Context& ctx, std::string_view client_id, std::string_view client_secret);
  // Forgets the cached listings; mu_ held.
  void ResetLocked();
  std::string Purpose() const { return "bw:" + cfg_.id; }

  const model::ConnectorConfig cfg_;
  const std::shared_ptr<model::Secrets> secrets_;
  std::mutex mu_;  // serialises the account's operations; taken before file_mu_

 private:
  Error SyncLocked(const Context& ctx, const std::string& session);
  Result<std::vector<model::Container>> ContainersLocked(const Context& ctx, const std::string& session);
  // The organisation of a container ("" for the personal vault); ErrNotFound for another.
  Result<std::string> CheckContainerLocked(const Context& ctx, const std::string& session, std::string_view container);
  // The object as JSON, in standard Base64: what `bw create` and `bw edit` read.
  static Result<std::string> Encode(const json::Value& object);

  Result<std::string> RunOnce(const Context& ctx, std::string_view op, const std::vector<std::string>& args,
                              const std::vector<std::string>& env, const std::optional<std::string>& input,
                              std::string_view session);
  Result<std::string> BwBinary();
  Error OpenDataLocked();
  Error SealDataLocked();
  std::string DataFile() const { return data_dir_ + "/data.json"; }  // file_mu_ held

  FileSystem& fs_;
  std::string data_dir_;  // guarded by file_mu_
  const int retries_;
  const std::chrono::nanoseconds backoff_;
  const std::chrono::nanoseconds run_limit_;
  const std::optional<std::vector<std::string>> environment_;

  std::mutex path_mu_;
  std::string bw_path_;  // guarded by path_mu_

  std::mutex file_mu_;           // held around each run and around SetAtRest
  model::SealFunc seal_, open_;  // guarded by file_mu_

  // The cache, guarded by mu_.
  bool synced_ = false;
  std::chrono::steady_clock::time_point synced_at_;
  std::optional<std::vector<Cipher>> items_;
  std::optional<std::vector<model::Container>> cols_;
  std::map<std::string, std::string, std::less<>> col_org_;  // collection id -> organisation id
  std::atomic<bool> no_archive_{false};                      // set once archiving proved unavailable
};

// Adds kind "bitwarden" to the program's registry.
void RegisterBitwarden();

}  // namespace vn::pw::bitwarden
