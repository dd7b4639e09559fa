// The demo core through CoreAPI on a fake scheduler, a fixed clock and a seeded random source:
// the worked scenarios as exact answer sequences, the edge cases as one table, the environment
// as read, every failure's kind and text, the delays and what may run inside them, and refused
// calls that change nothing. Then the real app model on the demo core.
#include <gmock/gmock.h>

#include <algorithm>
#include <functional>

#include "base/context.h"
#include "coreclient/messages.h"
#include "model/demo_core.h"
#include "model_helpers.h"
#include "runtime/build_info.h"
#include "support/error_matchers.h"

namespace vn::app {

// GoogleTest finds this by argument-dependent lookup, so it stands in vn::app and not in the
// unnamed namespace below, where that lookup would miss it.
void PrintTo(const SyncResult& r, std::ostream* os) {
  // A failed comparison then shows the answer as its record text; a record that can't be written
  // still prints something instead of reading an empty result.
  Result<std::string> text = WriteRecord(r);
  *os << (text ? *text : std::string("(unwritable)"));
}

namespace {

using testing::ModelTest;
using vn::testing::IsError;
using Kind = CoreError::Kind;
using Phase = AppModel::Phase;

constexpr std::string_view kHome = "/home/ann";

// Joins n words with sep between them and none at either end. Callers vary sep to show what counts
// as a word boundary, and n to land just beside 24.
std::string Words(int n, std::string_view sep = " ") {
  std::string out;
  for (int i = 0; i < n; i++) {
    if (i > 0) out += sep;
    // The index wraps, so n may exceed the pool: after its last word the list starts again from
    // the first.
    out += DemoCore::kWordPool[static_cast<size_t>(i) % DemoCore::kWordPool.size()];
  }
  return out;
}

// The answers a sync may give, as the core builds them.
SyncResult Ok(int64_t bookmarks, int64_t changed, std::optional<int64_t> pending = std::nullopt, bool replace = false) {
  SyncResult r;
  r.status = "ok";
  r.bookmarks = bookmarks;
  r.changedSafari = changed;
  r.triggerSafari = true;
  // The edits still to come after this batch; left unset on the answer that ends a run.
  r.pending = pending;
  // Assigned only when true, so other answers keep the field's default for the exact comparison in
  // Expect.
  if (replace) r.replace = true;
  return r;
}
// Repeats the bookmark count and pending edits of the batch before it. It leaves changedSafari and
// triggerSafari at their defaults, because a waiting sync writes nothing.
SyncResult Waiting(int64_t bookmarks, int64_t pending) {
  SyncResult r;
  r.status = "ok";
  r.bookmarks = bookmarks;
  r.pending = pending;
  r.waiting = true;
  return r;
}
// A question, not a change: it gives the number of deletions and the present bookmark count, and
// no Safari changes.
SyncResult Confirm(int64_t deletes, int64_t bookmarks, bool replace = false) {
  SyncResult r;
  r.status = "confirm";
  r.deletes = deletes;
  r.bookmarks = bookmarks;
  if (replace) r.replace = true;
  return r;
}
// A batch run's answers after its first batch: two waits, then the next batch, until done.
void AppendRun(std::vector<SyncResult>& out, int64_t edits, int64_t bookmarks, int64_t final_bookmarks,
               bool replace = false) {
  // Edits go in batches of 50. For 120 edits: Ok with 50 changed and 70 left, two waits, Ok with
  // 50 and 20 left, two waits, then the last Ok with 20, seven answers in all. The count stays at
  // `bookmarks` until that last answer. With no edits nothing is appended.
  for (int64_t left = edits; left > 0;) {
    const int64_t k = std::min<int64_t>(left, 50);
    left -= k;
    // An exact multiple of 50 ends on a full batch: 200 edits give a last batch of 50 with no
    // waits after it.
    if (left > 0) {
      out.push_back(Ok(bookmarks, k, left));
      out.push_back(Waiting(bookmarks, left));
      out.push_back(Waiting(bookmarks, left));
    } else {
      // The last answer alone carries the new bookmark count, leaves pending unset and may be
      // marked as a replacement.
      out.push_back(Ok(final_bookmarks, k, std::nullopt, replace));
    }
  }
}

// Runs a core's calls in step with the fake scheduler: the helpers below go through Delayed, which
// also checks when the answer comes. The helpers are public because the scripts in EdgeCases call
// them through a DemoCoreTest reference, which protected access wouldn't allow.
class DemoCoreTest : public ModelTest {
 public:
  // Uses emplace, so a HOME already in the caller's environment is kept.
  std::unique_ptr<DemoCore> Core(Environment env = {}) {
    env.emplace("HOME", std::string(kHome));
    return std::make_unique<DemoCore>(env, clock, scheduler, random);
  }

  // A requirement's answer: none before `delay` has passed, then exactly one.
  template <class T, class Call>
  Result<T> Delayed(Call call, Duration delay) {
    // An empty optional means no answer yet, which a failed Result alone couldn't be told from.
    std::optional<Result<T>> got;
    int answers = 0;
    // The callback writes to locals of this frame, so the delay given must cover the whole wait
    // for the answer.
    call([&](Result<T> r) {
      answers++;
      got = std::move(r);
    });
    // Stops one nanosecond short, checks for silence, then takes the last nanosecond, so an answer
    // that is early or late by any amount fails. With a zero delay the scheduler doesn't move, and
    // the answer must come inside the call itself.
    if (delay > Duration{0}) {
      scheduler->Advance(delay - std::chrono::nanoseconds(1));
      EXPECT_EQ(answers, 0) << "answered before its delay";
      scheduler->Advance(std::chrono::nanoseconds(1));
    }
    EXPECT_EQ(answers, 1);
    // Without an answer the caller still gets a Result to inspect, after the count above has
    // already failed the test.
    if (!got) return Unexpected(Error(ErrCanceled));
    return std::move(*got);
  }
  Result<SyncResult> Sync(DemoCore& c, bool confirm = false) {
    // Passes the full sync delay, so this fits syncs that do their work or fail through a scripted
    // failure. Those refused for want of an account or an unlock go through SyncAtOnce.
    return Delayed<SyncResult>([&](Done<SyncResult> d) { c.Sync(confirm, std::move(d)); }, DemoCore::kSyncDelay);
  }
  // A sync refused before its delay: answered at once.
  Result<SyncResult> SyncAtOnce(DemoCore& c) {
    // Zero delay: the refusal must come before the call returns, with fake time standing still.
    return Delayed<SyncResult>([&](Done<SyncResult> d) { c.Sync(false, std::move(d)); }, Duration{0});
  }
  // Refusals wait too: wrong words are answered after the full create delay, just as good ones
  // are. Join and TurnOn behave the same way with their own delays.
  Result<JSONValue> Create(DemoCore& c, std::string secret) {
    return Delayed<JSONValue>([&](Done<JSONValue> d) { c.Create(secret, std::move(d)); }, DemoCore::kCreateDelay);
  }
  Result<JSONValue> Join(DemoCore& c, std::string secret, bool replace) {
    return Delayed<JSONValue>([&](Done<JSONValue> d) { c.Join(secret, replace, std::move(d)); }, DemoCore::kJoinDelay);
  }
  Result<JSONValue> TurnOn(DemoCore& c, std::string secret) {
    return Delayed<JSONValue>([&](Done<JSONValue> d) { c.TurnOnPasswords(secret, std::move(d)); },
                              DemoCore::kTurnOnDelay);
  }
  template <class T, class Call>
  Result<T> Now(Call call) {
    // For calls that answer before they return. Fake time doesn't move, so these can be made in
    // the middle of another call's delay without disturbing it.
    return Delayed<T>(std::move(call), Duration{0});
  }
  // Taking the value directly relies on a status succeeding in every state, with or without an
  // account.
  CoreStatus Status(DemoCore& c) {
    return Now<CoreStatus>([&](Done<CoreStatus> d) { c.Status(std::move(d)); }).value();
  }
  // Gives an empty Error on success, so one return value suits both the IsOk and the IsError
  // matchers. The identity passed is arbitrary on purpose.
  Error Unlock(DemoCore& c) {
    Result<void> r = Now<void>([&](Done<void> d) { c.Unlock(JSONValue::String("any identity"), std::move(d)); });
    return r ? Error() : r.error();
  }
  // Returns void because the fatal ASSERT macros return from the function they stand in without a
  // value.
  void Forget(DemoCore& c) {
    ASSERT_TRUE((Now<void>([&](Done<void> d) { c.Forget(std::move(d)); })));
  }
  // Successive syncs answering these, in order, each stored as the status's last result.
  void Expect(DemoCore& c, const std::vector<SyncResult>& want, bool confirm = false) {
    // The core moves on with each sync, so the list must start at the core's present step. The
    // same `confirm` goes with every sync of the list, waits included.
    for (size_t i = 0; i < want.size(); i++) {
      Result<SyncResult> got = Sync(c, confirm);
      // Fatal, because later answers depend on this one. It leaves only this helper, so callers
      // wrap the call in ASSERT_NO_FATAL_FAILURE to stop as well.
      ASSERT_TRUE(got) << "answer " << i << ": " << got.error().Message();
      EXPECT_EQ(*got, want[i]) << "answer " << i;
      EXPECT_EQ(Status(c).lastResult, std::optional<SyncResult>(*got));
      EXPECT_GE(got->bookmarks, 0);
      EXPECT_GE(got->changedSafari, 0);
    }
  }
  // The one "ok" answer that applies d deletions at once: d to d + 2 Safari changes, 0 or 1 in
  // the cloud.
  void ExpectApplied(DemoCore& c, int64_t d, int64_t bookmarks, bool confirm) {
    // Made for answers whose change counts vary within a small range: d = 30 accepts 30 to 32
    // Safari changes, and d = 0, a plain sync, accepts 0 to 2.
    Result<SyncResult> got = Sync(c, confirm);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->status, "ok");
    EXPECT_EQ(got->bookmarks, bookmarks);
    EXPECT_GE(got->changedSafari, d);
    EXPECT_LE(got->changedSafari, d + 2);
    EXPECT_GE(got->changedCloud, 0);
    EXPECT_LE(got->changedCloud, 1);
    // A plain sync may change nothing, and then Safari must not be triggered.
    EXPECT_EQ(got->triggerSafari, got->changedSafari > 0);
    EXPECT_EQ(got->conflicts, 0);
    // A finished single-step answer carries none of the fields that mark a question, a replacement
    // or a run in progress.
    EXPECT_FALSE(got->deletes || got->replace || got->pending || got->waiting);
  }
  // A core ready to sync: it has an account from the environment and is already unlocked. emplace
  // leaves an account value set by the caller as it is.
  std::unique_ptr<DemoCore> Unlocked(Environment env) {
    env.emplace("VANTREL_DEMO_ACCOUNT", "1");
    auto c = Core(std::move(env));
    EXPECT_THAT(Unlock(*c), vn::testing::IsOk());
    return c;
  }

