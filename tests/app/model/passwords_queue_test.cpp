// The rule queue, its runner and the run tracks, against a service answered step by step and a
// fake scheduler.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "passwords_helpers.h"

namespace vn::app {
namespace {

using namespace vn::app::testing;
using OutcomeKind = RuleOutcome::Kind;

// An answer with every count at zero, which the model takes as "Up to date": no notification and,
// in a background run, no log line.
constexpr const char* kNothing = R"({"result":{"applied":0,"failed":0,"notRun":0}})";

// A status of one account, the own vault (enabled) and rules r1..rN named R1..RN.
std::string RulesStatus(int rules, const std::string& extra_rule = "") {
  std::string s = R"({"version":"1","dir":"/p","demo":false,"stateReady":true,
    "connectors":[{"id":"bw","kind":"bitwarden","label":"Work Bitwarden","status":"ok","secrets":["token"]},
                  {"id":"own","kind":"vantrel","label":"","status":"ok"}],
    "vault":{"open":true,"enabled":true,"items":0,"pending":false},
    "pollSeconds":600,"rules":[)";
  // Ids and names follow the loop count, so RulesStatus(2) gives r1 named R1 and r2 named R2, both
  // switched on and both reading from bw and writing to own.
  for (int i = 1; i <= rules; i++) {
    if (i > 1) s += ",";
    s +=
        R"({"id":"r)" + std::to_string(i) + R"(","name":"R)" + std::to_string(i) +
        R"(","source":{"connector":"bw","container":"fam"},"target":{"connector":"own","container":"v"},"mode":"mirror","enabled":true})";
  }
  // The extra text goes in as it stands, with a comma before it only when numbered rules precede
  // it. It may therefore be the only rule, or several rule objects already joined by commas.
  if (!extra_rule.empty()) s += (rules > 0 ? "," : "") + extra_rule;
  return s + "]}";
}

// Builds the exact text the fake service records for an apply, so that one comparison covers
// parameters, priority and name. `queued` is pasted between the brackets unchanged: callers pass
// quoted ids joined by commas, or an empty string for the last rule of a pass. `approve` is fixed
// at false, so a queue run that approved a held change would fail the comparison.
std::string ApplyParams(const std::string& id, bool retry, int index, int total, const std::string& queued,
                        const char* priority, const std::string& name) {
  return "apply({\"ruleId\":\"" + id + "\",\"approve\":false,\"retryBlocked\":" + (retry ? "true" : "false") +
         ",\"pass\":{\"index\":" + std::to_string(index) + ",\"total\":" + std::to_string(total) + ",\"queued\":[" +
         queued + "]}}," + priority + "," + name + ")";
}

// Drives the model through a service whose unscripted requests stay waiting until the test answers
// them. That lets a test stop a pass at a chosen point, look at the queue, and then let it go on
// one answer at a time.
class QueueTest : public PasswordsTest {
 public:
  // Starts the side over `status_json`; status stays scripted unless `hold_status`.
  void StartWith(const std::string& status_json, bool hold_status = false) {
    // The text is captured by copy because the hook is stored in the fixture and can run after
    // this call has returned, when the reference parameter may no longer be valid.
    on_make = [status_json](FakeService& s) {
      s.Script("status", status_json);
      s.Script("syncVault", std::string(R"({"open":true,"enabled":true,"items":0,"pending":false})"));
    };
    // Start runs to its end on the scripted status; only afterwards may the script be taken away,
    // so that just the later status reads are held.
    ASSERT_TRUE(Run(model->Start(std::nullopt, false)));
    if (hold_status) svc().Unscript("status");
    // Drops what Start itself sent, so that Calls() counts from the test's own first action.
    svc().calls.clear();
  }
  // Picks the recorded calls that begin with the method name, in the order they were sent. It
  // reads the first service made, which is why tests that build a second model empty `services`
  // before starting it.
  std::vector<std::string> Calls(const std::string& method) const {
    std::vector<std::string> out;
    for (const std::string& c : services.at(0)->calls)
      if (c.starts_with(method)) out.push_back(c);
    return out;
  }
  bool AnswerApply(const std::string& json) { return svc().Answer<ApplyResponse>("apply", json); }
  // Waits until at least n applies have been sent since the calls were last cleared and one of
  // them is still unanswered. The second condition matters: the count alone could be met by
  // applies already answered, and the AnswerApply that follows would find nothing to answer.
  bool WaitApply(size_t n) {
    return PumpUntil([&] {
      size_t waiting = 0;
      for (const auto& r : svc().waiting) waiting += r.method == "apply";
      return Calls("apply").size() >= n && waiting > 0;
    });
  }
  // The model keeps its newest event first; inserting each match at the front turns that round, so
  // the result runs from oldest to newest and back() is the latest line. Passing nullopt selects
  // the lines that belong to no rule.
  std::vector<std::string> Lines(const std::optional<std::string>& rule) const {
    std::vector<std::string> out;
    for (const AppEvent& e : model->events.get())
      if (e.rule == rule) out.insert(out.begin(), e.text);
    return out;
  }
};

