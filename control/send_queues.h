#pragma once
// The forwarder's sends, one queue and one worker per receiver address: a receiver that hangs
// or trickles holds only its own queue, never another receiver's sends. Each queue is bounded
// (the oldest send is dropped with a log line when a new one finds it full), a queued send
// holds only the pictures its rule posts, and a whole send (connecting, request and answer)
// has one deadline, the rule's timeOutSend: a watcher cuts a send that overruns it.
//
// Locks: mutex_ alone (the workers and the watcher take it only briefly, never around a
// send).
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

namespace qoks {

// Sends waiting for one receiver before the oldest is dropped: minutes of results for a
// receiver that answers, a bounded amount of memory for one that hangs.
inline constexpr std::size_t kSendQueueLimit = 256;

// One send as it waits in its queue.
struct PendingSend {
  ResultRecord record;  // without its image
  PostedPictures pictures;
  ControlSignal rule;
  int64_t seconds = 0;
};

// The queue of a receiver: scheme, host and port of the rule's address as written.
std::string receiverAddress(const ControlSignal& rule);

class SendQueues {
 public:
  // Makes the send; `watch` as sendResult takes it.
  using Deliver = std::function<void(const PendingSend& send, const SendWatch& watch)>;

  // Sends with sendResult unless `deliver` is given.
  explicit SendQueues(Deliver deliver = {}, std::size_t limit = kSendQueueLimit);
  // Cuts the sends being made and ends the workers; what still waits is dropped.
  ~SendQueues();
  SendQueues(const SendQueues&) = delete;
  SendQueues& operator=(const SendQueues&) = delete;

  // Queues the send of `record` by `rule` (its worker starts with the first send to its
  // address). Never waits for a send.
  void enqueue(const ResultRecord& record, const ControlSignal& rule, int64_t seconds);

  // Sends waiting for the address (not counting the one being made).
  std::size_t waiting(const std::string& address) const;
  // Sends dropped because their queue was full.
  std::size_t dropped() const;

 private:
  struct Queue {
    std::string address;
    std::deque<PendingSend> items;
    std::thread worker;
  };
  // A send being made, with the client the watcher may cut and when.
  struct InFlight {
    std::shared_ptr<httplib::Client> client;
    std::chrono::steady_clock::time_point deadline;
  };

  void work(Queue* queue);
  void watchDeadlines();

  const Deliver deliver_;
  const std::size_t limit_;
  mutable Mutex mutex_;  // guards everything below
  CondVar changed_{&mutex_};
  std::map<std::string, std::unique_ptr<Queue>> queues_ QOKS_GUARDED_BY(mutex_);
  std::map<const Queue*, InFlight> inFlight_ QOKS_GUARDED_BY(mutex_);
  std::size_t dropped_ QOKS_GUARDED_BY(mutex_) = 0;
  bool stopping_ QOKS_GUARDED_BY(mutex_) = false;
  std::thread watcher_;
};

}  // namespace qoks
