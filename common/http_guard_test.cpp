#include "common/http_guard.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/http_form.h"
#include "common/testing/connection_load.h"
#include "common/testing/raw_connection.h"
#include "common/testing/wait_until.h"

namespace {

using namespace std::chrono_literals;
using qoks::HttpGuardOptions;
using qoks::HttpGuardVerdict;
using qoks::testing::RawConnection;

// Bounded waits: long enough for a loaded machine under the sanitizers; they only end a
// broken test, they measure nothing.
constexpr auto kAnswerWait = 3s;
constexpr auto kCloseWait = 10s;

HttpGuardOptions optionsFor(int port) {
  HttpGuardOptions options;
  options.port = port;
  options.defaultBodyLimit = 1000;
  options.routeBodyLimits["/Image"] = 100'000;
  options.routeBodyLimits["/Form"] = 100'000;
  return options;
}

httplib::Request request(const std::string& path, httplib::Headers headers) {
  httplib::Request req;
  req.method = "POST";
  req.path = path;
  req.headers = std::move(headers);
  return req;
}

TEST(HttpGuard, JudgesRequestsByTheirHeaders) {
  const HttpGuardOptions options = optionsFor(1234);
  struct Case {
    const char* what;
    std::string path;
    httplib::Headers headers;
    HttpGuardVerdict verdict;
  };
  const Case cases[] = {
      {"loopback name", "/CheckRun", {{"Host", "localhost:1234"}}, HttpGuardVerdict::pass},
      {"name in capitals", "/CheckRun", {{"Host", "LocalHost:1234"}}, HttpGuardVerdict::pass},
      {"loopback address", "/CheckRun", {{"Host", "127.0.0.1:1234"}}, HttpGuardVerdict::pass},
      {"loopback v6", "/CheckRun", {{"Host", "[::1]:1234"}}, HttpGuardVerdict::pass},
      {"browser's origin",
       "/StopServer",
       {{"Host", "localhost:1234"}, {"Origin", "http://example.test"}},
       HttpGuardVerdict::forbidden},
      {"null origin",
       "/StopServer",
       {{"Host", "localhost:1234"}, {"Origin", "null"}},
       HttpGuardVerdict::forbidden},
      {"foreign name", "/StopServer", {{"Host", "example.test:1234"}}, HttpGuardVerdict::forbidden},
      {"rebound name",
       "/StopServer",
       {{"Host", "localhost.example.test:1234"}},
       HttpGuardVerdict::forbidden},
      {"other port", "/CheckRun", {{"Host", "localhost:1235"}}, HttpGuardVerdict::forbidden},
      {"no port", "/CheckRun", {{"Host", "localhost"}}, HttpGuardVerdict::forbidden},
      {"port with junk", "/CheckRun", {{"Host", "localhost:1234x"}}, HttpGuardVerdict::forbidden},
      {"no host", "/CheckRun", {}, HttpGuardVerdict::forbidden},
      {"own host twice",
       "/StopServer",
       {{"Host", "localhost:1234"}, {"Host", "localhost:1234"}},
       HttpGuardVerdict::badRequest},
      {"own host, then a foreign one",
       "/StopServer",
       {{"Host", "localhost:1234"}, {"Host", "evil.example"}},
       HttpGuardVerdict::badRequest},
      {"two lengths",
       "/CheckRun",
       {{"Host", "localhost:1234"}, {"Content-Length", "1"}, {"Content-Length", "5"}},
       HttpGuardVerdict::badRequest},
      {"small body",
       "/CheckRun",
       {{"Host", "localhost:1234"}, {"Content-Length", "1000"}},
       HttpGuardVerdict::pass},
      {"body over the default",
       "/CheckRun",
       {{"Host", "localhost:1234"}, {"Content-Length", "1001"}},
       HttpGuardVerdict::bodyTooLarge},
      {"unknown route",
       "/Nowhere",
       {{"Host", "localhost:1234"}, {"Content-Length", "200000000"}},
       HttpGuardVerdict::bodyTooLarge},
      {"route with its own limit",
       "/Image",
       {{"Host", "localhost:1234"}, {"Content-Length", "100000"}},
       HttpGuardVerdict::pass},
      {"over the route's limit",
       "/Image",
       {{"Host", "localhost:1234"}, {"Content-Length", "100001"}},
       HttpGuardVerdict::bodyTooLarge},
      {"length beyond 64 bits",
       "/Image",
       {{"Host", "localhost:1234"}, {"Content-Length", "99999999999999999999999"}},
       HttpGuardVerdict::bodyTooLarge},
      {"length not a number",
       "/Image",
       {{"Host", "localhost:1234"}, {"Content-Length", "-1"}},
       HttpGuardVerdict::bodyTooLarge},
      {"chunks to a route of the largest limit",
       "/Image",
       {{"Host", "localhost:1234"}, {"Transfer-Encoding", "chunked"}},
       HttpGuardVerdict::pass},
      {"chunks to a small route",
       "/CheckRun",
       {{"Host", "localhost:1234"}, {"Transfer-Encoding", "Chunked"}},
       HttpGuardVerdict::lengthRequired},
      {"chunks to an unknown route",
       "/Nowhere",
       {{"Host", "localhost:1234"}, {"Transfer-Encoding", "chunked"}},
       HttpGuardVerdict::lengthRequired},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qoks::judgeRequest(request(c.path, c.headers), options), c.verdict) << c.what;
  }
}

