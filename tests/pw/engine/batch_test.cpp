// Batching connectors: saved before the read-back and at the end of a run; a failed save
// takes back the bookkeeping of the groups it lost.
#include <gtest/gtest.h>

#include <algorithm>

#include "pw/engine/apply_rig.h"
#include "support/error_matchers.h"

namespace vn::pw::engine {
namespace {

using vn::testing::IsError;

const Sentinel ErrDiskFull{"test: disk full"};

TestOptions Batching(std::string id) {
  TestOptions o;
  o.id = std::move(id);
  o.batcher = true;
  return o;
}

int64_t CountOf(const std::vector<std::string>& calls, std::string_view what) {
  return std::count(calls.begin(), calls.end(), std::string(what));
}

TEST(Batch, OneConnectorOnBothSidesIsSavedOnceAndUndoneTogether) {
  for (bool fail : {false, true}) {
    Rig r("mirror", Batching("kp"), {}, /*same_connector=*/true);
    r.src->Put("a", Login("One", "1"));
    r.src->Put("b", Login("Two", "2"));
    auto plan = r.Plan();
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan->counts["create"], 2);  // one each way
    if (fail) r.src->FailOn(Op::Flush, 0, ErrDiskFull);
    r.src->ClearCalls();
    Applied out = r.Apply(*plan, r.Options());
    std::vector<std::string> calls = r.src->Calls();
    EXPECT_EQ(CountOf(calls, "BeginBatch"), 1) << fail;
    EXPECT_EQ(CountOf(calls, "Flush") + CountOf(calls, "Flush !"), 1) << fail;
    if (!fail) {
      ASSERT_FALSE(out.err) << out.err.Message();
      EXPECT_EQ(r.State().links.size(), 2u);
      continue;
    }
    EXPECT_THAT(out.err, IsError(ErrDiskFull));
    EXPECT_EQ(out.err.Message(), "saving kp: test: disk full");
    EXPECT_TRUE(r.State().links.empty());
    EXPECT_EQ(out.result.applied, 2);  // the two links stay counted; the writes do not
    EXPECT_EQ(out.result.failed, 2);
    EXPECT_TRUE(out.result.written.empty());
    ASSERT_EQ(out.result.errors.size(), 2u);
    for (const ActionError& e : out.result.errors) {
      EXPECT_EQ(e.err, "not saved: test: disk full");
      EXPECT_EQ(e.action.kind, "create");
      EXPECT_FALSE(e.action.title.empty());
    }
    EXPECT_EQ(r.src->Live("a").size(), 1u);
    EXPECT_EQ(r.src->Live("b").size(), 1u);
    EXPECT_EQ(r.State().last_failed, 2);
    EXPECT_TRUE(r.State().last_checked.IsZero());
  }
}

TEST(Batch, FailedSaveRestoresTheLinksFromBeforeTheRun) {
  Rig r("copy", {}, Batching("tgt"));
  Item s1 = r.src->Put("a", Login("Bank", "u", "old"));
  auto first = r.Plan();
  ASSERT_FALSE(r.Apply(*first, r.Options()).err);
  r.Save();
  Link old = *r.State().links.begin();

  s1.password = "new";
  r.src->Put("a", s1);
  r.src->Put("a", Login("Mail", "m"));
  auto plan = r.Plan();
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->counts["update"], 1);
  ASSERT_EQ(plan->counts["create"], 1);
  r.tgt->FailOn(Op::Flush, r.tgt->CallCount(Op::Flush) + 1, ErrDiskFull);
  Applied out = r.Apply(*plan, r.Options());

  EXPECT_THAT(out.err, IsError(ErrDiskFull));
  ASSERT_EQ(r.State().links.size(), 1u);
  EXPECT_EQ(*r.State().links.begin(), old);  // the link as it was, not the one the run recorded
  EXPECT_EQ(out.result.applied, 2);          // the links
  EXPECT_EQ(out.result.failed, 2);           // the update and the create
  ASSERT_EQ(out.result.errors.size(), 2u);
  std::vector<std::string> kinds;
  for (const ActionError& e : out.result.errors) {
    EXPECT_TRUE(e.err.starts_with("not saved: ")) << e.err;
    kinds.push_back(e.action.kind);
  }
  std::sort(kinds.begin(), kinds.end());
  EXPECT_EQ(kinds, (std::vector<std::string>{"create", "update"}));
  EXPECT_EQ(r.tgt->Get("b", old.target_id)->password, "old");
  // The audit log, which recorded the writes as done, learns that they were lost.
  std::vector<std::string> lost;
  for (const AuditEntry& e : r.audits) {
    if (e.ok) continue;
    EXPECT_EQ(e.reason, "not saved");
    EXPECT_EQ(e.error, "not saved: test: disk full");
    EXPECT_EQ(e.side, "target");
    EXPECT_EQ(e.connector, "tgt");
    lost.push_back(e.action);
  }
  std::sort(lost.begin(), lost.end());
  EXPECT_EQ(lost, (std::vector<std::string>{"create", "update"}));

  // Nothing was lost: the next run does both writes again.
  auto again = r.Plan();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->counts["update"], 1);
  EXPECT_EQ(again->counts["create"], 1);
  ASSERT_FALSE(r.Apply(*again, r.Options()).err);
  EXPECT_TRUE(r.Plan()->actions.empty());
}

TEST(Batch, FailedSaveBeforeTheReadBackRemovesNoSource) {
  Rig r("move", {}, Batching("tgt"));
  r.src->Put("a", Login("One", "1"));
  r.src->Put("a", Login("Two", "2"));
  auto plan = r.Plan();
  ASSERT_TRUE(plan);
  r.tgt->FailOn(Op::Flush, 1, ErrDiskFull);
  Applied out = r.Apply(*plan, r.Options());
  EXPECT_THAT(out.err, IsError(ErrDiskFull));
  EXPECT_EQ(r.src->Live("a").size(), 2u);
  EXPECT_EQ(r.src->CallCount(Op::Trash), 0);
  EXPECT_EQ(r.tgt->CallCount(Op::List), 1);   // only the planner's; no read-back
  EXPECT_EQ(r.tgt->CallCount(Op::Flush), 2);  // the final save still runs, with nothing to undo
  EXPECT_EQ(out.result.not_run, 4);           // two trashes, two unlinks
  EXPECT_EQ(out.result.errors.size(), 2u);    // one per lost group, none from the second save
  EXPECT_TRUE(r.State().links.empty());
  EXPECT_TRUE(r.tgt->Live("b").empty());
}

}  // namespace
}  // namespace vn::pw::engine
