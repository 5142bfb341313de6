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

// Keeps large freed blocks with the process for the next ones (see the two limits above). A
// server that takes a frame of megabytes with every request otherwise gets fresh pages for each
// one, which the kernel faults in and zeroes one by one: on a virtual machine that costs far more
// than copying the frame. Call once at start-up, before the threads. notSupported where the C
// library does not take the settings (under a sanitizer, whose allocator ignores them).
[[nodiscard]] Status keepLargeFreedBlocks();

}  // namespace qoks::platform
