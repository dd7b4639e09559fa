// A rule's page offscreen over the passwords model and its fake link: the new-rule page and its
// default name, the save bar of a saved rule, the switch beside other edits, failed saves and
// deletes, the run-status block's buttons, the preview's rows and buttons, bad input, and
// pictures of each.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "app/model/model_helpers.h"
#include "app/model/passwords_helpers.h"
#include "app/screenshots.h"
#include "settings/rule_editor_view.h"
#include "settings/settings_content.h"

namespace vn::app {
namespace {

using namespace vn::app::testing;
using Kind = SettingsPane::Kind;

// Accounts "bw" (Bitwarden) and "kp" (KeePass) with their vaults cached; rule r1 from bw/fam to
// kp/v, `extra` added to its object.
std::string PageStatusJson(bool enabled = true, const std::string& extra = "", const std::string& kp_status = "ok") {
  // The raw string is closed and reopened around each spliced value. `kp_status` lands inside
  // quotes that are already there, but `extra` follows the enabled value directly, so a non-empty
  // `extra` has to begin with a comma to keep the JSON valid.
  return R"({"version":"1","dir":"/p","demo":false,"stateReady":true,
    "connectors":[{"id":"bw","kind":"bitwarden","label":"Work Bitwarden","status":"ok"},
                  {"id":"kp","kind":"keepass","label":"Home","status":")" +
         kp_status + R"("}],
    "pollSeconds":600,"rules":[{"id":"r1","name":"Family","source":{"connector":"bw","container":"fam"},
      "target":{"connector":"kp","container":"v"},"mode":"mirror","enabled":)" +
         (enabled ? "true" : "false") + extra + "}]}";
}

// Builds a plan of `creates` actions whose titles are numbered from 0, so 2 creates with title "T"
// give T0 and T1. The create count comes from the same number and so agrees with the list. Title
// and fingerprint go in unescaped: a quote or backslash in them would break the JSON.
std::string PagePlanJson(int creates, bool approval, const std::string& fingerprint, const std::string& title = "T") {
  std::string actions;
  for (int i = 0; i < creates; i++) {
    // The comma goes before each action but the first; text that is still empty marks the first
    // one.
    actions += std::string(actions.empty() ? "" : ",") + R"({"kind":"create","side":"target","title":)" + "\"" + title +
               std::to_string(i) + "\"" + R"(,"reason":"new in source"})";
  }
  return R"({"ruleId":"r1","mode":"mirror","sourceCount":4,"targetCount":1,"actions":[)" + actions +
         R"(],"counts":{"create":)" + std::to_string(creates) + R"(},"needsApproval":)" +
         (approval ? "true" : "false") + R"(,"fingerprint":)" + "\"" + fingerprint + "\"" + "}";
}

// Puts one rule page over a started passwords model. A test calls StartWith, scripts or withholds
// service answers, opens the page, and then moves it along with Turn or PumpUntil. A method left
// unscripted stays waiting until the test answers it, which is how the busy states are held still
// for checking.
class RuleDetailTest : public PasswordsTest {
 protected:
  void StartWith(const std::string& status) {
    // The answers are registered before Start, whose first requests need them. The status is
    // captured by value because the callback is stored in the fixture and outlives this call's
    // argument.
    on_make = [status](FakeService& f) {
      f.Script("status", status);
      f.Script("ping", std::string("{}"));
      f.Script("syncVault", std::string(R"({"open":true,"enabled":true,"items":0,"pending":false})"));
      f.Script("listContainers",
               std::string(R"([{"id":"fam","name":"family","kind":"vault"},{"id":"v","name":"personal","kind":"vault"},
        {"id":"w","name":"work","kind":"vault"}])"));
    };
    ASSERT_TRUE(Run(model->Start(std::nullopt, false)));
    // Without this, timed status reads could mix with the requests a test waits for or counts.
    model->CancelPollLoop();
    // Both listings go straight into the model's cache, so the pickers know the vault names
    // without asking the service. "w" is there as a second target vault for a test to switch to.
    model->containers = {{"bw", Read<std::vector<ContainerInfo>>(R"([{"id":"fam","name":"family","kind":"vault"}])")},
                         {"kp", Read<std::vector<ContainerInfo>>(R"([{"id":"v","name":"personal","kind":"vault"},
                                                                     {"id":"w","name":"work","kind":"vault"}])")}};
    // Forgets the calls made while starting, so that Calls("setRules").at(0) is the first one the
    // test itself caused.
    svc().calls.clear();
  }
  void TearDown() override {
    // The page works over the model, so it has to go before the base class takes its own parts
    // down.
    page.reset();
    PasswordsTest::TearDown();
  }
  RuleDetail& Open(bool is_new, Rule rule) {
    // Opening again replaces the earlier page, and a reference returned before then is no longer
    // valid.
    page = std::make_unique<RuleDetail>(model, std::move(rule), is_new);
    // The least room the settings window gives a pane (below it the pane scrolls sideways).
    page->setMinimumSize(SettingsContent::kPaneMin, SettingsContent::kMinimum.height());
    page->resize(760, 720);
    page->show();
    Turn();
    return *page;
  }
  RuleDetail& OpenSaved() { return Open(false, model->rule("r1")->rule); }
  void Turn() {
    // Executor work can post Qt events, and those can queue more executor work, so the two queues
    // are drained in turns. A single round could leave the page half updated.
    for (int i = 0; i < 3; i++) {
      MainExecutor::Shared()->RunPending();
      QCoreApplication::processEvents();
    }
  }
  // Returns the recorded calls in the order they were made. The match is by prefix, so a method
  // whose name begins with `method` would be returned as well.
  std::vector<std::string> Calls(const std::string& method) const {
    std::vector<std::string> out;
    for (const std::string& c : services.at(0)->calls)
      if (c.starts_with(method)) out.push_back(c);
    return out;
  }
  std::unique_ptr<RuleDetail> page;
};

TEST_F(RuleDetailTest, ANewRuleIsAddedWithItsVaultsAsName) {
  StartWith(PageStatusJson());
  // Any plan request in this test gets an error straight away instead of being left open.
  svc().Script("plan", Unexpected(Code(-32000, "no plan in this test")));
  Rule draft;
  draft.id = "rule-0a0b0c0d";
  draft.mode = "copy";
  draft.source = {"bw", "fam"};
  draft.target = {"kp", "v"};
  model->selection = SettingsPane{Kind::kNewRule, {}};
  RuleDetail& p = Open(true, draft);
  EXPECT_EQ(p.header()->titleLabel()->full_text(), "New Rule");
  // The switch, the preview and the delete button belong to a saved rule. On a new rule's page
  // they are null, not just hidden, so code that uses them has to check first.
  EXPECT_EQ(p.enabled_switch(), nullptr);
  EXPECT_EQ(p.preview(), nullptr);
  EXPECT_EQ(p.delete_button(), nullptr);
  ASSERT_NE(p.new_rule_note(), nullptr);
  EXPECT_EQ(p.new_rule_note()->text().toStdString(), RuleEditorState::kNewRuleNote);
  EXPECT_TRUE(p.save_bar()->isVisible());
  EXPECT_EQ(p.cancel_button()->text(), "Cancel");
  EXPECT_EQ(p.save_button()->text(), "Add Rule");
  EXPECT_EQ(p.bar_text()->text(), "Ready to add");
  SaveScreenshot(p, "new-rule");

  // Escape is Cancel: back to the rules list.
  QTest::keyClick(p.name_field(), Qt::Key_Escape);
  // Only the model's selection moves. The fixture still owns the page, so the test can go on using
  // it.
  EXPECT_EQ(model->selection.get(), (SettingsPane{Kind::kRules, {}}));

  // A blank name (spaces only) is saved as the two vaults' names; Ctrl+S is Add Rule.
  p.name_field()->setFocus();
  QTest::keyClicks(p.name_field(), "   ");
  // The header shows the spaces as typed; the substitute name appears only in the request that is
  // sent.
  EXPECT_EQ(p.header()->titleLabel()->full_text(), "   ");
  QTest::keySequence(p.name_field(), QKeySequence::Save);
  // setRules has no scripted answer here, so the request stays open and the working state can be
  // checked before Answer ends it.
  ASSERT_TRUE(PumpUntil([&] { return svc().Waits("setRules"); }));
  EXPECT_TRUE(p.working());
  EXPECT_FALSE(p.save_button()->isEnabled());
  ASSERT_EQ(Calls("setRules").size(), 1u);
  // The name is made of the cached vault names, "family" and "personal", not of their ids "fam"
  // and "v".
  EXPECT_THAT(Calls("setRules")[0], ::testing::HasSubstr("\"name\":\"family \u2192 personal\""))
      << Calls("setRules")[0];
  ASSERT_TRUE(svc().Answer<OKResponse>("setRules", std::string(R"({"ok":true})")));
  ASSERT_TRUE(PumpUntil([&] { return !p.working(); }));
  // A successful save moves from the new-rule pane to the saved rule's own pane, under the id the
  // draft already had.
  EXPECT_EQ(model->selection.get(), SettingsPane::Rule("rule-0a0b0c0d"));
  // The token goes from 0 to 1 with a successful save; the failed save in a later test leaves it
  // at 0.
  EXPECT_EQ(p.preview_token(), 1);
}

TEST_F(RuleDetailTest, TheSaveBarOfASavedRule) {
  StartWith(PageStatusJson());
  svc().Script("plan", PagePlanJson(1, false, "f1"));
  RuleDetail& p = OpenSaved();
  EXPECT_FALSE(p.save_bar()->isVisible());
  EXPECT_EQ(p.delete_button()->text(), "Delete Rule\u2026");

  // One edit and the save bar it should lead to: `warns` is the vault warning, `save` whether Save
  // can be pressed. The two are separate, since a changed target vault warns and can still be
  // saved.
  struct BarCase {
    const char* what;
    std::function<void(RuleDetail&)> edit;
    const char* text;
    bool warns;
    bool save;
  };
  const BarCase cases[] = {
      {"name", [](RuleDetail& d) { QTest::keyClicks(d.name_field(), "!"); }, "Unsaved changes", false, true},
      {"mode", [](RuleDetail& d) { d.mode_button(1)->click(); }, "Unsaved changes", false, true},
      {"types",
       [](RuleDetail& d) {
         d.item_types()->all_types()->click();  // every box ticked: no change yet
         d.item_types()->box(0)->click();
       },
       "Unsaved changes", false, true},
      {"no types",
       [](RuleDetail& d) {
         // Turning "all types" off first replaces the missing filter with an explicit list, which
         // Select None then empties. An empty list is not the same as no filter: no filter means
         // every type, while an empty list blocks saving.
         d.item_types()->all_types()->click();
         d.item_types()->select_none()->click();
       },
       "Choose at least one item type", false, false},
      {"target vault",
       [](RuleDetail& d) { d.to()->vault_picker()->setCurrentIndex(d.to()->vault_picker()->findData(QString("w"))); },
       "Unsaved changes", true, true},
  };
  // The cases share one page, so each must be undone before the next, or its edit would carry over
  // into the next check.
  for (const BarCase& c : cases) {
    c.edit(p);
    Turn();
    EXPECT_TRUE(p.save_bar()->isVisible()) << c.what;
    EXPECT_EQ(p.bar_text()->text().toStdString(), c.text) << c.what;
    EXPECT_EQ(p.bar_warning()->isVisible(), c.warns) << c.what;
    EXPECT_EQ(p.save_button()->isEnabled(), c.save) << c.what;
    EXPECT_EQ(p.cancel_button()->text(), "Revert") << c.what;
    EXPECT_EQ(p.save_button()->text(), "Save") << c.what;
    if (c.warns) SaveScreenshot(p, "unsaved-vault");
    // On a saved rule this button reverts. The bar going away shows that the editor matches the
    // saved rule again.
    p.cancel_button()->click();
    Turn();
    EXPECT_FALSE(p.save_bar()->isVisible()) << c.what;
  }

  // Move hides the deletions toggle; mirror and copy word its line differently.
  EXPECT_EQ(p.propagate_detail()->text().toStdString(), PropagateDetail("mirror"));
  // Button 1 selects copy and button 2 selects move.
  p.mode_button(2)->click();
  // isVisibleTo asks whether the widget would show along with the page, so the result depends on
  // the widget's own hiding and not on the state of the window.
  EXPECT_FALSE(p.propagate()->isVisibleTo(&p));
  p.mode_button(1)->click();
  EXPECT_TRUE(p.propagate()->isVisibleTo(&p));
  EXPECT_EQ(p.propagate_detail()->text().toStdString(), PropagateDetail("copy"));
  // Switching deletions on brings up both the choice of action and the warning.
  p.propagate()->click();
  EXPECT_TRUE(p.delete_actions()->isVisibleTo(&p));
  EXPECT_TRUE(p.deletions_warning()->isVisibleTo(&p));
  SaveScreenshot(p, "deletions");
}

TEST_F(RuleDetailTest, TheSwitchSavesOnlyItsStateAndAFailedSaveKeepsTheEdits) {
  StartWith(PageStatusJson());
  svc().Script("plan", PagePlanJson(1, false, "f1"));
  RuleDetail& p = OpenSaved();
  // Leaves two unsaved edits open, the name "Family edited" and the mode copy, so the request
  // below shows whether the switch takes them along.
  QTest::keyClicks(p.name_field(), " edited");
  p.mode_button(1)->click();
  ASSERT_TRUE(p.enabled_switch()->isChecked());
  EXPECT_EQ(p.enabled_switch()->toolTip().toStdString(), RuleEditorState::kOnTip);
  p.enabled_switch()->click();
  ASSERT_TRUE(PumpUntil([&] { return svc().Waits("setRules"); }));
  // The request is built from the saved rule with just the enabled flag changed: name "Family",
  // mode mirror, enabled false.
  const std::string sent = Calls("setRules").at(0);
  EXPECT_THAT(sent, ::testing::HasSubstr(R"("name":"Family")"));
  EXPECT_THAT(sent, ::testing::HasSubstr(R"("mode":"mirror")"));
  EXPECT_THAT(sent, ::testing::HasSubstr(R"("enabled":false)"));
  // The tip follows the click at once, while the save is still unanswered.
  EXPECT_EQ(p.enabled_switch()->toolTip().toStdString(), RuleEditorState::kOffTip);
  ASSERT_TRUE(svc().Answer<OKResponse>("setRules", Unexpected(Code(-32000, "disk full"))));
  ASSERT_TRUE(PumpUntil([&] { return !p.working(); }));
  ASSERT_NE(p.error_banner(), nullptr);
  EXPECT_EQ(p.error_banner()->messageLabel()->text().toStdString(),
            PasswordsModel::Friendly(Code(-32000, "disk full")));
  // The failure leaves both edits in the editor and the save bar up, so the user can try again
  // without retyping.
  EXPECT_EQ(p.editor().rule.name, "Family edited");
  EXPECT_EQ(p.editor().rule.mode, "copy");
  EXPECT_TRUE(p.save_bar()->isVisible());
  EXPECT_EQ(p.preview_token(), 0);
  SaveScreenshot(p, "failed-save");
}

TEST_F(RuleDetailTest, DeleteAsksFirstAndAFailureShowsTheErrorItself) {
  StartWith(PageStatusJson());
  svc().Script("plan", PagePlanJson(1, false, "f1"));
  RuleDetail& p = OpenSaved();
  p.delete_button()->click();
  Turn();
  ASSERT_NE(p.delete_confirm(), nullptr);
  EXPECT_EQ(p.delete_confirm()->titleRow()->textLabel()->text().toStdString(), RuleDetail::kDeleteTitle);
  EXPECT_EQ(p.delete_confirm()->confirmButton()->text(), "Delete Rule");
  SaveScreenshot(p, "delete-confirm");
  p.delete_confirm()->cancelButton()->click();
  Turn();
  EXPECT_EQ(p.delete_confirm(), nullptr);
  // Opening the question and cancelling it sends nothing to the service.
  EXPECT_TRUE(Calls("setRules").empty());

  p.delete_button()->click();
  Turn();
  p.delete_confirm()->confirmButton()->click();
  ASSERT_TRUE(PumpUntil([&] { return svc().Waits("setRules"); }));
  ASSERT_TRUE(svc().Answer<OKResponse>("setRules", Unexpected(Code(-32000, "locked store"))));
  ASSERT_TRUE(PumpUntil([&] { return p.error().has_value(); }));
  // Here the error is the service's own message, whereas the failed save above is shown in the
  // wording of Friendly.
  EXPECT_EQ(p.error(), "locked store");
  // The failure also clears the pending removal, so the rule does not stay marked as being
  // deleted.
  EXPECT_FALSE(model->pending_removal.get());

  // From here setRules answers by itself. DeleteRule is called directly, past the question, and
  // its success leads back to the rules list.
  svc().Script("setRules", std::string(R"({"ok":true})"));
  p.DeleteRule();
  ASSERT_TRUE(PumpUntil([&] { return model->selection.get() == SettingsPane{Kind::kRules, {}}; }));
}

TEST_F(RuleDetailTest, RunButtonAndUnlockRowFollowTheModel) {
  // Only KeePass is locked, so exactly one unlock button is expected, named after that account's
  // label.
  StartWith(PageStatusJson(true, "", "locked"));
  svc().Script("plan", PagePlanJson(1, false, "f1"));
  RuleDetail& p = OpenSaved();
  // KeePass locked: no run button in the status row, an unlock button instead.
  EXPECT_EQ(p.status_pill()->health(), Health::kUnlock);
  ASSERT_EQ(p.unlock_buttons().size(), 1u);
  EXPECT_EQ(p.unlock_labels()[0]->text(), "Unlock Home");
  p.unlock_buttons()[0]->click();
  ASSERT_TRUE(PumpUntil([&] { return svc().Waits("unlock"); }));
  Turn();
  EXPECT_EQ(p.unlock_labels()[0]->text().toStdString(), UnlockButtonLook::kBusyTitle);
  EXPECT_FALSE(p.unlock_buttons()[0]->isEnabled());
  SaveScreenshot(p, "unlocking");
  ASSERT_TRUE(svc().Answer<OKResponse>("unlock", Unexpected(Code(-32000, "wrong password"))));
  ASSERT_TRUE(PumpUntil([&] { return !p.unlocking(); }));
  Turn();
  EXPECT_TRUE(p.unlock_buttons()[0]->isEnabled());
  ASSERT_NE(p.error_banner(), nullptr);

  // Unlocked: the run button; pressing it queues the rule and shows the run panel.
  model->Preview(Read<StatusResult>(PageStatusJson()));
  model->phase = PasswordsPhase::kReady;
  Turn();
  ASSERT_NE(p.run_button(), nullptr);
  EXPECT_EQ(p.run_label()->text(), "Run Rule Now");
  p.run_button()->click();
  ASSERT_TRUE(PumpUntil([&] { return svc().Waits("apply"); }));
  Turn();
  // The label is asked for again after the turn, and checked for null, instead of being kept from
  // before the click.
  ASSERT_NE(p.run_label(), nullptr);
  EXPECT_EQ(p.run_label()->text(), "Running\u2026");
  EXPECT_FALSE(p.run_button()->isEnabled());
  EXPECT_NE(p.run_panel(), nullptr);
  ASSERT_TRUE(svc().Answer<ApplyResponse>("apply", std::string(R"({"result":{"applied":0,"failed":0,"notRun":0}})")));
  ASSERT_TRUE(PumpUntil([&] { return !model->runner_active.get(); }));
  Turn();
  // Once the run ends, the check result takes the place of the run panel.
  EXPECT_EQ(p.run_panel(), nullptr);
  EXPECT_NE(p.check_row(), nullptr);
  // Leaving the page drops the check result.
  page.reset();
  EXPECT_FALSE(model->check_results.get().contains("r1"));
}

TEST_F(RuleDetailTest, PreviewRowsShowAllAndApplyTitles) {
  StartWith(PageStatusJson());
  // Thirteen is one more than the twelve rows shown at first, the smallest plan that brings up the
  // "Show all" button.
  svc().Script("plan", PagePlanJson(13, false, "abcd1234"));
  RuleDetail& p = OpenSaved();
  ASSERT_TRUE(PumpUntil([&] { return !p.preview()->controller().state().working; }));
  Turn();
  RulePreview& v = *p.preview();
  EXPECT_EQ(v.rows_model()->rowCount(), 12);
  ASSERT_TRUE(v.show_all_button()->isVisible());
  EXPECT_EQ(v.show_all_button()->text(), "Show all 13 changes");
  EXPECT_EQ(v.apply_label()->text(), "Apply 13 Changes");
  EXPECT_EQ(v.footer()->text().toStdString(), "Titles are shortened to their first letter and length. Plan abcd1234");
  const auto counts = v.shown_counts();
  ASSERT_EQ(counts.size(), 7u);
  // Entry 0 comes from the plan's sourceCount of 4, and entry 2 from its create count of 13.
  EXPECT_EQ(counts[0], (std::pair<std::string, std::string>{"In source", "4"}));
  EXPECT_EQ(counts[2], (std::pair<std::string, std::string>{"New", "13"}));
  EXPECT_EQ(v.hint()->textLabel()->text().toStdString(), PreviewTexts::kHintOn);
  EXPECT_EQ(v.rows_model()->RowAt(0).kind, "Create");
  // The plan says "target"; the row names the target account by its label, "Home".
  EXPECT_EQ(v.rows_model()->RowAt(0).side, "in Home");
  SaveScreenshot(p, "preview-12-of-13");
  v.show_all_button()->click();
  Turn();
  EXPECT_EQ(v.rows_model()->rowCount(), 13);
  EXPECT_EQ(v.show_all_button()->text(), "Show fewer");

  // One change on approval: the orange title and the banner; a switched-off rule keeps the
  // banner but loses the buttons and gets the short hint.
  svc().Script("plan", PagePlanJson(1, true, "f"));
  v.refresh_button()->click();
  ASSERT_TRUE(PumpUntil([&] { return !v.controller().state().working; }));
  Turn();
  EXPECT_EQ(v.apply_label()->text(), "Approve and Apply 1 Change");
  EXPECT_TRUE(v.decline_button()->isVisible());
  ASSERT_NE(v.approval_banner(), nullptr);
  EXPECT_EQ(v.footer()->text().toStdString(), "Titles are shortened to their first letter and length. Plan f");
  SaveScreenshot(p, "preview-approval");
  // The whole laptop screen.
  p.resize(1366, 768);
  SaveScreenshot(p, "preview-approval-1366x768");
}

TEST_F(RuleDetailTest, BadPlansStayPlainTextAndALateAnswerWritesNothing) {
  StartWith(PageStatusJson());
  // 50,000 actions, titles with markup and one of 10,000 characters, a fingerprint of 1,000.
  std::string big = PagePlanJson(50000, false, std::string(1000, 'e'), "<b>bold</b>&amp;");
  const std::string long_title = std::string(10000, 'W');
  // The first match is action 0, so the long title replaces that one and action 1 keeps its markup
  // for the check below.
  big.replace(big.find("<b>bold</b>&amp;0"), std::string("<b>bold</b>&amp;0").size(), long_title);
  svc().Script("plan", big);
  RuleDetail& p = OpenSaved();
  // Reading 50,000 actions can take far longer than an ordinary answer, hence the longer limit.
  ASSERT_TRUE(PumpUntil([&] { return !p.preview()->controller().state().working; }, std::chrono::seconds(60)));
  Turn();
  RulePreview& v = *p.preview();
  EXPECT_EQ(v.show_all_button()->text(), "Show all 50000 changes");
  EXPECT_EQ(v.rows_model()->RowAt(1).title, "<b>bold</b>&amp;1");
  EXPECT_EQ(v.rows_model()->RowAt(0).title.size(), 10000u);
  // Of the 1,000 fingerprint characters the footer keeps 12; "abcd1234" in the test before is
  // shorter and is shown whole.
  EXPECT_EQ(v.footer()->text().size(),
            QString("Titles are shortened to their first letter and length. Plan ").size() + 12);
  v.show_all_button()->click();
  Turn();
  EXPECT_EQ(v.rows_model()->rowCount(), 50000);
  // The model holds all 50,000 rows, but the view's height stops at kMaxListRows rows plus 2
  // pixels, so a long plan does not stretch the page.
  EXPECT_LE(v.rows()->height(), RulePreview::kMaxListRows * PlanActionDelegate::kRowHeight + 2);
  SaveScreenshot(p, "fifty-thousand");

  // The page closes while a plan is on its way: the answer changes nothing.
  svc().Unscript("plan");
  v.refresh_button()->click();
  ASSERT_TRUE(PumpUntil([&] { return svc().Waits("plan"); }));
  page.reset();
  ASSERT_TRUE(svc().Answer<RunPlan>("plan", PagePlanJson(2, false, "late")));
  Turn();
  // Reaching this line is the check: the late answer arrived with the page gone and nothing
  // crashed.
  SUCCEED();
}

}  // namespace
}  // namespace vn::app
