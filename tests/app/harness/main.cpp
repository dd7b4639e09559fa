// The harness tests start the real vantrel-app. The test process is a child subreaper, so a
// vantrel-core that a run leaves running becomes our child and is seen.
#include <gtest/gtest.h>
#include <sys/prctl.h>

#include "appinfo/app_info.h"

int main(int argc, char** argv) {
  vn::app::IgnoreBrokenPipe();
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