// Traces one pass through two changes of its queue. It starts as r1 to r5. With r2 running, the
// check makes the queue r4, r3, r5, and Sync Now then makes it r4, r3, r5, r1, r2. No second
// runner starts: both requests are served by the one already at work.
TEST_F(QueueTest, ABackgroundPassRunsInOrderAndTakesUpChecksAndSyncNow) {
  StartWith(RulesStatus(5));
  svc().Script("syncVault", std::string(R"({"open":true,"enabled":true,"items":0,"pending":false})"));
  // The pass is left at its first apply, since no answer for apply is scripted. `pass` turns true
  // only when the whole SyncAll task has ended.
  auto pass = Begin(model->SyncAll(false), [&] { return svc().Waits("apply"); });
  EXPECT_TRUE(model->runner_active.get());
  EXPECT_EQ(model->pass_total.get(), 5);
  EXPECT_EQ(model->rule_activity.get().at("r1"), RuleActivity::kRunning);
  EXPECT_EQ(model->rule_activity.get().at("r5"), RuleActivity::kQueued);
  ASSERT_TRUE(AnswerApply(kNothing));
  ASSERT_TRUE(WaitApply(2));

  // r4 is checked while r2 runs: to the front, for the user, retrying refused vaults.
  ASSERT_TRUE(Run(model->Check("r4")));
  // The entry that was already waiting is changed and moved, not added a second time, so r4 runs
  // once in this pass.
  EXPECT_EQ(model->rule_queue.get().front(), (QueuedRule{"r4", true, true}));
  EXPECT_EQ(Lines("r4").back(), "Moved R4 to the front of the queue: it runs as soon as R2 finishes.");

  // Sync Now: r3, r4, r5 merge, r1 and r2 come again at the back.
  auto sync_now = Begin(model->SyncAll(true), [] { return true; });
  EXPECT_EQ(Lines(std::nullopt).back(), "Sync requested; waiting for the current sync to finish\u2026");
  // The total grows by the entries added, not by the rules asked for: 5 plus r1, which has
  // finished, and r2, which is running, makes 7.
  EXPECT_EQ(model->pass_total.get(), 7);
  // r2 is now both running and queued again; the running state is the one shown.
  EXPECT_EQ(model->rule_activity.get().at("r2"), RuleActivity::kRunning);

  // Two applies have been sent so far, so answer number i brings out call i + 3. Six answers are
  // due, for r2, r4, r3, r5, r1 and r2 again; after the sixth there is no further apply to wait
  // for.
  for (int i = 0; i < 6; i++) {
    ASSERT_TRUE(AnswerApply(kNothing));
    if (i < 5) {
      ASSERT_TRUE(WaitApply(static_cast<size_t>(i) + 3));
    }
  }
  ASSERT_TRUE(PumpUntil([&] { return *pass && *sync_now; }));
  // Each call shows the queue as it was when that rule began. The first r2 still says 2 of 5 in
  // the background, because it was sent before Sync Now; the entries that merged carry user
  // priority afterwards. Only r4 retries refused vaults, as only it was asked for by a check.
  EXPECT_EQ(Calls("apply"), (std::vector<std::string>{
                                ApplyParams("r1", false, 1, 5, R"("r2","r3","r4","r5")", "background", "R1"),
                                ApplyParams("r2", false, 2, 5, R"("r3","r4","r5")", "background", "R2"),
                                ApplyParams("r4", true, 3, 7, R"("r3","r5","r1","r2")", "user", "R4"),
                                ApplyParams("r3", false, 4, 7, R"("r5","r1","r2")", "user", "R3"),
                                ApplyParams("r5", false, 5, 7, R"("r1","r2")", "user", "R5"),
                                ApplyParams("r1", false, 6, 7, R"("r2")", "user", "R1"),
                                ApplyParams("r2", false, 7, 7, "", "user", "R2"),
                            }));
  // One vault sync and one refresh, with the runner's (background) priority.
  EXPECT_EQ(Calls("syncVault"), std::vector<std::string>{"syncVault(background)"});
  EXPECT_EQ(Calls("status"), std::vector<std::string>{"status(cached,background)"});
  // The generation counts finished passes, not requests, so the pass and the Sync Now it absorbed
  // raise it by one together.
  EXPECT_EQ(model->sync_generation.get(), 1);
  EXPECT_FALSE(model->runner_active.get());
  EXPECT_EQ(model->pass_total.get(), 0);
  EXPECT_TRUE(model->rule_activity.get().empty());
}

// Several callers wait on one pass. Each must resume when the work it asked for is done, and
// callers released by the same pass must resume in the order in which they asked.
TEST_F(QueueTest, LaterPassesMergeAndWaitersResumeInOrder) {
  StartWith(RulesStatus(5));
  svc().Script("apply", std::string(kNothing));
  std::vector<int> ended;
  // The list and the number are parameters rather than captures: a coroutine's frame keeps its own
  // copies of parameters, while captures stay in the lambda object and would be lost if that went
  // first.
  auto note = [](Async<void> t, std::vector<int>* out, int n) -> Async<void> {
    co_await t;
    out->push_back(n);
  };
  // With the script gone again the first apply stays unanswered, which holds the pass open while
  // the other callers join it.
  svc().Unscript("apply");
  Spawn(*MainExecutor::Shared(), note(model->SyncAll(false), &ended, 1));
  ASSERT_TRUE(WaitApply(1));
  Spawn(*MainExecutor::Shared(), note(model->Check("r9"), &ended, 2));  // no such rule: returns at once
  Spawn(*MainExecutor::Shared(), note(model->SyncAll(false), &ended, 3));
  Spawn(*MainExecutor::Shared(), note(model->SyncAll(false), &ended, 4));
  // Only the check of the unknown rule has ended by now; the three passes are still waiting on r1.
  ASSERT_TRUE(PumpUntil([&] { return ended.size() == 1; }));
  // Scripted before r1 is answered, so every later apply is answered by itself and the single
  // answer below carries the pass to its end.
  svc().Script("apply", std::string(kNothing));
  ASSERT_TRUE(AnswerApply(kNothing));
  ASSERT_TRUE(PumpUntil([&] { return ended.size() == 4; }));
  // 2 comes first because it never waited on the runner. The others follow in the order of their
  // requests, although 3 and 4 joined later and share the same work.
  EXPECT_EQ(ended, (std::vector<int>{2, 1, 3, 4}));
  // The two later passes merged r2..r5 and queued r1 again, once.
  EXPECT_EQ(Calls("apply")[2], ApplyParams("r3", false, 3, 6, R"("r4","r5","r1")", "background", "R3"));
  // A rule the model doesn't know is treated like one that is switched off, and its id stands in
  // for the missing name.
  EXPECT_EQ(Lines("r9").back(), "r9 is off; switch it on to sync it.");
}

// One service answer and all that must follow from it. The same answer is played three times on a
// fresh model: two background passes, then a check by the user, so a row tells first reports,
// repeats and user runs apart.
struct OutcomeRow {
  const char* name;
  Result<std::string> answer;
  OutcomeKind kind;
  std::string message;
  std::string notice;  // "id|title|body" of the first background run, or empty
  // 0 means the outcome is never notified, 1 that the second identical run stays silent, and 2
  // that each background run posts again.
  size_t posts;        // after two background runs
  // The log line of a user run. It is the outcome's message after "R1: " with its first letter in
  // lower case, except for up-to-date and locked, which have sentences of their own.
  std::string user_line;
  bool first_line;   // the first background run logs the user's line
  bool repeat_line;  // so does the second
};

// The plan that comes with a held run of r1. Without a guard reason the model falls back on the
// error's own text, as the row "held without a reason" shows with "Too large".
RunPlan Held(std::optional<std::string> reason) {
  RunPlan p;
  p.ruleId = "r1";
  p.guardReason = std::move(reason);
  return p;
}

// Runs a task for what it does; its error is the test's to look at elsewhere.
Async<void> Ignore(Async<Error> task) {
  Error err = co_await task;
  IgnoreError(err, "the test checks what the task changed");
}

