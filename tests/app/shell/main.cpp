// Views are tested on the offscreen platform: real widgets, drawn without a display.
#include <gtest/gtest.h>

#include <QApplication>

#include "appinfo/app_info.h"

int main(int argc, char** argv) {
  vn::app::IgnoreBrokenPipe();
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
