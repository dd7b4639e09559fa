// A rule's page apart from its widgets: the editor's working copy and save bar, the run-status
// block, the write-permission test, and the plan preview's texts and operations against a service
// answered step by step.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/rule_editor.h"
#include "passwords_helpers.h"

namespace vn::app {
namespace {

using namespace vn::app::testing;

// Accounts "bw" (Bitwarden), "op" (1Password Connect), "kp" (KeePass, locked) and the own vault;
// rules given as JSON objects.
std::string EditorStatusJson(const std::string& rules, const std::string& kp_status = "locked") {
  // The rules go between the array's brackets as they are: an empty string gives no rules, and a
  // caller with two must put the comma in. KeePass has an empty label, which makes its id stand in
  // for a name.
  return R"({"version":"1","dir":"/p","demo":false,"stateReady":true,
    "connectors":[{"id":"bw","kind":"bitwarden","label":"Work Bitwarden","status":"ok"},
                  {"id":"op","kind":"1password-connect","label":"Team","status":"ok"},
                  {"id":"kp","kind":"keepass","label":"","status":")" +
         kp_status + R"("},
                  {"id":"own","kind":"vantrel","label":"Vantrel","status":"ok"}],
    "pollSeconds":600,"rules":[)" +
         rules + "]}";
}
// The source is always vault "fam" of "bw", and the target vault always "v"; only the target
// account varies. `extra` lands right after the enabled member, so it must start with a comma.
std::string EditorRuleJson(const std::string& id, bool enabled = true, const std::string& target = "own",
                           const std::string& extra = "") {
  return R"({"id":")" + id +
         R"(","name":"Family","source":{"connector":"bw","container":"fam"},"target":{"connector":")" + target +
         R"(","container":"v"},"mode":"mirror","enabled":)" + (enabled ? "true" : "false") + extra + "}";
}
// Read from the same JSON that the status carries for r1, so the editor's rule and the model's
// rule agree until a test changes one.
Rule EditorRule() { return Read<Rule>(EditorRuleJson("r1")); }

// Builds a plan whose creates are titled T0, T1 and so on. Each skip adds two actions, a skip and
// a link, though the counts name only the skips: 12 creates and 5 skips give 22 actions.
std::string EditorPlanJson(int creates, bool approval, const std::string& fingerprint, int skips = 0) {
  std::string actions;
  for (int i = 0; i < creates; i++)
    actions += std::string(actions.empty() ? "" : ",") + R"({"kind":"create","side":"target","title":"T)" +
               std::to_string(i) + R"("})";
  for (int i = 0; i < skips; i++)
    actions += std::string(actions.empty() ? "" : ",") + R"({"kind":"skip","title":"S"},{"kind":"link","title":"L"})";
  return R"({"ruleId":"r1","mode":"mirror","sourceCount":4,"targetCount":1,"actions":[)" + actions +
         R"(],"counts":{"create":)" + std::to_string(creates) + R"(,"skip":)" + std::to_string(skips) +
         R"(},"needsApproval":)" + (approval ? "true" : "false") + R"(,"fingerprint":")" + fingerprint + R"("})";
}
RunPlan EditorPlan(int creates, bool approval = false, const std::string& fingerprint = "fp") {
  return Read<RunPlan>(EditorPlanJson(creates, approval, fingerprint));
}

// ---- the editor ------------------------------------------------------------------------------

TEST(RuleEditorStateTest, SaveBarFollowsTheEdits) {
  // Each case edits the working copy alone, then states what the save bar must say about its
  // difference from the original.
  struct EditorCase {
    const char* what;
    bool is_new;
    std::function<void(Rule&)> edit;
    bool shown;
    const char* text;
    bool warns;
    bool save_enabled;
  };
  // A new rule shows the bar even untouched, and its text names what is missing. An existing rule
  // shows it only for a real change. Changing a vault or account of an existing rule warns. A
  // cleared vault there still reads "Unsaved changes", but saving is off.
  const EditorCase cases[] = {
      {"new, untouched", true, [](Rule&) {}, true, "Ready to add", false, true},
      {"new, no vault", true, [](Rule& r) { r.target.container.clear(); }, true,
       "Choose a vault or collection on both sides", false, false},
      {"new, no types", true,
       [](Rule& r) {
         r.filter = RuleFilter{std::vector<std::string>{}, std::nullopt};
       },
       true, "Choose at least one item type", false, false},
      {"unchanged", false, [](Rule&) {}, false, "Unsaved changes", false, true},
      {"all six types is no change", false,
       [](Rule& r) {
         // Naming all six types with an empty tag list means the same as no filter, so the
         // comparison must not take it for an edit.
         r.filter = RuleFilter{ItemTypeFilterEdit::AllIds(), std::vector<std::string>{}};
       },
       false, "Unsaved changes", false, true},
      {"name", false, [](Rule& r) { r.name = "Other"; }, true, "Unsaved changes", false, true},
      {"mode", false, [](Rule& r) { r.mode = "copy"; }, true, "Unsaved changes", false, true},
      {"types", false,
       [](Rule& r) {
         r.filter = RuleFilter{std::vector<std::string>{"login"}, std::nullopt};
       },
       true, "Unsaved changes", false, true},
      {"no types", false,
       [](Rule& r) {
         r.filter = RuleFilter{std::vector<std::string>{}, std::nullopt};
       },
       true, "Choose at least one item type", false, false},
      {"source vault", false, [](Rule& r) { r.source.container = "other"; }, true, "Unsaved changes", true, true},
      {"target account", false, [](Rule& r) { r.target.connector = "kp"; }, true, "Unsaved changes", true, true},
      {"cleared vault", false, [](Rule& r) { r.source.container.clear(); }, true, "Unsaved changes", true, false},
  };
  for (const EditorCase& c : cases) {
    RuleEditorState s(EditorRule(), c.is_new);
    c.edit(s.rule);
    EXPECT_EQ(s.bar_shown(), c.shown) << c.what;
    EXPECT_EQ(s.bar_text(), c.text) << c.what;
    EXPECT_EQ(s.bar_warns(), c.warns) << c.what;
    EXPECT_EQ(s.save_enabled(false), c.save_enabled) << c.what;
    // Passing true turns saving off whatever the rule looks like.
    EXPECT_FALSE(s.save_enabled(true)) << c.what;
    EXPECT_EQ(s.cancel_title(), c.is_new ? "Cancel" : "Revert") << c.what;
    EXPECT_EQ(s.save_title(), c.is_new ? "Add Rule" : "Save") << c.what;
    // Undoes the edit, which hides the bar for an existing rule. A new rule keeps it, because
    // there the bar depends on the rule being new.
    s.Revert();
    EXPECT_EQ(s.bar_shown(), c.is_new) << c.what;
  }
}

