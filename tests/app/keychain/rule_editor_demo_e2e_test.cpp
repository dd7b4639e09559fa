// One password rule end to end as a new user makes it: the settings content over the passwords
// model, which starts the real `vantrel-passwords --demo rpc` itself. From the rules list, New
// Rule; a copy rule from Demo Bitwarden's family to Demo 1Password's personal; its preview while
// switched off; switched on and applied from the preview; then the held plan of "Family mirror"
// declined and approved. Every step is pictured and checked.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <chrono>
#include <cstdio>

#include "../model/demo_passwords.h"
#include "../model/model_helpers.h"
#include "app/screenshots.h"
#include "model/app_model.h"
#include "model/passwords_model.h"
#include "settings/rule_editor_view.h"
#include "settings/rules_pane.h"
#include "settings/settings_content.h"

namespace vn::app {
namespace {

using testing::DemoPasswordsDeps;
using testing::PumpUntil;
using testing::RunToEnd;
using testing::SaveScreenshot;
using testing::StartReady;
using EditorPaneKind = SettingsPane::Kind;

// Makes, previews and applies a rule by clicking through the settings widgets and reading back
// what they show. SetUp starts the passwords model and an app model marked as ready; the test then
// builds the settings content on top of both. An action starts asynchronous work, Until pumps
// events until the page shows its end, and only then are texts checked and a picture saved. The
// steps hang together: the rule that is added is the one switched on and applied, and the held
// rule is opened after it.
class RuleEditorDemoTest : public testing::ModelTest {
 protected:
  void SetUp() override {
    side = std::make_shared<PasswordsModel>(DemoPasswordsDeps(VN_PASSWORDS_BIN, tmp.path(), sink));
    // A fatal failure inside a helper returns only from that helper; the macro makes SetUp stop as
    // well.
    ASSERT_NO_FATAL_FAILURE(StartReady(*side));
    app = Make();
    // The app model is not started here, so its phase and core status are set by hand.
    app->phase = AppModel::Phase::kReady;
    CoreStatus core = testing::StatusOf(true, true);
    core.passwords = true;
    app->status = core;
  }
  void TearDown() override {
    // The content was built on the app and passwords models, so it goes before both of them.
    content.reset();
    for (QWidget* w : QApplication::topLevelWidgets()) w->hide();
    if (side) side->Stop();
    side.reset();
    // The condition is never true: this pumps for 200 ms, so that work left by the stopped model
    // ends while the app model still exists.
    PumpUntil([] { return false; }, std::chrono::milliseconds(200));
    app.reset();
    ModelTest::TearDown();
  }
  // Returns whether the condition came true within the limit, so a wait that ran out fails at the
  // line that asked for it.
  template <class Pred>
  bool Until(Pred p, std::chrono::seconds limit = std::chrono::seconds(120)) {
    return PumpUntil(p, limit);
  }
  // Null while another kind of pane is shown. The pane is replaced as the selection moves, so the
  // pointer has to be fetched again after such a step.
  RuleDetail* Page() { return dynamic_cast<RuleDetail*>(content->detail()->pane()); }
  // Looks an entry up by the id stored with it, not by its shown text. False means that the entry
  // is not in the list, for example because the vaults have not arrived yet.
  static bool Choose(QComboBox* box, const std::string& id) {
    const int i = box->findData(QString::fromStdString(id));
    if (i < 0) return false;
    box->setCurrentIndex(i);
    return true;
  }
  // The preview has loaded for the page's current token.
  bool Loaded(RuleDetail* p) {
    // Not working is not enough, as that also holds for an older preview. The key ties the result
    // to this rule and token: the rule "family" with token 1 has the key "family-1". A load that
    // failed may pass too, so callers also look for a plan.
    return p != nullptr && p->preview() != nullptr && !p->preview()->controller().state().working &&
           p->preview()->controller().key() == p->editor().original.id + "-" + std::to_string(p->preview_token());
  }

