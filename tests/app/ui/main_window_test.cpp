#include "ui/main_window.h"

#include <gtest/gtest.h>

#include "app/screenshots.h"

namespace vn::app {
namespace {

TEST(MainWindowTest, DrawsOffscreenWithTheBrandTitle) {
  MainWindow w;
  w.show();
  QImage img = testing::SaveScreenshot(w, "main-window");
  ASSERT_FALSE(img.isNull());
  EXPECT_EQ(img.size(), w.size() * img.devicePixelRatio());
  EXPECT_EQ(w.windowTitle(), "Vantrel");
  // The title is drawn in the brand colour.
  EXPECT_GT(testing::CountNear(img, QColor(kBrandRed, kBrandGreen, kBrandBlue)), 20);
}

}  // namespace
}  // namespace vn::app
