#pragma once
// Protections every HTTP server of the system puts in front of its routes. A server is a
// GuardedHttpServer (an httplib::Server that serves its connections itself) and is guarded
// with guardHttpServer before it listens:
//
//  - Only the system's own programs on this machine may talk to it. A request that carries
//    an "Origin" header (browsers always send one with a cross-site request; our clients
//    never do), or whose "Host" is not "localhost" or "127.0.0.1" with the server's own port
//    (a page that renamed its site to this address), is refused with 403; a request with more
//    than one "Host" (or "Content-Length") is refused with 400.
//  - Request bodies are limited per route ("/ImageInference": tens of MB, "/CheckRun": a few
//    KB). A request that announces a larger body is refused with 413 as soon as its headers
//    have come, whatever came with them: nothing of the body past the headers' last read is
//    kept, and the connection is closed. A body in chunks (no length announced) is taken only
//    by the routes with the largest limit, which holds it to that limit; elsewhere it is
//    refused with 411 before it is read. A request with neither a length nor chunks has no
//    body (an empty one), as HTTP/1.1 has it. A request's headers are held to
//    kMaxRequestHeadBytes.
//  - Each connection has a deadline, counted from its acceptance and started again whenever
//    a request's headers have come: the next headers must come, and a request's body and
//    answer be done, before it runs out. A client that sends or reads a byte at a time has
//    its connection cut when it does.
//  - A connection that waits for a request holds no thread: it waits in one readiness watch
//    and is handed to a worker when its request's first bytes come. A new connection may wait
//    for its first request until its deadline; an answered one waits for its next request the
//    HTTP library's keep-alive time-out (5 s), as a plain server of the library would.
//  - Connections open at once are counted and capped: at the cap, the connection that has
//    waited longest for a request is closed to make room, and when none waits the newcomer
//    is. The cap is maxConnections, lowered when the process may not open that many files and
//    keep 512 for its work (the guard raises its limit of open files as far as it may).
//    Accepting a connection costs the same however many are open.
//  - Workers serve the connections whose request has come: the pool grows with them up to
//    maxConnections (a client stalling inside its request holds its worker until its deadline,
//    and leaves workers for the others) and shrinks back to idleWorkers when they are done.
//  - Answers are sent without delay (TCP_NODELAY): the library writes an answer's headers and
//    body apart.
//
// The guard owns the server's pre-routing handler, its "Expect: 100-continue" handler and its
// task queue: the caller must not replace them afterwards.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <httplib.h>

namespace qoks {

// Largest request line and headers of one request, in bytes. Our clients send well under a
// kilobyte; the library's own limit is 8 KB a line.
inline constexpr size_t kMaxRequestHeadBytes = 64 * 1024;

struct HttpGuardOptions {
  // The port the server listens on (the only one a "Host" header may name).
  int port = 0;
  // Largest body of a route not in `routeBodyLimits` (unknown routes included), in bytes.
  size_t defaultBodyLimit = 64 * 1024;
  // Largest body of each route, by its exact path.
  std::map<std::string, size_t> routeBodyLimits;
  // The connection's deadline (see above): longest time from its acceptance, or from a
  // request's headers, to the next headers or the end of that request's answer. Long enough
  // for the largest body over loopback and the slowest route's work; a connection that never
  // sends a request is closed after it, far later than an answered one that falls silent.
  std::chrono::milliseconds requestDeadline{std::chrono::seconds(30)};
  // How long one read or write of a connection may wait for the other side.
  std::chrono::seconds ioTimeout{5};
  // Connections open at once, and workers at most. The system's own clients open a few dozen
  // at most (one or two per camera program and the manager); the cap is far above that so
  // that clients stalling in their requests, each holding a worker until its deadline, leave
  // workers for the others. A worker is a thread whose stack is committed only as used.
  size_t maxConnections = 2048;
  // Workers kept waiting for requests even when there are none.
  size_t idleWorkers = 8;
  // How long a worker beyond idleWorkers waits for another request before it ends: long
  // enough that a steady flow of requests keeps its workers, short enough that a burst's
  // threads are gone soon after it.
  std::chrono::milliseconds workerLinger{std::chrono::seconds(2)};
};

// What the guard says of a request from its headers alone.
enum class HttpGuardVerdict {
  pass,
  badRequest,      // 400: "Host" or "Content-Length" given more than once
  forbidden,       // 403: a browser's cross-site request or a foreign "Host"
  bodyTooLarge,    // 413: the announced body is beyond the route's limit
  lengthRequired,  // 411: a body in chunks to a route whose limit is below the largest
};

// The verdict on a request's method, path and headers (no body is looked at).
HttpGuardVerdict judgeRequest(const httplib::Request& req, const HttpGuardOptions& options);

// The guard's own accounting, for tests and benchmarks.
struct HttpGuardStats {
  size_t connections = 0;  // open now
  size_t waiting = 0;      // of them, waiting for a request (no worker holds them)
  size_t workers = 0;      // worker threads now
  uint64_t accepted = 0;   // connections accepted since the server was made
  uint64_t bytesRead = 0;  // bytes received from every connection since then
};

namespace detail {
class ConnectionPool;
struct GuardCounters;
}  // namespace detail

class GuardedHttpServer : public httplib::Server {
 public:
  GuardedHttpServer();
  ~GuardedHttpServer() override;

  HttpGuardStats guardStats() const;

 private:
  friend void guardHttpServer(GuardedHttpServer& server, const HttpGuardOptions& options);
  friend class detail::ConnectionPool;

  // Called by the library's listening thread for each connection it accepts: hands it to
  // the pool (the library's own reading of the connection is not used).
  bool process_and_close_socket(socket_t sock) override;
  // One request of a connection, read from and answered on `stream`.
  bool serveRequest(httplib::Stream& stream, bool closeConnection, bool& connectionClosed);

  HttpGuardOptions options_;
  std::shared_ptr<detail::GuardCounters> counters_;
  // The pool of the listening in progress (the library owns it and deletes it after).
  std::atomic<detail::ConnectionPool*> pool_{nullptr};
};

// Applies every protection above to `server`. Call before the server starts listening.
void guardHttpServer(GuardedHttpServer& server, const HttpGuardOptions& options);

}  // namespace qoks
