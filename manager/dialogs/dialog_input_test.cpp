/*
 * Runs tables of texts through parseDialogInt and parseDialogDouble and compares each result, with
 * nullopt for a refusal. No dialog or host is needed.
 */
#include <gtest/gtest.h>

#include <clocale>

#include "manager/dialogs/dialog_input.h"

namespace qoks::manager {
namespace {

TEST(DialogInput, NumbersAreReadOneWayInEveryDialog) {
  struct Case {
    const char* text;
    std::optional<int32_t> expected;
  };
  // The extremes of int32_t are accepted and one above the maximum is refused, not clamped.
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

TEST(DialogInput, FractionsUseAPointWhateverTheLocale) {
  // A Russian locale's decimal comma must not change what a point means.
  const bool russian = std::setlocale(LC_ALL, "ru_RU.UTF-8") != nullptr;
  struct Case {
    const char* text;
    std::optional<double> expected;
  };
  // "12,5" gives 12 because reading stops at the comma, even under a locale that uses it as the
  // decimal separator. Where the Russian locale is not installed, the same cases run under the
  // current one.
  const Case cases[] = {
      {"12.5", 12.5},
      {" 0.1", 0.1},
      {"+0.9", 0.9},
      {"-45", -45.0},
      {".5", 0.5},
      {"5.", 5.0},
      {"12,5", 12.0},
      {"1e3", 1000.0},
      {"3abc", 3.0},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {"nan", std::nullopt},
      {"inf", std::nullopt},
      {"-inf", std::nullopt},
      {"1e999", std::nullopt},
      {".", std::nullopt},
      {"-", std::nullopt},
      {"+-3", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseDialogDouble(c.text), c.expected) << c.text;
  // The locale belongs to the whole process, so it is set back to "C" for the tests that follow.
  if (russian) std::setlocale(LC_ALL, "C");
}

}  // namespace
}  // namespace qoks::manager
