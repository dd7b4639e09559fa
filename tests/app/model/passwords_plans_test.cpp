// Plans, approved and declined plans, and rule edits, against a service answered step by step
// (its status answers can be marked as coming from its cache) and a fake scheduler.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "passwords_helpers.h"

namespace vn::app {
namespace {

using namespace vn::app::testing;
using vn::testing::IsError;
using vn::testing::IsOk;
using OutcomeKind = RuleOutcome::Kind;

// Rules r1 "Family" and r2 "Work", both on; `extra` adds to the status's object (state of a
// rule, "cached", ...).
std::string StatusWith(const std::string& rules) {
  // The rules are objects already joined with commas and go into the array unchanged. The object's
  // closing brace has to stay the last character, because Cached cuts it off to add one more
  // field.
  return R"({"version":"1","dir":"/p","demo":false,"stateReady":true,
    "connectors":[{"id":"bw","kind":"bitwarden","label":"Work Bitwarden","status":"ok"},
                  {"id":"own","kind":"vantrel","label":"","status":"ok"}],
    "pollSeconds":600,"rules":[)" +
         rules + "]}";
}
std::string RuleJson(const std::string& id, const std::string& name, bool enabled = true,
                     const std::string& state = "") {
  // The state text is appended as it is, so it must begin with a comma, as in ,"lastFailed":3. The
  // order of the keys matters as well: the tests compare this text character by character with the
  // rules in recorded setRules calls.
  return R"({"id":")" + id + R"(","name":")" + name +
         R"(","source":{"connector":"bw","container":"fam"},"target":{"connector":"own","container":"v"},"mode":"mirror","enabled":)" +
         (enabled ? "true" : "false") + state + "}";
}
const std::string kTwoRules = StatusWith(RuleJson("r1", "Family") + "," + RuleJson("r2", "Work"));

// The same text as a cached answer.
std::string Cached(const std::string& status) { return status.substr(0, status.size() - 1) + R"(,"cached":true})"; }

Rule RuleNamed(const std::string& id, const std::string& name, bool enabled = true) {
  // Read from the same JSON the expected calls are built from, so a rule handed to the model and
  // the text expected for it cannot drift apart.
  return Read<Rule>(RuleJson(id, name, enabled));
}

RunPlan PlanOf(bool needs_approval, const std::string& fingerprint, const std::string& counts = "{\"create\":1}") {
  // The plan is for r1, the rule these tests apply and decline. Approval, fingerprint and counts
  // are the parts that vary; the default counts make one change.
  return Read<RunPlan>(R"({"ruleId":"r1","mode":"mirror","sourceCount":3,"targetCount":2,"counts":)" + counts +
                       R"(,"needsApproval":)" + (needs_approval ? "true" : "false") + R"(,"fingerprint":")" +
                       fingerprint + R"("})");
}

// Nothing is started by the fixture itself. A test with a link calls StartWith or Start first; one
// that calls neither sees the model without a link and without a status. The helpers turn calls,
// log lines and rules into plain strings, so one comparison checks both content and order.
class PlansTest : public PasswordsTest {
 public:
  void StartWith(const std::string& status_json) {
    // The status is captured by value because the hook is stored and outlives this call, while the
    // parameter is a reference.
    on_make = [status_json](FakeService& s) {
      s.Script("status", status_json);
      s.Script("ping", std::string("{}"));
    };
    ASSERT_TRUE(Run(model->Start(std::nullopt, false)));
    // Drops what Start itself sent, so that a test's expected calls begin with its own first
    // request.
    svc().calls.clear();
  }
  std::vector<std::string> Calls(const std::string& method) const {
    std::vector<std::string> out;
    // Uses the first service made rather than the current one, so calls can still be read after
    // Stop. At least one service must have been made, or at() throws. Matching the name with its
    // bracket keeps out longer method names that begin the same way.
    for (const std::string& c : services.at(0)->calls)
      if (c.starts_with(method + "(") || c == method) out.push_back(c);
    return out;
  }
  // The rule's lines, oldest first, as "kind|text".
  std::vector<std::string> Lines(const std::optional<std::string>& rule) const {
    std::vector<std::string> out;
    // The log runs newest first; putting each line at the front turns it round. Log lines C, B, A
    // come out as A, B, C. Passing nullopt as the rule selects the lines that belong to no rule.
    for (const AppEvent& e : model->events.get())
      if (e.rule == rule) out.insert(out.begin(), std::to_string(static_cast<int>(e.kind)) + "|" + e.text);
    return out;
  }
  static std::string L(AppEvent::Kind k, const std::string& text) {
    return std::to_string(static_cast<int>(k)) + "|" + text;
  }
  std::vector<std::string> RuleIds() const {
    std::vector<std::string> ids;
    // A missing status and a status without rules both give an empty list; a test that must tell
    // them apart has to look at the status itself.
    if (model->status.get())
      for (const RuleStatus& r : model->status.get()->rules) ids.push_back(r.rule.id);
    return ids;
  }
  // Runs an operation that answers an Error to its end and hands the error back.
  template <class Op>
  Error RunOp(Op op) {
    Error out;
    // The task is passed as a parameter and moved into the coroutine's frame, where it lives until
    // awaited. The plain pointer to a local is sound because Run drives the coroutine to its end
    // before this function returns. The operation comes as a callable, so it is started here and
    // not by the caller.
    auto wrap = [](Async<Error> t, Error* into) -> Async<void> { *into = co_await t; };
    EXPECT_TRUE(Run(wrap(op(), &out)));
    return out;
  }
};

