#pragma once
// Test and benchmark support for loading a server with connections: plain TCP connections
// that never send a byte, the limit of open files they need, and a process's thread count.
#include <sys/resource.h>
#include <sys/types.h>

#include <cstddef>
#include <vector>

namespace qoks::testing {

// Lets this process (and the children it starts afterwards) open at least `wanted` files,
// within its hard limit; false when it cannot.
bool allowOpenFiles(rlim_t wanted);

// The threads of process `pid` now (0 when it cannot be read).
size_t threadCount(pid_t pid);

// `count` connections to 127.0.0.1:`port` that send nothing, closed by the destructor (or
// by close()).
class IdleConnections {
 public:
  IdleConnections(int port, size_t count);
  ~IdleConnections() { close(); }
  IdleConnections(const IdleConnections&) = delete;
  IdleConnections& operator=(const IdleConnections&) = delete;

  // The connections that were made (fewer than asked when the system refused some).
  size_t opened() const { return fds_.size(); }
  void close();

 private:
  std::vector<int> fds_;
};

}  // namespace qoks::testing