  // Seeded, so a run can be repeated exactly. Cores refer to their random source and don't copy
  // it; as a fixture member it outlives the cores held by a test body.
  DeterministicRandom random{"demo core"};
};

// The four worked scenarios, each answer exactly (128 bookmarks at the start).
TEST_F(DemoCoreTest, WorkedScenarios) {
  struct Row {
    const char* name;
    Environment env;
    bool join_replace;            // joined with replace, then unlocked
    // Stays empty for BATCH 120. The empty status is what tells the loop below to skip the
    // question and to sync without agreement.
    SyncResult ask;               // the first answer, a confirmation
    std::vector<SyncResult> run;  // after agreement (the first apply of DELETES 30 is checked apart)
  };
  // Written out by hand, not with AppendRun, so one run is checked independently: 50 of 60
  // deletions, two waits, the last 10, and 128 - 60 = 68 bookmarks.
  std::vector<SyncResult> sixty = {Ok(128, 50, 10), Waiting(128, 10), Waiting(128, 10), Ok(68, 10)};
  std::vector<SyncResult> batch;
  // A batch adds twelve bookmarks whatever its size: 128 + 12 = 140 here, and the batches of 60
  // and 10 further down add twelve as well. The other edits don't alter the count.
  AppendRun(batch, 120, 128, 140);
  std::vector<SyncResult> replace;
  // Replacing deletes all but 20 of the 128 bookmarks, 108, and adds 322: 430 edits, ending at 20
  // + 322 = 342.
  AppendRun(replace, 430, 128, 342, true);
  std::vector<Row> rows = {
      {"DELETES 30", {{"VANTREL_DEMO_DELETES", "30"}}, false, Confirm(30, 128), {}},
      {"DELETES 60", {{"VANTREL_DEMO_DELETES", "60"}}, false, Confirm(60, 128), sixty},
      {"BATCH 120", {{"VANTREL_DEMO_BATCH", "120"}}, false, {}, batch},
      {"join with replace", {}, true, Confirm(108, 128, true), replace},
  };
  // 120 edits are batches of 50, 50 and 20: two of them followed by two waits each, then the last
  // one, 2 * 3 + 1.
  ASSERT_EQ(batch.size(), 7u);
  // 430 edits are eight full batches, each followed by two waits, then one of 30.
  ASSERT_EQ(replace.size(), 8u * 3 + 1);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::unique_ptr<DemoCore> c;
    // This row starts without an account, so the join itself must create it, and must leave the
    // core locked until Unlock.
    if (r.join_replace) {
      c = Core(r.env);
      ASSERT_EQ(Join(*c, Words(24), true), DemoCore::DemoDevice());
      EXPECT_FALSE(Status(*c).unlocked);
      ASSERT_THAT(Unlock(*c), vn::testing::IsOk());
    } else {
      c = Unlocked(r.env);
    }
    if (!r.ask.status.empty()) {
      // Asked without agreement, so the core answers with the question and deletes nothing yet.
      ASSERT_NO_FATAL_FAILURE(Expect(*c, {r.ask}));
    }
    // 30 deletions fit into one batch of 50, so there is no run. The answer's counts vary slightly
    // and are checked as a range; the bookmarks end at 128 - 30 = 98.
    if (std::string(r.name) == "DELETES 30") {
      ASSERT_NO_FATAL_FAILURE(ExpectApplied(*c, 30, 98, true));
    } else {
      // Agreement is given only where a question came first.
      ASSERT_NO_FATAL_FAILURE(Expect(*c, r.run, !r.ask.status.empty()));
    }
    // Nothing is left: the next sync is a plain one.
    ASSERT_NO_FATAL_FAILURE(ExpectApplied(*c, 0, Status(*c).safari.bookmarks, false));
    EXPECT_FALSE(Status(*c).pending);
  }
}

