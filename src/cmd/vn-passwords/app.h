// The password service's one state record, `App`: the sealed store of the data folder, the
// configuration, the secrets, the cache of built connectors and the states the service's parts
// keep. Every JSON-RPC method is an operation on it, run by the server's single worker, so its
// fields take no lock of their own unless a field says otherwise.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/dirlock.h"
#include "base/error.h"
#include "base/fs.h"
#include "client/client.h"
#include "cmd/vn-passwords/activity.h"
#include "cmd/vn-passwords/audit.h"
#include "cmd/vn-passwords/cleanup.h"
#include "cmd/vn-passwords/records.h"
#include "cmd/vn-passwords/values.h"
#include "pw/engine/apply.h"
#include "pw/engine/audit.h"
#include "pw/engine/plan.h"
#include "pw/inbox/watcher.h"
#include "pw/model/connector.h"
#include "pw/model/item.h"
#include "pw/store/store.h"

namespace vn::pw::opconnect {
class FakeServer;
}

namespace vn::pw::service {

class ConnectHost;
struct ConnectSettings;

// Diagnostic lines, each written whole as "vn-passwords: " and the message. Copies share one
// sink and one lock, so any thread may write.
class Log {
 public:
  using Sink = std::function<void(std::string_view line)>;
  Log();  // standard error
  explicit Log(Sink sink);
  void Line(std::string_view message) const;
  template <class... A>
  void Printf(std::string_view format, const A&... args) const {
    Line(Sprintf(format, args...));
  }

 private:
  struct Shared {
    std::mutex mu;
    Sink sink;
  };
  std::shared_ptr<Shared> s_;
};

// One account's last Status check.
struct CachedStatus {
  Error err;  // empty: healthy
  MonoTime at;
};

// What a method answered: its result as JSON text (empty: no value). Status and ping results say
// so, with their "vault" member, because the server keeps the last of each for cached answers.
enum class ReplyKind { Plain, Status, Ping };
struct Reply {
  std::string json;
  ReplyKind kind = ReplyKind::Plain;
  std::string vault;  // Status and Ping: the "vault" member's JSON text
};

// The own vault's state after "open", and the outcome of one of its syncs.
struct VaultState;
struct VaultSync;
struct ImportsState;

// The outcome of one rule run: the plan (none when planning failed), what the run did, and the
// error that ended it.
struct SyncOutcome {
  std::optional<engine::RunPlan> plan;
  engine::ApplyResult result;
  Error err;
};

// The answer of "apply" for a run's outcome: a plan the mass-change guard holds is the error
// -32001 with the data {declined, guardReason, plan}; an error without a plan, a changed plan or
// a locked account is the error itself; any other error joins the result's errors, and the
// answer is {plan, result}. `declined` says whether this very plan was declined before.
Result<Reply> AnswerApply(SyncOutcome o, const std::function<bool(const engine::RunPlan&)>& declined);

// Where an App finds files and time. Tests put a fault-injecting file system or fixed clocks here.
struct AppOptions {
  FileSystem* fs = nullptr;              // null: the real files
  const Clock* clock = nullptr;          // null: the system clock
  const MonotonicClock* mono = nullptr;  // null: the steady clock (ages of cached statuses)
  // Changes the settings of the local Connect host before it is built (tests put a fake
  // `docker` and a heartbeat server of their own here).
  std::function<void(ConnectSettings&)> connect;
};

// Receives progress reports of the running rule (the server's, while it runs).
using ProgressSink = std::function<void(RuleProgress p)>;

class App {
 public:
  App(bool demo, Log log, const AppOptions& opts);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // ---- the record
  std::shared_ptr<store::Store> st;  // keyless until UseKey succeeds
  model::Config cfg;
  std::shared_ptr<model::Secrets> secrets;  // a FileSecrets, or in-memory ones in demo mode
  std::map<std::string, std::shared_ptr<model::Connector>, std::less<>> conns;
  bool demo = false;
  Log log;
  Error key_err;  // the last failed UseKey; cleared by a success
  bool key_ready = false;
  std::map<std::string, CachedStatus, std::less<>> status_cache;
  std::shared_ptr<VaultState> vault;      // none before "open"
  std::shared_ptr<ImportsState> imports;  // none before its first use
  Context bg;                             // for work that outlives one request
  std::string api_url, api_host;
  std::map<std::string, std::map<std::string, std::string>, std::less<>> container_names;
  ProgressSink on_progress;  // none on the command line
  std::map<std::string, Time, std::less<>> last_write;
  // Requests of the day per account: the local date they count for, each cached connector's
  // counter when the day began, and the requests of connector objects dropped since.
  std::string req_day;
  std::map<std::string, int64_t, std::less<>> req_base;
  std::map<std::string, int64_t, std::less<>> req_carry;
  FileSystem& fs;
  const Clock& clock;
  const MonotonicClock& mono;
  // The local Connect host, made on first use; demo mode makes its own, with the in-process
  // Connect server it serves until the service ends.
  std::shared_ptr<ConnectHost> cx;
  std::shared_ptr<opconnect::FakeServer> demo_connect;

