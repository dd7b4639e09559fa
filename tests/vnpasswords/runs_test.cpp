// Rule runs in process over a real pipe pair, with accounts of the test kind: the mass-change
// guard's held plans and decisions, refusals, runs that stop midway or can't save, the privacy
// and shape of the activity log, and progress while a run is held.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/clock.h"
#include "harness.h"
#include "support/error_matchers.h"
#include "testing/faultfs/fault_fs.h"

namespace vn::pw::service::testing {
namespace {

using vn::testing::IsOk;

constexpr int64_t kStart = 1767225600;  // 2026-01-01T00:00:00Z

// An App with its key, two accounts of the kind "test" ("a" labelled "Work", "b") and a mirror
// rule r1 from a/c1 to b/c2 that carries deletions; files go through a fault-injecting file
// system, and time is a fixed clock the test moves.
struct Runs {
  Runs() : clock(Time::FromUnix(kStart)), ta(t.path(), Options(this)) {
    Kinds::Get().Reset();
    EXPECT_THAT(app().settings.UseKey(Bytes(32, 4)), IsOk());
    model::Rule r = RuleOf("r1", "a", "b");
    r.delete_propagation = true;
    EXPECT_THAT(app().settings.WriteConfig({Account("a", "test", "Work"), Account("b")}, {r}, 0), IsOk());
  }
  static AppOptions Options(Runs* self) {
    AppOptions o;
    o.fs = &self->fs;
    o.clock = &self->clock;
    return o;
  }
  App& app() { return *ta.app; }
  pw::testing::TestConnector& Conn(const std::string& id) {
    auto c = app().connectors.Get(id);
    EXPECT_TRUE(c) << c.error().Message();
    return dynamic_cast<pw::testing::TestConnector&>(**c);
  }
  // Logins "<prefix> 1" … in the account's first container.
  std::vector<model::Item> Put(const std::string& id, const std::string& container, const std::string& prefix, int n) {
    std::vector<model::Item> out;
    for (int i = 1; i <= n; i++) {
      model::Item it;
      it.type = "login";
      it.title = prefix + " " + std::to_string(i);
      it.username = "user" + std::to_string(i);
      it.password = "pw-" + prefix + std::to_string(i);
      out.push_back(Conn(id).Put(container, it));
    }
    return out;
  }
  void TrashSource(const model::Item& it) { ASSERT_THAT(Conn("a").Trash(Context::Background(), it.ref), IsOk()); }
  std::string File(std::string_view name) { return ReadText(app().settings.store()->Path(name)); }
  std::optional<engine::Held> Held() {
    auto s = app().settings.store()->LoadState();
    EXPECT_TRUE(s);
    if (!s || !s->rules.contains("r1")) return std::nullopt;
    return s->rules.at("r1").held;
  }
  // Audit lines whose action is the given one.
  int Lines(std::string_view action) {
    std::string log = File("audit.log");
    std::string needle = R"("action":")" + std::string(action) + "\"";
    int n = 0;
    for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) n++;
    return n;
  }

  TempDir t;
  FaultFileSystem fs;
  FixedClock clock;
  TestApp ta;
};

std::string ApplyParams(std::string_view fingerprint, bool approve, std::string_view rule = "r1") {
  return R"({"ruleId":")" + std::string(rule) + R"(","approve":)" + (approve ? "true" : "false") +
         R"(,"fingerprint":")" + std::string(fingerprint) + R"("})";
}

json::Value Data(const std::string& answer) { return At(At(ParseOrNull(answer), "error"), "data"); }

