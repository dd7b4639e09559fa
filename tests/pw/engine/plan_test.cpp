/*
 * Checks how a finished plan gets its counts, guard decision and fingerprint, and how it is
 * written as JSON. FinishPlan derives these from the actions, the item counts and the meta flags,
 * so every test fills the plan first and finishes it last. Recorded plans pin the exact
 * fingerprints, while small edits to a sample plan show what the fingerprint covers. The remaining
 * tests deal with the guard limits, the action kinds, the JSON round trip and the comparison of an
 * item with a recorded hash.
 */
#include "pw/engine/plan.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/bytes.h"
#include "base/json/json.h"

namespace vn::pw::engine {
namespace {

using model::Item;

// A file that can't be opened gives an empty string and no error, so a wrong path shows up only in
// the caller's check of the decoded result.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Fixture records (tests/data/pw/engine/make_plans.py).
struct KeyItem {
  Item item;
  static constexpr auto kJsonFields = std::make_tuple(json::Field("item", &KeyItem::item));
};
struct KeyFile {
  std::vector<KeyItem> items;
  static constexpr auto kJsonFields = std::make_tuple(json::Field("items", &KeyFile::items));
};
// The item content and the additive mark stand beside the embedded action and are put into it by
// the test, because an action's own JSON does not carry the content.
struct FixtureAction {
  Action a;
  // A position in the item list of keys.json, counted from 0, not the item itself. Without it the
  // action has no content.
  std::optional<int64_t> content;
  bool additive = false;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Embed(&FixtureAction::a), json::Field("content", &FixtureAction::content),
                      json::Field("additive", &FixtureAction::additive));
};
struct Want {
  std::map<std::string, int64_t> counts;
  bool needs_approval = false;
  std::string guard_reason;
  std::string fingerprint;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("counts", &Want::counts), json::Field("needsApproval", &Want::needs_approval),
                      json::Field("guardReason", &Want::guard_reason), json::Field("fingerprint", &Want::fingerprint));
};
struct FixturePlan {
  std::string name;
  // Kept as a plain number in the fixture and cast to the flag type when the plan is built.
  int64_t meta = 0;
  int64_t source_count = 0, target_count = 0;
  std::vector<FixtureAction> actions;
  Want want;
  static constexpr auto kJsonFields = std::make_tuple(
      json::Field("name", &FixturePlan::name), json::Field("meta", &FixturePlan::meta),
      json::Field("sourceCount", &FixturePlan::source_count), json::Field("targetCount", &FixturePlan::target_count),
      json::Field("actions", &FixturePlan::actions), json::Field("want", &FixturePlan::want));
};
struct PlanFile {
  std::vector<FixturePlan> plans;
  static constexpr auto kJsonFields = std::make_tuple(json::Field("plans", &PlanFile::plans));
};

TEST(Plan, GoldenFingerprintsCountsAndGuard) {
  auto keys = json::Decode<KeyFile>(ReadFile(VN_TESTDATA "/pw/model/keys.json"));
  ASSERT_TRUE(keys) << keys.error().Message();
  auto file = json::Decode<PlanFile>(ReadFile(VN_TESTDATA "/pw/engine/plans.json"));
  ASSERT_TRUE(file) << file.error().Message();
  // Without a fixed number, a file with an empty plan list would pass, since the loop below would
  // check nothing.
  ASSERT_EQ(file->plans.size(), 8u);
  for (const FixturePlan& fp : file->plans) {
    SCOPED_TRACE(fp.name);
    RunPlan p;
    p.meta = static_cast<model::Meta>(fp.meta);
    p.source_count = fp.source_count;
    p.target_count = fp.target_count;
    for (const FixtureAction& fa : fp.actions) {
      // The fixture is const, so the action is copied before the two members held beside it are
      // filled in.
      Action a = fa.a;
      a.additive = fa.additive;
      // The checked access throws on a position outside the list, so a fixture that doesn't match
      // keys.json can't read past the end.
      if (fa.content) a.content = keys->items.at(static_cast<size_t>(*fa.content)).item;
      p.actions.push_back(std::move(a));
    }
    // Has to come after the actions, counts and flags are set, because everything compared below
    // is worked out here from them.
    FinishPlan(p, GuardLimits{});
    EXPECT_EQ(p.fingerprint, fp.want.fingerprint);
    EXPECT_EQ(p.counts, fp.want.counts);
    EXPECT_EQ(p.needs_approval, fp.want.needs_approval);
    EXPECT_EQ(p.guard_reason, fp.want.guard_reason);
  }
}