// With its name cleared, a new rule is titled "New Rule" and a saved one by its id; the title
// follows the working copy's name as soon as there is one.
TEST(RuleEditorStateTest, HeaderTitleSymbolAndSwitchTip) {
  RuleEditorState fresh(EditorRule(), true);
  fresh.rule.name.clear();
  EXPECT_EQ(fresh.title(), "New Rule");
  RuleEditorState saved(EditorRule(), false);
  saved.rule.name.clear();
  EXPECT_EQ(saved.title(), "r1");
  saved.rule.name = "Mine";
  EXPECT_EQ(saved.title(), "Mine");
  const std::pair<const char*, const char*> symbols[] = {{"mirror", "arrow.left.arrow.right"},
                                                         {"copy", "arrow.right"},
                                                         {"move", "arrow.right.to.line"},
                                                         {"sideways", "arrow.right"}};
  for (auto [mode, symbol] : symbols) {
    saved.rule.mode = mode;
    EXPECT_EQ(saved.header_symbol(), symbol) << mode;
  }
  saved.rule.enabled = true;
  EXPECT_EQ(saved.switch_tip(), RuleEditorState::kOnTip);
  saved.rule.enabled = false;
  EXPECT_EQ(saved.switch_tip(), RuleEditorState::kOffTip);
}

TEST(RuleEditorStateTest, SaveNamesABlankRuleAfterItsVaults) {
  // Stands in for the lookup of vault names: the rule's source "fam" becomes "family" and its
  // target "v" becomes "personal".
  auto names = [](const Endpoint& e) { return e.container == "fam" ? std::string("family") : std::string("personal"); };
  struct NameCase {
    const char* typed;
    const char* saved;
  };
  // The made-up name is the source's name, a right arrow and the target's name, in that order.
  const NameCase cases[] = {
      {"", "family \u2192 personal"},
      {" \t ", "family \u2192 personal"},
      {"  Mine ", "  Mine "},  // typed names are kept as typed
      {"\n", "\n"},            // only spaces and tabs are blank
  };
  for (const NameCase& c : cases) {
    RuleEditorState s(EditorRule(), true);
    s.rule.name = c.typed;
    std::optional<Rule> r = s.ToSave(names);
    // ToSave gives nothing for a rule that can't be saved, so the result must be checked before
    // its name is read.
    ASSERT_TRUE(r) << c.typed;
    EXPECT_EQ(r->name, c.saved);
  }
  RuleEditorState none(EditorRule(), true);
  // An empty type list would match no items, so there is no rule to save, even though both vaults
  // are set.
  none.rule.filter = RuleFilter{std::vector<std::string>{}, std::nullopt};
  EXPECT_FALSE(none.ToSave(names));
  // Saved normalized: every type named is the same as no list.
  RuleEditorState all(EditorRule(), false);
  all.rule.filter = RuleFilter{ItemTypeFilterEdit::AllIds(), std::nullopt};
  EXPECT_FALSE(all.ToSave(names)->filter);
}

TEST(RuleEditorStateTest, TheSwitchSendsOnlyTheNewStateAndKeepsTheEdits) {
  RuleEditorState s(EditorRule(), false);
  s.rule.name = "Edited";
  s.rule.target.container = "w";
  // The rule sent is the original with the new state, not the working copy: the edited name and
  // target vault must not reach the service through the switch.
  const Rule sent = s.Switch(false);
  Rule want = EditorRule().Normalized();
  want.enabled = false;
  EXPECT_EQ(sent, want);
  // The working copy takes the new state as well, while its other edits stay and keep the save bar
  // up.
  EXPECT_FALSE(s.rule.enabled);
  EXPECT_EQ(s.rule.name, "Edited");
  EXPECT_TRUE(s.bar_shown());
}