  // Makes the data folder when it is missing and takes its lock for the App's life, once; a
  // second program on the same folder gets ErrDirLocked. Commands that change the folder call
  // it before they start.
  Error ClaimFolder();

  // ---- connectors
  // A configured account, or the own vault's pseudo-account "vantrel" while the device takes
  // part in the vault; else "no connector %q in config".
  Result<model::ConnectorConfig> ConnectorConfigOf(std::string_view id) const;
  // The account's connector, built once and then taken from the cache.
  Result<std::shared_ptr<model::Connector>> Connector(std::string_view id);
  // The account's label, or its id when it has none.
  std::string Label(std::string_view id) const;
  Result<std::pair<std::shared_ptr<model::Connector>, std::shared_ptr<model::Connector>>> Endpoints(
      const model::Rule& rule);
  // Unlocks an account: without a password where the connector asks the user itself, else with
  // the password.
  Error Unlock(const Context& ctx, std::string_view id, std::string_view password);
  // Forgets the account's built connector and its cached status; the requests it made today
  // still count.
  void DropConn(std::string_view id);
  // A store error for a missing key, with the reason the key was refused when there was one.
  Error KeyHint(Error err) const;
  // The connector's file backup before it saves a KeePass database.
  Error KeepassBackup(std::string_view id, ByteView file);
  // Removes the backups kept of a KeePass account's file.
  Error RemoveKeepassBackups(std::string_view id);

  // ---- accounts
  Error AddConnector(model::ConnectorConfig c);
  // Empty fields of c keep what is stored.
  Error UpdateConnector(model::ConnectorConfig c);
  Error RemoveConnector(const Context& ctx, std::string_view id);
  Error SetSecret(std::string_view id, std::string_view name, std::string_view value);
  Error BwLogin(const Context& ctx, std::string_view id);
  Error SetPollSeconds(int64_t seconds);
  // The names of the kind's settable secrets that are set for the account.
  std::vector<std::string> SecretsSet(const model::ConnectorConfig& c);
  // Requests the account's connector made since local midnight; -1 when there is no count.
  int64_t RequestsToday(std::string_view id);

  // ---- rules and configuration
  Result<model::Rule> Rule(std::string_view id) const;
  // With an id: that rule (also a disabled one) or its lookup error; without: the enabled rules.
  std::pair<std::vector<model::Rule>, Error> Rules(std::string_view id) const;
  Error ValidateRules(const std::vector<model::Rule>& rules) const;
  Error SetRules(std::vector<model::Rule> rules);
  // Saves the configuration, then makes it current; a failed save changes nothing.
  Error WriteConfig(std::vector<model::ConnectorConfig> connectors, std::vector<model::Rule> rules,
                    int64_t poll_seconds);
  // Makes a configuration current, dropping the built connectors whose account changed.
  void ReplaceConfig(std::vector<model::ConnectorConfig> connectors, std::vector<model::Rule> rules,
                     int64_t poll_seconds);

