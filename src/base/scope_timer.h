// Measuring where time goes, at no cost when nobody asks.
#pragma once

#include <chrono>

namespace vn {

// Adds the time of its scope (or up to Stop) to a duration when one is given; with none it
// does nothing.
class ScopeTimer {
 public:
  explicit ScopeTimer(std::chrono::nanoseconds* into) : into_(into) {
    if (into_) start_ = std::chrono::steady_clock::now();
  }
  ~ScopeTimer() { Stop(); }
  ScopeTimer(const ScopeTimer&) = delete;
  ScopeTimer& operator=(const ScopeTimer&) = delete;
  // Counts the time so far and stops counting.
  void Stop() {
    if (into_) *into_ += std::chrono::steady_clock::now() - start_;
    into_ = nullptr;
  }

 private:
  std::chrono::nanoseconds* into_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace vn
