#include "common/testing/free_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace qoks::testing {

int freeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof(address);
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

namespace {

// One row of the kernel's table of TCP sockets on this machine's IPv4 addresses.
struct TcpRow {
  unsigned localPort = 0;
  unsigned state = 0;
  unsigned long rxQueue = 0;
};

constexpr unsigned kEstablished = 0x01;
constexpr unsigned kListening = 0x0A;

// The rows whose own port is `port`.
std::vector<TcpRow> tcpRowsOn(int port) {
  // Each line: "<n>: <local hex ip>:<hex port> <remote> <state> <tx>:<rx> ...".
  std::vector<TcpRow> rows;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    unsigned localIp = 0, remoteIp = 0, remotePort = 0;
    unsigned long txQueue = 0;
    TcpRow row;
    if (std::sscanf(line.c_str(), " %*d: %x:%x %x:%x %x %lx:%lx", &localIp, &row.localPort,
                    &remoteIp, &remotePort, &row.state, &txQueue, &row.rxQueue) == 7 &&
        row.localPort == static_cast<unsigned>(port)) {
      rows.push_back(row);
    }
  }
  return rows;
}

}  // namespace

int acceptedConnections(int port) {
  // A listening socket's receive queue is its queue of connections not yet accepted; an
  // established one on the port is a connection the server has or will take.
  int established = 0;
  int waiting = 0;
  for (const TcpRow& row : tcpRowsOn(port)) {
    if (row.state == kEstablished) ++established;
    if (row.state == kListening) waiting += static_cast<int>(row.rxQueue);
  }
  return established - waiting;
}

size_t unreadBytes(int port) {
  size_t unread = 0;
  for (const TcpRow& row : tcpRowsOn(port)) {
    if (row.state == kEstablished) unread += row.rxQueue;
  }
  return unread;
}

SilentListener::SilentListener() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  if (fd_ < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      listen(fd_, 8) == 0 &&
      getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port_ = ntohs(address.sin_port);
  }
}

SilentListener::~SilentListener() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace qoks::testing
