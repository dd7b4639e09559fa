// Pictures of widgets for review: <build>/app-screenshots/<test>/<name>.png.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QString>
#include <QWidget>

namespace vn::app::testing {

// Grabs the widget and saves the picture under the running test's name; returns it.
inline QImage SaveScreenshot(QWidget& w, const QString& name) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  QString dir = QString(VN_BINDIR) + "/app-screenshots/" + info->test_suite_name() + "." + info->name();
  QDir().mkpath(dir);
  QImage img = w.grab().toImage();
  EXPECT_TRUE(img.save(dir + "/" + name + ".png")) << (dir + "/" + name).toStdString();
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