  // ---- key and secrets
  // Opens the store with the application's key, attaches the secrets, loads or carries over
  // the configuration and seals old activity lines.
  Error UseKey(ByteView key);
  // Whether the key is in use, else why not.
  std::pair<bool, std::string> KeyState() const;
  // Seals the readable texts of an activity entry (its full title, reason and error).
  void SealAuditEntry(engine::AuditEntry& entry);
  // One line of an old activity log with its readable texts sealed (or unchanged).
  std::string SealOldAudit(std::string_view line);

  // ---- status
  StatusResult Status(const Context& ctx);
  std::vector<ConnectorStatus> ConnectorStatuses(const Context& ctx);
  ConnectorStatus ConnectorStatusOf(const Context& ctx, const model::ConnectorConfig& cfg);
  // {"ok": true, "connector": the account's status row}.
  Result<Reply> OkWithStatus(const Context& ctx, std::string_view id);
  // The account's Status, remembered for 30 seconds.
  Error CachedStatusOf(const Context& ctx, std::string_view id, model::Connector& conn);
  VaultInfo VaultSummary() const;
  // After a rule was planned or applied: an error makes both accounts' health be asked again;
  // success proves both work.
  void NoteConnectors(const Error& err, const model::Rule& rule);
  // Remembers the time of a successful write to an account.
  void NoteWrite(const engine::AuditEntry& entry);
  ImportsInfo ImportsSummary();

  // ---- imports
  // The imports state, loaded from imports.enc (or a plain imports.json, sealed and destroyed)
  // on first use.
  std::shared_ptr<ImportsState> ImportsNow();
  // Starts, moves or stops the import folder's watcher to match the folder and the own vault.
  void StartImports();
  // Imports one export file into the own vault and records the outcome; with `remove`, destroys
  // the file after a successful import.
  Result<ImportEvent> ImportFile(const std::string& path, bool remove);
  // Sets the import folder (an absolute folder, or empty for none) and restarts the watcher.
  Result<ImportsInfo> SetImportFolder(const std::string& path);
  // Logs one outcome (the newest 20 are kept), and syncs the vault after one that added entries.
  ImportEvent RecordImport(const std::shared_ptr<ImportsState>& s, const std::shared_ptr<VaultState>& v,
                           inbox::Event e);
  // Whether path names a folder, links followed.
  bool DirExists(const std::string& path) const;

  // ---- the local Connect server
  ConnectHost& LocalConnect();
  // The address of the account when it is a configured Connect account, else empty.
  std::string ConnectURLFor(std::string_view id) const;

  // ---- turning passwords off
  // Makes sure the own vault's changes reached the server, stops imports, takes the local
  // Connect server down, signs Bitwarden out, erases the service's files and forgets the key and
  // every state. With `leaving` nothing but the erase can stop it; what failed on the way comes
  // back as sentences for the user.
  Result<std::vector<std::string>> TurnOff(const Context& ctx, bool leaving);
  // Sends the own vault's pending changes to the server (within 120 seconds).
  Error VaultSynced(const Context& ctx);
  // Stops the import folder's watcher, so no import is recorded after it returns.
  void StopImports();
  // Takes down the Compose project of the local Connect server, when the service set one up.
  Error RemoveConnect(const Context& ctx);
  // Returns the App to its state before "open": keyless, with an empty configuration.
  void Close();
  // Takes the data folder's lock again after TurnOff gave it up with the folder.
  Error ReclaimFolder();

  // ---- background work
  // Runs fn on a thread of its own under a context derived from bg. StopBackground, and the
  // App's end, cancel every such task and wait for it, so none outlives the state it uses.
  // Tasks that have ended are joined at the next Go, so a long-running service holds only the
  // threads still at work.
  void Go(std::function<void(const Context& ctx)> fn);
  void StopBackground();
  // Background threads not yet joined: those at work, and those ended since the last Go.
  size_t BackgroundThreads();

