#pragma once
// The cross-process lock held around every read or write of a configuration document.
#include <string_view>

#include "common/platform/named_mutex.h"
#include "common/platform/status.h"

namespace qoks {

// Opens the named lock and waits for it without time-out; releases it when destroyed. When the
// lock cannot be opened, "Failed to create/open mutex: <name>" goes to the error stream and
// locked() is false: the caller gives its operation up. The lock is re-entrant for the
// holding thread (a reader may write defaults while it holds the lock).
class DocumentLock {
 public:
  explicit DocumentLock(std::string_view name);
  ~DocumentLock();
  DocumentLock(const DocumentLock&) = delete;
  DocumentLock& operator=(const DocumentLock&) = delete;

  bool locked() const { return locked_; }
  // Why the lock was not taken (ok when locked).
  const Status& status() const { return status_; }

 private:
  platform::NamedMutex mutex_;
  bool locked_ = false;
  Status status_;
};

}  // namespace qoks