// An error that doesn't come from the passwords service, so the model has no wording for it and
// shows its text unchanged.
const Sentinel kBrokenPipe{"the pipe to the helper broke"};

TEST_F(QueueTest, EachAnswerAndErrorGivesItsOutcomeNoticeAndLines) {
  // Both notices use the id fail-r1 but differ in text and in how often they appear: failures
  // counted in an answer are posted after each background run, an error in place of an answer only
  // once.
  const std::string fail_answer = "fail-r1|A password rule didn't finish|Open Vantrel to see what failed.";
  const std::string fail_error = "fail-r1|A password rule failed|Open Vantrel to see what went wrong.";
  // Taken together the rows give the rule for background logging: a problem logs its line the
  // first time and not when it repeats, while applied changes and "Up to date" log no such line at
  // all.
  const std::vector<OutcomeRow> rows = {
      {"failed with errors",
       std::string(R"({"result":{"applied":1,"failed":2,"notRun":0,"errors":[{"error":"Vault is read-only"}]}})"),
       OutcomeKind::kFailed, "Applied 1, failed 2: Vault is read-only", fail_answer, 2,
       "R1: applied 1, failed 2: Vault is read-only", true, false},
      {"failed without errors", std::string(R"({"result":{"applied":0,"failed":2,"notRun":0}})"), OutcomeKind::kFailed,
       "Applied 0, failed 2: 2 failed", fail_answer, 2, "R1: applied 0, failed 2: 2 failed", true, false},
      {"blocked",
       std::string(
           R"({"result":{"applied":0,"failed":0,"notRun":0,"blocked":[{"connector":"bw","container":"fam"}]}})"),
       OutcomeKind::kBlocked, "Work Bitwarden won't accept changes in \u201cfam\u201d",
       "blocked-r1|A password rule can't write everywhere|Open Vantrel to see which vault refused.", 2,
       "R1: work Bitwarden won't accept changes in \u201cfam\u201d", true, false},
      {"applied 1", std::string(R"({"result":{"applied":1,"failed":0,"notRun":0,"blocked":[]}})"),
       OutcomeKind::kApplied, "Applied 1 change", "", 0, "R1: applied 1 change", false, false},
      {"applied 3", std::string(R"({"result":{"applied":3,"failed":0,"notRun":0}})"), OutcomeKind::kApplied,
       "Applied 3 changes", "", 0, "R1: applied 3 changes", false, false},
      {"nothing", std::string(kNothing), OutcomeKind::kNothingToDo, "Up to date", "", 0, "R1 is up to date.", false,
       false},
      {"declined", Unexpected(MakePasswordsError(-32001, "held", Held("big"), true)), OutcomeKind::kNeedsApproval,
       "On hold: you declined this change", "", 0, "R1: on hold: you declined this change", true, false},
      {"held with a reason", Unexpected(MakePasswordsError(-32001, "held", Held("2 of 4 would go"))),
       OutcomeKind::kNeedsApproval, "Needs approval: 2 of 4 would go",
       "approve-r1|R1 needs your approval|It would make a large change. Open Vantrel to approve it or not.", 1,
       "R1: needs approval: 2 of 4 would go", true, false},
      {"held without a reason", Unexpected(MakePasswordsError(-32001, "Too large", Held(std::nullopt))),
       OutcomeKind::kNeedsApproval, "Needs approval: Too large",
       "approve-r1|R1 needs your approval|It would make a large change. Open Vantrel to approve it or not.", 1,
       "R1: needs approval: Too large", true, false},
      {"locked", Unexpected(MakePasswordsError(-32003, "locked")), OutcomeKind::kNeedsUnlock, "Waiting for unlock",
       "unlock-r1|Vantrel needs you|Unlock your password managers so your rules can sync.", 1,
       "R1 is waiting for an account to be unlocked.", true, false},
      {"off", Unexpected(MakePasswordsError(-32004, "disabled")), OutcomeKind::kFailed,
       "This rule is off, so it only previews. Switch it on to sync.", fail_error, 1,
       "R1: this rule is off, so it only previews. Switch it on to sync.", true, false},
      {"time-out", Unexpected(MakePasswordsError(-2, "timed out")), OutcomeKind::kFailed,
       "Vantrel's passwords helper didn't answer in time; it may still be busy with a long sync. Try again in a "
       "moment.",
       fail_error, 1,
       "R1: vantrel's passwords helper didn't answer in time; it may still be busy with a long sync. Try again in a "
       "moment.",
       true, false},
      {"stopped", Unexpected(MakePasswordsError(-1, "Vantrel's passwords helper stopped (exit 1)")),
       OutcomeKind::kFailed, "Vantrel's passwords helper stopped unexpectedly. It restarts by itself; try again.",
       fail_error, 1, "R1: vantrel's passwords helper stopped unexpectedly. It restarts by itself; try again.", true,
       false},
      {"not a service error", Unexpected(Error(kBrokenPipe)), OutcomeKind::kFailed, "the pipe to the helper broke",
       fail_error, 1, "R1: the pipe to the helper broke", true, false},
  };
  // Each row needs a new model, because what was already notified or logged decides whether a
  // repeat is silent. The service is only made inside StartWith, so emptying `services` after Make
  // loses nothing that is needed.
  for (const OutcomeRow& row : rows) {
    SCOPED_TRACE(row.name);
    model = Make();
    notifier->posts.clear();
    services.clear();
    StartWith(RulesStatus(1));
    // The script stays in place, so all three runs of the row get the same answer.
    svc().Script("apply", row.answer);
    auto last_line = [&] {
      const std::vector<std::string> lines = Lines("r1");
      return lines.empty() ? std::string() : lines.back();
    };
    ASSERT_TRUE(Run(model->SyncAll(false)));
    // All checks on this reference come before the second pass, which records an outcome for r1
    // anew.
    const RuleOutcome& o = model->outcomes.get().at("r1");
    EXPECT_EQ(o.kind, row.kind);
    EXPECT_EQ(o.message, row.message);
    EXPECT_EQ(o.date, clock.Now());
    EXPECT_EQ(notifier->posts.empty() ? "" : notifier->posts.front(), row.notice);
    // Compares two truth values, so a row with first_line false also fails if the line does
    // appear.
    EXPECT_EQ(last_line() == row.user_line, row.first_line) << last_line();
    const size_t lines = Lines("r1").size();
    ASSERT_TRUE(Run(model->SyncAll(false)));
    // Counts lines instead of comparing text, since a repeated line would read the same as the one
    // before it.
    EXPECT_EQ(Lines("r1").size() > lines, row.repeat_line);
    EXPECT_EQ(notifier->posts.size(), row.posts);
    // A user run: its line always, no notification.
    ASSERT_TRUE(Run(model->Check("r1")));
    EXPECT_EQ(last_line(), row.user_line);
    EXPECT_EQ(notifier->posts.size(), row.posts);
  }
}

