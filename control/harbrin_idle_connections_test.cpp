// The real program behind thousands of connections that never send a byte: a camera's result
// is still answered, and the server's threads do not grow with them.
#include <gtest/gtest.h>

#include <filesystem>

#include <httplib.h>

#include "common/testing/connection_load.h"
#include "common/testing/free_port.h"
#include "common/testing/test_support.h"
#include "common/testing/wait_until.h"
#include "control/testing/harbrin_fixture.h"

namespace qoks {
namespace {

TEST(HarbrinIdleConnections, AResultBehindTwoThousandIdleConnectionsIsAnswered) {
  constexpr size_t kIdle = 2000;
  // For this process's connections and the server's (it inherits the limit).
  ASSERT_TRUE(testing::allowOpenFiles(2 * kIdle + 1024));
  testing::HarbrinFolder folder(testing::scratchDir() / "prog");
  auto server = folder.start();
  ASSERT_TRUE(server);
  // Counted after a first result, so that only what the connections cost is compared.
  const auto first = testing::postDataInput(
      folder.port, testing::dataInputForm(testing::DataInput{}, folder.resultKey()));
  ASSERT_TRUE(first);
  ASSERT_TRUE(testing::waitUntil([&] { return testing::acceptedConnections(folder.port) == 0; }));
  const size_t threadsBefore = testing::threadCount(server->pid());

  testing::IdleConnections idle(folder.port, kIdle);
  ASSERT_EQ(idle.opened(), kIdle);
  ASSERT_TRUE(testing::waitUntil(
      [&] { return testing::acceptedConnections(folder.port) >= static_cast<int>(kIdle); }));
  // A waiting connection holds no thread of the server (the few beyond are the requests').
  constexpr size_t kSlack = 8;
  EXPECT_LE(testing::threadCount(server->pid()), threadsBefore + kSlack);

  // A camera that connects now has its result answered.
  const auto answer = testing::postDataInput(
      folder.port, testing::dataInputForm(testing::DataInput{}, folder.resultKey()));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "OK");

  idle.close();
  EXPECT_TRUE(testing::waitUntil([&] { return testing::acceptedConnections(folder.port) <= 1; }));
  EXPECT_TRUE(
      testing::waitUntil([&] { return testing::threadCount(server->pid()) <= threadsBefore; }));
  EXPECT_EQ(folder.stop(*server), 0);
}

}  // namespace
}  // namespace qoks
