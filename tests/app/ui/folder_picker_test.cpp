/*
 * Exercises how the application gets at Safari's folder: working out where it should be, asking
 * for it in a file dialog and judging what was chosen. ChooseSafariFolder is awaited on
 * MainExecutor while the dialog answers through Qt's event loop, so the first test turns both by
 * hand until a FolderCheck arrives. The folder given to SafariFolderPicker sets where its dialog
 * starts. The path helpers and CheckChosenFolder are also tried on their own, without a dialog.
 */
#include "ui/folder_picker.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <filesystem>
#include <fstream>

#include "app/screenshots.h"
#include "runtime/main_executor.h"
#include "support/temp_dir.h"

namespace vn::app {
namespace {

// The dialog's texts, its answer through the event loop, and the check of what was chosen.
TEST(FolderPickerTest, ChoosesAndChecks) {
  vn::testing::TempDir tmp{"picker"};
  std::filesystem::create_directories(tmp / "Library/Safari");
  // A single byte passes for the bookmarks here, so the check does not parse the file's contents.
  std::ofstream(tmp / "Library/Safari/Bookmarks.plist") << "x";
  auto picker = std::make_shared<SafariFolderPicker>(tmp / "Library/Safari");
  std::optional<FolderCheck> got;
  // The lambda captures nothing and takes what it needs as parameters: those are kept in the
  // coroutine's frame, whereas captures would stay in the lambda object.
  auto task = [](std::shared_ptr<FolderPicker> p, std::optional<FolderCheck>* out) -> Async<void> {
    auto choose = ChooseSafariFolder(std::move(p));
    out->emplace(co_await choose);
  };
  Spawn(*MainExecutor::Shared(), task(picker, &got));
  for (int i = 0; i < 20 && picker->dialog() == nullptr; i++) MainExecutor::Shared()->RunPending();
  QFileDialog* d = picker->dialog();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->windowTitle(), "Safari's folder");
  EXPECT_EQ(d->labelText(QFileDialog::Accept), "Allow Access");
  EXPECT_EQ(d->fileMode(), QFileDialog::Directory);
  ASSERT_NE(d->findChild<QLabel*>("message"), nullptr);
  EXPECT_EQ(d->findChild<QLabel*>("message")->text().toStdString(), SafariFolderPicker::kMessage);
  d->resize(700, 450);
  testing::SaveScreenshot(*d, "safari-folder");
  // The expected folder is already selected: Allow Access takes it.
  QMetaObject::invokeMethod(d, "accept", Qt::DirectConnection);
  // Two queues have to move: Qt delivers the dialog's answer and the executor resumes the
  // coroutine. The bound of 50 turns makes a lost answer fail the test instead of hanging it.
  for (int i = 0; i < 50 && !got; i++) {
    QCoreApplication::processEvents();
    MainExecutor::Shared()->RunPending();
  }
  ASSERT_TRUE(got);
  EXPECT_EQ(got->kind, FolderCheck::Case::kOk);
  EXPECT_EQ(got->folder, tmp / "Library/Safari");

  // The wait below runs while `got` is empty, so the first answer has to go or the loop would stop
  // at once.
  got.reset();
  Spawn(*MainExecutor::Shared(), task(picker, &got));
  for (int i = 0; i < 20 && picker->dialog() == nullptr; i++) MainExecutor::Shared()->RunPending();
  ASSERT_NE(picker->dialog(), nullptr);
  picker->dialog()->reject();
  for (int i = 0; i < 50 && !got; i++) {
    QCoreApplication::processEvents();
    MainExecutor::Shared()->RunPending();
  }
  ASSERT_TRUE(got);
  EXPECT_EQ(got->kind, FolderCheck::Case::kCancelled);
}

// The dialog opens beside the folder the application expects, with that folder selected, as its
// message says; without that folder, in the home folder.
TEST(FolderPickerTest, OpensAtTheExpectedFolderSelected) {
  vn::testing::TempDir tmp{"picker"};
  std::filesystem::create_directories(tmp / "app-home/Safari");
  SafariFolderPicker picker(tmp / "app-home/Safari");
  picker.Pick([](std::optional<std::string>) {});
  QFileDialog* d = picker.dialog();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->directory().absolutePath().toStdString(), tmp / "app-home");
  EXPECT_EQ(d->selectedFiles(), QStringList{QString::fromStdString(tmp / "app-home/Safari")});
  d->reject();

  // Neither `nowhere` nor `nowhere/Safari` exists, so there is no parent folder to open in either.
  SafariFolderPicker missing(tmp / "nowhere/Safari");
  missing.Pick([](std::optional<std::string>) {});
  ASSERT_NE(missing.dialog(), nullptr);
  EXPECT_EQ(missing.dialog()->directory().absolutePath(), QDir::homePath());
  missing.dialog()->reject();
}

TEST(SafariFolderTest, TheExpectedFolderAndTheWrongFolderMessage) {
  const std::string home = "/home/ann";
  EXPECT_EQ(ExpectedSafariFolder({{"VANTREL_SAFARI", "/work/app-home/Safari"}}, false, home), "/work/app-home/Safari");
  EXPECT_EQ(ExpectedSafariFolder({{"VANTREL_SAFARI", "/work/app-home/Safari"}}, true, home), "/home/ann/Library/Safari")
      << "a distributed build reads no VANTREL_ variable";
  // A variable set to an empty string counts as not set.
  EXPECT_EQ(ExpectedSafariFolder({{"VANTREL_SAFARI", ""}}, false, home), "/home/ann/Library/Safari");
  EXPECT_EQ(ExpectedSafariFolder({}, false, home), "/home/ann/Library/Safari");

  struct Row {
    std::string path, home, want;
  };
  // The home folder must match whole path components: /home/ann is a textual prefix of /home/anna
  // yet leaves it alone. A trailing slash on the home makes no difference, and a home of "/" or ""
  // abbreviates nothing.
  const Row rows[] = {
      {"/home/ann/Library/Safari", "/home/ann", "~/Library/Safari"},
      {"/home/ann/Library/Safari", "/home/ann/", "~/Library/Safari"},
      {"/home/ann", "/home/ann", "~"},
      {"/home/anna/Library/Safari", "/home/ann", "/home/anna/Library/Safari"},
      {"/work/app-home/Safari", "/home/ann", "/work/app-home/Safari"},
      {"/home/ann/x", "/", "/home/ann/x"},
      {"/home/ann/x", "", "/home/ann/x"},
  };
  for (const Row& r : rows) EXPECT_EQ(AbbreviateHome(r.path, r.home), r.want) << r.path << " in " << r.home;

  vn::testing::TempDir tmp{"picker"};
  std::filesystem::create_directories(tmp / "empty");
  const FolderCheck wrong = CheckChosenFolder(tmp / "empty", "/work/app-home/Safari");
  EXPECT_EQ(wrong.kind, FolderCheck::Case::kWrongFolder);
  EXPECT_EQ(wrong.message,
            "That folder doesn't contain Safari's bookmarks. Choose the “Safari” folder inside your Library folder "
            "(/work/app-home/Safari).");
}

}  // namespace
}  // namespace vn::app
