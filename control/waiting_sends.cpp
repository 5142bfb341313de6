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
  entry.bytes = send.bytes();
  entry.send = std::make_shared<const PendingSend>(std::move(send));
  MutexLock lock(mutex_);
  const Ticket ticket = next_++;
  bytes_ += entry.bytes;
  entries_.emplace(ticket, std::move(entry));
  dropOverBudget();
  return ticket;
}

void WaitingSends::dropOverBudget() {
  for (auto it = entries_.begin(); bytes_ > budget_ && it != entries_.end();) {
    if (it->second.taken) {
      ++it;
      continue;
    }
    ++dropped_;
    writeErrorLine("Send to " + receiverAddress(it->second.send->rule) +
                   " dropped for the send memory budget (" + std::to_string(budget_ >> 20) +
                   " MB): " + std::to_string(dropped_) + " dropped so far");
    bytes_ -= it->second.bytes;
    it = entries_.erase(it);
  }
}

std::shared_ptr<const PendingSend> WaitingSends::take(Ticket ticket) {
  MutexLock lock(mutex_);
  const auto found = entries_.find(ticket);
  if (found == entries_.end()) return nullptr;
  found->second.taken = true;
  return found->second.send;
}

void WaitingSends::done(Ticket ticket) {
  MutexLock lock(mutex_);
  const auto found = entries_.find(ticket);
  if (found == entries_.end()) return;
  bytes_ -= found->second.bytes;
  entries_.erase(found);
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
