// The harness tests: their own logic on the offscreen platform, and the real vantrel-app run as
// a child. The test process is a child subreaper, so a vantrel-core that a run leaves running
// becomes our child and is seen.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/prctl.h>

#include <QApplication>

#include "appinfo/app_info.h"

int main(int argc, char** argv) {
  vn::app::IgnoreBrokenPipe();
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vantrel-test-bus", 1);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
