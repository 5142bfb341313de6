/*
 * Speaks raw bytes over one blocking loopback socket, opened in the constructor and closed in the
 * destructor. The reading loops append to the same received_ buffer, which is never cleared, so
 * text read by one call is still there for the next. Each loop turns its limit into a fixed end
 * time, so bytes that trickle in cannot stretch the wait.
 */
#include "common/testing/raw_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace qoks::testing {
namespace {

using Clock = std::chrono::steady_clock;

int remainingMs(Clock::time_point end) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
  // Clamped because a negative timeout would make poll wait forever; with 0 it still reports bytes
  // that are already there.
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

RawConnection::RawConnection(int port) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd_);
    fd_ = -1;
  }
}

RawConnection::~RawConnection() {
  if (fd_ >= 0) close(fd_);
}

bool RawConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // The kernel may take only part, so the rest goes round again; MSG_NOSIGNAL turns a closed
    // peer into an error instead of a SIGPIPE that would end the test.
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

std::string RawConnection::receiveUntilClosed(std::chrono::milliseconds limit) {
  (void)closedByServer(limit);
  return received_;
}

int RawConnection::receiveStatus(std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  for (;;) {
    const size_t lineEnd = received_.find("\r\n");
    if (lineEnd != std::string::npos) {
      // "HTTP/1.1 413 Payload Too Large"
      const size_t blank = received_.find(' ');
      if (blank == std::string::npos || blank > lineEnd) return -1;
      // atoi stops at the next blank: in the line above, blank is 8 and the digits from 9 on give
      // 413.
      return std::atoi(received_.c_str() + blank + 1);
    }
    pollfd waiting{fd_, POLLIN, 0};
    if (poll(&waiting, 1, remainingMs(end)) <= 0) return -1;
    char buffer[4096];
    const ssize_t got = recv(fd_, buffer, sizeof(buffer), 0);
    if (got <= 0) return -1;
    received_.append(buffer, static_cast<size_t>(got));
  }
}

bool RawConnection::closedByServer(std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  for (;;) {
    pollfd waiting{fd_, POLLIN, 0};
    if (poll(&waiting, 1, remainingMs(end)) <= 0) return false;
    char buffer[4096];
    const ssize_t got = recv(fd_, buffer, sizeof(buffer), 0);
    if (got < 0 && errno == EINTR) continue;
    // 0 is an orderly close; an error such as a reset counts as closed too.
    if (got <= 0) return true;
    received_.append(buffer, static_cast<size_t>(got));
  }
}

}  // namespace qoks::testing
