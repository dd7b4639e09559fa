// The bookmark sync of vantrel-core: its answer, the plan being written into Safari's file in
// batches, and the steps the sync cycle is made of that touch only Safari's file and the
// stored state (writing a plan within a budget, resuming a pending plan, keeping the user's
// edits made between batches, counting local changes).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "adapter/browser.h"
#include "base/error.h"
#include "base/json/json.h"
#include "base/scope_timer.h"
#include "cmd/vn-mac/state.h"
#include "extcore/facade.h"
#include "safaribm/safaribm.h"
#include "tree/tree.h"

namespace vn::mac {

// Where the time of "sync" requests went, for measurements: reading Safari's file (read),
// taking up the stored collection state (state), the facade's steps, counting the local
// changes (count), writing Safari's file (write) and saving the state (save).
struct SyncPhases {
  std::chrono::nanoseconds read{0}, state{0}, count{0}, write{0}, save{0};
  extcore::SyncSteps steps;
};

// The answer of "sync", also kept as the last result.
struct SyncResult {
  std::string Status = "ok";  // "ok" or "confirm"
  int64_t Deletes = 0;
  int64_t Bookmarks = 0;
  int64_t ChangedSafari = 0;
  int64_t ChangedCloud = 0;
  bool TriggerSafari = false;
  int64_t Conflicts = 0;
  bool Replace = false;
  std::optional<int64_t> Pending;  // a present 0 is written
  bool Waiting = false;

  bool operator==(const SyncResult&) const = default;
  static constexpr unsigned O = json::kOmitEmpty;
  static constexpr auto kJsonFields = std::make_tuple(
      json::Field("status", &SyncResult::Status), json::Field("deletes", &SyncResult::Deletes, O),
      json::Field("bookmarks", &SyncResult::Bookmarks), json::Field("changedSafari", &SyncResult::ChangedSafari),
      json::Field("changedCloud", &SyncResult::ChangedCloud), json::Field("triggerSafari", &SyncResult::TriggerSafari),
      json::Field("conflicts", &SyncResult::Conflicts), json::Field("replace", &SyncResult::Replace, O),
      json::Field("pending", &SyncResult::Pending, O), json::Field("waiting", &SyncResult::Waiting, O));
};

// A node of Safari's file as it was right after a batch was written.
struct SeenNode {
  std::string Parent;
  std::string Title;
  std::string URL;

  bool operator==(const SeenNode&) const = default;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("p", &SeenNode::Parent), json::Field("t", &SeenNode::Title, json::kOmitEmpty),
                      json::Field("u", &SeenNode::URL, json::kOmitEmpty));
};

// A plan being written into Safari's file one batch per sync.
struct PendingApply {
  json::Raw State;  // the bookmarks collection's state the plan leads to
  adapter::Mapping Mapping;
  std::map<std::string, SeenNode> Seen;
  std::map<std::string, bool> User;     // browser IDs the user added or changed meanwhile
  std::map<std::string, bool> Deleted;  // tree IDs the user deleted meanwhile
  int64_t Remaining = 0;
  bool Replace = false;
  // Saved just before a batch replaces Safari's file: Mapping and Seen describe the file with
  // the batch in it, Before the file without it, and Dropped holds the mapping entries the
  // batch removes. The next resume finds out from Safari's file which of the two it holds.
  bool Writing = false;
  std::map<std::string, SeenNode> Before;
  adapter::Mapping Dropped;

  bool operator==(const PendingApply&) const = default;
  static constexpr unsigned O = json::kOmitEmpty;
  static constexpr auto kJsonFields = std::make_tuple(
      json::Field("state", &PendingApply::State), json::Field("mapping", &PendingApply::Mapping),
      json::Field("seen", &PendingApply::Seen), json::Field("user", &PendingApply::User, O),
      json::Field("deleted", &PendingApply::Deleted, O), json::Field("remaining", &PendingApply::Remaining),
      json::Field("replace", &PendingApply::Replace, O), json::Field("writing", &PendingApply::Writing, O),
      json::Field("before", &PendingApply::Before, O), json::Field("dropped", &PendingApply::Dropped, O));
};

// Every node without a role, by browser ID, with its texts as the tree holds them (valid UTF-8,
// as they also come back from the state file).
std::map<std::string, SeenNode> Snapshot(const std::vector<adapter::BrowserNode>& nodes);

// The tree inside a collection state's JSON form (its "Base"); the empty tree for an empty one.
Result<tree::Tree> TreeOfState(const json::Raw& state);