TEST(RuleRuns, TheGuardHoldsDeclinesAndApprovesAPlanOncePerFingerprint) {
  Runs r;
  std::vector<model::Item> items = r.Put("a", "c1", "Item", 10);
  InProcess s(r.app());
  ASSERT_EQ(ErrorOf(s.Call(Request("1", "apply", ApplyParams("", false)))), "ok");  // first copy: no guard
  ASSERT_EQ(r.Conn("b").Live("c2").size(), 10u);
  for (int i = 0; i < 3; i++) r.TrashSource(items[i]);

  // Three of ten target items would go: held, once.
  std::string first = s.Call(Request("2", "apply", ApplyParams("", false)));
  ASSERT_EQ(ErrorOf(first).substr(0, 48), "-32001: plan needs approval (mass-change guard):");
  json::Value data = Data(first);
  EXPECT_EQ(Compact(At(data, "declined")), "false");
  EXPECT_FALSE(At(data, "guardReason").AsString().empty());
  const std::string fp = At(At(data, "plan"), "fingerprint").AsString();
  ASSERT_EQ(fp.size(), 16u);
  EXPECT_EQ(r.Lines("held"), 1);
  ASSERT_TRUE(r.Held());
  const Time since = r.Held()->since;
  EXPECT_EQ(r.Held()->changes, 6);  // three trashes and their three unlinks

  r.clock.Advance(std::chrono::minutes(1));
  EXPECT_EQ(Compact(At(Data(s.Call(Request("3", "apply", ApplyParams(fp, false)))), "declined")), "false");
  EXPECT_EQ(r.Lines("held"), 1);
  EXPECT_EQ(r.Held()->since, since);

  // Declined, then shown as declined; a second decline writes nothing.
  EXPECT_EQ(ResultOf(s.Call(Request("4", "decline", R"({"ruleId":"r1","fingerprint":")" + fp + R"("})"))),
            R"({"ok":true})");
  EXPECT_EQ(r.Lines("declined"), 1);
  EXPECT_EQ(Compact(At(Data(s.Call(Request("5", "apply", ApplyParams(fp, false)))), "declined")), "true");
  const std::string audit = r.File("audit.log");
  const Time declined = r.Held()->declined;
  r.clock.Advance(std::chrono::minutes(1));
  EXPECT_EQ(ResultOf(s.Call(Request("6", "decline", R"({"ruleId":"r1","fingerprint":")" + fp + R"("})"))),
            R"({"ok":true})");
  EXPECT_EQ(r.File("audit.log"), audit);
  EXPECT_EQ(r.Held()->declined, declined);
  EXPECT_EQ(ErrorOf(s.Call(Request("7", "decline", R"({"ruleId":"r1","fingerprint":"0000000000000000"})"))),
            "-32002: the plan changed since it was shown; review it again");

  // Another removal changes the plan: a new hold, not declined, with a new start.
  r.TrashSource(items[3]);
  r.clock.Advance(std::chrono::minutes(1));
  std::string changed = s.Call(Request("8", "apply", ApplyParams("", false)));
  EXPECT_EQ(Compact(At(Data(changed), "declined")), "false");
  const std::string fp2 = At(At(Data(changed), "plan"), "fingerprint").AsString();
  EXPECT_NE(fp2, fp);
  EXPECT_EQ(r.Held()->fingerprint, fp2);
  EXPECT_EQ(r.Held()->since, r.clock.Now());
  EXPECT_TRUE(r.Held()->declined.IsZero());
  EXPECT_EQ(r.Lines("held"), 2);

  // A stale fingerprint saves and writes nothing.
  const std::string state = r.File("state.enc");
  EXPECT_EQ(ErrorOf(s.Call(Request("9", "apply", ApplyParams(fp, true)))),
            "-32002: the plan changed since it was shown; review it again");
  EXPECT_EQ(r.File("state.enc"), state);
  EXPECT_EQ(r.Conn("b").Live("c2").size(), 10u);

  // Approved: recorded, carried out, no longer held.
  std::string approved = s.Call(Request("10", "apply", ApplyParams(fp2, true)));
  ASSERT_EQ(ErrorOf(approved), "ok");
  EXPECT_EQ(At(At(At(At(ParseOrNull(approved), "result"), "result"), "written"), "trash").AsInt64().value_or(-1), 4);
  EXPECT_EQ(r.Lines("approved"), 1);
  EXPECT_FALSE(r.Held());
  EXPECT_EQ(r.Conn("b").Live("c2").size(), 6u);
}

