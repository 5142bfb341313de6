#include "common/platform/named_mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "common/platform/mutex.h"
#include "common/platform/runtime_dir.h"

namespace qoks::platform {
namespace {

// The process's view of one lock file: the descriptor that carries the flock, the owner
// thread and its recursion depth. Entries live for the whole process.
struct LockEntry {
  Mutex m;         // guards the owner, the depth and the flock hand-over
  CondVar cv{&m};  // signalled when the lock becomes free
  int fd = -1;     // set once when the entry is made
  std::thread::id owner QOKS_GUARDED_BY(m);
  int depth QOKS_GUARDED_BY(m) = 0;
  bool acquiring QOKS_GUARDED_BY(m) = false;  // a thread of this process is blocked in flock
};

struct LockTable {
  Mutex m;  // guards the whole table
  pid_t pid QOKS_GUARDED_BY(m) = 0;
  std::map<std::string, std::unique_ptr<LockEntry>> entries QOKS_GUARDED_BY(m);
  // Entries inherited through fork; kept (unused) because their state belongs to the parent.
  std::vector<std::unique_ptr<LockEntry>> inherited QOKS_GUARDED_BY(m);
};

LockTable& table() {
  static LockTable* t = new LockTable;  // never destroyed: locks may be used during exit
  return *t;
}

int openLockFile(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The entry for `path`, opening its descriptor on first use. After fork the child starts with
// an empty table: inherited descriptors share the parent's flock and must not be used.
LockEntry* entryFor(const std::string& path, Status* error) {
  LockTable& t = table();
  MutexLock lk(t.m);
  if (t.pid != getpid()) {
    for (auto& [name, entry] : t.entries) {
      if (entry->fd >= 0) ::close(entry->fd);
    }
    // Entries of the parent may be locked by threads that do not exist here: set them aside.
    for (auto& [name, entry] : t.entries) t.inherited.push_back(std::move(entry));
    t.entries.clear();
    t.pid = getpid();
  }
  auto it = t.entries.find(path);
  if (it != t.entries.end()) return it->second.get();
  const int fd = openLockFile(path);
  if (fd < 0) {
    if (error != nullptr) *error = Status::fromErrno("open lock file " + path, errno);
    return nullptr;
  }
  auto entry = std::make_unique<LockEntry>();
  entry->fd = fd;
  LockEntry* raw = entry.get();
  t.entries.emplace(path, std::move(entry));
  return raw;
}

int flockRetry(int fd, int op) {
  int rc;
  do {
    rc = ::flock(fd, op);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

}  // namespace

NamedMutex::NamedMutex(std::string name) : name_(std::move(name)) {
  path_ = (runtimeDir() / (name_ + ".lock")).string();
  open_ = entryFor(path_, &openStatus_) != nullptr;
}

NamedMutex::~NamedMutex() = default;

bool NamedMutex::lock() {
  if (!open_) return false;
  LockEntry* e = entryFor(path_, nullptr);
  if (e == nullptr) return false;
  const auto me = std::this_thread::get_id();
  MutexLock lk(e->m);
  if (e->depth > 0 && e->owner == me) {
    ++e->depth;
    return true;
  }
  while (e->depth != 0 || e->acquiring) e->cv.wait();
  e->acquiring = true;
  // flock may wait long: other threads of this process must still reach the entry meanwhile
  // (they see `acquiring` and wait on the condition).
  e->m.unlock();
  const int rc = flockRetry(e->fd, LOCK_EX);
  e->m.lock();
  e->acquiring = false;
  if (rc != 0) {
    e->cv.signalAll();
    return false;
  }
  e->owner = me;
  e->depth = 1;
  return true;
}

bool NamedMutex::tryLock() {
  if (!open_) return false;
  LockEntry* e = entryFor(path_, nullptr);
  if (e == nullptr) return false;
  const auto me = std::this_thread::get_id();
  MutexLock lk(e->m);
  if (e->depth > 0) {
    if (e->owner != me) return false;
    ++e->depth;
    return true;
  }
  if (e->acquiring) return false;
  if (flockRetry(e->fd, LOCK_EX | LOCK_NB) != 0) return false;
  e->owner = me;
  e->depth = 1;
  return true;
}

bool NamedMutex::unlock() {
  if (!open_) return false;
  LockEntry* e = entryFor(path_, nullptr);
  if (e == nullptr) return false;
  MutexLock lk(e->m);
  if (e->depth == 0 || e->owner != std::this_thread::get_id()) return false;
  if (--e->depth == 0) {
    flockRetry(e->fd, LOCK_UN);
    e->owner = std::thread::id();
    e->cv.signalAll();
  }
  return true;
}

}  // namespace qoks::platform
