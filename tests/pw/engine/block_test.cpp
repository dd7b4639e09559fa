// Containers that refuse writes: skipped for the rest of the run, then along the back-off ladder.
#include <gtest/gtest.h>

#include "pw/engine/apply_rig.h"

namespace vn::pw::engine {
namespace {

using std::chrono::hours;
using std::chrono::minutes;

// The time comes in by value, so the caller's copy stays as it was. A negative duration moves it
// back, and the offset is left alone.
Time Plus(Time t, std::chrono::nanoseconds d) {
  t.unix_nanos += d.count();
  return t;
}

// Counts the audit entries for refusals. The tests expect 0 from it to show that a run met no new
// refusal.
int64_t Blocks(const std::vector<AuditEntry>& audits) {
  return std::count_if(audits.begin(), audits.end(), [](const AuditEntry& e) { return e.action == "blocked"; });
}

// One rig is carried through all the phases: each Apply starts from the block the previous one
// left in State(), so the phases can't be reordered or run alone.
TEST(Block, ForbiddenContainerWalksTheLadderAndOneWriteLiftsIt) {
  Rig r("copy");
  r.tgt->SetForbidden("b", true);
  r.src->Put("a", Login("One", "1"));
  const Time t0 = r.clock.Now();
  const std::string refusal = "container \"b\": not allowed to write in this container";

  // First refusal.
  auto plan = r.Plan();
  ASSERT_TRUE(plan);
  Applied out = r.Apply(*plan, r.Options());
  ASSERT_FALSE(out.err) << out.err.Message();
  Blocked want{.side = "target",
               .connector = "tgt",
               .container = "b",
               .since = t0,
               .until = Plus(t0, minutes(10)),
               .attempts = 1,
               .tried = t0,
               .count = 1,
               .error = refusal};
  ASSERT_EQ(r.State().blocked.size(), 1u);
  EXPECT_EQ(r.State().blocked[0], want);
  ASSERT_EQ(out.result.blocked.size(), 1u);
  EXPECT_EQ(out.result.blocked[0], want);
  EXPECT_EQ(out.result.failed, 0);  // a refusal is no failure
  EXPECT_TRUE(out.result.errors.empty());
  EXPECT_EQ(out.result.not_run, 1);  // the link
  ASSERT_EQ(r.audits.size(), 1u);
  const AuditEntry& a = r.audits[0];
  EXPECT_EQ(a.action, "blocked");
  EXPECT_EQ(a.side, "target");
  EXPECT_EQ(a.connector, "tgt");
  EXPECT_EQ(a.container, "b");
  EXPECT_EQ(a.count, 1);
  EXPECT_EQ(a.reason, "writes skipped until 2026-02-15T00:10:00Z");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.error, refusal);

  // Backing off: three groups, none of their writes attempted.
  r.src->Put("a", Login("Two", "2"));
  r.src->Put("a", Login("Three", "3"));
  // Five minutes falls inside the first ten-minute wait, so until and attempts must stay as they
  // were.
  r.clock.Set(Plus(t0, minutes(5)));
  int writes = r.writes;
  out = r.Apply(*r.Plan(), r.Options());
  EXPECT_EQ(r.writes, writes);
  ASSERT_EQ(r.State().blocked.size(), 1u);
  // The count belongs to one run and is not added up: the single refusal from before plus three
  // skipped writes gives 3 here, not 4.
  EXPECT_EQ(r.State().blocked[0].count, 3);
  EXPECT_EQ(r.State().blocked[0].until, want.until);
  EXPECT_EQ(r.State().blocked[0].attempts, 1);
  EXPECT_EQ(out.result.not_run, 3);
  ASSERT_EQ(out.result.blocked.size(), 1u);
  EXPECT_EQ(out.result.blocked[0].count, 3);

  // Due: one write is tried each time; every refusal climbs the ladder, Since stays.
  struct Step {
    int64_t attempts;
    std::chrono::nanoseconds backoff;
  };
  // The first refusal set ten minutes, so the tries fall at t0 plus 10m, 1h10m, 7h10m and 31h10m.
  // The last two steps both wait 24 hours because the ladder stays on its top rung.
  for (Step s : {Step{2, hours(1)}, Step{3, hours(6)}, Step{4, hours(24)}, Step{5, hours(24)}}) {
    Time due = r.State().blocked[0].until;
    // The clock is set to until itself, not past it, which makes that very moment count as due.
    r.clock.Set(due);
    writes = r.writes;
    out = r.Apply(*r.Plan(), r.Options());
    // The counter takes in attempts that are refused. One more than before means that the first
    // group was tried and the other two were held back after its refusal.
    EXPECT_EQ(r.writes, writes + 1) << s.attempts;
    ASSERT_EQ(r.State().blocked.size(), 1u);
    const Blocked& b = r.State().blocked[0];
    EXPECT_EQ(b.attempts, s.attempts);
    EXPECT_EQ(b.since, t0);
    EXPECT_EQ(b.tried, due);
    EXPECT_EQ(b.until, Plus(due, s.backoff)) << s.attempts;
    EXPECT_EQ(b.count, 3);  // one refused, two skipped
  }