  std::shared_ptr<PasswordsModel> side;
  std::unique_ptr<AppModel> app;
  std::unique_ptr<SettingsContent> content;
};

TEST_F(RuleEditorDemoTest, ACopyRuleFromNewRuleToAppliedAndAHeldPlanDeclinedThenApproved) {
  // Set before the content is built, so that it opens on the rules list.
  side->selection = SettingsPane{EditorPaneKind::kRules, {}};
  content = std::make_unique<SettingsContent>(SettingsContext{*app, *side, nullptr, nullptr});
  content->resize(780, 760);
  content->show();
  auto* list = dynamic_cast<RulesPane*>(content->detail()->pane());
  ASSERT_NE(list, nullptr);
  // The demo's two rules, family and inbox.
  ASSERT_TRUE(Until([&] { return list->rows()->rowCount() == 2; }));

  // New Rule: From Demo Bitwarden › family, To Demo 1Password › personal, Copy, Add Rule.
  list->new_rule_button()->click();
  ASSERT_TRUE(Until([&] { return Page() != nullptr; }));
  RuleDetail* page = Page();
  ASSERT_TRUE(page->editor().is_new);
  ASSERT_TRUE(Choose(page->from()->account_picker(), "demo-bw"));
  ASSERT_TRUE(Choose(page->to()->account_picker(), "demo-1p"));
  // The vault pickers are filled only after the accounts are chosen and listed; choosing a vault
  // earlier would find no entry.
  ASSERT_TRUE(Until([&] { return page->from()->listed() && page->to()->listed(); }));
  ASSERT_TRUE(Choose(page->from()->vault_picker(), "family"));
  ASSERT_TRUE(Choose(page->to()->vault_picker(), "personal"));
  page->mode_button(1)->click();
  EXPECT_EQ(page->bar_text()->text(), "Ready to add");
  SaveScreenshot(*content, "new-rule-filled");
  const auto added = std::chrono::steady_clock::now();
  page->save_button()->click();

  // The saved rule's page: "rule-<id>", named after its vaults, switched off, previewed.
  ASSERT_TRUE(Until([&] { return Page() != nullptr && !Page()->editor().is_new; }));
  // Saving puts a new page in place of the editor for the new rule, so the old pointer is dropped
  // here.
  page = Page();
  const std::string id = page->editor().original.id;
  EXPECT_EQ(content->detail()->plan().identity, "rule-" + id);
  // No name was typed, so the rule is named after the source and target vaults.
  EXPECT_EQ(page->editor().original.name, "family \u2192 personal");
  EXPECT_FALSE(page->enabled_switch()->isChecked());
  ASSERT_TRUE(Until([&] { return Loaded(page) && page->preview()->controller().state().plan; }));
  // Printed for information only; no check depends on the time taken.
  std::printf(
      "added and previewed in %lld ms\n",
      static_cast<long long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - added).count()));
  // Gives the widgets 50 ms to show the loaded plan before their texts are read.
  PumpUntil([] { return false; }, std::chrono::milliseconds(50));
  RulePreview* preview = page->preview();
  const auto counts = preview->shown_counts();
  ASSERT_GE(counts.size(), 3u);
  // Of the 4 source items none matches the single one in the target, so all 4 are new.
  EXPECT_EQ(counts[0], (std::pair<std::string, std::string>{"In source", "4"}));
  EXPECT_EQ(counts[1], (std::pair<std::string, std::string>{"In target", "1"}));
  EXPECT_EQ(counts[2], (std::pair<std::string, std::string>{"New", "4"}));
  ASSERT_NE(preview->hint(), nullptr);
  EXPECT_EQ(preview->hint()->textLabel()->text().toStdString(), PreviewTexts::kHintOff);
  EXPECT_FALSE(preview->apply_button()->isVisible());
  SaveScreenshot(*content, "added-switched-off");