// ---- apply ----------------------------------------------------------------------------------

struct ApplyRow {
  // The name is shown in the trace when a row fails. The approval flag and the answer are what
  // goes in; the remaining fields are the expected recorded call, the stored outcome and the log
  // line.
  const char* name;
  bool needs_approval;
  std::string answer;
  std::string params;
  OutcomeKind kind;
  std::string message;
  int64_t failed_count;
  std::string line;
};

TEST_F(PlansTest, ApplySendsApprovalAndFingerprintAndStoresTheOutcome) {
  // The rows cover the three kinds of outcome. No change and no failure gives kNothingToDo, one
  // applied change gives kApplied with "change" in the singular, and any failure gives kFailed
  // even though 3 changes went through. The approve flag in the request follows the plan's
  // needsApproval, so a held plan is sent as approved.
  const std::vector<ApplyRow> rows = {
      {"nothing to do, not held", false, R"({"result":{"applied":0,"failed":0,"notRun":0}})",
       R"(apply({"ruleId":"r1","approve":false,"fingerprint":"fp-a"},Syncing Family))", OutcomeKind::kNothingToDo,
       "Applied 0 changes", 0, L(AppEvent::Kind::kSuccess, "Family: applied 0 changes")},
      {"one change, held", true, R"({"result":{"applied":1,"failed":0,"notRun":0,"written":{"create":1}}})",
       R"(apply({"ruleId":"r1","approve":true,"fingerprint":"fp-a"},Syncing Family))", OutcomeKind::kApplied,
       "Applied 1 change", 0, L(AppEvent::Kind::kSuccess, "Family: applied 1 change")},
      {"partly failed", true, R"({"result":{"applied":3,"failed":2,"notRun":0}})",
       R"(apply({"ruleId":"r1","approve":true,"fingerprint":"fp-a"},Syncing Family))", OutcomeKind::kFailed,
       "Applied 3, failed 2", 2, L(AppEvent::Kind::kFailure, "Family: applied 3, failed 2")},
  };
  StartWith(kTwoRules);
  for (const ApplyRow& row : rows) {
    SCOPED_TRACE(row.name);
    // The rows share one model and one service, so calls are cleared each time, while the log, the
    // outcomes and the generation carry over from row to row.
    svc().calls.clear();
    model->NotifyOnce(PasswordsModel::Notice::kApproval, "r1");
    // The id xr1 ends in r1. Matching on the end of the identifier alone would forget this one
    // too.
    model->NotifyOnce(PasswordsModel::Notice::kApproval, "xr1");
    const int64_t generation = model->sync_generation.get();
    // Begins as an error, so that an operation that never delivered its result cannot pass for a
    // success.
    Result<ApplyResponse> answer = Unexpected(Error());
    auto wrap = [](Async<Result<ApplyResponse>> t, Result<ApplyResponse>* into) -> Async<void> { *into = co_await t; };
    // The apply method has no scripted answer, so the request stays open and Begin returns in the
    // middle of the run. That is the moment to look at the activity and the run track.
    auto done = Begin(wrap(model->ApplyPlan(RuleNamed("r1", "Family"), PlanOf(row.needs_approval, "fp-a")), &answer),
                      [&] { return svc().Waits("apply"); });
    // Running with a started run track, though not in the queue.
    EXPECT_EQ(model->rule_activity.get().at("r1"), RuleActivity::kRunning);
    EXPECT_TRUE(model->run_tracks.get().at("r1").started.has_value());
    EXPECT_TRUE(model->rule_queue.get().empty());
    // The last line and not the first, because lines of earlier rows are still in the log.
    EXPECT_EQ(Lines("r1").back(), L(AppEvent::Kind::kProgress, "Applying the reviewed changes to Family\u2026"));
    ASSERT_TRUE(svc().Answer<ApplyResponse>("apply", row.answer));
    ASSERT_TRUE(PumpUntil([&] { return *done; }));

    ASSERT_THAT(answer, IsOk());
    EXPECT_EQ(Calls("apply"), std::vector<std::string>{row.params});
    const RuleOutcome& o = model->outcomes.get().at("r1");
    EXPECT_EQ(o.kind, row.kind);
    EXPECT_EQ(o.message, row.message);
    EXPECT_EQ(o.failed_count, row.failed_count);
    EXPECT_EQ(o.date, clock.Now());
    // The answer names no refusing vault, so the field stays unset rather than holding an empty
    // list.
    EXPECT_FALSE(o.blocked.has_value());
    EXPECT_TRUE(std::find(Lines("r1").begin(), Lines("r1").end(), row.line) != Lines("r1").end());
    // The rule's own identifier is forgotten; "approve-xr1" is another rule's.
    EXPECT_FALSE(model->notified().contains("approve-r1"));
    EXPECT_TRUE(model->notified().contains("approve-xr1"));
    // One refresh follows the run, whatever its outcome, and it may be answered from the cache.
    EXPECT_EQ(Calls("status"), std::vector<std::string>{"status(cached,user)"});
    // Every answered apply counts one step, even the row with nothing applied and the one that
    // partly failed. The comparison is relative because the rows share the model.
    EXPECT_EQ(model->sync_generation.get(), generation + 1);
    EXPECT_FALSE(model->rule_activity.get().contains("r1"));
    EXPECT_FALSE(model->run_tracks.get().contains("r1"));
  }
}

