/*
 * Checks the file-panel interface through its two implementations: a fake that answers from a
 * prepared list, and one that opens a QFileDialog. A request goes in through Open with a callback,
 * and the callback receives either the chosen path or an empty optional for a cancel. The fake's
 * answers are read straight after Open, while the dialog tests look up the widgets of the current
 * dialog, drive them, and turn the event loop until the callback has run. Real files live in a
 * temporary folder, so the expected paths are built from that folder.
 */
#include "settings/panels.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace vn::app {
namespace {

// The fake answers in order, then as cancelled, and keeps every option of every request.
TEST(PanelsTest, FakeRecordsEveryOption) {
  FakePanels panels;
  // Two answers serve three requests. The third finds the list used up and is answered as
  // cancelled, which is why the expected result ends in two empty values.
  panels.answers = {"/tmp/a.kdbx", std::nullopt};
  PanelRequest save{PanelRequest::Kind::kSaveFile,
                    "New KeePass Database",
                    "Choose where to keep the new database.",
                    "Create",
                    {{"KeePass database", {"kdbx"}}},
                    "Passwords.kdbx",
                    "/home/someone/Documents",
                    true};
  std::vector<std::optional<std::string>> got;
  panels.Open(nullptr, save, [&](std::optional<std::string> p) { got.push_back(p); });
  PanelRequest folder{.kind = PanelRequest::Kind::kChooseFolder, .title = "Import folder"};
  panels.Open(nullptr, folder, [&](std::optional<std::string> p) { got.push_back(p); });
  panels.Open(nullptr, folder, [&](std::optional<std::string> p) { got.push_back(p); });
  EXPECT_EQ(got, (std::vector<std::optional<std::string>>{"/tmp/a.kdbx", std::nullopt, std::nullopt}));
  ASSERT_EQ(panels.requests.size(), 3u);
  EXPECT_EQ(panels.requests[0], save);
  EXPECT_EQ(panels.requests[1], folder);
}

// Runs at most 200 rounds of event handling without sleeping, and returns whether or not the
// condition was met. Callers therefore have to assert the condition themselves afterwards.
void TurnUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 200 && !done(); i++) QCoreApplication::processEvents();
}

// The application's panel: a real non-native dialog with the request's texts; a name typed and
// accepted gives the path, a cancel gives nothing.
TEST(PanelsTest, DialogGivesThePathOrNothing) {
  vn::testing::TempDir tmp{"panels"};
  std::filesystem::create_directories(tmp / "Vaults");
  // The choose row names this existing file, while the save row names one that doesn't exist, so
  // saving raises no question about overwriting.
  std::ofstream(tmp / "Vaults/Family.kdbx") << "x";
  DialogPanels panels;
  QWidget window;
  window.resize(300, 200);
  window.show();

  struct Row {
    PanelRequest::Kind kind;
    const char* typed;
    std::string want;
  };
  const std::string dir = tmp / "Vaults";
  const Row rows[] = {
      {PanelRequest::Kind::kChooseFile, "Family.kdbx", dir + "/Family.kdbx"},
      {PanelRequest::Kind::kSaveFile, "New.kdbx", dir + "/New.kdbx"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.typed);
    // The outer optional tells whether the callback ran at all, the inner one whether it brought a
    // path. With a single optional, a cancel would look the same as no answer.
    std::optional<std::optional<std::string>> got;
    PanelRequest req{r.kind,
                     "KeePass file",
                     "Choose the database this account keeps in step.",
                     "Choose",
                     {{"KeePass database", {"kdbx", "kdb"}}},
                     "",
                     dir,
                     false};
    panels.Open(&window, req, [&](std::optional<std::string> p) { got = p; });
    QFileDialog* d = panels.dialog();
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_EQ(d->parentWidget(), &window);
    EXPECT_EQ(d->windowTitle(), "KeePass file");
    EXPECT_EQ(d->labelText(QFileDialog::Accept), "Choose");
    // The extensions kdbx and kdb become one filter with two patterns, and an entry for all files
    // follows although the request never asked for it.
    EXPECT_EQ(d->nameFilters(), (QStringList{"KeePass database (*.kdbx *.kdb)", "All files (*)"}));
    ASSERT_NE(d->findChild<QLabel*>("message"), nullptr);
    EXPECT_EQ(d->findChild<QLabel*>("message")->text(), "Choose the database this account keeps in step.");
    // This is the object name Qt gives the name field of its own dialog. It can be found only
    // because the native dialog is switched off.
    auto* name = d->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    name->setText(r.typed);
    // QFileDialog::accept is protected, so it is called by name through the meta-object.
    QMetaObject::invokeMethod(d, "accept", Qt::DirectConnection);
    TurnUntil([&] { return got.has_value(); });
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, std::optional<std::string>(r.want));
  }

  // Cancelled: nothing. A second request while one is open ends the first as cancelled.
  std::vector<std::optional<std::string>> answers;
  PanelRequest folder{.kind = PanelRequest::Kind::kChooseFolder, .title = "Import folder", .start_folder = dir};
  panels.Open(&window, folder, [&](std::optional<std::string> p) { answers.push_back(p); });
  ASSERT_NE(panels.dialog(), nullptr);
  EXPECT_EQ(panels.dialog()->fileMode(), QFileDialog::Directory);
  panels.Open(&window, folder, [&](std::optional<std::string> p) { answers.push_back(p); });
  // The first request has to be answered during the second Open, as no events are processed in
  // between.
  ASSERT_EQ(answers.size(), 1u);
  // By now dialog() is the second request's dialog, so rejecting it delivers the second empty
  // answer.
  panels.dialog()->reject();
  TurnUntil([&] { return answers.size() == 2; });
  EXPECT_EQ(answers, (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt}));
}

// Preset name and start folder: the save panel opens in the folder with the name filled in.
TEST(PanelsTest, SavePanelStartsWithThePresetName) {
  vn::testing::TempDir tmp{"panels-preset"};
  DialogPanels panels;
  std::optional<std::optional<std::string>> got;
  PanelRequest req{.kind = PanelRequest::Kind::kSaveFile,
                   .title = "New KeePass Database",
                   .preset_name = "Passwords.kdbx",
                   .start_folder = tmp.path(),
                   .can_create_folders = true};
  panels.Open(nullptr, req, [&](std::optional<std::string> p) { got = p; });
  ASSERT_NE(panels.dialog(), nullptr);
  EXPECT_EQ(panels.dialog()->findChild<QLineEdit*>("fileNameEdit")->text(), "Passwords.kdbx");
  EXPECT_FALSE(panels.dialog()->testOption(QFileDialog::ReadOnly)) << "folders can be made";
  // Accepted with nothing typed, so the path can come only from the preset name and the start
  // folder.
  QMetaObject::invokeMethod(panels.dialog(), "accept", Qt::DirectConnection);
  TurnUntil([&] { return got.has_value(); });
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, std::optional<std::string>(tmp / "Passwords.kdbx"));
}

}  // namespace
}  // namespace vn::app
