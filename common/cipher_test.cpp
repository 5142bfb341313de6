#include "common/cipher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

namespace qoks {
namespace {

const std::string kKey = "0123456789abcdef";
const std::string kOtherKey = "fedcba9876543210";

bool isLowerHex(const std::string& s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

TEST(PlateCipher, RoundTripsAndLengths) {
  const struct {
    std::string plain;
    std::size_t hexLength;
  } cases[] = {
      {"abc", 32},
      {"", 32},
      {"0123456789abcdef", 64},
      {std::string("\xC0\x00\xFF", 3), 32},
      {std::string(100, 'x'), 224},
  };
  for (const auto& c : cases) {
    const std::string hex = encryptToHex(c.plain, kKey);
    EXPECT_EQ(hex.size(), c.hexLength);
    EXPECT_TRUE(isLowerHex(hex)) << hex;
    EXPECT_EQ(decryptFromHex(hex, kKey), c.plain);
  }
  // ECB: a fixed text under a fixed key always gives the same cipher text.
  EXPECT_EQ(encryptToHex("A123BC77", kKey), encryptToHex("A123BC77", kKey));
}

TEST(PlateCipher, KnownAnswer) {
  // AES-128 test vector (FIPS-197 appendix C.1) in the first block, then one block of padding.
  const std::string key("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f", 16);
  const std::string plain("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff", 16);
  const std::string hex = encryptToHex(plain, key);
  ASSERT_EQ(hex.size(), 64u);
  EXPECT_EQ(hex.substr(0, 32), "69c4e0d86a7b0430d8cdb78070b4c55a");
}

TEST(PlateCipher, FailuresGiveEmptyText) {
  const std::string hex = encryptToHex("A123BC77", kKey);
  EXPECT_EQ(decryptFromHex(hex, kOtherKey), "");
  EXPECT_EQ(decryptFromHex(hex.substr(0, 31), kKey), "");  // odd length
  EXPECT_EQ(decryptFromHex("zz" + hex.substr(2), kKey), "");
  EXPECT_EQ(decryptFromHex("not hex at all!", kKey), "");
  EXPECT_EQ(decryptFromHex("", kKey), "");
  // Keys that are not 16 characters are refused both ways.
  EXPECT_EQ(encryptToHex("abc", "short"), "");
  EXPECT_EQ(encryptToHex("abc", kKey + "x"), "");
  EXPECT_EQ(decryptFromHex(hex, "short"), "");
}

TEST(PlateCipher, UpperCaseHexDecrypts) {
  std::string hex = encryptToHex("A123BC77", kKey);
  std::transform(hex.begin(), hex.end(), hex.begin(), [](char c) { return std::toupper(c); });
  EXPECT_EQ(decryptFromHex(hex, kKey), "A123BC77");
}

}  // namespace
}  // namespace qoks
