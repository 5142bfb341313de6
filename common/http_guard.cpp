#include "common/http_guard.h"

#include <strings.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <deque>
#include <functional>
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

// A connection's read buffer: the most it receives beyond what the library asked for.
constexpr size_t kReadBufferBytes = 16 * 1024;

// Descriptors kept for everything else a server opens (journal, database, pictures, logs,
// its clients' connections) when its connections are counted against the process's limit.
constexpr size_t kDescriptorsBesideConnections = 512;

// Room for the framing of a body in chunks beyond its content (chunk sizes and line ends).
constexpr size_t kChunkFramingAllowance = 64 * 1024;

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

// The largest body any route takes: the library holds a body in chunks to it.
size_t largestBodyLimit(const HttpGuardOptions& options) {
  size_t largest = options.defaultBodyLimit;
  for (const auto& [path, limit] : options.routeBodyLimits) largest = std::max(largest, limit);
  return largest;
}

bool isChunked(const httplib::Request& req) {
  return equalsNoCase(req.get_header_value("Transfer-Encoding"), "chunked");
}

}  // namespace

namespace detail {

struct GuardCounters {
  std::atomic<size_t> connections{0};
  std::atomic<size_t> waiting{0};
  std::atomic<size_t> workers{0};
  std::atomic<uint64_t> accepted{0};
  std::atomic<uint64_t> bytesRead{0};
};

namespace {

// A connection the server has accepted, from its acceptance until it is closed.
struct Connection {
  enum class State {
    waiting,  // for a request, in the readiness watch
    ready,    // its request has begun to come; waits for a worker
    busy,     // a worker serves it
  };
  int fd = -1;
  State state = State::waiting;
  bool answered = false;  // a request has been answered on it
  bool cut = false;       // shut down at its deadline; closed by its worker
  Clock::time_point deadline;
  size_t requestsLeft = 0;                  // before the library's keep-alive count runs out
  std::list<uint64_t>::iterator waitingAt;  // its place among the waiting, while it waits
  // Only the worker that serves the connection touches these: bytes received and not yet
  // taken by the library (the start of a pipelined request, kept between requests).
  std::vector<char> buffer;
  size_t begin = 0;
  size_t end = 0;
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
    // Connections open at most: maxConnections, or fewer when the process may not open that
    // many files beside the ones it needs for its work.
    size_t connectionLimit = 1;
    std::shared_ptr<GuardCounters> counters;
  };

  ConnectionPool(GuardedHttpServer& server, Settings settings)
      : server_(server), settings_(std::move(settings)), counters_(*settings_.counters) {
    MutexLock lock(mutex_);
    // The watch first (it waits for this lock): once the kept workers are counted, every
    // thread of the pool runs.
    watcher_ = std::thread([this] { watch(); });
    for (size_t i = 0; i < std::max<size_t>(1, options().idleWorkers); ++i) addWorkerLocked();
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

  const HttpGuardOptions& options() const { return settings_.options; }
  GuardCounters& counters() { return counters_; }

 private:
  enum class Next { park, close };

  void addWorkerLocked() QOKS_REQUIRES(mutex_);
  void work(std::list<std::thread>::iterator self);
  void watch();
  // Serves the requests of `connection` while they come without a wait (not holding mutex_).
  Next serve(Connection& connection);
  // The connection's request has begun to come: a worker is to take it.
  void makeReadyLocked(uint64_t id, Connection& connection) QOKS_REQUIRES(mutex_);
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
  CondVar workReady_{&mutex_};
  std::unordered_map<uint64_t, Connection> connections_ QOKS_GUARDED_BY(mutex_);
  std::list<uint64_t> waiting_ QOKS_GUARDED_BY(mutex_);  // longest waiting first
  std::deque<uint64_t> ready_ QOKS_GUARDED_BY(mutex_);   // in the order their requests came
  uint64_t lastId_ QOKS_GUARDED_BY(mutex_) = 0;
  std::list<std::thread> workers_ QOKS_GUARDED_BY(mutex_);
  // Workers that have ended, joined by the watch.
  std::vector<std::thread> ended_ QOKS_GUARDED_BY(mutex_);
  size_t idle_ QOKS_GUARDED_BY(mutex_) = 0;  // workers waiting for a connection
  bool stopping_ QOKS_GUARDED_BY(mutex_) = false;
  std::thread watcher_;
};

namespace {

// One connection as the library reads and writes it, a request at a time: the guard's limits
// on what is read (the headers, the body the headers announce) and its count of bytes read.
class GuardStream final : public httplib::Stream {
 public:
  GuardStream(ConnectionPool& pool, Connection& connection)
      : pool_(pool), connection_(connection), fd_(connection.fd) {}

  // A new request begins: its headers are read next.
  void startRequest() {
    phase_ = Phase::head;
    headRead_ = 0;
    bodyLeft_ = 0;
    judged_ = false;
  }

