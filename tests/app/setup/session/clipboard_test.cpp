// The concealed copy on a real X clipboard, with a fake clock; "another program" is a second
// process (xclip is not installed: a copy of this program in its helper mode).
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <chrono>
#include <thread>

#include "runtime/main_executor.h"
#include "runtime/scheduler.h"
#include "setupui/concealed_copy.h"

namespace vn::app {
namespace {

void Pump(std::chrono::milliseconds d = std::chrono::milliseconds(200)) {
  const auto end = std::chrono::steady_clock::now() + d;
  while (std::chrono::steady_clock::now() < end) {
    MainExecutor::Shared()->RunPending();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
}

std::string ClipboardText() { return QGuiApplication::clipboard()->text().toStdString(); }

class ClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QGuiApplication::clipboard()->clear();
    Pump();
  }
  FakeScheduler clock{*MainExecutor::Shared()};
  ConcealedCopy copy{clock, *MainExecutor::Shared()};
  void Advance(std::chrono::seconds s) {
    clock.Advance(s);
    Pump();
  }
};

TEST_F(ClipboardTest, ClearedAfterAMinuteWithTheSecretMarker) {
  copy.Copy("abandon ability able");
  Pump();
  const QMimeData* md = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(md, nullptr);
  EXPECT_EQ(md->text().toStdString(), "abandon ability able");
  EXPECT_EQ(md->data(ConcealedCopy::kHintType).toStdString(), "secret");
  Advance(std::chrono::seconds(59));
  EXPECT_EQ(ClipboardText(), "abandon ability able");
  Advance(std::chrono::seconds(1));
  EXPECT_EQ(ClipboardText(), "");
}

TEST_F(ClipboardTest, OnlyTheLastCopysTimerClears) {
  copy.Copy("first");
  Pump();
  Advance(std::chrono::seconds(30));
  copy.Copy("second");
  Pump();
  Advance(std::chrono::seconds(30));  // the first copy's minute: the second stays
  EXPECT_EQ(ClipboardText(), "second");
  Advance(std::chrono::seconds(30));
  EXPECT_EQ(ClipboardText(), "");
}

TEST_F(ClipboardTest, AnotherProgramsCopyStays) {
  copy.Copy("secret words");
  Pump();
  // Another X client takes the clipboard with its own text and keeps it for a while.
  QProcess other;
  other.start(QCoreApplication::applicationFilePath(),
              {"--gtest_filter=ClipboardHelper.*", "--gtest_also_run_disabled_tests"});
  ASSERT_TRUE(other.waitForStarted());
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (ClipboardText() != "from another program" && std::chrono::steady_clock::now() < end)
    Pump(std::chrono::milliseconds(50));
  ASSERT_EQ(ClipboardText(), "from another program");
  Advance(std::chrono::seconds(61));
  EXPECT_EQ(ClipboardText(), "from another program");
  other.kill();
  other.waitForFinished();
}

// The other program of the test above: copies and holds the clipboard for a few seconds.
TEST(ClipboardHelper, DISABLED_CopyAndHold) {
  QGuiApplication::clipboard()->setText("from another program");
  Pump(std::chrono::seconds(8));
}

}  // namespace
}  // namespace vn::app
