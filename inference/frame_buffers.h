#pragma once
// Buffers for the frames that the memory route copies out of their blocks, reused from request
// to request. A fresh buffer of megabytes for every frame is pages that the kernel faults in and
// zeroes one by one (about 1,500 for a 1920x1080 BMP), and the heap, shared by a hundred
// request threads, gives a freed frame's room to smaller blocks often enough that the next frame
// gets fresh pages again: that cost far more than the copy itself.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "common/platform/mutex.h"

namespace quilden {

// Free frame buffers kept for the next frames, in bytes all together: as much as the heap keeps
// free (platform/heap.h), room for the frames of a few dozen cameras in flight at once (a
// 1920x1080 BMP is 6.2 MB, a 4K one 25 MB), as a server near its capacity holds them.
inline constexpr size_t kKeptFrameBufferBytes = size_t{256} << 20;
// A kept buffer that no frame has taken for this long is freed (at the next frame's take or
// give-back): the frames of a burst do not hold their memory after it.
inline constexpr std::chrono::seconds kFrameBufferIdleTime{10};
// Buffers are made in whole steps of this size, so that frames whose length varies a little
// (JPEG) find a kept buffer that holds them.
inline constexpr size_t kFrameBufferStep = size_t{1} << 20;

class FrameBuffers {
 public:
  using Clock = std::chrono::steady_clock;

  // `now` is the clock that times the kept buffers' idleness (a test's own clock, or the
  // steady clock).
  explicit FrameBuffers(size_t keptBytes = kKeptFrameBufferBytes,
                        std::function<Clock::time_point()> now = Clock::now)
      : keptBytes_(keptBytes), now_(std::move(now)) {}
  FrameBuffers(const FrameBuffers&) = delete;
  FrameBuffers& operator=(const FrameBuffers&) = delete;

  struct Buffer {
    std::unique_ptr<unsigned char[]> bytes;
    size_t capacity = 0;
    Clock::time_point givenBack{};  // while kept
  };

  // A buffer taken for one frame; it goes back to the pool when the lease ends.
  class Lease {
   public:
    Lease(FrameBuffers& pool, Buffer buffer) : pool_(&pool), buffer_(std::move(buffer)) {}
    Lease(Lease&& other) noexcept = default;
    Lease& operator=(Lease&&) = delete;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() {
      if (buffer_.bytes) pool_->giveBack(std::move(buffer_));
    }

    unsigned char* data() const { return buffer_.bytes.get(); }
    size_t capacity() const { return buffer_.capacity; }

   private:
    FrameBuffers* pool_;
    Buffer buffer_;
  };

  // A buffer of at least `length` bytes (contents undefined): the smallest kept one that
  // holds it (of those, the one given back last, so that the others can go idle), else a new
  // one of whole kFrameBufferStep steps. Throws std::bad_alloc when no memory is left for a
  // new one.
  Lease take(size_t length) QOKS_EXCLUDES(mutex_);

  // Bytes of the buffers kept free for the next frames.
  size_t keptBytes() const QOKS_EXCLUDES(mutex_);

 private:
  // Keeps `buffer` for the next frames while the kept ones stay within the limit; frees it
  // otherwise.
  void giveBack(Buffer buffer) QOKS_EXCLUDES(mutex_);
  // Moves the kept buffers idle for kFrameBufferIdleTime into `idle` (freed by the caller,
  // outside the lock).
  void takeIdle(Clock::time_point now, std::vector<Buffer>& idle) QOKS_REQUIRES(mutex_);

  const size_t keptBytes_;
  const std::function<Clock::time_point()> now_;
  mutable qoks::Mutex mutex_;
  std::vector<Buffer> free_ QOKS_GUARDED_BY(mutex_);
  size_t freeBytes_ QOKS_GUARDED_BY(mutex_) = 0;
};

}  // namespace quilden
