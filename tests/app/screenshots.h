// Pictures of widgets for review: <build>/app-screenshots/<test>/<name>.png. A picture saved is a
// picture checked: the tree it shows has no layout finding (brand/layout_check.h) and the picture
// is not blank. A window that the user can make smaller is checked (and pictured, as <name>-min)
// at its minimum size too. The offscreen test programs run on a 1366 × 768 screen (UseLaptopScreen).
// With VANTREL_SNAPSHOT_DUMP=1 each picture gets <name>.txt beside it: the widget tree
// (brand/tree_dump.h), then the layout check's findings.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLayout>
#include <QString>
#include <QWidget>

#include "brand/layout_check.h"
#include "brand/tree_dump.h"

namespace vn::app::testing {

// The offscreen platform with one screen of 1366 × 768, the smallest common laptop screen. Call
// before the QApplication is made.
#ifdef VN_TESTDATA
inline void UseLaptopScreen() {
  qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + VN_TESTDATA "/app/screen-1366x768.json");
}
#endif

// Counts the layout requests delivered while it lives.
class LayoutRequestCounter final : public QObject {
 public:
  LayoutRequestCounter() { QCoreApplication::instance()->installEventFilter(this); }
  ~LayoutRequestCounter() override { QCoreApplication::instance()->removeEventFilter(this); }
  int count() const { return count_; }
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::LayoutRequest) ++count_;
    return false;
  }

 private:
  int count_ = 0;
};

// Lets pending layout and resize work run, so geometries are final. The last turn of events may
// change a view (an answer of a service arrives, a busy button's title comes back) and post a
// layout request for it, which Qt delivers only on the next turn: the requests are delivered
// until none is left (each laid-out widget asks its parent in turn), so the check never sees a
// layout that is merely still queued.
inline void SettleLayout(QWidget& w) {
  for (int i = 0; i < 3; i++) {
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    if (w.layout() != nullptr) w.layout()->activate();
    QApplication::processEvents();
  }
  for (int pass = 0; pass < 64; pass++) {
    LayoutRequestCounter delivered;
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    if (w.layout() != nullptr) w.layout()->activate();
    if (delivered.count() == 0) break;
  }
}

// Whether the picture holds more than one colour.
inline bool Blank(const QImage& img) {
  if (img.isNull() || img.width() == 0 || img.height() == 0) return true;
  const QRgb first = img.pixel(0, 0);
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (img.pixel(x, y) != first) return false;
  return true;
}

// Checks the widget's tree as it is now; the findings go to the test's failure message.
inline void ExpectNoLayoutFindings(const QWidget& w, const QString& what) {
  const std::vector<LayoutFinding> found = LayoutFindings(&w);
  EXPECT_TRUE(found.empty()) << what.toStdString() << ":\n" << Describe(found);
}

// The smallest size a window can be given: its minimum size, or its layout's, and the height its
// contents need at that width.
inline QSize MinimumWindowSize(const QWidget& w) {
  QSize min = w.minimumSize().expandedTo(w.minimumSizeHint());
  if (w.hasHeightForWidth()) min.setHeight(std::max(min.height(), w.heightForWidth(min.width())));
  return min.expandedTo(QSize(1, 1)).boundedTo(w.maximumSize());
}

inline QImage SaveOne(QWidget& w, const QString& dir, const QString& name) {
  SettleLayout(w);
  // Grabbing lays out a tree that was never shown, so the check sees what the picture shows.
  QImage img = w.grab().toImage();
  ExpectNoLayoutFindings(w, name);
  EXPECT_FALSE(Blank(img)) << name.toStdString() << " is blank";
  EXPECT_TRUE(img.save(dir + "/" + name + ".png")) << (dir + "/" + name).toStdString();
  if (qgetenv("VANTREL_SNAPSHOT_DUMP") == "1") {
    const std::vector<LayoutFinding> found = LayoutFindings(&w);
    const std::string text =
        DumpTree(&w) + "\nlayout findings: " + (found.empty() ? std::string("none\n") : "\n" + Describe(found));
    QFile f(dir + "/" + name + ".txt");
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(text.data(), static_cast<qint64>(text.size()));
  }
  return img;
}

// Checks the widget, grabs it and saves the picture under the running test's name; returns it.
inline QImage SaveScreenshot(QWidget& w, const QString& name) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  QString dir = QString(VN_BINDIR) + "/app-screenshots/" + info->test_suite_name() + "." + info->name();
  QDir().mkpath(dir);
  QImage img = SaveOne(w, dir, name);
  // A window the user can resize (not a menu or popup, whose size is its content's).
  const Qt::WindowType type = w.windowType();
  if (w.isWindow() && (type == Qt::Window || type == Qt::Dialog) && w.minimumSize() != w.maximumSize()) {
    const QSize now = w.size(), min = MinimumWindowSize(w);
    if (min != now && min.width() <= now.width() && min.height() <= now.height()) {
      w.resize(min);
      SaveOne(w, dir, name + "-min");
      w.resize(now);
      SettleLayout(w);
    }
  }
  return img;
}

// How many pixels are close to the colour.
inline int CountNear(const QImage& img, QColor c, int tolerance = 40) {
  int n = 0;
  for (int y = 0; y < img.height(); ++y) {
    for (int x = 0; x < img.width(); ++x) {
      QColor p = img.pixelColor(x, y);
      if (std::abs(p.red() - c.red()) + std::abs(p.green() - c.green()) + std::abs(p.blue() - c.blue()) <= tolerance)
        ++n;
    }
  }
  return n;
}

}  // namespace vn::app::testing