// A rule can change elsewhere while its page is open. Without edits the page follows the change.
TEST(RuleEditorStateTest, ANewOriginalIsAdoptedOnlyWhileClean) {
  Rule later = EditorRule();
  later.name = "Renamed elsewhere";
  RuleEditorState clean(EditorRule(), false);
  clean.OriginalChanged(later);
  EXPECT_EQ(clean.rule, later);
  EXPECT_FALSE(clean.bar_shown());

  // With an edit pending, the working copy is left whole, its old name included, but the original
  // is still replaced.
  RuleEditorState dirty(EditorRule(), false);
  dirty.rule.mode = "copy";
  dirty.OriginalChanged(later);
  EXPECT_EQ(dirty.rule.name, "Family");
  EXPECT_EQ(dirty.rule.mode, "copy");
  EXPECT_EQ(dirty.original, later);
}

// An unknown mode has no note. "Best for" starts a line of its own, and the deletions line speaks
// of both sides only for a mirror rule.
TEST(RuleEditorStateTest, ModeNotesAndTheDeletionsLine) {
  EXPECT_TRUE(ModeFootNote("mirror")->starts_with("Two-way."));
  EXPECT_TRUE(ModeFootNote("copy")->ends_with("Best for: keeping a backup copy in the other password manager."));
  EXPECT_NE(ModeFootNote("move")->find("\nBest for: moving items"), std::string::npos);
  EXPECT_FALSE(ModeFootNote("sideways"));
  EXPECT_EQ(PropagateDetail("mirror"),
            "Deleting (or archiving) a synced item on either side removes its copy on the other side.");
  EXPECT_EQ(PropagateDetail("copy"), "Deleting (or archiving) a source item removes its copy in the target.");
}

// ---- the run status and the write-permission test ---------------------------------------------

class RunStatusTest : public PasswordsTest {
 public:
  // Puts a status straight into the model, with no service involved. KeePass is locked unless a
  // test says otherwise.
  void Show(const std::string& rules, const std::string& kp_status = "locked") {
    model->Preview(Read<StatusResult>(EditorStatusJson(rules, kp_status)));
  }
  // Dates the outcome by the fixture's clock, so that a test can place a change of credentials
  // just after it.
  RuleOutcome Outcome(RuleOutcome::Kind kind, std::string message,
                      std::optional<std::vector<BlockedContainer>> blocked = std::nullopt) {
    RuleOutcome o;
    o.kind = kind;
    o.message = std::move(message);
    o.date = clock.Now();
    o.blocked = std::move(blocked);
    return o;
  }
  // Builds the block from what the model holds at this moment. It is a value that doesn't follow
  // later changes, so the tests call this again after each one. `unlocking` names the account
  // whose unlock is under way.
  RunStatusModel Block(const std::optional<std::string>& unlocking = std::nullopt) {
    const RuleStatus* r = model->rule("r1");
    EXPECT_NE(r, nullptr);
    return RunStatusModel::Of(*model, *r, r->rule, unlocking);
  }
};

TEST_F(RunStatusTest, TheRunButtonByStateAndQueue) {
  // `first_in_queue` matters only for a queued rule: it says whether r1 stands at the head or
  // behind r2.
  struct RunCase {
    const char* what;
    bool enabled;
    std::optional<RuleOutcome::Kind> outcome;
    std::optional<RuleActivity> activity;
    bool first_in_queue;
    bool shows;
    const char* title;
    const char* busy_title;
    bool busy;
    bool run_next;
  };
  // A failed or blocked outcome turns "Now" into "Again". A rule at the head of the queue is busy,
  // like a running one, but one waiting behind another can still be pressed, to move it up.
  const RunCase cases[] = {
      {"switched off", false, std::nullopt, std::nullopt, false, false, "Run Rule Now", "Running\u2026", false, false},
      {"idle", true, std::nullopt, std::nullopt, false, true, "Run Rule Now", "Running\u2026", false, false},
      {"failed", true, RuleOutcome::Kind::kFailed, std::nullopt, false, true, "Run Rule Again", "Running\u2026", false,
       false},
      {"blocked", true, RuleOutcome::Kind::kBlocked, std::nullopt, false, true, "Run Rule Again", "Running\u2026",
       false, false},
      {"running", true, std::nullopt, RuleActivity::kRunning, false, true, "Run Rule Now", "Running\u2026", true,
       false},
      {"queued next", true, std::nullopt, RuleActivity::kQueued, true, true, "Run Rule Now", "Next\u2026", true, false},
      {"queued behind", true, std::nullopt, RuleActivity::kQueued, false, true, "Run Next", "", false, true},
  };
  for (const RunCase& c : cases) {
    // The second rule is there to stand ahead of r1 in the queue. All accounts are "ok", so a
    // locked account can't be what hides the run button.
    Show(EditorRuleJson("r1", c.enabled) + "," + EditorRuleJson("r2"), "ok");
    // Outcomes and activity are set in each case, to an empty map if need be, so nothing is left
    // from the case before.
    model->outcomes = c.outcome ? std::map<std::string, RuleOutcome>{{"r1", Outcome(*c.outcome, "Broke")}}
                                : std::map<std::string, RuleOutcome>{};
    model->rule_activity =
        c.activity ? std::map<std::string, RuleActivity>{{"r1", *c.activity}} : std::map<std::string, RuleActivity>{};
    std::deque<QueuedRule> queue;
    if (c.activity == RuleActivity::kQueued) {
      // Pushed first, r2 takes the head, and the r1 added below ends up second.
      if (!c.first_in_queue) queue.push_back({"r2", false, false});
      queue.push_back({"r1", true, false});
    }
    model->rule_queue = queue;
    const RunStatusModel s = Block();
    EXPECT_EQ(s.shows_run_button, c.shows) << c.what;
    EXPECT_EQ(s.run_button.title, c.title) << c.what;
    EXPECT_EQ(s.run_button.busy_title, c.busy_title) << c.what;
    EXPECT_EQ(s.run_button.busy, c.busy) << c.what;
    EXPECT_EQ(s.run_button.enabled, !c.busy) << c.what;
    EXPECT_EQ(s.run_button.run_next, c.run_next) << c.what;
    // Waiting in the queue counts as active just as running does.
    EXPECT_EQ(s.active, c.activity.has_value()) << c.what;
    EXPECT_EQ(s.run_button.tip, c.run_next ? RunButtonLook::kRunNextTip : RunButtonLook::kRunTip) << c.what;
  }
}

