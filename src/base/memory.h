// The C library's heap policy for a program that handles multi-megabyte records one request at
// a time: within a burst of requests, freed large blocks are reused instead of mapped afresh
// (each fresh page costs a fault and a zero-fill); once the program waits, free memory goes
// back to the system.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace vn {

// Serves blocks of up to 64 MiB from the heap and keeps freed memory in it until
// ReturnFreeMemory. Call once, early in main.
void KeepFreedMemory();

// Gives the heap's free pages back to the system.
void ReturnFreeMemory();

// Calls ReturnFreeMemory once the program has waited for `after` since its last request ended
// with no new one begun.
class IdleMemoryReturn {
 public:
  explicit IdleMemoryReturn(std::chrono::milliseconds after = std::chrono::seconds(2));
  ~IdleMemoryReturn();
  IdleMemoryReturn(const IdleMemoryReturn&) = delete;
  IdleMemoryReturn& operator=(const IdleMemoryReturn&) = delete;

  void Busy();  // a request begins
  void Idle();  // it ended

 private:
  void Run();

  std::chrono::milliseconds after_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool busy_ = false;
  bool owed_ = false;  // memory was used since the last return
  uint64_t turn_ = 0;  // counts Busy and Idle calls
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace vn
