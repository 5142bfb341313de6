/*
 * Reads two clocks in 100-ns ticks and passes results between threads in order of arrival: push
 * appends under mutex_ and signals notEmpty_, the condition popResult waits on.
 */
#include "control/result_queue.h"

#include <chrono>

namespace qoks {

int64_t systemTicks() {
  // Whole division: 1 ms is 1,000,000 ns and gives 10,000 ticks.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
             .count() /
         100;
}

int64_t steadyTicks() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
             .count() /
         100;
}

void ResultQueue::push(QueuedResult result) {
  MutexLock lock(mutex_);
  items_.push_back(std::move(result));
  notEmpty_.signal();
}

QueuedResult ResultQueue::popResult() {
  // The wait gives up mutex_ so push can get in, and it loops because waking does not prove an
  // item is there.
  MutexLock lock(mutex_);
  while (items_.empty()) notEmpty_.wait();
  QueuedResult front = std::move(items_.front());
  items_.pop_front();
  return front;
}

std::optional<QueuedResult> ResultQueue::tryPop() {
  MutexLock lock(mutex_);
  if (items_.empty()) return std::nullopt;
  QueuedResult front = std::move(items_.front());
  items_.pop_front();
  return front;
}

std::size_t ResultQueue::size() const {
  MutexLock lock(mutex_);
  return items_.size();
}

}  // namespace qoks
