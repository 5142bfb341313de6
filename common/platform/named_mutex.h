#pragma once
// Named cross-process mutex with the behaviour of a Windows named mutex:
//  - the lock file <runtime dir>/<name>.lock is locked with flock, so another process that
//    holds the same name blocks us, and a holder that dies releases it (kernel);
//  - it is re-entrant for the owning thread (lock twice, unlock twice);
//  - other threads of the same process wait on the process's own table entry for that name,
//    so any number of NamedMutex objects of one name in one process share one owner.
#include <string>

#include "common/platform/status.h"

namespace qoks::platform {

class NamedMutex {
 public:
  // Opens (creating when missing) the lock named `name`. Check isOpen(): a lock file that
  // cannot be opened (e.g. a folder of that name) leaves the object closed.
  explicit NamedMutex(std::string name);
  ~NamedMutex();
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  bool isOpen() const { return open_; }
  const std::string& name() const { return name_; }
  // Why the lock file could not be opened (ok when open).
  const Status& openStatus() const { return openStatus_; }

  // Waits without time-out. False when the object is not open or the lock call failed.
  bool lock();
  // "Wait 0 ms": takes the lock only when nobody else holds it. Re-entry by the owner
  // thread always succeeds.
  bool tryLock();
  // Releases one level held by the calling thread; false when this thread holds nothing.
  bool unlock();

 private:
  std::string name_;
  std::string path_;
  bool open_ = false;
  Status openStatus_;
};

// Holds a NamedMutex for a scope (blocking lock). owns() tells whether the lock was taken.
class NamedMutexGuard {
 public:
  explicit NamedMutexGuard(NamedMutex& mutex) : mutex_(mutex), owns_(mutex.lock()) {}
  ~NamedMutexGuard() {
    if (owns_) mutex_.unlock();
  }
  NamedMutexGuard(const NamedMutexGuard&) = delete;
  NamedMutexGuard& operator=(const NamedMutexGuard&) = delete;
  bool owns() const { return owns_; }

 private:
  NamedMutex& mutex_;
  bool owns_;
};

}  // namespace qoks::platform
