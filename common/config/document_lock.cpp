#include "common/config/document_lock.h"

#include <iostream>
#include <string>

namespace qoks {

DocumentLock::DocumentLock(std::string_view name) : mutex_(std::string(name)) {
  if (mutex_.isOpen()) locked_ = mutex_.lock();
  if (locked_) return;
  status_ = mutex_.isOpen() ? Status::ioError("lock " + std::string(name)) : mutex_.openStatus();
  // The message every program's log shows for a lock it could not take.
  std::cerr << "Failed to create/open mutex: " << name << std::endl;
}

DocumentLock::~DocumentLock() {
  if (locked_) mutex_.unlock();
}

}  // namespace qoks