  // Switched on: the preview loads again and offers the apply.
  page->enabled_switch()->click();
  // Without the token check, the finished preview from before the switch could pass as the new
  // one.
  ASSERT_TRUE(
      Until([&] { return Loaded(page) && page->preview_token() == 1 && preview->apply_button()->isVisible(); }));
  EXPECT_EQ(preview->apply_label()->text(), "Apply 4 Changes");
  SaveScreenshot(*content, "switched-on");
  preview->apply_button()->click();
  // The result line is awaited too, since the controller may not be working yet right after the
  // click.
  ASSERT_TRUE(Until([&] { return !preview->controller().state().working && preview->result_line() != nullptr; }));
  const std::string applied = preview->result_line()->textLabel()->text().toStdString();
  std::printf("after \"Apply 4 Changes\": \"%s\"\n", applied.c_str());
  // The service counts the link records it writes beside the items: 4 items, 8 applied.
  EXPECT_EQ(applied, "Applied 8 changes");
  ASSERT_NE(preview->nothing_note(), nullptr);
  EXPECT_EQ(preview->nothing_note()->textLabel()->text().toStdString(), "Done. Both sides match.");
  SaveScreenshot(*content, "applied");
  // Empty until the coroutine has run, so a read that never ended can be told from one that
  // failed.
  std::optional<Result<std::vector<ActivityEntry>>> activity;
  // This coroutine uses its captures, so the lambda must outlive it; as a named local it does.
  auto read_activity = [&]() -> Async<void> {
    auto ask = side->ActivityLog(20, id);
    activity = co_await ask;
  };
  ASSERT_TRUE(RunToEnd(read_activity()));
  ASSERT_TRUE(activity && activity->has_value());
  EXPECT_FALSE((*activity)->empty()) << "the apply is in Activity";

  // "Family mirror": held for approval.
  side->selection = SettingsPane::Rule("family");
  // Until the new selection takes effect, Page() may still return the page of the rule just
  // applied.
  ASSERT_TRUE(Until([&] { return Page() != nullptr && Page()->editor().original.id == "family"; }));
  page = Page();
  preview = page->preview();
  ASSERT_TRUE(Until([&] { return Loaded(page) && preview->controller().state().plan; }));
  PumpUntil([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_EQ(preview->apply_label()->text(), "Approve and Apply 4 Changes");
  ASSERT_NE(preview->approval_banner(), nullptr);
  // Only the beginning is compared, as more text follows it.
  EXPECT_THAT(preview->approval_banner()->messageLabel()->text().toStdString(),
              ::testing::StartsWith("Needs your approval: 2 of 4 target items would be updated or removed (limit "
                                    "10%). Approve to make these changes, "));
  ASSERT_TRUE(preview->decline_button()->isVisible());
  SaveScreenshot(*content, "held");

  preview->decline_button()->click();
  ASSERT_TRUE(Until([&] { return !preview->controller().state().working && preview->declined_note() != nullptr; }));
  EXPECT_THAT(preview->declined_note()->textLabel()->text().toStdString(),
              ::testing::StartsWith("You declined this change "));
  // After a decline only the approval is still offered, so the user can change their mind.
  EXPECT_FALSE(preview->decline_button()->isVisible());
  EXPECT_TRUE(preview->apply_button()->isVisible());
  SaveScreenshot(*content, "declined");

  preview->apply_button()->click();
  ASSERT_TRUE(Until([&] { return !preview->controller().state().working && preview->result_line() != nullptr; }));
  std::printf("after approving: \"%s\"\n", preview->result_line()->textLabel()->text().toStdString().c_str());
  // The number of changes is left open here; what matters is that the declined plan was applied
  // and the banner is gone.
  EXPECT_THAT(preview->result_line()->textLabel()->text().toStdString(), ::testing::StartsWith("Applied "));
  EXPECT_EQ(preview->approval_banner(), nullptr);
  SaveScreenshot(*content, "approved");
}

}  // namespace
}  // namespace vn::app