  // The guard has judged the request's headers: its body (as much as it announces) is read
  // next, or nothing more when it is refused.
  void judged(const httplib::Request& req, HttpGuardVerdict verdict) {
    judged_ = true;
    pool_.headersCame(connection_);
    if (verdict != HttpGuardVerdict::pass) {
      phase_ = Phase::over;
      return;
    }
    phase_ = Phase::body;
    if (isChunked(req)) {
      bodyLeft_ = 2 * largestBodyLimit(pool_.options()) + kChunkFramingAllowance;
    } else if (req.has_header("Content-Length")) {
      // Judged: a number within the route's limit.
      bodyLeft_ = std::stoull(req.get_header_value("Content-Length"));
    } else {
      bodyLeft_ = 0;  // no body
    }
  }

  // Whether the connection may carry another request: the guard took this one and every byte
  // of its body was read.
  bool reusable() const { return judged_ && phase_ == Phase::body && bodyLeft_ == 0; }

  size_t buffered() const { return connection_.end - connection_.begin; }

  bool is_readable() const override {
    return buffered() > 0 || platform::waitReadable(fd_, pool_.options().ioTimeout);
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
        break;
      case Phase::over:
        allowed = 0;
        break;
    }
    if (allowed == 0) return 0;
    ssize_t got = 0;
    if (buffered() > 0) {
      got = static_cast<ssize_t>(std::min(allowed, buffered()));
      std::memcpy(ptr, connection_.buffer.data() + connection_.begin, static_cast<size_t>(got));
      connection_.begin += static_cast<size_t>(got);
    } else {
      if (!platform::waitReadable(fd_, pool_.options().ioTimeout)) return -1;
      if (allowed >= kReadBufferBytes) {
        got = platform::receiveSome(fd_, ptr, allowed);
        if (got > 0) count(got);
      } else {
        connection_.buffer.resize(kReadBufferBytes);
        const ssize_t received =
            platform::receiveSome(fd_, connection_.buffer.data(), kReadBufferBytes);
        if (received <= 0) return received;
        count(received);
        got = static_cast<ssize_t>(std::min(allowed, static_cast<size_t>(received)));
        std::memcpy(ptr, connection_.buffer.data(), static_cast<size_t>(got));
        connection_.begin = static_cast<size_t>(got);
        connection_.end = static_cast<size_t>(received);
      }
    }
    if (got > 0) {
      if (phase_ == Phase::head) headRead_ += static_cast<size_t>(got);
      if (phase_ == Phase::body) bodyLeft_ -= static_cast<uint64_t>(got);
    }
    return got;
  }

