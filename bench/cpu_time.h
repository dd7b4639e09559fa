// The calling thread's CPU time. On a machine shared with other work, wall time says more about
// the neighbours than about the code; benchmarks that compare a call with its anchor in the
// same run compare CPU times.
#pragma once

#include <time.h>

namespace vn::bench {

inline double ThreadCPUSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The CPU seconds f() takes on this thread.
template <class F>
double CPUSeconds(F&& f) {
  const double start = ThreadCPUSeconds();
  f();
  return ThreadCPUSeconds() - start;
}

}  // namespace vn::bench