// An update and its link in one group, with content on the update only. One change among 100 items
// stays within the default limits, so the guard is silent unless a test tightens them.
RunPlan Sample() {
  RunPlan p;
  p.rule_id = "r";
  p.mode = "mirror";
  // With this value tags count towards the fingerprint; the end of the next test sets 1 to leave
  // them out.
  p.meta = 3;
  p.source_count = p.target_count = 100;
  Item it;
  it.type = "login";
  it.title = "Bank";
  it.tags = {"a"};
  p.actions.push_back({.group = 0,
                       .kind = "update",
                       .side = "target",
                       .source_id = "s",
                       .target_id = "t",
                       .title = "B…(4)",
                       .reason = "changed on op",
                       .content = it});
  p.actions.push_back({.group = 0, .kind = "link", .source_id = "s", .target_id = "t", .title = "B…(4)"});
  return p;
}

// Each case makes one edit and says whether the fingerprint must stay the same. Explanations,
// display titles, the confirm mark, the previous item and the item counts may change freely; ids,
// groups, sides, kinds and the written content may not.
TEST(Plan, FingerprintCoversWhatIsWrittenOnly) {
  RunPlan base = Sample();
  FinishPlan(base, {});
  struct Case {
    const char* name;
    void (*edit)(RunPlan&);
    bool same;
  } cases[] = {
      {"reason", [](RunPlan& p) { p.actions[0].reason = "other"; }, true},
      {"display title", [](RunPlan& p) { p.actions[1].title = "x"; }, true},
      {"confirm", [](RunPlan& p) { p.actions[0].confirm = true; }, true},
      {"prev item", [](RunPlan& p) { p.actions[0].prev = Item{}; }, true},
      {"counts", [](RunPlan& p) { p.source_count = 1; }, true},
      {"content title", [](RunPlan& p) { p.actions[0].content->title = "Banc"; }, false},
      {"content tag", [](RunPlan& p) { p.actions[0].content->tags = {"b"}; }, false},
      {"target id", [](RunPlan& p) { p.actions[1].target_id = "u"; }, false},
      {"group", [](RunPlan& p) { p.actions[1].group = 1; }, false},
      {"side", [](RunPlan& p) { p.actions[0].side = "source"; }, false},
      {"kind", [](RunPlan& p) { p.actions[0].kind = "create"; }, false},
  };
  for (const auto& c : cases) {
    // A new sample for each case keeps the edits from adding up, so a differing fingerprint can
    // only come from that one edit.
    RunPlan p = Sample();
    c.edit(p);
    FinishPlan(p, {});
    EXPECT_EQ(p.fingerprint == base.fingerprint, c.same) << c.name;
  }
  // Tags do not count when the common flags leave them out.
  RunPlan a = Sample(), b = Sample();
  a.meta = b.meta = 1;
  // The same edit changes the fingerprint in the table above, where the meta value is 3.
  b.actions[0].content->tags = {"b"};
  FinishPlan(a, {});
  FinishPlan(b, {});
  EXPECT_EQ(a.fingerprint, b.fingerprint);
}

// Both limits are exceeded only above their value: 20 updates pass and 21 don't, and 2 of 20 is
// exactly 10% and passes. When 3 of 10 breaks both, the reasons are joined by a semicolon, and the
// fraction 0.255 is shown rounded as 26%. A side with no items still trips on two updates, so the
// count of 0 is no way round the guard.
TEST(Plan, GuardLimits) {
  struct Case {
    int64_t updates, count;
    GuardLimits limits;
    const char* reason;
  } cases[] = {
      {20, 1000, {}, ""},
      {21, 1000, {}, "21 items would be updated or removed (limit 20)"},
      {2, 10, {}, "2 of 10 target items would be updated or removed (limit 10%)"},
      {1, 10, {}, ""},
      {2, 20, {}, ""},
      {2, 0, {}, "2 of 0 target items would be updated or removed (limit 10%)"},
      {3,
       10,
       {.max_total = 2, .max_fraction = 0.255, .min_per_side = 3},
       "3 items would be updated or removed (limit 2); 3 of 10 target items would be updated or removed (limit 26%)"},
      {5, 10, {.max_total = 100, .max_fraction = 0.5, .min_per_side = 1}, ""},
  };
  for (const auto& c : cases) {
    RunPlan p;
    // Takes no part in the outcome, since every update here is on the target side, whose share is
    // worked out from target_count.
    p.source_count = 1000;
    p.target_count = c.count;
    for (int64_t i = 0; i < c.updates; i++) p.actions.push_back({.group = i, .kind = "update", .side = "target"});
    FinishPlan(p, c.limits);
    EXPECT_EQ(p.guard_reason, c.reason) << c.updates << "/" << c.count;
    // Approval and reason go together: the comparison is true just when the expected text has a
    // first character, that is, when it isn't empty.
    EXPECT_EQ(p.needs_approval, *c.reason != 0);
  }
}

