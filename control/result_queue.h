#pragma once
// The queue between intake and the dispatcher that hands results with fired rules to the
// forwarder.
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "common/config/camera_config.h"
#include "common/platform/mutex.h"
#include "control/result_record.h"

namespace qoks {

// Arrival times are 100-ns ticks since 1970-01-01 00:00 UTC, taken once at intake and shared
// by the journal, the database and the forwarder.
inline constexpr int64_t kTicksPerSecond = 10'000'000;
inline constexpr int64_t kTicksPerMillisecond = 10'000;

// The system clock in those ticks.
int64_t systemTicks();
// A clock that never steps (100-ns ticks from an unspecified start): delays are measured on it,
// so a wall-clock correction neither sends a delayed result early nor holds it back.
int64_t steadyTicks();

struct QueuedResult {
  bool valid = false;
  ResultRecord record;  // its image shares the decoded pixels
  int64_t arrivalTicks = 0;
  std::vector<ControlSignal> fired;
  int64_t steadyArrivalTicks = 0;  // steadyTicks() at intake
};

// Unbounded first-in first-out queue; any number of producers, one consumer.
class ResultQueue {
 public:
  void push(QueuedResult result);
  // Waits while the queue is empty, then takes the front element.
  QueuedResult popResult();
  // The front element, or nothing when the queue is empty (never waits).
  std::optional<QueuedResult> tryPop();
  std::size_t size() const;

 private:
  mutable Mutex mutex_;
  CondVar notEmpty_{&mutex_};
  std::deque<QueuedResult> items_ QOKS_GUARDED_BY(mutex_);
};

}  // namespace qoks
