#pragma once

#include <cstddef>

namespace qoks::testing {

// A port on 127.0.0.1 that was free a moment ago (-1 when none could be found).
int freeLoopbackPort();

// How many connections to 127.0.0.1:`port` the server listening there (in any process) has
// taken from its listen queue and still holds, as the kernel's table of TCP sockets says.
// What a test waits on to know that a server has met its clients, instead of giving it time.
int acceptedConnections(int port);

// Bytes that clients have sent to the server on 127.0.0.1:`port` and that it has not read
// yet, over all its connections: what a test waits on to know that a server has read a request.
size_t unreadBytes(int port);

// A socket listening on 127.0.0.1 that never accepts: connections are made (the kernel's
// queue takes them) and then never answered. Closed by the destructor.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  int port() const { return port_; }  // -1 when it could not be opened

 private:
  int fd_ = -1;
  int port_ = -1;
};

}  // namespace qoks::testing
