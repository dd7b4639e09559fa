// The first-run tests: outside a desktop session the program needs no display (each test runs
// itself again inside a session runner); inside one it is an application on the session's X
// server that lives in the tray, so closing its last window does not end it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QCoreApplication>
#include <memory>

#include "app/firstrun/firstrun.h"
#include "appinfo/app_info.h"

int main(int argc, char** argv) {
  vn::app::IgnoreBrokenPipe();
  std::unique_ptr<QCoreApplication> app;
  if (::getenv(vn::app::kFirstRunSessionVar) != nullptr) {
    auto* gui = new QApplication(argc, argv);
    QApplication::setApplicationName("Vantrel");
    QApplication::setQuitOnLastWindowClosed(false);
    app.reset(gui);
  } else {
    app = std::make_unique<QCoreApplication>(argc, argv);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
