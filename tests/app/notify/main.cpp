// Runs inside run-bus.sh: a private session bus, no display.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "appinfo/app_info.h"

int main(int argc, char** argv) {
  vn::app::IgnoreBrokenPipe();
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
