#pragma once
// What the system's HTTP servers share: the error page and the listening socket on localhost.
#include <httplib.h>

namespace qoks {

// Every reply of status 400 or above gets the body "Error <status>" (text/html), whatever its
// handler put into it.
void setErrorPage(httplib::Server& server);

// Binds "localhost", taken as the IPv4 loopback address, at `port`. The port is not shared
// with other sockets (no SO_REUSEPORT), so a port in use is reported instead of silently
// shared; the socket listens with the system's largest backlog (the library's own is 5 and
// clients connecting at the same moment beyond it would be dropped). False when the port
// cannot be bound. Then serve with server.listen_after_bind().
// The listening socket is close-on-exec.
bool bindLocalhost(httplib::Server& server, int port);

// The library opens its sockets without close-on-exec; these mark them, so that a program
// this one starts never holds one. closeOnExec marks one socket (an accepted connection);
// closeSocketsOnExec makes every socket `client` opens close-on-exec (in place of the library's
// socket options, which concern listening sockets only).
void closeOnExec(int socket);
void closeSocketsOnExec(httplib::Client& client);

}  // namespace qoks
