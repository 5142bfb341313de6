#include "inference/http_routes.h"

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "common/platform/accepted_sockets.h"
#include "common/testing/wait_until.h"
#include "inference/testing/free_port.h"

namespace {

TEST(AnswerText, MembersAppearOnlyWhenSet) {
  EXPECT_EQ(quilden::buildAnswerText(1001, "", 0), R"({"status":1001})");
  EXPECT_EQ(quilden::buildAnswerText(11, "", 87), R"({"status":11,"timePeriod":87})");
  EXPECT_EQ(quilden::buildAnswerText(0, R"({"number":{},"objects":{}})", 87),
            R"({"status":0,"result":{"number":{},"objects":{}},"timePeriod":87})");
  EXPECT_EQ(quilden::buildAnswerText(-1, "", 4294967295u),
            R"({"status":-1,"timePeriod":4294967295})");
}

TEST(ByteCount, StrictDecimalWithin32Bits) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t value;
  };
  const Case cases[] = {
      {"0", true, 0},
      {"30000000", true, 30000000},
      {"  \t42", true, 42},
      {"123abc", true, 123},
      {"4294967295", true, 4294967295u},
      {"00000000000000000000007", true, 7},
      {"4294967296", false, 0},
      {"4294967297", false, 0},
      {"99999999999999999999999", false, 0},
      {"-1", false, 0},
      {"+5", false, 0},
      {"abc", false, 0},
      {"", false, 0},
      {"   ", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    uint32_t value = 0;
    EXPECT_EQ(quilden::parseByteCount(c.text, value), c.ok);
    if (c.ok) {
      EXPECT_EQ(value, c.value);
    }
  }
}

TEST(RequestWorkers, AnImageOnEveryEngineAndInTheQueueAndTheManagersRoutes) {
  const int32_t floor = CPPHTTPLIB_THREAD_POOL_COUNT;
  struct Case {
    int32_t engines;
    int32_t queue;
    int32_t workers;
  };
  const Case cases[] = {
      {1, 1, std::max(floor, 1 + 1 + 4)},       {8, 100, std::max(floor, 8 + 100 + 4)},
      {16, 100, std::max(floor, 16 + 100 + 4)}, {16, 0, std::max(floor, 16 + 0 + 4)},
      {4, -1, std::max(floor, 4 + 100 + 4)},    {0, 2, std::max(floor, 1 + 2 + 4)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quilden::requestWorkerCount(c.engines, c.queue), c.workers)
        << c.engines << " engines, queue " << c.queue;
  }
}

// The routes served in this process on a free port; `whileServing` runs once the server
// answers. Returns what runHTTP said. Listening alone is not serving: the server listens again
// with a longer queue before it accepts, and a socket shut down in between would listen anew.
// The answer counts only while this process listens on the port: another test's server may
// have taken the same free port first, and then runHTTP ends busy and `whileServing` does not
// run (it would stop or break that other server).
qoks::Status serveWhile(const std::function<void(int port)>& whileServing) {
  quilden::ImagePipeline pipeline(1);
  quilden::InferenceRoutes routes(pipeline, "0123456789abcdef", 4);
  const int port = quilden::testing::freeLoopbackPort();
  auto served = std::async(std::launch::async, [&] { return routes.runHTTP(port, 2); });
  const auto ended = [&served] {
    return served.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  };
  EXPECT_TRUE(qoks::testing::waitUntil([&] {
    return ended() || (!qoks::platform::listeningSockets(port).empty() &&
                       httplib::Client("127.0.0.1", port).Post("/CheckRun"));
  }));
  if (!ended()) whileServing(port);
  return served.get();
}

TEST(RunHttp, OnlyAStopAskedForIsAStop) {
  const qoks::Status stopped = serveWhile([](int port) {
    httplib::Client client("127.0.0.1", port);
    EXPECT_TRUE(client.Post("/StopServer"));
  });
  EXPECT_TRUE(stopped.ok()) << stopped.toString();

  // The listening socket fails under the server: serving has ended, but not as asked.
  const qoks::Status failed = serveWhile([](int port) {
    for (const int socket : qoks::platform::listeningSockets(port)) {
      qoks::platform::shutDownSocket(socket);
    }
  });
  EXPECT_TRUE(failed.is(qoks::Status::Code::ioError)) << failed.toString();
}

TEST(RunHttp, PortInUseIsBusy) {
  quilden::ImagePipeline pipeline(1);
  quilden::InferenceRoutes routes(pipeline, "0123456789abcdef", 4);
  httplib::Server other;
  const int port = other.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  EXPECT_TRUE(routes.runHTTP(port, 2).is(qoks::Status::Code::busy));
}

}  // namespace
