// Test support: a server child counts as serving only on a socket of its own.
#include "common/testing/server_process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include <httplib.h>

#include "common/testing/raw_connection.h"
#include "common/testing/test_support.h"
#include "common/testing/wait_until.h"

namespace qoks::testing {
namespace {

TEST(ServerProcess, AnotherServerOnThePortIsNeitherAskedNorTakenForTheChild) {
  // Another test's server took the port first and answers "OK" as the child would.
  std::atomic<int> asked{0};
  httplib::Server other;
  other.Post("/CheckRun", [&asked](const httplib::Request&, httplib::Response& res) {
    asked.fetch_add(1);
    res.set_content("OK", "text/plain");
  });
  const int port = other.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&other] { other.listen_after_bind(); });

  // A child that never listens and ends after a while, as a server that found its port taken.
  const std::filesystem::path out = scratchDir() / "child";
  std::filesystem::create_directories(out);
  ServerProcess child("/bin/sleep", {"1"}, out);
  ASSERT_TRUE(child.started());
  EXPECT_FALSE(child.waitUntilServing(port));
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(asked.load(), 0);

  other.stop();
  serving.join();
}

TEST(ServerProcess, SignalsOnlyAProcessThatStarted) {
  const std::filesystem::path out = scratchDir() / "signals";
  std::filesystem::create_directories(out);

  // A program that cannot start has no process to signal: the signal goes nowhere (as kill(-1)
  // it would reach every process on the machine). SIGCONT, so that a fault here harms nothing.
  ServerProcess missing(out / "no-such-program", {}, out);
  ASSERT_FALSE(missing.started());
  EXPECT_FALSE(missing.signal(SIGCONT));

  // One that started gets it.
  ServerProcess child("/bin/sleep", {"600"}, out);
  ASSERT_TRUE(child.started());
  EXPECT_TRUE(child.signal(SIGTERM));
  EXPECT_NE(child.wait(), 0);
  EXPECT_FALSE(child.running());
}

TEST(AcceptedConnections, CountsWhatTheServerTookNotWhatWaitsInItsQueue) {
  // A listener that never accepts: its clients are connected but wait in its queue.
  SilentListener silent;
  ASSERT_GT(silent.port(), 0);
  std::vector<std::unique_ptr<RawConnection>> clients;
  for (int i = 0; i < 3; ++i) clients.push_back(std::make_unique<RawConnection>(silent.port()));
  EXPECT_EQ(acceptedConnections(silent.port()), 0);

  // A server that takes them: each counts once taken, and no longer once closed.
  httplib::Server server;
  server.Post("/CheckRun", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("OK", "text/plain");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { server.listen_after_bind(); });
  EXPECT_EQ(acceptedConnections(port), 0);
  {
    RawConnection first(port);
    RawConnection second(port);
    EXPECT_TRUE(waitUntil([&] { return acceptedConnections(port) == 2; }));
  }
  EXPECT_TRUE(waitUntil([&] { return acceptedConnections(port) == 0; }));
  server.stop();
  serving.join();
}

}  // namespace
}  // namespace qoks::testing
