// The service's side of password imports: the import folder the user chose, the log of the 20
// newest imports (sealed in imports.enc), the folder's watcher, and the import of one named file.
// Every import lands in the own vault as one Update.
//
// Who may touch what: the Imports part and its pointer to the ImportsState are used on the
// server's single worker. The folder's watcher runs as a background task and reports through
// RecordImport, which touches only the ImportsState it was given (under its mu), the log and the
// App's task list (Go); the state's lock is never held while a vault lock is taken.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "cmd/vn-passwords/records.h"
#include "pw/inbox/watcher.h"
#include "pw/store/files.h"
#include "pw/store/store.h"

namespace vn::pw::service {

using store::kImportsFile;
using store::kImportsJSON;
inline constexpr size_t kMaxRecentImports = 20;

// An import whose new entries would take the own vault past its limit of entries; nothing of
// it was added.
inline const Sentinel ErrImportPastLimit{
    "That export would take Vantrel Passwords past 50,000 entries; nothing was imported."};

// One per service after its first use; see Imports::Now. Its lock is never held while a vault
// lock is taken.
struct ImportsState {
  explicit ImportsState(std::shared_ptr<store::Store> store) : st(std::move(store)) {}

  // Cancels a running watcher. Safe from any thread, before or after its task started.
  struct Watch {
    std::mutex mu;
    CancelFunc cancel;
    bool stopped = false;
    void Stop();
    // Takes the task's cancel function; false when the watcher was stopped already.
    bool Started(CancelFunc c);
  };

  const std::shared_ptr<store::Store> st;  // the store it was loaded from and saves to
  std::mutex mu;
  std::string folder;
  std::vector<ImportEvent> recent;  // newest first
  std::shared_ptr<Watch> watch;     // the running watcher's; none when none runs

  // Seals {folder, recent} into imports.enc; mu held.
  Error Save();
};

class App;
class VaultState;

class Imports {
 public:
  explicit Imports(App& app) : app_(app) {}
  Imports(const Imports&) = delete;
  Imports& operator=(const Imports&) = delete;

  // The imports state, loaded from imports.enc (or a plain imports.json, sealed and destroyed)
  // on first use.
  std::shared_ptr<ImportsState> Now();
  // Starts, moves or stops the import folder's watcher to match the folder and the own vault.
  void Start();
  // Stops the import folder's watcher, so no import is recorded after it returns.
  void Stop();
  // Imports one export file into the own vault and records the outcome; with `remove`, destroys
  // the file after a successful import.
  Result<ImportEvent> ImportFile(const std::string& path, bool remove);
  // Sets the import folder (an absolute folder, or empty for none) and restarts the watcher.
  Result<ImportsInfo> SetFolder(const std::string& path);
  ImportsInfo Summary();
  // Logs one outcome (the newest 20 are kept), and syncs the vault after one that added entries.
  ImportEvent RecordImport(const std::shared_ptr<ImportsState>& s, const std::shared_ptr<VaultState>& v,
                           inbox::Event e);
  // Forgets the loaded state, so the next use loads it again; with `only_idle`, only when no
  // watcher runs (one that runs was loaded with the key already).
  void Forget(bool only_idle = false);

 private:
  // Whether path names a folder, links followed.
  bool DirExists(const std::string& path) const;

  App& app_;
  std::shared_ptr<ImportsState> state_;  // none before its first use
};

}  // namespace vn::pw::service
