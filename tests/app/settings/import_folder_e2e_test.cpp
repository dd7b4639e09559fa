// The import folder pane tried as a new user would, offscreen, in the settings window's content
// over the real `vantrel-passwords --demo rpc` that the passwords model starts, with the
// service's own folder watcher and real export files in real folders. The panels answer from a
// script.
#include <gtest/gtest.h>

#include <QApplication>
#include <filesystem>
#include <fstream>

#include "app/model/demo_passwords.h"
#include "app/model/passwords_helpers.h"
#include "app/screenshots.h"
#include "model/passwords_model.h"
#include "settings/import_folder_view.h"
#include "settings/settings_content.h"
#include "support/temp_dir.h"

namespace vn::app {
namespace {

using namespace vn::app::testing;
namespace fs = std::filesystem;

const fs::path kExport = fs::path(VN_TESTDATA) / "app/settings/Chrome Passwords.csv";

class ImportFolderEndToEnd : public ModelTest {
 protected:
  void SetUp() override {
    app = Make();
    app->phase = AppModel::Phase::kReady;
    CoreStatus core = StatusOf(true, true);
    core.passwords = true;
    app->status = core;
    PasswordsModel::Deps d = DemoPasswordsDeps(VN_PASSWORDS_BIN, dir.path(), sink);
    d.scheduler = scheduler;
    d.notifier = [n = notifier]() -> Notifier& { return *n; };
    pw = std::make_shared<PasswordsModel>(std::move(d));
    ASSERT_NO_FATAL_FAILURE(StartReady(*pw));
  }
  void TearDown() override {
    content.reset();
    if (pw) pw->Stop();
    pw.reset();
    ModelTest::TearDown();
  }
  ImportFolderPane& Pane() { return *dynamic_cast<ImportFolderPane*>(content->detail()->pane()); }
  std::vector<std::string> Details() {
    std::vector<std::string> out;
    for (ImportRowView* r : Pane().rows()) out.push_back(r->DetailLabel()->text().toStdString());
    return out;
  }

  vn::testing::TempDir dir{"import-e2e"};
  std::unique_ptr<AppModel> app;
  std::shared_ptr<RecordingNotifier> notifier = std::make_shared<RecordingNotifier>();
  std::shared_ptr<PasswordsModel> pw;
  std::shared_ptr<FakePanels> panels = std::make_shared<FakePanels>();
  std::unique_ptr<SettingsContent> content;
};

TEST_F(ImportFolderEndToEnd, WatchImportByHandRefuseAndTurnOff) {
  const fs::path watched = fs::path(dir.path()) / "Exports";
  const fs::path elsewhere = fs::path(dir.path()) / "Elsewhere";
  fs::create_directories(watched);
  fs::create_directories(elsewhere);
  content = std::make_unique<SettingsContent>(SettingsContext{*app, *pw, nullptr, nullptr},
                                              std::make_shared<PlaceholderPanes>(panels));
  pw->selection = SettingsPane{SettingsPane::Kind::kImportFolder, {}};
  content->resize(1366, 768);
  content->show();
  ASSERT_TRUE(PumpUntil([&] { return dynamic_cast<ImportFolderPane*>(content->detail()->pane()) != nullptr; }));
  ImportFolderPane& pane = Pane();
  ASSERT_TRUE(PumpUntil([&] { return pane.gate()->current() == pane.gate()->content(); }));

  // The switch on: the panel answers the folder; the service watches it.
  panels->answers.push_back(watched.string());
  pane.WatchSwitch()->click();
  ASSERT_TRUE(
      PumpUntil([&] { return pane.WatchSwitch()->isChecked() && !pane.state().working; }, std::chrono::seconds(30)))
      << pane.state().error.value_or("");
  EXPECT_EQ(pane.pill()->label()->full_text(), "On");
  EXPECT_EQ(pane.pill()->health(), Health::kOk);
  EXPECT_EQ(pane.FolderLabel()->toolTip().toStdString(), watched.string());

  // An export saved into the folder is imported and destroyed by the service's watcher; the pane
  // shows it with the model's next status.
  fs::copy_file(kExport, watched / "Chrome Passwords.csv");
  ASSERT_TRUE(PumpUntil([&] { return !fs::exists(watched / "Chrome Passwords.csv"); }, std::chrono::seconds(15)));
  // (The service records the import just after it destroyed the file: ask until it is there.)
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (Pane().rows().empty() && std::chrono::steady_clock::now() < deadline) {
    ASSERT_TRUE(RunToEnd(pw->Refresh(PasswordsModel::Priority::kBackground, false)));
    MainExecutor::Shared()->RunPending();
    QCoreApplication::processEvents();
  }
  ASSERT_FALSE(Pane().rows().empty());
  EXPECT_EQ(Details(), std::vector<std::string>{"Imported 2 of 2 from Chrome"});
  EXPECT_EQ(pane.rows()[0]->FileLabel()->full_text(), "Chrome Passwords.csv");

  // The same export from another folder, by hand, delete on: all duplicates, and the file goes.
  const fs::path second = elsewhere / "Chrome Passwords.csv";
  fs::copy_file(kExport, second);
  panels->answers.push_back(second.string());
  pane.ImportButton()->click();
  ASSERT_TRUE(PumpUntil([&] { return !pane.state().working && (pane.NoticeShown() || pane.ErrorShown()); },
                        std::chrono::seconds(30)));
  ASSERT_NE(pane.NoticeShown(), nullptr) << pane.state().error.value_or("");
  EXPECT_EQ(pane.NoticeShown()->messageLabel()->text().toStdString(),
            "Imported 0 of 2 from Chrome \u00b7 2 duplicates skipped");
  EXPECT_FALSE(fs::exists(second));
  EXPECT_EQ(pane.rows().size(), 2u);
  SaveScreenshot(*content, "after-import");

  // A text file that is no export: the orange banner, no green one, the file kept.
  const fs::path notes = elsewhere / "notes.txt";
  std::ofstream(notes) << "shopping: eggs, milk\n";
  panels->answers.push_back(notes.string());
  pane.ImportButton()->click();
  ASSERT_TRUE(
      PumpUntil([&] { return !pane.state().working && pane.ErrorShown() != nullptr; }, std::chrono::seconds(30)));
  EXPECT_EQ(pane.ErrorShown()->messageLabel()->text().toStdString(), "That isn't a password export Vantrel can read.");
  EXPECT_EQ(pane.NoticeShown(), nullptr);
  EXPECT_TRUE(fs::exists(notes));
  SaveScreenshot(*content, "refused");

  // The switch off: no folder watched, the pill off, the list kept.
  pane.WatchSwitch()->click();
  ASSERT_TRUE(
      PumpUntil([&] { return !pane.WatchSwitch()->isChecked() && !pane.state().working; }, std::chrono::seconds(30)));
  ASSERT_TRUE(pw->status.get() && pw->status.get()->imports);
  EXPECT_EQ(pw->status.get()->imports->folder, "");
  EXPECT_EQ(pane.pill()->label()->full_text(), "Off");
  EXPECT_EQ(pane.FolderLabel()->full_text(), "None");
  EXPECT_EQ(pane.rows().size(), 2u);
  SaveScreenshot(*content, "turned-off");
}

}  // namespace
}  // namespace vn::app