TEST(RuleRuns, ADisabledRuleIsRefusedBeforeAnythingHappens) {
  Runs r;
  model::Rule off = RuleOf("off", "a", "b");
  off.enabled = false;
  ASSERT_THAT(r.app().settings.SetRules({off}), IsOk());
  r.Put("a", "c1", "Item", 2);
  int reports = 0;
  r.app().runs.SetProgressSink([&](RuleProgress) { reports++; });
  SyncOutcome o = r.app().runs.Sync(Context::Background(), true, "", false, off);
  EXPECT_THAT(o.err, vn::testing::IsError(ErrRuleDisabled));
  EXPECT_FALSE(o.plan);
  EXPECT_EQ(reports, 0);
  EXPECT_EQ(r.Conn("a").CallCount(pw::testing::Op::List), 0);
  EXPECT_FALSE(r.app().fs.Stat(r.app().settings.store()->Path("state.enc")));
  EXPECT_FALSE(r.app().fs.Stat(r.app().settings.store()->Path("audit.log")));
  r.app().runs.SetProgressSink(nullptr);
  // Over the wire: -32004; a preview of it is allowed.
  InProcess s(r.app());
  EXPECT_EQ(ErrorOf(s.Call(Request("1", "apply", ApplyParams("", true, "off")))),
            "-32004: rule is disabled (preview only until approved)");
  EXPECT_EQ(ErrorOf(s.Call(Request("2", "plan", R"({"ruleId":"off"})"))), "ok");
  EXPECT_EQ(ErrorOf(s.Call(Request("3", "apply", ApplyParams("", true, "nope")))), R"(-32000: no rule "nope")");
}

