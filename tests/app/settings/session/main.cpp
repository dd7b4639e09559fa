// The pane kit's desktop actions on a private session bus and an X server (the session runner):
// the clipboard, and a session bus without a file manager.
#include <gtest/gtest.h>

#include <QApplication>

#include "appinfo/app_info.h"

int main(int argc, char** argv) {
  vn::app::IgnoreBrokenPipe();
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
