// Large buffers of this package (decompressed payloads, documents, the XML tree's blocks) are
// filled once, front to back. On first touch the kernel faults their memory in one page at a
// time, which on virtual machines costs more than filling it; asked beforehand, it backs the
// 2 MiB-aligned middle of the buffer with huge pages instead.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace vn::pw::kdbx {

inline constexpr size_t kHugePage = size_t{2} << 20;

// Advice only: nothing changes when the kernel does not take it.
inline void AdviseHugePages(void* p, size_t n) {
#ifdef MADV_HUGEPAGE
  auto start = reinterpret_cast<uintptr_t>(p);
  uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1), last = (start + n) & ~(kHugePage - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
}

}  // namespace vn::pw::kdbx
