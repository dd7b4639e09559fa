// The app model's tests run under a QCoreApplication with no session bus: nothing here may reach
// the keyring (the keyring's own tests run in a session of their own, tests/app/keychain).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoreApplication>

#include "appinfo/app_info.h"

int main(int argc, char** argv) {
  vn::app::IgnoreBrokenPipe();
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vantrel-test-bus", 1);
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
