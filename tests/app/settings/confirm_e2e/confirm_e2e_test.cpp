// Every question before a destructive step, as the real application asks it: the application put
// together as the normal launch does it, in demo mode with an account, passwords on and 30
// deletions waiting, the real vantrel-passwords in its demo mode. Each question is opened as a
// user opens it, then Return is pressed where the keyboard focus is: the safe choice is the
// default, so Return never takes the destructive step.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAbstractButton>
#include <QApplication>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <filesystem>
#include <functional>

#include "app/settings/demo_app_e2e.h"
#include "brand/tree_dump.h"
#include "model/passwords_model.h"
#include "settings/account_detail.h"
#include "settings/membership_pane.h"
#include "settings/rule_editor_view.h"
#include "settings/settings_content.h"
#include "settings/turn_off_passwords_view.h"
#include "ui/deletes_alert.h"

namespace vn::app {
namespace {

using Kind = SettingsPane::Kind;

// One destructive question: how a user opens it (returning the window it is asked in), whether it
// still waits for an answer, whether its destructive step ran, and how the user backs out.
struct DestructiveQuestion {
  std::string name;
  std::function<QWidget*()> open;
  std::function<bool()> still_asked;
  std::function<bool()> step_taken;
  std::function<void()> back_out;
};

class ConfirmationsEndToEnd : public testing::DemoAppEndToEnd {
 protected:
  ConfirmationsEndToEnd() : DemoAppEndToEnd("confirm-e2e") {}

