#pragma once
// Protections every HTTP server of the system puts in front of its routes, applied to an
// httplib::Server before it listens:
//
//  - Only the system's own programs on this machine may talk to it. A request that carries
//    an "Origin" header (browsers always send one with a cross-site request; our clients
//    never do), or whose "Host" is not "localhost" or "127.0.0.1" with the server's own port
//    (a page that renamed its site to this address), is refused with 403.
//  - Request bodies are limited per route ("/ImageInference": tens of MB, "/CheckRun": a few
//    KB). A request that announces a larger body is refused with 413 before the body is
//    read, and its connection is closed. A body in chunks (no length announced) is taken only
//    by the routes with the largest limit, which holds it to that limit; elsewhere it is
//    refused with 411 before it is read.
//  - Each connection has a deadline, counted from its acceptance and started again whenever
//    a request's headers have come: the next headers must come, and a request's body and
//    answer be done, before it runs out. A client that sends or reads a byte at a time has
//    its connection cut when it does.
//  - A new connection may wait for its first request until that deadline; once answered, a
//    connection that waits for its next request is closed quickly.
//  - Connections are served by a pool that grows with them (up to a cap far above what the
//    system's own clients open), so idle and slow connections cannot take every worker.
//
// The guard owns the server's pre-routing handler, its "Expect: 100-continue" handler and its
// task queue: the caller must not replace them afterwards.
#include <chrono>
#include <cstddef>
#include <map>
#include <string>

#include <httplib.h>

namespace qoks {

struct HttpGuardOptions {
  // The port the server listens on (the only one a "Host" header may name).
  int port = 0;
  // Largest body of a route not in `routeBodyLimits` (unknown routes included), in bytes.
  size_t defaultBodyLimit = 64 * 1024;
  // Largest body of each route, by its exact path.
  std::map<std::string, size_t> routeBodyLimits;
  // The connection's deadline (see above): longest time from its acceptance, or from a
  // request's headers, to the next headers or the end of that request's answer. Long enough
  // for the largest body over loopback and the slowest route's work.
  std::chrono::milliseconds requestDeadline{std::chrono::seconds(30)};
  // How long an answered connection may wait for its next request before it is closed.
  std::chrono::seconds keepAliveTimeout{1};
  // How long one read or write of a connection may wait for the other side.
  std::chrono::seconds ioTimeout{5};
  // Connections served at once; more wait for a worker. The system's own clients open a few
  // dozen at most (one or two per camera program and the manager); the cap is far above that
  // so that clients stalling in their requests, each holding a worker until its deadline,
  // leave workers for the others. A worker is a thread whose stack is committed only as used.
  size_t maxConnections = 2048;
  // Workers kept waiting for connections even when there are none.
  size_t idleWorkers = 8;
};

// What the guard says of a request from its headers alone.
enum class HttpGuardVerdict {
  pass,
  forbidden,       // 403: a browser's cross-site request or a foreign "Host"
  bodyTooLarge,    // 413: the announced body is beyond the route's limit
  lengthRequired,  // 411: a body in chunks to a route whose limit is below the largest
};

// The verdict on a request's method, path and headers (no body is looked at).
HttpGuardVerdict judgeRequest(const httplib::Request& req, const HttpGuardOptions& options);

// Applies every protection above to `server`. Call before the server starts listening.
void guardHttpServer(httplib::Server& server, const HttpGuardOptions& options);

}  // namespace qoks
