// Runs one test of the running test program again as the user "nobody", for a test of what a
// permission refuses, which root is never refused.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/process.h"

namespace vn::testing {

// Runs this program with --gtest_filter=`test` under setpriv as nobody (uid and gid 65534, no
// groups), with `env` added to a small environment, and fails the calling test unless that run
// passes its one test. Skips the calling test when setpriv is missing or the program is out of
// nobody's reach.
inline void RunAsNobody(const std::string& test, std::vector<std::string> env = {}) {
  if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is needed to drop root";
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  const std::string exe(self, static_cast<size_t>(n));
  for (std::string p = exe.substr(0, exe.rfind('/')); p.size() > 1; p = p.substr(0, p.rfind('/'))) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0 && (st.st_mode & S_IXOTH) == 0) GTEST_SKIP() << p << " is closed to other users";
  }
  ProcessOptions o;
  o.argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", exe, "--gtest_filter=" + test};
  std::vector<std::string> all = {"PATH=/usr/bin:/bin", "HOME=/nonexistent", "ASAN_OPTIONS=detect_leaks=0"};
  for (const char* keep : {"TMPDIR", "QT_QPA_PLATFORM", "UBSAN_OPTIONS"})
    if (const char* v = std::getenv(keep)) all.push_back(std::string(keep) + "=" + v);
  for (auto& e : env) all.push_back(std::move(e));
  o.env = std::move(all);
  o.stdout_mode = StdioMode::Pipe;
  o.stderr_mode = StdioMode::Null;
  auto p = Process::Start(o);
  ASSERT_TRUE(p) << p.error().Message();
  auto out = p->ReadAllStdout(std::chrono::seconds(120));
  auto status = p->Wait(std::chrono::seconds(120));
  ASSERT_TRUE(out && status);
  EXPECT_TRUE(status->Success()) << *out;
  EXPECT_NE(out->find("[  PASSED  ] 1 test"), std::string::npos) << *out;
}

}  // namespace vn::testing
