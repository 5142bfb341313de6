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
//    by the routes with the largest limit; the guard reads it whole before the route runs, held
//    to the route's limit (413 beyond it, 400 for chunks it cannot read), and hands it to the
//    library as one chunk; elsewhere it is refused with 411 before it is read. A request with
//    neither a length nor chunks has no body (an empty one), as HTTP/1.1 has it. A request's
//    headers are held to kMaxRequestHeadBytes.
//  - The bodies of every request being read or served, in every guarded server of the process,
//    share one budget (bodyBudget: announced lengths, and the chunks read of bodies in
//    chunks): a request whose body would pass it is refused with 503 instead of being held.
//  - A form's body (multipart, with a length) reaches the library's form reader in pieces none
//    of which ends inside the form's first boundary line (the library drops the pieces up to
//    the one holding the whole line): the guard gathers that line from the client before it
//    hands it over, however the client splits it. A boundary line beyond 256 bytes is refused
//    with 400.
//  - A connection waits until it has sent a whole request head (the request line and the
//    headers up to their empty line), however many bytes that takes: until then it holds no
//    thread. It waits in one readiness watch, whose thread gathers the heads, and is handed to
//    a worker when its head is whole.
//  - Each connection has a deadline. Its head must come whole before requestDeadline counted
//    from its acceptance or its last answer (however the bytes trickle); an answered one whose
//    next request has not begun is closed after the HTTP library's keep-alive time-out (5 s),
//    as a plain server of the library would. Once a head has come, the request's body and
//    answer must be done within requestDeadline. A client that sends or reads a byte at a
//    time has its connection cut when its deadline runs out.
//  - Connections open at once are counted and capped: at the cap, the connection that has
//    waited longest for a whole request is closed to make room; a connection whose request is
//    being served never is, and when none waits the newcomer is closed. The cap
//    (connectionCapFor, logged when the server starts listening) is maxConnections, lowered
//    when the process may not open that many files beside the ones it needs for its work (the
//    guard first raises its soft limit of open files to the hard one). Accepting a connection
//    costs the same however many are open.
//  - Workers serve the connections whose heads have come: the pool grows with them up to the
//    cap (a client stalling inside its body holds its worker until its deadline, and leaves
//    workers for the others) and shrinks back to idleWorkers. The worker that waited least
//    is given the next connection, so a worker beyond idleWorkers that has had no connection of
//    its own for workerLinger ends, however steady the traffic.
//  - A stop (the library's listening ends) closes the connections that wait, cuts those still
//    receiving their request, and gives requests already received a second to finish their
//    answers before cutting them too: the pool's end does not wait for any client.
//  - Answers are sent without delay (TCP_NODELAY): the library writes an answer's headers and
//    body apart.
//
// Threads and locks: the library's listening thread admits connections; one watch thread
// gathers heads, cuts connections past their deadlines and joins ended workers; the workers run
// the routes. One lock (the pool's) guards the connections' table, the waiting and ready
// lists, the workers and the stop; it is never held while a route runs or a socket is waited
// on (a waiting connection's bytes are received under it, without waiting). A connection's
// buffer belongs to the watch while it waits and to its worker while it is served. The body
// budget is one atomic count.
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
  // The connection's deadline (see above): longest time from its acceptance or its last
  // answer to a whole request head, and from that head to the end of its answer. Long enough
  // for the largest body over loopback and the slowest route's work; a connection that never
  // sends a request is closed after it, far later than an answered one that falls silent.
  std::chrono::milliseconds requestDeadline{std::chrono::seconds(30)};
  // How long one read or write of a connection may wait for the other side.
  std::chrono::seconds ioTimeout{5};
  // Connections open at once, and workers at most. The system's own clients open a few dozen
  // at most (one or two per camera program and the manager); the cap is far above that so
  // that clients stalling in their bodies, each holding a worker until its deadline, leave
  // workers for the others. A worker is a thread whose stack is committed only as used.
  size_t maxConnections = 2048;
  // Workers kept waiting for requests even when there are none.
  size_t idleWorkers = 8;
  // How long a worker beyond idleWorkers waits for a request of its own before it ends: long
  // enough that the workers a steady flow needs are kept, short enough that a burst's threads
  // are gone soon after it.
  std::chrono::milliseconds workerLinger{std::chrono::seconds(2)};
  // The bodies in flight in the whole process at most, in bytes: far above what the system's
  // own clients send at once (a frame of a few MB from each of a few dozen cameras, 6.2 MB for
  // a 1920x1080 BMP), far below what the machine can hold for clients that upload slowly.
  size_t bodyBudget = size_t{512} << 20;
};

// What the guard says of a request from its headers alone.
enum class HttpGuardVerdict {
  pass,
  badRequest,      // 400: "Host" or "Content-Length" given more than once
  forbidden,       // 403: a browser's cross-site request or a foreign "Host"
  bodyTooLarge,    // 413: the announced body is beyond the route's limit
  lengthRequired,  // 411: a body in chunks to a route whose limit is below the largest
  busy,            // 503: the body would pass the process's budget for bodies in flight
};

// The verdict on a request's method, path and headers (no body is looked at).
HttpGuardVerdict judgeRequest(const httplib::Request& req, const HttpGuardOptions& options);

// Connections a server may hold open at once when the process may open `openFiles` files:
// maxConnections, lowered to keep a quarter of the files (at most 512) for everything else,
// and never below 64 (nor above maxConnections).
size_t connectionCapFor(size_t openFiles, size_t maxConnections);

// The guard's own accounting, for tests and benchmarks.
struct HttpGuardStats {
  size_t connections = 0;        // open now
  size_t waiting = 0;            // of them, waiting for a whole request (no worker holds them)
  size_t workers = 0;            // worker threads now
  size_t connectionCap = 0;      // open at once at most (0 until the server listens)
  uint64_t accepted = 0;         // connections accepted since the server was made
  uint64_t bytesRead = 0;        // bytes received from every connection since then
  size_t bodyBytesInFlight = 0;  // the process's bodies in flight, every server's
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
