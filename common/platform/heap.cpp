/*
 * Sets three limits of the C library's heap, stopping at the first one refused.
 */
#include "common/platform/heap.h"

#include <malloc.h>

namespace qoks::platform {

Status keepLargeFreedBlocks() {
  // mallopt returns 1 on success; both byte limits, 33554432 and 268435456, fit an int.
  if (::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kHeapBlockLimit)) != 1 ||
      ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(kHeapKeptFreeBytes)) != 1 ||
      ::mallopt(M_ARENA_MAX, kHeapArenas) != 1)
    return Status::notSupported("the C library's heap does not take the block limits");
  return {};
}

}  // namespace qoks::platform