// What a write did: changes written into Safari's items, iCloud change records queued, and
// plan operations consumed from the front of the list.
struct WriteCounts {
  int64_t written = 0;
  int64_t queued = 0;
  int64_t consumed = 0;
};

// Where a written file goes: its backup folder and the sealing of the backup; and how the state
// is saved around the write.
struct SaveTo {
  std::string backup_dir;
  safaribm::SealFunc seal;
  std::function<void(const Error&)> warn;  // failures that do not stop the save
  // Saves a state record; null: no state is saved around the write (tests of the file alone).
  std::function<Error(const State&)> save_state;
};

// Applies operations in order to the loaded file (in memory) until the budget (0: none) of
// operations that changed something, or of records queued, is used up. An operation that finds
// the file as it asks (a move to where the item is) is consumed without counting. A removal
// that would queue more records than are left is split: its listed items are removed deepest
// first while budget remains, and the removal itself stays at the head of what is left. When
// nothing at all can be split off and nothing was written yet, the removal is applied whole, so
// that a folder whose hidden content is over the budget cannot stop every later batch. An error
// of the file layer comes back with the counts so far.
WriteCounts ApplyBatch(safaribm::File& file, const std::vector<adapter::Op>& ops, adapter::Mapping& mapping,
                       int64_t budget, Error* err);

// ApplyBatch, then the file saved when anything was written (not after an error).
WriteCounts WritePlan(safaribm::File& file, const std::vector<adapter::Op>& ops, adapter::Mapping& mapping,
                      int64_t budget, const SaveTo& save, Error* err);

// Writes the next batch of a plan: ApplyBatch and, when that changed the file, Safari's file
// replaced. `pending` is the plan: its Mapping is carried along, its Seen and Remaining come to
// describe the file after the batch. With save.save_state, `next` holding `pending` marked as
// being written is saved just before Safari's file is replaced, and `previous` is saved back
// when the replacement fails before it happened (`previous` is copied before the marked record
// is saved, so it may be the store's current record); so a kill or a failed save at any point
// leaves a state from which the next sync knows exactly what Safari's file holds.
Result<WriteCounts> WriteBatch(safaribm::File& file, const std::vector<adapter::Op>& ops, PendingApply& pending,
                               int64_t budget, const State& next, const State& previous, const SaveTo& save);

// Notes in `pending`'s User and Deleted what the user did in Safari since the last batch.
void NoteUserEdits(const std::vector<adapter::BrowserNode>& nodes, const adapter::Mapping& mapping,
                   PendingApply& pending);

// The operations of a re-planned batch that do not undo what the user did in Safari since the
// last batch; fills `pending`'s User and Deleted from Safari's current nodes (NoteUserEdits).
std::vector<adapter::Op> FilterPending(const std::vector<adapter::Op>& ops,
                                       const std::vector<adapter::BrowserNode>& nodes, const adapter::Mapping& mapping,
                                       PendingApply& pending);

// A batch was being written when the last sync ended (`pending.Writing`): decides from Safari's
// nodes whether it reached the file, and makes Seen and Mapping describe the file as it is.
// The batch reached the file when one of the items it created is there; when it created none,
// when more of the items it removed, moved or changed look as it left them than as before.
void SettleWrite(PendingApply& pending, const std::vector<adapter::BrowserNode>& nodes);

// The outcome of resuming a pending plan.
struct ResumeOut {
  std::optional<SyncResult> result;  // none when the plan was finished
  State state;                       // the record to save
  bool done = false;
};

// Continues the state's pending plan on the loaded file with the budget: waits while Safari's
// iCloud queue holds records, else re-plans against Safari's file as it is, leaving alone what
// the user did since the last batch, and writes the next batch. When nothing is left, the last
// batch wrote all that was left, or the batch would change nothing, adopts the plan's
// collection state and mapping.
Result<ResumeOut> Resume(safaribm::File& file, const State& current, int64_t budget, const SaveTo& save);

// The local changes `to` holds relative to `from`: nodes added, updated and deleted, and nodes
// that moved to another folder.
int64_t CountChanges(const tree::Tree& from, const tree::Tree& to);
// Local changes the browser's nodes hold against the last synced tree (none: the first sync),
// counted as above.
int64_t LocalChanges(const std::vector<adapter::BrowserNode>& nodes, const adapter::Mapping& mapping,
                     const tree::Tree* base);

// The separators of a file in the state's form, and back.
std::vector<StateSeparator> ToStateSeparators(const std::vector<adapter::Separator>& list);
std::vector<adapter::Separator> FromStateSeparators(const std::vector<StateSeparator>& list);

}  // namespace vn::mac
