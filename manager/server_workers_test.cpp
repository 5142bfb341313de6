#include "manager/server_workers.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "common/testing/free_port.h"
#include "common/testing/test_support.h"
#include "common/testing/wait_until.h"

namespace qoks::manager {
namespace {

using qoks::testing::waitUntil;

constexpr int kPatientTimeoutMicroseconds = 5000000;

class NoLaunchers : public ServerLaunchers {
 public:
  void startInferenceServer() override { ++launches; }
  void startControlServer() override { ++launches; }
  void startMesService() override { ++launches; }
  int launches = 0;
};

// An in-process server on a free loopback port answering every POST with a set status and body.
class FakeServer {
 public:
  FakeServer() : port_(qoks::testing::freeLoopbackPort()) {
    server_.Post(R"(/.*)", [this](const httplib::Request& request, httplib::Response& response) {
      {
        std::lock_guard lock(mutex_);
        paths_.push_back(request.path);
        forms_.push_back(request.has_param("value") ? request.get_param_value("value") : "");
        contentTypes_.push_back(request.get_header_value("Content-Type"));
      }
      response.status = status;
      response.set_content(body, "application/json");
    });
    EXPECT_TRUE(server_.bind_to_port("127.0.0.1", port_));
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Bound means listening: connections wait in the backlog until the loop accepts them.
  }
  ~FakeServer() {
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  std::vector<std::string> paths() {
    std::lock_guard lock(mutex_);
    return paths_;
  }
  std::vector<std::string> forms() {
    std::lock_guard lock(mutex_);
    return forms_;
  }
  std::vector<std::string> contentTypes() {
    std::lock_guard lock(mutex_);
    return contentTypes_;
  }
  int status = 200;
  std::string body;

 private:
  int port_;
  httplib::Server server_;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> paths_;
  std::vector<std::string> forms_;
  std::vector<std::string> contentTypes_;
};

class Workers : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto dir = qoks::testing::scratchDir();
    logPath_ = dir / "log.txt";
    context_ = std::make_unique<ManagerContext>(dir, dir.string());
    auto log = std::make_shared<LogBuffer>(logPath_);
    log->setLevel(kLogTrace);
    context_->setLog(log);
  }
  void useServer(int port) {
    SupervisionView view;
    view.recognitionPort = view.controlPort = view.messengerPort = port;
    context_->publish(view);
    // Answers must arrive even on a loaded machine; the servers' own limit is not under test.
    workers_ = std::make_unique<ServerWorkers>(*context_, launchers_, kPatientTimeoutMicroseconds);
    workers_->initHTTPClient();
    workers_->initHTTPClientDirect();
    workers_->initHTTPClientMes();
  }
  bool logHas(const std::string& text) {
    std::ifstream in(logPath_);
    for (std::string line; std::getline(in, line);) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  std::filesystem::path logPath_;
  std::unique_ptr<ManagerContext> context_;
  NoLaunchers launchers_;
  std::unique_ptr<ServerWorkers> workers_;
};

TEST_F(Workers, FrameRateFromTheInferenceServer) {
  struct Case {
    int status;
    std::string body;
    int fps;
    const char* errorLine;  // expected ERROR line, or null
  };
  const Case cases[] = {
      {200, R"({"fps":12})", 12, nullptr},
      {200, R"({"other":1})", 0, nullptr},
      {200, "not json", -1, "[ERROR]ThreadRequests JSON parse_error"},
      {200, "[1,2]", -1, "[ERROR]ThreadRequests JSON ..."},
      {200, R"({"fps":"fast"})", -1, "[ERROR]ThreadRequests JSON ..."},
      // Numbers an int cannot hold are a broken answer (the library's own conversion of them
      // is undefined); a fraction is cut off.
      {200, R"({"fps":1e99})", -1, "[ERROR]ThreadRequests JSON ..."},
      {200, R"({"fps":-5e10})", -1, "[ERROR]ThreadRequests JSON ..."},
      {200, R"({"fps":3000000000})", -1, "[ERROR]ThreadRequests JSON ..."},
      {200, R"({"fps":12.9})", 12, nullptr},
      {500, R"({"fps":12})", -1, nullptr},
  };
  FakeServer server;
  useServer(server.port());
  for (const auto& c : cases) {
    server.status = c.status;
    server.body = c.body;
    context_->inferenceFps = 99;
    workers_->ThreadRequests("/FPS", true);
    EXPECT_EQ(context_->inferenceFps, c.fps) << c.body;
    EXPECT_TRUE(logHas("[TRACE]statusInferenceServer:" + std::to_string(c.fps))) << c.body;
    if (c.errorLine) {
      EXPECT_TRUE(logHas(c.errorLine)) << c.body;
    }
  }
  EXPECT_TRUE(logHas("[DEBUG]ThreadRequests /FPS"));
  EXPECT_TRUE(logHas("[DEBUG]ThreadRequests res 500"));
  // Any other path leaves -1 even on a good answer.
  server.status = 200;
  server.body = R"({"fps":12})";
  workers_->ThreadRequests("/CheckRun", true);
  EXPECT_EQ(context_->inferenceFps, -1);
  EXPECT_EQ(launchers_.launches, 0);  // restart matters only for "/StopServer"
}

TEST_F(Workers, CheckRunCountsAnyAnswer) {
  FakeServer server;
  useServer(server.port());
  for (const int status : {200, 404, 500}) {
    server.status = status;
    context_->controlStatus = -1;
    context_->messengerStatus = -1;
    workers_->ThreadRequestsToDirect("/CheckRun", true, -1);
    workers_->threadRequestsToMes("/CheckRun", true);
    EXPECT_EQ(context_->controlStatus, 0) << status;
    EXPECT_EQ(context_->messengerStatus, 0) << status;
  }
  EXPECT_TRUE(logHas("[DEBUG]threadRequestsToDirect /CheckRun"));
  EXPECT_TRUE(logHas("[DEBUG]ThreadRequestsToDirect res 404"));
  EXPECT_TRUE(logHas("[DEBUG]threadRequestsToMes res 404"));
}

TEST_F(Workers, AbsentServersReadAsStopped) {
  useServer(qoks::testing::freeLoopbackPort());  // nobody listens there
  context_->inferenceFps = 5;
  context_->controlStatus = 0;
  context_->messengerStatus = 0;
  workers_->ThreadRequests("/FPS", true);
  workers_->ThreadRequestsToDirect("/CheckRun", true, -1);
  workers_->threadRequestsToMes("/CheckRun", true);
  EXPECT_EQ(context_->inferenceFps, -1);
  EXPECT_EQ(context_->controlStatus, -1);
  EXPECT_EQ(context_->messengerStatus, -1);
  EXPECT_FALSE(logHas(" res "));
}

TEST_F(Workers, ReportRequestCarriesTheCameraAsAFormField) {
  FakeServer server;
  useServer(server.port());
  workers_->ThreadRequestsToDirect("/GenerateReport", true, 3);
  workers_->ThreadRequestsToDirect("/UpdateConfig", true, -1);
  EXPECT_EQ(server.paths(), (std::vector<std::string>{"/GenerateReport", "/UpdateConfig"}));
  EXPECT_EQ(server.forms(), (std::vector<std::string>{"3", ""}));
  EXPECT_EQ(server.contentTypes()[0], "application/x-www-form-urlencoded");
  EXPECT_EQ(server.contentTypes()[1], "");
  EXPECT_EQ(launchers_.launches, 0);
}

// Only the control server's "OK" is a report written; whatever else it answers reaches the
// caller as a failure that holds the server's own text, and the log's ERROR line says what
// came back.
TEST_F(Workers, ReportOutcomeFollowsTheAnswer) {
  const struct {
    int status;
    const char* body;
    bool ok;
    const char* text;  // the failure's message: the server's own text
    const char* said;  // the log line's account of the answer
  } cases[] = {
      {200, "OK", true, "", ""},
      {200, "OK\r\n", true, "", ""},
      {200, "ERROR", false, "ERROR", "answered 200 ERROR"},
      {500, "Cann't create file", false, "Cann't create file", "answered 500 Cann't create file"},
      {503, "", false, "", "answered 503"},
      {200, "", false, "", "answered 200"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    FakeServer server;
    server.status = c.status;
    server.body = c.body;
    useServer(server.port());
    const Status outcome = workers_->generateReport(4);
    EXPECT_EQ(outcome.ok(), c.ok) << outcome.toString();
    EXPECT_EQ(server.forms(), std::vector<std::string>{"4"});
    if (!c.ok) {
      EXPECT_TRUE(outcome.is(Status::Code::ioError)) << outcome.toString();
      EXPECT_EQ(outcome.message(), c.text);
      EXPECT_TRUE(logHas(std::string("[ERROR]GenerateReport: the control server ") + c.said));
    }
  }
  // No server at all.
  useServer(qoks::testing::freeLoopbackPort());
  const Status absent = workers_->generateReport(4);
  EXPECT_TRUE(absent.is(Status::Code::unavailable)) << absent.toString();
}

// The quit's cancel lands after the report request was registered for a cut and before it
// connected, where the library's stop does nothing: the cut is made again, and the request to
// a control server that takes it and never answers ends at once, not at its 25 s read limit.
// A cancel before a request refuses it.
TEST_F(Workers, AReportCancelThatLandsBeforeTheConnectionStillCutsIt) {
  qoks::testing::SilentListener silent;
  ASSERT_GT(silent.port(), 0);
  useServer(silent.port());
  std::thread canceller;
  workers_->beforeReportConnects = [&] {
    canceller = std::thread([&] { workers_->cancelReports(); });
    // The cancel's first stop is made before the request goes on to connect.
    (void)waitUntil([&] { return workers_->reportsCancelled(); });
  };
  Status outcome;
  std::atomic<bool> ended{false};
  std::thread requester([&] {
    outcome = workers_->generateReport(3);
    ended = true;
  });
  // Well below the request's read limit: only the cut ends it sooner.
  EXPECT_TRUE(waitUntil([&] { return ended.load(); },
                        std::chrono::milliseconds(kReportAnswerTimeoutMs / 2)));
  requester.join();
  canceller.join();
  EXPECT_TRUE(outcome.is(Status::Code::unavailable)) << outcome.toString();
  EXPECT_EQ(outcome.message(), "the manager is closing");
  EXPECT_TRUE(logHas("[ERROR]GenerateReport: the manager is closing"));

  workers_->beforeReportConnects = {};
  const Status refused = workers_->generateReport(4);
  EXPECT_TRUE(refused.is(Status::Code::unavailable)) << refused.toString();
  EXPECT_EQ(refused.message(), "the manager is closing");
}

TEST_F(Workers, ClientRebuildDuringARequestKeepsTheOldClientAlive) {
  FakeServer server;
  server.body = R"({"fps":7})";
  useServer(server.port());
  std::atomic<bool> stop{false};
  std::thread rebuilder([&] {
    while (!stop) workers_->initHTTPClient();
  });
  for (int i = 0; i < 50; ++i) workers_->ThreadRequests("/FPS", false);
  stop = true;
  rebuilder.join();
  EXPECT_EQ(context_->inferenceFps, 7);
}

}  // namespace
}  // namespace qoks::manager
