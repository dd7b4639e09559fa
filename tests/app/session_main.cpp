// The main of the application's end-to-end test programs: a QApplication on run-tray.sh's X server
// and session bus. The application lives in the tray, so closing its last window does not end the
// process.
#include <gtest/gtest.h>

#include <QApplication>

#include "appinfo/app_info.h"

int main(int argc, char** argv) {
  vn::app::IgnoreBrokenPipe();
  QApplication app(argc, argv);
  QApplication::setApplicationName("Vantrel");
  QApplication::setQuitOnLastWindowClosed(false);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
