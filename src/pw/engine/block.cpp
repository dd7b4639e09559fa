// Write blocking: a side whose container refused a write (ErrForbidden) is skipped for the
// rest of the run; later runs skip it until the back-off ends, then try one write again. A
// refused retry climbs the ladder, a successful write lifts the block.
#include <chrono>

#include "pw/engine/applier_impl.h"

namespace vn::pw::engine {

// FinishBlocks raises attempts before it calls this, so a first refusal waits ten minutes, a
// second one hour, a third six hours, and from the fourth on the wait stays at a day.
std::chrono::nanoseconds BlockBackoff(int64_t attempts) {
  using std::chrono::hours;
  using std::chrono::minutes;
  if (attempts <= 1) return minutes(10);
  if (attempts == 2) return hours(1);
  if (attempts == 3) return hours(6);
  return hours(24);
}

namespace detail {

void Applier::InitBlocks(Time now, bool retry) {
  // Dropping the stored blocks also drops their attempts, so a refusal in this run starts again on
  // the lowest rung.
  if (retry) st_.blocked.clear();
  for (int s : {kSourceSide, kTargetSide}) {
    BlockRun& br = blocks_[s];
    br = BlockRun{};
    br.b.side = s == kSourceSide ? kSource : kTarget;
    br.b.connector = End(s).connector;
    br.b.container = End(s).container;
    const Blocked* found = nullptr;
    for (const Blocked& b : st_.blocked) {
      if (b.side == br.b.side && b.connector == br.b.connector && b.container == br.b.container) found = &b;
    }
    if (!found) continue;
    br.b = *found;
    // The stored count belongs to an earlier run. FinishBlocks reports a block only when this
    // run's count is above zero.
    br.b.count = 0;
    br.stored = true;
    // At exactly the until time the block is no longer active and a write may be tried.
    if (now.unix_nanos < found->until.unix_nanos) br.active = br.deferred = true;
  }
}

bool Applier::NoteWrite(const Error& err, const Action& a) {
  if (!a.Writes()) return false;
  BlockRun& br = blocks_[SideIndex(a.side)];
  if (err && Is(err, model::ErrForbidden)) {
    br.active = true;
    br.b.count++;
    br.b.error = err.Message();
    return true;
  }
  if (!err) br.wrote = true;
  return false;
}

void Applier::FinishBlocks(Time now) {
  std::vector<Blocked> out;
  for (int s : {kSourceSide, kTargetSide}) {
    BlockRun& br = blocks_[s];
    // A deferred block keeps its attempts and until, so runs that merely skip writes don't
    // lengthen the wait.
    if (br.active && !br.deferred) {
      if (!br.stored) br.b.since = now;
      br.b.attempts++;
      br.b.tried = now;
      br.b.until = now;
      br.b.until.unix_nanos += BlockBackoff(br.b.attempts).count();
    }
    if (br.active) {
      out.push_back(br.b);
      if (br.b.count > 0) {
        res_.blocked.push_back(br.b);
        if (o_.audit_hook) {
          AuditEntry e;
          e.time = now;
          e.rule = plan_.rule_id;
          e.action = "blocked";
          e.side = br.b.side;
          e.connector = br.b.connector;
          e.container = br.b.container;
          e.count = br.b.count;
          Time until = br.b.until;
          int64_t secs = until.unix_nanos / 1'000'000'000;
          // Division truncates toward zero, so a negative time with a fraction needs one step
          // down: -1.5 s gives -1, then -2.
          if (until.unix_nanos % 1'000'000'000 < 0) secs--;
          until.unix_nanos = secs * 1'000'000'000;
          e.reason = "writes skipped until " + FormatRFC3339(until);
          e.ok = false;
          e.error = br.b.error;
          o_.audit_hook(std::move(e));
        }
      }
    } else if (br.stored && !br.wrote) {
      // The back-off has ended but no write succeeded, so the block and its rung are kept for a
      // later run.
      out.push_back(br.b);
    }
  }
  st_.blocked = std::move(out);
}

}  // namespace detail
}  // namespace vn::pw::engine
