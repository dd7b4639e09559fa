// The memory one call takes above what the process held before it: measured in a forked
// child, whose peak resident size is reset just before the call (/proc/self/clear_refs) and
// read after it. Linux only.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

namespace vn::bench {

inline long StatusKB(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::strlen(key)));
  }
  return -1;
}

// MiB the call f() adds to the peak resident size, or a negative number when it cannot be
// measured.
template <class F>
double PeakExtraMiB(F&& f) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::ofstream("/proc/self/clear_refs") << "5";
    long before = StatusKB("VmRSS:");
    f();
    long kb = StatusKB("VmHWM:") - before;
    if (write(fds[1], &kb, sizeof kb) != sizeof kb) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  long kb = -1;
  if (read(fds[0], &kb, sizeof kb) != sizeof kb) kb = -1;
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  return kb < 0 ? -1 : static_cast<double>(kb) / 1024.0;
}

}  // namespace vn::bench
