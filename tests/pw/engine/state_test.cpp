/*
 * Checks the saved state: the link list with its one-link-per-id rule, the record of each rule
 * that holds such a list, the held plan, and the JSON form of the whole. Most link cases start
 * from a small list, apply one change and compare what is left, in order, with the expected pairs.
 * A rule's record is reached through State, which hands out a reference and starts the record
 * afresh when the rule's endpoints change. The JSON case writes a state, reads it back and expects
 * both the value and the text to come out the same.
 */
#include "pw/engine/state.h"

#include <gtest/gtest.h>

#include "base/json/json.h"
#include "pw/engine/plan.h"
#include "support/error_matchers.h"

namespace vn::pw::engine {
namespace {

using vn::testing::IsError;

// One hash serves both sides, so h is copied into each field and not moved like the ids.
Link L(std::string s, std::string t, std::string h = "") {
  return Link{.source_id = std::move(s), .target_id = std::move(t), .source_hash = h, .target_hash = h};
}

// Gives each link as source>target in iteration order, so one comparison checks content and order
// together. Hashes are left out: setting b>2 again shows only as b>2 moving to the end.
std::vector<std::string> Pairs(const Links& links) {
  std::vector<std::string> out;
  for (const Link& l : links) out.push_back(l.source_id + ">" + l.target_id);
  return out;
}

TEST(Links, SetAndRemove) {
  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    // A plain function pointer, which the lambdas below convert to because they capture nothing.
    // The remove cases check the returned count inside the lambda.
    void (*op)(Links&);
    V want;
  } cases[] = {
      {"set appends", [](Links& l) { l.Set(L("d", "4")); }, V{"a>1", "b>2", "c>3", "d>4"}},
      {"set replaces the source's link and moves to the end", [](Links& l) { l.Set(L("a", "9")); },
       V{"b>2", "c>3", "a>9"}},
      {"set replaces the target's link", [](Links& l) { l.Set(L("z", "2")); }, V{"a>1", "c>3", "z>2"}},
      {"set drops both a source's and a target's link", [](Links& l) { l.Set(L("a", "3")); }, V{"b>2", "a>3"}},
      {"set of the same pair refreshes it", [](Links& l) { l.Set(L("b", "2", "new")); }, V{"a>1", "c>3", "b>2"}},
      {"remove by both ids", [](Links& l) { EXPECT_EQ(l.Remove("b", "2"), 1u); }, V{"a>1", "c>3"}},
      {"remove with mismatched ids", [](Links& l) { EXPECT_EQ(l.Remove("b", "3"), 0u); }, V{"a>1", "b>2", "c>3"}},
      {"remove by source only", [](Links& l) { EXPECT_EQ(l.Remove("c", ""), 1u); }, V{"a>1", "b>2"}},
      {"remove by target only", [](Links& l) { EXPECT_EQ(l.Remove("", "1"), 1u); }, V{"b>2", "c>3"}},
      {"remove unknown", [](Links& l) { EXPECT_EQ(l.Remove("x", ""), 0u); }, V{"a>1", "b>2", "c>3"}},
      {"remove with no ids drops all", [](Links& l) { EXPECT_EQ(l.Remove("", ""), 3u); }, V{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own list of a>1, b>2, c>3. Setting a>3 there hits a>1 by its source and
    // c>3 by its target, which leaves b>2, a>3.
    Links l;
    l.Set(L("a", "1"));
    l.Set(L("b", "2"));
    l.Set(L("c", "3"));
    c.op(l);
    EXPECT_EQ(Pairs(l), c.want);
    EXPECT_EQ(l.size(), c.want.size());
  }
}

// Links read from a file may break the one-link-per-id rule; lookups and removals still see
// every link and Set restores the rule.
TEST(Links, DuplicatesFromAFile) {
  // The constructor takes the links as given; three calls of Set would have left only a>2 and b>1.
  Links l({L("a", "1"), L("a", "2"), L("b", "1")});
  EXPECT_EQ(l.BySource("a").size(), 2u);
  EXPECT_EQ(l.ByTarget("1").size(), 2u);
  ASSERT_NE(l.Find("a", "2"), nullptr);
  // Both ids occur, but in no single link, so the pair is not found.
  EXPECT_EQ(l.Find("b", "2"), nullptr);
  EXPECT_EQ(l.Remove("", "1"), 2u);
  EXPECT_EQ(Pairs(l), std::vector<std::string>{"a>2"});
  l = Links({L("a", "1"), L("a", "2"), L("b", "1")});
  // Source a drops a>1 and a>2, target 1 drops b>1, and the new a>1 is all that stays.
  l.Set(L("a", "1"));
  EXPECT_EQ(Pairs(l), std::vector<std::string>{"a>1"});
}

// Many changes keep the order and the indexes right through compaction.
TEST(Links, ChurnKeepsOrderAndIndexes) {
  Links l;
  std::vector<std::pair<std::string, std::string>> model;  // the plain reference
  // Applies the rule of Set the slow way: drop each pair that shares either id, then append. The
  // linear search has no index that could go stale.
  auto set = [&](std::string s, std::string t) {
    std::erase_if(model, [&](const auto& p) { return p.first == s || p.second == t; });
    model.emplace_back(s, t);
    l.Set(L(s, t));
  };
  for (int round = 0; round < 5; round++) {
    // 7 and 400 share no factor, so the 400 targets of a round all differ. Later rounds shift them
    // by one: in round 1, s1 moves from t7 to t8, which s344 held (344 * 7 % 400 = 8), so that one
    // Set drops two links.
    for (int i = 0; i < 400; i++) set("s" + std::to_string(i), "t" + std::to_string((i * 7 + round) % 400));
    // Takes out 134 sources a round, which the next round sets anew; 266 links remain at the end.
    for (int i = 0; i < 400; i += 3) {
      std::string s = "s" + std::to_string(i);
      std::erase_if(model, [&](const auto& p) { return p.first == s; });
      l.Remove(s, "");
    }
  }
  // Has to stop the test on a mismatch, as the loop below uses k to index model.
  ASSERT_EQ(l.size(), model.size());
  size_t k = 0;
  for (const Link& link : l) {
    EXPECT_EQ(link.source_id, model[k].first);
    EXPECT_EQ(link.target_id, model[k].second);
    ASSERT_NE(l.Find(link.source_id, link.target_id), nullptr);
    EXPECT_EQ(l.ByTarget(link.target_id).size(), 1u);
    k++;
  }
}

TEST(RuleState, MatchesAndStateRule) {
  model::Rule rule{.id = "r", .source = {"op", "v"}, .target = {"kp", "g"}};
  State st = NewState();
  EXPECT_EQ(st.version, 1);
  RuleState& rs = st.Rule(rule);
  EXPECT_TRUE(rs.Matches(rule));
  rs.SetLink(L("s", "t"));
  rs.last_failed = 3;
  // Asking again with unchanged endpoints returns the same record, link included.
  EXPECT_EQ(st.Rule(rule).links.size(), 1u);

  // The rule now points elsewhere: its state starts fresh, links do not carry over.
  rule.target.container = "other";
  RuleState& fresh = st.Rule(rule);
  EXPECT_TRUE(fresh.links.empty());
  EXPECT_EQ(fresh.last_failed, 0);
  EXPECT_EQ(fresh.target, rule.target);
  // The record under id r was replaced, not joined by a second one.
  EXPECT_EQ(st.rules.size(), 1u);

  // Endpoints are compared side by side, so the same two in the other direction do not match.
  model::Rule swapped = rule;
  std::swap(swapped.source, swapped.target);
  EXPECT_FALSE(fresh.Matches(swapped));
}

TEST(RuleState, Hold) {
  RuleState rs;
  RunPlan p;
  p.fingerprint = "aaaa";
  p.guard_reason = "why";
  // A skip is not counted as a change, so these three actions give 2.
  p.actions = {{.kind = "update"}, {.kind = "skip"}, {.kind = "trash"}};
  const Time t1{.unix_nanos = 1'000'000'000}, t2{.unix_nanos = 2'000'000'000};
  rs.Hold(p, t1);
  ASSERT_TRUE(rs.held);
  EXPECT_EQ(rs.held->changes, 2);
  EXPECT_EQ(rs.held->reason, "why");
  EXPECT_EQ(rs.held->since, t1);
  rs.held->declined = t1;
  rs.Hold(p, t2);  // same plan: the record stays
  EXPECT_EQ(rs.held->since, t1);
  EXPECT_EQ(rs.held->declined, t1);
  p.fingerprint = "bbbb";
  // Another fingerprint means another plan: since moves to t2 and the earlier decline no longer
  // applies.
  rs.Hold(p, t2);
  EXPECT_EQ(rs.held->since, t2);
  EXPECT_TRUE(rs.held->declined.IsZero());
  EXPECT_EQ(rs.held->fingerprint, "bbbb");
}

TEST(State, JSONForm) {
  EXPECT_EQ(json::Encode(NewState()).value(), R"({"version":1,"rules":{}})");
  State st;
  // Rule b goes in before rule a, yet the text below lists a first: rules are written in key
  // order.
  RuleState& a = st.rules["b"];
  a.source = {"op", "v"};
  a.target = {"kp", "g"};
  RuleState& b = st.rules["a"];
  b.source = {"x", "1"};
  b.target = {"y", "2"};
  b.links.Set({.source_id = "s", .target_id = "t", .source_hash = "h1", .target_hash = "h2", .source_meta = "m3:x"});
  // One nanosecond past a full second, to show that all nine digits are written and read back.
  b.last_run = Time{.unix_nanos = 1767225600'000000001};
  b.last_failed = 1;
  b.blocked.push_back({.side = "target", .connector = "y", .container = "2", .attempts = 1, .count = 2, .error = "no"});
  b.held = Held{.fingerprint = "f", .reason = "r", .changes = 3};
  auto text = json::Encode(st);
  ASSERT_TRUE(text);
  // Unset values differ by field: since and until are written as year 1, while lastRun,
  // lastFailed, blocked, held and declined are left out, and a rule without links gets null.
  EXPECT_EQ(*text,
            R"({"version":1,"rules":{"a":{"source":{"connector":"x","container":"1"},)"
            R"("target":{"connector":"y","container":"2"},"links":[{"sourceId":"s","targetId":"t",)"
            R"("sourceHash":"h1","targetHash":"h2","sourceMeta":"m3:x"}],"lastRun":"2026-01-01T00:00:00.000000001Z",)"
            R"("lastFailed":1,"blocked":[{"side":"target","connector":"y","container":"2",)"
            R"("since":"0001-01-01T00:00:00Z","until":"0001-01-01T00:00:00Z","attempts":1,"count":2,"error":"no"}],)"
            R"("held":{"fingerprint":"f","reason":"r","changes":3,"since":"0001-01-01T00:00:00Z"}},)"
            R"("b":{"source":{"connector":"op","container":"v"},"target":{"connector":"kp","container":"g"},)"
            R"("links":null}}})");
  auto back = json::Decode<State>(*text);
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(*back, st);
  EXPECT_EQ(json::Encode(*back).value(), *text);
  // Links found through the index after reading.
  EXPECT_NE(back->rules["a"].FindLink("s", "t"), nullptr);

  // A number where a string belongs, deep inside one rule, fails the whole decode with the type
  // error.
  auto bad = json::Decode<State>(R"({"rules":{"a":{"links":[{"sourceId":5}]}}})");
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error(), IsError(json::ErrType));
}

}  // namespace
}  // namespace vn::pw::engine
