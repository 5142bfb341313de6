#pragma once
// The forwarder's sends, one queue per receiver address with a few workers each: a receiver
// that hangs or trickles holds only its own queue, never another receiver's sends, and a slow
// but working receiver gets several sends at once. Each queue is bounded in count (the oldest
// send is dropped with a log line when a new one finds it full) and every waiting send is held
// in the shared store (WaitingSends) within its memory budget in bytes. Connecting and each
// read of a send wait at most the rule's timeOutSend; a whole send (connecting, request and
// answer) has a bound of its own that a working receiver never meets (wholeSendLimit): a
// watcher cuts a send that overruns it.
//
// Locks: mutex_, then the store's own lock (the workers and the watcher take mutex_ only
// briefly, never around a send).
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/config/camera_config.h"
#include "common/platform/mutex.h"
#include "control/result_record.h"
#include "control/result_sender.h"
#include "control/waiting_sends.h"

namespace qoks {

// Sends waiting for one receiver before the oldest is dropped: minutes of results for a
// receiver that answers; the bytes they hold are bounded by the store's budget.
inline constexpr std::size_t kSendQueueLimit = 256;
// Sends made to one receiver at once, like a task pool's: a receiver that needs a second per
// answer still takes several results a second, and a hung one holds no more than this many
// connections.
inline constexpr int kSendsAtOncePerReceiver = 4;
// The whole of one send (connecting, TLS, upload, answer) is cut after this long at least: a
// working receiver answers in a few seconds at most, one that trickles its answer byte by byte
// never ends by the read time-out alone.
inline constexpr int kWholeSendMinMs = 30000;
// And after the time its body takes at this slow pace, when that is longer (a 4K frame of
// 2 MB: 20 s).
inline constexpr std::size_t kWholeSendSlowestBytesPerSecond = 100 * 1024;

// The bound of one whole send.
std::chrono::milliseconds wholeSendLimit(const PendingSend& send);

class SendQueues {
 public:
  // Makes the send; `watch` as sendResult takes it.
  using Deliver = std::function<void(const PendingSend& send, const SendWatch& watch)>;
  // The bound of a whole send (wholeSendLimit unless a test gives its own).
  using WholeLimit = std::function<std::chrono::milliseconds(const PendingSend& send)>;

  // Sends with sendResult unless `deliver` is given; holds the waiting sends in `store`.
  explicit SendQueues(WaitingSends& store, Deliver deliver = {},
                      std::size_t limit = kSendQueueLimit, WholeLimit wholeLimit = {});
  // Cuts the sends being made and ends the workers; what still waits is dropped.
  ~SendQueues();
  SendQueues(const SendQueues&) = delete;
  SendQueues& operator=(const SendQueues&) = delete;

  // Queues the send of `record` by `rule` (its workers start with the first send to its
  // address). Encodes the pictures without any lock; never waits for a send.
  void enqueue(const ResultRecord& record, const ControlSignal& rule, int64_t seconds);
  // Queues a send already in the store (a parked one whose delay passed) for `address`.
  void enqueueKept(WaitingSends::Ticket ticket, const std::string& address);

  // Sends waiting for the address (not counting those being made; those the budget dropped
  // count until a worker reaches them).
  std::size_t waiting(const std::string& address) const;
  // Sends dropped because their queue was full.
  std::size_t dropped() const;
  // Sends being made now, to all receivers.
  std::size_t inFlight() const;

 private:
  struct Queue {
    std::string address;
    std::deque<WaitingSends::Ticket> items;
    std::vector<std::thread> workers;
  };
  // A send being made, with the client the watcher may cut and when.
  struct InFlight {
    std::shared_ptr<httplib::Client> client;
    std::chrono::steady_clock::time_point deadline;
  };

  void push(WaitingSends::Ticket ticket, const std::string& address);
  void work(Queue* queue);
  void watchDeadlines();

  WaitingSends& store_;
  const Deliver deliver_;
  const std::size_t limit_;
  const WholeLimit wholeLimit_;
  mutable Mutex mutex_;  // guards everything below
  CondVar changed_{&mutex_};
  std::map<std::string, std::unique_ptr<Queue>> queues_ QOKS_GUARDED_BY(mutex_);
  std::map<uint64_t, InFlight> inFlight_ QOKS_GUARDED_BY(mutex_);  // by send
  uint64_t nextSend_ QOKS_GUARDED_BY(mutex_) = 0;
  std::size_t dropped_ QOKS_GUARDED_BY(mutex_) = 0;
  bool stopping_ QOKS_GUARDED_BY(mutex_) = false;
  std::thread watcher_;
};

}  // namespace qoks
