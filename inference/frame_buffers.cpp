/*
 * Lends out byte buffers and keeps returned ones for reuse, within a byte limit and an idle time.
 * Both take and giveBack first move idle buffers out under the lock. freeBytes_ follows each
 * change to free_, so it stays the sum of the kept capacities.
 */
#include "inference/frame_buffers.h"

#include <algorithm>
#include <utility>

namespace quilden {

// Callers hold mutex_. The last buffer fills the gap, so `i` stays put to examine it next.
void FrameBuffers::takeIdle(Clock::time_point now, std::vector<Buffer>& idle) {
  for (size_t i = 0; i < free_.size();) {
    if (now - free_[i].givenBack < kFrameBufferIdleTime) {
      ++i;
      continue;
    }
    freeBytes_ -= free_[i].capacity;
    idle.push_back(std::move(free_[i]));
    free_[i] = std::move(free_.back());
    free_.pop_back();
  }
}

FrameBuffers::Lease FrameBuffers::take(size_t length) {
  std::vector<Buffer> idle;  // freed on return, outside the lock
  {
    const Clock::time_point now = now_();
    qoks::MutexLock lock(mutex_);
    takeIdle(now, idle);
    auto best = free_.end();
    // Picks the smallest buffer that fits; among equals the latest returned, letting older ones
    // reach the idle limit.
    for (auto it = free_.begin(); it != free_.end(); ++it) {
      if (it->capacity < length) continue;
      if (best == free_.end() || it->capacity < best->capacity ||
          (it->capacity == best->capacity && it->givenBack > best->givenBack)) {
        best = it;
      }
    }
    if (best != free_.end()) {
      Buffer buffer = std::move(*best);
      *best = std::move(free_.back());
      free_.pop_back();
      freeBytes_ -= buffer.capacity;
      return Lease(*this, std::move(buffer));
    }
  }
  // Rounds up without adding to `length`, which could overflow. One byte over a step takes two
  // steps; zero still takes one.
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
  std::vector<Buffer> idle;  // freed on return, outside the lock, with `buffer` when not kept
  const Clock::time_point now = now_();
  // Declared after `idle`, so it unlocks before those buffers are freed.
  qoks::MutexLock lock(mutex_);
  takeIdle(now, idle);
  if (freeBytes_ + buffer.capacity <= keptBytes_) {
    buffer.givenBack = now;
    freeBytes_ += buffer.capacity;
    free_.push_back(std::move(buffer));
  }
}

}  // namespace quilden
