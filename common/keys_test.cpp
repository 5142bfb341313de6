/*
 * Runs loadCipherKeys against a scratch folder and the process environment, covering defaults, the
 * precedence of the sources and unusable values. The fixture clears both variables before each
 * test and captures the error stream, so that a test can check what was reported.
 */
#include "common/keys.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "common/testing/cerr_capture.h"
#include "common/testing/test_support.h"

namespace qoks {
namespace {

class CipherKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // setenv() lasts for the whole process, so a variable left by an earlier test or the caller
    // would override the key files.
    unsetenv("QOKS_RESULT_KEY");
    unsetenv("QOKS_MESSENGER_TOKEN_KEY");
    folder_ = qoks::testing::scratchDir() / "configs";
    std::filesystem::create_directories(folder_);
  }

  std::filesystem::path folder_;
  qoks::testing::CerrCapture errors_;  // for the whole test
};

TEST_F(CipherKeysTest, BuiltInDefaultsWithoutSettings) {
  const CipherKeys keys = loadCipherKeys(folder_);
  EXPECT_EQ(keys.resultKey.size(), 16u);
  EXPECT_EQ(keys.messengerTokenKey.size(), 16u);
  EXPECT_NE(keys.resultKey, keys.messengerTokenKey);
  EXPECT_EQ(loadCipherKeys(folder_ / "missing").resultKey, keys.resultKey);
  EXPECT_EQ(errors_.text(), "");
}

TEST_F(CipherKeysTest, KeyFileThenEnvironment) {
  // The file holds 18 bytes; trimming the line end leaves the 16 of the key.
  qoks::testing::writeFileBytes(folder_ / "result.key", "aaaabbbbccccdddd\r\n");
  EXPECT_EQ(loadCipherKeys(folder_).resultKey, "aaaabbbbccccdddd");
  setenv("QOKS_RESULT_KEY", "1111222233334444", 1);
  setenv("QOKS_MESSENGER_TOKEN_KEY", "5555666677778888", 1);
  // The file "result.key" is still in the folder, so this also shows the variable winning over it.
  const CipherKeys keys = loadCipherKeys(folder_);
  EXPECT_EQ(keys.resultKey, "1111222233334444");
  EXPECT_EQ(keys.messengerTokenKey, "5555666677778888");
}

TEST_F(CipherKeysTest, InvalidSettingIsReportedWithoutItsValue) {
  // Both settings are 11 characters long, one from each kind of source, so both keys are refused.
  qoks::testing::writeFileBytes(folder_ / "messengertoken.key", "shortsecret");
  setenv("QOKS_RESULT_KEY", "tooshortkey", 1);
  const CipherKeys keys = loadCipherKeys(folder_);
  EXPECT_EQ(keys.resultKey, "");
  EXPECT_EQ(keys.messengerTokenKey, "");
  const std::string log = errors_.text();
  EXPECT_NE(log.find("QOKS_RESULT_KEY"), std::string::npos);
  EXPECT_NE(log.find("messengertoken.key"), std::string::npos);
  EXPECT_EQ(log.find("tooshortkey"), std::string::npos);
  EXPECT_EQ(log.find("shortsecret"), std::string::npos);
}

}  // namespace
}  // namespace qoks
