// The test program's entry: like the application, it ignores SIGPIPE before any child starts.
#include <gtest/gtest.h>

#include "appinfo/app_info.h"

int main(int argc, char** argv) {
  vn::app::IgnoreBrokenPipe();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