  ssize_t write(const char* ptr, size_t size) override {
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

  ConnectionPool& pool_;
  Connection& connection_;
  const int fd_;
  Phase phase_ = Phase::head;
  size_t headRead_ = 0;
  uint64_t bodyLeft_ = 0;
  bool judged_ = false;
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
    // Room for the newcomer: the connection that has waited longest for a request goes.
    if (waiting_.empty()) {
      platform::closeSocket(fd);
      return;
    }
    closeLocked(connections_.find(waiting_.front()));
  }
  const uint64_t id = ++lastId_;
  Connection& connection = connections_[id];
  connection.fd = fd;
  connection.deadline = Clock::now() + options().requestDeadline;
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

void ConnectionPool::makeReadyLocked(uint64_t id, Connection& connection) {
  waiting_.erase(connection.waitingAt);
  connection.state = Connection::State::ready;
  // The headers of the request that has begun must come before this.
  if (connection.answered) connection.deadline = Clock::now() + options().requestDeadline;
  ready_.push_back(id);
  if (ready_.size() > idle_ && workers_.size() < options().maxConnections) addWorkerLocked();
  workReady_.signal();
}

// When the system will not make another thread, the connection waits for a worker there is.
void ConnectionPool::addWorkerLocked() {
  const auto self = workers_.emplace(workers_.end());
  try {
    *self = std::thread([this, self] { work(self); });
    ++idle_;
  } catch (const std::system_error&) {
    workers_.erase(self);
  }
  publishLocked();
}

void ConnectionPool::work(std::list<std::thread>::iterator self) {
  MutexLock lock(mutex_);
  for (;;) {
    while (ready_.empty() && !stopping_) {
      const bool signalled = workReady_.waitFor(options().workerLinger);
      if (!signalled && ready_.empty() && !stopping_ &&
          workers_.size() > std::max<size_t>(1, options().idleWorkers)) {
        // Not needed any more: ends, and the watch joins it.
        --idle_;
        ended_.push_back(std::move(*self));
        workers_.erase(self);
        publishLocked();
        return;
      }
    }
    if (ready_.empty()) return;  // stopping
    const uint64_t id = ready_.front();
    ready_.pop_front();
    --idle_;
    const auto it = connections_.find(id);
    if (it != connections_.end()) {
      Connection& connection = it->second;
      connection.state = Connection::State::busy;
      mutex_.unlock();
      const Next next = serve(connection);
      mutex_.lock();
      // Connections admitted meanwhile may have moved the map's iterators (not its elements).
      if (next == Next::close || stopping_ || connection.cut) {
        closeLocked(connections_.find(id));
      } else {
        connection.state = Connection::State::waiting;
        connection.answered = true;
        connection.deadline = Clock::now() + settings_.keepAliveTimeout;
        connection.waitingAt = waiting_.insert(waiting_.end(), id);
        if (!watch_.rearm(connection.fd, id)) closeLocked(connections_.find(id));
      }
      publishLocked();
    }
    ++idle_;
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
    --connection.requestsLeft;
    if (!answered || closeConnection || connectionClosed || !stream.reusable()) return Next::close;
    if (stream.buffered() == 0) {
      connection.buffer = {};  // a waiting connection keeps no buffer
      connection.begin = connection.end = 0;
      // The next request goes on at once when it has come already, else the connection waits.
      if (!platform::waitReadable(connection.fd, milliseconds(0))) return Next::park;
    }
    MutexLock lock(mutex_);
    if (stopping_ || connection.cut) return Next::close;
    connection.answered = true;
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
  auto nextSweep = Clock::now() + kDeadlineCheckInterval;
  for (;;) {
    readable.clear();
    const auto left = std::chrono::duration_cast<milliseconds>(nextSweep - Clock::now());
    watch_.wait(std::max(left, milliseconds(0)), readable);
    std::vector<std::thread> ended;
    {
      MutexLock lock(mutex_);
      if (stopping_) return;
      for (const auto& event : readable) {
        const auto it = connections_.find(event.token);
        if (it == connections_.end() || it->second.state != Connection::State::waiting) continue;
        // A client that closes without a request is closed here, without waking a worker.
        if (event.ended && !platform::hasBytesToRead(it->second.fd)) {
          closeLocked(it);
        } else {
          makeReadyLocked(event.token, it->second);
        }
      }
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
  {
    MutexLock lock(mutex_);
    stopping_ = true;
    // Connections without a worker are closed; those being served end after their request.
    for (auto it = connections_.begin(); it != connections_.end();) {
      const auto current = it++;
      if (current->second.state != Connection::State::busy) closeLocked(current);
    }
    ready_.clear();
    publishLocked();
    workReady_.signalAll();
  }
  watch_.wake();
  watcher_.join();
  std::list<std::thread> workers;
  std::vector<std::thread> ended;
  {
    MutexLock lock(mutex_);
    workers.swap(workers_);
    ended.swap(ended_);
  }
  for (auto& worker : workers) worker.join();
  for (auto& worker : ended) worker.join();
  MutexLock lock(mutex_);
  publishLocked();
  server_.pool_ = nullptr;
}

}  // namespace detail

HttpGuardVerdict judgeRequest(const httplib::Request& req, const HttpGuardOptions& options) {
  if (req.has_header("Origin")) return HttpGuardVerdict::forbidden;
  if (req.get_header_value_count("Host") > 1 || req.get_header_value_count("Content-Length") > 1) {
    return HttpGuardVerdict::badRequest;
  }
  if (!req.has_header("Host") || !isOwnHost(req.get_header_value("Host"), options.port)) {
    return HttpGuardVerdict::forbidden;
  }
  // Read in chunks, a body is only held to the largest limit.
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
  stats.accepted = counters_->accepted.load();
  stats.bytesRead = counters_->bytesRead.load();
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
  // A body sent without a length (in chunks) is held to the largest route's limit.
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
    const size_t files =
        platform::allowOpenFiles(server.options_.maxConnections + kDescriptorsBesideConnections);
    settings.connectionLimit = std::clamp<size_t>(
        files - std::min(files, kDescriptorsBesideConnections), 1, server.options_.maxConnections);
    settings.counters = server.counters_;
    auto* pool = new detail::ConnectionPool(server, std::move(settings));
    server.pool_ = pool;
    return pool;
  };

  const auto answer = [options](const httplib::Request& req, httplib::Response& res) {
    const HttpGuardVerdict verdict = judgeRequest(req, options);
    if (detail::currentStream != nullptr) detail::currentStream->judged(req, verdict);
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
    }
    // Nothing more is read from the connection: it ends after this answer.
    res.set_header("Connection", "close");
    return true;
  };

  server.set_pre_routing_handler([answer](const httplib::Request& req, httplib::Response& res) {
    return answer(req, res) ? httplib::Server::HandlerResponse::Handled
                            : httplib::Server::HandlerResponse::Unhandled;
  });
  server.set_expect_100_continue_handler(
      [answer](const httplib::Request& req, httplib::Response& res) {
        return answer(req, res) ? res.status : 100;
      });
}

}  // namespace qoks