TEST_F(PlansTest, ApplyOfAChangedPlanLogsAndHandsTheErrorWithItsPlanToTheCaller) {
  StartWith(kTwoRules);
  const RunPlan fresh = PlanOf(true, "fp-new");
  // The refusal carries the new plan. It must reach the caller inside the error, since that is
  // what lets the user review "fp-new" without a second request.
  svc().Script("apply",
               Unexpected(MakePasswordsError(-32002, "the plan changed since it was shown; review it again", fresh)));
  Result<ApplyResponse> answer = Unexpected(Error());
  auto wrap = [](Async<Result<ApplyResponse>> t, Result<ApplyResponse>* into) -> Async<void> { *into = co_await t; };
  ASSERT_TRUE(Run(wrap(model->ApplyPlan(RuleNamed("r1", "Family"), PlanOf(false, "fp-old")), &answer)));

  ASSERT_FALSE(answer.has_value());
  EXPECT_THAT(answer.error(), IsError(ErrPasswords));
  const PasswordsError* p = As<PasswordsError>(answer.error());
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->code, -32002);
  ASSERT_TRUE(p->plan.has_value());
  EXPECT_EQ(p->plan->fingerprint, "fp-new");
  EXPECT_EQ(
      Lines("r1"),
      (std::vector<std::string>{
          L(AppEvent::Kind::kProgress, "Applying the reviewed changes to Family\u2026"),
          L(AppEvent::Kind::kFailure, "Family: The vaults changed since the preview was made. Review the new preview."),
      }));
  // A refused plan was not run, so it leaves no outcome and clears the activity and the run track.
  // The status is still read again, but the generation does not move.
  EXPECT_FALSE(model->outcomes.get().contains("r1"));
  EXPECT_FALSE(model->rule_activity.get().contains("r1"));
  EXPECT_FALSE(model->run_tracks.get().contains("r1"));
  EXPECT_EQ(Calls("status"), std::vector<std::string>{"status(cached,user)"});
  EXPECT_EQ(model->sync_generation.get(), 0);
}

TEST_F(PlansTest, ApplyWaitingBehindAnotherRequestNamesIt) {
  StartWith(kTwoRules);
  svc().Publish(PasswordsRPC::Activity{"Syncing Work", false, 4, 0});
  // The published activity reaches the model through the executor, not at once. Applying before
  // the label has arrived would log the plain start line instead of the waiting one.
  ASSERT_TRUE(PumpUntil([&] { return model->core.get().label.has_value(); }));
  svc().Script("apply", std::string(R"({"result":{"applied":0,"failed":0,"notRun":0}})"));
  auto wrap = [](Async<Result<ApplyResponse>> t) -> Async<void> {
    Result<ApplyResponse> r = co_await t;
    EXPECT_THAT(r, IsOk());
  };
  ASSERT_TRUE(Run(wrap(model->ApplyPlan(RuleNamed("r1", "Family"), PlanOf(false, "fp")))));
  // The oldest line is the one written as the request goes out. The other request's label is put
  // into the sentence with a small first letter: "Syncing Work" becomes "syncing Work".
  EXPECT_EQ(Lines("r1").front(),
            L(AppEvent::Kind::kProgress, "Apply requested for Family; waiting for syncing Work to finish\u2026"));
}

