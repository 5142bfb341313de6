#pragma once
// Every send that waits, in one store with one memory budget in bytes: the sends queued for
// their receivers and the delayed sends parked until their rule's delay passes. A waiting send
// keeps only what it will post (its rule's pictures, encoded) with the result's fields; past
// the budget the oldest waiting send of the receiver that holds the most of it is dropped, with
// a log line counting the drops, so a receiver that hangs loses its own sends, not those of a
// working one. A send being made stays counted (as its receiver's) until it ends, but is never
// dropped.
//
// Locks: mutex_ alone, taken last (under the parked sends' and the queues' locks).
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "common/config/camera_config.h"
#include "common/platform/mutex.h"
#include "control/result_record.h"
#include "control/result_sender.h"

namespace qoks {

// Bytes all waiting sends may hold together. A frame posted whole is a JPEG of about 0.2 MB at
// 1080p and 1-2 MB at 4K, so this holds minutes of a slow receiver's results (several hundred
// 4K frames, over a thousand 1080p ones) while a receiver that hangs costs the server at most
// this much, not gigabytes.
inline constexpr std::size_t kSendMemoryBudgetBytes = std::size_t{256} << 20;
// What a waiting send costs besides its pictures (the result's fields, the rule, the
// bookkeeping): sends that post no picture count too.
inline constexpr std::size_t kSendBaseBytes = 2048;

// One send as it waits.
struct PendingSend {
  ResultRecord record;  // without its image
  PostedPictures pictures;
  ControlSignal rule;
  int64_t seconds = 0;
  // What it holds, as the budget counts it.
  std::size_t bytes() const { return kSendBaseBytes + pictures.bytes(); }
};

// The send of `record` by `rule`: the pictures the rule posts encoded, the frame left out.
PendingSend pendingSend(const ResultRecord& record, const ControlSignal& rule, int64_t seconds);

class WaitingSends {
 public:
  using Ticket = uint64_t;

  explicit WaitingSends(std::size_t budgetBytes = kSendMemoryBudgetBytes);
  WaitingSends(const WaitingSends&) = delete;
  WaitingSends& operator=(const WaitingSends&) = delete;

  // Keeps `send` until it is taken or done. While the kept sends pass the budget, a send not
  // being made is dropped: of the receivers (receiverAddress) with such a send, the one whose
  // kept sends hold the most bytes (its sends being made included) loses its oldest, with the
  // log line "Send to <address> dropped for the send memory budget (<n> MB): <count> dropped
  // so far" (a send that alone passes the budget goes with its receiver's older ones).
  Ticket keep(PendingSend send);
  // The send, for making it: null when it was dropped or is done. It stays counted (and can no
  // longer be dropped) until done().
  std::shared_ptr<const PendingSend> take(Ticket ticket);
  // The send was made, or is no longer wanted: its bytes are freed.
  void done(Ticket ticket);
  // Whether the send still waits or is being made.
  bool holds(Ticket ticket) const;

  std::size_t bytes() const;    // held by every kept send
  std::size_t count() const;    // sends kept
  std::size_t dropped() const;  // sends dropped for the budget
  std::size_t budget() const { return budget_; }

 private:
  struct Entry {
    std::shared_ptr<const PendingSend> send;
    std::string receiver;  // receiverAddress of its rule
    std::size_t bytes = 0;
  };
  // What one receiver's kept sends hold.
  struct ReceiverShare {
    std::size_t bytes = 0;       // every kept send, those being made included
    std::set<Ticket> droppable;  // the sends not being made, oldest first
  };
  // Drops sends not being made while the budget is passed: each time the oldest of the
  // receiver that holds the most.
  void dropOverBudget() QOKS_REQUIRES(mutex_);
  // Forgets an entry and its share of its receiver.
  void forget(std::map<Ticket, Entry>::iterator entry) QOKS_REQUIRES(mutex_);

  const std::size_t budget_;
  mutable Mutex mutex_;                                      // guards everything below
  std::map<Ticket, Entry> entries_ QOKS_GUARDED_BY(mutex_);  // oldest first
  std::map<std::string, ReceiverShare> receivers_ QOKS_GUARDED_BY(mutex_);  // those with sends
  std::size_t bytes_ QOKS_GUARDED_BY(mutex_) = 0;
  Ticket next_ QOKS_GUARDED_BY(mutex_) = 1;
  std::size_t dropped_ QOKS_GUARDED_BY(mutex_) = 0;
};

}  // namespace qoks
