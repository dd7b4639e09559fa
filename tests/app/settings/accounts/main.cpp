// The account screens on the offscreen platform, one 1366 × 768 screen, in snapshot mode: the
// views over a service answered step by step, and the settings window over the real
// vantrel-passwords in its demo mode.
#include <gtest/gtest.h>

#include <QApplication>

#include "app/screenshots.h"
#include "appinfo/app_info.h"
#include "runtime/main_executor.h"
#include "settings/snapshot.h"

int main(int argc, char** argv) {
  vn::app::IgnoreBrokenPipe();
  vn::app::testing::UseLaptopScreen();
  QApplication app(argc, argv);
  vn::app::Snapshot::UseSnapshotStyle();
  vn::app::MainExecutor::Shared();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