TEST_F(PlansTest, WithoutALinkApplyLogsAndThrowsWhilePlanOnlyThrows) {
  // The model is not started here. Asking for a plan reports the failure to its caller alone, so
  // the log is still empty afterwards; applying below writes both its start line and its failure
  // line.
  Result<RunPlan> plan = Unexpected(Error());
  auto wrap_plan = [](Async<Result<RunPlan>> t, Result<RunPlan>* into) -> Async<void> { *into = co_await t; };
  ASSERT_TRUE(Run(wrap_plan(model->Plan("r1"), &plan)));
  ASSERT_FALSE(plan.has_value());
  EXPECT_EQ(CodeOf(plan.error()), -1);
  EXPECT_TRUE(model->events.get().empty());

  Result<ApplyResponse> answer = Unexpected(Error());
  auto wrap = [](Async<Result<ApplyResponse>> t, Result<ApplyResponse>* into) -> Async<void> { *into = co_await t; };
  ASSERT_TRUE(Run(wrap(model->ApplyPlan(RuleNamed("r1", "Family"), PlanOf(false, "fp")), &answer)));
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(CodeOf(answer.error()), -1);
  EXPECT_EQ(As<PasswordsError>(answer.error())->message, "Passwords aren't turned on for this Mac.");
  // Without a status the rule's name is its id.
  EXPECT_EQ(Lines("r1"), (std::vector<std::string>{
                             L(AppEvent::Kind::kProgress, "Applying the reviewed changes to r1\u2026"),
                             L(AppEvent::Kind::kFailure, "r1: Passwords aren't turned on for this Mac."),
                         }));
  // The failure comes after the rule was marked as running, so the marks must be taken back on
  // this path as well.
  EXPECT_TRUE(model->rule_activity.get().empty());
  EXPECT_TRUE(model->run_tracks.get().empty());
  EXPECT_TRUE(model->outcomes.get().empty());
}

TEST_F(PlansTest, PlanAsksWithTheRuleNameAndLogsNothing) {
  StartWith(kTwoRules);
  // The counts separate changes from the rest: create 2 and update 1 make the 3 checked below,
  // while 5 links and 4 skips do not count.
  svc().Script("plan", std::string(R"({"ruleId":"r1","mode":"mirror","sourceCount":3,"targetCount":2,
      "counts":{"create":2,"update":1,"link":5,"skip":4},"needsApproval":true,"guardReason":"big","fingerprint":"f1"})"));
  Result<RunPlan> plan = Unexpected(Error());
  auto wrap = [](Async<Result<RunPlan>> t, Result<RunPlan>* into) -> Async<void> { *into = co_await t; };
  ASSERT_TRUE(Run(wrap(model->Plan("r1"), &plan)));
  ASSERT_THAT(plan, IsOk());
  EXPECT_EQ(plan->fingerprint, "f1");
  EXPECT_EQ(plan->ChangeCount(), 3);
  // The caller gave the id alone; the name in the request's label comes from the status. Comparing
  // the whole list also shows that a plan is not followed by a refresh.
  EXPECT_EQ(svc().calls, std::vector<std::string>{R"(plan({"ruleId":"r1"},Comparing Family))"});
  EXPECT_TRUE(model->events.get().empty());
}

TEST_F(PlansTest, ARuleQueuedWhileItsPlanIsAppliedStaysQueued) {
  // r2 first: the pass runs it while r1, being applied, waits in the queue.
  StartWith(StatusWith(RuleJson("r2", "Work") + "," + RuleJson("r1", "Family")));
  const std::string nothing = R"({"result":{"applied":0,"failed":0,"notRun":0}})";
  // The reviewed plan is under way before the pass starts and stays unanswered, so r1 is busy and
  // queued at the same time later on.
  auto apply = Begin(
      [](Async<Result<ApplyResponse>> t) -> Async<void> {
        Result<ApplyResponse> r = co_await t;
        EXPECT_THAT(r, IsOk());
      }(model->ApplyPlan(RuleNamed("r1", "Family"), PlanOf(false, "fp"))),
      [&] { return svc().Waits("apply"); });
  // Two open requests mean the pass has reached its first rule, r2, and r1 is still waiting its
  // turn.
  auto pass = Begin(model->SyncAll(false), [&] { return svc().waiting.size() == 2; });
  // Being applied outweighs being queued: r1 is in both states here and shows as running.
  EXPECT_EQ(model->rule_activity.get().at("r1"), RuleActivity::kRunning);
  // The reviewed plan is answered first: r1 still waits in the queue, and shows so.
  ASSERT_TRUE(svc().Answer<ApplyResponse>("apply", nothing));
  ASSERT_TRUE(PumpUntil([&] { return *apply; }));
  EXPECT_EQ(model->rule_activity.get().at("r1"), RuleActivity::kQueued);
  ASSERT_EQ(model->rule_queue.get().size(), 1u);
  EXPECT_EQ(model->rule_queue.get().front().id, "r1");
  // The oldest open request is now that of r2. Answering it lets the pass go on to r1, which sends
  // its own apply and shows as running again.
  ASSERT_TRUE(svc().Answer<ApplyResponse>("apply", nothing));
  ASSERT_TRUE(PumpUntil([&] { return svc().Waits("apply"); }));
  EXPECT_EQ(model->rule_activity.get().at("r1"), RuleActivity::kRunning);
  ASSERT_TRUE(svc().Answer<ApplyResponse>("apply", nothing));
  ASSERT_TRUE(PumpUntil([&] { return *pass; }));
  // Empty only after both the reviewed plan and the pass have ended, so neither leaves a mark
  // behind for the other.
  EXPECT_TRUE(model->rule_activity.get().empty());
}

