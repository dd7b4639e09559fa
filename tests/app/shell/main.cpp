// Views are tested on the offscreen platform: real widgets, drawn without a display.
#include <gtest/gtest.h>

#include <QApplication>

#include "app/screenshots.h"
#include "appinfo/app_info.h"

int main(int argc, char** argv) {
  vn::app::IgnoreBrokenPipe();
  vn::app::testing::UseLaptopScreen();  // offscreen, one 1366 × 768 screen
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