TEST_F(RunStatusTest, TheUnlockRowListsLockedAccountsAndOneUnlockAtATime) {
  // Bitwarden locked (opens its page), KeePass locked (unlocks here, its label empty).
  model->Preview(Read<StatusResult>(R"({"version":"1","dir":"/p","demo":false,"stateReady":true,
    "connectors":[{"id":"bw","kind":"bitwarden","label":"Work Bitwarden","status":"locked"},
                  {"id":"kp","kind":"keepass","label":"","status":"locked"}],
    "rules":[)" + EditorRuleJson("r1", true, "kp") +
                                    "]}"));
  // The rule runs from "bw" to "kp", so both locked accounts concern it.
  RunStatusModel s = Block();
  EXPECT_EQ(s.health, Health::kUnlock);
  // The unlock row takes the run button's place although the rule is switched on.
  EXPECT_FALSE(s.shows_run_button);
  ASSERT_TRUE(s.shows_unlock_row);
  ASSERT_EQ(s.unlock_buttons.size(), 2u);
  // The two buttons differ in more than the name: the one that opens a page ends in an ellipsis,
  // and KeePass is called by its id because its label is empty.
  EXPECT_EQ(s.unlock_buttons[0], (UnlockButtonLook{"bw", "Unlock Work Bitwarden\u2026", true, false, true}));
  EXPECT_EQ(s.unlock_buttons[1], (UnlockButtonLook{"kp", "Unlock kp", false, false, true}));

  s = Block("kp");
  EXPECT_TRUE(s.unlock_buttons[1].busy);
  EXPECT_FALSE(s.unlock_buttons[1].enabled);
  EXPECT_TRUE(s.unlock_buttons[0].enabled);  // the account page opens whatever runs here
  // While some other account is being unlocked, the KeePass button is held back without looking
  // busy itself.
  s = Block("other");
  EXPECT_FALSE(s.unlock_buttons[1].busy);
  EXPECT_FALSE(s.unlock_buttons[1].enabled);
}

