#include "common/http_guard.h"

#include <strings.h>
#include <sys/resource.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <deque>
#include <functional>
#include <iostream>
#include <limits>
#include <list>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/http_server.h"
#include "common/platform/accepted_sockets.h"
#include "common/platform/mutex.h"

namespace qoks {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How often the watch looks at the deadlines: a cut comes at most this late.
constexpr auto kDeadlineCheckInterval = milliseconds(100);

// A connection's read buffer: the most it receives at once beyond what the library asked for.
constexpr size_t kReadBufferBytes = 16 * 1024;

// Descriptors kept for everything else a server opens (journal, database, pictures, logs, its
// clients' connections) when its connections are counted against the process's limit: a
// quarter of the limit, and no more than 512 however high the limit is.
constexpr size_t kDescriptorReserveShare = 4;
constexpr size_t kDescriptorReserveMost = 512;
// Connections open at once however low the process's limit: every program of the system
// connects with a few, and a cap of a handful would have them close each other's.
constexpr size_t kFewestConnections = 64;

// After a stop, how long a request already received has to finish its answer before its
// connection is cut: the process ends within this and the time a route takes.
constexpr auto kStopGrace = milliseconds(1000);

// Longest first line of a form ("--", its boundary, "\r\n") taken: a boundary has 70
// characters at most, and a longer one would cost its search in every piece of the body.
constexpr size_t kMaxBoundaryLineBytes = 256;

// Longest line of a body in chunks (a chunk's size with its extensions, or a trailer).
constexpr size_t kMaxChunkLineBytes = 1024;

// The bodies every guarded server of the process holds now: announced lengths of the requests
// being read or served, and the chunks read of bodies in chunks.
std::atomic<size_t> bodyBytesInFlight{0};

bool equalsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// "localhost:1234", "127.0.0.1:1234" or "[::1]:1234" with the server's port; the port may be
// left out only when it is HTTP's own 80.
bool isOwnHost(std::string_view host, int port) {
  std::string_view name = host;
  int named = 80;
  const size_t colon = host.rfind(':');
  if (colon != std::string_view::npos && host.find(']', colon) == std::string_view::npos) {
    name = host.substr(0, colon);
    const std::string_view digits = host.substr(colon + 1);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), named);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
      return false;
    }
  }
  if (named != port) return false;
  return equalsNoCase(name, "localhost") || name == "127.0.0.1" || name == "[::1]";
}

size_t bodyLimitOf(const std::string& path, const HttpGuardOptions& options) {
  const auto it = options.routeBodyLimits.find(path);
  return it == options.routeBodyLimits.end() ? options.defaultBodyLimit : it->second;
}

// The largest body any route takes: only its routes take a body in chunks.
size_t largestBodyLimit(const HttpGuardOptions& options) {
  size_t largest = options.defaultBodyLimit;
  for (const auto& [path, limit] : options.routeBodyLimits) largest = std::max(largest, limit);
  return largest;
}

bool isChunked(const httplib::Request& req) {
  return equalsNoCase(req.get_header_value("Transfer-Encoding"), "chunked");
}

// "--<boundary>\r\n", the first line of the request's form as the library finds its boundary;
// empty when the body is no form.
std::string firstBoundaryLine(const httplib::Request& req) {
  if (!req.is_multipart_form_data()) return {};
  const std::string type = req.get_header_value("Content-Type");
  const size_t at = type.find("boundary=");
  if (at == std::string::npos) return {};
  std::string boundary = type.substr(at + 9);
  if (boundary.size() >= 2 && boundary.front() == '"' && boundary.back() == '"') {
    boundary = boundary.substr(1, boundary.size() - 2);
  }
  return boundary.empty() ? std::string() : "--" + boundary + "\r\n";
}

// The size of a chunk from its line (without the line's end): hex digits, then nothing or an
// extension after ';'. False for anything else or a size beyond 64 bits.
bool parseChunkSize(std::string_view line, uint64_t& size) {
  const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), size, 16);
  if (error != std::errc() || end == line.data()) return false;
  std::string_view rest(end, static_cast<size_t>(line.data() + line.size() - end));
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  return rest.empty() || rest.front() == ';';
}

}  // namespace

