#include <gtest/gtest.h>

#include "manager/dialogs/dialog_input.h"

namespace qoks::manager {
namespace {

TEST(DialogInput, NumbersAreReadOneWayInEveryDialog) {
  struct Case {
    const char* text;
    std::optional<int32_t> expected;
  };
  const Case cases[] = {
      {"12", 12},
      {"  12", 12},
      {"\t-5", -5},
      {"+7", 7},
      {"12abc", 12},  // characters after the digits are ignored
      {"12.5", 12},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {"-", std::nullopt},
      {"+-3", std::nullopt},
      {"++3", std::nullopt},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"2147483648", std::nullopt},  // does not fit an int
      {"99999999999", std::nullopt},
      {"nan", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseDialogInt(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace qoks::manager