TEST_F(RunStatusTest, ResultRowsFailureStaleWarningAndBlockedVaults) {
  Show(EditorRuleJson("r1"), "ok");
  // This is r1's own target vault, so the outcome below concerns the rule's present setup.
  BlockedContainer refusing;
  refusing.connector = "own";
  refusing.container = "v";
  refusing.side = "target";

  model->outcomes = {{"r1", Outcome(RuleOutcome::Kind::kFailed, "It broke")}};
  RunStatusModel s = Block();
  ASSERT_TRUE(s.failure);
  // Only the start is compared, which leaves room for text after the message.
  EXPECT_TRUE(s.failure->starts_with("It broke"));
  EXPECT_FALSE(s.stale);
  EXPECT_FALSE(s.blocked);

  // The account's credentials changed since: the stale warning replaces the failure banner.
  model->credentials_changed = {{"own", Time{clock.Now().unix_nanos + 1, 0}}};
  // The outcome keeps its date, so a change made even one nanosecond later makes the failure
  // outdated.
  s = Block();
  ASSERT_TRUE(s.stale);
  EXPECT_FALSE(s.failure);
  // Cleared, or the next outcome could be judged by this change too.
  model->credentials_changed = std::map<std::string, Time>{};

  // A vault refusing writes, outside a Connect account: the orange banner, not the guide.
  model->outcomes = {{"r1", Outcome(RuleOutcome::Kind::kBlocked, "Held", std::vector{refusing})}};
  s = Block();
  // The target is the own vault here, and the guide is meant for a Connect account.
  EXPECT_FALSE(s.guide_connector);
  ASSERT_TRUE(s.blocked);
  EXPECT_TRUE(s.blocked->ends_with(RunStatusModel::kBlockedTail));
  // ... and none while the rule waits in the queue.
  model->rule_activity = {{"r1", RuleActivity::kQueued}};
  EXPECT_FALSE(Block().blocked);
  model->rule_activity = std::map<std::string, RuleActivity>{};

  // The same on a Connect target: the guide for that account and vault.
  Show(EditorRuleJson("r1", true, "op"), "ok");
  // The refusing vault has to move to "op" together with the rule's target; only the account
  // differs from the step before.
  refusing.connector = "op";
  model->outcomes = {{"r1", Outcome(RuleOutcome::Kind::kBlocked, "Held", std::vector{refusing})}};
  s = Block();
  EXPECT_EQ(s.guide_connector, "op");
  EXPECT_EQ(s.guide_vault, "v");
  EXPECT_FALSE(s.blocked);

  // A recent success shows in row 1; a check result takes its place.
  model->outcomes = std::map<std::string, RuleOutcome>{};
  // The event carries the rule's id, which ties it to r1. The earlier outcome is already gone, so
  // no banner competes with it.
  model->Log("Family: applied 2 changes", AppEvent::Kind::kSuccess, "r1");
  s = Block();
  EXPECT_EQ(s.recent_text, "Family: applied 2 changes");
  EXPECT_EQ(s.recent_symbol, "checkmark.circle");
  model->check_results = {{"r1", CheckResult{CheckResult::Kind::kUpToDate, "Up to date"}}};
  s = Block();
  EXPECT_TRUE(s.check_result);
  EXPECT_FALSE(s.recent_text);
}

TEST_F(RunStatusTest, HitConnectPermission) {
  BlockedContainer refusing;
  refusing.connector = "op";
  refusing.container = "v";
  struct HitCase {
    const char* what;
    RuleOutcome::Kind kind;
    const char* message;
    bool with_refusing;
    bool queued;
    bool hit;
  };
  // Two ways lead to a hit. A failed outcome needs "HTTP 403" in its message, in capitals, and
  // counts even while the rule is queued. A blocked outcome needs a refusing vault in its list,
  // its message doesn't matter, and it doesn't count while queued.
  const HitCase cases[] = {
      {"403 while queued", RuleOutcome::Kind::kFailed, "write refused: HTTP 403", false, true, true},
      {"403 in lower case", RuleOutcome::Kind::kFailed, "write refused: http 403", false, false, false},
      {"403 but blocked, nothing refusing", RuleOutcome::Kind::kBlocked, "HTTP 403", false, false, false},
      {"refusing vault", RuleOutcome::Kind::kBlocked, "Held", true, false, true},
      {"refusing vault while queued", RuleOutcome::Kind::kBlocked, "Held", true, true, false},
      {"other failure", RuleOutcome::Kind::kFailed, "HTTP 500", false, false, false},
  };
  for (const HitCase& c : cases) {
    Show(EditorRuleJson("r1", true, "op"), "ok");
    // Without a refusing vault the list is present but empty, not absent, so the third case shows
    // that an empty list gives no hit.
    model->outcomes = {
        {"r1", Outcome(c.kind, c.message,
                       c.with_refusing ? std::optional(std::vector{refusing}) : std::vector<BlockedContainer>{})}};
    model->rule_activity = c.queued ? std::map<std::string, RuleActivity>{{"r1", RuleActivity::kQueued}}
                                    : std::map<std::string, RuleActivity>{};
    EXPECT_EQ(model->HitConnectPermission("r1"), c.hit) << c.what;
  }
  // An id that has no rule and no outcome is simply no hit.
  EXPECT_FALSE(model->HitConnectPermission("nobody"));
}

// ---- the plan preview: texts -------------------------------------------------------------------

TEST(PreviewTextsTest, ApplyTitles) {
  struct ApplyCase {
    int creates;
    bool approval;
    const char* title;
  };
  // Approval adds words in front and leaves the number alone; a single change takes the singular.
  const ApplyCase cases[] = {{1, false, "Apply 1 Change"},
                             {3, true, "Approve and Apply 3 Changes"},
                             {4, false, "Apply 4 Changes"},
                             {30, true, "Approve and Apply 30 Changes"}};
  for (const ApplyCase& c : cases) EXPECT_EQ(PreviewTexts::ApplyTitle(EditorPlan(c.creates, c.approval)), c.title);
}