namespace detail {

struct GuardCounters {
  std::atomic<size_t> connections{0};
  std::atomic<size_t> waiting{0};
  std::atomic<size_t> workers{0};
  std::atomic<size_t> connectionCap{0};
  std::atomic<uint64_t> accepted{0};
  std::atomic<uint64_t> bytesRead{0};
};

namespace {

// A connection the server has accepted, from its acceptance until it is closed.
struct Connection {
  enum class State {
    waiting,  // for a whole request head, in the readiness watch
    ready,    // its request's head has come; waits for a worker
    busy,     // a worker serves it
  };
  int fd = -1;
  State state = State::waiting;
  bool answered = false;   // a request has been answered on it
  bool cut = false;        // shut down (its deadline, or a stop); closed by its worker
  bool receiving = false;  // busy, and its request not yet read whole (nor answered)
  // Waiting: its head's deadline, or the end of the library's keep-alive time while nothing of
  // the next request has come. Ready or busy: its request's deadline.
  Clock::time_point deadline;
  Clock::time_point waitingSince;           // acceptance or the last answer
  size_t requestsLeft = 0;                  // before the library's keep-alive count runs out
  std::list<uint64_t>::iterator waitingAt;  // its place among the waiting, while it waits
  // Bytes received and not yet taken by the library: the head the watch gathers, then what
  // its worker reads ahead. Only the watch (while it waits) or its worker (while it is busy)
  // touches them.
  std::vector<char> buffer;       // its size is the room there is
  size_t begin = 0;               // the first byte not yet taken
  size_t end = 0;                 // past the last byte received
  size_t headScan = 0;            // from `begin`, where the search for the head's end goes on
  bool requestLineEnded = false;  // the head's first line has come whole

  size_t buffered() const { return end - begin; }
  const char* next() const { return buffer.data() + begin; }

  // Room for `size` more bytes after the last received, to receive into.
  char* room(size_t size) {
    if (begin == end) begin = end = 0;
    if (buffer.size() - end < size && begin > 0) {
      std::memmove(buffer.data(), next(), buffered());
      end -= begin;
      begin = 0;
    }
    if (buffer.size() - end < size) buffer.resize(end + size);
    return buffer.data() + end;
  }

  void append(const char* data, size_t size) {
    std::memcpy(room(size), data, size);
    end += size;
  }

  // Drops the bytes taken, and the memory a large body left, before the next request: a
  // connection that waits with nothing received keeps no buffer.
  void compact() {
    if (begin == end || buffer.size() > kMaxRequestHeadBytes) {
      std::vector<char>(buffer.begin() + static_cast<ptrdiff_t>(begin),
                        buffer.begin() + static_cast<ptrdiff_t>(end))
          .swap(buffer);
    } else {
      std::memmove(buffer.data(), next(), buffered());
    }
    end -= begin;
    begin = 0;
    headScan = 0;
    requestLineEnded = false;
  }

  // Whether a whole request head has been received: its first line, then lines up to an empty
  // one, as the library reads them. Each byte is looked at once however the head comes.
  bool headCame() {
    const std::string_view data(next(), buffered());
    if (!requestLineEnded) {
      const size_t lineEnd = data.find('\n', headScan);
      if (lineEnd == std::string_view::npos) {
        headScan = data.size();
        return false;
      }
      requestLineEnded = true;
      headScan = lineEnd;
    }
    if (data.find("\n\r\n", headScan) != std::string_view::npos) return true;
    headScan = std::max(headScan, data.size() - std::min<size_t>(data.size(), 2));
    return false;
  }
};

// A thread that serves connections whose heads have come.
struct Worker {
  explicit Worker(Mutex* mutex) : wake(mutex) {}
  std::thread thread;
  CondVar wake;        // signalled when it is given a connection, or at the stop
  bool woken = false;  // it was given work (or the stop) while it waited
  std::list<Worker>::iterator self;
};

class GuardStream;

// The stream the calling worker serves a request on (set only on the pool's workers).
thread_local GuardStream* currentStream = nullptr;

}  // namespace

// Every connection of one listening: the readiness watch, the workers and the deadlines.
class ConnectionPool final : public httplib::TaskQueue {
 public:
  struct Settings {
    HttpGuardOptions options;
    milliseconds keepAliveTimeout;
    size_t keepAliveMaxCount = 1;
    // Connections open at most (connectionCapFor).
    size_t connectionLimit = kFewestConnections;
    std::shared_ptr<GuardCounters> counters;
  };

  ConnectionPool(GuardedHttpServer& server, Settings settings)
      : server_(server), settings_(std::move(settings)), counters_(*settings_.counters) {
    MutexLock lock(mutex_);
    // The watch first (it waits for this lock): once the kept workers are counted, every
    // thread of the pool runs.
    watcher_ = std::thread([this] { watch(); });
    for (size_t i = 0; i < keptWorkers(); ++i) addWorkerLocked();
  }

  ~ConnectionPool() override = default;

  // Called by the listening thread right after it accepted a connection: the library's job
  // hands the socket to admit() at once.
  void enqueue(std::function<void()> fn) override { fn(); }

  void shutdown() override;

  // A connection just accepted: it waits for its first request in the watch.
  void admit(int fd);

  // The current request of the calling worker's connection has its headers.
  void headersCame(Connection& connection) {
    MutexLock lock(mutex_);
    if (!connection.cut) connection.deadline = Clock::now() + options().requestDeadline;
  }

  // The current request of the calling worker's connection has been read whole (or its answer
  // has begun): a stop no longer cuts it at once.
  void requestReceived(Connection& connection) {
    MutexLock lock(mutex_);
    connection.receiving = false;
  }

  const HttpGuardOptions& options() const { return settings_.options; }
  GuardCounters& counters() { return counters_; }