// Each removing kind is also a writing one, and a kind the engine doesn't know counts as neither.
TEST(Plan, ActionKindsAndChanges) {
  struct {
    const char* kind;
    bool writes, removes;
  } cases[] = {
      {"create", true, false},  {"update", true, false}, {"conflictCopy", true, false},
      {"trash", true, true},    {"archive", true, true}, {"link", false, false},
      {"unlink", false, false}, {"skip", false, false},  {"other", false, false},
  };
  RunPlan p;
  for (const auto& c : cases) {
    Action a{.kind = c.kind};
    EXPECT_EQ(a.Writes(), c.writes) << c.kind;
    EXPECT_EQ(a.Removes(), c.removes) << c.kind;
    p.actions.push_back(a);
  }
  // Only five of the nine kinds write, so this is not a count of writes: three of the four others
  // are included as well.
  EXPECT_EQ(p.Changes(), 8);
}

TEST(Plan, JSONForm) {
  RunPlan empty;
  empty.rule_id = "r";
  empty.mode = "copy";
  FinishPlan(empty, {});
  // Pins what an empty plan looks like: actions is null and not an empty list, counts is an empty
  // object, and the guard reason and the baselined number are left out.
  EXPECT_EQ(json::Encode(empty).value(),
            R"j({"ruleId":"r","mode":"copy","created":"0001-01-01T00:00:00Z","sourceCount":0,"targetCount":0,)j"
            R"j("actions":null,"counts":{},"needsApproval":false,"fingerprint":"e3b0c44298fc1c14"})j");

  RunPlan p = Sample();
  p.actions[1].confirm = true;
  p.baselined = 2;
  // The seconds stand for midnight UTC on 1 January 2026; with an offset of 3600 the text must
  // read 01:00:00+01:00.
  p.created = Time{.unix_nanos = 1767225600'000000000, .offset = 3600};
  // A total limit of 0 makes the single update trip the guard, which brings guardReason into the
  // JSON.
  FinishPlan(p, {.max_total = 0});
  auto text = json::Encode(p);
  ASSERT_TRUE(text);
  // The update has no confirm member and the link has no side or reason, so unset values are left
  // out; group is written even when it is 0.
  EXPECT_EQ(*text, R"j({"ruleId":"r","mode":"mirror","created":"2026-01-01T01:00:00+01:00","sourceCount":100,)j"
                   R"j("targetCount":100,"actions":[{"group":0,"kind":"update","side":"target","sourceId":"s",)j"
                   R"j("targetId":"t","title":"B…(4)","reason":"changed on op"},{"group":0,"kind":"link",)j"
                   R"j("sourceId":"s","targetId":"t","title":"B…(4)","confirm":true}],"counts":{"link":1,"update":1},)j"
                   R"j("needsApproval":true,"guardReason":"1 items would be updated or removed (limit 0)",)j"
                   R"j("baselined":2,"fingerprint":")j" +
                       p.fingerprint + R"j("})j");
  // Read back, the plan has no item content: only the JSON members survive.
  auto back = json::Decode<RunPlan>(*text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->actions.size(), 2u);
  EXPECT_FALSE(back->actions[0].content);
  EXPECT_TRUE(back->pairs.empty());
  // The fingerprint covers content that the JSON drops, so it has to be carried over as stored;
  // working it out again from the decoded actions would lack the item.
  EXPECT_EQ(back->fingerprint, p.fingerprint);
  EXPECT_EQ(back->created, p.created);
  // Encoding again must give the same text, which also proves that the time offset survived.
  EXPECT_EQ(json::Encode(*back).value(), *text);
}

TEST(Plan, ChangedSince) {
  Item it;
  it.type = "login";
  it.title = "x";
  it.fields = {{"_1p_origin", "v"}, {"pin", "1"}};
  // The older hash takes in the foreign field and the current one leaves it out, so the two differ
  // for this item.
  const std::string legacy = HexEncode(it.LegacyHash());
  const std::string cur = HashHex(it);
  EXPECT_NE(cur, legacy);
  // The second argument is the item's present hash and the third the recorded one; equal values
  // mean no change.
  EXPECT_FALSE(ChangedSince(it, cur, cur));
  // Recorded by a run that still hashed foreign fields.
  EXPECT_FALSE(ChangedSince(it, cur, legacy));
  // A recorded value that matches neither form counts as a change.
  EXPECT_TRUE(ChangedSince(it, cur, "0000"));
  // Without the foreign fields the legacy form no longer applies.
  Item plain = it;
  // The foreign field is the first one. Removing it keeps the current hash but alters the older
  // one, so the older value recorded earlier no longer matches.
  plain.fields.erase(plain.fields.begin());
  EXPECT_EQ(HashHex(plain), cur);
  EXPECT_TRUE(ChangedSince(plain, HashHex(plain), legacy));
}

}  // namespace
}  // namespace vn::pw::engine