// The ids are chosen to collide. Rule b's own notices end in "-b", and so does "fail-a-b" of a
// rule called a-b. A good run of b clears b's notices, and a clean-up that matched on the ending
// would take the other rule's with them.
TEST_F(QueueTest, ForgettingAfterAnAnswerKeepsOtherRulesIdentifiers) {
  StartWith(RulesStatus(0, R"({"id":"b","name":"B","source":{"connector":"bw","container":"fam"},
    "target":{"connector":"own","container":"v"},"mode":"mirror","enabled":true})"));
  // Records the notice directly, so rule a-b needn't exist in the status at all.
  model->NotifyOnce(PasswordsModel::Notice::kRequestFailed, "a-b");
  svc().Script("apply", std::string(kNothing));
  ASSERT_TRUE(Run(model->SyncAll(false)));
  EXPECT_TRUE(model->notified().contains("fail-a-b"));
}

TEST_F(QueueTest, SkipsAndEmptyPasses) {
  StartWith(RulesStatus(2));
  svc().Script("syncVault", std::string(R"({"open":true,"enabled":true,"items":0,"pending":false})"));
  // A rule switched off while it waits: skipped, no outcome, no line.
  auto pass = Begin(model->SyncAll(false), [&] { return svc().Waits("apply"); });
  EXPECT_EQ(model->pass_total.get(), 2);
  // The rules come last in the status, so the last "enabled":true belongs to r2; the vault and r1
  // have theirs earlier. The 14 replaced characters are exactly that key, colon and value.
  std::string off = RulesStatus(2);
  const size_t at = off.rfind("\"enabled\":true");
  off.replace(at, 14, "\"enabled\":false");
  // Preview puts the new status into the model without a request, so r2 is switched off while its
  // entry still waits in the queue behind r1.
  model->Preview(Read<StatusResult>(off));
  ASSERT_TRUE(AnswerApply(kNothing));
  ASSERT_TRUE(PumpUntil([&] { return *pass; }));
  // The switch is looked at again when the entry's turn comes, not only when it is queued, so r2
  // is never sent.
  EXPECT_EQ(Calls("apply").size(), 1u);
  EXPECT_FALSE(model->outcomes.get().contains("r2"));
  EXPECT_TRUE(Lines("r2").empty());

  // No rule switched on: a user pass logs and sends nothing; a background pass still ends with
  // the vault sync and the refresh.
  model->Preview(Read<StatusResult>(RulesStatus(0)));
  // Cleared here so that the empty list expected below speaks for the user pass alone.
  svc().calls.clear();
  ASSERT_TRUE(Run(model->SyncAll(true)));
  EXPECT_EQ(Lines(std::nullopt).back(), "Nothing to sync: no rule is switched on.");
  EXPECT_TRUE(svc().calls.empty());
  ASSERT_TRUE(Run(model->SyncAll(false)));
  EXPECT_EQ(svc().calls, (std::vector<std::string>{"syncVault(background)", "status(cached,background)"}));
}

// Covers the gap between the last rule and the end of a pass. The runner is past its rules but
// still active, so a check arriving then must be picked up by it; otherwise the entry would sit in
// the queue with nobody to run it.
TEST_F(QueueTest, ACheckDuringTheEndOfAPassRunsInThatPass) {
  // Status is held so that the pass stops in its closing refresh, after both scripted applies and
  // the vault sync have gone through.
  StartWith(RulesStatus(2), /*hold_status=*/true);
  svc().Script("syncVault", std::string(R"({"open":true,"enabled":true,"items":0,"pending":false})"));
  svc().Script("apply", std::string(kNothing));
  std::string only_r1 = RulesStatus(2);
  auto pass = Begin(model->SyncAll(false), [&] { return svc().Waits("status"); });
  auto check = Begin(model->Check("r2"), [] { return true; });
  // Queued and not yet running, because the refresh that is under way has to be answered first.
  EXPECT_EQ(model->rule_activity.get().at("r2"), RuleActivity::kQueued);
  ASSERT_TRUE(svc().Answer<StatusResult>("status", RulesStatus(2)));
  ASSERT_TRUE(PumpUntil([&] { return svc().Waits("status"); }));
  // The numbering goes on from the two rules already run: the check makes the total 3 and r2 takes
  // place 3 of 3.
  EXPECT_EQ(Calls("apply").back(), ApplyParams("r2", true, 3, 3, "", "user", "R2"));
  // The runner refreshes again after the late rule, so there is a second status read to answer
  // before either task can end.
  ASSERT_TRUE(svc().Answer<StatusResult>("status", RulesStatus(2)));
  ASSERT_TRUE(PumpUntil([&] { return *pass && *check; }));
  // Still one generation: the late check lengthened the pass and did not begin another.
  EXPECT_EQ(model->sync_generation.get(), 1);
  EXPECT_TRUE(model->rule_queue.get().empty());
  EXPECT_EQ(model->check_results.get().at("r2").kind, CheckResult::Kind::kUpToDate);
}

// The side is turned off while an apply is unanswered, and the apply's answer comes in afterwards.
// The pass must still end, but nothing it learned may be written into the state that turning off
// has cleared.
TEST_F(QueueTest, TurningOffDuringAPassLeavesNothingBehind) {
  StartWith(RulesStatus(2));
  auto pass = Begin(model->SyncAll(false), [&] { return svc().Waits("apply"); });
  // A coroutine lambda without captures, taking the model as a parameter so that the pointer lives
  // in the coroutine's frame.
  auto turn_off = [](PasswordsModel* m) -> Async<void> {
    auto t = m->TurnOff();
    Error e = co_await t;
    EXPECT_THAT(e, vn::testing::IsOk());
  };
  auto off = Begin(turn_off(model.get()), [&] { return svc().Waits("turnOff"); });
  ASSERT_TRUE(svc().Answer<TurnOffResult>("turnOff", std::string(R"({"ok":true})")));
  ASSERT_TRUE(PumpUntil([&] { return *off; }));
  // Three failures are answered on purpose: in a normal background pass that would leave an
  // outcome, a log line and a notification, which are the three things found empty below.
  ASSERT_TRUE(AnswerApply(R"({"result":{"applied":0,"failed":3,"notRun":0}})"));
  ASSERT_TRUE(PumpUntil([&] { return *pass; }));
  EXPECT_EQ(model->phase.get(), PasswordsPhase::kOff);
  EXPECT_TRUE(model->outcomes.get().empty());
  EXPECT_TRUE(model->events.get().empty());
  EXPECT_TRUE(notifier->posts.empty());
  // The pass also leaves out its closing refresh once the side is off.
  EXPECT_EQ(Calls("status").size(), 0u);
  EXPECT_FALSE(model->runner_active.get());
}

