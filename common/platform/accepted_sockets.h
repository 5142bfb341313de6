#pragma once
// The server side of this process's TCP connections, seen from outside the HTTP library: lets
// a guard find the socket a server has just accepted and cut it when it overstays, without
// any hook inside the library.
#include <chrono>
#include <cstdint>
#include <vector>

namespace qoks::platform {

// One open socket: its descriptor and the kernel's identity of the socket behind it (a
// descriptor number can be reused by a later socket; the identity cannot).
struct SocketIdentity {
  int fd = -1;
  uint64_t inode = 0;
  friend bool operator==(const SocketIdentity&, const SocketIdentity&) = default;
};

// The connected (not listening) TCP sockets of this process whose own port is `localPort`:
// the connections a server on that port has accepted.
std::vector<SocketIdentity> acceptedSockets(int localPort);

// The listening sockets of this process on `localPort`.
std::vector<SocketIdentity> listeningSockets(int localPort);

// Lets the listening socket of this process on `localPort` queue as many connections as the
// system allows before they are accepted (a short queue makes a burst of connecting clients
// wait a second for the kernel's retry). False when there is no such socket.
bool widenListenQueue(int localPort);

// Shuts the socket down both ways when its descriptor still refers to the same socket, so a
// thread blocked reading or writing it returns at once; the owner still closes it. False when
// the descriptor now names another file (the owner has closed it already).
bool shutDownSocket(const SocketIdentity& socket);

// Waits until the socket has something to read (data, its end, or an error) or `deadline`
// passes; true when it has. A socket shut down meanwhile has its end to read.
bool waitReadable(const SocketIdentity& socket, std::chrono::steady_clock::time_point deadline);

}  // namespace qoks::platform
