#include "common/http_guard.h"

#include <strings.h>

#include <algorithm>
#include <charconv>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "common/platform/accepted_sockets.h"
#include "common/platform/mutex.h"

namespace qoks {
namespace {

using Clock = std::chrono::steady_clock;

// How often the deadline watch looks at the connections: a cut comes at most this late.
constexpr auto kDeadlineCheckInterval = std::chrono::milliseconds(100);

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

// A connection the server has accepted, from its acceptance until its worker is done.
struct Connection {
  platform::SocketIdentity socket;  // fd -1 when the socket could not be told apart
  Clock::time_point deadline;
  bool cut = false;
  // A worker has taken the connection and waits for its first byte.
  bool awaitingFirstByte = false;
};

// The connection the calling worker serves (set only on the guard's own workers).
thread_local Connection* currentConnection = nullptr;

// A worker pool that grows with the connections up to a cap, and cuts the connections that
// overstay their deadline.
class GuardedTaskQueue final : public httplib::TaskQueue {
 public:
  explicit GuardedTaskQueue(HttpGuardOptions options) : options_(std::move(options)) {
    // The server made its queue after it started listening, with the library's short
    // accept queue.
    (void)platform::widenListenQueue(options_.port);  // without it, only bursts are slower
    MutexLock lock(mutex_);
    for (size_t i = 0; i < std::max<size_t>(1, options_.idleWorkers); ++i) addWorkerLocked();
    watcher_ = std::thread([this] { watchDeadlines(); });
  }

  ~GuardedTaskQueue() override = default;

  // Called by the listening thread right after it accepted a connection.
  void enqueue(std::function<void()> fn) override {
    MutexLock lock(mutex_);
    auto& connection = connections_.emplace_back();
    connection.socket = newestUntracked();
    connection.deadline = Clock::now() + options_.requestDeadline;
    jobs_.push_back({std::move(fn), std::prev(connections_.end())});
    if (jobs_.size() > idle_ && workers_.size() < options_.maxConnections) addWorkerLocked();
    jobReady_.signal();
  }

  void shutdown() override {
    {
      MutexLock lock(mutex_);
      stopping_ = true;
      jobReady_.signalAll();
      watchWake_.signalAll();
      // Their requests would not be served any more; the workers close them.
      for (auto& connection : connections_) {
        if (connection.awaitingFirstByte) (void)platform::shutDownSocket(connection.socket);
      }
    }
    std::vector<std::thread> workers;
    {
      MutexLock lock(mutex_);
      workers.swap(workers_);
    }
    for (auto& worker : workers) worker.join();
    watcher_.join();
  }

 private:
  struct Job {
    std::function<void()> run;
    std::list<Connection>::iterator connection;
  };

  // When the system will not make another thread, the job waits for a worker there is.
  void addWorkerLocked() QOKS_REQUIRES(mutex_) {
    try {
      workers_.emplace_back([this] { work(); });
      ++idle_;
    } catch (const std::system_error&) {
    }
  }

  // The accepted socket of this server that no connection holds yet (the one just accepted).
  // When several are, the newest (the kernel numbers sockets in the order it makes them).
  platform::SocketIdentity newestUntracked() const QOKS_REQUIRES(mutex_) {
    platform::SocketIdentity newest;
    for (const auto& socket : platform::acceptedSockets(options_.port)) {
      const bool tracked = std::any_of(connections_.begin(), connections_.end(),
                                       [&](const Connection& c) { return c.socket == socket; });
      if (!tracked && socket.inode > newest.inode) newest = socket;
    }
    return newest;
  }