// The edge cases, one row each: a script over a fresh core made from the row's environment.
TEST_F(DemoCoreTest, EdgeCases) {
  struct Row {
    const char* name;
    Environment env;
    // Takes the fixture and the core as arguments because the table is built before any core
    // exists; each row gets its core in the loop below.
    std::function<void(DemoCoreTest&, DemoCore&)> script;
  };
  const std::vector<Row> rows = {
      {"no account: no delay, and the devices still",
       {},
       [](DemoCoreTest& t, DemoCore& c) {
         EXPECT_FALSE(t.Status(c).account);
         // The missing account is noticed before the delay begins. The same holds below for a core
         // that is still locked.
         Result<SyncResult> r = t.SyncAtOnce(c);
         EXPECT_THAT(r, IsError(ErrCoreNoAccount));
         EXPECT_EQ(r.error().Message(), "This Mac isn't set up yet.");
         EXPECT_THAT(t.Unlock(c), IsError(ErrCoreNoAccount));
         Result<std::vector<Device>> d =
             t.Now<std::vector<Device>>([&](Done<std::vector<Device>> done) { c.Devices(std::move(done)); });
         // The three last-seen times are counted back from that clock: ten minutes, forty days
         // (January 29 to March 10) and three days.
         ASSERT_TRUE(d);
         // The fixed clock is 2026-03-10T12:00:00Z.
         EXPECT_EQ(*d, (std::vector<Device>{
                           {"Safari on this Mac", true, "2026-03-10T11:50:00Z", std::nullopt},
                           {"Chrome on Windows", false, "2026-01-29T12:00:00Z", std::nullopt},
                           {"Firefox on Linux", false, "2026-03-07T12:00:00Z", std::nullopt},
                       }));
       }},
      {"an account starts locked; any identity unlocks",
       {{"VANTREL_DEMO_ACCOUNT", "1"}},
       [](DemoCoreTest& t, DemoCore& c) {
         CoreStatus s = t.Status(c);
         EXPECT_TRUE(s.account);
         EXPECT_FALSE(s.unlocked);
         Result<SyncResult> r = t.SyncAtOnce(c);
         EXPECT_THAT(r, IsError(ErrCoreLocked));
         EXPECT_EQ(r.error().Message(), "Vantrel isn't unlocked.");
         EXPECT_THAT(t.Unlock(c), vn::testing::IsOk());
         EXPECT_TRUE(t.Status(c).unlocked);
       }},
      {"create counts words split at blanks only",
       {},
       [](DemoCoreTest& t, DemoCore& c) {
         // One word too few and one too many, so the check must be for exactly 24.
         for (int n : {23, 25}) {
           Result<JSONValue> r = t.Create(c, Words(n));
           EXPECT_THAT(r, IsError(ErrCoreFormat)) << n;
           EXPECT_EQ(r.error().Message(), "The recovery words aren't complete.");
         }
         // Only the blank separates words, so 24 words joined by line breaks count as a single
         // word; the tabs on the next line do the same.
         EXPECT_THAT(t.Create(c, Words(24, "\n")), IsError(ErrCoreFormat));
         EXPECT_THAT(t.Create(c, Words(24, "\t")), IsError(ErrCoreFormat));
         // Has no blank in it and so counts as one word, whatever its form.
         EXPECT_THAT(t.Create(c, "vantrel:v1:" + std::string(52, 'A')), IsError(ErrCoreFormat));
         EXPECT_FALSE(t.Status(c).account);
         // Blanks at the ends and runs of blanks between words don't produce empty words: this is
         // still 24.
         EXPECT_EQ(t.Create(c, "   " + Words(24, "    ") + "  "), DemoCore::DemoDevice());
         EXPECT_TRUE(t.Status(c).account);
         // Creating gives an account but doesn't unlock it; that takes a separate Unlock.
         EXPECT_FALSE(t.Status(c).unlocked);
       }},
      {"join with replace and 21 bookmarks or fewer asks about 1",
       {{"VANTREL_DEMO_ACCOUNT", "1"}, {"VANTREL_DEMO_DELETES", "110"}},
       [](DemoCoreTest& t, DemoCore& c) {
         ASSERT_THAT(t.Unlock(c), vn::testing::IsOk());
         // Deleting 110 of 128 leaves 18, which brings the core below the 21 bookmarks this case
         // is about.
         std::vector<SyncResult> run = {Confirm(110, 128)};
         ASSERT_NO_FATAL_FAILURE(t.Expect(c, run));
         run.clear();
         // Batches of 50, 50 and 10, so seven answers, the last with 18 bookmarks.
         AppendRun(run, 110, 128, 18);
         ASSERT_NO_FATAL_FAILURE(t.Expect(c, run, true));
         // Joining again on an unlocked core keeps it unlocked: the next sync runs without another
         // Unlock.
         EXPECT_TRUE(t.Join(c, Words(24), true));
         // The question is about all but 20 bookmarks, and 18 - 20 would be negative, so the count
         // is held at 1 and the question is still put.
         ASSERT_NO_FATAL_FAILURE(t.Expect(c, {Confirm(1, 18, true)}));
       }},
      {"joined without replace: nothing to confirm",
       {},
       [](DemoCoreTest& t, DemoCore& c) {
         EXPECT_TRUE(t.Join(c, Words(24), false));
         ASSERT_THAT(t.Unlock(c), vn::testing::IsOk());
         ASSERT_NO_FATAL_FAILURE(t.ExpectApplied(c, 0, 128, false));
       }},
      {"join refuses what is not 24 words",
       {},
       [](DemoCoreTest& t, DemoCore& c) {
         Result<JSONValue> r = t.Join(c, Words(12), true);
         // The same kind of bad input that Create answers with a format error is an unknown
         // account here.
         EXPECT_THAT(r, IsError(ErrCoreUnknown));
         EXPECT_EQ(r.error().Message(), "No Vantrel account uses those words.");
         EXPECT_FALSE(t.Status(c).account);
       }},
      {"locked: no pending during a run; passwords need an account",
       {{"VANTREL_DEMO_ACCOUNT", "1"}, {"VANTREL_DEMO_BATCH", "120"}, {"VANTREL_DEMO_PASSWORDS", "1"}},
       [](DemoCoreTest& t, DemoCore& c) {
         EXPECT_EQ(t.Status(c).passwords, std::optional<bool>(true));
         ASSERT_THAT(t.Unlock(c), vn::testing::IsOk());
         // The first batch of 120 leaves 70, which the status repeats as pending while the core is
         // unlocked.
         ASSERT_NO_FATAL_FAILURE(t.Expect(c, {Ok(128, 50, 70)}));
         EXPECT_EQ(t.Status(c).pending, std::optional<int64_t>(70));
         // Forgetting drops the last sync and last result, and the status no longer shows pending
         // edits or passwords.
         t.Forget(c);
         CoreStatus s = t.Status(c);
         EXPECT_FALSE(s.pending);
         EXPECT_EQ(s.passwords, std::optional<bool>(false));
         EXPECT_FALSE(s.lastSync);
         EXPECT_FALSE(s.lastResult);
         EXPECT_TRUE(t.Join(c, Words(24), false));
         EXPECT_FALSE(t.Status(c).pending);  // an account, still locked
         // Passwords read true again once an account exists: forgetting hid the setting and didn't
         // clear it.
         EXPECT_EQ(t.Status(c).passwords, std::optional<bool>(true));
       }},
      {"forget during a run: it resumes after join and unlock",
       {{"VANTREL_DEMO_ACCOUNT", "1"}, {"VANTREL_DEMO_BATCH", "120"}},
       [](DemoCoreTest& t, DemoCore& c) {
         ASSERT_THAT(t.Unlock(c), vn::testing::IsOk());
         // Leaves the run between its two waits, a point where a restart, a skipped step and a
         // proper resumption would each give different answers.
         ASSERT_NO_FATAL_FAILURE(t.Expect(c, {Ok(128, 50, 70), Waiting(128, 70)}));
         t.Forget(c);
         // The refused syncs here and after the join don't use up a step of the run.
         EXPECT_THAT(t.SyncAtOnce(c), IsError(ErrCoreNoAccount));
         EXPECT_TRUE(t.Join(c, Words(24), false));
         EXPECT_THAT(t.SyncAtOnce(c), IsError(ErrCoreLocked));
         ASSERT_THAT(t.Unlock(c), vn::testing::IsOk());
         // The second wait is still owed, then the remaining 70 edits follow as 50, two waits and
         // 20, ending at 128 + 12 = 140.
         std::vector<SyncResult> rest = {Waiting(128, 70)};
         AppendRun(rest, 70, 128, 140);
         ASSERT_NO_FATAL_FAILURE(t.Expect(c, rest));
       }},
      {"iCloud busy twice, then syncs",
       {{"VANTREL_DEMO_ACCOUNT", "1"}, {"VANTREL_DEMO_ICLOUD_BUSY", "2"}},
       [](DemoCoreTest& t, DemoCore& c) {
         ASSERT_THAT(t.Unlock(c), vn::testing::IsOk());
         for (int i = 0; i < 2; i++) {
           // The status reads busy while the countdown is above zero, and each sync that gets that
           // far takes one off. With 2, two syncs fail and the third runs.
           EXPECT_EQ(t.Status(c).safari.iCloudState, std::optional<std::string>("busy"));
           Result<SyncResult> r = t.Sync(c);
           EXPECT_THAT(r, IsError(ErrCoreICloudBusy));
           EXPECT_EQ(r.error().Message(),
                     "Safari is still setting up iCloud Bookmarks. Vantrel will continue when it's finished.");
           // A failed sync leaves no sync time behind.
           EXPECT_FALSE(t.Status(c).lastSync);
         }
         EXPECT_EQ(t.Status(c).safari.iCloudState, std::optional<std::string>("ok"));
         ASSERT_NO_FATAL_FAILURE(t.ExpectApplied(c, 0, 128, false));
         // The time comes from the fixed clock. Advancing the scheduler through three sync delays
         // hasn't moved it.
         EXPECT_EQ(t.Status(c).lastSync, std::optional<std::string>("2026-03-10T12:00:00Z"));
       }},
      {"no access: unreadable until a folder is chosen, and again after the next sync",
       {{"VANTREL_DEMO_ACCOUNT", "1"}, {"VANTREL_DEMO_FAIL", "no-access"}},
       [](DemoCoreTest& t, DemoCore& c) {
         ASSERT_THAT(t.Unlock(c), vn::testing::IsOk());
         // The scripted failure doesn't show in the status until a sync has run into it.
         EXPECT_TRUE(t.Status(c).safari.readable);
         EXPECT_THAT(t.Sync(c), IsError(ErrCoreNoAccess));
         EXPECT_FALSE(t.Status(c).safari.readable);
         Result<SafariPathResult> p = t.Now<SafariPathResult>(
             [&](Done<SafariPathResult> d) { c.SetSafariPath("/Volumes/Other/Safari", std::move(d)); });
         ASSERT_TRUE(p);
         EXPECT_TRUE(p->ok && p->readable && p->iCloud);
         // Choosing a folder makes Safari readable again, but the scripted failure stays, so the
         // next sync closes it once more.
         EXPECT_TRUE(t.Status(c).safari.readable);
         EXPECT_EQ(t.Status(c).safari.path, "/Volumes/Other/Safari");
         EXPECT_THAT(t.Sync(c), IsError(ErrCoreNoAccess));
         EXPECT_FALSE(t.Status(c).safari.readable);
       }},
      {"rejected: syncs run, set-up is refused, passwords still turn on",
       {{"VANTREL_DEMO_ACCOUNT", "1"}, {"VANTREL_DEMO_FAIL", "rejected"}},
       [](DemoCoreTest& t, DemoCore& c) {
         ASSERT_THAT(t.Unlock(c), vn::testing::IsOk());
         ASSERT_NO_FATAL_FAILURE(t.ExpectApplied(c, 0, 128, false));
         // The address is read from the build information, so the expected text follows the build
         // and isn't fixed here.
         const std::string mailbox = AppInfoOf(BuildInfo()).Get(info_key::kSupportMail).value();
         const std::string refusal =
             "Vantrel's server didn't accept this set-up request (pow). Make sure Vantrel for Mac is up to date; if "
             "this keeps happening, contact " +
             mailbox + ".";
         EXPECT_EQ(DemoCore::SetupRefusal(), refusal);
         // Both ways of setting up must be refused with the same kind and the same text.
         for (bool join : {false, true}) {
           Result<JSONValue> r = join ? t.Join(c, Words(24), true) : t.Create(c, Words(24));
           EXPECT_THAT(r, IsError(ErrCoreRejected));
           EXPECT_EQ(r.error().Message(), refusal);
         }
         EXPECT_EQ(t.TurnOn(c, Words(24)), DemoCore::DemoDevice());
         EXPECT_EQ(t.Status(c).passwords, std::optional<bool>(true));
       }},
      {"a failure naming no kind, and counts with more than digits, are nothing",
       {{"VANTREL_DEMO_ACCOUNT", "1"},
        {"VANTREL_DEMO_FAIL", "Locked"},
        {"VANTREL_DEMO_DELETES", "30x"},
        {"VANTREL_DEMO_BATCH", " 120"}},
       [](DemoCoreTest& t, DemoCore& c) {
         // The failure name is matched exactly, capitals included, and a count with a stray letter
         // or blank is zero, so all that remains is a plain sync.
         ASSERT_THAT(t.Unlock(c), vn::testing::IsOk());
         ASSERT_NO_FATAL_FAILURE(t.ExpectApplied(c, 0, 128, false));
       }},
      {"batch before deletes: the confirmation comes after the run",
       {{"VANTREL_DEMO_ACCOUNT", "1"}, {"VANTREL_DEMO_BATCH", "60"}, {"VANTREL_DEMO_DELETES", "30"}},
       [](DemoCoreTest& t, DemoCore& c) {
         ASSERT_THAT(t.Unlock(c), vn::testing::IsOk());
         std::vector<SyncResult> run;
         // 60 edits give 50, two waits and the last 10, ending at 140; only the sync after that
         // asks about the deletions.
         AppendRun(run, 60, 128, 140);
         run.push_back(Confirm(30, 140));
         ASSERT_NO_FATAL_FAILURE(t.Expect(c, run));
         // The deletions start from the count after the batch: 140 - 30 = 110.
         ASSERT_NO_FATAL_FAILURE(t.ExpectApplied(c, 30, 110, true));
       }},
      {"agreement with nothing pending is a plain sync",
       {{"VANTREL_DEMO_ACCOUNT", "1"}},
       [](DemoCoreTest& t, DemoCore& c) {
         ASSERT_THAT(t.Unlock(c), vn::testing::IsOk());
         ASSERT_NO_FATAL_FAILURE(t.ExpectApplied(c, 0, 128, true));
       }},
      {"Safari off shows in the status until a folder is chosen",
       {{"VANTREL_DEMO_ACCOUNT", "1"}},
       [](DemoCoreTest& t, DemoCore& c) {
         EXPECT_FALSE(t.Status(c).safari.off);
         EXPECT_TRUE((t.Now<void>([&](Done<void> d) { c.SetSafariOff(true, std::move(d)); })));
         EXPECT_EQ(t.Status(c).safari.off, std::optional<bool>(true));
         EXPECT_TRUE((t.Now<void>([&](Done<void> d) { c.SetSafariOff(false, std::move(d)); })));
         // The field is unset again, not set to false: an optional holding false would pass as
         // true in this check.
         EXPECT_FALSE(t.Status(c).safari.off);
         EXPECT_TRUE((t.Now<void>([&](Done<void> d) { c.SetSafariOff(true, std::move(d)); })));
         // Choosing a folder also ends the off state, without a separate call to SetSafariOff.
         EXPECT_TRUE(t.Now<SafariPathResult>(
             [&](Done<SafariPathResult> d) { c.SetSafariPath(std::string(kHome) + "/Library/Safari", std::move(d)); }));
         EXPECT_FALSE(t.Status(c).safari.off);
       }},
      {"passwords: turned on with 24 words only, off again; finishing is never pending",
       {{"VANTREL_DEMO_ACCOUNT", "1"}},
       [](DemoCoreTest& t, DemoCore& c) {
         Result<JSONValue> r = t.TurnOn(c, "vantrel:v1:" + std::string(52, 'A'));
         // The other form of secret is refused here as unknown, while Create refuses it as a
         // format error.
         EXPECT_THAT(r, IsError(ErrCoreUnknown));
         EXPECT_EQ(r.error().Message(), "Those aren't valid Vantrel recovery words. Check each word and try again.");
         EXPECT_EQ(t.Status(c).passwords, std::optional<bool>(false));
         EXPECT_EQ(t.TurnOn(c, Words(24)), DemoCore::DemoDevice());
         EXPECT_EQ(t.Status(c).passwords, std::optional<bool>(true));
         Result<bool> finishing = t.Now<bool>([&](Done<bool> d) { c.FinishTurnOn(std::move(d)); });
         ASSERT_TRUE(finishing);
         // The call itself succeeds; false is its answer, meaning there was nothing left to
         // finish.
         EXPECT_FALSE(*finishing);
         EXPECT_TRUE((t.Now<void>([&](Done<void> d) { c.TurnOffPasswords(std::move(d)); })));
         EXPECT_EQ(t.Status(c).passwords, std::optional<bool>(false));
         EXPECT_EQ(t.Now<std::string>([&](Done<std::string> d) { c.Version(std::move(d)); }), std::string("demo"));
       }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::unique_ptr<DemoCore> c = Core(r.env);
    r.script(*this, *c);
    // A script must not leave a call waiting, or its callback could outlive the locals it writes
    // to.
    EXPECT_EQ(c->delayed(), 0u);
  }
}

// The status of a fresh core, field by field.
TEST_F(DemoCoreTest, FreshStatus) {
  std::unique_ptr<DemoCore> c = Core();
  // The whole record is compared, so fields not set below, such as account, unlocked, pending and
  // lastResult, must still have their defaults.
  CoreStatus want;
  want.safari.path = std::string(kHome) + "/Library/Safari";
  want.safari.readable = true;
  want.safari.iCloud = true;
  want.safari.bookmarks = 128;
  want.safari.iCloudState = "ok";
  want.passwords = false;
  EXPECT_EQ(Status(*c), want);
}

// Every kind VANTREL_DEMO_FAIL can name: what each sync then throws, and that it keeps failing.
TEST_F(DemoCoreTest, Failures) {
  struct Row {
    const char* raw;
    const Sentinel& kind;
    const char* message;
  };
  // Kinds without wording of their own share this text. That includes no-account and locked, whose
  // real refusals, checked in the edge cases, have other messages.
  const char* kDemo = "Something went wrong (demo).";
  const std::vector<Row> rows = {
      {"no-access", ErrCoreNoAccess, "Vantrel can't open Safari's bookmarks."},
      {"no-account", ErrCoreNoAccount, kDemo},
      {"locked", ErrCoreLocked, kDemo},
      {"network", ErrCoreNetwork, "Can't reach Vantrel's server. Check your internet connection."},
      {"conflict", ErrCoreConflict,
       "Safari was changing its bookmarks at the same time. Vantrel will try again shortly."},
      {"format", ErrCoreFormat,
       "Safari's bookmarks file has a layout Vantrel doesn't recognise, so Vantrel stopped without changing it."},
      {"server", ErrCoreServer, "Vantrel's server had a problem. Vantrel will try again shortly."},
      {"removed", ErrCoreRemoved, "This Mac was removed from your Vantrel account."},
      {"icloud-busy", ErrCoreICloudBusy, kDemo},
      {"limit", ErrCoreLimit, kDemo},
      {"deleted", ErrCoreDeleted, kDemo},
      {"transport", ErrCoreTransport, kDemo},
      {"unknown", ErrCoreUnknown, kDemo},
  };
  // Thirteen rows and "rejected" make fourteen. A kind added to CoreError fails here until it gets
  // a row.
  ASSERT_EQ(rows.size() + 1, CoreError::kKinds);  // and "rejected", in the edge cases
  for (const Row& r : rows) {
    SCOPED_TRACE(r.raw);
    // Deletions and a busy iCloud are set along with the failure, so the checks below can show
    // which of the three a sync looks at first.
    std::unique_ptr<DemoCore> c =
        Unlocked({{"VANTREL_DEMO_FAIL", r.raw}, {"VANTREL_DEMO_DELETES", "30"}, {"VANTREL_DEMO_ICLOUD_BUSY", "1"}});
    // Sync waits out the full delay, so even a scripted "locked" comes late, unlike the refusal of
    // a core that really is locked. The second round shows that the failure doesn't wear off.
    for (int i = 0; i < 2; i++) {
      Result<SyncResult> got = Sync(*c);
      EXPECT_THAT(got, IsError(r.kind));
      EXPECT_EQ(got.error().Message(), r.message);
    }
    // The failure comes first: the countdown, the deletions and the last result stay.
    CoreStatus s = Status(*c);
    // The countdown was 1, so a single sync reaching it would have turned this to "ok".
    EXPECT_EQ(s.safari.iCloudState, std::optional<std::string>("busy"));
    EXPECT_FALSE(s.lastResult);
    EXPECT_FALSE(s.lastSync);
    EXPECT_EQ(s.safari.bookmarks, 128);
    // Set-up and passwords are not its business.
    EXPECT_TRUE(Create(*c, Words(24)));
  }
}

// The environment as read: counts, the failure kind, and the two flags.
TEST_F(DemoCoreTest, Environment) {
  struct Count {
    std::optional<std::string> text;
    int64_t value;
  };
  // A count is an optional sign and ASCII digits, nothing before or after, with a value from 0 to
  // 1,000,000,000. Anything else is 0: too large a number isn't cut down to the limit but dropped.
  const std::vector<Count> counts = {
      {std::nullopt, 0},
      {"5", 5},
      {"+5", 5},
      {"0005", 5},
      {"5x", 0},
      {" 5", 0},
      {"5 ", 0},
      {"", 0},
      {"abc", 0},
      {"+", 0},
      {"-", 0},
      {"+-5", 0},
      {"-0", 0},
      {"-3", 0},                    // negative counts as nothing
      {"99999999999999999999", 0},  // beyond 64 bits
      {"1000000000", 1'000'000'000},
      {"1000000001", 0},  // above a billion
      {"9223372036854775807", 0},
      {std::string(65536, '9'), 0},
      {"\xd9\xa5", 0},  // a digit, but not an ASCII one
  };
  for (const Count& c : counts) {
    // The text is cut to 24 characters so that the row of 65536 digits can't flood a failure
    // message.
    EXPECT_EQ(DemoCore::CountOf(c.text), c.value) << (c.text ? c.text->substr(0, 24) : "(unset)");
  }

  // Through the core: what the first syncs answer with each count of deletions.
  struct Row {
    const char* name;
    Environment env;
    // Unset where the count is read as nothing and the first sync is therefore a plain one.
    std::optional<int64_t> confirm;  // the first sync asks about this many
    bool account;
    bool passwords;
  };
  const std::vector<Row> rows = {
      {"+5", {{"VANTREL_DEMO_DELETES", "+5"}}, 5, true, false},
      {"-3", {{"VANTREL_DEMO_DELETES", "-3"}}, std::nullopt, true, false},
      {"1000000001", {{"VANTREL_DEMO_DELETES", "1000000001"}}, std::nullopt, true, false},
      {"1000000000", {{"VANTREL_DEMO_DELETES", "1000000000"}}, 1'000'000'000, true, false},
      {"flags exactly 1", {{"VANTREL_DEMO_PASSWORDS", "1"}}, std::nullopt, true, true},
      {"flags not 1", {{"VANTREL_DEMO_PASSWORDS", "true"}}, std::nullopt, true, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::unique_ptr<DemoCore> c = Unlocked(r.env);
    EXPECT_EQ(Status(*c).passwords, std::optional<bool>(r.passwords));
    if (r.confirm) {
      // The question gives the number as configured, even a billion against 128 bookmarks; the
      // limit at zero applies when the deletions are carried out.
      ASSERT_NO_FATAL_FAILURE(Expect(*c, {Confirm(*r.confirm, 128)}));
    } else {
      ASSERT_NO_FATAL_FAILURE(ExpectApplied(*c, 0, 128, false));
    }
  }
  // The account flag, like the passwords flag above, is on for exactly "1"; near misses count as
  // off.
  for (const char* account : {"true", "01", "1 ", "", "yes"}) {
    EXPECT_FALSE(Status(*Core({{"VANTREL_DEMO_ACCOUNT", account}})).account) << account;
  }

  // Read once: a later change of the map the core was made from does nothing.
  Environment env = {{"VANTREL_DEMO_ACCOUNT", "1"}};
  // Built directly and not through Core, which would add a HOME and work on its own copy of the
  // map.
  auto c = std::make_unique<DemoCore>(env, clock, scheduler, random);
  env["VANTREL_DEMO_ACCOUNT"] = "0";
  EXPECT_TRUE(Status(*c).account);
  // Without HOME the path is the fixed ending with nothing in front of it.
  EXPECT_EQ(Status(*c).safari.path, "/Library/Safari");  // no HOME
}

// Deletions above the bookmark count end the run at 0 bookmarks, never below, and the answers
// never report a negative count.
TEST_F(DemoCoreTest, DeletionsBeyondTheBookmarksStopAtZero) {
  std::unique_ptr<DemoCore> c = Unlocked({{"VANTREL_DEMO_DELETES", "200"}});
  ASSERT_NO_FATAL_FAILURE(Expect(*c, {Confirm(200, 128)}));
  std::vector<SyncResult> run;
  // Four batches of 50, ten answers. The reported changes add up to 200 although only 128
  // bookmarks were there, and the final count is 0, not -72.
  AppendRun(run, 200, 128, 0);
  ASSERT_NO_FATAL_FAILURE(Expect(*c, run, true));
  EXPECT_EQ(Status(*c).safari.bookmarks, 0);

  // Joining with replace then asks about 1, and the replacement brings the account's 342.
  ASSERT_TRUE(Join(*c, Words(24), true));
  // None of 0 bookmarks can be deleted, but the question is still put, with the least count of 1.
  ASSERT_NO_FATAL_FAILURE(Expect(*c, {Confirm(1, 0, true)}));
  run.clear();
  // The one deletion asked about and the 322 additions make 323 edits, six batches of 50 and one
  // of 23. The end is 342 here too, whatever the starting count.
  AppendRun(run, 323, 0, 342, true);
  ASSERT_NO_FATAL_FAILURE(Expect(*c, run, true));

  // A batch of ten is written at once and adds its twelve.
  std::unique_ptr<DemoCore> d = Unlocked({{"VANTREL_DEMO_BATCH", "10"}});
  // Ten edits fit in one batch, so there are no waits and the first answer is also the last: 128 +
  // 12 = 140.
  ASSERT_NO_FATAL_FAILURE(Expect(*d, {Ok(140, 10)}));
}

// What the 24 words are made of: each pick is one byte of the random source, below 243 (a
// multiple of 27), taken modulo 27; so a word may come again.
TEST_F(DemoCoreTest, NewSecretPicksEachWordOnItsOwn) {
  Bytes bytes;
  bytes.push_back(243);                                                        // refused: would favour the first words
  bytes.push_back(255);                                                        // refused
  for (int i = 0; i < 23; i++) bytes.push_back(static_cast<uint8_t>(i + 27));  // words 0..22
  // 26 modulo 27 is the last place in the pool, which together with 0 to 22 above reaches both
  // ends of it.
  bytes.push_back(26);
  FixedRandom fixed(bytes);
  Environment env;
  // Made directly so that this core draws from the prepared bytes and not from the fixture's
  // seeded source.
  DemoCore c(env, clock, scheduler, fixed);
  Result<NewSecret> s = Now<NewSecret>([&](Done<NewSecret> d) { c.NewSecret(std::move(d)); });
  ASSERT_TRUE(s);
  ASSERT_EQ(s->words.size(), 24u);
  for (size_t i = 0; i < 23; i++) EXPECT_EQ(s->words[i], DemoCore::kWordPool[i]);
  EXPECT_EQ(s->words[23], "jungle");
  EXPECT_FALSE(s->kit);
  // All 26 bytes were used: two refused and 24 picked. A refused byte costs one more draw and
  // isn't replaced by some other value.
  EXPECT_EQ(fixed.Remaining(), 0u);

  // Twenty-four times the byte 7 gives the pool's eighth word each time, so repeats aren't
  // filtered out.
  FixedRandom same(Bytes(24, 7));
  DemoCore c2(env, clock, scheduler, same);
  s = Now<NewSecret>([&](Done<NewSecret> d) { c2.NewSecret(std::move(d)); });
  ASSERT_TRUE(s);
  EXPECT_EQ(s->words, std::vector<std::string>(24, "willow"));

  // From the seeded source: every word from the pool.
  std::unique_ptr<DemoCore> seeded = Core();
  s = Now<NewSecret>([&](Done<NewSecret> d) { seeded->NewSecret(std::move(d)); });
  ASSERT_TRUE(s);
  for (const std::string& w : s->words) {
    EXPECT_NE(std::find(DemoCore::kWordPool.begin(), DemoCore::kWordPool.end(), w), DemoCore::kWordPool.end()) << w;
  }
}

// What runs inside a delay: a status sees the state before the sync; Stop ends what waits with
// ErrCanceled and changes nothing; a sync whose account went during its delay still answers.
TEST_F(DemoCoreTest, Interleaving) {
  {
    SCOPED_TRACE("status during a sync");
    std::unique_ptr<DemoCore> c = Unlocked({{"VANTREL_DEMO_DELETES", "30"}});
    ASSERT_NO_FATAL_FAILURE(Expect(*c, {Confirm(30, 128)}));
    std::optional<Result<SyncResult>> got;
    // Called directly because the Sync helper would run through the whole delay, and this test has
    // to look inside it.
    c->Sync(true, [&](Result<SyncResult> r) { got = std::move(r); });
    scheduler->Advance(DemoCore::kSyncDelay / 2);
    CoreStatus during = Status(*c);
    EXPECT_EQ(during.safari.bookmarks, 128);
    // Still the earlier question: an answer is stored when the delay ends, not when the call is
    // made.
    EXPECT_EQ(during.lastResult, std::optional<SyncResult>(Confirm(30, 128)));
    // A confirmation changes nothing and so doesn't count as a sync.
    EXPECT_FALSE(during.lastSync);
    EXPECT_FALSE(got);
    scheduler->Advance(DemoCore::kSyncDelay / 2);
    ASSERT_TRUE(got && *got);
    // The agreed deletions are applied at the end of the delay, 128 - 30 = 98, and the status
    // shows them from then on.
    EXPECT_EQ((*got)->bookmarks, 98);
    EXPECT_EQ(Status(*c).safari.bookmarks, 98);
  }
  {
    SCOPED_TRACE("Stop during create, join, turning passwords on and a sync");
    std::unique_ptr<DemoCore> c = Unlocked({{"VANTREL_DEMO_DELETES", "30"}});
    // Starts from no account, so an account appearing later would show that one of the stopped
    // calls had taken effect.
    Forget(*c);
    ASSERT_THAT(Unlock(*c), IsError(ErrCoreNoAccount));
    std::vector<std::string> order;
    std::optional<Result<JSONValue>> created, joined, turned;
    c->Create(Words(24), [&](Result<JSONValue> r) {
      order.push_back("create");
      created = std::move(r);
    });
    c->Join(Words(24), true, [&](Result<JSONValue> r) {
      order.push_back("join");
      joined = std::move(r);
    });
    c->TurnOnPasswords(Words(24), [&](Result<JSONValue> r) {
      order.push_back("turnOn");
      turned = std::move(r);
    });
    // The calls wait side by side, and turning passwords on isn't refused at once for want of an
    // account.
    EXPECT_EQ(c->delayed(), 3u);
    const CoreStatus before = Status(*c);
    scheduler->Advance(DemoCore::kCreateDelay / 2);
    bool stopped = false;
    // The three answers and the stop callback come inside this call: the scheduler isn't moved
    // between here and the checks.
    c->Stop([&] { stopped = true; });
    EXPECT_TRUE(stopped);
    EXPECT_EQ(order.size(), 3u);
    for (auto* r : {&created, &joined, &turned}) {
      ASSERT_TRUE(r->has_value());
      EXPECT_THAT(**r, IsError(ErrCanceled));
    }
    // Compared with a snapshot taken while the calls were waiting, so neither making them nor
    // stopping them may leave a trace.
    EXPECT_EQ(Status(*c), before);
    EXPECT_FALSE(Status(*c).account);
    EXPECT_EQ(c->delayed(), 0u);
    // The timers must be gone as well, not just without effect; a timer left behind would fire
    // when time moves on below.
    EXPECT_EQ(scheduler->pending(), 0u);
    scheduler->Advance(std::chrono::seconds(5));
    EXPECT_EQ(order.size(), 3u);  // nothing answers twice

    // With nothing waiting, Stop does nothing; the core goes on answering.
    c->Stop([&] { stopped = true; });
    EXPECT_EQ(Status(*c), before);
    // Stop isn't final: the same core accepts new calls afterwards.
    ASSERT_TRUE(Join(*c, Words(24), false));
    ASSERT_THAT(Unlock(*c), vn::testing::IsOk());
    std::optional<Result<SyncResult>> synced;
    c->Sync(false, [&](Result<SyncResult> r) { synced = std::move(r); });
    c->Stop([] {});
    ASSERT_TRUE(synced);
    EXPECT_THAT(*synced, IsError(ErrCanceled));
    EXPECT_EQ(Status(*c).lastResult, std::nullopt);  // the confirmation was never asked
    // The cancelled sync didn't use up the question, and the scripted deletions survived the
    // earlier Forget, so the next sync asks about 30.
    ASSERT_NO_FATAL_FAILURE(Expect(*c, {Confirm(30, 128)}));
  }
  {
    SCOPED_TRACE("forget during a sync");
    std::unique_ptr<DemoCore> c = Unlocked({{"VANTREL_DEMO_BATCH", "60"}});
    std::optional<Result<SyncResult>> got;
    c->Sync(false, [&](Result<SyncResult> r) { got = std::move(r); });
    // The account check is made when a sync is called, so an account that goes during the delay
    // doesn't stop the sync.
    Forget(*c);
    scheduler->Advance(DemoCore::kSyncDelay);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, Ok(128, 50, 10));
    CoreStatus s = Status(*c);
    EXPECT_FALSE(s.account);
    EXPECT_FALSE(s.pending);  // locked
    // The result is stored after Forget had cleared it, so a core without an account can show a
    // last result.
    EXPECT_EQ(s.lastResult, std::optional<SyncResult>(Ok(128, 50, 10)));
  }
  {
    SCOPED_TRACE("a core that goes while a sync waits");
    std::unique_ptr<DemoCore> c = Unlocked({});
    std::optional<Result<SyncResult>> got;
    c->Sync(false, [&](Result<SyncResult> r) { got = std::move(r); });
    // Done by hand while `got` is still alive: it is declared after the core and would be
    // destroyed first at the end of the scope, and the core answers its waiting calls as it goes.
    c.reset();
    ASSERT_TRUE(got);
    EXPECT_THAT(*got, IsError(ErrCanceled));
    // A timer left behind would fire into a core that no longer exists.
    EXPECT_EQ(scheduler->pending(), 0u);
  }
}

// Refused calls change nothing; odd variables break nothing; ten thousand status calls during
// one sync are each answered once, in order, and do not disturb it.
TEST_F(DemoCoreTest, BadInput) {
  const std::string digits(65536, '7');
  // Each text goes into all six variables at once. None is exactly "1", none names a failure, and
  // each is zero as a count: too large, a signed zero, or a sign alone.
  for (const std::string& v : {digits, std::string("-0"), std::string("+")}) {
    SCOPED_TRACE(v.substr(0, 8));
    Environment env;
    for (const char* name : {"VANTREL_DEMO_ACCOUNT", "VANTREL_DEMO_DELETES", "VANTREL_DEMO_FAIL", "VANTREL_DEMO_BATCH",
                             "VANTREL_DEMO_ICLOUD_BUSY", "VANTREL_DEMO_PASSWORDS"}) {
      env[name] = v;
    }
    std::unique_ptr<DemoCore> c = Core(env);
    CoreStatus s = Status(*c);
    EXPECT_FALSE(s.account);
    EXPECT_EQ(s.safari.iCloudState, std::optional<std::string>("ok"));
    // With no account from the environment, the core must still be usable by joining and
    // unlocking.
    ASSERT_TRUE(Join(*c, Words(24), false));
    ASSERT_THAT(Unlock(*c), vn::testing::IsOk());
    ASSERT_NO_FATAL_FAILURE(ExpectApplied(*c, 0, 128, false));
  }

  std::unique_ptr<DemoCore> c = Unlocked({{"VANTREL_DEMO_DELETES", "30"}});
  const CoreStatus before = Status(*c);
  struct Refused {
    const char* name;
    std::function<Error()> call;
  };
  const std::vector<Refused> refused = {
      {"create with 23 words", [&] { return Create(*c, Words(23)).error(); }},
      {"join with 25 words", [&] { return Join(*c, Words(25), true).error(); }},
      {"turn on with a line break", [&] { return TurnOn(*c, Words(24, "\n")).error(); }},
  };
  for (const Refused& r : refused) {
    EXPECT_TRUE(r.call()) << r.name;
    // The refused calls ran through their full delays, so this also shows that the passage of time
    // alone changes nothing.
    EXPECT_EQ(Status(*c), before) << r.name;
  }

  std::vector<int> answered;
  std::optional<Result<SyncResult>> got;
  c->Sync(false, [&](Result<SyncResult> r) { got = std::move(r); });
  for (int i = 0; i < 10000; i++) {
    // Takes `i` by value, so the recorded order is the order of the answers. An answer that fails
    // or shows another bookmark count isn't recorded and makes the size check below fail.
    c->Status([&answered, i](Result<CoreStatus> s) {
      if (s && s->safari.bookmarks == 128) answered.push_back(i);
    });
  }
  ASSERT_EQ(answered.size(), 10000u);
  for (int i = 0; i < 10000; i++) ASSERT_EQ(answered[static_cast<size_t>(i)], i);
  // Status calls answer without moving the scheduler, so the sync is still at the start of its
  // delay.
  EXPECT_FALSE(got);
  scheduler->Advance(DemoCore::kSyncDelay);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, Confirm(30, 128));
}

// ---- the real app model on the demo core -------------------------------------------------

// Forwards to the demo core and notes each sync's outcome and each unlock.
class Recorder final : public CoreAPI {
 public:
  explicit Recorder(std::shared_ptr<CoreAPI> inner) : inner_(std::move(inner)) {}
  // Null if the wrapped core isn't a DemoCore. Until uses this to see through the recorder to the
  // count of delayed calls.
  DemoCore* demo() const { return dynamic_cast<DemoCore*>(inner_.get()); }
  // Syncs are noted when they are answered and unlocks when they are asked for, so the list reads
  // in the order the model went through them.
  std::vector<std::string> seen;
  void Version(Done<std::string> d) override { inner_->Version(std::move(d)); }
  void Status(Done<CoreStatus> d) override { inner_->Status(std::move(d)); }
  void NewSecret(Done<app::NewSecret> d) override { inner_->NewSecret(std::move(d)); }
  void Create(std::string s, Done<JSONValue> d) override { inner_->Create(std::move(s), std::move(d)); }
  void Join(std::string s, bool r, Done<JSONValue> d) override { inner_->Join(std::move(s), r, std::move(d)); }
  void Unlock(JSONValue device, Done<void> d) override {
    seen.push_back("unlock");
    inner_->Unlock(std::move(device), std::move(d));
  }
  void Forget(Done<void> d) override { inner_->Forget(std::move(d)); }
  void SetSafariPath(std::string p, Done<SafariPathResult> d) override {
    inner_->SetSafariPath(std::move(p), std::move(d));
  }
  void SetSafariOff(bool off, Done<void> d) override { inner_->SetSafariOff(off, std::move(d)); }
  void Sync(bool confirm, Done<SyncResult> d) override {
    // Notes the outcome before passing it on, so a retry made from the answer is listed after it.
    // The wrapper holds a bare `this`, so the recorder must live until the inner core has
    // answered.
    inner_->Sync(confirm, [this, d = std::move(d)](Result<SyncResult> r) mutable {
      if (r) {
        seen.push_back("sync: " + r->status);
      } else {
        // An error that isn't a CoreError has no kind to name and is noted as "other".
        const CoreError* e = As<CoreError>(r.error());
        seen.push_back("sync: " + std::string(e ? CoreError::RawValue(e->kind) : "other"));
      }
      d(std::move(r));
    });
  }
  void Devices(Done<std::vector<Device>> d) override { inner_->Devices(std::move(d)); }
  void TurnOnPasswords(std::string s, Done<JSONValue> d) override {
    inner_->TurnOnPasswords(std::move(s), std::move(d));
  }
  void FinishTurnOn(Done<bool> d) override { inner_->FinishTurnOn(std::move(d)); }
  void TurnOffPasswords(Done<void> d) override { inner_->TurnOffPasswords(std::move(d)); }
  void Stop(std::move_only_function<void()> d) override { inner_->Stop(std::move(d)); }

 private:
  std::shared_ptr<CoreAPI> inner_;
};

// Drives the model's tasks, its store's thread and the fake scheduler together, which the helpers
// for a bare core don't do.
class DemoModelTest : public DemoCoreTest {
 protected:
  // Turns the main executor until `done` holds. The fake time moves only while the demo core
  // waits out a delay (by its longest delay), or, with `idle`, by that much while nothing else
  // runs; never while the model waits for its store's thread, so no timer fires early.
  template <class Pred>
  bool Until(AppModel& m, Pred done, Duration idle = Duration{0}) {
    // The limit is real time, because fake time may stand still while the store's thread works.
    // Without it a condition that never holds would hang the test.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      const size_t ran = MainExecutor::Shared()->RunPending();
      QCoreApplication::processEvents();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      // Looked up on every turn, because a test may replace the model's core while it runs.
      DemoCore* demo = dynamic_cast<DemoCore*>(m.core.get());
      if (demo == nullptr) {
        if (auto* r = dynamic_cast<Recorder*>(m.core.get())) demo = r->demo();
      }
      // Counts as work in progress even during a sync; the idle step below is for the gaps between
      // syncs.
      if (demo != nullptr && demo->delayed() > 0) {
        scheduler->Advance(DemoCore::kSyncDelay);
      } else if (idle > Duration{0} && ran == 0 && !m.syncing.get()) {
        scheduler->Advance(idle);
      } else {
        // Leaves real time for the store's thread, whose result arrives through the main executor
        // on a later turn.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  }
  // The model's end: Stop, then the answers Stop gave to calls still in their delay reach the
  // model's tasks while it still exists.
  void End(std::unique_ptr<AppModel>& m) {
    m->Stop();
    // Handling one answer can queue further work, so one round might not be enough.
    for (int i = 0; i < 3; i++) {
      MainExecutor::Shared()->RunPending();
      QCoreApplication::processEvents();
    }
    m.reset();
  }
  // Holds only after a sync that gave an answer: a failing one leaves lastResult unset, so tests
  // of failures wait for the problem or the busy notice instead.
  bool Settled(AppModel& m) { return !m.syncing.get() && m.status.get() && m.status.get()->lastResult; }
};

// With an account, start-up unlocks with the demo identity and the first sync answers "ok".
TEST_F(DemoModelTest, StartsUnlockedAndSyncs) {
  auto model = Make(Environment{{"VANTREL_DEMO_ACCOUNT", "1"}, {"HOME", std::string(kHome)}});
  model->Start(true);
  ASSERT_TRUE(Until(*model, [&] { return model->phase.get() == Phase::kReady && Settled(*model); }));
  Result<std::optional<JSONValue>> stored = model->store->Load();
  ASSERT_TRUE(stored);
  // Start-up also has to store the identity, not just use it, since a later unlock reads it from
  // there.
  EXPECT_EQ(*stored, std::optional<JSONValue>(DemoCore::DemoDevice()));
  const CoreStatus& s = *model->status.get();
  EXPECT_TRUE(s.unlocked);
  EXPECT_EQ(s.lastResult->status, "ok");
  EXPECT_EQ(s.safari.path, std::string(kHome) + "/Library/Safari");
  EXPECT_FALSE(model->problem.get());
  EXPECT_EQ(model->bookmarksLine(), std::optional<std::string>("128 bookmarks"));
  // Checks just the beginning, so the test doesn't depend on how the rest of the line words the
  // time.
  EXPECT_TRUE(model->statusLine().starts_with("Synced ")) << model->statusLine();
  End(model);
}

// After create the core is still locked: the first sync fails locked, and the model unlocks
// with the stored identity and tries once more.
TEST_F(DemoModelTest, CreatedThenUnlockedByTheFirstSync) {
  auto model = Make();
  model->Start(true);
  ASSERT_TRUE(Until(*model, [&] { return model->phase.get() == Phase::kSetup; }));
  std::shared_ptr<CoreAPI> demo = model->core;
  auto recorder = std::make_shared<Recorder>(demo);
  // Put in place once start-up has reached set-up, so the list holds only what follows from
  // FinishSetup.
  model->core = recorder;
  // Goes straight to the demo core, and the helper moves the shared scheduler through the create
  // delay.
  Result<JSONValue> created = Create(dynamic_cast<DemoCore&>(*demo), Words(24));
  ASSERT_TRUE(created);
  // Save gives an Error, so false is success. The identity must be stored before FinishSetup, as
  // the model needs it to unlock.
  ASSERT_FALSE(model->store->Save(*created));
  model->FinishSetup();
  ASSERT_TRUE(Until(*model, [&] { return Settled(*model); }));
  // The exact list also rules out a second unlock or a further sync.
  EXPECT_EQ(recorder->seen, (std::vector<std::string>{"sync: locked", "unlock", "sync: ok"}));
  EXPECT_TRUE(model->status.get()->unlocked);
  EXPECT_FALSE(model->problem.get());
  End(model);
}

// Scripted scenarios through the model: the deletions agreed to, Safari busy with iCloud, and a
// failing sync.
TEST_F(DemoModelTest, Scenarios) {
  {
    SCOPED_TRACE("DELETES 30, agreed");
    auto model = Make(Environment{{"VANTREL_DEMO_ACCOUNT", "1"}, {"VANTREL_DEMO_DELETES", "30"}});
    std::vector<std::pair<int64_t, bool>> asked;
    // Answers the model's question with yes and notes what was asked. `asked` is captured by
    // reference, which holds because End destroys the model before the scope ends.
    model->confirmOverride = [&asked](int64_t count, bool replace) -> Async<bool> {
      asked.emplace_back(count, replace);
      co_return true;
    };
    model->Start(true);
    // 98 is 128 - 30, so this can't hold before the model has asked, been answered and synced
    // again.
    ASSERT_TRUE(Until(*model, [&] {
      return model->bookmarksLine() == std::optional<std::string>("98 bookmarks") && !model->syncing.get();
    }));
    // Asked exactly once, about 30 deletions and not about a replacement.
    EXPECT_EQ(asked, (std::vector<std::pair<int64_t, bool>>{{30, false}}));
    EXPECT_FALSE(model->pendingDeletes.get());
    EXPECT_FALSE(model->problem.get());
    End(model);
  }
  {
    SCOPED_TRACE("ICLOUD_BUSY 2");
    auto model = Make(Environment{{"VANTREL_DEMO_ACCOUNT", "1"}, {"VANTREL_DEMO_ICLOUD_BUSY", "2"}});
    model->Start(true);
    ASSERT_TRUE(Until(*model, [&] { return model->iCloudBusy.get().has_value() && !model->syncing.get(); }));
    EXPECT_EQ(model->iCloudBusy.get(), std::optional<std::string>("Safari is still setting up iCloud Bookmarks. "
                                                                  "Vantrel will continue when it's finished."));
    EXPECT_EQ(model->statusLine(), "Waiting for iCloud Bookmarks");
    // One sync has taken the countdown from 2 to 1, so the state is still busy.
    EXPECT_EQ(model->status.get()->safari.iCloudState, std::optional<std::string>("busy"));
    // The model's own follow-ups, three minutes apart, bring it through.
    ASSERT_TRUE(Until(
        *model, [&] { return !model->iCloudBusy.get() && model->status.get()->lastResult; },
        std::chrono::duration_cast<Duration>(std::chrono::duration<double>(AppModel::kAfterICloudBusy))));
    // Two follow-ups were needed: the first uses up the countdown and fails, the second syncs.
    EXPECT_EQ(model->status.get()->lastResult->status, "ok");
    EXPECT_EQ(model->status.get()->safari.iCloudState, std::optional<std::string>("ok"));
    EXPECT_FALSE(model->problem.get());
    End(model);
  }
  {
    SCOPED_TRACE("FAIL network");
    auto model = Make(Environment{{"VANTREL_DEMO_ACCOUNT", "1"}, {"VANTREL_DEMO_FAIL", "network"}});
    model->Start(true);
    // Waits for the problem, since a failing sync leaves no last result for Settled to see.
    ASSERT_TRUE(Until(*model, [&] { return model->problem.get().has_value() && !model->syncing.get(); }));
    // The expected value is built from the same kind and text through Problem::From, so the whole
    // problem is compared and not its wording alone.
    EXPECT_EQ(model->problem.get(),
              std::optional<Problem>(Problem::From(
                  MakeCoreError(Kind::Network, "Can't reach Vantrel's server. Check your internet connection."))));
    End(model);
  }
}

}  // namespace
}  // namespace vn::app