// A copy of 8 items whose target refuses writes from the 5th on, and a state save that may fail.
TEST(RuleRuns, ARunStoppedMidwayOrUnsavedStillAnswersWithItsErrors) {
  struct Case {
    const char* name;
    bool rate_limit;
    bool fail_save;
    std::vector<std::string> last_error;  // lines of the last entry of result.errors
    size_t links;                         // links saved in state.enc
  };
  const std::string limited = "b: rate limited by the password manager; will retry";
  const std::vector<Case> cases = {
      {"rate limit", true, false, {limited}, 4},
      {"save fails", false, true, {"saving state: "}, 0},
      {"both", true, true, {limited, "saving state: "}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Runs r;
    r.Put("a", "c1", "Item", 8);
    if (c.rate_limit) r.Conn("b").SetRateLimit(4);
    if (c.fail_save)
      r.fs.AddRule({.op = FaultFileSystem::Op::Rename, .path_part = "state.enc", .count = 0, .fail_errno = EIO});
    InProcess s(r.app());
    std::string answer = s.Call(Request("1", "apply", ApplyParams("", true)));
    ASSERT_EQ(ErrorOf(answer), "ok") << answer;
    const json::Value parsed = ParseOrNull(answer);
    const json::Value& errors = At(At(At(parsed, "result"), "result"), "errors");
    ASSERT_TRUE(errors.is_array());
    ASSERT_FALSE(errors.items().empty());
    std::string last = At(errors.items().back(), "error").AsString();
    std::vector<std::string> lines;
    for (size_t start = 0;;) {
      size_t nl = last.find('\n', start);
      lines.push_back(last.substr(start, nl - start));
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
    ASSERT_EQ(lines.size(), c.last_error.size()) << last;
    for (size_t i = 0; i < lines.size(); i++) EXPECT_EQ(lines[i].substr(0, c.last_error[i].size()), c.last_error[i]);
    auto state = r.app().settings.store()->LoadState();
    ASSERT_TRUE(state);
    size_t links = state->rules.contains("r1") ? state->rules.at("r1").links.size() : 0;
    EXPECT_EQ(links, c.links);
  }
}

TEST(RuleRuns, PlanningStampsOnlyTheRulesOwnStateAndNeverHoldsAPlan) {
  Runs r;
  std::vector<model::Item> items = r.Put("a", "c1", "Item", 10);
  const Context ctx = Context::Background();
  model::Rule rule = *r.app().settings.Rule("r1");
  ASSERT_FALSE(r.app().runs.Sync(ctx, true, "", false, rule).err);
  for (int i = 0; i < 3; i++) r.TrashSource(items[i]);
  r.clock.Advance(std::chrono::hours(1));
  auto plan = r.app().runs.Plan(ctx, rule);
  ASSERT_TRUE(plan);
  EXPECT_TRUE(plan->needs_approval);
  EXPECT_FALSE(r.Held());
  auto state = r.app().settings.store()->LoadState();
  EXPECT_EQ(state->rules.at("r1").last_checked, r.clock.Now());
  EXPECT_EQ(state->rules.at("r1").links.size(), 10u);

  // Other endpoints: the preview starts from nothing and the stored state stays as it was.
  model::Rule moved = rule;
  moved.target.container = "c1";
  const std::string before = r.File("state.enc");
  auto fresh = r.app().runs.Plan(ctx, moved);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->counts["create"], 7);
  EXPECT_EQ(r.File("state.enc"), before);

  // A failed save after a preview is only logged.
  r.fs.AddRule({.op = FaultFileSystem::Op::Rename, .path_part = "state.enc", .fail_errno = EIO});
  EXPECT_TRUE(r.app().runs.Plan(ctx, rule));
  EXPECT_NE(r.ta.Logs().find("vn-passwords: saving state: "), std::string::npos) << r.ta.Logs();
  EXPECT_EQ(r.File("state.enc"), before);
}

// A run whose state never reaches the disk (the save fails where a kill would stop it, then the
// disk loses what wasn't flushed) leaves the links unsaved: the next run finds the copies it
// made and links them instead of copying again.
TEST(RuleRuns, ARunWhoseStateIsLostDuplicatesNothingNextTime) {
  for (auto op : {FaultFileSystem::Op::Sync, FaultFileSystem::Op::Rename}) {
    SCOPED_TRACE(static_cast<int>(op));
    Runs r;
    r.Put("a", "c1", "Item", 5);
    r.fs.AddRule({.op = op, .path_part = "state.enc", .fail_errno = EIO});
    const Context ctx = Context::Background();
    model::Rule rule = *r.app().settings.Rule("r1");
    SyncOutcome first = r.app().runs.Sync(ctx, true, "", false, rule);
    EXPECT_EQ(first.err.Message().substr(0, 14), "saving state: ");
    r.fs.Crash();
    auto state = r.app().settings.store()->LoadState();
    ASSERT_TRUE(state);
    EXPECT_FALSE(state->rules.contains("r1"));
    ASSERT_EQ(r.Conn("b").Live("c2").size(), 5u);

    SyncOutcome second = r.app().runs.Sync(ctx, true, "", false, rule);
    ASSERT_FALSE(second.err) << second.err.Message();
    EXPECT_EQ(second.plan->counts["create"], 0);
    EXPECT_EQ(r.Conn("b").Live("c2").size(), 5u);
    EXPECT_EQ(r.app().settings.store()->LoadState()->rules.at("r1").links.size(), 5u);
  }
}

TEST(ForeignFields, PreviewAndCleanUpAnswerWhatEachFailureAllows) {
  Runs r;
  auto& a = r.Conn("a");
  for (int i = 1; i <= 4; i++) {
    model::Item it;
    it.type = "login";
    it.title = "Old " + std::to_string(i);
    it.password = "p";
    it.fields = {{.name = " _1P_copied", .value = "x"}, {.name = "kept", .value = "y"}};
    a.Put("c2", it);
  }
  InProcess s(r.app());
  // c1 can't be listed: its row says why, and c2 is still counted.
  a.FailOn(pw::testing::Op::List, 1, model::ErrUnavailable);
  std::string preview = ResultOf(s.Call(Request("1", "foreignFieldsPreview", R"({"connector":"a"})")));
  EXPECT_EQ(preview, R"({"connector":"a","containers":[{"id":"c1","name":"One","items":0,"with":0,"error":")" +
                         model::ErrUnavailable.Message() +
                         R"("},{"id":"c2","name":"Two","items":4,"with":4}],"with":4})");

  // A rate limit after two items stops the clean-up; the answer counts what is left.
  a.SetRateLimit(2);
  std::string partial = s.Call(Request("2", "cleanForeignFields", R"({"connector":"a","container":"c2"})"));
  EXPECT_EQ(ResultOf(partial).substr(0, 53), R"({"cleaned":2,"skipped":0,"failed":1,"remaining":1,"st)");
  a.SetRateLimit(-1);
  EXPECT_EQ(ResultOf(s.Call(Request("3", "cleanForeignFields", R"({"connector":"a","container":"c2"})"))),
            R"({"cleaned":2,"skipped":0,"failed":0,"remaining":0})");
  for (const auto& it : a.Live("c2")) ASSERT_EQ(it.fields.size(), 1u) << it.title;

  // A listing that fails is the answer; so is a locked account, for the preview too.
  EXPECT_EQ(ErrorOf(s.Call(Request("4", "cleanForeignFields", R"({"connector":"a","container":"nope"})"))).substr(0, 7),
            "-32000:");
  a.SetLocked(true);
  EXPECT_EQ(ErrorOf(s.Call(Request("5", "foreignFieldsPreview", R"({"connector":"a"})"))).substr(0, 7), "-32003:");
  EXPECT_EQ(ErrorOf(s.Call(Request("6", "cleanForeignFields", R"({"connector":"a","container":"c2"})"))).substr(0, 7),
            "-32003:");
}

