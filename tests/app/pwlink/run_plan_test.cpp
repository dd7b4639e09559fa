// Run plans: their reading, the values derived for the preview, and the plan of the demo's
// "family" rule as the real vantrel-passwords sends it (fixture plan-family.json).
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "app/pwlink/helpers.h"
#include "pwlink/run_plan.h"
#include "pwlink/wire.h"
#include "support/error_matchers.h"

namespace vn::app {
namespace {

using vn::testing::IsError;

// The result text is spliced into the reply as it stands, so a caller can pass a malformed plan on
// purpose; nothing is escaped or checked here.
Result<RunPlan> ReadPlan(const std::string& result) {
  return ReadReply<RunPlan>(R"({"jsonrpc":"2.0","id":2,"result":)" + result + "}", "plan");
}

// Holds the required members and puts extra just before the closing brace. Extra must therefore be
// empty or begin with its own comma.
std::string PlanWith(const std::string& extra) {
  return R"({"ruleId":"r","mode":"copy","sourceCount":1,"targetCount":2,"needsApproval":false,"fingerprint":"f")" +
         extra + "}";
}

std::vector<std::string> Kinds(const std::vector<PlanAction>& actions) {
  std::vector<std::string> out;
  for (const PlanAction& a : actions) out.push_back(a.kind);
  return out;
}

TEST(RunPlan, ChangeCount) {
  struct Row {
    const char* counts;
    int64_t want;
  };
  // In the first row create 2, update 1 and conflictCopy 1 add up to 4, while skip, link and
  // unlink are left out. In the last row the sum would pass the top of int64_t, and the count has
  // to stop at INT64_MAX instead of wrapping.
  const Row rows[] = {
      {R"(,"counts":{"create":2,"update":1,"conflictCopy":1,"skip":7,"link":40,"unlink":3})", 4},
      {R"(,"counts":{"trash":1,"archive":2,"rename":5})", 8},  // an unknown kind counts
      {"", 0},
      {R"(,"counts":null)", 0},
      {R"(,"counts":{})", 0},
      {R"(,"counts":{"Skip":1,"LINK":2})", 3},  // only the exact kinds are left out
      {R"(,"counts":{"create":9223372036854775807,"update":1})", INT64_MAX},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.counts);
    auto plan = ReadPlan(PlanWith(row.counts));
    ASSERT_TRUE(plan.has_value()) << plan.error().Message();
    EXPECT_EQ(plan->ChangeCount(), row.want);
  }
  // A count given as text, or counts given as an array, fails the reading; it is not taken as zero
  // the way null is.
  EXPECT_THAT(ReadPlan(PlanWith(R"(,"counts":{"create":"2"})")), IsError(json::ErrType));
  EXPECT_THAT(ReadPlan(PlanWith(R"(,"counts":[2])")), IsError(json::ErrType));
}

TEST(RunPlan, VisibleActions) {
  auto plan = ReadPlan(
      PlanWith(R"(,"actions":[{"kind":"link","title":"a"},{"kind":"create","title":"b"},{"kind":"skip","title":"c"},)"
               R"({"kind":"unlink","title":"d"},{"kind":"trash","title":"e"}])"));
  ASSERT_TRUE(plan.has_value()) << plan.error().Message();
  // Only link and unlink are hidden. A skip stays visible although ChangeCount leaves it out, and
  // the order of the reply is kept.
  EXPECT_EQ(Kinds(plan->VisibleActions()), (std::vector<std::string>{"create", "skip", "trash"}));
  for (const char* none : {"", R"(,"actions":null)", R"(,"actions":[])"}) {
    auto p = ReadPlan(PlanWith(none));
    ASSERT_TRUE(p.has_value());
    EXPECT_TRUE(p->VisibleActions().empty());
  }
  // Absent and [] are different values.
  EXPECT_FALSE(ReadPlan(PlanWith(""))->actions.has_value());
  // The optional must be engaged here even though VisibleActions gives an empty list in both
  // cases.
  EXPECT_TRUE(ReadPlan(PlanWith(R"(,"actions":[])"))->actions.has_value());
}

TEST(RunPlan, Symbols) {
  // The last four rows share one symbol: link.circle is also what an unknown kind gets, and
  // "Create" shows that the match is case-sensitive.
  const std::pair<const char*, const char*> rows[] = {
      {"create", "plus.circle.fill"},
      {"update", "pencil.circle.fill"},
      {"trash", "trash.circle.fill"},
      {"archive", "archivebox.circle.fill"},
      {"conflictCopy", "doc.on.doc.fill"},
      {"skip", "minus.circle"},
      {"link", "link.circle"},
      {"unlink", "link.circle"},
      {"Create", "link.circle"},
      {"", "link.circle"},
  };
  for (const auto& [kind, symbol] : rows) EXPECT_EQ(PlanAction{.kind = kind}.Symbol(), symbol) << kind;
}

TEST(RunPlan, ReadingRules) {
  // Required members.
  for (const char* drop : {"ruleId", "mode", "sourceCount", "targetCount", "needsApproval", "fingerprint"}) {
    SCOPED_TRACE(drop);
    std::string plan = PlanWith("");
    const std::string key = std::string("\"") + drop + "\":";
    // Cuts one member out of the text, from its key to the next comma or brace. This works because
    // no value in PlanWith contains either character.
    const size_t at = plan.find(key);
    const size_t end = plan.find_first_of(",}", at);
    plan.erase(at, end - at + (plan[end] == ',' ? 1 : 0));
    // Dropping the last member, fingerprint, leaves a comma before the closing brace. It must go
    // too, or the reader would report a syntax error and not the missing member.
    if (plan[plan.size() - 2] == ',') plan.erase(plan.size() - 2, 1);
    auto r = ReadPlan(plan);
    EXPECT_THAT(r, IsError(json::ErrMissing));
    EXPECT_TRUE(r.error().Message().ends_with(std::string("at result.") + drop)) << r.error().Message();
  }
  // An action without kind or title fails the whole plan, naming it; without group it reads.
  EXPECT_THAT(ReadPlan(PlanWith(R"(,"actions":[{"kind":"create","title":"a"},{"title":"b"}])")),
              IsError(json::ErrMissing));
  // The path carries the index of the failing action, here 0, so the message points at one entry
  // of the list.
  EXPECT_EQ(ReadPlan(PlanWith(R"(,"actions":[{"kind":"create"}])")).error().Message(),
            "json: missing required member at result.actions[0].title");
  auto ok = ReadPlan(PlanWith(R"(,"actions":[{"kind":"create","title":"a","group":null,"side":null}])"));
  ASSERT_TRUE(ok.has_value());
  // A null optional member reads the same as an absent one.
  EXPECT_FALSE((*ok->actions)[0].group.has_value());
  // Optional members may be missing or null, but a value of the wrong type still fails the whole
  // plan.
  EXPECT_THAT(ReadPlan(PlanWith(R"(,"guardReason":5)")), IsError(json::ErrType));
  EXPECT_THAT(ReadPlan(PlanWith(R"(,"actions":[{"kind":"create","title":"a","group":1.5}])")), IsError(json::ErrType));
}

TEST(PlanAction, EqualityAndHash) {
  const PlanAction a{.group = 1, .kind = "update", .side = "target", .title = "Bank", .reason = "newer"};
  PlanAction other_reason = a;
  other_reason.reason = "older";
  PlanAction no_group = a;
  no_group.group.reset();
  PlanAction no_reason = a;
  no_reason.reason.reset();
  EXPECT_EQ(a, PlanAction(a));
  // Equal actions must hash alike, or the set below could keep both copies of a.
  EXPECT_EQ(std::hash<PlanAction>{}(a), std::hash<PlanAction>{}(PlanAction(a)));
  // Each variant differs from a in a single member, and an unset optional is not equal to a set
  // one.
  for (const PlanAction& b : {other_reason, no_group, no_reason}) EXPECT_FALSE(a == b);
  std::unordered_set<PlanAction> set{a, other_reason, no_group, no_reason, a};
  // Five values go in, and the second a falls together with the first, which leaves 4.
  EXPECT_EQ(set.size(), 4u);
}

// The "family" rule's plan from the real service in demo mode (one status, then plan).
TEST(RunPlan, DemoFamilyFixture) {
  auto plan = ReadReply<RunPlan>(testing::PwFixtureLine("plan-family.json"), "plan");
  ASSERT_TRUE(plan.has_value()) << plan.error().Message();
  EXPECT_EQ(plan->ruleId, "family");
  EXPECT_TRUE(plan->needsApproval);
  EXPECT_EQ(plan->guardReason, "2 of 4 target items would be updated or removed (limit 10%)");
  EXPECT_EQ(plan->fingerprint, "8f23b5333b22a0e9");
  EXPECT_EQ(plan->counts, (std::map<std::string, int64_t>{{"create", 2}, {"link", 5}, {"update", 2}}));
  // create 2 plus update 2; the 5 links do not count.
  EXPECT_EQ(plan->ChangeCount(), 4);
  // The four visible actions agree with the change count of 4, and they stand in the order the
  // service sent them.
  EXPECT_EQ(Kinds(plan->VisibleActions()), (std::vector<std::string>{"update", "create", "update", "create"}));
}

}  // namespace
}  // namespace vn::app
