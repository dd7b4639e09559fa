/*
 * Checks that the process runs on a display, session bus and home folder of its own, and that
 * windows and the clipboard work there. The first test looks at the surroundings: platform, bus
 * names, HOME and the runtime folder. The second sends text through the clipboard, then shows a
 * window, waits until it is exposed and has SaveScreenshot check and picture it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QPalette>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include "app/screenshots.h"

namespace vn::app {
namespace {

// Turns the event loop for the whole of `ms`, whatever happens meanwhile; it waits for time, not
// for a condition.
void Settle(int ms = 100) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

TEST(SessionTest, RunsOnItsOwnDisplayBusAndFolders) {
  EXPECT_EQ(QGuiApplication::platformName(), "xcb");
  QDBusConnection bus = QDBusConnection::sessionBus();
  ASSERT_TRUE(bus.isConnected());
  // A private bus: nobody but the bus itself and us is on it.
  QStringList names = bus.interface()->registeredServiceNames().value();
  for (const QString& n : names) EXPECT_TRUE(n.startsWith(':') || n == "org.freedesktop.DBus") << n.toStdString();
  const std::string home = qEnvironmentVariable("HOME").toStdString();
  EXPECT_NE(home.find("/vn-session-"), std::string::npos) << home;
  struct stat st {};
  ASSERT_EQ(::stat(qgetenv("XDG_RUNTIME_DIR").constData(), &st), 0);
  // The mask drops the file type bits from st_mode, so 040700 for a folder compares as 0700.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(SessionTest, ClipboardRoundTripAndAShownWindow) {
  QClipboard* cb = QGuiApplication::clipboard();
  cb->setText("vantrel clipboard check");
  Settle();
  EXPECT_EQ(cb->text(), "vantrel clipboard check");
  cb->clear();
  Settle();
  EXPECT_TRUE(cb->text().isEmpty());

  // A window in one colour with a line of text on it (a picture of one colour only counts as
  // blank), drawn by the X server.
  const QColor colour(31, 95, 214);
  QWidget w;
  w.setWindowTitle("Vantrel session check");
  w.setAutoFillBackground(true);
  QPalette p = w.palette();
  p.setColor(QPalette::Window, colour);
  p.setColor(QPalette::WindowText, Qt::white);
  w.setPalette(p);
  auto* layout = new QVBoxLayout(&w);
  layout->addWidget(new QLabel("Vantrel session check"));
  w.resize(200, 100);
  w.show();
  QElapsedTimer waited;
  waited.start();
  // The handle is null until the native window exists, and exposure arrives as an event, so the
  // loop must keep turning; after 60 s the assertion below fails.
  while (!(w.windowHandle() && w.windowHandle()->isExposed()) && waited.elapsed() < 60000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  ASSERT_TRUE(w.windowHandle() && w.windowHandle()->isExposed());
  EXPECT_TRUE(w.isVisible());
  QImage img = testing::SaveScreenshot(w, "window-xvfb");
  // CountNear sums the three channel differences, so a pixel off by 10, 15 and 15 still counts at
  // the default tolerance of 40.
  EXPECT_GT(testing::CountNear(img, colour), 20);
}

}  // namespace
}  // namespace vn::app
