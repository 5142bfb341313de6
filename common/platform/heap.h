#pragma once
// How the process's heap gives memory back to the system.
#include <cstddef>

#include "common/platform/status.h"

namespace qoks::platform {

// Blocks up to this size come from the heap and go back to it when freed, instead of being
// mapped for each allocation and unmapped at its release (the largest the C library takes).
inline constexpr std::size_t kHeapBlockLimit = std::size_t{32} << 20;
// Free memory the heap keeps at its end before it gives any back: room for a few dozen
// camera frames in flight (a 1920x1080 BMP is 6.2 MB, a 4K one 25 MB).
inline constexpr std::size_t kHeapKeptFreeBytes = std::size_t{256} << 20;

// Heaps (arenas) the C library makes at most for the process's threads. By default it makes one
// for each thread that allocates while the others are busy, up to eight per core, and each keeps
// its freed frames (up to kHeapKeptFreeBytes) for itself: the request workers of a server under
// an attack each got one, and the server's resident memory climbed with every attack (317, 560,
// 816 MB) and stayed; with two heaps it came back (150, 230, 198 MB). Small allocations come
// from each thread's own cache first, so threads seldom wait for a shared heap.
inline constexpr int kHeapArenas = 2;

// Keeps large freed blocks with the process for the next ones (see the two limits above) in
// at most kHeapArenas heaps. A
// server that takes a frame of megabytes with every request otherwise gets fresh pages for each
// one, which the kernel faults in and zeroes one by one: on a virtual machine that costs far more
// than copying the frame. Call once at start-up, before the threads. notSupported where the C
// library does not take the settings (under a sanitizer, whose allocator ignores them).
[[nodiscard]] Status keepLargeFreedBlocks();

}  // namespace qoks::platform