  void work() {
    MutexLock lock(mutex_);
    for (;;) {
      while (jobs_.empty() && !stopping_) jobReady_.wait();
      if (jobs_.empty()) return;
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      --idle_;
      Connection& connection = *job.connection;
      if (!stopping_) {
        // The library gives a connection only the short keep-alive wait for its request: a
        // new connection gets until its deadline instead. The watch cuts it when that passes.
        connection.awaitingFirstByte = true;
        const platform::SocketIdentity socket = connection.socket;
        const Clock::time_point deadline = connection.deadline;
        mutex_.unlock();
        (void)platform::waitReadable(socket, deadline);  // at the deadline the library closes it
        mutex_.lock();
        connection.awaitingFirstByte = false;
      }
      currentConnection = &connection;
      mutex_.unlock();
      job.run();
      mutex_.lock();
      currentConnection = nullptr;
      connections_.erase(job.connection);
      ++idle_;
    }
  }

  void watchDeadlines() {
    MutexLock lock(mutex_);
    while (!stopping_) {
      const auto now = Clock::now();
      for (auto& connection : connections_) {
        if (!connection.cut && connection.deadline <= now) {
          connection.cut = true;
          (void)platform::shutDownSocket(connection.socket);  // already closed is fine
        }
      }
      (void)watchWake_.waitFor(kDeadlineCheckInterval);
    }
  }

 public:
  // A request of the current connection has arrived whole (its headers): its own deadline
  // starts now.
  void restartDeadline() {
    MutexLock lock(mutex_);
    if (currentConnection != nullptr && !currentConnection->cut) {
      currentConnection->deadline = Clock::now() + options_.requestDeadline;
    }
  }

 private:
  const HttpGuardOptions options_;
  Mutex mutex_;
  CondVar jobReady_{&mutex_};
  CondVar watchWake_{&mutex_};
  // Connections accepted and not yet finished, in the order they came.
  std::list<Connection> connections_ QOKS_GUARDED_BY(mutex_);
  std::deque<Job> jobs_ QOKS_GUARDED_BY(mutex_);
  std::vector<std::thread> workers_ QOKS_GUARDED_BY(mutex_);
  // Workers waiting for a job (a new worker counts as waiting until it takes one).
  size_t idle_ QOKS_GUARDED_BY(mutex_) = 0;
  bool stopping_ QOKS_GUARDED_BY(mutex_) = false;
  std::thread watcher_;
};

}  // namespace

HttpGuardVerdict judgeRequest(const httplib::Request& req, const HttpGuardOptions& options) {
  if (req.has_header("Origin")) return HttpGuardVerdict::forbidden;
  if (!req.has_header("Host") || !isOwnHost(req.get_header_value("Host"), options.port)) {
    return HttpGuardVerdict::forbidden;
  }
  // Read in chunks, a body is only held to the largest limit (the library's own).
  if (equalsNoCase(req.get_header_value("Transfer-Encoding"), "chunked")) {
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

void guardHttpServer(httplib::Server& server, const HttpGuardOptions& options) {
  // A body sent without a length (in chunks) is held to the largest route's limit.
  server.set_payload_max_length(largestBodyLimit(options));
  server.set_keep_alive_timeout(options.keepAliveTimeout.count());
  server.set_read_timeout(options.ioTimeout);
  server.set_write_timeout(options.ioTimeout);

  // The pool lives as long as the server's listening does: the server deletes it after its
  // shutdown. The pre-routing handler reaches it through the worker's own connection.
  auto queue = std::make_shared<GuardedTaskQueue*>(nullptr);
  server.new_task_queue = [options, queue] {
    *queue = new GuardedTaskQueue(options);
    return *queue;
  };

  const auto answer = [options](const httplib::Request& req, httplib::Response& res) {
    switch (judgeRequest(req, options)) {
      case HttpGuardVerdict::pass:
        return false;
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
    // The refused request's body may still be on its way: the connection ends here.
    res.set_header("Connection", "close");
    return true;
  };

  server.set_pre_routing_handler(
      [answer, queue](const httplib::Request& req, httplib::Response& res) {
        if (*queue != nullptr) (*queue)->restartDeadline();
        return answer(req, res) ? httplib::Server::HandlerResponse::Handled
                                : httplib::Server::HandlerResponse::Unhandled;
      });
  server.set_expect_100_continue_handler(
      [answer](const httplib::Request& req, httplib::Response& res) {
        return answer(req, res) ? res.status : 100;
      });
}

}  // namespace qoks