 private:
  enum class Next { park, close };

  size_t keptWorkers() const { return std::max<size_t>(1, options().idleWorkers); }
  void addWorkerLocked() QOKS_REQUIRES(mutex_);
  void work(Worker& self);
  void watch();
  // Serves the requests of `connection` while their heads have come (not holding mutex_).
  Next serve(Connection& connection);
  // Takes what a waiting connection has sent; a whole head makes it ready.
  void receiveHeadLocked(uint64_t id, Connection& connection, std::vector<char>& scratch)
      QOKS_REQUIRES(mutex_);
  // The connection's request head has come: a worker is to take it.
  void makeReadyLocked(uint64_t id, Connection& connection) QOKS_REQUIRES(mutex_);
  // The connection waits in the watch (again) from now.
  void parkLocked(uint64_t id, Connection& connection) QOKS_REQUIRES(mutex_);
  void closeLocked(std::unordered_map<uint64_t, Connection>::iterator it) QOKS_REQUIRES(mutex_);
  void sweepLocked(Clock::time_point now) QOKS_REQUIRES(mutex_);
  void publishLocked() QOKS_REQUIRES(mutex_) {
    counters_.connections.store(connections_.size(), std::memory_order_relaxed);
    counters_.waiting.store(waiting_.size(), std::memory_order_relaxed);
    counters_.workers.store(workers_.size(), std::memory_order_relaxed);
  }

  GuardedHttpServer& server_;
  const Settings settings_;
  GuardCounters& counters_;
  platform::ReadinessWatch watch_;
  Mutex mutex_;
  std::unordered_map<uint64_t, Connection> connections_ QOKS_GUARDED_BY(mutex_);
  std::list<uint64_t> waiting_ QOKS_GUARDED_BY(mutex_);  // longest waiting first
  std::deque<uint64_t> ready_ QOKS_GUARDED_BY(mutex_);   // in the order their heads came
  uint64_t lastId_ QOKS_GUARDED_BY(mutex_) = 0;
  std::list<Worker> workers_ QOKS_GUARDED_BY(mutex_);
  // Workers waiting for work, the one that waited least last: it is given the next, so that
  // under steady traffic the others stay without work and end.
  std::vector<Worker*> idle_ QOKS_GUARDED_BY(mutex_);
  // Workers that have ended, joined by the watch.
  std::vector<std::thread> ended_ QOKS_GUARDED_BY(mutex_);
  bool stopping_ QOKS_GUARDED_BY(mutex_) = false;
  bool watchEnds_ QOKS_GUARDED_BY(mutex_) = false;  // every worker has ended after a stop
  std::thread watcher_;
};

namespace {

// One connection as the library reads and writes it, a request at a time: the guard's limits
// on what is read (the headers, the body the headers announce), the body budget it holds, and
// its count of bytes read.
class GuardStream final : public httplib::Stream {
 public:
  GuardStream(ConnectionPool& pool, Connection& connection)
      : pool_(pool), connection_(connection), fd_(connection.fd) {}

  ~GuardStream() override { releaseBody(); }

  // A new request begins: its headers are read next.
  void startRequest() {
    releaseBody();
    phase_ = Phase::head;
    headRead_ = 0;
    bodyLeft_ = 0;
    judged_ = false;
    verdict_ = HttpGuardVerdict::pass;
    chunked_ = false;
    received_ = false;
    boundaryLine_.clear();
  }

  // The request has been answered: its body's share of the budget is given back.
  void endRequest() { releaseBody(); }

  // The guard's verdict on the request's headers, given before its body is read (twice for
  // "Expect: 100-continue": before the invitation, when `mayReadBody` is false, and before
  // routing). The request's body is taken into the budget, and a body in chunks is read here.
  HttpGuardVerdict judged(const httplib::Request& req, HttpGuardVerdict verdict, bool mayReadBody) {
    if (!judged_) {
      judged_ = true;
      pool_.headersCame(connection_);
      verdict_ = verdict == HttpGuardVerdict::pass ? takeBody(req) : verdict;
    }
    if (verdict_ == HttpGuardVerdict::pass && chunked_ && mayReadBody) {
      chunked_ = false;
      verdict_ = readChunks(req);
    }
    if (verdict_ != HttpGuardVerdict::pass) {
      phase_ = Phase::over;
      bodyLeft_ = 0;
      markReceived();
    }
    return verdict_;
  }

  // Whether the connection may carry another request: the guard took this one and every byte
  // of its body was read.
  bool reusable() const { return judged_ && phase_ == Phase::body && bodyLeft_ == 0; }

  bool is_readable() const override {
    return connection_.buffered() > 0 || platform::waitReadable(fd_, pool_.options().ioTimeout);
  }

  bool is_writable() const override {
    return platform::waitWritable(fd_, pool_.options().ioTimeout);
  }

