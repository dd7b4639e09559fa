// The password service, `App`: its parts (settings and secrets, connectors, rule runs, the own
// vault, imports, the local Connect host) composed, the data folder's lock, and the background
// tasks. Every JSON-RPC method is an operation on it, run by the server's single worker.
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
#include "cmd/vn-passwords/connectors.h"
#include "cmd/vn-passwords/imports.h"
#include "cmd/vn-passwords/local_connect.h"
#include "cmd/vn-passwords/own_vault.h"
#include "cmd/vn-passwords/records.h"
#include "cmd/vn-passwords/rule_runs.h"
#include "cmd/vn-passwords/settings.h"
#include "cmd/vn-passwords/values.h"
#include "pw/engine/apply.h"
#include "pw/engine/audit.h"
#include "pw/engine/plan.h"
#include "pw/inbox/watcher.h"
#include "pw/model/connector.h"
#include "pw/model/item.h"
#include "pw/store/store.h"

namespace vn::pw::service {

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

// What a method answered: its result as JSON text (empty: no value). Status and ping results say
// so, with their "vault" member, because the server keeps the last of each for cached answers.
enum class ReplyKind { Plain, Status, Ping };
struct Reply {
  std::string json;
  ReplyKind kind = ReplyKind::Plain;
  std::string vault;  // Status and Ping: the "vault" member's JSON text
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

// The password service: the parts below, composed. Every JSON-RPC method is an operation on
// them, run by the server's single worker (Dispatch, through the method table in methods.cpp).
//
// Who may touch what: each part owns its state privately and is changed only through its
// methods, on that worker. A part reaches another through the App it is given (its public
// parts below), never through the other's fields. The shared services above the parts (demo,
// log, fs, clock, mono) are set once; bg is set by the server before it serves. Work that
// outlives a request runs through Go; what such a task may touch is written in the header of
// the part that starts it (imports.h, own_vault.h, local_connect.h).
//
// Locks: an ImportsState's mu before the App's tasks_mu_ (Imports::Start starts the watcher
// under it); a VaultState's sync_mu before its mu; a ConnectHost's lock and a Log's lock are
// leaves, with nothing taken under them. The parts themselves have none: the single worker is
// their lock.
class App {
 public:
  App(bool demo, Log log, const AppOptions& opts);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // ---- what every part shares, set once
  const bool demo = false;
  const Log log;
  FileSystem& fs;
  const Clock& clock;
  const MonotonicClock& mono;
  Context bg;  // for work that outlives one request; set by the server before it serves

  // ---- the parts
  Settings settings;      // configuration and secrets (settings.h)
  Connectors connectors;  // the accounts' connectors and what is remembered of them (connectors.h)
  RuleRuns runs;          // rule runs and the activity log (rule_runs.h)
  OwnVault vault;         // the own vault (own_vault.h)
  Imports imports;        // imports and the watched folder (imports.h)
  LocalConnect connect;   // the local Connect host (local_connect.h)

  // Makes the data folder when it is missing and takes its lock for the App's life, once; a
  // second program on the same folder gets ErrDirLocked. Commands that change the folder call
  // it before they start.
  Error ClaimFolder();
  // Takes the data folder's lock again after TurnOff gave it up with the folder.
  Error ReclaimFolder();

  // ---- the method table
  Result<Reply> Dispatch(const Context& ctx, std::string_view method, std::string_view params);

  // The status answer: every part's summary.
  StatusResult Status(const Context& ctx);

  // ---- turning passwords off
  // Makes sure the own vault's changes reached the server, stops imports, takes the local
  // Connect server down, signs Bitwarden out, erases the service's files and forgets the key and
  // every state. With `leaving` nothing but the erase can stop it; what failed on the way comes
  // back as sentences for the user.
  Result<std::vector<std::string>> TurnOff(const Context& ctx, bool leaving);
  // Returns the App to its state before "open": keyless, with an empty configuration.
  void Close();

  // ---- background work
  // Runs fn on a thread of its own under a context derived from bg. StopBackground, and the
  // App's end, cancel every such task and wait for it, so none outlives the state it uses.
  // Tasks that have ended are joined at the next Go, so a long-running service holds only the
  // threads still at work.
  void Go(std::function<void(const Context& ctx)> fn);
  void StopBackground();
  // Background threads not yet joined: those at work, and those ended since the last Go.
  size_t BackgroundThreads();

 private:
  std::mutex tasks_mu_;
  std::optional<ContextWithCancel> tasks_ctx_;
  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> ended;
  };
  std::vector<Task> tasks_;
  DirLock folder_lock_;
  bool folder_given_up_ = false;  // TurnOff removed the folder with its lock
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
