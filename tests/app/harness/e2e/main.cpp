// The screenshot driver end to end: the built vantrel-app run with --snapshot as a child of this
// process, which reaps whatever it leaves behind (a child subreaper), so a service program the
// run forgot shows as a child left here.
#include <gtest/gtest.h>
#include <sys/prctl.h>

int main(int argc, char** argv) {
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return 2;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
