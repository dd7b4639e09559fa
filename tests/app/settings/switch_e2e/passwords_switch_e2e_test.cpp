// Turning passwords on and off as a new user would: this process is the application in demo mode
// with an account and passwords off, the real vantrel-passwords in its demo mode, in a desktop
// session with the test's tray watcher. The window is opened from the tray menu; the own vault's
// destination shows the turn-on prompt, a refused recovery code shows the demo core's sentence,
// 24 words turn passwords on, and the privacy section's row turns them off again.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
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
#include "settings/permissions_section.h"
#include "settings/settings_content.h"
#include "settings/turn_off_passwords_view.h"
#include "settings/turn_on_passwords_view.h"
#include "support/temp_dir.h"
#include "ui/application.h"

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

// Returns the root itself if it has the type, otherwise the first match among its descendants, or
// null. The dynamic_cast also tells apart types that have no Q_OBJECT of their own. Pages come and
// go while the test waits, so the conditions below look a widget up again on each pass.
template <class T>
T* Find(QWidget* root) {
  if (root == nullptr) return nullptr;
  if (auto* self = dynamic_cast<T*>(root)) return self;
  for (QWidget* w : root->findChildren<QWidget*>())
    if (auto* t = dynamic_cast<T*>(w)) return t;
  return nullptr;
}

// Launching, the tray, waiting and the temporary folder come from the base class; this one only
// gives it a name.
class PasswordsSwitchEndToEnd : public testing::DemoAppEndToEnd {
 protected:
  PasswordsSwitchEndToEnd() : DemoAppEndToEnd("switch-e2e") {}
};

