// Health states, the overall line and health, rule status lines and rule sentences, from
// constructed model states at a fixed clock (2026-03-10 12:00 UTC) in en_US.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QLocale>
#include <string>
#include <vector>

#include "model/passwords_health.h"
#include "passwords_helpers.h"

namespace vn::app {
namespace {

using namespace vn::app::testing;
using OutcomeKind = RuleOutcome::Kind;

const Time kEleven = At("2026-03-10T11:00:00Z");
const Time kYesterday = At("2026-03-09T12:00:00Z");

// One rule object of the status, with the state's keys in `extra` (",\"lastFailed\":3" ...).
std::string RuleJSON(const std::string& id, const std::string& source, const std::string& target, bool enabled,
                     const std::string& extra = "") {
  // `extra` lands right after "enabled", so it must be empty or begin with a comma. The id doubles
  // as the name, which is why lines that show a rule's name are compared with its id. Nothing is
  // escaped, so ids must hold no quotes or backslashes.
  return R"({"id":")" + id + R"(","name":")" + id + R"(","source":{"connector":")" + source +
         R"(","container":"c"},"target":{"connector":")" + target + R"(","container":"v"},"mode":"mirror","enabled":)" +
         (enabled ? "true" : "false") + extra + "}";
}

// `connectors` is text already joined with commas, while the rules are joined here. The comma goes
// before each rule but the first, so an empty list gives "rules":[].
std::string StatusJSON(const std::vector<std::string>& rules, const std::string& connectors) {
  std::string s =
      R"({"version":"1","dir":"/p","demo":false,"stateReady":true,"connectors":[)" + connectors + R"(],"rules":[)";
  for (size_t i = 0; i < rules.size(); i++) s += (i > 0 ? "," : "") + rules[i];
  return s + "]}";
}

// Two accounts that work, one locked behind a password and one in error. A rule gets into a state
// by naming one of them, and a rule that names an id missing here stands for an account that is
// gone.
constexpr const char* kConnectors =
    R"({"id":"bw","kind":"bitwarden","label":"Work","status":"ok"},
       {"id":"kp","kind":"keepass","label":"Home","status":"locked","action":"password"},
       {"id":"err","kind":"1password","label":"Broken","status":"error","error":"boom"},
       {"id":"own","kind":"vantrel","label":"","status":"ok"})";

// Tests hand the model a status with Show(), then set outcomes, activity and pass counts on it
// directly and read back the health and the lines it makes of them.
class HealthTest : public PasswordsTest {
 public:
  void Show(const std::vector<std::string>& rules, const std::string& connectors = kConnectors) {
    model->Preview(Read<StatusResult>(StatusJSON(rules, connectors)));
  }
  // Looks the rule up in the model's current status, so call it again after another Show(). An
  // unknown id is recorded as a failure and gives a blank rule instead of a null dereference. That
  // rule is static because a reference to it is returned, and the check is an EXPECT because
  // ASSERT needs a void function.
  const RuleStatus& R(const std::string& id) {
    const RuleStatus* r = model->rule(id);
    EXPECT_NE(r, nullptr) << id;
    static const RuleStatus none;
    return r != nullptr ? *r : none;
  }
};