TEST_F(PlansTest, AnApplyWhoseLinkStoppedEndsQuietly) {
  StartWith(kTwoRules);
  Result<ApplyResponse> answer = Unexpected(Error());
  auto keep = [](Async<Result<ApplyResponse>> t, Result<ApplyResponse>* into) -> Async<void> { *into = co_await t; };
  auto done = Begin(keep(model->ApplyPlan(RuleNamed("r1", "Family"), PlanOf(false, "fp")), &answer),
                    [&] { return svc().Waits("apply"); });
  // Held by the test, so that the open request can still be answered after the model has let go of
  // the service.
  std::shared_ptr<FakeService> old = services.at(0);
  model->Stop();
  // A late answer that reports success. Its 5 applied changes must not be recorded, because the
  // link it belongs to is gone; the caller gets ErrSuperseded instead.
  ASSERT_TRUE(old->Answer<ApplyResponse>("apply", std::string(R"({"result":{"applied":5,"failed":0,"notRun":0}})")));
  ASSERT_TRUE(PumpUntil([&] { return *done; }));
  ASSERT_FALSE(answer.has_value());
  EXPECT_THAT(answer.error(), IsError(ErrSuperseded));
  // Only the start line: no outcome, no failure line, no refresh.
  EXPECT_EQ(Lines("r1").size(), 1u);
  EXPECT_FALSE(model->outcomes.get().contains("r1"));
  // The running mark is cleared although the rest of the ending is skipped, or the rule would look
  // busy after the next start.
  EXPECT_FALSE(model->rule_activity.get().contains("r1"));
  EXPECT_EQ(Calls("status"), std::vector<std::string>{});
}

// ---- decline -------------------------------------------------------------------------------

TEST_F(PlansTest, DeclineHoldsTheRuleLogsTheCountAndForgetsItsNotifications) {
  struct Row {
    const char* counts;
    const char* line;
  };
  // Links and skips are not changes. The first row has one update beside 3 links, hence "1
  // change"; the second has 2 created and 2 trashed, hence "4 changes".
  const std::vector<Row> rows = {
      {R"({"update":1,"link":3})",
       "Family: you declined 1 change. Nothing was changed; the rule waits until either "
       "side changes."},
      {R"({"create":2,"trash":2,"skip":7})",
       "Family: you declined 4 changes. Nothing was changed; the rule waits "
       "until either side changes."},
  };
  StartWith(kTwoRules);
  svc().Script("decline", std::string(R"({"ok":true})"));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.counts);
    svc().calls.clear();
    // One identifier for the declined rule and one for another rule, raised anew in each round.
    // Declining r1 must forget the first and leave the second.
    model->NotifyOnce(PasswordsModel::Notice::kApproval, "r1");
    model->NotifyOnce(PasswordsModel::Notice::kBlocked, "r2");
    const int64_t generation = model->sync_generation.get();
    Error err = RunOp([&] { return model->Decline(RuleNamed("r1", "Family"), PlanOf(true, "fp-d", row.counts)); });
    EXPECT_THAT(err, IsOk());
    // The order matters: the status is read after the decline, so that it can already show the
    // rule on hold.
    EXPECT_EQ(svc().calls, (std::vector<std::string>{
                               R"(decline({"ruleId":"r1","fingerprint":"fp-d"},Declining Family))",
                               "status(cached,user)",
                           }));
    const RuleOutcome& o = model->outcomes.get().at("r1");
    // The rule still needs approval, so the kind stays that of a held plan; the message alone
    // tells that the user has answered.
    EXPECT_EQ(o.kind, OutcomeKind::kNeedsApproval);
    EXPECT_EQ(o.message, "On hold: you declined this change");
    EXPECT_EQ(o.failed_count, 0);
    EXPECT_FALSE(o.written.has_value());
    EXPECT_EQ(Lines("r1").back(), L(AppEvent::Kind::kSuccess, row.line));
    EXPECT_FALSE(model->notified().contains("approve-r1"));
    EXPECT_TRUE(model->notified().contains("blocked-r2"));
    // A decline moves the generation as a finished apply does, although nothing was written.
    EXPECT_EQ(model->sync_generation.get(), generation + 1);
    // A decline is no run.
    EXPECT_TRUE(model->rule_activity.get().empty());
    EXPECT_TRUE(model->run_tracks.get().empty());
  }
}

TEST_F(PlansTest, AFailedDeclineLogsRefreshesAndKeepsTheOutcome) {
  StartWith(kTwoRules);
  // A full outcome from earlier, compared as a whole below: a failed decline may not touch any of
  // its fields, the date included.
  RuleOutcome before{OutcomeKind::kNeedsApproval, "Needs approval: big", clock.Now(), std::nullopt, std::nullopt, 0};
  model->outcomes.set({{"r1", before}});
  model->NotifyOnce(PasswordsModel::Notice::kApproval, "r1");
  svc().Script("decline",
               Unexpected(MakePasswordsError(-32002, "the plan changed since it was shown; review it again")));
  Error err = RunOp([&] { return model->Decline(RuleNamed("r1", "Family"), PlanOf(true, "fp-stale")); });
  EXPECT_THAT(err, IsError(ErrPasswords));
  EXPECT_EQ(CodeOf(err), -32002);
  EXPECT_EQ(model->outcomes.get().at("r1"), before);
  // Still remembered, as the plan still waits for an answer; forgetting it here would post the
  // same notification again.
  EXPECT_TRUE(model->notified().contains("approve-r1"));
  EXPECT_EQ(Lines("r1"), std::vector<std::string>{
                             L(AppEvent::Kind::kFailure,
                               "Family: The vaults changed since the preview was made. Review the new preview.")});
  EXPECT_EQ(Calls("status"), std::vector<std::string>{"status(cached,user)"});
  // The status is read again after the failure, but the generation moves on success alone.
  EXPECT_EQ(model->sync_generation.get(), 0);
}

