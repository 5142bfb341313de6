/*
 * Sets up servers and clients of the HTTP library through its callbacks: an error handler that
 * rewrites replies, and socket options that run once a socket is created, before it is bound or
 * connected.
 */
#include "common/http_server.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <cstdio>

namespace qoks {

void setErrorPage(httplib::Server& server) {
  server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    char page[512];
    std::snprintf(page, sizeof(page), "Error %d", res.status);
    res.set_content(page, "text/html");
  });
}

bool bindLocalhost(httplib::Server& server, int port) {
  server.set_address_family(AF_INET);
  int listening = -1;
  server.set_socket_options([&listening](int socket) {
    const int yes = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    closeOnExec(socket);
    listening = socket;
  });
  if (!server.bind_to_port("localhost", port)) return false;
  // The bind has already begun listening; a second listen() only changes the backlog, on the
  // socket the callback noted.
  if (listening >= 0) ::listen(listening, SOMAXCONN);
  return true;
}

void closeOnExec(int socket) {
  const int flags = ::fcntl(socket, F_GETFD);
  if (flags >= 0) ::fcntl(socket, F_SETFD, flags | FD_CLOEXEC);
}

void closeSocketsOnExec(httplib::Client& client) { client.set_socket_options(closeOnExec); }

}  // namespace qoks
