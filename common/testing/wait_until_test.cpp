#include "common/testing/wait_until.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace qoks::testing {
namespace {

using std::chrono::milliseconds;

struct CountedCase {
  const char* name;
  int trueFromAsk;  // the condition holds from this ask on (0: never)
  milliseconds limit;
  bool held;
  int asks;  // how often the condition is asked (0: not checked, it depends on the clock)
};

TEST(WaitUntil, AsksUntilTheConditionHoldsAndSaysWhyItGaveUp) {
  const CountedCase cases[] = {
      {"holds at once", 1, milliseconds(1000), true, 1},
      {"holds on the fifth ask", 5, kWaitLimit, true, 5},
      {"holds at once with no time to wait", 1, milliseconds(0), true, 1},
      {"never holds, no time to wait", 0, milliseconds(0), false, 1},
      {"never holds", 0, milliseconds(30), false, 0},
  };
  for (const CountedCase& c : cases) {
    SCOPED_TRACE(c.name);
    int asked = 0;
    const ::testing::AssertionResult result =
        waitUntil([&] { return ++asked >= c.trueFromAsk && c.trueFromAsk > 0; }, c.limit);
    EXPECT_EQ(static_cast<bool>(result), c.held);
    if (c.asks > 0) {
      EXPECT_EQ(asked, c.asks);
    }
    if (!c.held) {
      const std::string message = result.message();
      EXPECT_NE(message.find("within " + std::to_string(c.limit.count()) + " ms"),
                std::string::npos)
          << message;
      EXPECT_NE(message.find("asked " + std::to_string(asked) + " times"), std::string::npos)
          << message;
    }
  }
}

TEST(WaitUntil, SeesWhatAnotherThreadDoes) {
  std::atomic<bool> done{false};
  std::thread worker([&] { done = true; });
  EXPECT_TRUE(waitUntil([&] { return done.load(); }));
  worker.join();
}

TEST(WaitUntil, AsksOnceMoreWhenTheLimitHasPassed) {
  // The condition comes true exactly when the limit runs out; a waiter that slept past the
  // limit must still see it instead of reporting a miss.
  const milliseconds limit(40);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(waitUntil([&] { return std::chrono::steady_clock::now() - start >= limit; }, limit));
}

}  // namespace
}  // namespace qoks::testing
