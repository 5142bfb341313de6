#include "inference/frame_buffers.h"

#include <algorithm>
#include <utility>

namespace quilden {

FrameBuffers::Lease FrameBuffers::take(size_t length) {
  {
    qoks::MutexLock lock(mutex_);
    auto best = free_.end();
    for (auto it = free_.begin(); it != free_.end(); ++it) {
      if (it->capacity >= length && (best == free_.end() || it->capacity < best->capacity))
        best = it;
    }
    if (best != free_.end()) {
      Buffer buffer = std::move(*best);
      *best = std::move(free_.back());
      free_.pop_back();
      freeBytes_ -= buffer.capacity;
      return Lease(*this, std::move(buffer));
    }
  }
  const size_t steps = length / kFrameBufferStep + (length % kFrameBufferStep != 0 ? 1 : 0);
  Buffer buffer;
  buffer.capacity = std::max<size_t>(steps, 1) * kFrameBufferStep;
  buffer.bytes = std::make_unique_for_overwrite<unsigned char[]>(buffer.capacity);
  return Lease(*this, std::move(buffer));
}

size_t FrameBuffers::keptBytes() const {
  qoks::MutexLock lock(mutex_);
  return freeBytes_;
}

void FrameBuffers::giveBack(Buffer buffer) {
  {
    qoks::MutexLock lock(mutex_);
    if (freeBytes_ + buffer.capacity <= keptBytes_) {
      freeBytes_ += buffer.capacity;
      free_.push_back(std::move(buffer));
      return;
    }
  }
  // Beyond the limit: freed here, outside the lock.
}

}  // namespace quilden