  // The container takes writes again: the next due run lifts the block.
  r.tgt->SetForbidden("b", false);
  r.clock.Set(r.State().blocked[0].until);
  // The refusals above left their own entries in the log. Without clearing it, the check for no
  // new ones below would count those.
  r.audits.clear();
  out = r.Apply(*r.Plan(), r.Options());
  ASSERT_FALSE(out.err);
  EXPECT_TRUE(r.State().blocked.empty());
  EXPECT_TRUE(out.result.blocked.empty());
  EXPECT_EQ(Blocks(r.audits), 0);
  // All three arrive in the same run: once the first write succeeds, the other two are no longer
  // held back.
  EXPECT_EQ(r.tgt->Live("b").size(), 3u);
}

TEST(Block, StoredBlocks) {
  struct Case {
    std::string name;
    std::string container;  // of the stored block
    Time until;             // of the stored block
    bool retry;
    bool pending;  // the plan writes to the target
    bool kept;     // the stored block is still there, unchanged but for Count 0
    int writes;
  };
  // The cases are due or backing off only relative to the rig's clock, so this has to agree with
  // the moment that clock starts at.
  const Time now = At(86400 * 45);
  const Time later = Plus(now, hours(1)), earlier = Plus(now, -hours(1));
  // A block is kept only where the plan has nothing to write. A stored block for a container other
  // than the one being written neither stops the write nor survives the run.
  std::vector<Case> cases = {
      {"due, nothing to write", "b", earlier, false, false, true, 0},
      {"backing off, nothing to write", "b", later, false, false, true, 0},
      {"another container", "other", later, false, true, false, 1},
      {"retry asked", "b", later, true, true, false, 1},
      {"due, write succeeds", "b", earlier, false, true, false, 1},
  };
  for (const Case& c : cases) {
    Rig r("copy");
    if (c.pending) r.src->Put("a", Login("One"));
    Blocked stored{.side = "target",
                   .connector = "tgt",
                   .container = c.container,
                   .since = At(0),
                   .until = c.until,
                   .attempts = 2,
                   .tried = At(0),
                   .count = 4,
                   .error = "refused"};
    r.State().blocked = {stored};
    auto plan = r.Plan();
    ASSERT_TRUE(plan);
    ApplyOptions o = r.Options();
    o.retry_blocked = c.retry;
    Applied out = r.Apply(*plan, o);
    ASSERT_FALSE(out.err) << c.name;
    EXPECT_EQ(r.writes, c.writes) << c.name;
    EXPECT_TRUE(out.result.blocked.empty()) << c.name;
    EXPECT_EQ(Blocks(r.audits), 0) << c.name;
    if (c.kept) {
      // The stored 4 came from an earlier run. This one skipped nothing, so the count starts again
      // at 0 while the other members stay.
      stored.count = 0;
      ASSERT_EQ(r.State().blocked.size(), 1u) << c.name;
      EXPECT_EQ(r.State().blocked[0], stored) << c.name;
    } else {
      EXPECT_TRUE(r.State().blocked.empty()) << c.name;
    }
  }
}

TEST(Block, RefusalEndsTheGroupButNotOtherSides) {
  Rig r("mirror");
  // This refuses the engine's writes only. The Put below still seeds the container, which is why
  // one live item is expected there at the end.
  r.src->SetForbidden("a", true);
  r.src->Put("a", Login("Src", "s"));
  r.tgt->Put("b", Login("Tgt", "t"));
  auto plan = r.Plan();
  ASSERT_TRUE(plan);
  Applied out = r.Apply(*plan, r.Options());
  ASSERT_FALSE(out.err);
  EXPECT_EQ(r.tgt->Live("b").size(), 2u);  // the source's item came over
  EXPECT_EQ(r.src->Live("a").size(), 1u);
  ASSERT_EQ(r.State().blocked.size(), 1u);
  EXPECT_EQ(r.State().blocked[0].side, "source");
  EXPECT_EQ(r.State().links.size(), 1u);
  // The source's item gives a create and a link on the open side, hence 2. The other group loses
  // its create to the refusal, and its link is the one action not run.
  EXPECT_EQ(out.result.applied, 2);
  EXPECT_EQ(out.result.not_run, 1);
}

}  // namespace
}  // namespace vn::pw::engine