TEST(Activity, ContainerNamesAreAskedOnlyOfBuiltAccountsAndOnce) {
  Runs r;
  App& app = r.app();
  const Context ctx = Context::Background();
  EXPECT_EQ(app.connectors.ContainerName(ctx, "a", "c1"), "c1");  // not built: nothing remembered
  EXPECT_FALSE(app.connectors.container_names().contains("a"));
  auto& a = r.Conn("a");
  a.FailOn(pw::testing::Op::Containers, 1, model::ErrUnavailable);
  EXPECT_EQ(app.connectors.ContainerName(ctx, "a", "c1"), "c1");  // failed: no names, remembered
  EXPECT_EQ(app.connectors.ContainerName(ctx, "a", "c2"), "c2");
  EXPECT_EQ(a.CallCount(pw::testing::Op::Containers), 1);
  app.connectors.ForgetContainers("a");
  EXPECT_EQ(app.connectors.ContainerName(ctx, "a", "c1"), "One");
  EXPECT_EQ(app.connectors.ContainerName(ctx, "a", "c9"), "c9");
  EXPECT_EQ(app.connectors.ContainerName(ctx, "a", ""), "");
  EXPECT_EQ(a.CallCount(pw::testing::Op::Containers), 2);
  // Unknown accounts show their id; the own vault isn't there before "open".
  EXPECT_EQ(Compact(ParseOrNull(json::Encode(app.runs.Place(ctx, "gone", "c1")).value_or(""))),
            R"({"account":"gone","container":"c1"})");
}

std::vector<json::Value> Rows(InProcess& s, std::string_view params) {
  static int id = 100;
  json::Value v = At(ParseOrNull(s.Call(Request(std::to_string(++id), "getActivity", params))), "result");
  EXPECT_TRUE(v.is_array());
  return v.items();
}

