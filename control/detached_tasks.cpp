#include "control/detached_tasks.h"

#include <exception>
#include <string>

#include <tbb/task_arena.h>

#include "control/error_line.h"

namespace qoks {

void runDetached(const char* what, std::function<void()> task) {
  // Enqueued work belongs to the pool for the life of the process; it is never joined.
  tbb::this_task_arena::enqueue([what, task = std::move(task)] {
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
