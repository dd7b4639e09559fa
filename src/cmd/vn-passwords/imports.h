// The service's side of password imports: the import folder the user chose, the log of the 20
// newest imports (sealed in imports.enc), the folder's watcher, and the import of one named file.
// Every import lands in the own vault as one Update.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "cmd/vn-passwords/records.h"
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

// One per service after its first use; see App::ImportsNow. Its lock is never held while a vault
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

}  // namespace vn::pw::service
