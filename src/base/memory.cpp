#include "base/memory.h"

#include <malloc.h>

namespace vn {

void KeepFreedMemory() {
  ::mallopt(M_MMAP_THRESHOLD, 64 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 1 << 30);
}

void ReturnFreeMemory() { ::malloc_trim(0); }

IdleMemoryReturn::IdleMemoryReturn(std::chrono::milliseconds after) : after_(after), thread_([this] { Run(); }) {}

IdleMemoryReturn::~IdleMemoryReturn() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void IdleMemoryReturn::Busy() {
  std::lock_guard lock(mu_);
  busy_ = true;
  turn_++;
}

void IdleMemoryReturn::Idle() {
  {
    std::lock_guard lock(mu_);
    busy_ = false;
    owed_ = true;
    turn_++;
  }
  cv_.notify_all();
}

void IdleMemoryReturn::Run() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return stop_ || (owed_ && !busy_); });
    if (stop_) return;
    const uint64_t turn = turn_;
    // Wakes early only to stop or when a request began or ended meanwhile.
    if (cv_.wait_for(lock, after_, [&] { return stop_ || turn_ != turn; })) continue;
    owed_ = false;
    lock.unlock();
    ReturnFreeMemory();
    lock.lock();
  }
}

}  // namespace vn
