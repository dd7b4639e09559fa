// Runs inside run-session.sh: a real X server and a private session bus, for the clipboard.
#include <gtest/gtest.h>

#include <QApplication>

#include "appinfo/app_info.h"

int main(int argc, char** argv) {
  vn::app::IgnoreBrokenPipe();
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
