#include "inference/frame_buffers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

namespace {

using quilden::FrameBuffers;
using quilden::kFrameBufferStep;

constexpr size_t kBmpFrame = 6'220'854;  // a 1920x1080 BMP

// The next frame of the same size gets the buffer the last one gave back: no fresh pages for
// every frame.
TEST(FrameBuffers, AFrameGetsTheBufferTheLastOneGaveBack) {
  FrameBuffers pool;
  const unsigned char* first = nullptr;
  {
    const FrameBuffers::Lease lease = pool.take(kBmpFrame);
    first = lease.data();
    EXPECT_EQ(lease.capacity(), 6 * kFrameBufferStep);
    EXPECT_EQ(pool.keptBytes(), 0u);
  }
  EXPECT_EQ(pool.keptBytes(), 6 * kFrameBufferStep);
  for (const size_t length : {kBmpFrame, kBmpFrame - 100'000, size_t{10}}) {
    SCOPED_TRACE(length);
    const FrameBuffers::Lease again = pool.take(length);
    EXPECT_EQ(again.data(), first);
    EXPECT_EQ(pool.keptBytes(), 0u);
  }
}

// Buffers come in whole steps; a frame takes the smallest kept buffer that holds it and leaves
// the others kept.
TEST(FrameBuffers, AFrameTakesTheSmallestKeptBufferThatHoldsIt) {
  struct Case {
    size_t length;
    size_t capacity;  // of the buffer taken
  };
  const Case cases[] = {
      {1, kFrameBufferStep},
      {kFrameBufferStep, kFrameBufferStep},
      {kFrameBufferStep + 1, 2 * kFrameBufferStep},
      {2 * kFrameBufferStep + 1, 4 * kFrameBufferStep},  // no 3-step buffer is kept
      {4 * kFrameBufferStep + 1, 5 * kFrameBufferStep},  // none holds it: a new one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    FrameBuffers pool;
    {
      std::vector<FrameBuffers::Lease> leases;
      for (const size_t steps : {4, 1, 2}) leases.push_back(pool.take(steps * kFrameBufferStep));
    }
    ASSERT_EQ(pool.keptBytes(), 7 * kFrameBufferStep);
    const FrameBuffers::Lease lease = pool.take(c.length);
    EXPECT_EQ(lease.capacity(), c.capacity);
    const size_t kept = c.capacity == 5 * kFrameBufferStep ? 7 : 7 - c.capacity / kFrameBufferStep;
    EXPECT_EQ(pool.keptBytes(), kept * kFrameBufferStep);
  }
}

// Frames in flight at once have buffers of their own; of those given back, only as many bytes
// as the pool keeps stay with it.
TEST(FrameBuffers, FramesInFlightHaveTheirOwnBuffersAndTheKeptOnesAreBounded) {
  FrameBuffers pool(3 * kFrameBufferStep);
  std::optional<FrameBuffers::Lease> leases[4];
  for (auto& lease : leases) lease.emplace(pool.take(kFrameBufferStep));
  for (size_t i = 0; i < 4; ++i) {
    for (size_t j = i + 1; j < 4; ++j) EXPECT_NE(leases[i]->data(), leases[j]->data());
  }
  for (size_t i = 0; i < 4; ++i) {
    leases[i].reset();
    EXPECT_EQ(pool.keptBytes(), std::min<size_t>(i + 1, 3) * kFrameBufferStep);
  }
  // A buffer larger than the whole limit is never kept.
  { const FrameBuffers::Lease large = pool.take(4 * kFrameBufferStep); }
  EXPECT_EQ(pool.keptBytes(), 3 * kFrameBufferStep);
}

// A buffer no frame has taken for kFrameBufferIdleTime is freed at the next take or give-back;
// the one the frames keep taking stays.
TEST(FrameBuffers, BuffersLeftIdleAfterABurstAreFreed) {
  FrameBuffers::Clock::time_point now{};
  FrameBuffers pool(quilden::kKeptFrameBufferBytes, [&now] { return now; });
  {
    std::vector<FrameBuffers::Lease> burst;
    for (int i = 0; i < 4; ++i) burst.push_back(pool.take(kBmpFrame));
  }
  ASSERT_EQ(pool.keptBytes(), 4 * 6 * kFrameBufferStep);
  const unsigned char* kept = nullptr;
  // One camera's frames go on: each takes the buffer the last one gave back.
  for (int second = 1; second <= 11; ++second) {
    now += std::chrono::seconds(1);
    const FrameBuffers::Lease frame = pool.take(kBmpFrame);
    if (kept == nullptr) kept = frame.data();
    EXPECT_EQ(frame.data(), kept);
  }
  EXPECT_EQ(pool.keptBytes(), 6 * kFrameBufferStep);
  // Nothing is freed before its time.
  now += quilden::kFrameBufferIdleTime - std::chrono::seconds(1);
  { const FrameBuffers::Lease frame = pool.take(10); }
  EXPECT_EQ(pool.keptBytes(), 6 * kFrameBufferStep);
}

}  // namespace
