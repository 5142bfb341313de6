#include "control/detached_tasks.h"

#include <algorithm>
#include <deque>
#include <exception>
#include <string>
#include <thread>
#include <utility>

#include "common/platform/mutex.h"
#include "control/error_line.h"

namespace qoks {
namespace {

// Tasks wait on the disk as well as encode: the pool has at least this many threads, one per
// core on larger machines.
constexpr int kMinPoolThreads = 16;

// Threads that wait on a condition for their next task: an idle pool costs no processor time
// (a work-stealing pool's workers spin for a while after every task, which cost more than the
// picture a task saves).
class TaskPool {
 public:
  explicit TaskPool(int threads) {
    for (int i = 0; i < threads; ++i) std::thread([this] { work(); }).detach();
  }

  void run(std::function<void()> task) {
    MutexLock lock(mutex_);
    tasks_.push_back(std::move(task));
    added_.signal();
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> task;
      {
        MutexLock lock(mutex_);
        while (tasks_.empty()) added_.wait();
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

  Mutex mutex_;  // guards tasks_
  CondVar added_{&mutex_};
  std::deque<std::function<void()>> tasks_ QOKS_GUARDED_BY(mutex_);
};

TaskPool& pool() {
  // Made at first use and kept for the life of the process (its threads are never joined).
  static TaskPool* const shared = new TaskPool(
      std::max(kMinPoolThreads, static_cast<int>(std::thread::hardware_concurrency())));
  return *shared;
}

}  // namespace

void runDetached(const char* what, std::function<void()> task) {
  pool().run([what, task = std::move(task)] {
    try {
      task();
    } catch (const std::exception& e) {
      writeErrorLine(std::string(what) + " failed: " + e.what());
    } catch (...) {
      writeErrorLine(std::string(what) + " failed");
    }
  });
}

}  // namespace qoks