// ---- save and delete -----------------------------------------------------------------------

TEST_F(PlansTest, SaveAppendsANewRuleAndReplacesAnExistingOneInPlace) {
  StartWith(kTwoRules);
  svc().Script("setRules", std::string(R"({"ok":true})"));
  // Both rules have to be part of each request, because setRules sends the complete list and not
  // the one rule that was edited.
  const std::string r1 = RuleJson("r1", "Family");
  const std::string r2 = RuleJson("r2", "Work");
  EXPECT_THAT(RunOp([&] { return model->SaveRule(RuleNamed("r3", "New")); }), IsOk());
  EXPECT_THAT(RunOp([&] { return model->SaveRule(RuleNamed("r1", "Family again", false)); }), IsOk());
  // The new r3 goes to the end, while the edited r1 keeps its place. The second list has no r3:
  // the scripted status between the two saves is not marked as cached and holds two rules, so it
  // counts as the service's own list.
  EXPECT_EQ(svc().calls, (std::vector<std::string>{
                             "setRules({\"rules\":[" + r1 + "," + r2 + "," + RuleJson("r3", "New") + "]})",
                             "status(cached,user)",
                             "setRules({\"rules\":[" + RuleJson("r1", "Family again", false) + "," + r2 + "]})",
                             "status(cached,user)",
                         }));
  EXPECT_TRUE(model->events.get().empty());
}

TEST_F(PlansTest, DeleteSendsTheRemainingListAndDropsTheOutcomeOnlyOnSuccess) {
  StartWith(kTwoRules);
  const RuleOutcome done{OutcomeKind::kApplied, "Applied 1 change", clock.Now(), std::nullopt, std::nullopt, 0};
  model->outcomes.set({{"r1", done}, {"r2", done}});
  // The list with nothing removed, which is what deleting an unknown id sends. That call succeeds
  // and is followed by a refresh like any other edit.
  const std::string both = "setRules({\"rules\":[" + RuleJson("r1", "Family") + "," + RuleJson("r2", "Work") + "]})";

  // An id the status does not hold: the whole list still goes out.
  svc().Script("setRules", std::string(R"({"ok":true})"));
  EXPECT_THAT(RunOp([&] { return model->DeleteRule("r9"); }), IsOk());
  EXPECT_EQ(svc().calls, (std::vector<std::string>{both, "status(cached,user)"}));

  // A refused list: no refresh, the outcome stays.
  svc().calls.clear();
  svc().Script("setRules", Unexpected(MakePasswordsError(-32602, "rule r2: unknown connector")));
  Error err = RunOp([&] { return model->DeleteRule("r1"); });
  EXPECT_THAT(err, IsError(ErrPasswords));
  EXPECT_EQ(CodeOf(err), -32602);
  // The call holds r2 alone and no status follows it: a refused list changed nothing, so there is
  // nothing to read again.
  EXPECT_EQ(svc().calls, std::vector<std::string>{"setRules({\"rules\":[" + RuleJson("r2", "Work") + "]})"});
  EXPECT_TRUE(model->outcomes.get().contains("r1"));
  // The rule leaves the model after the service has accepted the new list, not when the request is
  // sent. Otherwise a refusal would hide a rule that still exists.
  EXPECT_NE(model->rule("r1"), nullptr);

  svc().Script("setRules", std::string(R"({"ok":true})"));
  EXPECT_THAT(RunOp([&] { return model->DeleteRule("r1"); }), IsOk());
  // The outcome of the deleted rule goes, that of r2 stays. The log gets no line from any of the
  // three deletions.
  EXPECT_FALSE(model->outcomes.get().contains("r1"));
  EXPECT_TRUE(model->outcomes.get().contains("r2"));
  EXPECT_TRUE(model->events.get().empty());
}

TEST_F(PlansTest, WithoutALinkEditsFailAtOnce) {
  // No link and no status here. Both edits fail with code -1, but only the decline writes a
  // failure line, so the log below holds one line and not two.
  Error err = RunOp([&] { return model->SaveRule(RuleNamed("r1", "Family")); });
  EXPECT_EQ(CodeOf(err), -1);
  err = RunOp([&] { return model->Decline(RuleNamed("r1", "Family"), PlanOf(true, "fp")); });
  EXPECT_EQ(CodeOf(err), -1);
  EXPECT_EQ(Lines("r1"),
            std::vector<std::string>{L(AppEvent::Kind::kFailure, "r1: Passwords aren't turned on for this Mac.")});
  EXPECT_TRUE(model->outcomes.get().empty());
}

