#include "inference/http_routes.h"

#include <gtest/gtest.h>

namespace {

TEST(AnswerText, MembersAppearOnlyWhenSet) {
  EXPECT_EQ(quilden::buildAnswerText(1001, "", 0), R"({"status":1001})");
  EXPECT_EQ(quilden::buildAnswerText(11, "", 87), R"({"status":11,"timePeriod":87})");
  EXPECT_EQ(quilden::buildAnswerText(0, R"({"number":{},"objects":{}})", 87),
            R"({"status":0,"result":{"number":{},"objects":{}},"timePeriod":87})");
  EXPECT_EQ(quilden::buildAnswerText(-1, "", 4294967295u), R"({"status":-1,"timePeriod":4294967295})");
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
      {1, 1, std::max(floor, 1 + 1 + 4)},     {8, 100, std::max(floor, 8 + 100 + 4)},
      {16, 100, std::max(floor, 16 + 100 + 4)}, {16, 0, std::max(floor, 16 + 0 + 4)},
      {4, -1, std::max(floor, 4 + 100 + 4)},   {0, 2, std::max(floor, 1 + 2 + 4)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quilden::requestWorkerCount(c.engines, c.queue), c.workers)
        << c.engines << " engines, queue " << c.queue;
  }
}

}  // namespace