TEST(PreviewTextsTest, CountsShowArchiveOnlyAboveZeroAndGreyZeros) {
  // The plan has no actions, and its counts name just two kinds. The kinds left out read as zero,
  // while an archive count of zero hides its column.
  RunPlan p = Read<RunPlan>(
      R"({"ruleId":"r","mode":"copy","sourceCount":0,"targetCount":1,"counts":{"create":2,"archive":0},"needsApproval":false,"fingerprint":"f"})");
  std::vector<PreviewStat> stats = PreviewTexts::Counts(p);
  std::vector<std::string> labels;
  for (const PreviewStat& s : stats) labels.push_back(s.label);
  EXPECT_EQ(labels,
            (std::vector<std::string>{"In source", "In target", "New", "Updated", "Conflicts", "To trash", "Skipped"}));
  EXPECT_EQ(stats[0].shown(), PreviewTint::kPrimary);  // a zero "In source" stays primary
  EXPECT_EQ(stats[2].shown(), PreviewTint::kGreen);
  EXPECT_EQ(stats[3].shown(), PreviewTint::kSecondary);  // a zero "Updated" turns secondary
  // The divider stands before "New", between the sizes of the two sides and the changes.
  EXPECT_TRUE(stats[2].divider_before);
  // A count above zero adds an eighth column, placed after "To trash", which moves "Skipped" from
  // index 6 to 7.
  p.counts = std::map<std::string, int64_t>{{"archive", 3}};
  stats = PreviewTexts::Counts(p);
  ASSERT_EQ(stats.size(), 8u);
  EXPECT_EQ(stats[6], (PreviewStat{"To archive", 3, PreviewTint::kPurple, false}));
  // With no counts at all the seven fixed columns remain.
  p.counts.reset();
  EXPECT_EQ(PreviewTexts::Counts(p).size(), 7u);
}

TEST(PreviewTextsTest, ShowAllAppearsOnlyPastTheLimitAndSkipsCountNowhere) {
  // Exactly at the limit nothing is hidden, so no button is needed; the thirteenth change brings
  // it.
  EXPECT_FALSE(PreviewTexts::ShowAllTitle(12, 12, false));
  EXPECT_EQ(PreviewTexts::ShowAllTitle(13, 12, false), "Show all 13 changes");
  EXPECT_EQ(PreviewTexts::ShowAllTitle(13, 12, true), "Show fewer");
  // The plan holds 22 actions, of which the 5 skips and 5 links are filtered out. The remaining 12
  // fit the limit, where the unfiltered number would have brought the button.
  RunPlan p = Read<RunPlan>(EditorPlanJson(12, false, "f", 5));
  EXPECT_EQ(PreviewTexts::Shown(p).size(), 12u);
  EXPECT_FALSE(PreviewTexts::ShowAllTitle(PreviewTexts::Shown(p).size(), 12, false));
}

TEST(PreviewTextsTest, FooterKindsAndResults) {
  struct FooterCase {
    std::string fingerprint;
    std::string shown;
  };
  // The fingerprint is cut to twelve characters, not bytes: of thirteen accented letters, two
  // bytes each in UTF-8, twelve remain, which is 24 bytes. Cutting at twelve bytes would leave
  // six.
  const FooterCase footers[] = {{"", ""},
                                {"abcd1234", "abcd1234"},
                                {"0123456789abcdef", "0123456789ab"},
                                {std::string(1000, 'f'), std::string(12, 'f')},
                                {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9",
                                 "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"}};
  for (const FooterCase& f : footers)
    EXPECT_EQ(PreviewTexts::Footer(f.fingerprint),
              "Titles are shortened to their first letter and length. Plan " + f.shown);

  const std::pair<const char*, const char*> kinds[] = {{"create", "Create"},
                                                       {"update", "Update"},
                                                       {"conflictCopy", "Conflict Copy"},
                                                       {"trash", "Trash"},
                                                       {"archive", "Archive"}};
  for (auto [kind, label] : kinds) EXPECT_EQ(PreviewTexts::KindLabel(kind), label);
  EXPECT_EQ(PreviewTexts::KindTint("conflictCopy"), PreviewTint::kOrange);
  // A kind that isn't known still gets a tint, the secondary one.
  EXPECT_EQ(PreviewTexts::KindTint("weird"), PreviewTint::kSecondary);

  struct ResultCase {
    const char* json;
    const char* line;
    std::vector<std::string> errors;
  };
  // If nothing failed and nothing was left out, the line gives the applied changes alone, in the
  // singular for one. Otherwise it gives all three numbers. An error without an action is written
  // with "run" and an empty title, hence the space before its colon.
  const ResultCase results[] = {
      {R"({"applied":0,"failed":0,"notRun":0})", "Applied 0 changes", {}},
      {R"({"applied":1,"failed":0,"notRun":0})", "Applied 1 change", {}},
      {R"({"applied":8,"failed":0,"notRun":0})", "Applied 8 changes", {}},
      {R"({"applied":2,"failed":2,"notRun":1,"errors":[{"action":{"kind":"conflictCopy","title":"Bank"},"error":"denied"},{"error":"timed out"}]})",
       "Applied 2, failed 2, not run 1",
       {"conflict copy Bank: denied", "run : timed out"}},
  };
  for (const ResultCase& r : results) {
    EngineResult e = Read<EngineResult>(r.json);
    EXPECT_EQ(PreviewTexts::ResultLine(e), r.line);
    EXPECT_EQ(PreviewTexts::ResultErrors(e), r.errors);
  }
  RunPlan p = EditorPlan(1, true);
  EXPECT_EQ(PreviewTexts::ApprovalText(p),
            "Needs your approval: this is a large change. Approve to make these changes, or Don't Apply to leave both "
            "sides as they are (the rule then waits until either side changes). Either choice is recorded in "
            "Activity.");
}

