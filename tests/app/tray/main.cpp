// The tray's tests: a QCoreApplication inside run-tray.sh's session (X server, bus, keyring).
// The test process is a child subreaper, so a service program that the application starts and
// leaves running becomes our child and is seen.
#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <QCoreApplication>

#include "appinfo/app_info.h"

int main(int argc, char** argv) {
  vn::app::IgnoreBrokenPipe();
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