TEST(Activity, TheLogKeepsItsTextsSealedAndRowsOpenThem) {
  Runs r;
  std::vector<model::Item> items = r.Put("a", "c1", "Hidden title", 6);
  r.Conn("b").SetRateLimit(5);  // the sixth create fails
  InProcess s(r.app());
  ASSERT_EQ(ErrorOf(s.Call(Request("1", "apply", ApplyParams("", true)))), "ok");
  r.Conn("b").SetRateLimit(-1);
  r.TrashSource(items[0]);
  r.clock.Advance(std::chrono::seconds(5));
  ASSERT_EQ(ErrorOf(s.Call(Request("2", "apply", ApplyParams("", true)))), "ok");

  const std::string raw = r.File("audit.log");
  // Labels and names are looked for in quotes, which sealed text never holds.
  for (std::string_view secret : {"Hidden title", "rate limited", "new on", "\"Work\"", "\"One\"", "\"Two\""})
    EXPECT_EQ(raw.find(secret), std::string::npos) << secret;

  std::vector<json::Value> rows = Rows(s, "");
  ASSERT_GE(rows.size(), 7u);
  // The second run's trash has only a "to" side.
  auto trash_row = std::find_if(rows.begin(), rows.end(),
                                [](const json::Value& v) { return At(v, "action").AsString() == "trash"; });
  ASSERT_NE(trash_row, rows.end());
  const json::Value& trash = *trash_row;
  // Newest first: the second run's rows come before the first run's.
  EXPECT_GE(At(rows[0], "time").AsString(), At(rows.back(), "time").AsString());
  EXPECT_NE(At(rows.back(), "action").AsString(), "trash");
  EXPECT_EQ(At(trash, "action").AsString(), "trash");
  EXPECT_EQ(At(trash, "title").AsString(), "Hidden title 1");
  EXPECT_TRUE(At(trash, "fromAccount").is_null());
  EXPECT_EQ(At(trash, "toAccount").AsString(), "b");
  EXPECT_EQ(At(trash, "toKind").AsString(), "test");
  EXPECT_EQ(At(trash, "toContainer").AsString(), "Two");
  EXPECT_EQ(At(trash, "ruleName").AsString(), "Rule r1");
  EXPECT_TRUE(At(trash, "titleEnc").is_null());
  EXPECT_TRUE(At(trash, "whereEnc").is_null());
  // The failed create of the first run: reason and error opened, from the source.
  bool failed_seen = false;
  for (const auto& row : rows) {
    if (At(row, "ok").AsBool()) continue;
    failed_seen = true;
    EXPECT_EQ(At(row, "error").AsString().substr(0, 15), "b: rate limited");
    EXPECT_FALSE(At(row, "reason").AsString().empty());
    EXPECT_EQ(At(row, "fromAccount").AsString(), "Work");
    EXPECT_EQ(At(row, "fromContainer").AsString(), "One");
  }
  EXPECT_TRUE(failed_seen);

  // A relabelled account: the run's rows keep the label they were written with; a record
  // without places (written by hand) shows the new one.
  ASSERT_THAT(
      r.app().settings.WriteConfig({Account("a", "test", "Renamed"), Account("b")}, r.app().settings.config().rules, 0),
      IsOk());
  engine::AuditEntry plain;
  plain.time = r.clock.Now();
  plain.rule = "r1";
  plain.action = "update";
  plain.side = "target";
  plain.connector = "b";
  plain.container = "c2";
  plain.ok = true;
  AuditRecord bare;
  bare.entry = plain;
  bare.entry.title_enc = "not sealed text";  // damaged: the row still comes back, without a title
  ASSERT_THAT(r.app().settings.store()->Audit(bare), IsOk());
  ASSERT_THAT(r.app().settings.store()->AuditLine("not json"), IsOk());
  AuditRecord other;
  other.entry = plain;
  other.entry.rule = "r2";
  ASSERT_THAT(r.app().settings.store()->Audit(other), IsOk());

  rows = Rows(s, R"({"ruleId":"r1"})");
  ASSERT_FALSE(rows.empty());
  for (const auto& row : rows) EXPECT_EQ(At(row, "rule").AsString(), "r1");
  EXPECT_EQ(At(rows[0], "title").AsString(), "");
  EXPECT_TRUE(At(rows[0], "titleEnc").is_null());
  EXPECT_EQ(At(rows[0], "fromAccount").AsString(), "Renamed");
  EXPECT_EQ(At(rows[1], "toAccount").AsString(), "b");
  for (size_t i = 1; i < rows.size(); i++) {
    if (!At(rows[i], "fromAccount").is_null()) {
      EXPECT_EQ(At(rows[i], "fromAccount").AsString(), "Work");
    }
  }
  EXPECT_EQ(At(Rows(s, "")[0], "rule").AsString(), "r2");
  EXPECT_TRUE(Rows(s, R"({"ruleId":"none"})").empty());
}

