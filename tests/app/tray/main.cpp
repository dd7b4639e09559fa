// The tray's tests: a QCoreApplication inside run-tray.sh's session (X server, bus, keyring).
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "appinfo/app_info.h"

int main(int argc, char** argv) {
  vn::app::IgnoreBrokenPipe();
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
