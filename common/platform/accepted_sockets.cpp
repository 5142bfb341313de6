/*
 * Wraps Linux socket, poll and epoll calls for the server end of TCP connections. The two bounded
 * waits share one poll loop, and the receive and send helpers retry calls that a signal
 * interrupted. ReadinessWatch pairs an epoll set with an eventfd: a socket is added once with a
 * token, wait() hands that token back when the socket becomes readable, and the socket then stays
 * silent until rearm(), while wake() makes a waiting thread return early.
 */
#include "common/platform/accepted_sockets.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <thread>

namespace qoks::platform {
namespace {

// The eventfd's token: never a connection's (tokens of connections count up from 1).
constexpr uint64_t kWakeToken = std::numeric_limits<uint64_t>::max();

// Readable sockets taken from the system per wait.
constexpr int kEventsPerWait = 256;

// The deadline is fixed once, so interrupted polls do not lengthen the wait. One poll lasts at
// most 60000 ms: a timeout of 150000 is waited as about 60000, 60000 and 30000. True also comes
// for a hang-up or an error, since poll reports those unasked.
bool waitFor(int fd, short events, std::chrono::milliseconds timeout) {
  using namespace std::chrono;
  const auto deadline = steady_clock::now() + timeout;
  for (;;) {
    const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
    pollfd waiting{fd, events, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(std::clamp<int64_t>(left, 0, 60'000)));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
    // An empty poll ends the wait only when no time was left before it, so a last poll of 0 ms
    // still sees a socket that became ready at the deadline.
    if (ready == 0 && left <= 0) return false;
  }
}

}  // namespace

void sendWithoutDelay(int fd) {
  const int yes = 1;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
}

bool widenListenQueue(int fd) { return fd >= 0 && ::listen(fd, SOMAXCONN) == 0; }

std::vector<int> listeningSockets(int localPort) {
  std::vector<int> found;
  DIR* folder = ::opendir("/proc/self/fd");
  if (folder == nullptr) return found;
  const int folderFd = ::dirfd(folder);
  while (const dirent* entry = ::readdir(folder)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    const int fd = std::atoi(entry->d_name);
    int listening = 0;
    socklen_t length = sizeof(listening);
    std::string address;
    int port = -1;
    // The folder's own descriptor is skipped because closedir closes it. Files and pipes fail
    // getsockopt, and connected sockets report 0 for SO_ACCEPTCONN.
    if (fd != folderFd && ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 &&
        listening != 0 && socketAddress(fd, false, address, port) && port == localPort) {
      found.push_back(fd);
    }
  }
  ::closedir(folder);
  return found;
}

size_t allowOpenFiles(size_t wanted) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  // The soft limit is raised but not lowered. With soft 1024, hard 4096 and 10000 wanted it
  // becomes 4096, which is returned; with 500 wanted it stays 1024.
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
    rlimit raised = limit;
    raised.rlim_cur =
        limit.rlim_max == RLIM_INFINITY ? wanted : std::min<rlim_t>(wanted, limit.rlim_max);
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? wanted : static_cast<size_t>(limit.rlim_cur);
}

void shutDownSocket(int fd) { (void)::shutdown(fd, SHUT_RDWR); }

void closeSocket(int fd) { (void)::close(fd); }

bool waitReadable(int fd, std::chrono::milliseconds timeout) {
  return waitFor(fd, POLLIN, timeout);
}

bool waitWritable(int fd, std::chrono::milliseconds timeout) {
  return waitFor(fd, POLLOUT, timeout);
}

bool hasBytesToRead(int fd) {
  char byte = 0;
  // MSG_PEEK leaves the byte queued for the next receive. The connection's end gives 0 and an
  // empty queue -1, so both count as no bytes.
  return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

ssize_t receiveSome(int fd, char* buffer, size_t size) {
  for (;;) {
    const ssize_t got = ::recv(fd, buffer, size, 0);
    if (got >= 0 || errno != EINTR) return got < 0 ? -1 : got;
  }
}

ssize_t receiveReady(int fd, char* buffer, size_t size) {
  for (;;) {
    const ssize_t got = ::recv(fd, buffer, size, MSG_DONTWAIT);
    if (got >= 0) return got;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return kNothingReceived;
    if (errno != EINTR) return -1;
  }
}

ssize_t sendSome(int fd, const char* data, size_t size) {
  for (;;) {
    const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent >= 0 || errno != EINTR) return sent < 0 ? -1 : sent;
  }
}

bool socketAddress(int fd, bool peer, std::string& address, int& port) {
  sockaddr_storage storage{};
  socklen_t length = sizeof(storage);
  auto* raw = reinterpret_cast<sockaddr*>(&storage);
  if ((peer ? ::getpeername(fd, raw, &length) : ::getsockname(fd, raw, &length)) != 0) return false;
  char text[INET6_ADDRSTRLEN] = {};
  if (storage.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(storage);
    if (::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof(text)) == nullptr) return false;
    port = ntohs(v4.sin_port);
  } else if (storage.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(storage);
    if (::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof(text)) == nullptr) return false;
    port = ntohs(v6.sin6_port);
  } else {
    return false;
  }
  address = text;
  return true;
}

ReadinessWatch::ReadinessWatch()
    : epoll_(::epoll_create1(EPOLL_CLOEXEC)), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!valid()) return;
  epoll_event event{};
  // No EPOLLONESHOT here: the wake descriptor has to stay armed for the whole life of the watch,
  // without a rearm.
  event.events = EPOLLIN;
  event.data.u64 = kWakeToken;
  (void)::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event);
}

ReadinessWatch::~ReadinessWatch() {
  if (epoll_ >= 0) ::close(epoll_);
  if (wake_ >= 0) ::close(wake_);
}

bool ReadinessWatch::add(int fd, uint64_t token) {
  epoll_event event{};
  event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
  event.data.u64 = token;
  return valid() && ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) == 0;
}

// A reported socket is still in the epoll set, only disabled, so EPOLL_CTL_MOD switches it on
// again; adding it a second time would fail.
bool ReadinessWatch::rearm(int fd, uint64_t token) {
  epoll_event event{};
  event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
  event.data.u64 = token;
  return valid() && ::epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &event) == 0;
}

void ReadinessWatch::wait(std::chrono::milliseconds timeout, std::vector<Event>& ready) {
  if (!valid()) {
    // Sleeping keeps a caller that waits in a loop from spinning when there is no watch.
    std::this_thread::sleep_for(timeout);
    return;
  }
  epoll_event events[kEventsPerWait];
  const int count = ::epoll_wait(epoll_, events, kEventsPerWait,
                                 static_cast<int>(std::clamp<int64_t>(timeout.count(), 0, 60'000)));
  for (int i = 0; i < count; ++i) {
    if (events[i].data.u64 == kWakeToken) {
      // Reading resets the eventfd's counter, so several wakes before this point end one wait
      // together; left unread, it would make later waits return at once.
      uint64_t drained = 0;
      (void)!::read(wake_, &drained, sizeof(drained));
    } else {
      ready.push_back(
          {events[i].data.u64, (events[i].events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0});
    }
  }
}

void ReadinessWatch::wake() {
  const uint64_t one = 1;
  (void)!::write(wake_, &one, sizeof(one));
}

}  // namespace qoks::platform
