/*
 * Keeps sends under growing tickets, with three tallies in step: the entries, each receiver's
 * bytes and droppable tickets, and the total. A send enters through keep(), which may drop others
 * or the new one; take() shields it from dropping, and done() removes it. Drops and done() both go
 * through forget(), so the tallies agree.
 */
#include "control/waiting_sends.h"

#include <string>
#include <utility>

#include "control/error_line.h"

namespace qoks {

PendingSend pendingSend(const ResultRecord& record, const ControlSignal& rule, int64_t seconds) {
  PendingSend send;
  send.pictures = postedPictures(record, rule.signal);
  send.record = record;
  send.record.image.release();  // only the encoded pictures wait
  send.record.frameJpeg.reset();
  send.rule = rule;
  send.seconds = seconds;
  return send;
}

WaitingSends::WaitingSends(std::size_t budgetBytes) : budget_(budgetBytes) {}

WaitingSends::Ticket WaitingSends::keep(PendingSend send) {
  Entry entry;
  // Size and address are read before the move below empties the send.
  entry.bytes = send.bytes();
  entry.receiver = receiverAddress(send.rule);
  entry.send = std::make_shared<const PendingSend>(std::move(send));
  MutexLock lock(mutex_);
  // Tickets only grow, so the first in a map or set is the oldest; the drop order rests on this.
  const Ticket ticket = next_++;
  bytes_ += entry.bytes;
  ReceiverShare& share = receivers_[entry.receiver];
  share.bytes += entry.bytes;
  share.droppable.insert(ticket);
  entries_.emplace(ticket, std::move(entry));
  dropOverBudget();
  return ticket;
}

void WaitingSends::dropOverBudget() {
  while (bytes_ > budget_) {
    // Few receivers: a look at each is cheaper than keeping them ordered by their bytes.
    const ReceiverShare* largest = nullptr;
    for (const auto& receiver : receivers_) {
      const ReceiverShare& share = receiver.second;
      // A receiver whose sends are all being made is passed over, even when it holds the most.
      if (!share.droppable.empty() && (largest == nullptr || share.bytes > largest->bytes))
        largest = &share;
    }
    if (largest == nullptr) return;  // only sends being made are left
    const auto oldest = entries_.find(*largest->droppable.begin());
    ++dropped_;
    writeErrorLine("Send to " + oldest->second.receiver + " dropped for the send memory budget (" +
                   std::to_string(budget_ >> 20) + " MB): " + std::to_string(dropped_) +
                   " dropped so far");
    // Erased last, since the log line reads the entry.
    forget(oldest);
  }
}

void WaitingSends::forget(std::map<Ticket, Entry>::iterator entry) {
  const auto share = receivers_.find(entry->second.receiver);
  share->second.bytes -= entry->second.bytes;
  share->second.droppable.erase(entry->first);
  // A send counts at least kSendBaseBytes, so zero bytes means no send is left.
  if (share->second.bytes == 0) receivers_.erase(share);  // its last send
  bytes_ -= entry->second.bytes;
  entries_.erase(entry);
}

std::shared_ptr<const PendingSend> WaitingSends::take(Ticket ticket) {
  MutexLock lock(mutex_);
  const auto found = entries_.find(ticket);
  if (found == entries_.end()) return nullptr;
  receivers_[found->second.receiver].droppable.erase(ticket);
  return found->second.send;
}

void WaitingSends::done(Ticket ticket) {
  MutexLock lock(mutex_);
  const auto found = entries_.find(ticket);
  if (found != entries_.end()) forget(found);
}

bool WaitingSends::holds(Ticket ticket) const {
  MutexLock lock(mutex_);
  return entries_.count(ticket) != 0;
}

std::size_t WaitingSends::bytes() const {
  MutexLock lock(mutex_);
  return bytes_;
}

std::size_t WaitingSends::count() const {
  MutexLock lock(mutex_);
  return entries_.size();
}

std::size_t WaitingSends::dropped() const {
  MutexLock lock(mutex_);
  return dropped_;
}

}  // namespace qoks