// ---- the plan preview: operations ---------------------------------------------------------------

class PreviewControllerTest : public PasswordsTest {
 public:
  void SetUp() override {
    PasswordsTest::SetUp();
    // Scripts each service as it is made. This has to be set before Start, whose first calls need
    // these answers; calls without a script wait until the test answers them.
    on_make = [](FakeService& s) {
      s.Script("status", EditorStatusJson(EditorRuleJson("r1"), "ok"));
      s.Script("ping", std::string("{}"));
      s.Script("syncVault", std::string(R"({"open":true,"enabled":true,"items":0,"pending":false})"));
    };
    ASSERT_TRUE(Run(model->Start(std::nullopt, false)));
    // Stops the polling, so that no refresh of its own mixes with the calls a test watches.
    model->CancelPollLoop();
    // Forgets the calls of the start, so Plans counts from zero.
    svc().calls.clear();
    preview = std::make_unique<PreviewController>(model, EditorRule(), 12);
  }
  void TearDown() override {
    // The preview was given the model, so it goes before the base class takes the fixture down.
    preview.reset();
    PasswordsTest::TearDown();
  }
  // Counts the plan requests made since the calls were last cleared. The opening bracket in the
  // prefix keeps out other methods whose names merely begin with "plan".
  int Plans() const {
    int n = 0;
    for (const std::string& c : services.at(0)->calls) n += c.starts_with("plan(") ? 1 : 0;
    return n;
  }
  // Runs the main executor until the preview has finished its work; false means it didn't, so
  // callers assert on it.
  bool Idle() {
    return PumpUntil([this] { return !preview->state().working; });
  }
  std::unique_ptr<PreviewController> preview;
};

TEST_F(PreviewControllerTest, LoadShowsThePlanAndAKeyChangeWhileWorkingStartsNoSecondLoad) {
  // No answer is scripted for "plan", so the load stays open and the test can act in the middle of
  // it.
  preview->SetRule(EditorRule(), 0);
  ASSERT_TRUE(PumpUntil([this] { return svc().Waits("plan"); }));
  EXPECT_EQ(preview->working_note(), "Comparing both sides\u2026");
  preview->SetRule(EditorRule(), 1);  // a save raised the token meanwhile
  preview->SetRule(EditorRule(), 1);
  // Gives a second load the chance to start, if one was queued; without this the count below would
  // prove little.
  MainExecutor::Shared()->RunPending();
  EXPECT_EQ(Plans(), 1);
  ASSERT_TRUE(svc().Answer<RunPlan>("plan", EditorPlanJson(4, false, "abcd1234")));
  ASSERT_TRUE(Idle());
  // Counted again after the load ended: the token that changed meanwhile must not set off a load
  // afterwards either.
  EXPECT_EQ(Plans(), 1);
  ASSERT_TRUE(preview->state().plan);
  EXPECT_TRUE(preview->shows_apply());
  EXPECT_FALSE(preview->shows_decline());
  EXPECT_EQ(preview->hint(), PreviewTexts::kHintOn);

  // A failing load: no plan, the friendly text, the status still refreshed.
  svc().Script("plan", Unexpected(Code(-32000, "boom")));
  // Cleared so that the status call found below must come from this load.
  svc().calls.clear();
  Spawn(*MainExecutor::Shared(), preview->Load());
  // Waits for the error as well, because "not working" alone can also be true before the load has
  // begun.
  ASSERT_TRUE(PumpUntil([this] { return !preview->state().working && preview->state().error; }));
  EXPECT_FALSE(preview->state().plan);
  // There is no plan, but the error text already explains that, so the "not previewed" state stays
  // away.
  EXPECT_FALSE(preview->shows_not_previewed());
  EXPECT_FALSE(svc().calls.empty());
  EXPECT_TRUE(svc().calls.back().starts_with("status"));
}

TEST_F(PreviewControllerTest, ApplyOfAChangedPlanShowsTheNewPlanWithTheText) {
  svc().Script("plan", EditorPlanJson(3, true, "old"));
  preview->SetRule(EditorRule(), 0);
  ASSERT_TRUE(Idle());
  // The first plan came from the script. From here the next request waits, so the test decides
  // when the new plan arrives.
  svc().Unscript("plan");
  Spawn(*MainExecutor::Shared(), preview->Apply(*preview->state().plan));
  ASSERT_TRUE(PumpUntil([this] { return svc().Waits("apply"); }));
  EXPECT_EQ(preview->working_note(), "Applying the changes\u2026");
  EXPECT_FALSE(preview->refresh_busy());
  // The service refuses because the plan it was sent is no longer current. The preview then asks
  // for a new one by itself, which the next line waits for.
  ASSERT_TRUE(svc().Answer<ApplyResponse>("apply", Unexpected(Code(-32002, "plan changed"))));
  ASSERT_TRUE(PumpUntil([this] { return svc().Waits("plan"); }));
  ASSERT_TRUE(svc().Answer<RunPlan>("plan", EditorPlanJson(5, true, "new")));
  ASSERT_TRUE(Idle());
  // The text stays beside the new plan, so the user learns why it looks different. Nothing was
  // applied, so there is no result.
  EXPECT_EQ(preview->state().error, PreviewTexts::kVaultsChanged);
  EXPECT_EQ(preview->state().plan->fingerprint, "new");
  EXPECT_FALSE(preview->state().result);
  EXPECT_EQ(PreviewTexts::ApplyTitle(*preview->state().plan), "Approve and Apply 5 Changes");
}

