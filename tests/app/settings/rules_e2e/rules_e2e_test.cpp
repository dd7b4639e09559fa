// The rules screens as the real application reaches them: the application put together as the
// normal launch does it, in demo mode with an account and passwords on, the real
// vantrel-passwords in its demo mode. From the sidebar the rules list opens, a click on a rule
// opens its page with its plan preview, and "New Rule" opens a new rule's page; each is pictured
// and checked on the whole 1366 × 768 screen and at the window's minimum size.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QListView>
#include <QListWidget>
#include <QTest>
#include <filesystem>

#include "app/screenshots.h"
#include "app/settings/demo_app_e2e.h"
#include "model/passwords_model.h"
#include "settings/rule_editor_view.h"
#include "settings/rules_pane.h"
#include "settings/settings_content.h"

namespace vn::app {
namespace {

using testing::SaveScreenshot;
using Kind = SettingsPane::Kind;

class RulesScreensEndToEnd : public testing::DemoAppEndToEnd {
 protected:
  RulesScreensEndToEnd() : DemoAppEndToEnd("rules-e2e") {}

  // Clicks the sidebar's row of `pane` and waits until its page shows.
  template <class Page>
  Page* OpenFromSidebar(SettingsContent& content, const SettingsPane& pane) {
    if (ClickSidebarRow(content, pane) < 0) return nullptr;
    return ShownPage<Page>(content, pane);
  }
  template <class Page>
  Page* ShownPage(SettingsContent& content, const SettingsPane& pane) {
    EXPECT_TRUE(Until([&] { return content.detail()->plan().pane == pane.kind && content.detail()->pane() != nullptr; },
                      std::chrono::seconds(20)))
        << pane.restoreKey();
    return dynamic_cast<Page*>(content.detail()->pane());
  }
};

TEST_F(RulesScreensEndToEnd, TheRulesListAndARulePageShowInTheRealWindow) {
  const std::string dir = tmp.path();
  std::filesystem::create_directories(dir + "/Safari");
  ::setenv("VANTREL_DIR", (dir + "/state").c_str(), 1);
  ::setenv("VANTREL_PASSWORDS_BIN", VN_PASSWORDS_BIN, 1);
  ::setenv("VANTREL_DEMO_ACCOUNT", "1", 1);
  ::setenv("VANTREL_DEMO_PASSWORDS", "1", 1);
  ASSERT_NO_FATAL_FAILURE(LaunchDemo(dir + "/Safari"));
  PasswordsModel& passwords = *PasswordsModel::Shared();
  ASSERT_NO_FATAL_FAILURE(OpenSettingsFromTheTray());
  SettingsWindow& window = *application->shell().settingsWindow();
  SettingsContent& content = *window.content();
  ASSERT_TRUE(Until([&] {
    return passwords.phase.get() == PasswordsPhase::kReady &&
           content.sidebar()->RowOf(SettingsPane::Rule("family")) >= 0;
  }));
  // The whole screen; each picture is checked at this size and again at the window's minimum.
  window.setGeometry(0, 0, 1366, 768);

  // The rules list, with the demo's two rules.
  auto* rules = OpenFromSidebar<RulesPane>(content, {Kind::kRules, {}});
  ASSERT_NE(rules, nullptr) << "the rules list is not the rules pane";
  ASSERT_TRUE(Until([&] { return !rules->shows_empty_state() && rules->rows()->rowCount() == 2; }));
  std::vector<std::string> titles;
  for (const RuleRow& r : rules->rows()->rows()) titles.push_back(r.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"Family mirror", "Personal copy (preview)"}));
  SaveScreenshot(window, "rules");

  // A click on "Family mirror" opens its page, whose preview loads its plan.
  QListView* list = rules->list();
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(rules->rows()->index(0)).center());
  auto* page = ShownPage<RuleDetail>(content, SettingsPane::Rule("family"));
  ASSERT_NE(page, nullptr) << "a rule's page is not the rule page";
  EXPECT_EQ(passwords.selection.get(), SettingsPane::Rule("family"));
  EXPECT_EQ(page->header()->titleLabel()->full_text().toStdString(), "Family mirror");
  ASSERT_NE(page->preview(), nullptr);
  RulePreview& preview = *page->preview();
  ASSERT_TRUE(
      Until([&] { return preview.controller().state().plan.has_value() && !preview.controller().state().working; }));
  EXPECT_EQ(preview.refresh_label()->text().toStdString(), PreviewTexts::kRefresh);
  SaveScreenshot(window, "rule-family");

  // Back to the list, and "New Rule": a new rule's page.
  rules = OpenFromSidebar<RulesPane>(content, {Kind::kRules, {}});
  ASSERT_NE(rules, nullptr);
  rules->new_rule_button()->click();
  auto* fresh = ShownPage<RuleDetail>(content, {Kind::kNewRule, {}});
  ASSERT_NE(fresh, nullptr) << "a new rule's page is not the rule page";
  EXPECT_TRUE(fresh->editor().is_new);
  EXPECT_EQ(fresh->preview(), nullptr);
  SaveScreenshot(window, "new-rule");
}

}  // namespace
}  // namespace vn::app
