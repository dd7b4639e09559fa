// The setup flow's tests: the pure recovery text, the model over a scripted core, pictures read
// back, and the views on the offscreen platform. Nothing here reaches the keyring or a display.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>

#include "app/screenshots.h"
#include "appinfo/app_info.h"

int main(int argc, char** argv) {
  vn::app::IgnoreBrokenPipe();
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vantrel-test-bus", 1);
  vn::app::testing::UseLaptopScreen();  // offscreen, one 1366 × 768 screen
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