TEST(HealthCases, TitlesSymbolsColoursAndAttention) {
  using C = HealthColour;
  struct Case {
    Health h;
    const char* title;
    const char* symbol;
    HealthColour colour;
    bool attention;
  };
  // Attention goes with the colour: the orange and red states ask for it, the green, accent and
  // secondary ones don't. kWaiting is among the quiet ones, so a rule waiting to retry isn't
  // counted as needing attention.
  const Case cases[] = {
      {Health::kOk, "Up to date", "checkmark.circle.fill", C::kGreen, false},
      {Health::kPending, "Not checked yet", "clock", C::kSecondary, false},
      {Health::kApproval, "Needs approval", "hand.raised.fill", C::kOrange, true},
      {Health::kUnlock, "Needs unlock", "lock.fill", C::kOrange, true},
      {Health::kSetup, "Needs setup", "exclamationmark.triangle.fill", C::kOrange, true},
      {Health::kFailed, "Failed", "xmark.octagon.fill", C::kRed, true},
      {Health::kDisabled, "Off (preview only)", "pause.circle", C::kSecondary, false},
      {Health::kOnHold, "On hold", "hand.raised.slash.fill", C::kOrange, true},
      {Health::kQueued, "Queued", "hourglass", C::kSecondary, false},
      {Health::kChecking, "Checking now\u2026", "arrow.triangle.2.circlepath", C::kAccent, false},
      {Health::kBlocked, "Can't write to a vault", "nosign", C::kOrange, true},
      {Health::kWaiting, "Waiting to retry", "clock.arrow.circlepath", C::kSecondary, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(HealthTitle(c.h), c.title);
    EXPECT_EQ(HealthSymbol(c.h), c.symbol);
    EXPECT_EQ(HealthColourOf(c.h), c.colour);
    EXPECT_EQ(NeedsAttention(c.h), c.attention);
  }
}

TEST_F(HealthTest, AccountHealth) {
  struct Case {
    const char* connector;
    Health want;
  };
  // An "install" action wins even over status "ok". For an account that waits on the user, the
  // action decides: "password" and "touchId" mean kUnlock, "token" and "apiKey" mean kSetup. A
  // status the app doesn't know counts as kFailed.
  const Case cases[] = {
      {R"({"id":"a","kind":"bitwarden","label":"A","status":"ok","action":"install"})", Health::kSetup},
      {R"({"id":"a","kind":"bitwarden","label":"A","status":"ok"})", Health::kOk},
      {R"({"id":"a","kind":"bitwarden","label":"A","status":"locked","action":"password"})", Health::kUnlock},
      {R"({"id":"a","kind":"bitwarden","label":"A","status":"locked","action":"token"})", Health::kSetup},
      {R"({"id":"a","kind":"1password-connect","label":"A","status":"needsHuman","action":"apiKey"})", Health::kSetup},
      {R"({"id":"a","kind":"1password","label":"A","status":"needsHuman","action":"touchId"})", Health::kUnlock},
      {R"({"id":"a","kind":"keepass","label":"A","status":"error","error":"x"})", Health::kFailed},
      {R"({"id":"a","kind":"keepass","label":"A","status":"somethingNew"})", Health::kFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.connector);
    EXPECT_EQ(model->health(Read<ConnectorStatus>(c.connector)), c.want);
  }
}

// Each rule shows one state of the table; the queue comes first in both functions.
TEST_F(HealthTest, RuleHealthAndStatusLine) {
  const std::string held3 = R"(,"held":{"fingerprint":"f","reason":"r","changes":3,"since":"2026-03-10T11:00:00Z"})";
  // Without "since", the line for heldOne stops at "approval", where held3 goes on with a time.
  const std::string held1 = R"(,"held":{"fingerprint":"f","reason":"r","changes":1})";
  const std::string declined1 =
      R"(,"held":{"fingerprint":"f","reason":"r","changes":1,"declined":"2026-03-09T12:00:00Z"})";
  // Several rules meet two conditions at once, to show which one decides the health: queued and
  // running beat off and held, off beats held, and a last run with failures beats a locked
  // account. An account in error gives its rule kUnlock, not kFailed, and the target counts as
  // well as the source. An account that isn't listed doesn't count against the rule.
  Show({
      RuleJSON("queuedOffHeld", "bw", "own", false, held3),
      RuleJSON("runningHeld", "bw", "own", true, held3),
      RuleJSON("offHeld", "bw", "own", false, held3),
      RuleJSON("appliedSourceLocked", "kp", "own", true),
      RuleJSON("failed3Locked", "kp", "own", true, R"(,"lastFailed":3)"),
      RuleJSON("accountGone", "gone", "own", true),
      RuleJSON("targetInError", "bw", "err", true, R"(,"lastRun":"2026-03-09T12:00:00Z")"),
      RuleJSON("pending", "bw", "own", true, R"(,"links":2)"),
      RuleJSON("onlyLastRun", "bw", "own", true, R"(,"lastRun":"2026-03-10T11:55:00Z")"),
      RuleJSON("heldOne", "bw", "own", true, held1),
      RuleJSON("declinedOne", "bw", "own", true, declined1),
      RuleJSON("failedTwo", "bw", "own", true),
      RuleJSON("appliedWritten", "bw", "own", true),
  });
  model->rule_activity.set({{"queuedOffHeld", RuleActivity::kQueued}, {"runningHeld", RuleActivity::kRunning}});
  RunTrack track;
  track.requested = kEleven;
  track.started = kEleven;
  model->run_tracks.set({{"runningHeld", track}});
  // All 5 rules are counted as done while one still runs; its line must then say "Rule 5 of 5" and
  // not 6.
  model->pass_total.set(5);
  model->pass_done.set(5);
  // The map holds what was written and the last number is how many failed: create 202 and update 2
  // become "202 created, 2 updated". With nothing written, an applied rule reads "no changes
  // needed" and a failed one "nothing written".
  model->outcomes.set({
      {"appliedSourceLocked", RuleOutcome{OutcomeKind::kApplied, "", kEleven, {}, {}, 0}},
      {"accountGone", RuleOutcome{OutcomeKind::kNothingToDo, "", kEleven, {}, {}, 0}},
      {"failedTwo", RuleOutcome{OutcomeKind::kFailed, "x", kEleven, {}, {}, 2}},
      {"appliedWritten",
       RuleOutcome{
           OutcomeKind::kApplied, "", kEleven, {}, std::map<std::string, int64_t>{{"create", 202}, {"update", 2}}, 0}},
  });
  // Taken from the model instead of written out, so the expected lines hold in whatever time zone
  // the tests run. ShortTimeIsTheLocalTimeOfDay checks the value itself.
  const std::string at = model->ShortTime(kEleven);
  struct Case {
    const char* rule;
    Health health;
    std::string line;
  };
  const Case cases[] = {
      {"queuedOffHeld", Health::kQueued, "Waiting for its turn"},
      {"runningHeld", Health::kChecking, "Rule 5 of 5 in this sync \u00b7 started " + at},
      {"offHeld", Health::kDisabled, "3 changes waiting for your approval since " + at},
      {"appliedSourceLocked", Health::kUnlock, "Last sync " + at + " \u00b7 no changes needed \u00b7 up to date"},
      {"failed3Locked", Health::kFailed, "Not checked yet"},
      {"accountGone", Health::kOk, "Last sync " + at + " \u00b7 no changes needed \u00b7 up to date"},
      {"targetInError", Health::kUnlock, "Checked yesterday \u00b7 last change yesterday"},
      {"pending", Health::kPending, "Not checked yet \u00b7 2 linked"},
      {"onlyLastRun", Health::kOk, "Checked 5 minutes ago \u00b7 last change 5 minutes ago"},
      {"heldOne", Health::kApproval, "1 change waiting for your approval"},
      {"declinedOne", Health::kOnHold, "You declined 1 change yesterday \u00b7 waiting until either side changes"},
      {"failedTwo", Health::kFailed, "Last sync " + at + " \u00b7 nothing written \u00b7 2 failed"},
      {"appliedWritten", Health::kOk, "Last sync " + at + " \u00b7 202 created, 2 updated \u00b7 up to date"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    // Health and line follow separate orders, so one can't be worked out from the other. offHeld
    // is kDisabled, yet its line speaks of the 3 held changes; failed3Locked is kFailed, yet reads
    // "Not checked yet" because it has no time of a check.
    EXPECT_EQ(model->health(R(c.rule)), c.health);
    EXPECT_EQ(model->StatusLine(R(c.rule)), c.line);
  }
  // One rule alone in its pass: the started line is capitalised; without a track it started
  // just now.
  model->pass_total.set(1);
  model->pass_done.set(0);
  EXPECT_EQ(model->StatusLine(R("runningHeld")), "Started " + at);
  model->run_tracks.set({});
  EXPECT_EQ(model->StatusLine(R("runningHeld")), "Started just now");
}

TEST_F(HealthTest, WaitingBlockedAndLastChecked) {
  Show({RuleJSON(
            "blocked", "bw", "own", true,
            R"(,"blocked":[{"connector":"own","container":"v","side":"target"}],"lastChecked":"2026-03-10T11:00:00Z")"),
        RuleJSON("stale", "bw", "own", true)});
  EXPECT_EQ(model->health(R("blocked")), Health::kBlocked);
  EXPECT_EQ(model->StatusLine(R("blocked")), "Checked 1 hour ago \u00b7 " + model->BlockedText(R("blocked").blocked));
  // A failing rule whose account's settings changed since waits for the next sync.
  model->outcomes.set({{"stale", RuleOutcome{OutcomeKind::kFailed, "x", kEleven, {}, {}, 1}}});
  // The failure is dated 11:00, an hour before the clock, so the change noted now is the later of
  // the two. That turns kFailed into kWaiting.
  model->NoteCredentialsChanged("bw");
  ASSERT_TRUE(model->StaleWarning("stale").has_value());
  EXPECT_EQ(model->health(R("stale")), Health::kWaiting);
  // The latest of the three times counts.
  EXPECT_EQ(model->LastChecked(R("blocked")), kEleven);
  // This rule's JSON has no times, so the value comes from its outcome, while "blocked" has no
  // outcome and takes its lastChecked. With neither there is no time at all, as the next check
  // shows.
  EXPECT_EQ(model->LastChecked(R("stale")), kEleven);
  EXPECT_EQ(model->LastChecked(Read<RuleStatus>(RuleJSON("none", "bw", "own", true))), std::nullopt);
  EXPECT_EQ(
      model->LastChecked(Read<RuleStatus>(RuleJSON(
          "both", "bw", "own", true, R"(,"lastRun":"2026-03-09T12:00:00Z","lastChecked":"2026-03-10T11:00:00Z")"))),
      kEleven);
}

TEST_F(HealthTest, OverallLineByPhase) {
  struct Case {
    PasswordsPhase phase;
    const char* line;
    Health health;
  };
  // Nothing is shown to the model first, so the phase alone makes the line. Of these phases only
  // kFailed changes the health; being off or starting is no problem to report.
  const Case cases[] = {
      {PasswordsPhase::kOff, "Passwords are off", Health::kOk},
      {PasswordsPhase::kStarting, "Starting\u2026", Health::kOk},
      {PasswordsPhase::kFailed, "The passwords helper isn't running", Health::kFailed},
      // Ready without any status.
      {PasswordsPhase::kReady, "No password managers yet", Health::kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    model->phase.set(c.phase);
    EXPECT_EQ(model->OverallLine(), c.line);
    EXPECT_EQ(model->OverallHealth(), c.health);
  }
}

TEST_F(HealthTest, OverallLineWhileSyncing) {
  Show({RuleJSON("a", "bw", "own", true), RuleJSON("b", "bw", "own", true)});
  model->runner_active.set(true);
  EXPECT_EQ(model->OverallLine(), "Syncing\u2026");
  model->pass_total.set(5);
  model->pass_done.set(1);
  // The line counts the rule in work, not those finished: 1 done gives "2 of 5". The steps below
  // add the name once a rule is marked running, then done/total from the progress stored under
  // that rule's id.
  EXPECT_EQ(model->OverallLine(), "Syncing 2 of 5 rules\u2026");
  model->rule_activity.set({{"b", RuleActivity::kRunning}});
  EXPECT_EQ(model->OverallLine(), "Syncing 2 of 5 rules \u00b7 b\u2026");
  RuleProgress p;
  p.ruleId = "b";
  p.phase = "applying";
  p.done = 11;
  p.total = 40;
  model->live_progress.set({{"b", p}});
  EXPECT_EQ(model->OverallLine(), "Syncing 2 of 5 rules \u00b7 b\u2026 11/40");
  // A pass of one rule, found running even when the runner flag is not set yet.
  model->runner_active.set(false);
  model->pass_total.set(1);
  model->pass_done.set(0);
  // With a total of 1 the count is left out and the rule's name follows "Syncing" directly.
  EXPECT_EQ(model->OverallLine(), "Syncing b\u2026 11/40");
  model->live_progress.set({});
  EXPECT_EQ(model->OverallLine(), "Syncing b\u2026");
}

TEST_F(HealthTest, OverallLineCountsAndActiveRules) {
  struct Case {
    const char* name;
    std::vector<std::string> rules;
    std::string connectors;
    std::string line;
    Health health;
  };
  const std::string ok = R"({"id":"bw","kind":"bitwarden","label":"Work","status":"ok"})";
  // Begins with a comma because it is appended to `ok`.
  const std::string locked = R"(,{"id":"kp","kind":"keepass","label":"Home","status":"locked"})";
  const std::string own = R"({"id":"own","kind":"vantrel","label":"","status":"ok"})";
  const std::string held = R"(,"held":{"fingerprint":"f","reason":"r","changes":2})";
  const std::string seen = R"(,"lastRun":"2026-03-10T11:00:00Z")";
  // The count adds rules and accounts: one failed rule and one locked account make 2. When nothing
  // needs attention, rules that are off aren't counted as active, one rule without a check holds
  // back "up to date", and the own vault (kind "vantrel") doesn't count as a password manager. The
  // rules target "own", which `ok` doesn't list; that leaves them up to date, as with accountGone
  // above.
  const Case cases[] = {
      {"one held change", {RuleJSON("a", "bw", "own", true, held)}, ok, "1 item needs attention", Health::kApproval},
      {"a failed rule and a locked account",
       {RuleJSON("a", "bw", "own", true, R"(,"lastFailed":1)")},
       ok + locked,
       "2 items need attention",
       Health::kFailed},
      {"no rules, an account", {}, ok, "No active rules", Health::kOk},
      {"no rules, only the own vault", {}, own, "No password managers yet", Health::kOk},
      {"only rules that are off", {RuleJSON("a", "bw", "own", false)}, ok, "No active rules", Health::kOk},
      {"a new rule",
       {RuleJSON("a", "bw", "own", true, seen), RuleJSON("b", "bw", "own", true)},
       ok,
       "Waiting for the first check",
       Health::kOk},
      {"one active rule",
       {RuleJSON("a", "bw", "own", true, seen), RuleJSON("b", "bw", "own", false)},
       ok,
       "Active rule up to date",
       Health::kOk},
      {"three active rules",
       {RuleJSON("a", "bw", "own", true, seen), RuleJSON("b", "bw", "own", true, seen),
        RuleJSON("c", "bw", "own", true, seen)},
       ok,
       "All 3 active rules up to date",
       Health::kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Show(c.rules, c.connectors);
    EXPECT_EQ(model->OverallLine(), c.line);
    EXPECT_EQ(model->OverallHealth(), c.health);
  }
}

// Each Show() after the first takes away the state that won before, so the checks spell out the
// order kApproval, kOnHold, kSetup, kBlocked. The locked account with action "token" supplies
// kSetup and stays until the last Show(), which lists a working one instead.
TEST_F(HealthTest, OverallHealthPrecedenceAndApprovals) {
  const std::string held = R"(,"held":{"fingerprint":"f","reason":"r","changes":2})";
  const std::string declined =
      R"(,"held":{"fingerprint":"f","reason":"r","changes":2,"declined":"2026-03-09T12:00:00Z"})";
  Show({RuleJSON("onHold", "bw", "own", true, declined), RuleJSON("approval", "bw", "own", true, held),
        RuleJSON("blocked", "bw", "own", true, R"(,"blocked":[{"connector":"own","container":"v"}])"),
        RuleJSON("approval2", "bw", "own", true, held)},
       R"({"id":"bw","kind":"bitwarden","label":"Work","status":"ok"},
          {"id":"kp","kind":"keepass","label":"Home","status":"locked","action":"token"})");
  EXPECT_EQ(model->OverallHealth(), Health::kApproval);
  std::vector<std::string> ids;
  for (const RuleStatus* r : model->RulesAwaitingApproval()) ids.push_back(r->rule.id);
  // The declined rule is held too, but isn't listed, since its answer has been given. The ids come
  // in the order of the status.
  EXPECT_EQ(ids, (std::vector<std::string>{"approval", "approval2"}));
  // Only while ready.
  model->phase.set(PasswordsPhase::kStarting);
  EXPECT_TRUE(model->RulesAwaitingApproval().empty());
  // Leaving kReady empties the list but not the health, which still follows the held changes.
  EXPECT_EQ(model->OverallHealth(), Health::kApproval);
  model->phase.set(PasswordsPhase::kReady);
  model->outcomes.set({{"approval", RuleOutcome{OutcomeKind::kFailed, "x", kEleven, {}, {}, 0}}});
  EXPECT_EQ(model->OverallHealth(), Health::kApproval) << "a held change outranks the outcome";
  Show({RuleJSON("onHold", "bw", "own", true, declined),
        RuleJSON("blocked", "bw", "own", true, R"(,"blocked":[{"connector":"own","container":"v"}])")},
       R"({"id":"kp","kind":"keepass","label":"Home","status":"locked","action":"token"})");
  EXPECT_EQ(model->OverallHealth(), Health::kOnHold);
  Show({RuleJSON("blocked", "bw", "own", true, R"(,"blocked":[{"connector":"own","container":"v"}])")},
       R"({"id":"kp","kind":"keepass","label":"Home","status":"locked","action":"token"})");
  EXPECT_EQ(model->OverallHealth(), Health::kSetup);
  Show({RuleJSON("blocked", "bw", "own", true, R"(,"blocked":[{"connector":"own","container":"v"}])")},
       R"({"id":"bw","kind":"bitwarden","label":"Work","status":"ok"})");
  EXPECT_EQ(model->OverallHealth(), Health::kBlocked);
}

// The shell's lines are kept between turns and redone only for the rules a turn changed. Each
// turn below changes one rule's outcome, activity or run, or what every rule reads; the fixture
// also compares the kept lines with lines made from scratch on every turn.
TEST_F(HealthTest, KeptShellLinesFollowEachRuleThatChanged) {
  const std::string ok = R"({"id":"bw","kind":"bitwarden","label":"Work","status":"ok"})";
  const std::string seen = R"(,"lastRun":"2026-03-10T11:00:00Z")";
  // Kept lines are redone when the executor's pending work runs, so each change needs a turn()
  // before the checks; without it they would read the lines of the turn before.
  auto turn = [] { MainExecutor::Shared()->RunPending(); };
  auto waiting = [this] {
    std::vector<std::string> ids;
    for (const RuleRef& r : model->rulesAwaitingApproval.get()) ids.push_back(r.id);
    return ids;
  };
  using Ids = std::vector<std::string>;
  Show({RuleJSON("a", "bw", "own", true, seen), RuleJSON("b", "bw", "own", true, seen),
        RuleJSON("c", "bw", "own", true, seen)},
       ok);
  turn();
  EXPECT_EQ(model->overallLine.get(), "All 3 active rules up to date");

  // The status has no "held" for b, so the kNeedsApproval outcome alone is enough to list it.
  model->outcomes.Put("b", RuleOutcome{OutcomeKind::kNeedsApproval, "Needs approval: r", kEleven, {}, {}, 0});
  turn();
  EXPECT_EQ(waiting(), Ids{"b"});
  EXPECT_EQ(model->overallLine.get(), "1 item needs attention");

  // The running state hides b's outcome but doesn't remove it: erasing the activity below brings
  // the approval back without a new outcome.
  model->rule_activity.Put("b", RuleActivity::kRunning);
  turn();
  EXPECT_EQ(waiting(), Ids{});
  EXPECT_EQ(model->overallLine.get(), "Syncing b\u2026");

  model->rule_activity.Erase("b");
  model->outcomes.Put("c", RuleOutcome{OutcomeKind::kFailed, "boom", kEleven, {}, {}, 0});
  turn();
  EXPECT_EQ(waiting(), Ids{"b"});
  EXPECT_EQ(model->overallLine.get(), "2 items need attention");

  // An account's settings changed after c failed: c waits to retry, which every rule may read.
  RunTrack track;
  track.was_failing = true;
  model->run_tracks.Put("c", track);
  // c failed at 11:00 and the settings changed at 11:30, so c turns from kFailed to kWaiting. That
  // asks for no attention, and the count drops from 2 to 1, which is b.
  model->credentials_changed.set({{"bw", At("2026-03-10T11:30:00Z")}});
  turn();
  EXPECT_EQ(model->overallLine.get(), "1 item needs attention");

  model->outcomes.Erase("b");
  turn();
  EXPECT_EQ(waiting(), Ids{});
  // c's failed outcome is still there, but a waiting rule needs neither attention nor a first
  // check, so it is counted among the 3.
  EXPECT_EQ(model->overallLine.get(), "All 3 active rules up to date");

  // Two rules with one id: both read the same outcome.
  Show({RuleJSON("a", "bw", "own", true, seen), RuleJSON("a", "bw", "own", true, seen)}, ok);
  turn();
  model->outcomes.Put("a", RuleOutcome{OutcomeKind::kNeedsApproval, "Needs approval: r", kEleven, {}, {}, 0});
  turn();
  // The id is listed once for each rule that carries it. Whatever finds rules by id when redoing
  // the lines must reach both, or one would keep its old state.
  EXPECT_EQ(waiting(), (Ids{"a", "a"}));
  EXPECT_EQ(model->overallLine.get(), "2 items need attention");
}

TEST_F(HealthTest, Sentences) {
  Show({}, R"({"id":"bw","kind":"bitwarden","label":"Work","status":"ok"},
              {"id":"own","kind":"vantrel","label":"","status":"ok"})");
  Rule r = Read<Rule>(
      R"({"id":"a","name":"A","source":{"connector":"bw","container":""},"target":{"connector":"own","container":""},"mode":"mirror","enabled":true})");
  // The names come from the model, so the cases fix only the wording around them. A mode without a
  // sentence of its own, such as "sideways", falls back to the two names with an arrow between
  // them.
  const std::string s = model->EndpointName(r.source);
  const std::string t = model->EndpointName(r.target);
  struct Case {
    const char* mode;
    std::string want;
  };
  const Case cases[] = {
      {"mirror", "Keep " + s + " and " + t + " the same, both ways"},
      {"copy", "Copy new and changed items from " + s + " to " + t},
      {"move", "Move items from " + s + " into " + t},
      {"sideways", s + " \u2192 " + t},
  };
  for (const Case& c : cases) {
    r.mode = c.mode;
    EXPECT_EQ(model->Sentence(r), c.want) << c.mode;
  }
}

TEST(AccountLook, StateTextAndTint) {
  struct Case {
    const char* status;
    const char* action;  // none when null
    const char* want;
  };
  // Status "ok" wins over any action here. For "locked" and "needsHuman" an action such as "token"
  // or "file" picks the text, while "password" falls back to the status's own wording, as does
  // "locked" with no action. An unknown status reads "Error" even with an action.
  const Case cases[] = {
      {"ok", "token", "Unlocked"},
      {"ok", nullptr, "Unlocked"},
      {"locked", "token", "Needs its token"},
      {"locked", "install", "Needs an app installed"},
      {"needsHuman", "apiKey", "Needs its API key"},
      {"locked", "file", "Needs its file chosen again"},
      {"needsHuman", "touchId", "Waiting for 1Password approval"},
      {"locked", "password", "Locked"},
      {"locked", nullptr, "Locked"},
      {"needsHuman", "password", "Needs you to unlock it"},
      {"error", nullptr, "Error"},
      {"somethingNew", "password", "Error"},
  };
  for (const Case& c : cases) {
    ConnectorStatus a;
    a.status = c.status;
    if (c.action != nullptr) a.action = c.action;
    EXPECT_EQ(StateText(a), c.want) << c.status << "/" << (c.action ? c.action : "none");
  }
  using K = AccountTint::Kind;
  struct TintCase {
    const char* kind;
    AccountTint want;
  };
  // Only the kRgb tints carry colour parts. The two 1Password kinds share theirs, and an unknown
  // or empty kind gets kPurple.
  const TintCase tints[] = {
      {"bitwarden", {K::kRgb, 0.1, 0.36, 0.86}},
      {"1password", {K::kRgb, 0.05, 0.45, 0.95}},
      {"1password-connect", {K::kRgb, 0.05, 0.45, 0.95}},
      {"vantrel", {K::kBrandBlue}},
      {"keepass", {K::kRgb, 0.2, 0.55, 0.3}},
      {"fake", {K::kPurple}},
      {"", {K::kPurple}},
  };
  for (const TintCase& t : tints) {
    ConnectorStatus a;
    a.kind = t.kind;
    EXPECT_EQ(TintOf(a), t.want) << t.kind;
  }
}

// Names that look like markup, empty or very long, and times far away do not change how the
// lines are built.
// The short time is the local time of day, as Qt's own conversion gives it, also before 1970
// (a time a moment before a whole second belongs to that earlier second) and far ahead.
TEST_F(HealthTest, ShortTimeIsTheLocalTimeOfDay) {
  const QLocale en(QStringLiteral("en_US"));
  // Half a second before 1970 is -500 ms: rounding toward zero would give 00:00 UTC, while
  // rounding down gives 23:59:59 and so 23:59. The years 1900 and 2250 lie outside signed 32-bit
  // seconds, and July can have another offset than March where clocks change for summer.
  for (const char* at : {"1900-01-01T08:30:00Z", "1969-12-31T23:59:59.5Z", "1970-01-01T00:00:00Z",
                         "2026-03-10T11:00:00Z", "2026-07-01T23:45:10Z", "2250-06-01T12:00:00Z"}) {
    SCOPED_TRACE(at);
    const Time t = At(at);
    const QDateTime qt = QDateTime::fromMSecsSinceEpoch(t.UnixMilli());
    EXPECT_EQ(model->ShortTime(t), en.toString(qt.time(), QLocale::ShortFormat).toStdString());
  }
}

TEST_F(HealthTest, OddNamesAndTimes) {
  const std::string long_name(10000, 'x');
  // The rules bring markup as a name with a run in 1900, a check far ahead of the clock, a very
  // long name, and empty strings throughout. A held entry with 0 changes is still an entry, so its
  // line asks for approval of "0 changes".
  Show(
      {RuleJSON("<b>", "bw", "own", true, R"(,"lastRun":"1900-01-01T00:00:00Z")"),
       RuleJSON("_1p_", "bw", "own", true, R"(,"lastChecked":"2250-01-01T00:00:00Z")"),
       RuleJSON(long_name, "bw", "own", true, R"(,"held":{"fingerprint":"f","reason":"r","changes":0})"),
       R"({"id":"","name":"","source":{"connector":"","container":""},"target":{"connector":"","container":""},"mode":"","enabled":true})"},
      R"({"id":"bw","kind":"bitwarden","label":"**x**","status":"ok"})");
  EXPECT_EQ(model->health(R("<b>")), Health::kOk);
  // Only the start is compared; the rest depends on how a date that far off is worded.
  EXPECT_TRUE(model->StatusLine(R("<b>")).starts_with("Checked ")) << model->StatusLine(R("<b>"));
  EXPECT_TRUE(model->StatusLine(R("_1p_")).starts_with("Checked ")) << model->StatusLine(R("_1p_"));
  EXPECT_EQ(model->StatusLine(R(long_name)), "0 changes waiting for your approval");
  EXPECT_EQ(model->StatusLine(R("")), "Not checked yet");
  model->rule_activity.set({{long_name, RuleActivity::kRunning}});
  EXPECT_EQ(model->OverallLine(), "Syncing " + long_name + "\u2026");
  // The label keeps its asterisks, and the container appears by its id "c". The target "own" isn't
  // listed in this status, so its name is asked of the model.
  EXPECT_EQ(model->Sentence(R("<b>").rule),
            "Keep **x** \u203a c and " + model->EndpointName(R("<b>").rule.target) + " the same, both ways");
}

}  // namespace
}  // namespace vn::app
