// The General pane as a new user meets it. This process is the application, put together as the
// normal launch does it, in demo mode with an account and passwords on, the real
// vantrel-passwords in its demo mode, in a desktop session with the test's tray watcher, and
// XDG_CONFIG_HOME in a folder of the test's own. The window opens from the tray menu on General:
// the rule-check interval is chosen and kept by the service, and "Open at login" writes the
// autostart entry.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <filesystem>

#include "app/screenshots.h"
#include "app/settings/demo_app_e2e.h"
#include "base/fs.h"
#include "model/passwords_model.h"
#include "runtime/async.h"
#include "runtime/main_executor.h"
#include "settings/general_pane.h"
#include "settings/settings_content.h"
#include "ui/application.h"

namespace vn::app {
namespace {

using testing::SaveScreenshot;

class GeneralEndToEnd : public testing::DemoAppEndToEnd {
 protected:
  GeneralEndToEnd() : DemoAppEndToEnd("general-e2e") {}
};

TEST_F(GeneralEndToEnd, ANewUserChoosesTheIntervalAndOpenAtLogin) {
  const std::string dir = tmp.path();
  std::filesystem::create_directories(dir + "/Safari");
  ::setenv("VANTREL_DIR", (dir + "/state").c_str(), 1);
  ::setenv("VANTREL_PASSWORDS_BIN", VN_PASSWORDS_BIN, 1);
  ::setenv("VANTREL_DEMO_ACCOUNT", "1", 1);
  ::setenv("VANTREL_DEMO_PASSWORDS", "1", 1);
  ::setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
  ASSERT_NO_FATAL_FAILURE(LaunchDemo(dir + "/Safari"));
  PasswordsModel& passwords = *PasswordsModel::Shared();

  ASSERT_NO_FATAL_FAILURE(OpenSettingsFromTheTray());
  SettingsWindow& window = *application->shell().settingsWindow();
  SettingsContent& content = *window.content();
  auto pane = [&] { return dynamic_cast<GeneralPane*>(content.detail()->pane()); };
  ASSERT_NE(pane(), nullptr);

  // Once the passwords side is up, the picker with the service's interval.
  ASSERT_TRUE(Until([&] { return pane() != nullptr && pane()->IntervalShown(); }))
      << "passwords phase " << static_cast<int>(passwords.phase.get());
  QComboBox* picker = pane()->interval_picker();
  EXPECT_EQ(picker->currentText().toStdString(), "5 minutes");

  // Four hours: shown at once, accepted by the service, and still shown after the next status.
  picker->setCurrentIndex(picker->findText("4 hours"));
  EXPECT_EQ(pane()->interval_picker()->currentText().toStdString(), "4 hours");
  ASSERT_TRUE(Until([&] {
    const std::optional<StatusResult>& s = passwords.status.get();
    return s && s->pollSeconds == std::optional<int64_t>(14400) && !passwords.pending_poll_seconds.get();
  }));
  bool refreshed = false;
  auto refresh = [&]() -> Async<void> {
    auto r = passwords.Refresh(PasswordsModel::Priority::kUser, false);
    co_await r;
    refreshed = true;
  };
  Spawn(*MainExecutor::Shared(), refresh());
  ASSERT_TRUE(Until([&] { return refreshed; }));
  ASSERT_TRUE(Until([&] { return pane()->interval_picker()->currentText() == "4 hours"; }));
  EXPECT_EQ(passwords.status.get()->pollSeconds, std::optional<int64_t>(14400));

  // "Open at login": the entry in the test's own config folder, starting this program.
  pane()->login_switch()->click();
  EXPECT_TRUE(pane()->login_switch()->isChecked());
  EXPECT_FALSE(pane()->LoginBannerShown());
  Result<Bytes> entry = RealFS().ReadFile(dir + "/config/autostart/vantrel.desktop", 1 << 16);
  ASSERT_TRUE(entry);
  const std::string exec = "Exec=\"" + QCoreApplication::applicationFilePath().toStdString() + "\"\n";
  EXPECT_NE(std::string(AsChars(*entry)).find(exec), std::string::npos) << AsChars(*entry);
  EXPECT_TRUE(pane()->mode_row()->isVisibleTo(pane()));
  SaveScreenshot(window, "general");
}

}  // namespace
}  // namespace vn::app
