/*
 * Sets glibc's malloc thresholds and trims the heap when asked.
 */
#include "base/memory.h"

#include <malloc.h>

namespace vn {

void KeepFreedMemory() {
  ::mallopt(M_MMAP_THRESHOLD, 64 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 1 << 30);
}

void ReturnFreeMemory() { ::malloc_trim(0); }

}  // namespace vn