// A guarded server on a free loopback port with a quick route, a route that counts the times
// it ran and an image route with a larger body limit.
class GuardedServer : public ::testing::Test {
 protected:
  void SetUp() override { start(optionsFor(0)); }

  void start(HttpGuardOptions options) {
    server_.Post("/CheckRun", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("OK", "text/plain");
    });
    server_.Post("/StopServer", [this](const httplib::Request&, httplib::Response& res) {
      ++stops_;
      res.set_content("stopping", "text/plain");
    });
    server_.Post("/Image", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::to_string(req.body.size()), "text/plain");
    });
    // A form read by the route itself, as the servers read theirs: "a=<a's text>;image=<the
    // image's size>", "?" for a part that did not come.
    server_.Post("/Form", [](const httplib::Request& req, httplib::Response& res,
                             const httplib::ContentReader& body) {
      const auto parts = qoks::readFormParts(req, body, {{"a", "image"}, "image", 100'000});
      if (!parts.ok()) {
        res.status = 400;
        return;
      }
      const auto a = parts.value().find("a");
      const auto image = parts.value().find("image");
      res.set_content(
          "a=" + (a == parts.value().end() ? "?" : a->second.content) + ";image=" +
              (image == parts.value().end() ? "?" : std::to_string(image->second.content.size())),
          "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    options.port = port_;
    qoks::guardHttpServer(server_, options);
    listener_ = std::thread([this] {
      server_.listen_after_bind();
      listenEnded_ = true;
    });
    // Running, with the workers the pool keeps.
    ASSERT_TRUE(qoks::testing::waitUntil([&] {
      return server_.is_running() && server_.guardStats().workers == options.idleWorkers;
    }));
  }

  void TearDown() override {
    server_.stop();
    if (listener_.joinable()) listener_.join();
  }

  std::string host() const { return "localhost:" + std::to_string(port_); }

  // "/CheckRun" through the library's client, as the system's programs ask it.
  bool checkRunAnswers() {
    httplib::Client client("localhost", port_);
    client.set_connection_timeout(kAnswerWait);
    client.set_read_timeout(kAnswerWait);
    const auto res = client.Post("/CheckRun", "", "text/plain");
    return res && res->status == 200 && res->body == "OK";
  }

  qoks::GuardedHttpServer server_;
  std::thread listener_;
  int port_ = 0;
  std::atomic<int> stops_{0};
  std::atomic<bool> listenEnded_{false};
};

TEST_F(GuardedServer, OwnClientsAreServed) {
  EXPECT_TRUE(checkRunAnswers());
  httplib::Client client("127.0.0.1", port_);
  const auto res = client.Post("/Image", std::string(50'000, 'x'), "application/octet-stream");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "50000");
}

TEST_F(GuardedServer, CrossSiteRequestIsForbiddenAndNotRun) {
  // What a browser sends for a form or fetch() from any page to this address, without asking.
  RawConnection browser(port_);
  ASSERT_TRUE(browser.send("POST /StopServer HTTP/1.1\r\nHost: " + host() +
                           "\r\nOrigin: http://example.test\r\nContent-Type: text/plain\r\n"
                           "Content-Length: 4\r\n\r\nstop"));
  EXPECT_EQ(browser.receiveStatus(kAnswerWait), 403);

  RawConnection rebound(port_);
  ASSERT_TRUE(rebound.send("POST /StopServer HTTP/1.1\r\nHost: attacker.example.test:" +
                           std::to_string(port_) + "\r\nContent-Length: 0\r\n\r\n"));
  EXPECT_EQ(rebound.receiveStatus(kAnswerWait), 403);
  EXPECT_EQ(stops_, 0);
}

TEST_F(GuardedServer, OversizedBodyIsRefusedBeforeItIsRead) {
  // 200 MB announced on each kind of route; only the first bytes ever come. The answer comes
  // without the body and the connection ends.
  for (const char* path : {"/CheckRun", "/Nowhere", "/Image"}) {
    RawConnection client(port_);
    ASSERT_TRUE(client.send(std::string("POST ") + path + " HTTP/1.1\r\nHost: " + host() +
                            "\r\nContent-Length: 200000000\r\n\r\nxxxx"));
    EXPECT_EQ(client.receiveStatus(kAnswerWait), 413) << path;
    EXPECT_TRUE(client.closedByServer(kCloseWait)) << path;
  }
  // The same with "Expect: 100-continue": refused instead of invited.
  RawConnection polite(port_);
  ASSERT_TRUE(polite.send("POST /Image HTTP/1.1\r\nHost: " + host() +
                          "\r\nExpect: 100-continue\r\nContent-Length: 200000000\r\n\r\n"));
  EXPECT_EQ(polite.receiveStatus(kAnswerWait), 413);
  EXPECT_TRUE(checkRunAnswers());
}

TEST_F(GuardedServer, ABodyInChunksIsHeldToItsRoutesLimit) {
  // Chunks to a small route: refused before they are read, however many follow.
  RawConnection small(port_);
  ASSERT_TRUE(small.send("POST /CheckRun HTTP/1.1\r\nHost: " + host() +
                         "\r\nTransfer-Encoding: chunked\r\n\r\n1000\r\n" + std::string(4096, 'x') +
                         "\r\n"));
  EXPECT_EQ(small.receiveStatus(kAnswerWait), 411);
  EXPECT_TRUE(small.closedByServer(kCloseWait));
  // Chunks within the largest route's limit are read.
  RawConnection image(port_);
  ASSERT_TRUE(image.send("POST /Image HTTP/1.1\r\nHost: " + host() +
                         "\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n" + std::string(16, 'x') +
                         "\r\n0\r\n\r\n"));
  EXPECT_EQ(image.receiveStatus(kAnswerWait), 200);
  EXPECT_TRUE(checkRunAnswers());
}

TEST_F(GuardedServer, IdleAndSlowClientsDoNotStarveTheRoutes) {
  // Idle connections that never send a byte, and clients that send a request a byte at a
  // time, more of each than a fixed pool of workers has.
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 16; ++i) idle.push_back(std::make_unique<RawConnection>(port_));
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < 50; ++i) slow.push_back(std::make_unique<RawConnection>(port_));
  std::atomic<bool> dribbling{true};
  std::thread dribbler([&] {
    const std::string text = "POST /CheckRun HTTP/1.1\r\nHost: " + host() + "\r\n";
    for (size_t i = 0; dribbling; ++i) {
      for (auto& client : slow) (void)client->send(text.substr(i % text.size(), 1));
      std::this_thread::sleep_for(200ms);
    }
  });
  // The server has taken the slow clients, more than it keeps workers for, and they stall.
  const ::testing::AssertionResult stalling = qoks::testing::waitUntil(
      [&] { return server_.guardStats().connections >= idle.size() + slow.size(); });
  bool answered = true;
  for (int i = 0; i < 5; ++i) answered = answered && checkRunAnswers();
  dribbling = false;
  dribbler.join();
  EXPECT_TRUE(stalling);
  EXPECT_TRUE(answered);
}

TEST_F(GuardedServer, AFirstRequestMayComeLateAndAKeptConnectionIsClosedAfterTheLibrarysWait) {
  // Opened first and silent; it is then left waiting longer than the kept connection below.
  RawConnection late(port_);

  // Closed after the library's keep-alive wait of silence once answered (5 s), well before a
  // new connection's deadline (30 s).
  constexpr auto kKeepAliveClose = 15s;
  RawConnection kept(port_);
  ASSERT_TRUE(
      kept.send("POST /CheckRun HTTP/1.1\r\nHost: " + host() + "\r\nContent-Length: 0\r\n\r\n"));
  EXPECT_EQ(kept.receiveStatus(kAnswerWait), 200);
  EXPECT_TRUE(kept.closedByServer(kKeepAliveClose));

  // The silent connection's request is still within its deadline: it is answered.
  ASSERT_FALSE(late.closedByServer(0ms));
  ASSERT_TRUE(
      late.send("POST /CheckRun HTTP/1.1\r\nHost: " + host() + "\r\nContent-Length: 0\r\n\r\n"));
  EXPECT_EQ(late.receiveStatus(kAnswerWait), 200);
}

TEST_F(GuardedServer, AKeptConnectionCarriesRequestsOneAfterAnotherAndPipelined) {
  const std::string checkRun =
      "POST /CheckRun HTTP/1.1\r\nHost: " + host() + "\r\nContent-Length: 0\r\n\r\n";
  RawConnection kept(port_);
  ASSERT_TRUE(kept.send(checkRun));
  EXPECT_EQ(kept.receiveStatus(kAnswerWait), 200);
  // Three requests in one write: the second and third wait in the guard's buffer, not on the
  // socket, while the first is answered.
  RawConnection pipelined(port_);
  ASSERT_TRUE(pipelined.send(checkRun + checkRun + "POST /Image HTTP/1.1\r\nHost: " + host() +
                             "\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc"));
  const std::string answers = pipelined.receiveUntilClosed(kCloseWait);
  size_t ok = 0;
  for (size_t at = answers.find("HTTP/1.1 200"); at != std::string::npos;
       at = answers.find("HTTP/1.1 200", at + 1)) {
    ++ok;
  }
  EXPECT_EQ(ok, 3u) << answers;
  EXPECT_TRUE(answers.ends_with("3")) << answers;
}

TEST_F(GuardedServer, ABodilessPostWithoutALengthHasAnEmptyBody) {
  // As curl -X POST sends it: neither a length nor chunks. Answered at once, on a connection
  // that goes on.
  RawConnection client(port_);
  const std::string bare = "POST /Image HTTP/1.1\r\nHost: " + host() + "\r\n\r\n";
  ASSERT_TRUE(client.send(bare));
  EXPECT_EQ(client.receiveStatus(kAnswerWait), 200);
  ASSERT_TRUE(
      client.send("POST /CheckRun HTTP/1.1\r\nHost: " + host() + "\r\nConnection: close\r\n\r\n"));
  const std::string answers = client.receiveUntilClosed(kCloseWait);
  EXPECT_NE(answers.find("\r\n\r\n0HTTP/1.1 200"), std::string::npos) << answers;
  EXPECT_TRUE(answers.ends_with("OK")) << answers;
}

TEST_F(GuardedServer, TwoHostHeadersAreABadRequestAndNotRun) {
  RawConnection client(port_);
  ASSERT_TRUE(client.send("POST /StopServer HTTP/1.1\r\nHost: " + host() +
                          "\r\nHost: evil.example\r\nContent-Length: 0\r\n\r\n"));
  EXPECT_EQ(client.receiveStatus(kAnswerWait), 400);
  EXPECT_TRUE(client.closedByServer(kCloseWait));
  EXPECT_EQ(stops_, 0);
}

TEST_F(GuardedServer, AnOversizedBodySentWholeIsNotReadPastItsHeaders) {
  // 200 MB announced, and sent at once behind the headers as an upload is: the guard reads
  // no more than the read that brought the headers' end, answers 413 and closes.
  constexpr size_t kAnnounced = 200'000'000;
  const uint64_t before = server_.guardStats().bytesRead;
  RawConnection client(port_);
  const std::string head = "POST /Image HTTP/1.1\r\nHost: " + host() +
                           "\r\nContent-Length: " + std::to_string(kAnnounced) + "\r\n\r\n";
  std::atomic<size_t> sent{0};
  std::thread uploader([&] {
    const std::string chunk(1 << 20, 'x');
    if (!client.send(head)) return;
    while (sent < kAnnounced && client.send(chunk)) sent += chunk.size();
  });
  uploader.join();  // ends when the server has closed the connection (or all was sent)
  EXPECT_LT(sent, kAnnounced);
  const uint64_t read = server_.guardStats().bytesRead - before;
  EXPECT_GE(read, head.size());
  EXPECT_LE(read, head.size() + 64 * 1024);
  EXPECT_TRUE(checkRunAnswers());
}

TEST_F(GuardedServer, AnOversizedBodySentWholeIsAnswered413) {
  // The same with the body's first megabytes written together with the headers, the answer
  // read while the client still sends.
  RawConnection client(port_);
  std::string upload =
      "POST /CheckRun HTTP/1.1\r\nHost: " + host() + "\r\nContent-Length: 300000000\r\n\r\n";
  upload += std::string(4 << 20, 'x');
  std::thread uploader([&] { (void)client.send(upload); });
  const int status = client.receiveStatus(kAnswerWait);
  uploader.join();
  EXPECT_EQ(status, 413);
}
TEST_F(GuardedServer, AStopClosesConnectionsThatNeverSentARequest) {
  RawConnection silent(port_);
  ASSERT_TRUE(
      qoks::testing::waitUntil([&] { return server_.guardStats().connections == 1; }, kCloseWait));
  std::thread stopping([this] { server_.stop(); });
  // Closed well before its request's deadline (30 s).
  EXPECT_TRUE(silent.closedByServer(kCloseWait));
  stopping.join();
}

// Connections that stall in the middle of their headers, each holding a worker: the reads
// and the requests are given far more time than the test takes, so only the server's pool
// decides whether a request that comes after them is served.
class StallingClientsServer : public GuardedServer {
 protected:
  void SetUp() override {
    HttpGuardOptions options = optionsFor(0);
    options.requestDeadline = 10min;
    options.ioTimeout = 10min;
    start(options);
  }
};

TEST_F(StallingClientsServer, MoreStalledConnectionsThanThePoolOnceHadLeaveRoutesServed) {
  // More than the 256 connections the pool used to serve at once, stalled in their bodies
  // (each holding a worker) and in their headers (each waiting).
  constexpr size_t kStalled = 300;
  std::vector<std::unique_ptr<RawConnection>> stalled;
  for (size_t i = 0; i < kStalled; ++i) {
    stalled.push_back(std::make_unique<RawConnection>(port_));
    ASSERT_TRUE(stalled.back()->send(i % 2 == 0 ? "POST /CheckRun HTTP/1.1\r\nHo"
                                                : "POST /CheckRun HTTP/1.1\r\nHost: " + host() +
                                                      "\r\nContent-Length: 10\r\n\r\nab"));
  }
  ASSERT_TRUE(qoks::testing::waitUntil([&] { return server_.guardStats().connections >= kStalled; },
                                       kCloseWait));

  // Answered while every stalled connection is still open (a limit far beyond a prompt
  // answer on a loaded machine, far below the stalled requests' deadline).
  httplib::Client client("localhost", port_);
  client.set_read_timeout(60s);
  const auto res = client.Post("/CheckRun", "", "text/plain");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  size_t open = 0;
  for (auto& connection : stalled) open += connection->closedByServer(0ms) ? 0 : 1;
  EXPECT_EQ(open, kStalled);
}

TEST_F(GuardedServer, TwoThousandIdleConnectionsHoldNoWorkerAndLeaveRequestsAnswered) {
  // Each connection that never sends a byte costs the server its record in the watch: no
  // worker, and nothing that accepting the next connection has to look through.
  constexpr size_t kIdle = 2000;
  ASSERT_TRUE(qoks::testing::allowOpenFiles(2 * kIdle + 512));
  const qoks::HttpGuardStats before = server_.guardStats();
  qoks::testing::IdleConnections idle(port_, kIdle);
  ASSERT_EQ(idle.opened(), kIdle);
  ASSERT_TRUE(qoks::testing::waitUntil([&] { return server_.guardStats().waiting >= kIdle; }));
  const qoks::HttpGuardStats held = server_.guardStats();
  EXPECT_EQ(held.accepted - before.accepted, kIdle);
  EXPECT_EQ(held.workers, before.workers);
  EXPECT_TRUE(checkRunAnswers());
  idle.close();
  // Their ends are seen in the watch too: no worker is woken for a connection that closes.
  EXPECT_TRUE(qoks::testing::waitUntil([&] { return server_.guardStats().connections == 0; }));
  EXPECT_EQ(server_.guardStats().workers, before.workers);
}

TEST_F(GuardedServer, WorkersEndWhenTheirConnectionsDo) {
  // Requests that stall in their bodies each hold a worker: the pool grows past the workers
  // it keeps, and shrinks back once the connections have closed.
  constexpr size_t kStalled = 100;
  const size_t workersBefore = server_.guardStats().workers;
  const size_t threadsBefore = qoks::testing::threadCount(getpid());
  std::vector<std::unique_ptr<RawConnection>> stalled;
  for (size_t i = 0; i < kStalled; ++i) {
    stalled.push_back(std::make_unique<RawConnection>(port_));
    ASSERT_TRUE(stalled.back()->send("POST /CheckRun HTTP/1.1\r\nHost: " + host() +
                                     "\r\nContent-Length: 10\r\n\r\nab"));
  }
  ASSERT_TRUE(qoks::testing::waitUntil(
      [&] { return server_.guardStats().workers >= std::max(workersBefore, kStalled); }));
  EXPECT_GE(qoks::testing::threadCount(getpid()), threadsBefore + kStalled - workersBefore);
  stalled.clear();
  EXPECT_TRUE(qoks::testing::waitUntil([&] {
    const qoks::HttpGuardStats now = server_.guardStats();
    return now.connections == 0 && now.workers == workersBefore;
  }));
  EXPECT_TRUE(qoks::testing::waitUntil(
      [&] { return qoks::testing::threadCount(getpid()) <= threadsBefore; }));
  EXPECT_TRUE(checkRunAnswers());
}

class CappedServer : public GuardedServer {
 protected:
  static constexpr size_t kCap = 20;
  void SetUp() override {
    HttpGuardOptions options = optionsFor(0);
    options.maxConnections = kCap;
    start(options);
  }
};

TEST_F(CappedServer, AtTheCapTheLongestWaitingConnectionMakesRoom) {
  RawConnection oldest(port_);
  ASSERT_TRUE(qoks::testing::waitUntil([&] { return server_.guardStats().connections == 1; }));
  qoks::testing::IdleConnections idle(port_, kCap - 1);
  ASSERT_TRUE(qoks::testing::waitUntil([&] { return server_.guardStats().connections == kCap; }));
  // One more: the first of the silent ones goes, and the newcomer's request is answered.
  EXPECT_TRUE(checkRunAnswers());
  EXPECT_TRUE(oldest.closedByServer(kCloseWait));
  EXPECT_LE(server_.guardStats().connections, kCap);
}

TEST_F(CappedServer, ConnectionsTricklingTheirHeadersGiveWayToRequestsThatCame) {
  // More connections than the cap, each sending a byte of its headers every few milliseconds
  // and opened again as soon as it is closed: none has a whole request, so each is waiting,
  // and the one that has waited longest makes room for a newcomer.
  struct Trickler {
    std::unique_ptr<RawConnection> connection;
    size_t sent = 0;
  };
  // A few more than the cap: each round a few newcomers make room, so a connection lives a
  // few rounds, far longer than a request takes to come (many more would make that time as
  // short as the cap over the rate of newcomers, for the good client too).
  std::vector<Trickler> tricklers(kCap + 5);
  std::atomic<bool> trickling{true};
  std::thread trickler([&] {
    const std::string text = "POST /CheckRun HTTP/1.1\r\nHost: " + host() + "\r\nX-Pad: ";
    while (trickling) {
      for (Trickler& t : tricklers) {
        if (!t.connection || t.connection->closedByServer(0ms)) {
          t.connection = std::make_unique<RawConnection>(port_);
          t.sent = 0;
        }
        (void)t.connection->send(t.sent < text.size() ? text.substr(t.sent, 1) : "p");
        ++t.sent;
      }
      std::this_thread::sleep_for(50ms);
    }
  });
  const ::testing::AssertionResult full =
      qoks::testing::waitUntil([&] { return server_.guardStats().connections >= kCap; });
  size_t answered = 0;
  constexpr size_t kAsked = 20;
  for (size_t i = 0; i < kAsked; ++i) answered += checkRunAnswers() ? 1 : 0;
  trickling = false;
  trickler.join();
  EXPECT_TRUE(full);
  EXPECT_EQ(answered, kAsked);
  EXPECT_LE(server_.guardStats().connections, kCap);
}

class ShortDeadlineServer : public GuardedServer {
 protected:
  void SetUp() override {
    HttpGuardOptions options = optionsFor(0);
    options.requestDeadline = 500ms;
    start(options);
  }
};

TEST_F(ShortDeadlineServer, RequestThatOverstaysIsCut) {
  // One byte every 100 ms never trips the per-read timeout; only the request's deadline ends it.
  RawConnection slow(port_);
  const std::string text =
      "POST /CheckRun HTTP/1.1\r\nHost: " + host() + "\r\nX-Pad: " + std::string(200, 'p');
  bool cut = false;
  for (size_t i = 0; i < text.size() && !cut; ++i) {
    cut = !slow.send(text.substr(i, 1)) || slow.closedByServer(100ms);
  }
  EXPECT_TRUE(cut);
  EXPECT_TRUE(checkRunAnswers());
}

// A form of two parts as the system's clients send one: a short text and an image.
constexpr char kBoundary[] = "----qoksFormBoundary0123456789ab";
constexpr size_t kFormImageBytes = 64;
const char kFormTaken[] = "a=hello;image=64";

std::string formBody() {
  const std::string boundary = kBoundary;
  return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nhello\r\n--" +
         boundary +
         "\r\nContent-Disposition: form-data; name=\"image\"; filename=\"i.jpg\"\r\n"
         "Content-Type: application/octet-stream\r\n\r\n" +
         std::string(kFormImageBytes, 'i') + "\r\n--" + boundary + "--\r\n";
}

// The form posted to "/Form" on a connection that ends after it; `extraHeaders` lines go
// before the form's own.
std::string formRequest(const std::string& host, const std::string& extraHeaders = {}) {
  const std::string body = formBody();
  return "POST /Form HTTP/1.1\r\nHost: " + host + "\r\n" + extraHeaders +
         "Content-Type: multipart/form-data; boundary=" + kBoundary +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
         body;
}

// "<status> <body>" of the one answer in `text`.
std::string statusAndBody(const std::string& text) {
  const size_t headEnd = text.find("\r\n\r\n");
  if (text.size() < 12 || headEnd == std::string::npos) return "no answer: " + text;
  return text.substr(9, 3) + " " + text.substr(headEnd + 4);
}

TEST_F(GuardedServer, AFormSplitAtAnyByteIsTakenWhole) {
  // The request in two writes, the second only once the server has read the first: every
  // place a client's write or the network may split it.
  const std::string request = formRequest(host());
  for (size_t split = 1; split < request.size(); ++split) {
    const uint64_t before = server_.guardStats().bytesRead;
    RawConnection client(port_);
    ASSERT_TRUE(client.send(request.substr(0, split)));
    ASSERT_TRUE(qoks::testing::waitUntil(
        [&] { return server_.guardStats().bytesRead >= before + split; }, kCloseWait));
    ASSERT_TRUE(client.send(request.substr(split)));
    EXPECT_EQ(statusAndBody(client.receiveUntilClosed(kCloseWait)),
              std::string("200 ") + kFormTaken)
        << "split after byte " << split << " of " << request.size();
  }
}

TEST_F(GuardedServer, AFormWhoseHeadersEndNearTheReadBuffersSizeIsTakenWhole) {
  // One write whose headers end a little before or after 16 KB, the size the server reads
  // at once: the body's first bytes come with the headers' read, and the rest after.
  const std::string bare = formRequest(host());
  const size_t bareHead = bare.find("\r\n\r\n") + 4;
  for (int before = -40; before <= 64; ++before) {
    const size_t headEnd = static_cast<size_t>(16 * 1024 - before);
    // Lines of 4 KB at most (the library takes 8 KB a line).
    std::string pad;
    for (size_t left = headEnd - bareHead; left > 0;) {
      const std::string name = "X-Pad" + std::to_string(pad.size()) + ": ";
      const size_t line = left < 5000 ? left : 4000;
      pad += name + std::string(line - name.size() - 2, 'p') + "\r\n";
      left -= line;
    }
    const std::string request = formRequest(host(), pad);
    ASSERT_EQ(request.find("\r\n\r\n") + 4, headEnd);
    RawConnection client(port_);
    ASSERT_TRUE(client.send(request));
    EXPECT_EQ(statusAndBody(client.receiveUntilClosed(kCloseWait)),
              std::string("200 ") + kFormTaken)
        << "headers ending " << before << " bytes before 16 KB";
  }
}

TEST_F(GuardedServer, AFormWithAPreambleIsTakenWholeAndABrokenOneRefused) {
  // The library reads a body in pieces of 4 KB: a preamble puts the first boundary line after
  // the first piece, or across the end of it.
  const std::string whole = formBody();
  const std::string boundary = kBoundary;
  const struct {
    const char* what;
    std::string boundary;
    std::string body;
    std::string answer;
  } cases[] = {
      {"a preamble of 5,000 bytes", boundary, std::string(5000, 'p') + "\r\n" + whole,
       std::string("200 ") + kFormTaken},
      {"the first line across the first piece's end", boundary,
       std::string(4096 - 12, 'p') + "\r\n" + whole, std::string("200 ") + kFormTaken},
      {"no boundary line", boundary, "hello", "400 "},
      {"shorter than the line", boundary, whole.substr(0, 10), "400 "},
      {"a boundary of 300 characters", std::string(300, 'b'), whole, "400 "},
  };
  for (const auto& c : cases) {
    RawConnection client(port_);
    ASSERT_TRUE(client.send("POST /Form HTTP/1.1\r\nHost: " + host() +
                            "\r\nContent-Type: multipart/form-data; boundary=" + c.boundary +
                            "\r\nContent-Length: " + std::to_string(c.body.size()) +
                            "\r\nConnection: close\r\n\r\n" + c.body));
    EXPECT_EQ(statusAndBody(client.receiveUntilClosed(kCloseWait)), c.answer) << c.what;
  }
  EXPECT_TRUE(checkRunAnswers());
}

// The body of `bytes` bytes in chunks of at most 10,000.
std::string chunked(size_t bytes) {
  std::string body;
  for (size_t left = bytes; left > 0;) {
    const size_t chunk = std::min<size_t>(left, 10'000);
    char size[32];
    std::snprintf(size, sizeof(size), "%zx\r\n", chunk);
    body += size + std::string(chunk, 'x') + "\r\n";
    left -= chunk;
  }
  return body + "0\r\n\r\n";
}

TEST_F(GuardedServer, ABodyInChunksBeyondItsRoutesLimitIsRefused) {
  struct Case {
    size_t bytes;
    const char* answer;
  };
  const Case cases[] = {
      {0, "200 0"},      {1, "200 1"},      {100'000, "200 100000"},  // the route's limit
      {100'001, "413 "}, {250'000, "413 "},                           // beyond twice the limit
  };
  for (const Case& c : cases) {
    RawConnection client(port_);
    std::thread uploader([&] {
      (void)client.send("POST /Image HTTP/1.1\r\nHost: " + host() +
                        "\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n" +
                        chunked(c.bytes));
    });
    const std::string answer = statusAndBody(client.receiveUntilClosed(kCloseWait));
    uploader.join();
    EXPECT_EQ(answer, c.answer) << c.bytes << " bytes";
  }
  EXPECT_TRUE(checkRunAnswers());
}

TEST_F(GuardedServer, AStopEndsTheServerWhileClientsTrickleTheirRequests) {
  // One client trickles its headers, another the body its headers announced; neither would
  // end before its deadline (30 s).
  RawConnection head(port_);
  RawConnection body(port_);
  ASSERT_TRUE(
      body.send("POST /Image HTTP/1.1\r\nHost: " + host() + "\r\nContent-Length: 100000\r\n\r\n"));
  std::atomic<bool> trickling{true};
  std::thread trickler([&] {
    const std::string text = "POST /CheckRun HTTP/1.1\r\nHost: " + host() + "\r\nX-Pad: ";
    for (size_t i = 0; trickling; ++i) {
      (void)head.send(i < text.size() ? text.substr(i, 1) : "p");
      (void)body.send("x");
      std::this_thread::sleep_for(20ms);
    }
  });
  ASSERT_TRUE(qoks::testing::waitUntil([&] { return server_.guardStats().connections == 2; }));
  std::thread stopping([this] { server_.stop(); });
  EXPECT_TRUE(qoks::testing::waitUntil([&] { return listenEnded_.load(); }, 10s));
  trickling = false;
  trickler.join();
  stopping.join();
  EXPECT_TRUE(head.closedByServer(kCloseWait));
  EXPECT_TRUE(body.closedByServer(kCloseWait));
}

TEST_F(GuardedServer, WorkersBeyondThoseKeptEndUnderSteadyTraffic) {
  // Requests stalled in their bodies grow the pool; once they are gone, a steady flow of
  // requests, each wanting one worker at a time, leaves the others without work and they end.
  constexpr size_t kStalled = 24;
  const size_t kept = server_.guardStats().workers;
  {
    std::vector<std::unique_ptr<RawConnection>> stalled;
    for (size_t i = 0; i < kStalled; ++i) {
      stalled.push_back(std::make_unique<RawConnection>(port_));
      ASSERT_TRUE(stalled.back()->send("POST /Image HTTP/1.1\r\nHost: " + host() +
                                       "\r\nContent-Length: 10\r\n\r\nab"));
    }
    ASSERT_TRUE(qoks::testing::waitUntil([&] { return server_.guardStats().workers >= kStalled; }));
  }
  ASSERT_TRUE(qoks::testing::waitUntil([&] { return server_.guardStats().connections == 0; }));
  std::atomic<bool> steady{true};
  std::atomic<size_t> failed{0};
  std::thread traffic([&] {
    while (steady) failed += checkRunAnswers() ? 0 : 1;
  });
  EXPECT_TRUE(qoks::testing::waitUntil([&] { return server_.guardStats().workers <= kept; }, 30s));
  steady = false;
  traffic.join();
  EXPECT_EQ(failed, 0u);
}

class BudgetServer : public GuardedServer {
 protected:
  static constexpr size_t kBudget = 150'000;
  void SetUp() override {
    HttpGuardOptions options = optionsFor(0);
    options.bodyBudget = kBudget;
    start(options);
  }

  std::string imageHead(size_t bytes) const {
    return "POST /Image HTTP/1.1\r\nHost: " + host() +
           "\r\nContent-Length: " + std::to_string(bytes) + "\r\n\r\n";
  }
};

TEST_F(BudgetServer, BodiesBeyondTheBudgetAreRefusedNotHeld) {
  // A slow upload holds 100,000 of the 150,000 bytes.
  RawConnection slow(port_);
  ASSERT_TRUE(slow.send(imageHead(100'000) + "x"));
  ASSERT_TRUE(
      qoks::testing::waitUntil([&] { return server_.guardStats().bodyBytesInFlight == 100'000; }));
  // Another 100,000, with a length or in chunks, would pass the budget.
  RawConnection withLength(port_);
  ASSERT_TRUE(withLength.send(imageHead(100'000) + std::string(100'000, 'x')));
  EXPECT_EQ(withLength.receiveStatus(kAnswerWait), 503);
  RawConnection inChunks(port_);
  ASSERT_TRUE(inChunks.send("POST /Image HTTP/1.1\r\nHost: " + host() +
                            "\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(60'000)));
  EXPECT_EQ(inChunks.receiveStatus(kAnswerWait), 503);
  // Within it, a body is taken; once the slow one is done, its share is free again.
  RawConnection small(port_);
  ASSERT_TRUE(small.send(imageHead(40'000) + std::string(40'000, 'x')));
  EXPECT_EQ(small.receiveStatus(kAnswerWait), 200);
  ASSERT_TRUE(slow.send(std::string(99'999, 'x')));
  EXPECT_EQ(slow.receiveStatus(kAnswerWait), 200);
  EXPECT_TRUE(
      qoks::testing::waitUntil([&] { return server_.guardStats().bodyBytesInFlight == 0; }));
  RawConnection next(port_);
  ASSERT_TRUE(next.send(imageHead(100'000) + std::string(100'000, 'x')));
  EXPECT_EQ(next.receiveStatus(kAnswerWait), 200);
}

TEST(HttpGuardCap, StaysWorkableUnderAnyDescriptorLimit) {
  struct Case {
    size_t openFiles;
    size_t maxConnections;
    size_t cap;
  };
  const Case cases[] = {
      {1'048'576, 2048, 2048},
      {4096, 2048, 2048},
      {1024, 2048, 768},  // a quarter kept for the
                          // rest
      {513, 2048, 385},
      {512, 2048, 384},
      {256, 2048, 192},
      {100, 2048, 75},
      {64, 2048, 64},  // never fewer
      {10, 2048, 64},
      {0, 2048, 64},
      {256, 20, 20},  // never more than asked
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qoks::connectionCapFor(c.openFiles, c.maxConnections), c.cap)
        << c.openFiles << " files, " << c.maxConnections << " connections";
  }
}

TEST(HttpGuardCap, EightClientsAreServedUnderA256DescriptorLimit) {
  // The server in a child process whose limit of open files is 256, hard and soft: the guard
  // can raise it no further.
  int portPipe[2];
  ASSERT_EQ(pipe(portPipe), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit limit{256, 256};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(2);
    qoks::GuardedHttpServer server;
    server.Post("/CheckRun", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("OK", "text/plain");
    });
    server.Post("/StopServer",
                [&server](const httplib::Request&, httplib::Response&) { server.stop(); });
    int port = server.bind_to_any_port("127.0.0.1");
    HttpGuardOptions options = optionsFor(port);
    qoks::guardHttpServer(server, options);
    if (write(portPipe[1], &port, sizeof(port)) != sizeof(port)) _exit(3);
    server.listen_after_bind();
    _exit(0);
  }
  close(portPipe[1]);
  int port = 0;
  ASSERT_EQ(read(portPipe[0], &port, sizeof(port)), static_cast<ssize_t>(sizeof(port)));
  close(portPipe[0]);
  ASSERT_GT(port, 0);

  // Eight clients, each on its own kept connection, ask at the same time.
  constexpr int kClients = 8;
  constexpr int kRequests = 100;
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&] {
      httplib::Client client("localhost", port);
      client.set_keep_alive(true);
      client.set_read_timeout(kAnswerWait);
      for (int r = 0; r < kRequests; ++r) {
        const auto res = client.Post("/CheckRun", "", "text/plain");
        if (res && res->status == 200) ++answered;
      }
    });
  }
  for (auto& client : clients) client.join();
  EXPECT_EQ(answered, kClients * kRequests);

  httplib::Client stopper("localhost", port);
  (void)stopper.Post("/StopServer", "", "text/plain");
  int status = -1;
  EXPECT_TRUE(qoks::testing::waitUntil([&] { return waitpid(child, &status, WNOHANG) == child; }));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
