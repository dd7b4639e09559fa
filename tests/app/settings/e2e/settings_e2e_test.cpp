// The settings window as a new user meets it. This process is the application, put together as
// the normal launch does it (tray icon, shell, app model, passwords model), in demo mode with an
// account, passwords on and 30 deletions waiting, the real vantrel-passwords in its demo mode,
// in a desktop session with the test's tray watcher. The deletions alert of the first sync is
// answered "Not Now"; the window is opened from the tray menu over D-Bus; every sidebar row is
// clicked, and the pane it shows is pictured and checked.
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
#include "app/tray/tray_session.h"
#include "app/window_driver.h"
#include "base/config_dir.h"
#include "coreclient/log_sink.h"
#include "model/passwords_model.h"
#include "runtime/main_executor.h"
#include "settings/settings_content.h"
#include "support/temp_dir.h"
#include "ui/application.h"
#include "ui/deletes_alert.h"

namespace vn::app {
namespace {

using testing::DesktopStandIns;
using testing::Entry;
using testing::Eventually;
using testing::OffMain;
using testing::SaveScreenshot;
using vn::testing::TrayHost;
using vn::testing::TrayMenuEntry;
using Kind = SettingsPane::Kind;

class SettingsEndToEnd : public testing::DemoAppEndToEnd {
 protected:
  SettingsEndToEnd() : DemoAppEndToEnd("settings-e2e") {}
  std::string ToolTip() {
    std::optional<QString> tip = OffMain([this] { return host->ToolTip(); });
    return tip ? tip->toStdString() : "(none)";
  }
};

TEST_F(SettingsEndToEnd, ANewUserOpensTheWindowAndVisitsEveryRow) {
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

  // The first sync asks before deleting: "Not Now".
  auto* alerts = dynamic_cast<DeletesAlertPresenter*>(model.confirmPresenter.get());
  ASSERT_NE(alerts, nullptr);
  ASSERT_TRUE(Until([&] { return alerts->open() != nullptr && alerts->open()->isVisible(); }));
  QAbstractButton* not_now = nullptr;
  for (QAbstractButton* b : alerts->open()->buttons())
    if (b->text() == "Not Now") not_now = b;
  ASSERT_NE(not_now, nullptr);
  not_now->click();

  // "Open Vantrel…" from the tray menu.
  ASSERT_NO_FATAL_FAILURE(OpenSettingsFromTheTray());
  SettingsWindow& window = *application->shell().settingsWindow();
  SettingsContent& content = *window.content();
  SettingsSidebar& bar = *content.sidebar();

  // The header, the Safari row, and the demo's accounts and rules once the passwords side is up.
  const std::string waiting = "Waiting for your OK to delete 30 bookmarks";
  EXPECT_TRUE(Until([&] { return bar.statusLine()->full_text().toStdString() == waiting; }))
      << bar.statusLine()->full_text().toStdString();
  ASSERT_TRUE(Until([&] {
    return passwords.phase.get() == PasswordsPhase::kReady && bar.RowOf({Kind::kRule, "inbox"}) >= 0;
  })) << "passwords phase "
      << static_cast<int>(passwords.phase.get());
  const int safari = bar.RowOf({Kind::kSafari, {}});
  EXPECT_EQ(bar.entries()[safari].health, std::optional(Health::kSetup));
  for (const char* id : {"demo-1p", "demo-bw"}) EXPECT_GE(bar.RowOf({Kind::kAccount, id}), 0) << id;
  auto title = [&](const SettingsPane& p) { return bar.entries()[bar.RowOf(p)].title; };
  EXPECT_EQ(title({Kind::kAccount, "demo-1p"}), "Demo 1Password");
  EXPECT_EQ(title({Kind::kAccount, "demo-bw"}), "Demo Bitwarden");
  EXPECT_EQ(title({Kind::kRule, "family"}), "Family mirror");
  const int preview = bar.RowOf({Kind::kRule, "inbox"});
  EXPECT_EQ(title({Kind::kRule, "inbox"}), "Personal copy (preview)");
  EXPECT_TRUE(bar.entries()[preview].dimmed);
  EXPECT_FALSE(bar.demoBadge()->isHidden());

  // Every row, clicked: its pane shows, and its picture is checked.
  QListWidget* list = bar.list();
  const std::vector<SidebarEntry> rows = bar.entries();
  for (size_t i = 0; i < rows.size(); ++i) {
    const SettingsPane pane = rows[i].pane;
    const int row = ClickSidebarRow(content, pane);
    ASSERT_GE(row, 0) << pane.restoreKey();
    ASSERT_TRUE(Until([&] { return passwords.selection.get() == pane && content.detail()->plan().pane == pane.kind; },
                      std::chrono::seconds(10)))
        << pane.restoreKey();
    EXPECT_TRUE(content.detail()->pane() != nullptr) << pane.restoreKey();
    EXPECT_EQ(list->currentRow(), row);
    SaveScreenshot(
        window,
        QString("%1-%2").arg(i, 2, 10, QChar('0')).arg(QString::fromStdString(pane.restoreKey())).replace(':', '-'));
  }
}

}  // namespace
}  // namespace vn::app
