/*
 * Makes sends on worker threads, a few per receiver address, and cuts those that overrun their
 * time. A send is encoded into the store and its ticket queued under its address; a worker takes
 * it out, delivers it and reports it done. During delivery its client is registered in inFlight_,
 * where the watcher thread finds and stops overdue ones. One mutex guards the queues and that
 * register, and one condition variable wakes workers and watcher alike.
 */
#include "control/send_queues.h"

#include <algorithm>

#include "control/error_line.h"

namespace qoks {
namespace {

// The watcher looks at least this often, so a cut comes at most this late.
constexpr auto kDeadlineCheck = std::chrono::milliseconds(50);

}  // namespace

// Multiplies before dividing to keep the milliseconds: 6,144,000 bytes give 60,000 ms, while up to
// 3,072,000 bytes the 30 s minimum holds.
std::chrono::milliseconds wholeSendLimit(const PendingSend& send) {
  const auto bySize =
      std::chrono::milliseconds(send.bytes() * 1000 / kWholeSendSlowestBytesPerSecond);
  return std::max(std::chrono::milliseconds(kWholeSendMinMs), bySize);
}

// A limit of 0 becomes 1: push takes the front of a full queue, and with 0 an empty one would
// count as full.
SendQueues::SendQueues(WaitingSends& store, Deliver deliver, std::size_t limit,
                       WholeLimit wholeLimit)
    : store_(store),
      deliver_(deliver ? std::move(deliver)
                       : Deliver([](const PendingSend& send, const SendWatch& watch) {
                           sendResult(send.record, send.pictures, send.rule, send.seconds, watch);
                         })),
      limit_(std::max<std::size_t>(1, limit)),
      wholeLimit_(wholeLimit ? std::move(wholeLimit) : WholeLimit(wholeSendLimit)) {
  watcher_ = std::thread([this] { watchDeadlines(); });
}

// Threads are moved out under the lock but joined without it, as workers need it to finish. The
// watcher goes last, because it cuts the sends the workers are still in.
SendQueues::~SendQueues() {
  std::vector<std::thread> workers;
  {
    MutexLock lock(mutex_);
    stopping_ = true;
    changed_.signalAll();
    for (auto& [address, queue] : queues_)
      for (std::thread& worker : queue->workers) workers.push_back(std::move(worker));
  }
  for (std::thread& worker : workers) worker.join();
  watcher_.join();
}

void SendQueues::enqueue(const ResultRecord& record, const ControlSignal& rule, int64_t seconds) {
  {
    MutexLock lock(mutex_);
    // Saves the encoding during shutdown; push checks again, since stopping may begin in between.
    if (stopping_) return;
  }
  push(store_.keep(pendingSend(record, rule, seconds)), receiverAddress(rule));
}

void SendQueues::enqueueKept(WaitingSends::Ticket ticket, const std::string& address) {
  push(ticket, address);
}

void SendQueues::push(WaitingSends::Ticket ticket, const std::string& address) {
  // The ticket to give back once the lock is released: the new one when stopping, the oldest when
  // the queue is full, 0 for none.
  WaitingSends::Ticket overflow = 0;
  {
    MutexLock lock(mutex_);
    if (stopping_) {
      overflow = ticket;
    } else {
      std::unique_ptr<Queue>& queue = queues_[address];
      if (!queue) {
        queue = std::make_unique<Queue>();
        queue->address = address;
        // Stays valid although the map grows: the queue lives on the heap and no entry is erased.
        Queue* own = queue.get();
        for (int i = 0; i < kSendsAtOncePerReceiver; ++i)
          queue->workers.emplace_back([this, own] { work(own); });
      }
      if (queue->items.size() >= limit_) {
        overflow = queue->items.front();
        queue->items.pop_front();
        ++dropped_;
        writeErrorLine("Send queue of " + address + " is full (" + std::to_string(limit_) +
                       "): the oldest result was dropped");
      }
      queue->items.push_back(ticket);
      // Wakes all, since a single signal could reach another queue's worker or the watcher.
      changed_.signalAll();
    }
  }
  if (overflow != 0) store_.done(overflow);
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

std::size_t SendQueues::inFlight() const {
  MutexLock lock(mutex_);
  return inFlight_.size();
}

void SendQueues::work(Queue* queue) {
  for (;;) {
    WaitingSends::Ticket ticket = 0;
    uint64_t id = 0;
    {
      MutexLock lock(mutex_);
      while (queue->items.empty() && !stopping_) changed_.wait();
      if (stopping_) return;
      ticket = queue->items.front();
      queue->items.pop_front();
      id = nextSend_++;
    }
    const std::shared_ptr<const PendingSend> send = store_.take(ticket);
    if (!send) continue;  // dropped for the memory budget meanwhile
    // Counted from here, so time spent in the queue does not shorten the send.
    const auto deadline = std::chrono::steady_clock::now() + wholeLimit_(*send);
    // The client is registered while it sends, so the watcher can cut it at the deadline.
    const SendWatch watch = [this, id, deadline](const std::shared_ptr<httplib::Client>& client) {
      MutexLock lock(mutex_);
      if (client) {
        inFlight_[id] = {client, deadline};
        changed_.signalAll();
      } else {
        inFlight_.erase(id);
      }
    };
    deliver_(*send, watch);
    // Removes the entry even if the delivery did not; a leftover would keep the watcher from
    // ending.
    watch(nullptr);
    store_.done(ticket);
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
      for (auto& [id, send] : inFlight_) {
        // At the end every send still being made is cut: nothing waits for a hung receiver.
        if (send.client && (send.deadline <= now || stopping_)) {
          // The emptied entry stays until its worker removes it, and later rounds pass over it.
          overdue.push_back(std::move(send.client));  // cut once
        } else if (send.client) {
          next = std::min(next, send.deadline);
        }
      }
      // With something to cut there is no wait; otherwise sleeps until the nearest deadline, at
      // most 50 ms.
      if (overdue.empty()) (void)changed_.waitFor(next - now);
    }
    // Outside the lock: stopping a client may wait until its connection attempt ends.
    for (const auto& client : overdue) client->stop();
  }
}

}  // namespace qoks
