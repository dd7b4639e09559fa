/*
 * Checks how a plan is carried out between two in-memory connectors, with a real store behind the
 * backup and audit hooks. A test typically fills both sides through the rig, plans, applies, and
 * then compares the live items, the rule state, the audit entries and the store's files. The rig's
 * one write counter and one event list span both connectors, so a fault can be set on the n-th
 * write and a backup can be placed before its write. A plan carries content and refers to the
 * items as listed, so changes meant to affect the run are made after planning, and changes meant
 * to be planned for are made before it. Runs that continue from an earlier one save and reload the
 * state in between where a process restart is simulated.
 */
#include "pw/engine/apply.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "pw/engine/apply_rig.h"
#include "support/error_matchers.h"

namespace vn::pw::engine {
namespace {

using vn::testing::IsError;

// Both sides must be given this for tags to be compared and merged in these tests; the baseline
// test passes the same 3 to MetaKey to work out the expected key.
TestOptions Meta3() {
  TestOptions o;
  o.meta = 3;
  return o;
}

// n items per side: half identical (every tenth pair with other tags on each side), a fifth the
// same login with other content (the source newer in even ones, the target in odd ones), the
// rest only on one side.
void Populate(Rig& r, int n) {
  // For n = 10000 this gives 5000 identical pairs, 2000 differing pairs and 3000 items that exist
  // only on each side, 13000 distinct logins in total. The totals expected by the mirror test
  // follow from these shares.
  int same = n / 2, differ = n / 5;
  for (int i = 0; i < n; i++) {
    std::string k = std::to_string(i);
    if (i < same) {
      Item s = Login("Site " + k, "user" + k, "pw" + k, "https://site" + k + ".example.com", i);
      // Copied before Put, so the target item carries no reference from the source connector and
      // the two can be paired only by content.
      Item t = s;
      if (i % 10 == 0) {
        // Each side gets a tag the other lacks, so a merge has to change both items, not just one.
        s.tags = {"work"};
        t.tags = {"home"};
      }
      r.src->Put("a", s);
      r.tgt->Put("b", t);
    } else if (i < same + differ) {
      Item s = Login("Mail " + k, "me" + k, "old" + k, "https://www.mail" + k + ".example.com/in", 100);
      // User name case, the www prefix, the path and the explicit port differ on purpose: the pair
      // must still be recognised as one login. If it were not, the mirror test would end with more
      // than 13000 links.
      Item t = Login("Mail " + k, "Me" + k, "new" + k, "https://mail" + k + ".example.com:443", 100);
      (i % 2 ? t : s).modified = At(200);
      r.src->Put("a", s);
      r.tgt->Put("b", t);
    } else {
      // The index is part of the title, user and host, and the two sides use different words, so
      // none of these can pair up across the sides.
      r.src->Put("a", Login("Only src " + k, "s" + k, "x", "https://src" + k + ".example.org"));
      r.tgt->Put("b", Login("Only tgt " + k, "t" + k, "y", "https://tgt" + k + ".example.org"));
    }
  }
}

int64_t Count(const std::vector<AuditEntry>& audits, std::string_view action) {
  return std::count_if(audits.begin(), audits.end(), [&](const AuditEntry& e) { return e.action == action; });
}

// Follows one large mirror run to its fixed point: a second plan, made from the saved state, has
// to find nothing left to do.
TEST(Apply, MirrorOfTenThousandConvergesInOneApprovedRun) {
  Rig r("mirror", Meta3(), Meta3());
  Populate(r, 10000);
  // Taken before the run, because CheckBackups compares each backup with the item as it was before
  // being changed.
  auto listed = r.Listed();
  auto plan = r.Plan();
  ASSERT_TRUE(plan) << plan.error().Message();
  ASSERT_TRUE(plan->needs_approval);

  Applied out = r.Apply(*plan, r.Options());
  ASSERT_FALSE(out.err) << out.err.Message();
  EXPECT_EQ(out.result.failed, 0);
  EXPECT_EQ(out.result.not_run, 0);
  EXPECT_TRUE(out.result.errors.empty());
  // 3000 items missing on each side, created in both directions.
  EXPECT_EQ(out.result.written["create"], 6000);
  r.Save();

  // Planning again from what the store holds, not from memory, shows that the links survive being
  // saved and loaded.
  r.Reload();
  auto again = r.Plan();
  ASSERT_TRUE(again);
  // The streamed text is evaluated only when the check fails, so actions[0] is not read while the
  // list is empty.
  EXPECT_TRUE(again->actions.empty()) << again->actions.size() << " actions, first: " << again->actions[0].reason;
  EXPECT_EQ(again->baselined, 0);
  // 5000 identical pairs, 2000 differing pairs and 6000 created items, one link for each.
  EXPECT_EQ(r.State().links.size(), 13000u);

  auto s = r.src->Live("a"), t = r.tgt->Live("b");
  EXPECT_EQ(s.size(), 13000u);
  // Compared as multisets, so an item held twice on one side shows up even when its content also
  // exists on the other.
  EXPECT_EQ(Hashes(s), Hashes(t));
  for (const auto& side : {s, t}) {
    auto site0 = std::find_if(side.begin(), side.end(), [](const Item& it) { return it.title == "Site 0"; });
    ASSERT_NE(site0, side.end());
    // Site 0 is one of the tenth pairs: the source had work, the target had home, and both sides
    // must end with the sorted union.
    EXPECT_EQ(site0->tags, (std::vector<std::string>{"home", "work"}));
  }

  // Every update and removal was preceded by a backup of the item as listed.
  r.CheckBackups(listed);
  auto backups = r.st->Backups();
  ASSERT_TRUE(backups);
  // Creates have no earlier content to keep and this run removes nothing, so the number of backups
  // equals the number of updates.
  EXPECT_EQ(static_cast<int64_t>(backups->size()), out.result.written["update"]);

  // One audit line per attempted action.
  store::AuditLines lines = r.st->AuditScan(0);
  ASSERT_FALSE(lines.err);
  EXPECT_EQ(static_cast<int64_t>(lines.lines.size()), out.result.applied + out.result.failed);
  EXPECT_EQ(Count(r.audits, "link"), 13000);
}

// A refusal must change nothing and leave the plan usable: the same plan object is refused first
// and then applied with approval.
TEST(Apply, GuardHoldsFiveHundredDeletionsUntilApproved) {
  Rig r("mirror");
  // With this set, an item gone from one side of the mirror is planned as a trash on the other
  // side instead of being kept.
  r.rule.delete_propagation = true;
  for (int i = 0; i < 1000; i++) r.src->Put("a", Login("Item " + std::to_string(i), "u" + std::to_string(i)));
  auto first = r.Plan();
  ASSERT_TRUE(first);
  ASSERT_FALSE(first->needs_approval);  // creates are never guarded
  ASSERT_FALSE(r.Apply(*first, r.Options(false)).err);
  for (int i = 0; i < 500; i++) {
    // Listed afresh on each pass, since a trashed item leaves the live list and the next one moves
    // to the front.
    auto live = r.tgt->Live("b");
    ASSERT_FALSE(r.tgt->Trash(Context::Background(), live[0].ref));
  }
  auto plan = r.Plan();
  ASSERT_TRUE(plan);
  ASSERT_TRUE(plan->needs_approval);
  EXPECT_EQ(plan->counts["trash"], 500);

  // Read after the setup, so writes made by the first run and by the direct trashing do not count
  // against the refused one.
  int before = r.writes;
  r.audits.clear();
  Applied refused = r.Apply(*plan, r.Options(false));
  EXPECT_THAT(refused.err, IsError(ErrNeedsApproval));
  // The message carries the plan's own reason after the sentinel text, so the caller learns which
  // limit was hit.
  EXPECT_EQ(refused.err.Message(), std::string(ErrNeedsApproval.text()) + ": " + plan->guard_reason);
  EXPECT_EQ(refused.result.rule_id, "r1");
  EXPECT_EQ(refused.result.applied + refused.result.failed + refused.result.not_run, 0);
  EXPECT_EQ(r.writes, before);
  EXPECT_TRUE(r.audits.empty());
  EXPECT_EQ(r.src->Live("a").size(), 1000u);

  Applied ok = r.Apply(*plan, r.Options(true));
  ASSERT_FALSE(ok.err) << ok.err.Message();
  EXPECT_EQ(ok.result.written["trash"], 500);
  EXPECT_EQ(r.src->Live("a").size(), 500u);
  EXPECT_EQ(r.src->Trashed("a").size(), 500u);
}

// ---- a run that dies --------------------------------------------------------------------

struct CrashCase {
  // Becomes part of the test's name, where the test library accepts only letters, digits and
  // underscores.
  std::string name;
  std::string mode;
  int k;          // writes that succeed before the run dies
  bool cancel;    // the run dies by a cancelled context (else the manager is unavailable)
  bool batching;  // the target batches its writes
};

std::vector<CrashCase> CrashCases() {
  std::vector<CrashCase> cs;
  // Deaths right at the start, within the first hundred writes and deep into a long run. Each k is
  // combined with five set-ups, which gives 20 cases.
  for (int k : {1, 2, 37, 1999}) {
    std::string n = std::to_string(k);
    cs.push_back({"mirror_" + n, "mirror", k, false, false});
    cs.push_back({"copy_" + n, "copy", k, true, false});
    cs.push_back({"move_" + n, "move", k, false, false});
    cs.push_back({"move_batching_" + n, "move", k, true, true});
    cs.push_back({"mirror_batching_" + n, "mirror", k, false, true});
  }
  return cs;
}

// Takes its scenario from the parameter; every case builds its own rig, so no state passes from
// one to the next.
class Crash : public ::testing::TestWithParam<CrashCase> {};

// The same scenario run without interruption: what each side must hold in the end.
std::pair<std::set<std::string>, std::set<std::string>> Reference(const CrashCase& c, int n) {
  // Must match the options of the interrupted run, as the results are compared by content hash.
  TestOptions to = Meta3();
  to.batcher = c.batching;
  Rig r(c.mode, Meta3(), to);
  Populate(r, n);
  // Stops as soon as a plan is empty, and applies at most three plans.
  for (int run = 0; run < 3; run++) {
    auto p = r.Plan();
    EXPECT_TRUE(p);
    if (p->actions.empty()) break;
    EXPECT_FALSE(r.Apply(*p, r.Options()).err);
  }
  // Conflict copies are left out here and in the crash test alike, so only the ordinary items are
  // compared.
  auto s = Hashes(r.src->Live("a"), false), t = Hashes(r.tgt->Live("b"), false);
  return {{s.begin(), s.end()}, {t.begin(), t.end()}};
}

// Kills a run at a chosen write, forgets its state as a dead process would, and checks that at
// most two further runs reach the end without losing or doubling an item.
TEST_P(Crash, NothingIsLostAndTheNextRunsFinish) {
  const CrashCase& c = GetParam();
  // Enough items that the run has more than k + 1 writes: a move writes about 1.5 times the
  // item count, a mirror 0.9 times, a copy 0.65 times.
  int n = c.k < 100 ? 100 : c.mode == "move" ? 1500 : c.mode == "mirror" ? 2400 : 3400;
  // For k = 1999 the run needs more than 2000 writes: 1500 items give about 2250 in a move, 2400
  // give 2160 in a mirror and 3400 give 2210 in a copy.
  TestOptions to = Meta3();
  to.batcher = c.batching;
  Rig r(c.mode, Meta3(), to);
  Populate(r, n);
  std::multiset<std::string> src_before = Hashes(r.src->Live("a"));
  // Saved before planning, so the later reload knows nothing of the links the dying run makes. The
  // next plan has to recognise items already written by their content.
  r.Save();

  auto [ctx, cancel] = WithCancel(Context::Background());
  // Write k + 1 is the fatal one. On cancellation the hook itself returns no error and the run has
  // to notice the context; otherwise the hook's error is what ends it.
  r.fault = [&, cancel = cancel](int w) -> Error {
    if (w != c.k + 1) return {};
    if (c.cancel) {
      cancel();
      return {};
    }
    return Errorf("test: %w", model::ErrUnavailable);
  };
  auto plan = r.Plan();
  ASSERT_TRUE(plan);
  Applied died = r.Apply(*plan, r.Options(), ctx);
  ASSERT_TRUE(IsFatal(died.err)) << died.err.Message();
  EXPECT_THAT(died.err, IsError(c.cancel ? ErrCanceled : model::ErrUnavailable)) << died.err.Message();
  // No write may be attempted after the fatal one, on either connector, batched or not.
  EXPECT_EQ(r.writes, c.k + 1);
  EXPECT_GT(died.result.not_run, 0);
  r.fault = nullptr;

  // A moved source went only once its content was on the target.
  auto moved_ok = [&] {
    // Looks up the hash of every trashed source item among the target's live items. It runs right
    // after the death, when a removal made too early would show, and again at the end.
    std::multiset<std::string> on_target = Hashes(r.tgt->Live("b"));
    for (const Item& gone : r.src->Trashed("a")) {
      EXPECT_TRUE(on_target.contains(HashHex(gone))) << gone.title << " removed, not on the target";
    }
  };
  moved_ok();

  // The process died: the state in memory is gone; plan and apply again from the saved one.
  r.Reload();
  int runs = 0;
  // Runs 0 and 1 may apply something; when runs is 2 the plan has to be empty, otherwise the
  // assertion stops what could be an endless loop.
  for (;; runs++) {
    auto p = r.Plan();
    ASSERT_TRUE(p);
    if (p->actions.empty()) break;
    ASSERT_LT(runs, 2) << "still " << p->actions.size() << " actions, first: " << p->actions[0].kind << " "
                       << p->actions[0].reason;
    Applied out = r.Apply(*p, r.Options());
    ASSERT_FALSE(out.err) << out.err.Message();
    EXPECT_EQ(out.result.failed, 0);
    // Each run starts from the state the one before it left, so the store holds the same links as
    // memory.
    r.Save();
  }
  moved_ok();

  std::multiset<std::string> s = Hashes(r.src->Live("a"), false), t = Hashes(r.tgt->Live("b"), false);
  // No duplicates apart from conflict copies.
  EXPECT_EQ(std::set<std::string>(s.begin(), s.end()).size(), s.size());
  EXPECT_EQ(std::set<std::string>(t.begin(), t.end()).size(), t.size());
  // In copy and move the source's content wins, so its original hashes can be looked for directly.
  // In a mirror the newer target items replace source content, so an uninterrupted run of the same
  // size serves as the measure.
  if (c.mode != "mirror") {
    // Every original source item's content is on the target.
    for (const std::string& h : src_before) {
      EXPECT_TRUE(t.contains(h)) << "source content missing on the target";
    }
  } else {
    auto [ref_s, ref_t] = Reference(c, n);
    for (const std::string& h : ref_s) {
      EXPECT_TRUE(s.contains(h)) << "missing on the source";
    }
    for (const std::string& h : ref_t) {
      EXPECT_TRUE(t.contains(h)) << "missing on the target";
    }
  }
  if (c.mode == "move") {
    EXPECT_TRUE(r.src->Live("a").empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, Crash, ::testing::ValuesIn(CrashCases()),
                         [](const auto& info) { return info.param.name; });

// ---- single behaviours ------------------------------------------------------------------

TEST(Apply, RefusesBeforeTouchingAnything) {
  // Each setup spoils one precondition of an otherwise valid plan, either in the plan itself or by
  // asking for a null state.
  struct Case {
    std::string name;
    std::function<void(Rig&, RunPlan&, bool& null_state)> setup;
    const Sentinel* want;
  };
  std::vector<Case> cases = {
      {"plan through JSON", [](Rig&, RunPlan& p, bool&) { p.pairs.clear(); }, &ErrNoContent},
      {"guarded", [](Rig&, RunPlan& p, bool&) { p.needs_approval = true, p.guard_reason = "too many"; },
       &ErrNeedsApproval},
      {"other connectors", [](Rig&, RunPlan& p, bool&) { p.rule.source.connector = "elsewhere"; }, &ErrPlanMismatch},
      {"no state", [](Rig&, RunPlan&, bool& null_state) { null_state = true; }, &ErrNoState},
  };
  for (const Case& c : cases) {
    Rig r("copy");
    r.src->Put("a", Login("Bank"));
    auto plan = r.Plan();
    ASSERT_TRUE(plan);
    bool null_state = false;
    c.setup(r, *plan, null_state);
    // Without approval, so that the guarded case is refused; the plan for one new item would not
    // need it.
    ApplyOptions o = r.Options(false);
    int progress = 0;
    o.progress_hook = [&](Progress) { progress++; };
    RuleState before = r.State();
    // Called directly, because the rig's own Apply always passes its state and could not pass
    // null.
    Applied out = engine::Apply(Context::Background(), *plan, *r.src, *r.tgt, null_state ? nullptr : &r.State(), o);
    EXPECT_THAT(out.err, IsError(*c.want)) << c.name << ": " << out.err.Message();
    EXPECT_EQ(out.result.rule_id, "r1") << c.name;
    EXPECT_EQ(r.writes, 0) << c.name;
    EXPECT_EQ(progress, 0) << c.name;
    EXPECT_TRUE(r.audits.empty()) << c.name;
    EXPECT_EQ(r.State(), before) << c.name;
  }
}

TEST(Apply, EmptyPlanOnlyStampsTheCheck) {
  Rig r("copy");
  // A count left by an earlier run, to show that a check with nothing to do clears it.
  r.State().last_failed = 4;
  auto plan = r.Plan();
  ASSERT_TRUE(plan);
  ASSERT_TRUE(plan->actions.empty());
  Applied out = r.Apply(*plan, r.Options());
  EXPECT_FALSE(out.err);
  EXPECT_EQ(r.State().last_failed, 0);
  EXPECT_EQ(r.State().last_checked, r.clock.Now());
  // The time of the last run stays unset: a check that found no actions does not count as a run.
  EXPECT_TRUE(r.State().last_run.IsZero());
}

TEST(Apply, StateOfOtherEndpointsIsReset) {
  Rig r("copy");
  r.src->Put("a", Login("Bank"));
  auto plan = r.Plan();
  ASSERT_TRUE(plan);
  // A reference into the rig's state, so the checks after Apply see what the run did to it.
  RuleState& st = r.State();
  st.target.container = "elsewhere";
  st.SetLink(Link{"x", "y", "", "", "", ""});
  // The rig's clock stands at day 45 and this block lasts until day 99, so it disappears through
  // the reset and not because it ran out.
  st.blocked.push_back(Blocked{.side = "target", .connector = "tgt", .container = "b", .until = At(86400 * 99)});
  st.held = Held{.fingerprint = "f"};
  Applied out = r.Apply(*plan, r.Options());
  ASSERT_FALSE(out.err);
  EXPECT_EQ(st.target.container, "b");
  // Only the link of the item created in this run; the one planted above went with the old
  // endpoints.
  EXPECT_EQ(st.links.size(), 1u);
  EXPECT_EQ(st.links.Find("x", "y"), nullptr);
  EXPECT_TRUE(st.blocked.empty());
  EXPECT_FALSE(st.held);
  EXPECT_EQ(out.result.written["create"], 1);
}

// An error about one item ends only that item's group of actions, while an error about the whole
// connector ends the run. The first write fails in both kinds of case.
TEST(Apply, FailuresEndTheirGroupOrTheRun) {
  struct Case {
    std::string name;
    Error err;
    bool fatal;
  };
  std::vector<Case> cases = {{"not found", Errorf("x: %w", model::ErrNotFound), false},
                             {"read-only", model::ErrReadOnly, false},
                             {"locked", Errorf("x: %w", model::ErrLocked), true},
                             {"rate limited", model::ErrRateLimited, true},
                             {"needs user", model::ErrNeedsUser, true}};
  for (const Case& c : cases) {
    Rig r("copy");
    for (std::string t : {"A", "B", "C"}) r.src->Put("a", Login(t, t));
    auto plan = r.Plan();
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan->actions.size(), 6u);  // create, link per item
    // The first write is the create of the first group, so its link is the action that depends on
    // the failure.
    r.fault = [&](int n) { return n == 1 ? c.err : Error{}; };
    Applied out = r.Apply(*plan, r.Options());
    const ApplyResult& res = out.result;
    ASSERT_EQ(res.errors.size(), 1u) << c.name;
    EXPECT_EQ(res.errors[0].action.kind, "create") << c.name;
    EXPECT_EQ(res.errors[0].err, c.err.Message()) << c.name;
    EXPECT_EQ(res.failed, 1) << c.name;
    EXPECT_EQ(r.audits.front().ok, false) << c.name;
    EXPECT_EQ(r.audits.front().error, c.err.Message()) << c.name;
    if (c.fatal) {
      EXPECT_TRUE(IsFatal(out.err)) << c.name;
      EXPECT_EQ(out.err.Message(), c.err.Message()) << c.name;
      EXPECT_EQ(res.applied, 0) << c.name;
      // Six actions in all: the failed create plus the five after it. In the other branch they
      // split into one failed, four applied and one not run.
      EXPECT_EQ(res.not_run, 5) << c.name;
      // A run cut short does not count as a completed check, though the time of the run and its
      // failure are still recorded.
      EXPECT_TRUE(r.State().last_checked.IsZero()) << c.name;
    } else {
      EXPECT_FALSE(out.err) << c.name;
      EXPECT_EQ(res.applied, 4) << c.name;  // two creates, two links
      EXPECT_EQ(res.not_run, 1) << c.name;  // the failed group's link
      EXPECT_EQ(r.State().links.size(), 2u) << c.name;
      EXPECT_EQ(r.State().last_checked, r.clock.Now()) << c.name;
    }
    EXPECT_EQ(r.State().last_run, r.clock.Now()) << c.name;
    EXPECT_EQ(r.State().last_failed, 1) << c.name;
  }
}

// An item that could not be backed up must stay as it is: the update is never sent, the pair is
// not linked, and the run itself goes on without a fatal error.
TEST(Apply, BackupFailureKeepsTheItem) {
  Rig r("copy");
  Item s = r.src->Put("a", Login("Bank", "u", "new"));
  Item t = r.tgt->Put("b", Login("Bank", "u", "old"));
  auto plan = r.Plan();
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->counts["update"], 1);
  ApplyOptions o = r.Options();
  const Sentinel full{"disk full"};
  o.backup_hook = [&](const Context&, std::string_view, Item) { return Error(full); };
  Applied out = r.Apply(*plan, o);
  EXPECT_FALSE(out.err);
  ASSERT_EQ(out.result.errors.size(), 1u);
  EXPECT_EQ(out.result.errors[0].err, "backup failed, not changing the item: disk full");
  EXPECT_EQ(r.tgt->Get("b", t.ref.id)->password, "old");
  EXPECT_EQ(r.tgt->CallCount(Op::Update), 0);
  EXPECT_TRUE(r.State().links.empty());
}

TEST(Apply, MoveRemovesTheSourceOnlyAfterReadingTheTargetBack) {
  Rig r("move");
  r.src->Put("a", Login("One", "1"));
  r.src->Put("a", Login("Two", "2"));
  auto plan = r.Plan();
  ASSERT_TRUE(plan);
  // Cleared after planning, so the lists compared below hold only the calls made while applying.
  r.src->ClearCalls();
  r.tgt->ClearCalls();
  Applied out = r.Apply(*plan, r.Options());
  ASSERT_FALSE(out.err) << out.err.Message();
  // A single listing, made after both creates, confirms the two items together; the sources are
  // trashed one by one.
  EXPECT_EQ(r.tgt->Calls(), (std::vector<std::string>{"Create b One", "Create b Two", "List b"}));
  EXPECT_EQ(r.src->Calls(), (std::vector<std::string>{"Trash a/i1", "Trash a/i2"}));
  EXPECT_EQ(r.src->Trashed("a").size(), 2u);
  // A moved pair needs no link once its source is gone, so the unlink actions leave the state
  // empty.
  EXPECT_TRUE(r.State().links.empty());
}

// A source is removed only if the target lists the same content back. The three cases are an item
// that is missing, one that has changed, and one the target stored in a different form.
TEST(Apply, MoveKeepsTheSourceWhenTheTargetDoesNotReadBack) {
  struct Case {
    std::string name;
    std::function<void(Rig&)> setup;
    std::string title;
  };
  std::vector<Case> cases = {
      {"created item missing",
       [](Rig& r) { r.tgt->SetListHook([](std::string_view, std::vector<Item>& items) { items.clear(); }); }, "Bank"},
      {"created item changed",
       [](Rig& r) {
         // Changes only what a listing returns, so the create succeeds and the mismatch appears at
         // the read-back.
         r.tgt->SetListHook([](std::string_view, std::vector<Item>& items) {
           for (Item& it : items) it.password = "changed";
         });
       },
       "Bank"},
      {"normalising target", [](Rig&) {}, "  Bank  "},
  };
  for (const Case& c : cases) {
    TestOptions to;
    to.normalise = c.name == "normalising target";
    Rig r("move", {}, to);
    Item s = r.src->Put("a", Login(c.title));
    auto plan = r.Plan();
    ASSERT_TRUE(plan);
    // Installed after planning, so the plan is made from an unaltered listing.
    c.setup(r);
    Applied out = r.Apply(*plan, r.Options());
    EXPECT_FALSE(out.err) << c.name;
    ASSERT_EQ(out.result.errors.size(), 1u) << c.name;
    EXPECT_EQ(out.result.errors[0].action.kind, "trash") << c.name;
    EXPECT_EQ(out.result.errors[0].err, ErrNotConfirmed.text()) << c.name;
    EXPECT_TRUE(r.src->Get("a", s.ref.id)) << c.name << ": source removed";
    EXPECT_EQ(r.src->CallCount(Op::Trash), 0) << c.name;
    // The group is create, link, trash and unlink in effect; the refused trash keeps the unlink
    // from running, so the pair remains linked.
    EXPECT_EQ(out.result.not_run, 1) << c.name;  // the unlink
    EXPECT_EQ(r.tgt->Live("b").size(), 1u) << c.name;
  }
}

TEST(Apply, ReadBackListingFailureRemovesNothing) {
  Rig r("move");
  r.src->Put("a", Login("One", "1"));
  auto plan = r.Plan();
  ASSERT_TRUE(plan);
  // Counted from the listings already made for the plan, so the next one, the read-back, is the
  // one that fails.
  r.tgt->FailOn(Op::List, r.tgt->CallCount(Op::List) + 1, model::ErrUnavailable);
  Applied out = r.Apply(*plan, r.Options());
  EXPECT_THAT(out.err, IsError(model::ErrUnavailable));
  EXPECT_TRUE(out.err.Message().starts_with("read back target: ")) << out.err.Message();
  EXPECT_EQ(r.src->Live("a").size(), 1u);
  EXPECT_EQ(out.result.not_run, 2);  // trash, unlink
  EXPECT_TRUE(r.State().last_checked.IsZero());
}

TEST(Apply, ArchiveWithoutArchiverFails) {
  TestOptions to;
  to.id = "tgt";
  // The container asks for archiving as its way of removal, while the connector cannot archive, so
  // the failure appears only when the plan is applied.
  to.removals = std::map<std::string, model::Removal>{{"b", model::kRemovalArchive}};
  Rig r("copy", {}, to);
  r.rule.delete_propagation = true;
  r.src->Put("a", Login("Bank"));
  auto first = r.Plan();
  ASSERT_FALSE(r.Apply(*first, r.Options()).err);
  // Removed behind the engine's back after the first run has linked the pair, which makes the next
  // plan remove the target item.
  ASSERT_FALSE(r.src->Trash(Context::Background(), r.src->Live("a")[0].ref));
  auto plan = r.Plan();
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->counts["archive"], 1);
  Applied out = r.Apply(*plan, r.Options());
  ASSERT_EQ(out.result.errors.size(), 1u);
  EXPECT_EQ(out.result.errors[0].err, "tgt can't archive items: connector is read-only");
  EXPECT_EQ(r.tgt->Live("b").size(), 1u);
  // The link stays as long as the target item does, because the removal did not happen.
  EXPECT_EQ(r.State().links.size(), 1u);
}

TEST(Apply, AuditEntriesDescribeEachAttempt) {
  Rig r("copy");
  r.src->Put("a", Login("Bank account"));
  auto plan = r.Plan();
  ASSERT_TRUE(plan);
  Applied out = r.Apply(*plan, r.Options());
  ASSERT_FALSE(out.err);
  ASSERT_EQ(r.audits.size(), 2u);
  const AuditEntry& create = r.audits[0];
  // The id is assigned by the target during the run, so the plan could not contain it; both the
  // create entry and the later link entry must have it filled in.
  std::string new_id = r.tgt->Live("b")[0].ref.id;
  EXPECT_EQ(create.action, "create");
  EXPECT_EQ(create.side, "target");
  EXPECT_EQ(create.connector, "tgt");
  EXPECT_EQ(create.container, "b");
  EXPECT_EQ(create.source_id, "i1");
  EXPECT_EQ(create.target_id, new_id);  // the created item's id
  // The first letter and the length: "Bank account" has 12 characters.
  EXPECT_EQ(create.title, "B…(12)");
  EXPECT_EQ(create.full_title, "Bank account");
  EXPECT_EQ(create.reason, "new on src");
  EXPECT_TRUE(create.ok);
  const AuditEntry& link = r.audits[1];
  EXPECT_EQ(link.action, "link");
  // Linking changes only the rule state and writes to no connector, so side and connector stay
  // empty.
  EXPECT_EQ(link.side, "");
  EXPECT_EQ(link.connector, "");
  EXPECT_EQ(link.target_id, new_id);
  EXPECT_EQ(link.full_title, "Bank account");
  // The full title never reaches the log; the shortened one does.
  auto lines = r.st->AuditScan(0);
  ASSERT_EQ(lines.lines.size(), 2u);
  EXPECT_EQ(lines.lines[0].find("Bank account"), std::string::npos);
}

TEST(Apply, ProgressIsThrottledButTheLastAlwaysComes) {
  // With 0 ms the clock stands still and everything between the first and the final report is held
  // back; with 300 ms every reading of the clock moves it on, which lets the reports through.
  for (int64_t step_ms : {0, 300}) {
    Rig r("copy");
    for (int i = 0; i < 5; i++) r.src->Put("a", Login("T" + std::to_string(i), std::to_string(i)));
    auto plan = r.Plan();
    ASSERT_TRUE(plan);
    ApplyOptions o = r.Options();
    o.now = [&] {
      r.clock.Advance(std::chrono::milliseconds(step_ms));
      return r.clock.Now();
    };
    std::vector<Progress> got;
    o.progress_hook = [&](Progress p) { got.push_back(p); };
    ASSERT_FALSE(r.Apply(*plan, o).err);
    ASSERT_GE(got.size(), 2u);
    EXPECT_FALSE(got.front().final);
    // Five writes, although the plan also has a link for each item; progress counts writes only.
    EXPECT_EQ(got.front().total, 5);
    EXPECT_TRUE(got.back().final);
    EXPECT_EQ(got.back().done, 5);
    EXPECT_EQ(got.back().applied, 5);
    // Written as i + 1 < size, because size() - 1 would wrap around on an empty list.
    for (size_t i = 0; i + 1 < got.size(); i++) EXPECT_FALSE(got[i].final);
    if (step_ms == 0) {
      EXPECT_EQ(got.size(), 2u);  // the first and the final
    } else {
      // A start and a count for each of the five writes make 10, and the final report makes 11.
      EXPECT_GT(got.size(), 10u);  // a start and a count for every write
    }
  }
}

// A tag changed only on the target of a copy calls for no write, but the recorded metadata key has
// to follow it. Otherwise every later plan would report the same pair again.
TEST(Apply, BaselineRefreshesOnlyMetadataKeys) {
  Rig r("copy", Meta3(), Meta3());
  r.src->Put("a", Login("Bank"));
  auto first = r.Plan();
  ASSERT_FALSE(r.Apply(*first, r.Options()).err);
  // Copied, not referenced, since the next run changes the stored link.
  Link before = *r.State().links.begin();
  Item t = r.tgt->Live("b")[0];
  t.tags = {"mine"};
  r.tgt->Put("b", t);
  auto plan = r.Plan();
  ASSERT_TRUE(plan);
  ASSERT_TRUE(plan->actions.empty());
  ASSERT_EQ(plan->baselined, 1);
  int writes = r.writes;
  ASSERT_FALSE(r.Apply(*plan, r.Options()).err);
  EXPECT_EQ(r.writes, writes);
  Link after = *r.State().links.begin();
  EXPECT_EQ(after.source_hash, before.source_hash);
  EXPECT_EQ(after.target_hash, before.target_hash);
  EXPECT_NE(after.target_meta, before.target_meta);
  EXPECT_EQ(after.target_meta, t.MetaKey(3));
  EXPECT_TRUE(r.Plan()->baselined == 0);
}

// The service's road: the items of upcoming writes backed up together, in groups of at most
// kBackupGroup, each still before its own write; when the run stops early, the backups made
// ahead for writes that never came are discarded, so the backups folder holds what one backup
// per write would have left.
TEST(Apply, GroupedBackupsComeBeforeEachWriteAndUnusedOnesGo) {
  Rig r("copy");
  constexpr int kItems = 150;
  for (int i = 0; i < kItems; i++) {
    std::string k = std::to_string(i);
    r.src->Put("a", Login("Site " + k, "u" + k, "new", "https://s" + k + ".example", 10));
    r.tgt->Put("b", Login("Site " + k, "u" + k, "old", "https://s" + k + ".example", 0));
  }
  auto plan = r.Plan();
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->counts["update"], kItems);
  const auto listed = r.Listed();
  ApplyOptions o = r.Options();
  // Leaves the group hook as the only source of backups, so the rig's single-item hook cannot add
  // events or files of its own.
  o.backup_hook = nullptr;
  std::vector<size_t> groups;
  int discarded = 0;
  // Returns one result per item in the order given, each with a function that takes that backup
  // back if its write never comes.
  o.backup_group_hook = [&](const Context&, std::string_view rule_id, const std::vector<const Item*>& items) {
    groups.push_back(items.size());
    std::vector<store::BackupResult> made = r.st->BackupGroup(rule_id, items);
    std::vector<GroupBackup> out;
    for (size_t i = 0; i < made.size(); i++) {
      EXPECT_FALSE(made[i].err) << made[i].err.Message();
      r.events.push_back({"backup", items[i]->ref.connector, items[i]->ref.id, made[i].name});
      // The name is captured by value because the list of results ends with this call, while the
      // discard function may run much later.
      out.push_back(GroupBackup{made[i].err, [&, name = made[i].name] {
                                  discarded++;
                                  EXPECT_FALSE(r.st->DiscardBackup(name));
                                  // The event goes together with the file; otherwise CheckBackups
                                  // would try to open a backup that no longer exists. Write events
                                  // have an empty backup name and are not matched.
                                  std::erase_if(r.events, [&](const Event& e) { return e.backup == name; });
                                }});
    }
    return out;
  };
  // The 100th write finds the target gone: the run stops there.
  r.fault = [](int n) { return n == 100 ? Error(model::ErrUnavailable) : Error(); };
  Applied out = r.Apply(*plan, o);
  EXPECT_THAT(out.err, IsError(model::ErrUnavailable));
  // No third group is requested, since the run stops within the second. With groups of 60, for
  // example, 120 backups would be made and 20 of them discarded.
  EXPECT_EQ(groups, (std::vector<size_t>{kBackupGroup, kBackupGroup}));
  // The failed 100th update counts as a call, and its backup is kept: the write was attempted, so
  // only the backups after it are discarded.
  EXPECT_EQ(r.tgt->CallCount(Op::Update), 100);
  r.CheckBackups(listed);
  EXPECT_EQ(discarded, static_cast<int>(2 * kBackupGroup) - 100);
  auto names = r.st->Backups();
  ASSERT_TRUE(names);
  EXPECT_EQ(names->size(), 100u) << "one backup per attempted write";
  for (const std::string& name : *names) {
    auto item = r.OpenBackup(name);
    ASSERT_TRUE(item) << item.error().Message();
    // The password from before the update, which shows that the kept files were made ahead of
    // their writes.
    EXPECT_EQ(item->password, "old");
  }
}

}  // namespace
}  // namespace vn::pw::engine