// The rows fix how the wait is chosen. The pending value comes before the status's own, so 30 with
// 900 pending waits 900. Anything under a minute is raised to 60, so both 30 alone and 600 with 45
// pending wait 60. With neither value the wait is 300.
TEST_F(QueueTest, TheLoopWaitsByTheIntervalAndSkipsPausedPasses) {
  struct Row {
    std::optional<int64_t> status_seconds;
    std::optional<int64_t> pending;
    int64_t wait;
  };
  for (const Row& row :
       std::vector<Row>{{30, std::nullopt, 60}, {600, 45, 60}, {30, 900, 900}, {std::nullopt, std::nullopt, 300}}) {
    SCOPED_TRACE(row.wait);
    model = Make();
    services.clear();
    std::string s = RulesStatus(0);
    // The 17 characters are the whole "pollSeconds":600 pair. For a row without an interval a
    // second "demo":false takes its place, which keeps the commas around it valid.
    s.replace(s.find("\"pollSeconds\":600"), 17,
              row.status_seconds ? "\"pollSeconds\":" + std::to_string(*row.status_seconds) : "\"demo\":false");
    StartWith(s);
    svc().Script("syncVault", std::string(R"({"open":true,"enabled":true,"items":0,"pending":false})"));
    model->pending_poll_seconds = row.pending;
    // The first pass comes 15 seconds after the start, whatever the interval is.
    scheduler->Advance(std::chrono::seconds(15));
    ASSERT_TRUE(PumpUntil([&] { return model->sync_generation.get() == 1; }));
    // Stops one second short of the wait, so a loop that used a shorter interval would already
    // have been woken.
    scheduler->Advance(std::chrono::seconds(row.wait - 1));
    EXPECT_EQ(model->sync_generation.get(), 1);
    paused = true;
    scheduler->Advance(std::chrono::seconds(1));
    // Paused: it woke, skipped the pass and sleeps again.
    ASSERT_TRUE(PumpUntil([&] { return scheduler->pending() == 1u; }));
    EXPECT_EQ(model->sync_generation.get(), 1);
    paused = false;
    // A skipped pass is not made up for as soon as the pause ends: the loop has gone back to sleep
    // for the full interval, and only then is generation 2 reached.
    scheduler->Advance(std::chrono::seconds(row.wait));
    ASSERT_TRUE(PumpUntil([&] { return model->sync_generation.get() == 2; }));
    model->Stop();
    scheduler->Advance(std::chrono::seconds(2));
  }
}

// Follows one run of 40 changes through four progress reports. It is long enough for a background
// run to log its start, its milestones and its finish.
TEST_F(QueueTest, ALongBackgroundRunLogsItsMilestonesFromThePings) {
  StartWith(RulesStatus(1));
  svc().Script("syncVault", std::string(R"({"open":true,"enabled":true,"items":0,"pending":false})"));
  auto pass = Begin(model->SyncAll(false), [&] { return svc().Waits("apply"); });
  // One call is one round of the poll: a second passes, a ping goes out, and its answer must reach
  // live_progress before the next round. Without that last wait the following Advance could come
  // before the report was taken in.
  auto ping = [&](int done) {
    const std::string progress = R"({"busy":{"method":"apply","progress":{"ruleId":"r1","phase":"applying",
      "started":"2026-03-10T12:00:00Z","updated":"2026-03-10T12:00:10Z","done":)" +
                                 std::to_string(done) + R"(,"total":40,"applied":)" + std::to_string(done) +
                                 R"(,"failed":0,"blocked":0,"connector":"own","container":"v"}}})";
    scheduler->Advance(std::chrono::seconds(1));
    ASSERT_TRUE(PumpUntil([&] { return svc().Waits("ping"); }));
    ASSERT_TRUE(svc().Answer<PingResult>("ping", progress));
    ASSERT_TRUE(PumpUntil([&] {
      auto it = model->live_progress.get().find("r1");
      return it != model->live_progress.get().end() && it->second.done == done;
    }));
  };
  // 0 of 40 logs the start. 11 of 40 is 27.5 %, past the 25 % mark. 33 of 40 is 82.5 %, past both
  // 50 % and 75 %, and only the higher one is logged. 40 of 40 adds no milestone, as the finish
  // line follows.
  ping(0);
  ping(11);
  ping(33);
  ping(40);
  EXPECT_EQ(model->ProgressShort("r1"), "40/40");
  // The finish line takes its created and updated numbers from `written`; the plain `applied`
  // count could not tell them apart.
  ASSERT_TRUE(AnswerApply(R"({"result":{"applied":40,"failed":0,"notRun":0,"written":{"create":38,"update":2}}})"));
  ASSERT_TRUE(PumpUntil([&] { return *pass; }));
  EXPECT_EQ(Lines("r1"),
            (std::vector<std::string>{"R1: started, 40 changes to make.", "R1: 11 of 40 done (25%).",
                                      "R1: 33 of 40 done (75%).", "R1: finished, 38 created, 2 updated, 0 failed."}));
  // Working writes are remembered under the account's id and the container joined by a slash;
  // StaleWarning later looks for the same keys.
  EXPECT_TRUE(model->write_worked.get().contains("own/v"));
  // No ping once the pass has ended, and the loop stops by itself.
  scheduler->Advance(std::chrono::seconds(1));
  ASSERT_TRUE(PumpUntil([&] { return !model->progress_polling(); }));
  EXPECT_EQ(Calls("ping").size(), 4u);
}

