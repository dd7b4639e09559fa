/*
 * Checks the counting and removal of fields that an old copier left in items, against an in-memory
 * rig. Five fills the source container with writable, locked and plain items. Clean then runs the
 * removal with the rig's hooks and clock and collects the progress reports. Each test compares the
 * returned totals with what the container, the audit log and the reports show. The failure table
 * replaces hooks or injects write errors before the call, to tell errors that end the run from
 * those that cost one item.
 */
#include "pw/engine/foreign.h"

#include <gtest/gtest.h>

#include "pw/engine/apply_rig.h"
#include "support/error_matchers.h"

namespace vn::pw::engine {
namespace {

using vn::testing::IsError;

// Handed over where a synchronising run would give its rule id, and found again in the rule member
// of the audit entries.
constexpr std::string_view kLabel = "cleanup-copier-fields";

// Two of the three fields must be recognised as foreign, one of them in spite of its leading blank
// and capital P. PIN, the tag and the favourite mark are there to prove that cleaning leaves them
// alone.
Item WithForeign(std::string title) {
  Item it = Login(std::move(title));
  it.fields = {{"_1p_origin", "abc"}, {"PIN", "1234", true}, {" _1P_sync", "x"}};
  it.tags = {"t"};
  it.favorite = true;
  return it;
}

// Five writable items with foreign fields, one locked (passkey) with them, one without.
std::vector<Item> Five(Rig& r) {
  // Keeps the items as Put returned them, since the tests need their ref.id to read them back. The
  // locked and the plain one are left out, so callers loop over writable items only.
  std::vector<Item> out;
  for (int i = 1; i <= 5; i++) out.push_back(r.src->Put("a", WithForeign("Item " + std::to_string(i))));
  Item locked = WithForeign("Locked");
  locked.has_passkey = true;
  r.src->Put("a", locked);
  r.src->Put("a", Login("Plain"));
  return out;
}

struct CleanRun {
  Cleanup out;
  std::vector<Progress> progress;
};

// Without a clock of its own, a test gets the rig's, which stands still unless moved. That keeps
// throttled reports out and makes their number predictable.
CleanRun Clean(Rig& r, const Context& ctx = Context::Background(), std::function<Time()> now = nullptr) {
  ApplyOptions hooks = r.Options();
  CleanRun run;
  run.out = CleanForeignFields(ctx, *r.src, "a", kLabel, hooks.backup_hook, hooks.audit_hook, now ? now : hooks.now,
                               [&](Progress p) { run.progress.push_back(p); });
  return run;
}

TEST(Foreign, CountsAndCleansTheWritableItems) {
  Rig r;
  std::vector<Item> five = Five(r);
  // Has to be taken before the cleaning, because the backups are checked against the items as they
  // were then.
  auto listed = r.Listed();
  auto count = CountForeign(Context::Background(), *r.src, "a");
  ASSERT_TRUE(count);
  // The locked item is counted in both members: with is the five writable ones plus the locked
  // one, and the plain item appears only in items.
  EXPECT_EQ(*count, (ForeignCount{.items = 7, .with = 6, .locked = 1}));

  CleanRun run = Clean(r);
  ASSERT_FALSE(run.out.err);
  // Only the locked item is skipped. The plain one has nothing to remove and appears in none of
  // the four numbers.
  EXPECT_EQ(run.out.result, (CleanupResult{.cleaned = 5, .skipped = 1, .failed = 0, .remaining = 0}));
  for (const Item& before : five) {
    Item now = *r.src->Get("a", before.ref.id);
    EXPECT_EQ(now.fields, (std::vector<model::Field>{{"PIN", "1234", true}}));
    EXPECT_EQ(now.tags, before.tags);
    EXPECT_TRUE(now.favorite);
    EXPECT_EQ(HashHex(now), HashHex(before));  // links do not see a change
  }
  EXPECT_EQ(*CountForeign(Context::Background(), *r.src, "a"), (ForeignCount{.items = 7, .with = 1, .locked = 1}));
  r.CheckBackups(listed);
  ASSERT_EQ(r.audits.size(), 5u);
  const AuditEntry& e = r.audits[0];
  EXPECT_EQ(e.rule, kLabel);
  EXPECT_EQ(e.action, "update");
  // The cleaned container counts as the written side, so the entry says target even though the
  // connector here is the rig's source.
  EXPECT_EQ(e.side, "target");
  EXPECT_EQ(e.connector, "src");
  EXPECT_EQ(e.container, "a");
  EXPECT_EQ(e.target_id, five[0].ref.id);
  // The short title keeps the first character and the length: "Item 1" has six characters. The
  // whole title travels separately in full_title.
  EXPECT_EQ(e.title, "I…(6)");
  EXPECT_EQ(e.full_title, "Item 1");
  EXPECT_EQ(e.reason, "removed old copier fields");
  EXPECT_TRUE(e.ok);
  ASSERT_EQ(run.progress.size(), 2u);  // the clock stands still: the first and the final
  EXPECT_EQ(run.progress[0],
            (Progress{.total = 5, .kind = "update", .side = "target", .connector = "src", .container = "a"}));
  EXPECT_EQ(run.progress[1], (Progress{.done = 5,
                                       .total = 5,
                                       .kind = "update",
                                       .side = "target",
                                       .connector = "src",
                                       .container = "a",
                                       .applied = 5,
                                       .final = true}));
}

// In every case cleaned, failed and remaining add up to the five writable items, and the locked
// one is the single skip. A refusal, an unavailable connector or a cancel ends the run with an
// error; a missing item or a failed backup costs that item only.
TEST(Foreign, FailuresAndStops) {
  const Sentinel full{"test: disk full"};
  struct Case {
    std::string name;
    std::function<void(Rig&, ApplyOptions&, CancelFunc)> setup;
    CleanupResult want;
    const Sentinel* err;  // null: none
  };
  std::vector<Case> cases = {
      {"refused on the third",
       [](Rig& r, ApplyOptions&, CancelFunc) {
         // Writes are numbered from 1, so two succeed first. The error is wrapped, which means the
         // cleaning has to look through the wrapping to know that it must stop.
         r.fault = [](int n) { return n == 3 ? Errorf("x: %w", model::ErrForbidden) : Error{}; };
       },
       {.cleaned = 2, .skipped = 1, .failed = 1, .remaining = 2},
       &model::ErrForbidden},
      {"unavailable on the second",
       [](Rig& r, ApplyOptions&, CancelFunc) {
         r.fault = [](int n) { return n == 2 ? Error(model::ErrUnavailable) : Error{}; };
       },
       {.cleaned = 1, .skipped = 1, .failed = 1, .remaining = 3},
       &model::ErrUnavailable},
      {"one item not found goes on",
       [](Rig& r, ApplyOptions&, CancelFunc) {
         r.fault = [](int n) { return n == 4 ? Error(model::ErrNotFound) : Error{}; };
       },
       {.cleaned = 4, .skipped = 1, .failed = 1, .remaining = 0},
       nullptr},
      {"backup failure goes on",
       [&](Rig&, ApplyOptions& o, CancelFunc) {
         BackupHook real = o.backup_hook;
         int n = 0;
         // The real hook and the counter are held by value because the setup function has returned
         // by the time this runs. The sentinel may be a reference, as it lives as long as the
         // test.
         o.backup_hook = [&full, real, n](const Context& ctx, std::string_view rule, Item it) mutable {
           return ++n == 2 ? Error(full) : real(ctx, rule, std::move(it));
         };
       },
       {.cleaned = 4, .skipped = 1, .failed = 1, .remaining = 0},
       nullptr},
      {"cancelled between items",
       [](Rig& r, ApplyOptions& o, CancelFunc cancel) {
         AuditHook real = o.audit_hook;
         o.audit_hook = [real, cancel, &r](AuditEntry e) {
           real(std::move(e));
           // Checked after the real hook has added its entry, so the cancel comes once the second
           // item is done. That item still counts as cleaned, and nothing counts as failed.
           if (r.audits.size() == 2) cancel();
         };
       },
       {.cleaned = 2, .skipped = 1, .failed = 0, .remaining = 3},
       &ErrCanceled},
  };
  for (const Case& c : cases) {
    Rig r;
    std::vector<Item> five = Five(r);
    auto [ctx, cancel] = WithCancel(Context::Background());
    ApplyOptions o = r.Options();
    c.setup(r, o, cancel);
    std::vector<Progress> progress;
    Cleanup out = CleanForeignFields(ctx, *r.src, "a", kLabel, o.backup_hook, o.audit_hook, o.now,
                                     [&](Progress p) { progress.push_back(p); });
    EXPECT_EQ(out.result, c.want) << c.name;
    if (c.err) {
      EXPECT_THAT(out.err, IsError(*c.err)) << c.name << ": " << out.err.Message();
    } else {
      EXPECT_FALSE(out.err) << c.name << ": " << out.err.Message();
    }
    // One audit entry is expected per item tried, whether it worked or not. Refused on the third,
    // for example, gives 2 + 1 = 3; skipped and remaining items leave none.
    int64_t attempted = c.want.cleaned + c.want.failed;
    EXPECT_EQ(static_cast<int64_t>(r.audits.size()), attempted) << c.name;
    int64_t clean = 0;
    // Reads the items back instead of trusting the totals, which also shows that a failed item
    // kept its foreign fields.
    for (const Item& it : five) clean += r.src->Get("a", it.ref.id)->HasForeignFields() ? 0 : 1;
    EXPECT_EQ(clean, c.want.cleaned) << c.name;
    ASSERT_FALSE(progress.empty()) << c.name;
    // The closing report has to come even when the run stopped early, with done at the number
    // tried rather than the total.
    EXPECT_TRUE(progress.back().final) << c.name;
    EXPECT_EQ(progress.back().done, attempted) << c.name;
    EXPECT_EQ(progress.back().failed, c.want.failed) << c.name;
    if (c.name == "backup failure goes on") {
      auto failed = std::find_if(r.audits.begin(), r.audits.end(), [](const AuditEntry& e) { return !e.ok; });
      ASSERT_NE(failed, r.audits.end());
      EXPECT_EQ(failed->error, "backup failed, not changing the item: test: disk full");
    }
  }
}

TEST(Foreign, NothingToCleanStillReportsTwice) {
  Rig r;
  r.src->Put("a", Login("Plain"));
  EXPECT_EQ(*CountForeign(Context::Background(), *r.src, "a"), (ForeignCount{.items = 1, .with = 0, .locked = 0}));
  CleanRun run = Clean(r);
  EXPECT_FALSE(run.out.err);
  EXPECT_EQ(run.out.result, CleanupResult{});
  // A caller can count on an opening and a closing report even with a total of 0.
  ASSERT_EQ(run.progress.size(), 2u);
  EXPECT_FALSE(run.progress[0].final);
  EXPECT_TRUE(run.progress[1].final);
  EXPECT_EQ(run.progress[1].total, 0);
  EXPECT_EQ(r.writes, 0);
}

TEST(Foreign, ProgressAtMostEveryQuarterSecond) {
  Rig r;
  for (int i = 0; i < 40; i++) r.src->Put("a", WithForeign("Item " + std::to_string(i)));
  std::vector<Time> reported;
  // Time moves only when it is read, so the number of reports depends on how often the cleaning
  // asks for it. Another clock read per item would shift the result.
  auto now = [&] {
    r.clock.Advance(std::chrono::milliseconds(70));
    return r.clock.Now();
  };
  CleanRun run = Clean(r, Context::Background(), now);
  ASSERT_FALSE(run.out.err);
  EXPECT_EQ(run.out.result.cleaned, 40);
  // Each item reads the clock twice (audit, throttle): 140 ms an item, so every second item.
  ASSERT_GT(run.progress.size(), 10u);
  // Forty items take 5600 ms, and one report every 280 ms makes about 20. The bounds are wide
  // enough for the opening and closing reports.
  EXPECT_LT(run.progress.size(), 30u);
  EXPECT_TRUE(run.progress.back().final);
}

TEST(Foreign, ListingErrorComesBackUnchanged) {
  Rig r;
  // With 0 the failure is not used up by the first listing: the count and the cleaning below both
  // run into it.
  r.src->FailOn(Op::List, 0, model::ErrLocked);
  EXPECT_THAT(CountForeign(Context::Background(), *r.src, "a").error(), IsError(model::ErrLocked));
  CleanRun run = Clean(r);
  EXPECT_THAT(run.out.err, IsError(model::ErrLocked));
  EXPECT_EQ(run.out.result, CleanupResult{});
  // The listing comes before the opening report, so a failure there leaves the caller without any
  // report, not even a final one.
  EXPECT_TRUE(run.progress.empty());
}

}  // namespace
}  // namespace vn::pw::engine
