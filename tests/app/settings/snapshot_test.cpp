#include "settings/snapshot.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QFile>
#include <QLabel>
#include <QVBoxLayout>
#include <filesystem>

#include "app/settings/kit.h"
#include "brand/tree_dump.h"
#include "model/app_model.h"
#include "runtime/main_executor.h"
#include "support/temp_dir.h"
#include "ui/deletes_alert.h"

namespace vn::app {
namespace {

const QString kSentence =
    "Vantrel keeps your bookmarks in sync between Safari and your other browsers, end-to-end encrypted.";

std::unique_ptr<QWidget> WrappedColumn(int labels) {
  auto w = std::make_unique<QWidget>();
  auto* col = new QVBoxLayout(w.get());
  for (int i = 0; i < labels; i++) {
    auto* l = new QLabel(QString::number(i) + ". " + kSentence, w.get());
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    col->addWidget(l);
  }
  w->setFixedWidth(560);
  return w;
}

// A fixed size is the picture's size, at a ratio of 1.
TEST(SnapshotTest, AFixedSizeIsThePicturesSize) {
  QWidget w;
  w.setFixedSize(560, 900);
  auto* l = new QLabel("Fixed", &w);
  l->move(20, 20);
  const QImage img = testing::RenderChecked(w, "fixed");
  EXPECT_EQ(img.size(), QSize(560, 900));
  EXPECT_EQ(img.devicePixelRatio(), 1.0);
}

// A column of wrapped labels gets the height its text needs at its width, not adjustSize()'s,
// which cuts it.
TEST(SnapshotTest, AWrappedColumnGetsItsHeightForWidth) {
  std::unique_ptr<QWidget> w = WrappedColumn(30);
  const int need = w->heightForWidth(560);
  const QImage img = testing::RenderChecked(*w, "wrapped-column");
  EXPECT_EQ(img.size(), QSize(560, need));
  EXPECT_EQ(Snapshot::FittingSize(*w), QSize(560, need));
  std::unique_ptr<QWidget> adjusted = WrappedColumn(30);
  adjusted->adjustSize();
  EXPECT_LT(adjusted->height(), need) << "adjustSize() would have cut the picture";
}

// Every failure is a missing file and nothing else: an empty widget, an unwritable place.
TEST(SnapshotTest, NoPictureNoFile) {
  vn::testing::TempDir tmp{"snapshot"};
  QWidget empty;
  empty.setFixedSize(0, 0);
  Snapshot::Render(empty, tmp / "empty.png", Duration::zero());
  EXPECT_FALSE(std::filesystem::exists(tmp / "empty.png"));

  QWidget w;
  w.setFixedSize(100, 50);
  new QLabel("x", &w);
  Snapshot::Render(w, tmp / "no-such-folder/x.png", Duration::zero());
  EXPECT_FALSE(std::filesystem::exists(tmp / "no-such-folder"));
  std::filesystem::create_directories(tmp / "taken.png");  // a folder where the file would go
  Snapshot::Render(w, tmp / "taken.png", Duration::zero());
  EXPECT_TRUE(std::filesystem::is_directory(tmp / "taken.png"));
  EXPECT_EQ(tmp.List(), (std::vector<std::string>{"taken.png"}));
}

// The settle time runs the event loop: work the view queued lands before the capture.
TEST(SnapshotTest, TheSettleTimeLetsQueuedWorkLand) {
  vn::testing::TempDir tmp{"snapshot-settle"};
  QWidget w;
  w.setFixedSize(200, 40);
  auto* l = new QLabel("before", &w);
  l->setGeometry(0, 0, 200, 40);
  MainExecutor::Shared()->Post([l] { l->setText("after"); });
  Snapshot::Render(w, tmp / "settled.png", std::chrono::milliseconds(20));
  EXPECT_EQ(l->text(), "after");
  EXPECT_TRUE(std::filesystem::exists(tmp / "settled.png"));
}

// In a cancelled task the capture still happens; a view gone meanwhile writes nothing.
TEST(SnapshotTest, RenderAsyncInACancelledTaskStillWrites) {
  vn::testing::TempDir tmp{"snapshot-async"};
  MainExecutor& exec = *MainExecutor::Shared();
  FakeScheduler scheduler(exec);
  QWidget w;
  w.setFixedSize(300, 80);
  new QLabel("Rendered in a task", &w);
  TaskHandle h = Spawn(exec, Snapshot::RenderAsync(&w, tmp / "async.png", std::chrono::seconds(5), scheduler));
  exec.RunPending();
  EXPECT_FALSE(std::filesystem::exists(tmp / "async.png"));
  h.Cancel();
  exec.RunPending();
  const QImage img(QString::fromStdString(tmp / "async.png"));
  EXPECT_EQ(img.size(), QSize(300, 80));
  EXPECT_FALSE(testing::Blank(img));

  auto gone = std::make_unique<QWidget>();
  gone->setFixedSize(100, 40);
  Spawn(exec, Snapshot::RenderAsync(gone.get(), tmp / "gone.png", std::chrono::seconds(1), scheduler));
  exec.RunPending();
  gone.reset();
  scheduler.Advance(std::chrono::seconds(1));
  EXPECT_FALSE(std::filesystem::exists(tmp / "gone.png"));
  EXPECT_EQ(scheduler.pending(), 0u);
}

// The deletions alert, built and never run, captured whole.
TEST(SnapshotTest, TheDeletionsAlertCapturesNonBlank) {
  vn::testing::TempDir tmp{"snapshot-alert"};
  std::unique_ptr<QMessageBox> box = MakeDeletesAlert(AppModel::DeletesAlert(194, true, false));
  const std::string path = testing::ScreenshotDir().toStdString() + "/deletes-alert.png";
  Snapshot::CaptureAlert(*box, path);
  const QImage img(QString::fromStdString(path));
  ASSERT_FALSE(img.isNull());
  EXPECT_FALSE(testing::Blank(img));
  EXPECT_EQ(img.size(), box->size());
  EXPECT_FALSE(box->isVisible()) << "never left shown";
  testing::ExpectNoLayoutFindings(*box, "deletes-alert");
}

// In development builds VANTREL_SNAPSHOT_DUMP=1 writes the tree and the findings beside each
// picture.
TEST(SnapshotTest, DumpModeWritesTheTreeBesideThePicture) {
  vn::testing::TempDir tmp{"snapshot-dump"};
  QWidget w;
  w.setObjectName("pane");
  w.setFixedSize(200, 40);
  auto* l = new QLabel("A label squeezed into too little room", &w);
  l->setObjectName("squeezed");
  l->setGeometry(0, 0, 60, 20);
  ::setenv("VANTREL_SNAPSHOT_DUMP", "1", 1);
  Snapshot::Render(w, tmp / "pane.png", Duration::zero());
  ::unsetenv("VANTREL_SNAPSHOT_DUMP");
  QFile f(QString::fromStdString(tmp / "pane.txt"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QString text = f.readAll();
  EXPECT_TRUE(text.startsWith("QWidget#pane\n  QLabel#squeezed \"A label squeezed into too little room\"\n"))
      << text.toStdString();
  EXPECT_TRUE(text.contains("layout findings: \nlabel needs room: QWidget#pane/QLabel#squeezed")) << text.toStdString();
  Snapshot::Render(w, tmp / "again.png", Duration::zero());
  EXPECT_FALSE(std::filesystem::exists(tmp / "again.txt")) << "only when asked";
}

// Data of any shape: a label of 1 MB, U+0000 and bytes that are not UTF-8, a tree 20 levels deep.
// The picture is written, the check still answers, every dump line stays one line.
TEST(SnapshotTest, BadInputStillRenders) {
  vn::testing::TempDir tmp{"snapshot-bad"};
  QWidget w;
  w.setFixedSize(400, 300);
  (new QLabel(QString(1 << 20, QChar('x')), &w))->setGeometry(0, 0, 400, 20);
  (new QLabel(QString::fromUtf8(QByteArray("a\0b\xff\n c", 7)), &w))->setGeometry(0, 30, 400, 40);
  QWidget* deep = &w;
  for (int i = 0; i < 20; i++) {
    deep = new QWidget(deep);
    deep->setGeometry(0, i == 0 ? 80 : 5, 300, 200);
  }
  new QLabel("deep", deep);
  Snapshot::Render(w, tmp / "bad.png", Duration::zero());
  EXPECT_FALSE(QImage(QString::fromStdString(tmp / "bad.png")).isNull());
  EXPECT_FALSE(LayoutFindings(&w).empty()) << "1 MB of text does not fit";
  const std::string dump = DumpTree(&w);
  EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), 1 + 2 + 20 + 1);
}

}  // namespace
}  // namespace vn::app