// Feeds the track methods directly, without a runner, to show that the same kind of report is
// silent or logged depending on who asked and whether the rule had been failing.
TEST_F(QueueTest, ShortRunsLogByWhoAskedAndAFailingRuleIsFixed) {
  StartWith(RulesStatus(1));
  // A default track stands for a background run. Its 19 changes log no start, while the 40 in the
  // test above do.
  model->run_tracks.set({{"r1", RunTrack{}}});
  // Must be set by hand, since progress for a rule that isn't running is dropped and the silence
  // below would then prove nothing.
  model->rule_activity.set({{"r1", RuleActivity::kRunning}});
  RuleProgress p = Read<RuleProgress>(R"({"ruleId":"r1","phase":"applying","started":"2026-03-10T12:00:00Z",
    "updated":"2026-03-10T12:00:10Z","done":0,"total":19,"applied":0,"failed":0,"blocked":0})");
  model->NoteProgress(p);
  EXPECT_TRUE(Lines("r1").empty());
  // A user run of one change that was failing: recovery, started (singular) and 50 % in one poll
  // is not possible with one change; started and the closing lines are.
  RunTrack user;
  user.user = true;
  user.was_failing = true;
  model->run_tracks.set({{"r1", user}});
  p.total = 1;
  p.done = 0;
  model->NoteProgress(p);
  EXPECT_EQ(Lines("r1").back(), "R1: started, 1 change to make.");
  // The last two fields are what FinishRun reports from: the written counts by kind, and the
  // number that failed.
  RuleOutcome o{OutcomeKind::kApplied,
                "Applied 1 change",
                clock.Now(),
                std::nullopt,
                std::map<std::string, int64_t>{{"create", 1}},
                0};
  // Ends the run and turns track and outcome into the closing lines and the check result;
  // was_failing in the track is what makes the result "fixed" rather than up to date.
  model->FinishRun("r1", o);
  const std::vector<std::string> lines = Lines("r1");
  EXPECT_EQ(lines[lines.size() - 2], "R1: finished, 1 created, 0 failed.");
  EXPECT_EQ(lines.back(), "R1 is working again and up to date.");
  EXPECT_EQ(model->check_results.get().at("r1").kind, CheckResult::Kind::kFixed);
  EXPECT_EQ(model->check_results.get().at("r1").text,
            "Fixed: 1 item written (checked " + model->ShortTime(clock.Now()) + ")");
}

// The estimate is the time so far per finished change, times the changes left. 10 of 40 in 20
// seconds is 2 seconds each, so 30 left take 60 seconds: "about 1 min". In 19 seconds it comes to
// 57, less than a minute. 10 of 400 leaves 390, which is 780 seconds or 13 minutes. There is no
// estimate for 9 done, for no elapsed time, or when nothing is left.
TEST_F(QueueTest, TimeLeftEstimates) {
  struct Row {
    int64_t done, total, seconds;
    std::optional<std::string> text;
  };
  for (const Row& row : std::vector<Row>{{9, 40, 20, std::nullopt},
                                         {10, 40, 20, "about 1 min left"},
                                         {10, 40, 19, "less than a minute left"},
                                         {10, 40, 0, std::nullopt},
                                         {40, 40, 20, std::nullopt},
                                         {50, 40, 20, std::nullopt},
                                         {10, 400, 20, "about 13 min left"}}) {
    RuleProgress p;
    p.started = At("2026-03-10T12:00:00Z");
    // Elapsed time is taken between the report's own two stamps, so the model's clock plays no
    // part in it.
    p.updated = Time::FromUnix(p.started.Unix() + row.seconds);
    p.done = row.done;
    p.total = row.total;
    EXPECT_EQ(PasswordsModel::TimeLeft(p), row.text) << row.done << " of " << row.total << " in " << row.seconds;
  }
}

TEST_F(QueueTest, SentencesOfQueuedAndStaleRules) {
  StartWith(RulesStatus(2));
  model->rule_queue.set({QueuedRule{"r1"}, QueuedRule{"r2"}});
  model->rule_activity.set({{"r1", RuleActivity::kQueued}, {"r2", RuleActivity::kQueued}});
  // The number in the sentence counts the entries ahead in the queue: none for r1, so it is left
  // out, and one for r2.
  EXPECT_EQ(model->QueuedLine("r1"), "Queued: runs after the current sync.");
  EXPECT_EQ(model->QueuedLine("r2"), "Queued: runs after the current sync and 1 more.");
  // A failing rule whose account's token changed since its last attempt.
  model->rule_activity.set({});
  model->rule_queue.set({});
  // The failure is dated before the fake clock's present, so the token change noted next counts as
  // newer than the attempt.
  model->outcomes.set({{"r1", RuleOutcome{OutcomeKind::kFailed, "x", At("2026-03-10T11:00:00Z"), {}, {}, 1}}});
  // bw is the account r1 reads from; a change to an account the rule uses is enough to make its
  // failure out of date.
  model->NoteCredentialsChanged("bw");
  EXPECT_EQ(model->StaleWarning("r1"), "Token changed since this failed. Waiting to retry at the next sync.");
  // Once the rule is queued the hint about the token moves into the queued sentence and the
  // separate warning goes away, so the user isn't told the same thing twice.
  model->rule_queue.set({QueuedRule{"r1"}});
  model->rule_activity.set({{"r1", RuleActivity::kQueued}});
  EXPECT_EQ(model->QueuedLine("r1"), "Token changed. Waiting to retry: queued after the current sync.");
  EXPECT_EQ(model->StaleWarning("r1"), std::nullopt);
}

// A rule refused by two vaults can only catch up when both take writes again, so one recovered
// vault must not raise the hint.
TEST_F(QueueTest, TwoRefusingVaultsWarnOnlyWhenBothWorkAgain) {
  StartWith(RulesStatus(1));
  std::vector<BlockedContainer> blocked(2);
  blocked[0].connector = "bw";
  blocked[0].container = "fam";
  blocked[1].connector = "own";
  blocked[1].container = "v";
  // The refusals are dated 11:00, and the working writes below get the clock's later time; a write
  // older than the refusal would say nothing about recovery.
  model->outcomes.set({{"r1", RuleOutcome{OutcomeKind::kBlocked, "x", At("2026-03-10T11:00:00Z"), blocked, {}, 0}}});
  model->write_worked.set({{"own/v", clock.Now()}});
  EXPECT_EQ(model->StaleWarning("r1"), std::nullopt);
  model->write_worked.set({{"own/v", clock.Now()}, {"bw/fam", clock.Now()}});
  EXPECT_EQ(model->StaleWarning("r1"), "Writes there work again. This rule catches up at its next sync.");
  // LastWrite is asked by account alone and finds the time stored under that account's container
  // key.
  EXPECT_EQ(model->LastWrite("bw"), clock.Now());
}