  ssize_t read(char* ptr, size_t size) override {
    size_t allowed = size;
    switch (phase_) {
      case Phase::head:
        // Headers beyond the limit read as the connection's end: the library answers 400.
        allowed = std::min(size, kMaxRequestHeadBytes - headRead_);
        break;
      case Phase::body:
        allowed = static_cast<size_t>(std::min<uint64_t>(size, bodyLeft_));
        if (!boundaryLine_.empty()) allowed = formPiece(allowed);
        break;
      case Phase::over:
        allowed = 0;
        break;
    }
    if (allowed == 0) return 0;
    ssize_t got = 0;
    if (connection_.buffered() > 0) {
      got = static_cast<ssize_t>(std::min(allowed, connection_.buffered()));
      std::memcpy(ptr, connection_.next(), static_cast<size_t>(got));
      connection_.begin += static_cast<size_t>(got);
    } else if (allowed >= kReadBufferBytes) {
      if (!platform::waitReadable(fd_, pool_.options().ioTimeout)) return -1;
      got = platform::receiveSome(fd_, ptr, allowed);
      if (got > 0) count(got);
    } else {
      if (!receiveMore()) return -1;
      got = static_cast<ssize_t>(std::min(allowed, connection_.buffered()));
      std::memcpy(ptr, connection_.next(), static_cast<size_t>(got));
      connection_.begin += static_cast<size_t>(got);
    }
    if (got > 0) {
      if (phase_ == Phase::head) headRead_ += static_cast<size_t>(got);
      if (phase_ == Phase::body) {
        bodyLeft_ -= static_cast<uint64_t>(got);
        if (bodyLeft_ == 0) markReceived();
      }
    }
    return got;
  }

