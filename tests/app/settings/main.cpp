// The pane kit on the offscreen platform, one 1366 × 768 screen, in snapshot mode (Fusion, its
// light palette, DejaVu Sans, en_US), so pictures and dumps compare with their goldens.
#include <gtest/gtest.h>

#include <QApplication>

#include "app/screenshots.h"
#include "appinfo/app_info.h"
#include "runtime/main_executor.h"
#include "settings/snapshot.h"

// Fontconfig keeps some of the pattern sets Qt's font fallback asks of it until the process ends
// and never frees them; the leak checker is told to pass over what only fontconfig allocated.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

int main(int argc, char** argv) {
  vn::app::IgnoreBrokenPipe();
  vn::app::testing::UseLaptopScreen();
  QApplication app(argc, argv);
  vn::app::Snapshot::UseSnapshotStyle();
  vn::app::MainExecutor::Shared();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