// One run through the whole switch, in which each part starts from the state the one before it
// left: prompt, refused code, cancel, accepted words, turning off, and the prompt again.
TEST_F(PasswordsSwitchEndToEnd, TurnOnWithWordsThenOffFromThePrivacySection) {
  // Folders and environment are prepared before the launch, so the application and the passwords
  // process start with them. The final 1 overwrites values from the caller's environment, and the
  // two unset variables keep it from changing the demo.
  const std::string dir = tmp.path();
  std::filesystem::create_directories(dir + "/Safari");
  ::setenv("VANTREL_DIR", (dir + "/state").c_str(), 1);
  ::setenv("VANTREL_PASSWORDS_BIN", VN_PASSWORDS_BIN, 1);
  ::setenv("VANTREL_DEMO_ACCOUNT", "1", 1);
  ::unsetenv("VANTREL_DEMO_PASSWORDS");
  ::unsetenv("VANTREL_DEMO_DELETES");
  // A fatal failure inside a helper leaves only that helper; this wrapper ends the test too,
  // before it uses an application that didn't start.
  ASSERT_NO_FATAL_FAILURE(LaunchDemo(dir + "/Safari"));
  AppModel& model = application->model();
  PasswordsModel& passwords = *PasswordsModel::Shared();
  // The check that passwords are off means something only once a status has arrived, so both are
  // awaited first.
  ASSERT_TRUE(Until([&] { return model.phase.get() == AppModel::Phase::kReady && model.status.get().has_value(); }));
  EXPECT_FALSE(model.PasswordsOn());

  ASSERT_NO_FATAL_FAILURE(OpenSettingsFromTheTray());
  SettingsWindow& window = *application->shell().settingsWindow();
  SettingsContent& content = *window.content();
  SettingsSidebar& bar = *content.sidebar();

  // "Add Source…", then its passwords choice: the own vault's destination.
  const int add = bar.RowOf({Kind::kAddSource, {}});
  ASSERT_GE(add, 0);
  QListWidget* list = bar.list();
  // A list widget takes its mouse events in the viewport, and visualItemRect is in the viewport's
  // coordinates, so the click is sent there and not to the list.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(add)).center());
  ASSERT_TRUE(Until([&] { return content.detail()->plan().pane == Kind::kAddSource; }, std::chrono::seconds(10)));
  QAbstractButton* choice = nullptr;
  for (QAbstractButton* b : content.detail()->findChildren<QAbstractButton*>())
    if (b->text().contains("Passwords (optional)") || b->accessibleName().contains("Passwords (optional)")) choice = b;
  ASSERT_NE(choice, nullptr) << "the chooser offers passwords while they are off";
  choice->click();
  EXPECT_EQ(passwords.selection.get(), (SettingsPane{Kind::kVault, {}}));
  PasswordsGate* gate = nullptr;
  // The detail may still be changing pages, so the gate is looked up on each pass and kept only
  // when it shows the prompt.
  ASSERT_TRUE(Until(
      [&] {
        gate = Find<PasswordsGate>(content.detail());
        return gate != nullptr && gate->state() == GateState::kTurnOn;
      },
      std::chrono::seconds(10)));
  ASSERT_NE(gate->turnOn(), nullptr);
  EXPECT_EQ(gate->current(), gate->turnOn());
  SaveScreenshot(window, "01-prompt");

  // The sheet, worded for a Mac that joined with the bookmarks key only.
  const auto asked = [&] { return std::count(model.calls().begin(), model.calls().end(), "storedIdentityHoldsVault"); };
  gate->turnOn()->button()->click();
  TurnOnPasswordsSheet* sheet = nullptr;
  ASSERT_TRUE(Until([&] {
    sheet = dynamic_cast<TurnOnPasswordsSheet*>(content.turnOnSheet());
    return sheet != nullptr && sheet->isVisible() && asked() == 1;
  }));
  EXPECT_FALSE(sheet->again());
  EXPECT_EQ(sheet->explanation()->text(), TurnOnPasswordsSheet::kFirstText);
  EXPECT_EQ(sheet->note()->text(), TurnOnPasswordsSheet::kFirstNote);
  SaveScreenshot(*sheet, "02-sheet");

  // A recovery code the demo core refuses.
  sheet->editor()->setFocus();
  // The prefix alone is enough for the sheet to take the text as a recovery code and stop counting
  // words. Nothing follows it, so the core has to refuse it.
  QTest::keyClicks(sheet->editor(), "vantrel:v1:");
  EXPECT_EQ(sheet->status_label()->textLabel()->text(), "Recovery code");
  sheet->turn_on()->click();
  // Checked right after the click, before the answer: the field is emptied as the text is
  // submitted, and a refusal doesn't bring it back.
  EXPECT_TRUE(sheet->editor()->toPlainText().isEmpty());
  ASSERT_TRUE(Until([&] { return !sheet->busy(); }));
  ASSERT_NE(sheet->banner(), nullptr);
  EXPECT_EQ(sheet->banner()->messageLabel()->text(),
            "Those aren't valid Vantrel recovery words. Check each word and try again.");
  EXPECT_TRUE(sheet->editor()->toPlainText().isEmpty());
  EXPECT_EQ(sheet->status_label()->textLabel()->text(), "0 of 24 words");
  EXPECT_FALSE(sheet->turn_on()->isEnabled());
  EXPECT_FALSE(model.PasswordsOn());
  SaveScreenshot(*sheet, "03-refused");

  // Cancel, and open again: an empty field, and the question asked again.
  QTest::keyClicks(sheet->editor(), "half typed");
  sheet->cancel()->click();
  // Both are awaited: the sheet is gone and the model no longer asks for it, so the next click
  // starts from a closed state.
  ASSERT_TRUE(Until([&] { return content.turnOnSheet() == nullptr && !passwords.show_turn_on.get(); }));
  gate->turnOn()->button()->click();
  ASSERT_TRUE(Until([&] {
    sheet = dynamic_cast<TurnOnPasswordsSheet*>(content.turnOnSheet());
    return sheet != nullptr && sheet->isVisible() && asked() == 2;
  }));
  EXPECT_TRUE(sheet->editor()->toPlainText().isEmpty());

  // 24 words pasted and Return.
  std::string words;
  for (const char* w : {"abandon",  "ability", "able",   "about",    "above",   "absent", "absorb",  "abstract",
                        "absurd",   "abuse",   "access", "accident", "account", "accuse", "achieve", "acid",
                        "acoustic", "acquire", "across", "act",      "action",  "actor",  "actress", "actual"})
    words += std::string(words.empty() ? "" : " ") + w;
  sheet->editor()->setFocus();
  sheet->editor()->insertPlainText(QString::fromStdString(words));
  EXPECT_EQ(sheet->status_label()->textLabel()->text(), "24 words");
  // Return in the editor submits the words, as the button would, and does not add a line.
  QTest::keyClick(sheet->editor(), Qt::Key_Return);
  EXPECT_TRUE(sheet->editor()->toPlainText().isEmpty());
  EXPECT_TRUE(sheet->busy());
  // The opening state can come while the sheet is still closing or only afterwards, so both waits
  // below look for it and set the same flag.
  bool opening = false;
  // The sheet may be deleted as it closes; the guarded pointer turns null then, where the plain
  // one would dangle.
  QPointer<QDialog> open_sheet = sheet;
  ASSERT_TRUE(Until([&] {
    if (PasswordsGate* g = Find<PasswordsGate>(content.detail()); g && g->state() == GateState::kOpening) {
      opening = true;
      EXPECT_EQ(g->current(), g->opening());
    }
    return open_sheet.isNull() || !open_sheet->isVisible();
  }));
  EXPECT_EQ(passwords.selection.get(), (SettingsPane{Kind::kVault, {}}));
  EXPECT_TRUE(model.PasswordsOn());
  ASSERT_TRUE(Until([&] {
    if (PasswordsGate* g = Find<PasswordsGate>(content.detail()); g && g->state() == GateState::kOpening)
      opening = true;
    gate = Find<PasswordsGate>(content.detail());
    return gate != nullptr && gate->state() == GateState::kOpen;
  }));
  EXPECT_TRUE(opening) << "the gate said \"Opening passwords…\" on the way";
  // The gate being open doesn't mean the sidebar has its rows yet, so one account and one rule of
  // the demo are awaited before the others are checked.
  ASSERT_TRUE(Until([&] {
    return bar.RowOf({Kind::kAccount, "demo-1p"}) >= 0 && bar.RowOf({Kind::kRule, "inbox"}) >= 0;
  }));
  EXPECT_GE(bar.RowOf({Kind::kAccount, "demo-bw"}), 0);
  EXPECT_GE(bar.RowOf({Kind::kRule, "family"}), 0);
  SaveScreenshot(window, "04-vault");

  // The privacy section's row, then the sheet's button.
  passwords.selection = SettingsPane::General();
  PermissionsSection* section = nullptr;
  // Waits for the row as well as the section, because turn_off() can be null while the section is
  // already there.
  ASSERT_TRUE(Until([&] {
    section = Find<PermissionsSection>(content.detail());
    return section != nullptr && section->turn_off() != nullptr;
  }));
  SaveScreenshot(window, "05-privacy");
  section->turn_off()->button()->click();
  TurnOffPasswordsSheet* off = nullptr;
  ASSERT_TRUE(Until([&] {
    off = dynamic_cast<TurnOffPasswordsSheet*>(content.turnOffSheet());
    return off != nullptr && off->isVisible();
  }));
  SaveScreenshot(*off, "06-turn-off");
  // Guarded for the same reason as the first sheet: closing may delete it.
  QPointer<QDialog> off_sheet = off;
  off->turn_off()->click();
  ASSERT_TRUE(Until([&] { return off_sheet.isNull() || !off_sheet->isVisible(); }));
  EXPECT_FALSE(model.PasswordsOn());
  EXPECT_EQ(passwords.selection.get(), SettingsPane::General());
  // The sidebar follows after the sheet has closed, so its rows are awaited, while the switch
  // itself was already checked as off.
  ASSERT_TRUE(Until([&] {
    return bar.RowOf({Kind::kAccount, "demo-1p"}) < 0 && bar.RowOf({Kind::kRule, "inbox"}) < 0;
  }));
  EXPECT_LT(bar.RowOf({Kind::kVault, {}}), 0);

  // Every gated destination shows the prompt again.
  for (const SettingsPane& p : std::vector<SettingsPane>{
           {Kind::kVault, {}}, {Kind::kRules, {}}, {Kind::kImportFolder, {}}, {Kind::kActivity, {}}}) {
    // The selection is set in the model and not by a click, as the vault, for one, has no row in
    // the sidebar now.
    passwords.selection = p;
    ASSERT_TRUE(Until(
        [&] {
          PasswordsGate* g = Find<PasswordsGate>(content.detail());
          return g != nullptr && g->state() == GateState::kTurnOn && g->current() == g->turnOn();
        },
        std::chrono::seconds(10)))
        << p.restoreKey();
  }
  SaveScreenshot(window, "07-off-again");
}

}  // namespace
}  // namespace vn::app
