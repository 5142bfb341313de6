/*
 * Checks the JSON number conversions around the ends of a type's range. Tables pair a JSON text
 * with its checked and its saturated result, and one helper runs every row through jsonNumberAs,
 * jsonSaturated and jsonGetChecked, so that the three are held to agree. Single expectations cover
 * unsigned and 64-bit types, NaN and values that are no numbers.
 */
#include "common/json_number.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace {

using nlohmann::json;

constexpr int32_t kIntMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kIntMax = std::numeric_limits<int32_t>::max();
constexpr float kFloatMax = std::numeric_limits<float>::max();

// A JSON text and what each conversion to T gives for it.
template <class T>
struct Case {
  const char* text;
  std::optional<T> checked;  // nothing: refused (jsonGetChecked throws out_of_range)
  T saturated;
};

template <class T, std::size_t N>
void expectConversions(const Case<T> (&cases)[N]) {
  for (const Case<T>& c : cases) {
    SCOPED_TRACE(c.text);
    const json value = json::parse(c.text);
    EXPECT_EQ(qoks::jsonNumberAs<T>(value), c.checked);
    EXPECT_EQ(qoks::jsonSaturated<T>(value), c.saturated);
    // A row without a checked value expects the throw; otherwise jsonGetChecked must return the
    // same value as jsonNumberAs.
    if (c.checked) {
      EXPECT_EQ(qoks::jsonGetChecked<T>(value), *c.checked);
    } else {
      EXPECT_THROW(qoks::jsonGetChecked<T>(value), json::out_of_range);
    }
  }
}

TEST(JsonNumber, IntegersInsideTheRangeAreKeptAndOthersRefusedOrHeldAtTheEnds) {
  // Texts with a fraction or an exponent parse as doubles and are cut before the range test:
  // 2147483647.9 becomes 2147483647 and fits, while 2147483648.0 equals 2^31, the first value
  // refused. Plain whole numbers take the integer branches instead.
  const Case<int32_t> cases[] = {
      {"12", 12, 12},
      {"-12", -12, -12},
      {"12.9", 12, 12},  // cut toward zero
      {"-12.9", -12, -12},
      {"2147483647", kIntMax, kIntMax},
      {"2147483648", std::nullopt, kIntMax},
      {"2147483647.9", kIntMax, kIntMax},
      {"2147483648.0", std::nullopt, kIntMax},
      {"-2147483648", kIntMin, kIntMin},
      {"-2147483649", std::nullopt, kIntMin},
      {"-2147483648.9", kIntMin, kIntMin},
      {"-2147483649.0", std::nullopt, kIntMin},
      {"3000000000", std::nullopt, kIntMax},
      {"18446744073709551615", std::nullopt, kIntMax},
      {"-9223372036854775808", std::nullopt, kIntMin},
      {"3e9", std::nullopt, kIntMax},
      {"1e99", std::nullopt, kIntMax},
      {"-5e10", std::nullopt, kIntMin},
      {"-1e300", std::nullopt, kIntMin},
  };
  expectConversions(cases);
}

TEST(JsonNumber, WiderAndUnsignedIntegerTypes) {
  EXPECT_EQ(qoks::jsonNumberAs<uint32_t>(json::parse("4294967295")), 4294967295u);
  EXPECT_EQ(qoks::jsonNumberAs<uint32_t>(json::parse("4294967296")), std::nullopt);
  EXPECT_EQ(qoks::jsonNumberAs<uint32_t>(json::parse("-1")), std::nullopt);
  // Cutting -0.5 gives negative zero, which is not below the minimum of 0, so it is accepted where
  // -1 is not.
  EXPECT_EQ(qoks::jsonNumberAs<uint32_t>(json::parse("-0.5")), 0u);
  EXPECT_EQ(qoks::jsonSaturated<uint32_t>(json::parse("-7")), 0u);
  EXPECT_EQ(qoks::jsonNumberAs<int64_t>(json::parse("9223372036854775807")),
            std::numeric_limits<int64_t>::max());
  // This text is 2^63, which the parser stores as unsigned: one past the int64_t maximum.
  EXPECT_EQ(qoks::jsonNumberAs<int64_t>(json::parse("9223372036854775808")), std::nullopt);
  EXPECT_EQ(qoks::jsonNumberAs<int64_t>(json::parse("9.3e18")), std::nullopt);
  EXPECT_EQ(qoks::jsonSaturated<int64_t>(json::parse("9.3e18")),
            std::numeric_limits<int64_t>::max());
  // NaN has no nearest end, so it becomes 0.
  EXPECT_EQ(qoks::saturateTo<int64_t>(std::numeric_limits<double>::quiet_NaN()), 0);
  EXPECT_EQ(qoks::saturateTo<int16_t>(-1e9), std::numeric_limits<int16_t>::min());
}

TEST(JsonNumber, FloatsInsideTheRangeAreKeptAndOthersRefusedOrHeldAtTheEnds) {
  // The largest float is written with enough digits to parse to exactly its value as a double;
  // 2^64 - 1 rounds to 2^64 on both sides of the comparison.
  const Case<float> cases[] = {
      {"0.25", 0.25f, 0.25f},
      {"-3", -3.0f, -3.0f},
      {"18446744073709551615", 18446744073709551615.0f, 18446744073709551615.0f},
      {"3.4028234663852886e38", kFloatMax, kFloatMax},
      {"3.5e38", std::nullopt, kFloatMax},
      {"1e300", std::nullopt, kFloatMax},
      {"-1e300", std::nullopt, -kFloatMax},
  };
  expectConversions(cases);
  EXPECT_EQ(qoks::jsonNumberAs<double>(json::parse("1e300")), 1e300);
}

TEST(JsonNumber, OtherValuesAreNoNumbersButTheCheckedReadTakesBooleansAsTheLibraryDoes) {
  for (const char* text : {R"("12")", "null", "[1]", R"({"a":1})", "true"}) {
    SCOPED_TRACE(text);
    const json value = json::parse(text);
    EXPECT_EQ(qoks::jsonNumberAs<int32_t>(value), std::nullopt);
    EXPECT_EQ(qoks::jsonNumberAs<float>(value), std::nullopt);
    EXPECT_THROW(qoks::jsonSaturated<int32_t>(value), json::type_error);
  }
  // Only booleans set jsonGetChecked apart here: a string and null still throw type_error, while
  // true and false become 1 and 0.
  EXPECT_THROW(qoks::jsonGetChecked<int32_t>(json::parse(R"("12")")), json::type_error);
  EXPECT_THROW(qoks::jsonGetChecked<float>(json()), json::type_error);
  EXPECT_EQ(qoks::jsonGetChecked<int32_t>(json(true)), 1);
  EXPECT_EQ(qoks::jsonGetChecked<float>(json(false)), 0.0f);
}

}  // namespace