  // Clicks the sidebar's row of `pane` and returns its page once it shows.
  template <class Page>
  Page* Visit(SettingsContent& content, const SettingsPane& pane) {
    if (ClickSidebarRow(content, pane) < 0) return nullptr;
    EXPECT_TRUE(
        Until([&] { return dynamic_cast<Page*>(content.detail()->pane()) != nullptr; }, std::chrono::seconds(20)))
        << pane.restoreKey();
    return dynamic_cast<Page*>(content.detail()->pane());
  }
};

TEST_F(ConfirmationsEndToEnd, ReturnNeverTakesTheDestructiveStep) {
  const std::string dir = tmp.path();
  std::filesystem::create_directories(dir + "/Safari");
  ::setenv("VANTREL_DIR", (dir + "/state").c_str(), 1);
  ::setenv("VANTREL_PASSWORDS_BIN", VN_PASSWORDS_BIN, 1);
  ::setenv("VANTREL_DEMO_ACCOUNT", "1", 1);
  ::setenv("VANTREL_DEMO_PASSWORDS", "1", 1);
  ::setenv("VANTREL_DEMO_DELETES", "30", 1);
  ASSERT_NO_FATAL_FAILURE(LaunchDemo(dir + "/Safari"));
  AppModel& model = application->model();
  PasswordsModel& passwords = *PasswordsModel::Shared();
  auto* alerts = dynamic_cast<DeletesAlertPresenter*>(model.confirmPresenter.get());
  ASSERT_NE(alerts, nullptr);
  ASSERT_TRUE(Until([&] { return alerts->open() != nullptr && alerts->open()->isVisible(); }));

  // The deletions alert of the first sync comes before the window: which of its buttons was
  // clicked, if any.
  std::string alert_clicked;
  QPointer<QMessageBox> alert = alerts->open();
  QObject::connect(alert, &QMessageBox::buttonClicked, alert,
                   [&](QAbstractButton* b) { alert_clicked = b->objectName().toStdString(); });

  SettingsContent* content = nullptr;
  SettingsWindow* window = nullptr;
  auto open_window = [&] {
    if (window != nullptr) return;
    OpenSettingsFromTheTray();
    window = application->shell().settingsWindow();
    content = window->content();
    ASSERT_TRUE(Until([&] {
      return passwords.phase.get() == PasswordsPhase::kReady &&
             content->sidebar()->RowOf(SettingsPane::Rule("family")) >= 0 &&
             content->sidebar()->RowOf({Kind::kAccount, "demo-bw"}) >= 0;
    }));
  };

  RuleDetail* rule = nullptr;
  AccountDetail* account = nullptr;
  MembershipPane* membership = nullptr;
  QPointer<TurnOffPasswordsSheet> sheet;
  const SettingsPane rule_pane = SettingsPane::Rule("family");
  const SettingsPane account_pane{Kind::kAccount, "demo-bw"};

  const std::vector<DestructiveQuestion> questions = {
      {"the alert before deleting 30 bookmarks", [&]() -> QWidget* { return alert; },
       [&] { return !alert.isNull() && alert->isVisible(); }, [&] { return alert_clicked == "confirm"; },
       [&] {
         if (!alert.isNull() && alert->isVisible()) alert->escapeButton()->click();
       }},
      {"Delete this rule?",
       [&]() -> QWidget* {
         open_window();
         rule = Visit<RuleDetail>(*content, rule_pane);
         if (rule == nullptr || rule->delete_button() == nullptr) return nullptr;
         QTest::mouseClick(rule->delete_button(), Qt::LeftButton);
         return Until([&] { return rule->delete_confirm() != nullptr; }, std::chrono::seconds(10)) ? window : nullptr;
       },
       [&] { return rule->delete_confirm() != nullptr && passwords.pending_removal.get() == rule_pane; },
       [&] { return passwords.pending_removal.get() != rule_pane || passwords.rule("family") == nullptr; },
       [&] {
         if (rule->delete_confirm() != nullptr) rule->delete_confirm()->cancelButton()->click();
       }},
      {"Remove Demo Bitwarden?",
       [&]() -> QWidget* {
         open_window();
         account = Visit<AccountDetail>(*content, account_pane);
         if (account == nullptr) return nullptr;
         QTest::mouseClick(account->remove_button(), Qt::LeftButton);
         return Until([&] { return account->remove_confirm() != nullptr; }, std::chrono::seconds(10)) ? window
                                                                                                      : nullptr;
       },
       [&] { return account->remove_confirm() != nullptr && passwords.pending_removal.get() == account_pane; },
       [&] { return passwords.pending_removal.get() != account_pane || account->working(); },
       [&] {
         if (account->remove_confirm() != nullptr) account->remove_confirm()->cancelButton()->click();
       }},
      {"Leave this account?",
       [&]() -> QWidget* {
         open_window();
         membership = Visit<MembershipPane>(*content, {Kind::kMembership, {}});
         if (membership == nullptr || membership->leave_row_button() == nullptr) return nullptr;
         QTest::mouseClick(membership->leave_row_button(), Qt::LeftButton);
         return membership->confirmation() != nullptr ? window : nullptr;
       },
       [&] { return membership->confirm_leave() && membership->confirmation() != nullptr; },
       [&] { return membership->leaving(); },
       [&] {
         if (membership->cancel_button() != nullptr) membership->cancel_button()->click();
       }},
      {"Turn passwords off?",
       [&]() -> QWidget* {
         open_window();
         membership = Visit<MembershipPane>(*content, {Kind::kMembership, {}});
         if (membership == nullptr || membership->turn_off_row() == nullptr) return nullptr;
         QTest::mouseClick(membership->turn_off_row()->button(), Qt::LeftButton);
         if (!Until([&] { return content->turnOffSheet() != nullptr && content->turnOffSheet()->isVisible(); },
                    std::chrono::seconds(10)))
           return nullptr;
         sheet = dynamic_cast<TurnOffPasswordsSheet*>(content->turnOffSheet());
         return sheet;
       },
       [&] { return !sheet.isNull() && sheet->isVisible(); }, [&] { return !sheet.isNull() && sheet->busy(); },
       [&] {
         if (!sheet.isNull() && sheet->isVisible()) sheet->cancel()->click();
       }},
  };

  for (const DestructiveQuestion& q : questions) {
    SCOPED_TRACE(q.name);
    QWidget* asked_in = q.open();
    ASSERT_NE(asked_in, nullptr) << "the question did not open";
    ASSERT_TRUE(q.still_asked());
    // Return where the keyboard focus is, as the question leaves it.
    QWidget* focus = asked_in->focusWidget() != nullptr ? asked_in->focusWidget() : asked_in;
    const std::string focus_name = WidgetClassName(focus) + "#" + focus->objectName().toStdString();
    QTest::keyClick(focus, Qt::Key_Return);
    MainExecutor::Shared()->RunPending();
    QCoreApplication::processEvents();
    EXPECT_FALSE(q.step_taken()) << "Return on " << focus_name << " took the destructive step";
    q.back_out();
    MainExecutor::Shared()->RunPending();
    QCoreApplication::processEvents();
  }

  // Nothing was deleted, removed or left on the way.
  EXPECT_NE(alert_clicked, "confirm");
  EXPECT_TRUE(model.pendingDeletes.get().has_value());
  EXPECT_NE(passwords.rule("family"), nullptr);
  EXPECT_TRUE(model.PasswordsOn());
  EXPECT_TRUE(model.status.get() && model.status.get()->account);
}

}  // namespace
}  // namespace vn::app
