// The sources pages as a new user meets them: this process is the application in demo mode with
// an account and passwords on, the real vantrel-passwords in its demo mode, in a desktop session
// with the test's tray watcher. The window is opened from the tray menu; the sources overview lists
// Safari, the extensions, the own vault, the demo's accounts and the import folder, and each row
// opens its pane; the chooser leads to the Bitwarden form; the vault pane lists its folder and,
// after Sync Now, says the demo's vault cannot reach the account server.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QListWidget>
#include <QTest>
#include <filesystem>

#include "app/screenshots.h"
#include "app/settings/demo_app_e2e.h"
#include "model/passwords_model.h"
#include "settings/settings_content.h"
#include "settings/sources_views.h"

namespace vn::app {
namespace {

using testing::SaveScreenshot;
using SourcesE2EKind = SettingsPane::Kind;

class SourcesEndToEnd : public testing::DemoAppEndToEnd {
 protected:
  SourcesEndToEnd() : DemoAppEndToEnd("sources-e2e") {}
  template <class T>
  T* Shown(SettingsContent& content) {
    return dynamic_cast<T*>(content.detail()->pane());
  }
};

TEST_F(SourcesEndToEnd, ANewUserVisitsTheSources) {
  const std::string dir = tmp.path();
  std::filesystem::create_directories(dir + "/Safari");
  ::setenv("VANTREL_DIR", (dir + "/state").c_str(), 1);
  ::setenv("VANTREL_PASSWORDS_BIN", VN_PASSWORDS_BIN, 1);
  ::setenv("VANTREL_DEMO_ACCOUNT", "1", 1);
  ::setenv("VANTREL_DEMO_PASSWORDS", "1", 1);
  ::unsetenv("VANTREL_DEMO_DELETES");
  ASSERT_NO_FATAL_FAILURE(LaunchDemo(dir + "/Safari"));
  AppModel& model = application->model();
  PasswordsModel& passwords = *PasswordsModel::Shared();
  ASSERT_TRUE(Until([&] { return model.phase.get() == AppModel::Phase::kReady && model.PasswordsOn(); }));

  ASSERT_NO_FATAL_FAILURE(OpenSettingsFromTheTray());
  SettingsWindow& window = *application->shell().settingsWindow();
  SettingsContent& content = *window.content();
  SettingsSidebar& bar = *content.sidebar();
  ASSERT_TRUE(Until([&] {
    return passwords.phase.get() == PasswordsPhase::kReady && bar.RowOf({SourcesE2EKind::kAccount, "demo-bw"}) >= 0;
  }));

  // The sidebar's Sources row.
  const SettingsPane sources{SourcesE2EKind::kSources, {}};
  QListWidget* list = bar.list();
  const int row = bar.RowOf(sources);
  ASSERT_GE(row, 0);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
  SourcesOverview* overview = nullptr;
  ASSERT_TRUE(Until([&] {
    overview = Shown<SourcesOverview>(content);
    return overview != nullptr && overview->password_rows().size() == 4 &&
           overview->safari_row()->look().detail.starts_with("128 bookmarks \u00b7 ");
  })) << (overview ? overview->safari_row()->look().detail : "no overview");
  EXPECT_EQ(overview->safari_row()->title_label()->full_text(), "Safari Bookmarks");
  EXPECT_EQ(overview->extensions()->buttons().size(), 2u);
  std::vector<std::string> titles;
  for (SourceRow* r : overview->password_rows()) titles.push_back(r->look().title);
  EXPECT_EQ(titles,
            (std::vector<std::string>{"Vantrel Passwords", "Demo 1Password", "Demo Bitwarden", "Import Folder"}));
  const SourceRowLook& own = overview->password_rows()[0]->look();
  // Before the first pass the vault has not tried the account server; after it, it could not reach it.
  if (own.pill == std::optional<std::string>("Up to date")) {
    EXPECT_EQ(own.detail, "0 items");
  } else {
    EXPECT_EQ(own.pill, std::optional<std::string>("Offline"));
    EXPECT_EQ(own.detail, "Not synced yet: Vantrel's server couldn't be reached");
  }
  for (size_t i : {1u, 2u}) {
    EXPECT_EQ(overview->password_rows()[i]->look().detail, "Demo");
    EXPECT_EQ(overview->password_rows()[i]->look().pill, std::optional<std::string>("Unlocked"));
  }
  EXPECT_EQ(overview->password_rows()[3]->look().pill, std::optional<std::string>("Off"));
  SaveScreenshot(window, "01-sources");

  // Each row opens its pane.
  const std::vector<SettingsPane> destinations = {{SourcesE2EKind::kSafari, {}},
                                                  {SourcesE2EKind::kVault, {}},
                                                  {SourcesE2EKind::kAccount, "demo-1p"},
                                                  {SourcesE2EKind::kAccount, "demo-bw"},
                                                  {SourcesE2EKind::kImportFolder, {}}};
  for (size_t i = 0; i < destinations.size(); ++i) {
    passwords.selection = sources;
    ASSERT_TRUE(Until([&] {
      overview = Shown<SourcesOverview>(content);
      return overview != nullptr && overview->password_rows().size() == 4;
    }));
    SourceRow* r = i == 0 ? overview->safari_row() : overview->password_rows()[i - 1];
    QTest::mouseClick(r, Qt::LeftButton, {}, QPoint(r->width() / 2, r->height() / 2));
    ASSERT_TRUE(Until([&] { return content.detail()->plan().pane == destinations[i].kind; }, std::chrono::seconds(10)))
        << destinations[i].restoreKey();
    EXPECT_EQ(passwords.selection.get(), destinations[i]);
  }

  // "Add Source…", then Bitwarden.
  passwords.selection = sources;
  ASSERT_TRUE(Until([&] { return (overview = Shown<SourcesOverview>(content)) != nullptr; }));
  overview->add_button()->click();
  AddSourceView* chooser = nullptr;
  ASSERT_TRUE(Until([&] { return (chooser = Shown<AddSourceView>(content)) != nullptr; }));
  ASSERT_EQ(chooser->choices().size(), 5u);
  SaveScreenshot(window, "02-add-source");
  AddSourceChoiceButton* bitwarden = chooser->choices()[2];
  EXPECT_EQ(bitwarden->text(), "Bitwarden or Vaultwarden");
  QTest::mouseClick(bitwarden, Qt::LeftButton, {}, QPoint(bitwarden->width() / 2, bitwarden->height() / 2));
  ASSERT_TRUE(Until([&] { return content.detail()->plan().pane == SourcesE2EKind::kNewAccount; }));
  EXPECT_EQ(passwords.selection.get(), (SettingsPane{SourcesE2EKind::kNewAccount, "bitwarden"}));

  // The own vault: its folder, no rules, and Sync Now.
  passwords.selection = SettingsPane{SourcesE2EKind::kVault, {}};
  VaultPane* vault = nullptr;
  ASSERT_TRUE(Until([&] {
    vault = Shown<VaultPane>(content);
    return vault != nullptr && !vault->folder_rows().empty();
  })) << "the vault's folders listed";
  EXPECT_EQ(vault->gate()->state(), GateState::kOpen);
  bool imported = false;
  for (SymbolText* f : vault->folder_rows())
    if (f->textLabel()->text() == "Imported") imported = f->symbol() == "tray.and.arrow.down";
  EXPECT_TRUE(imported);
  ASSERT_NE(vault->no_rules(), nullptr);
  EXPECT_EQ(vault->no_rules()->text(), "No rules yet");
  SaveScreenshot(window, "03-vault");

  vault->sync_button()->click();
  EXPECT_EQ(vault->sync_label()->text(), "Syncing\u2026");
  EXPECT_FALSE(vault->sync_button()->isEnabled());
  ASSERT_TRUE(Until([&] { return !vault->syncing(); }));
  EXPECT_EQ(vault->sync_label()->text(), "Sync Now");
  ASSERT_TRUE(Until([&] { return vault->banner() != nullptr; }));
  EXPECT_EQ(vault->pill()->label()->full_text(), "Offline");
  EXPECT_TRUE(vault->banner()->messageLabel()->text().startsWith("Last sync didn't finish: couldn't reach Vantrel: "))
      << vault->banner()->messageLabel()->text().toStdString();
  SaveScreenshot(window, "04-vault-offline");
}

}  // namespace
}  // namespace vn::app