// The same repair seen two ways. Whether or not a poll caught the run half-way, the check result
// must be the same; only the log lines may differ.
TEST_F(QueueTest, AFailingRuleFixedByTheUserWithAndWithoutAPollSeeingIt) {
  for (const bool seen : {false, true}) {
    SCOPED_TRACE(seen ? "a poll saw 1 of 2" : "too fast for a poll");
    model = Make();
    services.clear();
    StartWith(RulesStatus(1));
    model->outcomes.set({{"r1", RuleOutcome{OutcomeKind::kFailed, "x", At("2026-03-10T11:00:00Z"), {}, {}, 1}}});
    // A new request removes the old outcome at once, so the fact that the rule was failing is
    // carried over into the run track, where FinishRun can still find it.
    model->NoteRequested("r1", true);
    EXPECT_FALSE(model->outcomes.get().contains("r1"));
    EXPECT_TRUE(model->run_tracks.get().at("r1").was_failing);
    model->rule_activity.set({{"r1", RuleActivity::kRunning}});
    model->BeginRun("r1");
    // A single report of 1 of 2 sets off three lines together: the recovery, the start and the 50
    // % mark.
    if (seen) {
      model->NoteProgress(Read<RuleProgress>(R"({"ruleId":"r1","phase":"applying","started":"2026-03-10T12:00:00Z",
        "updated":"2026-03-10T12:00:01Z","done":1,"total":2,"applied":1,"failed":0,"blocked":0})"));
    }
    RuleOutcome o{OutcomeKind::kApplied,
                  "Applied 2 changes",
                  clock.Now(),
                  std::nullopt,
                  std::map<std::string, int64_t>{{"create", 2}},
                  0};
    model->FinishRun("r1", o);
    // The recovery is told once. If a poll has already logged it, the closing line is the plain
    // "is up to date"; if not, the closing line has to carry it and is the only one.
    const std::vector<std::string> expected =
        seen ? std::vector<std::string>{"R1: It's working again: catching up on 1 item",
                                        "R1: started, 2 changes to make.", "R1: 1 of 2 done (50%).",
                                        "R1: finished, 2 created, 0 failed.", "R1 is up to date."}
             : std::vector<std::string>{"R1 is working again and up to date."};
    EXPECT_EQ(Lines("r1"), expected);
    EXPECT_EQ(model->check_results.get().at("r1"),
              (CheckResult{CheckResult::Kind::kFixed,
                           "Fixed: 2 items written (checked " + model->ShortTime(clock.Now()) + ")"}));
    // The track must go with the run, or the next run would start with this one's flags.
    EXPECT_TRUE(model->run_tracks.get().empty());
  }
}

// Here no pass is running, yet another request occupies the helper. The check says what it is
// waiting for, using that request's label with its first letter in lower case.
TEST_F(QueueTest, ACheckWhileAnotherRequestIsInFlightNamesIt) {
  StartWith(RulesStatus(1));
  svc().Script("apply", std::string(kNothing));
  PasswordsRPC::Activity busy;
  busy.label = "Reading vaults in Work Bitwarden";
  model->core = busy;
  ASSERT_TRUE(Run(model->Check("r1")));
  EXPECT_EQ(Lines("r1").front(),
            "Check requested for R1; waiting for reading vaults in Work Bitwarden to finish\u2026");
  EXPECT_EQ(Calls("apply"), std::vector<std::string>{ApplyParams("r1", true, 1, 1, "", "user", "R1")});
  // The runner takes its priority from the request that started it: a check on its own gives user,
  // while the background pass that a Sync Now joined stayed background.
  EXPECT_EQ(Calls("syncVault"), std::vector<std::string>{"syncVault(user)"});
  EXPECT_EQ(model->check_results.get().at("r1").kind, CheckResult::Kind::kUpToDate);
}

// Progress numbers come from outside the model, so reports with negative counts, more done than
// planned or a total of zero must still give a sentence and never an estimate.
TEST_F(QueueTest, OddProgressNeverBreaksTheLines) {
  StartWith(RulesStatus(1));
  model->rule_activity.set({{"r1", RuleActivity::kRunning}});
  struct Row {
    int64_t done, total, applied;
  };
  for (const Row& row : std::vector<Row>{{5, -3, -1}, {50, 40, 50}, {-4, 10, 0}, {3, 0, 0}}) {
    RuleProgress p;
    p.ruleId = "r1";
    p.phase = "applying";
    p.done = row.done;
    p.total = row.total;
    p.applied = row.applied;
    p.updated = Time::FromUnix(p.started.Unix() - 5);  // a clock that went back
    model->NoteProgress(p);
    EXPECT_FALSE(model->ProgressLine("r1").empty());
    EXPECT_EQ(PasswordsModel::TimeLeft(p), std::nullopt);
  }
  // Progress of a rule that is not running is dropped.
  RuleProgress other;
  other.ruleId = "nobody";
  other.phase = "applying";
  model->NoteProgress(other);
  EXPECT_FALSE(model->live_progress.get().contains("nobody"));
  // A status that drops the running rule: its run still ends, with an outcome and its id as name.
  model->rule_activity.set({});
  auto pass = Begin(model->SyncAll(true), [&] { return svc().Waits("apply"); });
  // The rule disappears from the status while its apply is unanswered, so the end of the run can't
  // rely on looking the rule up.
  model->Preview(Read<StatusResult>(RulesStatus(0)));
  ASSERT_TRUE(AnswerApply(R"({"result":{"applied":0,"failed":1,"notRun":0}})"));
  ASSERT_TRUE(PumpUntil([&] { return *pass; }));
  EXPECT_EQ(model->outcomes.get().at("r1").message, "Applied 0, failed 1: 1 failed");
  // The track the odd reports left behind had logged its start, so a finish line follows.
  const std::vector<std::string> lines = Lines("r1");
  // Both indexes below count back from an unsigned size, which would wrap round to a huge number
  // with fewer than two lines.
  ASSERT_GE(lines.size(), 2u);
  // The name was taken when the run began; the finish line names the rule as it is now.
  EXPECT_EQ(lines[lines.size() - 2], "R1: applied 0, failed 1: 1 failed");
  EXPECT_EQ(lines.back(), "r1: finished, nothing written, 1 failed.");
  EXPECT_TRUE(model->rule_queue.get().empty());
}

