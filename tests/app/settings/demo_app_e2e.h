// The application in demo mode as an end-to-end test meets it: the process is the application,
// put together as the normal launch does it, in the desktop session of run-tray.sh with the test's
// tray watcher. The test sets the VANTREL_* variables of its scenario before LaunchDemo.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <QTest>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/screenshots.h"
#include "app/tray/tray_session.h"
#include "app/window_driver.h"
#include "base/config_dir.h"
#include "coreclient/log_sink.h"
#include "runtime/main_executor.h"
#include "settings/settings_content.h"
#include "shell/windows.h"
#include "support/temp_dir.h"
#include "ui/application.h"

namespace vn::app::testing {

class DemoAppEndToEnd : public ::testing::Test {
 protected:
  explicit DemoAppEndToEnd(const char* tmp_name) : tmp(tmp_name) {}

  void SetUp() override { ASSERT_NO_FATAL_FAILURE(desktop.Start()); }
  void TearDown() override {
    if (application) {
      application->Terminate();
      application.reset();
    }
    MainExecutor::Shared()->RunPending();
    QCoreApplication::processEvents();
    desktop.Stop();
  }

  // Whether `done` holds within `limit`, the main executor's work run while waiting.
  template <class Pred>
  bool Until(Pred done, std::chrono::seconds limit = std::chrono::seconds(90)) {
    return Eventually(
        [&] {
          MainExecutor::Shared()->RunPending();
          return done();
        },
        limit);
  }

  // Launches the application in demo mode, its Safari folder `safari`, and finds its tray item.
  void LaunchDemo(const std::string& safari) {
    Application::Options opts;
    Result<std::string> folder = VantrelFolder();
    ASSERT_TRUE(folder.has_value());
    opts.settings = std::make_shared<AppSettings>(*folder);
    opts.log = std::make_shared<StderrLogSink>();
    opts.folderPicker = std::make_shared<FixedFolderPicker>(safari);
    opts.demo = true;
    application = std::make_unique<Application>(std::move(opts));
    application->Launch();
    std::optional<vn::testing::TrayHost> item = desktop.NextItem();
    ASSERT_TRUE(item.has_value());
    host.emplace(*item);
  }

  // "Open Vantrel…" from the tray menu over D-Bus, until the settings window shows.
  void OpenSettingsFromTheTray() {
    ASSERT_TRUE(Until([&] {
      std::optional<std::vector<vn::testing::TrayMenuEntry>> m = OffMain([this] { return host->OpenMenu(); });
      return m && Entry(*m, "Open Vantrel…").has_value();
    }));
    ASSERT_TRUE(OffMain([this] { return host->Click("Open Vantrel…"); }));
    ASSERT_TRUE(Until(
        [&] { return application->shell().settingsWindow() && application->shell().settingsWindow()->isVisible(); }));
  }

  // Clicks the settings sidebar's row of `pane`, scrolled into view, as a user would: its row, or
  // -1 (a failure of the test) when the sidebar has none.
  int ClickSidebarRow(SettingsContent& content, const SettingsPane& pane) {
    SettingsSidebar& bar = *content.sidebar();
    QListWidget* list = bar.list();
    const int row = bar.RowOf(pane);
    EXPECT_GE(row, 0) << pane.restoreKey();
    if (row < 0) return row;
    list->scrollToItem(list->item(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
    return row;
  }

  vn::testing::TempDir tmp;
  DesktopStandIns desktop;
  std::unique_ptr<Application> application;
  std::optional<vn::testing::TrayHost> host;
};

}  // namespace vn::app::testing