TEST_F(PlansTest, WithoutAStatusEditsReadItFirstAndNeverSendAListBuiltFromNothing) {
  // The link comes up but each status request is refused, so the model runs without knowing any
  // rules. An edit sent from this state would replace the service's list with one built from
  // nothing.
  on_make = [](FakeService& s) { s.Script("status", Unexpected(MakePasswordsError(-32000, "state is locked"))); };
  ASSERT_TRUE(Run(model->Start(std::nullopt, false)));
  ASSERT_FALSE(model->status.get().has_value());
  svc().calls.clear();
  svc().Script("setRules", std::string(R"({"ok":true})"));
  Error err = RunOp([&] { return model->SaveRule(RuleNamed("r3", "New")); });
  EXPECT_THAT(err, IsError(ErrPasswords));
  // The caller gets code -1 with the message of the failed read, not the read's own code -32000.
  EXPECT_EQ(CodeOf(err), -1);
  EXPECT_EQ(As<PasswordsError>(err)->message, "state is locked");
  err = RunOp([&] { return model->DeleteRule("r1"); });
  EXPECT_EQ(CodeOf(err), -1);
  // Each edit tried the status once and stopped there: two reads and not one setRules, although
  // that method had an answer ready.
  EXPECT_EQ(svc().calls, (std::vector<std::string>{"status(cached,user)", "status(cached,user)"}));

  // Once the status reads, the edit goes out over the service's list.
  svc().Script("status", kTwoRules);
  svc().calls.clear();
  // The edit reads the status by itself, then adds r3 to the two rules it found. No refresh by the
  // caller is needed first.
  EXPECT_THAT(RunOp([&] { return model->SaveRule(RuleNamed("r3", "New")); }), IsOk());
  EXPECT_EQ(Calls("setRules"), std::vector<std::string>{"setRules({\"rules\":[" + RuleJson("r1", "Family") + "," +
                                                        RuleJson("r2", "Work") + "," + RuleJson("r3", "New") + "]})"});
}

// ---- rules the service's cache would lose ---------------------------------------------------

TEST_F(PlansTest, EditsDuringARunSurviveStatusAnswersFromTheServicesCache) {
  StartWith(kTwoRules);
  // From here status requests wait until the test answers them, which makes it possible to look at
  // the model between an accepted edit and the refresh that follows.
  svc().Unscript("status");
  // A reviewed plan is being applied: the service answers "status" from the copy it made before.
  svc().Publish(PasswordsRPC::Activity{"Syncing Family", true, 5, 0});
  auto apply = Begin(
      [](Async<Result<ApplyResponse>> t) -> Async<void> {
        Result<ApplyResponse> r = co_await t;
        EXPECT_THAT(r, IsOk());
      }(model->ApplyPlan(RuleNamed("r1", "Family"), PlanOf(false, "fp"))),
      [&] { return svc().Waits("apply"); });
  // The service's copy from before the edits: it has no x and shows r2 switched on. The state of
  // r2 is there to tell two things apart, as its failures and links must be taken over while its
  // rule list must not.
  const std::string stale =
      Cached(StatusWith(RuleJson("r1", "Family") + "," + RuleJson("r2", "Work", true, R"(,"lastFailed":3,"links":7)")));

  // Add X: answered at once by the rule list just sent.
  Error added = Error(ErrPasswords);
  auto add = Begin([](Async<Error> t, Error* into) -> Async<void> { *into = co_await t; }(
                                                       model->SaveRule(RuleNamed("x", "X")), &added),
                   [&] { return svc().Waits("setRules"); });
  ASSERT_TRUE(svc().Answer<OKResponse>("setRules", std::string(R"({"ok":true})")));
  ASSERT_TRUE(PumpUntil([&] { return svc().Waits("status"); }));
  // The new rule shows before the refresh is answered, so it comes from the list just accepted and
  // not from the status.
  EXPECT_EQ(RuleIds(), (std::vector<std::string>{"r1", "r2", "x"}));
  ASSERT_TRUE(svc().Answer<StatusResult>("status", stale));
  ASSERT_TRUE(PumpUntil([&] { return *add; }));
  EXPECT_THAT(added, IsOk());
  ASSERT_NE(model->rule("x"), nullptr);
  EXPECT_EQ(model->rule("x")->rule.name, "X");
  // The cached answer knows nothing of x, so the rule is kept with an empty state.
  EXPECT_EQ(model->rule("x")->lastFailed, 0);
  // The cached answer's state still counts.
  EXPECT_EQ(model->rule("r2")->lastFailed, 3);
  EXPECT_EQ(model->rule("r2")->links, 7);

  // Switch r2 off: the list holds X.
  svc().Script("setRules", std::string(R"({"ok":true})"));
  // The same old copy answers the next two refreshes too. It goes on saying that r2 is on and that
  // r1 exists, so both edits have to hold against it.
  svc().Script("status", stale);
  EXPECT_THAT(RunOp([&] { return model->SaveRule(RuleNamed("r2", "Work", false)); }), IsOk());
  const std::vector<std::string> sets = Calls("setRules");
  ASSERT_EQ(sets.size(), 2u);
  // Built from the rules the model shows, not from the cached answer. Had it used the latter,
  // switching r2 off would have deleted x on the service.
  EXPECT_EQ(sets[1], "setRules({\"rules\":[" + RuleJson("r1", "Family") + "," + RuleJson("r2", "Work", false) + "," +
                         RuleJson("x", "X") + "]})");
  EXPECT_FALSE(model->rule("r2")->rule.enabled);

  // Delete r1: the stale copy still has it, yet it does not come back.
  EXPECT_THAT(RunOp([&] { return model->DeleteRule("r1"); }), IsOk());
  EXPECT_EQ(RuleIds(), (std::vector<std::string>{"r2", "x"}));
  EXPECT_EQ(model->rule("r1"), nullptr);

  // The first status not answered from the cache is the service's own list again.
  svc().Unscript("status");
  ASSERT_TRUE(svc().Answer<ApplyResponse>("apply", std::string(R"({"result":{"applied":0,"failed":0,"notRun":0}})")));
  ASSERT_TRUE(PumpUntil([&] { return svc().Waits("status"); }));
  // Differs from the edited list in order and in the rule z. All of it is taken over, which shows
  // that the edits kept by the model are laid aside once the service reports its own list.
  ASSERT_TRUE(svc().Answer<StatusResult>("status", StatusWith(RuleJson("x", "X") + "," + RuleJson("r2", "Work", false) +
                                                              "," + RuleJson("z", "From elsewhere"))));
  ASSERT_TRUE(PumpUntil([&] { return *apply; }));
  EXPECT_EQ(RuleIds(), (std::vector<std::string>{"x", "r2", "z"}));
  // A stale answer after that is taken as it comes.
  svc().Script("status", stale);
  auto refresh = model->Refresh(PasswordsRPC::Priority::kUser, false);
  ASSERT_TRUE(Run(std::move(refresh)));
  // The same text that was corrected before now gives r1 and r2 unchanged: x is gone and r1 is
  // back, because no kept edits are left to lay over it.
  EXPECT_EQ(RuleIds(), (std::vector<std::string>{"r1", "r2"}));
}