// Counts below zero in an answer, and a status that drops the running rule: the outcome is what
// the answer's numbers give, and every rule still waiting runs in its place in the pass.
TEST_F(QueueTest, OddAnswersAndADroppedRunningRuleLoseNoQueuedRule) {
  StartWith(RulesStatus(3));
  auto pass = Begin(model->SyncAll(false), [&] { return svc().Waits("apply"); });
  // Both remaining rules are passed as one extra text, since the numbered rules start at r1 and
  // can't leave it out.
  const std::string without_r1 = RulesStatus(0, R"({"id":"r2","name":"R2","source":{"connector":"bw","container":"fam"},
    "target":{"connector":"own","container":"v"},"mode":"mirror","enabled":true},
    {"id":"r3","name":"R3","source":{"connector":"bw","container":"fam"},
    "target":{"connector":"own","container":"v"},"mode":"mirror","enabled":true})");
  model->Preview(Read<StatusResult>(without_r1));
  // The pass's closing refresh must bring the same shortened list, or it would put r1 back.
  svc().Script("status", without_r1);
  // A failure needs a count above zero, so -2 is none, while any applied count other than zero is
  // reported as applied: the message becomes "Applied -1 changes". In the next answer applied is 0
  // and failed is -1, which leaves nothing to do.
  ASSERT_TRUE(AnswerApply(R"({"result":{"applied":-1,"failed":-2,"notRun":-3}})"));
  ASSERT_TRUE(WaitApply(2));
  ASSERT_TRUE(AnswerApply(R"({"result":{"applied":0,"failed":-1,"notRun":0,"errors":[]}})"));
  ASSERT_TRUE(WaitApply(3));
  ASSERT_TRUE(AnswerApply(kNothing));
  ASSERT_TRUE(PumpUntil([&] { return *pass; }));
  EXPECT_EQ(Calls("apply"), (std::vector<std::string>{
                                ApplyParams("r1", false, 1, 3, R"("r2","r3")", "background", "R1"),
                                ApplyParams("r2", false, 2, 3, R"("r3")", "background", "R2"),
                                ApplyParams("r3", false, 3, 3, "", "background", "R3"),
                            }));
  EXPECT_EQ(model->outcomes.get().at("r1").kind, OutcomeKind::kApplied);
  EXPECT_EQ(model->outcomes.get().at("r1").message, "Applied -1 changes");
  EXPECT_EQ(model->outcomes.get().at("r2").kind, OutcomeKind::kNothingToDo);
  EXPECT_EQ(model->outcomes.get().at("r3").kind, OutcomeKind::kNothingToDo);
  EXPECT_TRUE(model->rule_queue.get().empty());
  EXPECT_TRUE(model->rule_activity.get().empty());
  EXPECT_EQ(model->pass_total.get(), 0);
}

// A model destroyed while its requests are in flight: when they are answered afterwards, none
// of its tasks resumes into it (ASan catches a use of the freed model), and the tasks waiting
// on it are freed rather than left behind (its leak check catches a frame left over).
TEST_F(QueueTest, AModelDestroyedWithRequestsInFlightResumesNothing) {
  StartWith(RulesStatus(2), true);
  // A pass waiting for its first apply, a Sync Now waiting for that pass, a status read, a rule
  // edit waiting for its list to be stored and a second edit waiting for its turn.
  std::vector<std::shared_ptr<bool>> ended;
  ended.push_back(Begin(model->SyncAll(false), [&] { return svc().Waits("apply"); }));
  // The wait ends only when the log shows that Sync Now has joined the running pass. The check for
  // an empty list comes first, because back() on an empty vector is undefined.
  ended.push_back(Begin(model->SyncAll(true), [&] {
    return !Lines(std::nullopt).empty() &&
           Lines(std::nullopt).back() == "Sync requested; waiting for the current sync to finish\u2026";
  }));
  ended.push_back(Begin(model->Refresh(PasswordsModel::Priority::kUser, false), [&] { return svc().Waits("status"); }));
  Rule edited = model->rule("r1")->rule;
  edited.name = "Renamed";
  ended.push_back(Begin(Ignore(model->SaveRule(edited)), [&] { return svc().Waits("setRules"); }));
  // There is nothing to observe for this edit: it sends no request while the first is being
  // stored, so the condition is simply true.
  ended.push_back(Begin(Ignore(model->DeleteRule("r2")), [] { return true; }));
  // The progress poll is a further task that must not outlive the model; its timer is set off by
  // the Advance below.
  ASSERT_TRUE(model->progress_polling());
  // The test holds its own reference to the service, so the requests can still be answered once
  // the model is gone.
  std::shared_ptr<FakeService> link = services.at(0);

  // This has to drop the last owner: if a waiting task held the model itself, the model would live
  // on and the tasks would resume.
  model.reset();
  EXPECT_TRUE(link->Answer<ApplyResponse>("apply", std::string(kNothing)));
  EXPECT_TRUE(link->Answer<OKResponse>("setRules", std::string(R"({"ok":true})")));
  EXPECT_TRUE(link->Answer<StatusResult>("status", RulesStatus(2)));
  scheduler->Advance(std::chrono::seconds(2));
  // Runs the executor several times over, because a task resumed in one round could queue more
  // work for the next.
  for (int i = 0; i < 3; i++) MainExecutor::Shared()->RunPending();
  // Nothing is waiting, so no task went on to send another request after its answer.
  EXPECT_TRUE(link->waiting.empty());
  // The flags stay false because the tasks were dropped where they waited and did not run to their
  // end.
  for (const auto& e : ended) EXPECT_FALSE(*e);
}

// The app model goes away while the passwords side it asked to turn off is still at it: the
// side finishes, and the app model's task ends there without touching it.
TEST_F(QueueTest, AnAppModelDestroyedWhileThePasswordsSideWorksResumesNothing) {
  StartWith(RulesStatus(1));
  vn::testing::TempDir tmp("gone");
  AppModel::Deps d = QuietAppDeps(tmp.path());
  d.scheduler = scheduler;
  d.log = sink;
  d.clock = &clock;
  // The app model and the fixture share the passwords model, so destroying the app model leaves
  // the passwords side alive to finish its work.
  d.passwords = model;
  auto app = std::make_unique<AppModel>(std::move(d));
  auto core = std::make_shared<ScriptedCore>();
  CoreStatus on = vn::app::testing::StatusOf(true, true);
  on.passwords = true;
  core->statuses = {on};
  app->core = core;
  app->status = on;
  app->isDemo = true;
  // Leaves the app model's task waiting on the passwords side, whose turnOff request is not yet
  // answered.
  auto ended = Begin(Ignore(app->TurnOffPasswords()), [&] { return svc().Waits("turnOff"); });

  app.reset();
  ASSERT_TRUE(svc().Answer<TurnOffResult>("turnOff", std::string(R"({"ok":true})")));
  // Losing its link shows that the passwords side carried the turn-off through without the app
  // model.
  ASSERT_TRUE(PumpUntil([&] { return !model->HasLink(); }));
  for (int i = 0; i < 3; i++) MainExecutor::Shared()->RunPending();
  EXPECT_FALSE(*ended);
  // An untouched core shows that the app model's task did not go on to its own steps after the
  // answer came.
  EXPECT_TRUE(core->calls.empty());
}

}  // namespace
}  // namespace vn::app
