// Test support: a server child counts as serving only on a socket of its own.
#include "common/testing/server_process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include <httplib.h>

#include "common/testing/test_support.h"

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

}  // namespace
}  // namespace qoks::testing
