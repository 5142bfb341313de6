/*
 * Pins the class order of the symbol alphabet, the reported forms of a plate text and the
 * placeholder lookups, including what they give for characters outside the table.
 */
#include "engine/reading/alphabet.h"

#include <gtest/gtest.h>

namespace zorvik {
namespace {

TEST(Alphabet, HoldsTheClassifierOrder) {
  EXPECT_EQ(SymbolAlphabet.size(), static_cast<std::size_t>(SymbolAlphabetSize));
  EXPECT_EQ(SymbolAlphabet.find('O'), std::string_view::npos);
  // 0, a and b take the indexes 0 to 2 and the digits 1 to 9 take 3 to 11, so A is 12. Without O,
  // P follows N at 26 and Z ends at 36.
  EXPECT_EQ(SymbolAlphabet[12], 'A');
  EXPECT_EQ(SymbolAlphabet[20], 'I');
  EXPECT_EQ(SymbolAlphabet[36], 'Z');
}

TEST(Alphabet, ReportedForms) {
  struct Case {
    int32_t type;
    std::string expected;
  };
  for (const auto& c :
       {Case{0, "&0411XY&0413"}, Case{1, "\xD0\x91XY\xD0\x93"}, Case{2, "\xC1XY\xC3"},
        Case{7, "\xC1XY\xC3"}, Case{-1, "\xC1XY\xC3"}, Case{3, "?XY?"}}) {
    EXPECT_EQ(convertResultString("aXYb", c.type), c.expected) << c.type;
    // Texts without placeholders and the markers pass unchanged.
    EXPECT_EQ(convertResultString("#A1*2[3]?", c.type), "#A1*2[3]?") << c.type;
  }
}

TEST(Alphabet, Utf8FormStopsAtItsBufferSize) {
  EXPECT_EQ(toUtf8(std::string(300, 'A')).size(), 254u);
  // The last character written may take two bytes.
  EXPECT_EQ(toUtf8(std::string(253, 'A') + "aaa").size(), 255u);
}

TEST(Alphabet, PlaceholderTables) {
  EXPECT_EQ(placeholderFromCodePoint("0411"), 'a');
  EXPECT_EQ(placeholderFromCodePoint("0413"), 'b');
  EXPECT_EQ(placeholderFromCodePoint("0412"), '\0');
  EXPECT_EQ(placeholderCodePoint('b'), "0413");
  EXPECT_EQ(placeholderCp1251('a'), '\xC1');
  EXPECT_EQ(placeholderUtf8('A'), "");
}

}  // namespace
}  // namespace zorvik
