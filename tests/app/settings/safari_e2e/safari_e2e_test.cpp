// The Safari pane as a new user meets it. This process is the application, put together as the
// normal launch does it, in demo mode with an account and 30 deletions waiting, in a desktop
// session with the test's tray watcher. The deletions alert of the first sync is answered
// "Not Now"; the window is opened from the tray menu over D-Bus, "Safari Bookmarks" is clicked,
// and the pane's "Review Deletions…" brings the alert back, whose "Delete 30 Bookmarks" ends
// the wait.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <filesystem>

#include "app/screenshots.h"
#include "app/settings/demo_app_e2e.h"
#include "settings/safari_pane.h"
#include "settings/settings_content.h"
#include "ui/deletes_alert.h"

namespace vn::app {
namespace {

using testing::SaveScreenshot;
using Kind = SettingsPane::Kind;

class SafariPaneEndToEnd : public testing::DemoAppEndToEnd {
 protected:
  SafariPaneEndToEnd() : DemoAppEndToEnd("safari-e2e") {}
  // The open alert's button titled `title`, once the alert shows.
  QAbstractButton* AlertButton(DeletesAlertPresenter& alerts, const QString& title) {
    QAbstractButton* found = nullptr;
    EXPECT_TRUE(Until([&] {
      if (alerts.open() == nullptr || !alerts.open()->isVisible()) return false;
      for (QAbstractButton* b : alerts.open()->buttons())
        if (b->text() == title) found = b;
      return found != nullptr;
    })) << title.toStdString();
    return found;
  }
};

TEST_F(SafariPaneEndToEnd, ANewUserReviewsTheDeletionsFromTheSafariPane) {
  const std::string dir = tmp.path();
  std::filesystem::create_directories(dir + "/Safari");
  ::setenv("VANTREL_DIR", (dir + "/state").c_str(), 1);
  ::setenv("VANTREL_DEMO_ACCOUNT", "1", 1);
  ::setenv("VANTREL_DEMO_DELETES", "30", 1);
  ::unsetenv("VANTREL_DEMO_PASSWORDS");
  ASSERT_NO_FATAL_FAILURE(LaunchDemo(dir + "/Safari"));
  AppModel& model = application->model();

  // The first sync asks before deleting: "Not Now".
  auto* alerts = dynamic_cast<DeletesAlertPresenter*>(model.confirmPresenter.get());
  ASSERT_NE(alerts, nullptr);
  QAbstractButton* not_now = AlertButton(*alerts, "Not Now");
  ASSERT_NE(not_now, nullptr);
  not_now->click();

  ASSERT_NO_FATAL_FAILURE(OpenSettingsFromTheTray());
  SettingsWindow& window = *application->shell().settingsWindow();
  SettingsContent& content = *window.content();
  SettingsSidebar& bar = *content.sidebar();
  const int row = bar.RowOf({Kind::kSafari, {}});
  ASSERT_GE(row, 0);
  EXPECT_EQ(bar.entries()[row].health, std::optional(Health::kSetup));
  QListWidget* list = bar.list();
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
  SafariPane* pane = nullptr;
  ASSERT_TRUE(Until([&] {
    pane = dynamic_cast<SafariPane*>(content.detail()->pane());
    return pane != nullptr && pane->status_section() != nullptr &&
           pane->status_section()->confirmation_banner() != nullptr;
  }));

  StatusSection* s = pane->status_section();
  Banner* banner = s->confirmation_banner();
  EXPECT_EQ(banner->messageLabel()->text(), "30 bookmarks are waiting to be deleted");
  ASSERT_NE(banner->detailLabel(), nullptr);
  EXPECT_EQ(banner->detailLabel()->text(), "Vantrel asks before deleting many bookmarks at once.");
  ASSERT_NE(banner->button(), nullptr);
  EXPECT_EQ(banner->button()->text(), "Review Deletions…");
  EXPECT_EQ(s->status_label()->text(), "Waiting for your OK to delete 30 bookmarks");
  SaveScreenshot(window, "before");

  // The pane's button brings the alert back; deleting ends the wait.
  QTest::mouseClick(banner->button(), Qt::LeftButton);
  QAbstractButton* remove = AlertButton(*alerts, "Delete 30 Bookmarks");
  ASSERT_NE(remove, nullptr);
  remove->click();
  ASSERT_TRUE(Until([&] {
    StatusSection* now = pane->status_section();
    return now != nullptr && now->confirmation_banner() == nullptr && now->bookmarks_label() != nullptr &&
           now->bookmarks_label()->text().startsWith("98 bookmarks") && !model.syncing.get();
  })) << model.statusLine();
  s = pane->status_section();
  EXPECT_EQ(s->problem_banner(), nullptr);
  EXPECT_FALSE(model.pendingDeletes.get());
  SaveScreenshot(window, "after");
}

}  // namespace
}  // namespace vn::app
