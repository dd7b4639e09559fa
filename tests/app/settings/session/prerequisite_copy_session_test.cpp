#include <gtest/gtest.h>

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMimeData>

#include "app/settings/recording_opener.h"
#include "model/passwords_model.h"
#include "runtime/main_executor.h"
#include "settings/prerequisite_note.h"
#include "settings/workspace.h"

namespace vn::app {
namespace {

using testing::RecordingOpener;

template <class Pred>
bool CopyUntil(Pred done) {
  // A clipboard that never changes fails the test after 30 seconds instead of hanging it.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done() && std::chrono::steady_clock::now() < end) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  return done();
}

// "Copy Command" of the missing Bitwarden client puts exactly the install command on the real
// clipboard, and the button reads "Copied" until a new note is made.
TEST(PrerequisiteNoteSessionTest, CopyCommandCopiesExactlyTheCommand) {
  PasswordsModel model(
      PasswordsModel::Deps{.exec = MainExecutor::Shared(), .paused = [] { return false; }, .locale = "en_US"});
  DesktopWorkspace ws(std::make_shared<RecordingOpener>(), QDBusConnection::sessionBus());
  QClipboard* c = QGuiApplication::clipboard();
  // Other text goes in first, so the wait below can't be met by a command left there by an earlier
  // test.
  c->setText("something else");
  {
    PrerequisiteNote note(Prerequisite::kBitwardenCLI, model, ws, *MainExecutor::Shared());
    ASSERT_NE(note.copy_button(), nullptr);
    EXPECT_EQ(note.copy_button()->text(), "Copy Command");
    note.copy_button()->click();
    ASSERT_TRUE(CopyUntil([&] { return c->text() == "npm install -g @bitwarden/cli"; })) << c->text().toStdString();
    const QMimeData* data = c->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_FALSE(data->hasHtml());
    EXPECT_EQ(note.copy_button()->text(), "Copied");
    note.Refresh();
    EXPECT_EQ(note.copy_button()->text(), "Copied") << "a redraw keeps it";
  }
  // The first note is gone by now, so "Copied" would show here only if that state lived outside
  // the note, in the model or workspace both share.
  PrerequisiteNote rebuilt(Prerequisite::kBitwardenCLI, model, ws, *MainExecutor::Shared());
  EXPECT_EQ(rebuilt.copy_button()->text(), "Copy Command");
}

}  // namespace
}  // namespace vn::app