  // ---- progress
  // Stamps the report and hands it to the sink, when there is one.
  void ReportProgress(RuleProgress p);
  // The engine's progress hook for a rule's apply; none without a sink.
  engine::ProgressHook ProgressReporter(std::string rule_id);

  // ---- the method table
  Result<Reply> Dispatch(const Context& ctx, std::string_view method, std::string_view params);

  // ---- rule runs
  Result<engine::RunPlan> Plan(const Context& ctx, const model::Rule& rule);
  SyncOutcome Sync(const Context& ctx, bool approve, std::string_view fingerprint, bool retry_blocked,
                   const model::Rule& rule);
  Error Decline(const Context& ctx, std::string_view fingerprint, const model::Rule& rule);
  bool Declined(const engine::RunPlan& plan, const model::Rule& rule);
  // Writes one decision about a held plan ("approved", "held", "declined") to the activity log.
  void AuditDecision(const Context& ctx, std::string_view action, int64_t count, std::string_view reason,
                     const model::Rule& rule, const RuleSides& sides);
  // The own vault's sync with the account server: its error, or the summary after it too.
  Error SyncVault(const Context& ctx);
  VaultSync SyncVaultInfo(const Context& ctx);
  // Installs the own vault of a device over what vault.enc holds; a failure keeps the earlier one.
  Error OpenVault(const client::Device& device);

  // ---- activity
  RuleSides SidesOf(const Context& ctx, const model::Rule& rule);
  // An account's place in the user's words; empty for an empty connector id.
  AuditPlace Place(const Context& ctx, std::string_view connector, std::string_view container);
  // The container's name as its account reports it, else its id. Names are asked only of a
  // connector already built, once per account (at most 3 seconds), and then remembered.
  std::string ContainerName(const Context& ctx, std::string_view connector, std::string_view container);
  // The record stored for an entry of a run: its texts sealed, and both places sealed as they
  // are now, so renaming an account later doesn't change what the log says.
  AuditRecord MakeAuditRecord(const Context& ctx, engine::AuditEntry entry, const RuleSides& sides);
  // Appends a record; a failure is only logged.
  void WriteAudit(const AuditRecord& record);
  // A record opened into a row of getActivity.
  ActivityEntry Describe(const Context& ctx, const AuditRecord& record);
  // The newest rows, newest first, of one rule or of all.
  Result<std::vector<ActivityEntry>> Activity(const Context& ctx, int64_t limit, std::string_view rule_id);

  // ---- foreign fields
  Result<ForeignPreview> ForeignFieldsPreview(const Context& ctx, std::string_view connector);
  Result<CleanupAnswer> CleanForeignFields(const Context& ctx, std::string_view connector, std::string_view container);

 private:
  std::mutex tasks_mu_;
  std::optional<ContextWithCancel> tasks_ctx_;
  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> ended;
  };
  std::vector<Task> tasks_;
  std::function<void(ConnectSettings&)> connect_settings_;
  std::optional<model::ConnectorConfig> OwnVaultConfig() const;
  engine::PlanOptions PlanOptionsFor(const model::Rule& rule) const;
  // A rule run between the own vault's syncs.
  SyncOutcome Run(const Context& ctx, bool approve, std::string_view fingerprint, bool retry_blocked,
                  const model::Rule& rule);
  DirLock folder_lock_;
  bool folder_given_up_ = false;  // TurnOff removed the folder with its lock
  Result<std::shared_ptr<model::Connector>> OwnVaultConnector();
};

// Makes the App of a data folder (empty: the store's default folder) and the clean-up to run
// when the process ends (demo mode: removing its temporary folder). Demo mode works in a new
// temporary folder with a fresh key, whatever folder was asked for.
struct NewAppResult {
  std::unique_ptr<App> app;
  std::function<void()> cleanup;
};
Result<NewAppResult> NewApp(const std::string& dir, bool demo, Log log, const AppOptions& opts = {});

// Whether an error asks the user to unlock an account (answered with -32003).
bool NeedsUnlock(const Error& err);

}  // namespace vn::pw::service