TEST_F(PreviewControllerTest, AFailedNewPlanAfterApplyLeavesNotPreviewedAndNoBanner) {
  svc().Script("plan", EditorPlanJson(1, false, "a"));
  preview->SetRule(EditorRule(), 0);
  ASSERT_TRUE(Idle());
  // Set after the first load, so it is the plan request following the apply that fails.
  svc().Script("plan", Unexpected(Code(-32000, "gone")));
  svc().Script("apply", std::string(R"({"result":{"applied":2,"failed":0,"notRun":0}})"));
  Spawn(*MainExecutor::Shared(), preview->Apply(*preview->state().plan));
  ASSERT_TRUE(PumpUntil([this] { return preview->state().result && !preview->state().working; }));
  // The old plan is spent once applied and must not be offered again. The failed reload shows no
  // error, as that would read like a failed apply; the result stays instead.
  EXPECT_FALSE(preview->state().plan);
  EXPECT_FALSE(preview->state().error);
  EXPECT_TRUE(preview->shows_not_previewed());

  // Another failure keeps plan and result: the user can try again.
  svc().Script("plan", EditorPlanJson(1, false, "b"));
  Spawn(*MainExecutor::Shared(), preview->Load());
  ASSERT_TRUE(Idle());
  // An error other than a changed plan: no new plan is requested, and the one on screen, "b",
  // stays.
  svc().Script("apply", Unexpected(Code(-32000, "refused")));
  Spawn(*MainExecutor::Shared(), preview->Apply(*preview->state().plan));
  ASSERT_TRUE(PumpUntil([this] { return preview->state().error && !preview->state().working; }));
  EXPECT_EQ(preview->state().plan->fingerprint, "b");
}

TEST_F(PreviewControllerTest, ADeclineKeepsItsPlanUntilTheStatusCarriesTheDate) {
  svc().Script("plan", EditorPlanJson(3, true, "held"));
  preview->SetRule(EditorRule(), 0);
  ASSERT_TRUE(Idle());
  EXPECT_TRUE(preview->shows_decline());
  ASSERT_TRUE(preview->approval_banner());
  // Makes the refresh after the decline wait, so the test can supply a status that knows of it.
  svc().Unscript("status");
  Spawn(*MainExecutor::Shared(), preview->Decline(*preview->state().plan));
  ASSERT_TRUE(PumpUntil([this] { return svc().Waits("decline"); }));
  EXPECT_EQ(preview->working_note(), "Comparing both sides again\u2026");
  // Unlike an apply, a decline shows the refresh button as busy.
  EXPECT_TRUE(preview->refresh_busy());
  ASSERT_TRUE(svc().Answer<OKResponse>("decline", std::string(R"({"ok":true})")));
  // The model refreshes the status after a decline; it now carries the declined date.
  const std::string held =
      R"(,"held":{"fingerprint":"held","reason":"r","changes":3,"declined":"2026-03-10T11:00:00Z"})";
  ASSERT_TRUE(PumpUntil([this] { return svc().Waits("status"); }));
  // The held entry carries the fingerprint of the plan on screen, which ties the declined date to
  // that plan.
  ASSERT_TRUE(svc().Answer<StatusResult>("status", EditorStatusJson(EditorRuleJson("r1", true, "own", held), "ok")));
  ASSERT_TRUE(Idle());
  EXPECT_EQ(preview->state().plan->fingerprint, "held");
  EXPECT_FALSE(preview->shows_decline());
  EXPECT_FALSE(preview->approval_banner());
  ASSERT_TRUE(preview->declined_note());
  // The text counts from the declined date to the fixture's clock, so the two have to stay an hour
  // apart.
  EXPECT_TRUE(preview->declined_note()->starts_with("You declined this change 1 hour ago."));
  EXPECT_TRUE(preview->shows_apply());  // still approvable
  // Declining asks for no new plan: the one request is still the first load's.
  EXPECT_EQ(Plans(), 1);
}

TEST_F(PreviewControllerTest, AnAnswerAfterThePreviewClosedWritesNothing) {
  preview->SetRule(EditorRule(), 0);
  ASSERT_TRUE(PumpUntil([this] { return svc().Waits("plan"); }));
  int changes = 0;
  // Set once the load is waiting, so it counts only what happens from here on.
  preview->on_change = [&changes] { changes++; };
  // Closes the preview while its request is still open. The answer below must still find the
  // waiting call, but nothing may be written to the preview that is gone.
  preview.reset();
  ASSERT_TRUE(svc().Answer<RunPlan>("plan", EditorPlanJson(2, false, "late")));
  // Several rounds, as work that one round finishes may queue more for the next.
  for (int i = 0; i < 3; i++) MainExecutor::Shared()->RunPending();
  EXPECT_EQ(changes, 0);
}

}  // namespace
}  // namespace vn::app
