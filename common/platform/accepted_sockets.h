#pragma once
// The server side of the TCP connections an HTTP server has accepted, as the HTTP guard
// handles them: the options an accepted socket gets, reads and writes that wait a bounded
// time, the two ends' addresses, and a readiness watch (epoll) on which connections wait for
// their next request without holding a thread each.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qoks::platform {

// Sends every write at once instead of holding a short one back until the previous one is
// acknowledged: an answer written as its headers and then its body would otherwise wait for
// the client's delayed acknowledgement (about 40 ms) between the two.
void sendWithoutDelay(int fd);

// Lets the listening socket `fd` queue as many connections as the system allows before they
// are accepted (a short queue makes a burst of connecting clients wait for the kernel's retry).
bool widenListenQueue(int fd);

// The listening TCP sockets of this process on `localPort`, found by looking through every
// descriptor it has open: for tests, never on a request's way.
std::vector<int> listeningSockets(int localPort);

// Lets this process open `wanted` files when its hard limit allows (raising its soft limit
// up to that, or to the hard limit when `wanted` is beyond it), and returns how many it may
// open now.
size_t allowOpenFiles(size_t wanted);

// Shuts the socket down both ways, so that a thread blocked reading or writing it returns at
// once; its owner still closes it.
void shutDownSocket(int fd);

void closeSocket(int fd);

// Waits until the socket has something to read (data, its end or an error) or until
// `timeout` has passed; true when it has. 0 asks without waiting.
bool waitReadable(int fd, std::chrono::milliseconds timeout);

// Waits until the socket takes more bytes to send or until `timeout` has passed.
bool waitWritable(int fd, std::chrono::milliseconds timeout);

// Whether bytes wait to be received (not the connection's end alone), without waiting.
bool hasBytesToRead(int fd);

// One receive: the bytes received, 0 at the connection's end, -1 on an error.
ssize_t receiveSome(int fd, char* buffer, size_t size);

// What receiveReady returns when nothing has come yet.
inline constexpr ssize_t kNothingReceived = -2;

// One receive that never waits: as receiveSome, or kNothingReceived when no byte waits.
ssize_t receiveReady(int fd, char* buffer, size_t size);

// One send (never raising SIGPIPE): the bytes sent, -1 on an error.
ssize_t sendSome(int fd, const char* data, size_t size);

// The numeric address and the port of the socket's other end (`peer`) or of its own.
bool socketAddress(int fd, bool peer, std::string& address, int& port);

// Sockets that wait to become readable, each reported once with the token it was given
// (epoll, one-shot): a socket reported is not reported again until it is rearmed. Closing a
// socket takes it out of the watch. Thread-safe.
class ReadinessWatch {
 public:
  ReadinessWatch();
  ~ReadinessWatch();
  ReadinessWatch(const ReadinessWatch&) = delete;
  ReadinessWatch& operator=(const ReadinessWatch&) = delete;

  // False when the system gave no watch (every add then fails).
  bool valid() const { return epoll_ >= 0 && wake_ >= 0; }
  bool add(int fd, uint64_t token);
  bool rearm(int fd, uint64_t token);
  struct Event {
    uint64_t token = 0;
    bool ended = false;  // the other side has closed or reset (there may be bytes before that)
  };
  // Waits at most `timeout` for readable sockets and appends them to `ready`; returns earlier
  // after wake().
  void wait(std::chrono::milliseconds timeout, std::vector<Event>& ready);
  void wake();

 private:
  int epoll_ = -1;
  int wake_ = -1;  // an eventfd, watched with the token kWakeToken
};

}  // namespace qoks::platform
