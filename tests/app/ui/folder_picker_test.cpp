#include "ui/folder_picker.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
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
  std::ofstream(tmp / "Library/Safari/Bookmarks.plist") << "x";
  auto picker = std::make_shared<SafariFolderPicker>();
  std::optional<FolderCheck> got;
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
  d->setDirectory(QString::fromStdString(tmp / "Library"));
  d->selectFile(QString::fromStdString(tmp / "Library"));
  QMetaObject::invokeMethod(d, "accept", Qt::DirectConnection);
  for (int i = 0; i < 50 && !got; i++) {
    QCoreApplication::processEvents();
    MainExecutor::Shared()->RunPending();
  }
  ASSERT_TRUE(got);
  EXPECT_EQ(got->kind, FolderCheck::Case::kOk);
  EXPECT_EQ(got->folder, tmp / "Library/Safari");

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

}  // namespace
}  // namespace vn::app
