/*
 * Opens loopback connections to load a server, and handles the process limit and thread count that
 * go with such a load. Each connection costs one descriptor, so allowOpenFiles belongs before a
 * large IdleConnections, and opened() then tells how many were made.
 */
#include "common/testing/connection_load.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace qoks::testing {

bool allowOpenFiles(rlim_t wanted) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur >= wanted) return true;
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted) return false;
  limit.rlim_cur = wanted;
  return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

size_t threadCount(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoul(line.substr(8));
  }
  return 0;
}

IdleConnections::IdleConnections(int port, size_t count) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  fds_.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Stops at the first refusal and keeps the connections made so far.
    if (fd < 0) break;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
      ::close(fd);
      break;
    }
    fds_.push_back(fd);
  }
}

void IdleConnections::close() {
  // The list is emptied afterwards so that the destructor, which calls close() again, does not
  // close descriptor numbers reused since.
  for (const int fd : fds_) ::close(fd);
  fds_.clear();
}

}  // namespace qoks::testing