  ssize_t write(const char* ptr, size_t size) override {
    markReceived();
    if (!is_writable()) return -1;
    return platform::sendSome(fd_, ptr, size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    (void)platform::socketAddress(fd_, true, ip, port);
  }

  void get_local_ip_and_port(std::string& ip, int& port) const override {
    (void)platform::socketAddress(fd_, false, ip, port);
  }

  socket_t socket() const override { return fd_; }

 private:
  enum class Phase { head, body, over };

  void count(ssize_t bytes) {
    pool_.counters().bytesRead.fetch_add(static_cast<uint64_t>(bytes), std::memory_order_relaxed);
  }

  void markReceived() {
    if (received_) return;
    received_ = true;
    pool_.requestReceived(connection_);
  }

  // Receives what has come, or waits for it, into the connection's buffer; false at the
  // connection's end, on an error or when nothing came in time.
  bool receiveMore() {
    if (!platform::waitReadable(fd_, pool_.options().ioTimeout)) return false;
    const ssize_t got =
        platform::receiveSome(fd_, connection_.room(kReadBufferBytes), kReadBufferBytes);
    if (got <= 0) return false;
    count(got);
    connection_.end += static_cast<size_t>(got);
    return true;
  }

  // Takes `bytes` more of the body into the process's budget; false when that would pass it.
  bool holdBody(size_t bytes) {
    const size_t budget = pool_.options().bodyBudget;
    size_t held = bodyBytesInFlight.load(std::memory_order_relaxed);
    do {
      if (bytes > budget || held > budget - bytes) return false;
    } while (!bodyBytesInFlight.compare_exchange_weak(held, held + bytes));
    bodyHeld_ += bytes;
    return true;
  }

  void releaseBody() {
    if (bodyHeld_ == 0) return;
    bodyBytesInFlight.fetch_sub(bodyHeld_);
    bodyHeld_ = 0;
  }

  // The body the headers announce, taken into the budget: read next.
  HttpGuardVerdict takeBody(const httplib::Request& req) {
    phase_ = Phase::body;
    if (isChunked(req)) {
      chunked_ = true;  // read whole before routing, where its length is known
      return HttpGuardVerdict::pass;
    }
    if (!req.has_header("Content-Length")) {
      bodyLeft_ = 0;  // no body
      markReceived();
      return HttpGuardVerdict::pass;
    }
    // Judged: a number within the route's limit.
    bodyLeft_ = std::stoull(req.get_header_value("Content-Length"));
    if (!holdBody(static_cast<size_t>(bodyLeft_))) return HttpGuardVerdict::busy;
    if (bodyLeft_ == 0) markReceived();
    boundaryLine_ = firstBoundaryLine(req);
    if (boundaryLine_.size() > kMaxBoundaryLineBytes) return HttpGuardVerdict::badRequest;
    return HttpGuardVerdict::pass;
  }

  // The library reads a body in pieces (of CPPHTTPLIB_RECV_BUFSIZ at most) and hands them to
  // its form reader, which drops every piece up to the one that holds the whole first boundary
  // line: a piece that ends inside that line loses the line, and the form's first part with
  // it. Until the line has gone to the library, a piece (of `size` bytes at most) ends before
  // the line begins or holds all of it, the bytes for it gathered from the client as needed.
  // How many bytes the piece has; fewer than the line only when the body (or the client) ends
  // first, and the form is broken anyway.
  size_t formPiece(size_t size) {
    for (;;) {
      const size_t have = std::min(size, connection_.buffered());
      const std::string_view piece(connection_.next(), have);
      if (piece.find(boundaryLine_) != std::string_view::npos) {
        boundaryLine_.clear();  // the rest goes as the library asks
        return have;
      }
      // The end of the piece that may begin the line stays for the next piece.
      size_t begun = std::min(have, boundaryLine_.size() - 1);
      while (begun > 0 && !piece.ends_with(std::string_view(boundaryLine_).substr(0, begun))) {
        --begun;
      }
      if (begun < have) return have - begun;
      if (have == size || !receiveMore()) return have;
    }
  }

  // Takes a line of a body in chunks from the connection, without its "\r\n".
  bool takeChunkLine(std::string& line) {
    for (;;) {
      const std::string_view data(connection_.next(), connection_.buffered());
      const size_t end = data.find("\r\n");
      if (end != std::string_view::npos && end <= kMaxChunkLineBytes) {
        line.assign(data.substr(0, end));
        connection_.begin += end + 2;
        return true;
      }
      if (data.size() > kMaxChunkLineBytes + 1 || !receiveMore()) return false;
    }
  }

  // Reads a body in chunks whole, held to the route's limit and to the budget, and hands it to
  // the library as one chunk: nothing of it is held beyond what the route takes.
  HttpGuardVerdict readChunks(const httplib::Request& req) {
    const size_t limit = bodyLimitOf(req.path, pool_.options());
    std::string body;
    std::string line;
    for (;;) {
      uint64_t size = 0;
      if (!takeChunkLine(line) || !parseChunkSize(line, size)) return HttpGuardVerdict::badRequest;
      if (size == 0) break;
      if (size > limit - body.size()) return HttpGuardVerdict::bodyTooLarge;
      if (!holdBody(static_cast<size_t>(size))) return HttpGuardVerdict::busy;
      for (size_t left = static_cast<size_t>(size); left > 0;) {
        if (connection_.buffered() == 0 && !receiveMore()) return HttpGuardVerdict::badRequest;
        const size_t take = std::min(left, connection_.buffered());
        body.append(connection_.next(), take);
        connection_.begin += take;
        left -= take;
      }
      if (!takeChunkLine(line) || !line.empty()) return HttpGuardVerdict::badRequest;
    }
    // Trailers, up to the empty line that ends the body.
    for (size_t trailers = 0;; trailers += line.size() + 2) {
      if (trailers > kMaxRequestHeadBytes || !takeChunkLine(line)) {
        return HttpGuardVerdict::badRequest;
      }
      if (line.empty()) break;
    }
    char size[32];
    const int sizeLength = std::snprintf(size, sizeof(size), "%zx\r\n", body.size());
    std::string framed(size, static_cast<size_t>(sizeLength));
    if (!body.empty()) {
      framed += body;
      framed += "\r\n0\r\n";
    }
    framed += "\r\n";
    body = {};
    bodyLeft_ = framed.size();
    // Ahead of what the client sent after the body (a pipelined request).
    framed.append(connection_.next(), connection_.buffered());
    connection_.buffer.assign(framed.begin(), framed.end());
    connection_.begin = 0;
    connection_.end = framed.size();
    return HttpGuardVerdict::pass;
  }

  ConnectionPool& pool_;
  Connection& connection_;
  const int fd_;
  Phase phase_ = Phase::head;
  size_t headRead_ = 0;
  uint64_t bodyLeft_ = 0;
  bool judged_ = false;
  HttpGuardVerdict verdict_ = HttpGuardVerdict::pass;
  bool chunked_ = false;      // a body in chunks, not yet read
  bool received_ = false;     // requestReceived was told
  std::string boundaryLine_;  // of a form with a length: its first line, until handed over
  size_t bodyHeld_ = 0;       // of the budget
};

}  // namespace

void ConnectionPool::admit(int fd) {
  platform::sendWithoutDelay(fd);
  counters_.accepted.fetch_add(1, std::memory_order_relaxed);
  MutexLock lock(mutex_);
  if (stopping_ || !watch_.valid()) {
    platform::closeSocket(fd);
    return;
  }
  if (connections_.size() >= settings_.connectionLimit) {
    // Room for the newcomer: the connection that has waited longest for a whole request goes.
    if (waiting_.empty()) {
      platform::closeSocket(fd);
      return;
    }
    closeLocked(connections_.find(waiting_.front()));
  }
  const uint64_t id = ++lastId_;
  Connection& connection = connections_[id];
  connection.fd = fd;
  connection.waitingSince = Clock::now();
  connection.deadline = connection.waitingSince + options().requestDeadline;
  connection.requestsLeft = settings_.keepAliveMaxCount;
  connection.waitingAt = waiting_.insert(waiting_.end(), id);
  if (!watch_.add(fd, id)) closeLocked(connections_.find(id));
  publishLocked();
}

void ConnectionPool::closeLocked(std::unordered_map<uint64_t, Connection>::iterator it) {
  Connection& connection = it->second;
  if (connection.state == Connection::State::waiting) waiting_.erase(connection.waitingAt);
  platform::closeSocket(connection.fd);  // also takes it out of the watch
  connections_.erase(it);
}

void ConnectionPool::receiveHeadLocked(uint64_t id, Connection& connection,
                                       std::vector<char>& scratch) {
  const size_t room = kMaxRequestHeadBytes - std::min(kMaxRequestHeadBytes, connection.buffered());
  const ssize_t got =
      platform::receiveReady(connection.fd, scratch.data(), std::min(room, scratch.size()));
  if (got == platform::kNothingReceived) {
    if (!watch_.rearm(connection.fd, id)) closeLocked(connections_.find(id));
    return;
  }
  if (got <= 0) {
    // Ended or failed before a whole request came: nothing to answer.
    closeLocked(connections_.find(id));
    return;
  }
  counters_.bytesRead.fetch_add(static_cast<uint64_t>(got), std::memory_order_relaxed);
  // The next request has begun: its head is due by the deadline counted from the answer.
  if (connection.answered && connection.buffered() == 0) {
    connection.deadline = connection.waitingSince + options().requestDeadline;
  }
  connection.append(scratch.data(), static_cast<size_t>(got));
  // A head beyond the limit goes to a worker too: the library answers it 400.
  if (connection.headCame() || connection.buffered() >= kMaxRequestHeadBytes) {
    makeReadyLocked(id, connection);
  } else if (!watch_.rearm(connection.fd, id)) {
    closeLocked(connections_.find(id));
  }
}

void ConnectionPool::makeReadyLocked(uint64_t id, Connection& connection) {
  waiting_.erase(connection.waitingAt);
  connection.state = Connection::State::ready;
  // The request's body and answer are due by this.
  connection.deadline = Clock::now() + options().requestDeadline;
  ready_.push_back(id);
  if (!idle_.empty()) {
    Worker* worker = idle_.back();
    idle_.pop_back();
    worker->woken = true;
    worker->wake.signal();
  } else if (workers_.size() < std::max(settings_.connectionLimit, keptWorkers())) {
    addWorkerLocked();
  }
}

void ConnectionPool::parkLocked(uint64_t id, Connection& connection) {
  connection.state = Connection::State::waiting;
  connection.receiving = false;
  connection.answered = true;
  connection.waitingSince = Clock::now();
  // Silent for the library's keep-alive time, it is closed; once its next request has begun,
  // the request's head is due by the deadline.
  connection.deadline =
      connection.waitingSince +
      (connection.buffered() == 0 ? settings_.keepAliveTimeout : options().requestDeadline);
  connection.waitingAt = waiting_.insert(waiting_.end(), id);
  if (!watch_.rearm(connection.fd, id)) closeLocked(connections_.find(id));
}

// When the system will not make another thread, the connection waits for a worker there is.
void ConnectionPool::addWorkerLocked() {
  const auto self = workers_.emplace(workers_.end(), &mutex_);
  self->self = self;
  try {
    self->thread = std::thread([this, &worker = *self] { work(worker); });
  } catch (const std::system_error&) {
    workers_.erase(self);
  }
  publishLocked();
}

void ConnectionPool::work(Worker& self) {
  MutexLock lock(mutex_);
  auto lastWork = Clock::now();
  for (;;) {
    if (!ready_.empty()) {
      const uint64_t id = ready_.front();
      ready_.pop_front();
      const auto it = connections_.find(id);
      if (it == connections_.end()) continue;
      Connection& connection = it->second;
      connection.state = Connection::State::busy;
      connection.receiving = true;
      mutex_.unlock();
      const Next next = serve(connection);
      mutex_.lock();
      // Connections admitted meanwhile may have moved the map's iterators (not its elements).
      if (next == Next::close || stopping_ || connection.cut) {
        closeLocked(connections_.find(id));
      } else {
        parkLocked(id, connection);
      }
      publishLocked();
      lastWork = Clock::now();
      continue;
    }
    if (stopping_) return;
    // Waits for work of its own: a connection handed to it. Woken for one another worker
    // took meanwhile, it goes on waiting out the same time.
    self.woken = false;
    idle_.push_back(&self);
    const auto until = lastWork + options().workerLinger;
    for (auto now = Clock::now(); !self.woken && !stopping_ && now < until; now = Clock::now()) {
      self.wake.waitFor(until - now);
    }
    if (self.woken || stopping_) {
      if (!self.woken) idle_.erase(std::find(idle_.begin(), idle_.end(), &self));
      continue;
    }
    idle_.erase(std::find(idle_.begin(), idle_.end(), &self));
    if (workers_.size() > keptWorkers()) {
      // Not needed any more: ends, and the watch joins it.
      ended_.push_back(std::move(self.thread));
      workers_.erase(self.self);
      publishLocked();
      return;
    }
    lastWork = Clock::now();
  }
}

ConnectionPool::Next ConnectionPool::serve(Connection& connection) {
  GuardStream stream(*this, connection);
  for (;;) {
    stream.startRequest();
    const bool closeConnection = connection.requestsLeft <= 1;
    bool connectionClosed = false;
    currentStream = &stream;
    const bool answered = server_.serveRequest(stream, closeConnection, connectionClosed);
    currentStream = nullptr;
    stream.endRequest();
    --connection.requestsLeft;
    if (!answered || closeConnection || connectionClosed || !stream.reusable()) return Next::close;
    connection.compact();
    // The next request goes on at once when its head has come already, else the connection
    // waits in the watch for it.
    if (connection.buffered() == 0) {
      char piece[kReadBufferBytes];
      const ssize_t got = platform::receiveReady(connection.fd, piece, sizeof(piece));
      if (got == 0 || got == -1) return Next::close;
      if (got > 0) {
        counters_.bytesRead.fetch_add(static_cast<uint64_t>(got), std::memory_order_relaxed);
        connection.append(piece, static_cast<size_t>(got));
      }
    }
    if (!connection.headCame()) return Next::park;
    MutexLock lock(mutex_);
    if (stopping_ || connection.cut) return Next::close;
    connection.answered = true;
    connection.receiving = true;
    connection.deadline = Clock::now() + options().requestDeadline;
  }
}

void ConnectionPool::sweepLocked(Clock::time_point now) {
  for (auto it = connections_.begin(); it != connections_.end();) {
    Connection& connection = it->second;
    const auto current = it++;
    if (connection.cut || connection.deadline > now) continue;
    if (connection.state == Connection::State::waiting) {
      closeLocked(current);
    } else {
      // Its worker (or the one that takes it) finds it ended, and closes it.
      connection.cut = true;
      platform::shutDownSocket(connection.fd);
    }
  }
  publishLocked();
}

void ConnectionPool::watch() {
  std::vector<platform::ReadinessWatch::Event> readable;
  std::vector<char> scratch(kReadBufferBytes);
  auto nextSweep = Clock::now() + kDeadlineCheckInterval;
  for (;;) {
    readable.clear();
    const auto left = std::chrono::duration_cast<milliseconds>(nextSweep - Clock::now());
    watch_.wait(std::max(left, milliseconds(0)), readable);
    std::vector<std::thread> ended;
    {
      MutexLock lock(mutex_);
      if (watchEnds_) return;
      for (const auto& event : readable) {
        const auto it = connections_.find(event.token);
        if (stopping_ || it == connections_.end() ||
            it->second.state != Connection::State::waiting) {
          continue;
        }
        receiveHeadLocked(event.token, it->second, scratch);
      }
      // After a stop too: a request that overstays its time is cut.
      const auto now = Clock::now();
      if (now >= nextSweep) {
        sweepLocked(now);
        nextSweep = now + kDeadlineCheckInterval;
      }
      publishLocked();
      ended.swap(ended_);
    }
    for (auto& worker : ended) worker.join();
  }
}

void ConnectionPool::shutdown() {
  std::vector<std::thread> threads;
  {
    MutexLock lock(mutex_);
    stopping_ = true;
    // Connections without a worker are closed, and those still receiving their request are
    // cut; a request received has a moment to finish its answer.
    const auto graceEnd = Clock::now() + kStopGrace;
    for (auto it = connections_.begin(); it != connections_.end();) {
      const auto current = it++;
      Connection& connection = current->second;
      if (connection.state != Connection::State::busy) {
        closeLocked(current);
      } else if (connection.receiving) {
        connection.cut = true;
        platform::shutDownSocket(connection.fd);
      } else {
        connection.deadline = std::min(connection.deadline, graceEnd);
      }
    }
    ready_.clear();
    for (Worker& worker : workers_) {
      worker.wake.signal();
      threads.push_back(std::move(worker.thread));
    }
    for (auto& thread : ended_) threads.push_back(std::move(thread));
    ended_.clear();
    publishLocked();
  }
  for (auto& thread : threads) thread.join();
  {
    MutexLock lock(mutex_);
    watchEnds_ = true;
  }
  watch_.wake();
  watcher_.join();
  MutexLock lock(mutex_);
  workers_.clear();  // every one has ended (none ends on its own after the stop)
  publishLocked();
  server_.pool_ = nullptr;
}

}  // namespace detail

size_t connectionCapFor(size_t openFiles, size_t maxConnections) {
  const size_t reserve = std::min(openFiles / kDescriptorReserveShare, kDescriptorReserveMost);
  return std::min(maxConnections, std::max(openFiles - reserve, kFewestConnections));
}

HttpGuardVerdict judgeRequest(const httplib::Request& req, const HttpGuardOptions& options) {
  if (req.has_header("Origin")) return HttpGuardVerdict::forbidden;
  if (req.get_header_value_count("Host") > 1 || req.get_header_value_count("Content-Length") > 1) {
    return HttpGuardVerdict::badRequest;
  }
  if (!req.has_header("Host") || !isOwnHost(req.get_header_value("Host"), options.port)) {
    return HttpGuardVerdict::forbidden;
  }
  // A body in chunks is taken only by the routes with the largest limit (images).
  if (isChunked(req)) {
    if (bodyLimitOf(req.path, options) < largestBodyLimit(options))
      return HttpGuardVerdict::lengthRequired;
  }
  if (req.has_header("Content-Length")) {
    const std::string text = req.get_header_value("Content-Length");
    size_t length = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
    if (error != std::errc() || end != text.data() + text.size() ||
        length > bodyLimitOf(req.path, options)) {
      return HttpGuardVerdict::bodyTooLarge;
    }
  }
  return HttpGuardVerdict::pass;
}

GuardedHttpServer::GuardedHttpServer() : counters_(std::make_shared<detail::GuardCounters>()) {
  guardHttpServer(*this, options_);
}

GuardedHttpServer::~GuardedHttpServer() = default;

HttpGuardStats GuardedHttpServer::guardStats() const {
  HttpGuardStats stats;
  stats.connections = counters_->connections.load();
  stats.waiting = counters_->waiting.load();
  stats.workers = counters_->workers.load();
  stats.connectionCap = counters_->connectionCap.load();
  stats.accepted = counters_->accepted.load();
  stats.bytesRead = counters_->bytesRead.load();
  stats.bodyBytesInFlight = bodyBytesInFlight.load();
  return stats;
}

bool GuardedHttpServer::process_and_close_socket(socket_t sock) {
  closeOnExec(sock);  // the library accepts without the flag
  detail::ConnectionPool* pool = pool_.load();
  if (pool == nullptr) {
    platform::closeSocket(sock);
    return false;
  }
  pool->admit(sock);
  return true;
}

bool GuardedHttpServer::serveRequest(httplib::Stream& stream, bool closeConnection,
                                     bool& connectionClosed) {
  return process_request(stream, closeConnection, connectionClosed, nullptr);
}

void guardHttpServer(GuardedHttpServer& server, const HttpGuardOptions& options) {
  server.options_ = options;
  // Bodies with a length are judged by the guard before the library reads them.
  server.set_payload_max_length(largestBodyLimit(options));
  server.set_read_timeout(options.ioTimeout);
  server.set_write_timeout(options.ioTimeout);

  // Made by the listening thread once it listens; the library deletes it after its shutdown.
  server.new_task_queue = [&server] {
    // The server may have been bound with the library's short accept queue.
    (void)platform::widenListenQueue(server.svr_sock_);
    detail::ConnectionPool::Settings settings;
    settings.options = server.options_;
    settings.keepAliveTimeout = std::chrono::seconds(server.keep_alive_timeout_sec_);
    settings.keepAliveMaxCount = std::max<size_t>(1, server.keep_alive_max_count_);
    // As many files as the hard limit lets the process open.
    const size_t files = platform::allowOpenFiles(std::numeric_limits<rlim_t>::max());
    settings.connectionLimit = connectionCapFor(files, server.options_.maxConnections);
    settings.counters = server.counters_;
    server.counters_->connectionCap.store(settings.connectionLimit);
    std::cerr << "HTTP server on port " << server.options_.port << ": at most "
              << settings.connectionLimit << " connections at once (" << files
              << " open files allowed)" << std::endl;
    auto* pool = new detail::ConnectionPool(server, std::move(settings));
    server.pool_ = pool;
    return pool;
  };

  // The guard's verdict on a request, from its headers and, before routing, a body in chunks.
  const auto answer = [options](const httplib::Request& req, httplib::Response& res,
                                bool mayReadBody) {
    HttpGuardVerdict verdict = judgeRequest(req, options);
    if (detail::currentStream != nullptr) {
      verdict = detail::currentStream->judged(req, verdict, mayReadBody);
    }
    switch (verdict) {
      case HttpGuardVerdict::pass:
        return false;
      case HttpGuardVerdict::badRequest:
        res.status = 400;
        break;
      case HttpGuardVerdict::forbidden:
        res.status = 403;
        break;
      case HttpGuardVerdict::bodyTooLarge:
        res.status = 413;
        break;
      case HttpGuardVerdict::lengthRequired:
        res.status = 411;
        break;
      case HttpGuardVerdict::busy:
        res.status = 503;
        break;
    }
    // Nothing more is read from the connection: it ends after this answer.
    res.set_header("Connection", "close");
    return true;
  };

  server.set_pre_routing_handler([answer](const httplib::Request& req, httplib::Response& res) {
    return answer(req, res, true) ? httplib::Server::HandlerResponse::Handled
                                  : httplib::Server::HandlerResponse::Unhandled;
  });
  server.set_expect_100_continue_handler(
      [answer](const httplib::Request& req, httplib::Response& res) {
        return answer(req, res, false) ? res.status : 100;
      });
}

}  // namespace qoks
