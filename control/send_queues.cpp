#include "control/send_queues.h"

#include <algorithm>

#include "control/error_line.h"

namespace qoks {
namespace {

// The watcher looks at least this often, so a cut comes at most this late.
constexpr auto kDeadlineCheck = std::chrono::milliseconds(50);

}  // namespace

std::string receiverAddress(const ControlSignal& rule) {
  const UrlParts url = splitUrl(rule.signal.URL);
  return url.schemeHost + ":" + std::to_string(url.port);
}

SendQueues::SendQueues(Deliver deliver, std::size_t limit)
    : deliver_(deliver ? std::move(deliver)
                       : Deliver([](const PendingSend& send, const SendWatch& watch) {
                           sendResult(send.record, send.pictures, send.rule, send.seconds, watch);
                         })),
      limit_(std::max<std::size_t>(1, limit)) {
  watcher_ = std::thread([this] { watchDeadlines(); });
}

SendQueues::~SendQueues() {
  std::vector<std::thread> workers;
  {
    MutexLock lock(mutex_);
    stopping_ = true;
    changed_.signalAll();
    for (auto& [address, queue] : queues_) workers.push_back(std::move(queue->worker));
  }
  for (std::thread& worker : workers) worker.join();
  watcher_.join();
}

void SendQueues::enqueue(const ResultRecord& record, const ControlSignal& rule, int64_t seconds) {
  PendingSend send;
  send.pictures = postedPictures(record, rule.signal);
  send.record = record;
  send.record.image.release();  // the queue keeps only the posted pictures
  send.rule = rule;
  send.seconds = seconds;
  const std::string address = receiverAddress(rule);

  MutexLock lock(mutex_);
  if (stopping_) return;
  std::unique_ptr<Queue>& queue = queues_[address];
  if (!queue) {
    queue = std::make_unique<Queue>();
    queue->address = address;
    Queue* own = queue.get();
    queue->worker = std::thread([this, own] { work(own); });
  }
  if (queue->items.size() >= limit_) {
    queue->items.pop_front();
    ++dropped_;
    writeErrorLine("Send queue of " + address + " is full (" + std::to_string(limit_) +
                   "): the oldest result was dropped");
  }
  queue->items.push_back(std::move(send));
  changed_.signalAll();
}

std::size_t SendQueues::waiting(const std::string& address) const {
  MutexLock lock(mutex_);
  const auto found = queues_.find(address);
  return found == queues_.end() ? 0 : found->second->items.size();
}

std::size_t SendQueues::dropped() const {
  MutexLock lock(mutex_);
  return dropped_;
}

void SendQueues::work(Queue* queue) {
  for (;;) {
    PendingSend send;
    {
      MutexLock lock(mutex_);
      while (queue->items.empty() && !stopping_) changed_.wait();
      if (stopping_) return;
      send = std::move(queue->items.front());
      queue->items.pop_front();
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(send.rule.timeOutSend);
    // The client is registered while it sends, so the watcher can cut it at the deadline.
    const SendWatch watch = [this, queue,
                             deadline](const std::shared_ptr<httplib::Client>& client) {
      MutexLock lock(mutex_);
      if (client) {
        inFlight_[queue] = {client, deadline};
        changed_.signalAll();
      } else {
        inFlight_.erase(queue);
      }
    };
    deliver_(send, watch);
    watch(nullptr);
  }
}

void SendQueues::watchDeadlines() {
  for (;;) {
    std::vector<std::shared_ptr<httplib::Client>> overdue;
    {
      MutexLock lock(mutex_);
      if (stopping_ && inFlight_.empty()) return;
      const auto now = std::chrono::steady_clock::now();
      auto next = now + kDeadlineCheck;
      for (auto& [queue, send] : inFlight_) {
        // At the end every send still being made is cut: nothing waits for a hung receiver.
        if (send.client && (send.deadline <= now || stopping_)) {
          overdue.push_back(std::move(send.client));  // cut once
        } else if (send.client) {
          next = std::min(next, send.deadline);
        }
      }
      if (overdue.empty()) (void)changed_.waitFor(next - now);
    }
    // Outside the lock: stopping a client may wait until its connection attempt ends.
    for (const auto& client : overdue) client->stop();
  }
}

}  // namespace qoks