TEST(Activity, RowsAreCappedAt200ByDefaultAnd1000AtMost) {
  Runs r;
  engine::AuditEntry e;
  e.rule = "r1";
  e.action = "held";
  e.ok = true;
  for (int i = 0; i < 1100; i++) {
    e.count = i;
    ASSERT_THAT(r.app().settings.store()->Audit(AuditRecord{e}), IsOk());
  }
  InProcess s(r.app());
  struct Case {
    std::string params;
    size_t rows;
  };
  for (const auto& c : std::vector<Case>{{"", 200},
                                         {R"({"limit":0})", 200},
                                         {R"({"limit":5})", 5},
                                         {R"({"limit":5000})", 1000},
                                         {R"({"limit":-3,"ruleId":"r1"})", 200}}) {
    SCOPED_TRACE(c.params);
    std::vector<json::Value> rows = Rows(s, c.params);
    ASSERT_EQ(rows.size(), c.rows);
    EXPECT_EQ(At(rows[0], "count").AsInt64().value_or(-1), 1099);
    EXPECT_EQ(At(rows.back(), "count").AsInt64().value_or(-1), 1100 - static_cast<int64_t>(c.rows));
  }
}

TEST(Progress, PingShowsTheRunningRulesPhasesAndItsLastReport) {
  Runs r;
  r.Put("a", "c1", "Item", 3);
  Latch listing, creating, saving;
  r.Conn("a").SetCallHook(pw::testing::Op::List, [&](const Context& ctx) { return listing.Wait(ctx); });
  r.Conn("b").SetCallHook(pw::testing::Op::Create, [&](const Context& ctx) { return creating.Wait(ctx); });
  r.fs.AddRule({.op = FaultFileSystem::Op::Rename, .path_part = "state.enc", .before = [&] {
                  IgnoreError(saving.Wait(Context::Background()), "the latch only waits");
                }});
  InProcess s(r.app());
  ASSERT_EQ(ErrorOf(s.Call(Request("0", "ping"))), "ok");  // the answer the server keeps for busy times
  s.Send(Request("1", "apply", R"({"ruleId":"r1","approve":true,"pass":{"index":2,"total":5}})"));
  auto busy = [&] { return At(At(ParseOrNull(s.Call(Request("0", "ping"))), "result"), "busy"); };

  listing.AwaitWaiters(1);
  json::Value b = busy();
  EXPECT_EQ(At(b, "ruleId").AsString(), "r1");
  EXPECT_EQ(Compact(At(b, "pass")), R"({"index":2,"total":5})");
  EXPECT_EQ(At(At(b, "progress"), "phase").AsString(), "planning");
  // A report for another rule doesn't touch what the server shows.
  r.app().runs.ReportProgress(RuleProgress{.rule_id = "other", .phase = "applying"});
  EXPECT_EQ(Compact(busy()), Compact(b));
  listing.Release();

  creating.AwaitWaiters(1);
  b = busy();
  EXPECT_EQ(At(At(b, "progress"), "phase").AsString(), "applying");
  EXPECT_EQ(At(At(b, "progress"), "total").AsInt64().value_or(-1), 3);
  creating.Release();

  saving.AwaitWaiters(1);
  b = busy();
  EXPECT_EQ(Compact(At(At(b, "progress"), "final")), "true");
  EXPECT_EQ(At(At(b, "progress"), "applied").AsInt64().value_or(-1), 3);
  saving.Release();
  EXPECT_EQ(ErrorOf(s.Next()), "ok");
}

}  // namespace
}  // namespace vn::pw::service::testing