TEST_F(PlansTest, TwoEditsStartedTogetherRunOneAfterTheOther) {
  StartWith(kTwoRules);
  svc().Unscript("status");
  // Both begin as errors, so the checks at the end prove that each save really reported success.
  Error first = Error(ErrPasswords);
  Error second = Error(ErrPasswords);
  auto keep = [](Async<Error> t, Error* into) -> Async<void> { *into = co_await t; };
  // The first save stops at its unanswered setRules, so the second one starts while it is still
  // under way.
  auto a = Begin(keep(model->SaveRule(RuleNamed("a", "A")), &first), [&] { return svc().Waits("setRules"); });
  // The condition is true at once: the second save should send nothing yet, so there is no request
  // to wait for.
  auto b = Begin(keep(model->SaveRule(RuleNamed("b", "B")), &second), [] { return true; });
  // Gives the second save a few rounds to send its list too early; the count below would then be
  // two.
  for (int i = 0; i < 3; i++) MainExecutor::Shared()->RunPending();
  EXPECT_EQ(Calls("setRules").size(), 1u);
  ASSERT_TRUE(svc().Answer<OKResponse>("setRules", std::string(R"({"ok":true})")));
  ASSERT_TRUE(PumpUntil([&] { return svc().Waits("status"); }));
  // A cached answer without the new rule a. The first save ends with this refresh, and the second
  // must still build on the list that was accepted.
  ASSERT_TRUE(svc().Answer<StatusResult>("status", Cached(kTwoRules)));
  // Waits for both facts, since the first save's end is what lets the second one send its list.
  ASSERT_TRUE(PumpUntil([&] { return *a && svc().Waits("setRules"); }));
  ASSERT_TRUE(svc().Answer<OKResponse>("setRules", std::string(R"({"ok":true})")));
  ASSERT_TRUE(PumpUntil([&] { return svc().Waits("status"); }));
  ASSERT_TRUE(svc().Answer<StatusResult>("status", Cached(kTwoRules)));
  ASSERT_TRUE(PumpUntil([&] { return *b; }));
  EXPECT_THAT(first, IsOk());
  EXPECT_THAT(second, IsOk());
  // The list holds a as well as b. Had both saves been built at the start, this one would lack a
  // and the service would have lost the rule.
  EXPECT_EQ(Calls("setRules").back(), "setRules({\"rules\":[" + RuleJson("r1", "Family") + "," +
                                          RuleJson("r2", "Work") + "," + RuleJson("a", "A") + "," + RuleJson("b", "B") +
                                          "]})");
  EXPECT_EQ(RuleIds(), (std::vector<std::string>{"r1", "r2", "a", "b"}));
}

}  // namespace
}  // namespace vn::app
