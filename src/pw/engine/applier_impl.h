// The working records of one Apply call, shared by apply.cpp (the run), batch.cpp (batched
// saves and the undo of lost groups) and block.cpp (write blocking). Nothing here outlives
// the call.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "pw/engine/apply.h"

namespace vn::pw::engine::detail {

inline constexpr int kSourceSide = 0;
inline constexpr int kTargetSide = 1;
inline int SideIndex(std::string_view side) { return side == kSource ? kSourceSide : kTargetSide; }

// One group while it runs: its current items (they follow the writes) and the content hash the
// target item must show on read-back.
struct GroupRun {
  int64_t group = 0;
  size_t begin = 0, end = 0;          // the group's actions in the plan: [begin, end)
  std::optional<model::Item> cur[2];  // source, target
  std::optional<std::string> expect;  // unset: the hash of the listed target item
};

// A group that stopped before a removal that waits for the read-back.
struct Paused {
  std::shared_ptr<GroupRun> g;
  size_t at = 0;  // plan index of the action it stopped at
};

// Write blocking of one side for one run.
struct BlockRun {
  Blocked b;
  bool stored = false;    // the rule state held a block for this side when the run began
  bool active = false;    // writes to this side are being skipped
  bool deferred = false;  // the stored block's back-off had not ended when the run began
  bool wrote = false;     // a write to this side succeeded in this run
};

// What one batching connector holds unsaved for one group.
struct DirtyGroup {
  std::shared_ptr<GroupRun> g;
  std::vector<std::string> kinds;  // kinds of the successful writes since the last save
  const Action* first = nullptr;   // the first of those writes
};

struct BatchRun {
  std::vector<model::Batcher*> conns;  // source's first; one connector serving both sides once
  std::map<model::Batcher*, std::string> ids;
  model::Batcher* side[2] = {nullptr, nullptr};  // each side's connector when it batches
  std::optional<std::vector<Link>> before;       // the links when the first batch was opened
  std::map<model::Batcher*, std::map<int64_t, DirtyGroup>> dirty;
};

// Progress counting with the notification throttle.
struct ProgressRun {
  Progress p;
  ProgressHook fn;
  std::function<Time()> now;
  Time last;
  bool sent = false;

  void Emit(bool final);
  void Start(std::string_view kind, std::string_view side, const model::Endpoint& end);
  void Written();
  void Failed();
  void Blocked();
  void Skipped(int64_t n);
  void Finish() { Emit(true); }
};

class Applier {
 public:
  Applier(const Context& ctx, const RunPlan& plan, model::Connector& source, model::Connector& target, RuleState& st,
          ApplyOptions opts)
      : ctx_(ctx), plan_(plan), conn_{&source, &target}, st_(st), o_(std::move(opts)) {}

  Applied Run();

 private:
  // ---- the run (apply.cpp)
  // Runs the group's actions from plan index from; index is the read-back listing or null.
  // Returns the plan index at which the group paused (npos when it did not) and sets err on
  // a run-stopping error.
  size_t RunGroup(const std::shared_ptr<GroupRun>& g, size_t from,
                  const std::unordered_map<std::string, model::Item>* index, Error& err);
  Error Do(GroupRun& g, const Action& a, const std::unordered_map<std::string, model::Item>* index);
  Error Backup(const Action& a);
  // Whether the action backs up an item before it writes, when it is reached.
  bool BacksUp(const Action& a) const;
  // Backs up the items of the upcoming writes from plan index from on (first pass only).
  void BackupAhead(size_t from);
  // Discards the backups made ahead for writes that did not happen.
  void DiscardUnused();
  Error Remove(int side, const Action& a);
  void NotRun(size_t from, size_t end);
  void Audit(const GroupRun& g, const Action& a, const Error& err);
  std::string FullTitle(const GroupRun& g, const Action& a) const;
  const model::Endpoint& End(int side) const { return side == kSourceSide ? plan_.rule.source : plan_.rule.target; }

  // ---- batches (batch.cpp)
  void BeginBatches();
  void NoteBatched(const std::shared_ptr<GroupRun>& g, const Action& a);
  Error FlushBatches();
  void UndoBatch(model::Batcher* b, const Error& err);
  std::string GroupTitle(int64_t group) const;

  // ---- blocks (block.cpp)
  void InitBlocks(Time now, bool retry);
  // Whether the write was refused by a blocked side.
  bool NoteWrite(const Error& err, const Action& a);
  bool BlockedWrite(const Action& a) const { return a.Writes() && blocks_[SideIndex(a.side)].active; }
  void FinishBlocks(Time now);

  const Context& ctx_;
  const RunPlan& plan_;
  model::Connector* conn_[2];
  RuleState& st_;
  ApplyOptions o_;
  ApplyResult res_;
  BlockRun blocks_[2];
  ProgressRun prog_;
  std::optional<BatchRun> batch_;
  std::unordered_map<int64_t, size_t> group_begin_;  // group number -> plan index of its first action
  std::unordered_map<size_t, GroupBackup> ahead_;    // plan index -> backup made ahead, not yet used
};

}  // namespace vn::pw::engine::detail
