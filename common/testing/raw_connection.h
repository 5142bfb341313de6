#pragma once
// A bare TCP connection to a server on this machine's loopback, for tests that must send what
// no well-behaved client sends: half a request, a byte at a time, or nothing at all.
#include <chrono>
#include <string>
#include <string_view>

namespace qoks::testing {

class RawConnection {
 public:
  // Connects to 127.0.0.1:`port`; isOpen() says whether it worked.
  explicit RawConnection(int port);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool isOpen() const { return fd_ >= 0; }
  // Sends all of `bytes`; false when the connection refused them.
  bool send(std::string_view bytes);
  // What the server sent until it closed the connection or `limit` ran out.
  std::string receiveUntilClosed(std::chrono::milliseconds limit);
  // The status code of the answer's first line, once the line has come; -1 when no status
  // line came within `limit`.
  int receiveStatus(std::chrono::milliseconds limit);
  // True when the server closed (or reset) the connection within `limit`.
  bool closedByServer(std::chrono::milliseconds limit);

 private:
  int fd_ = -1;
  std::string received_;
};

}  // namespace qoks::testing
