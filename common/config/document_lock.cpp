#include "common/config/document_lock.h"

#include <iostream>
#include <string>

namespace qoks {

DocumentLock::DocumentLock(std::string_view name) : mutex_(std::string(name)) {
  if (mutex_.isOpen()) locked_ = mutex_.lock();
  if (!locked_) std::cerr << "Failed to create/open mutex: " << name << std::endl;
}

DocumentLock::~DocumentLock() {
  if (locked_) mutex_.unlock();
}

}  // namespace qoks
