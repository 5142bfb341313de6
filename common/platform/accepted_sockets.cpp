#include "common/platform/accepted_sockets.h"

#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace qoks::platform {
namespace {

uint64_t socketInode(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) return 0;
  return static_cast<uint64_t>(info.st_ino);
}

int ownPort(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof(address);
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return -1;
  if (address.ss_family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  }
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  }
  return -1;
}

bool isListening(int fd) {
  int listening = 0;
  socklen_t length = sizeof(listening);
  return getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 && listening != 0;
}

}  // namespace

namespace {

// The sockets of this process whose own port is `localPort`, listening or not as asked.
std::vector<SocketIdentity> socketsOnPort(int localPort, bool listening) {
  std::vector<SocketIdentity> found;
  DIR* folder = opendir("/proc/self/fd");
  if (folder == nullptr) return found;
  const int folderFd = dirfd(folder);
  while (const dirent* entry = readdir(folder)) {
    const std::string_view name = entry->d_name;
    if (name.empty() || name[0] < '0' || name[0] > '9') continue;
    const int fd = std::atoi(entry->d_name);
    if (fd == folderFd) continue;
    const uint64_t inode = socketInode(fd);
    if (inode == 0 || ownPort(fd) != localPort || isListening(fd) != listening) continue;
    found.push_back({fd, inode});
  }
  closedir(folder);
  return found;
}

}  // namespace

std::vector<SocketIdentity> acceptedSockets(int localPort) {
  return socketsOnPort(localPort, false);
}

std::vector<SocketIdentity> listeningSockets(int localPort) {
  return socketsOnPort(localPort, true);
}

bool widenListenQueue(int localPort) {
  bool widened = false;
  for (const SocketIdentity& socket : listeningSockets(localPort)) {
    widened = listen(socket.fd, SOMAXCONN) == 0 || widened;
  }
  return widened;
}

bool shutDownSocket(const SocketIdentity& socket) {
  if (socket.fd < 0 || socketInode(socket.fd) != socket.inode) return false;
  return shutdown(socket.fd, SHUT_RDWR) == 0;
}

bool waitReadable(const SocketIdentity& socket, std::chrono::steady_clock::time_point deadline) {
  using namespace std::chrono;
  if (socket.fd < 0) return false;
  for (;;) {
    const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd waiting{socket.fd, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(std::min<int64_t>(left, 60'000)));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

}  // namespace qoks::platform
