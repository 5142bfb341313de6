/*
 * These tests write small JSON texts to disk or pass them as strings, and check what the
 * configuration loader, the settings parser and the path converters make of them. The two JSON
 * readers report trouble differently: loadDataConfig returns a record with valid false and prints
 * its message to the error stream, which CerrCapture collects, while parseSettingsJSON returns a
 * status that carries the message. Paths pass through code page 1251 inside the engine, so the
 * encoding tests cover both directions and then a load from a folder with a Cyrillic name.
 */
#include "engine/reading/data_config.h"

#include <gtest/gtest.h>

#include <limits>

#include "common/testing/cerr_capture.h"
#include "common/testing/test_support.h"

namespace zorvik {
namespace {

using qoks::testing::CerrCapture;

// The text goes through a real file because loadDataConfig takes a path. Its bytes are written as
// given, so broken JSON reaches the parser unchanged.
DataConfig loadText(const std::string& text) {
  const auto path = qoks::testing::scratchDir() / "config.json";
  qoks::testing::writeFileBytes(path, text);
  return loadDataConfig(path.string());
}

TEST(DataConfig, ReadsEveryKey) {
  // The capture has to exist before the load, or messages printed during it would be missed by the
  // check for an empty text at the end.
  CerrCapture capture;
  auto config = loadText(
      R"({"versionconfig":2,"detectionmodelpath":"data/d.onnx","classificationmodelpath":"data/c.onnx",
          "symbolsdetectmodelpath":"data/s.onnx","templatesfile":"data/t.json","batchSize":1,
          "maxBatchDetectionModel":64,"maxBatchClassificationModel":500,"maxBatchSymbolsDetectionModel":-5,
          "mode":3,"other":"ignored"})");
  EXPECT_TRUE(config.valid);
  EXPECT_EQ(config.detectionmodelpath, "data/d.onnx");
  EXPECT_EQ(config.classificationmodelpath, "data/c.onnx");
  EXPECT_EQ(config.symbolsdetectmodelpath, "data/s.onnx");
  EXPECT_EQ(config.templatesfile, "data/t.json");
  EXPECT_EQ(config.maxBatchDetectionModel, 64);
  // The batch limits are held to 1 through 128: 500 comes down to 128 and -5 comes up to 1, while
  // 64 stays. Neither the correction nor the unknown key "other" prints a message.
  EXPECT_EQ(config.maxBatchClassificationModel, 128);
  EXPECT_EQ(config.maxBatchSymbolsDetectionModel, 1);
  EXPECT_EQ(config.mode, 3);
  EXPECT_EQ(capture.text(), "");
}

TEST(DataConfig, OnlyTheVersionGivesTheDefaults) {
  auto config = loadText(R"({"versionconfig":2})");
  EXPECT_TRUE(config.valid);
  EXPECT_TRUE(config.detectionmodelpath.empty() && config.templatesfile.empty());
  EXPECT_EQ(config.batchSize, 1);
  EXPECT_EQ(config.maxBatchDetectionModel, 128);
  EXPECT_EQ(config.mode, 0);
}

// Each value is given to two keys to show that they are treated differently: batchSize keeps
// whatever fits in 32 bits, even 0 and -5, while the model's limit is also held to 1 through 128.
TEST(DataConfig, NumbersAndLimits) {
  struct Case {
    std::string value;
    int32_t batchSize;
    int32_t limit;
  };
  // Fractions are cut off (4.7 gives 4) and true counts as 1. 1e20 stops at 2147483647 for
  // batchSize, and the limit then ends at 128.
  for (const auto& c :
       {Case{"0", 0, 1}, Case{"-5", -5, 1}, Case{"1", 1, 1}, Case{"2", 2, 2}, Case{"129", 129, 128},
        Case{"4.7", 4, 4}, Case{"true", 1, 1}, Case{"1e20", 2147483647, 128}}) {
    // The value is pasted in without quotes, so that true and 1e20 reach the parser as JSON
    // literals and not as strings.
    auto config = loadText(R"({"versionconfig":2,"batchSize":)" + c.value +
                           R"(,"maxBatchDetectionModel":)" + c.value + "}");
    ASSERT_TRUE(config.valid) << c.value;
    EXPECT_EQ(config.batchSize, c.batchSize) << c.value;
    EXPECT_EQ(config.maxBatchDetectionModel, c.limit) << c.value;
  }
}

TEST(DataConfig, RefusedDocuments) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Each message is only the beginning of what is printed. Byte positions count from 1, so a text
  // that ends after "{" fails at byte 2, one past its end.
  const Case cases[] = {
      {"{", "[ZORVIK] loadDataConfig parse error at byte 2\n"},
      {R"({"versionconfig":3,"detectionmodelpath":"x"})", "[ZORVIK] Wrong version config JSON \n"},
      {R"({"detectionmodelpath":"x"})", "[ZORVIK] loadDataConfig parse unknown error "},
      {R"({"versionconfig":"2"})", "[ZORVIK] loadDataConfig parse unknown error "},
      {R"({"versionconfig":2,"batchSize":"1"})", "[ZORVIK] loadDataConfig parse unknown error "},
      {R"({"versionconfig":2,"detectionmodelpath":5})",
       "[ZORVIK] loadDataConfig parse unknown error "},
      {R"([2])", "[ZORVIK] loadDataConfig parse unknown error "},
      // A number beyond any type the parser has stops the parse like a syntax error.
      {R"({"versionconfig":2e999})", "[ZORVIK] loadDataConfig parse error [json.exception"},
  };
  for (const auto& c : cases) {
    // A new capture for each case keeps one case's message out of the next comparison.
    CerrCapture capture;
    auto config = loadText(c.text);
    EXPECT_FALSE(config.valid) << c.text;
    // Two of the texts do give a path, "x", and it must not survive the refusal.
    EXPECT_TRUE(config.detectionmodelpath.empty()) << c.text;
    // rfind with position 0 can match only at the start, so this is a "starts with" check.
    EXPECT_EQ(capture.text().rfind(c.message, 0), 0u) << c.text << ": " << capture.text();
  }
  // A file that does not exist also gives an invalid record, but without any message, unlike a
  // file that is there and cannot be used.
  CerrCapture capture;
  EXPECT_FALSE(loadDataConfig((qoks::testing::scratchDir() / "absent.json").string()).valid);
  EXPECT_EQ(capture.text(), "");
}

TEST(DataConfig, PathEncodings) {
  // "Модель" in UTF-8 comes out as the same letters in code page 1251.
  EXPECT_EQ(convertPathEncoding("data/\xD0\x9C\xD0\xBE\xD0\xB4\xD0\xB5\xD0\xBB\xD1\x8C.onnx"),
            "data/\xCC\xEE\xE4\xE5\xEB\xFC.onnx");
  EXPECT_EQ(convertPathEncoding("\xE2\x82\xAC\xE2\x84\x96"), "\x88\xB9");  // euro sign, numero sign
  // A well-formed character outside the code page becomes one question mark, not one for each of
  // its three bytes.
  EXPECT_EQ(convertPathEncoding("\xE4\xB8\xAD"), "?");                     // not in the code page
  // The literal is split because a hex escape takes in every hex digit that follows, and "b" is
  // one.
  EXPECT_EQ(convertPathEncoding("a\xFF"
                                "b"),
            "a?b");  // broken UTF-8
  // Both bytes are replaced separately, so the overlong form never turns into a path separator.
  EXPECT_EQ(convertPathEncoding("a\xC0\xAF"
                                "b"),
            "a??b");                            // overlong '/'
  EXPECT_EQ(convertPathEncoding("\xD0"), "?");  // cut short
  EXPECT_EQ(convertPathEncoding(""), "");
  EXPECT_EQ(cp1251ToUtf8("\xCC\xEE\x88"), "\xD0\x9C\xD0\xBE\xE2\x82\xAC");
  // nativePath goes the other way, from code page 1251 to UTF-8, and also turns the backslash into
  // a slash.
  EXPECT_EQ(nativePath("data\\\xCC.onnx"), "data/\xD0\x9C.onnx");
}

TEST(DataConfig, ReadsModelPathsWithCyrillicLetters) {
  const auto folder = qoks::testing::scratchDir() / "\xD0\x9C";
  std::filesystem::create_directories(folder);
  const auto path = folder / "config.json";
  qoks::testing::writeFileBytes(path, R"({"versionconfig":2,"detectionmodelpath":"\u041c.onnx"})");
  // The engine holds paths in code page 1251 and opens them in the file system's form.
  auto config = loadDataConfig(convertPathEncoding(path.string()));
  EXPECT_TRUE(config.valid);
  EXPECT_EQ(config.detectionmodelpath, "\xCC.onnx");
}

TEST(SettingsJSON, OverlaysTheCallersRecord) {
  // The fields start away from the expected results, so the checks can tell a kept value from one
  // that was reset.
  ZorvikSetting setting;
  setting.minPlateHeight = 99;
  setting.mem = true;
  setting.expandedResult = true;
  ASSERT_TRUE(parseSettingsJSON(R"({"templateCountries":[]})", setting).ok());
  EXPECT_EQ(setting.minPlateHeight, 99);
  // Absent keys are not all treated alike: minPlateHeight keeps the caller's 99, but mem and
  // expandedResult fall back to false.
  EXPECT_FALSE(setting.mem);
  EXPECT_FALSE(setting.expandedResult);
  EXPECT_TRUE(setting.templateCountries.empty());

  ASSERT_TRUE(
      parseSettingsJSON(
          R"({"detectConfThresh":0.5,"minPlateHeight":10,"minPlateWidth":40.9,"memoryNumberFrames":6,
          "memoryNumberRepeat":3,"minSymbolsPlate":5,"maxSymbolsPlate":9,"mem":true,"expandedResult":1,
          "templateCountries":["ru","kz"],"typeResultNumberStr":1})",
          setting)
          .ok());
  EXPECT_FLOAT_EQ(setting.detectConfThresh, 0.5f);
  EXPECT_EQ(setting.minPlateHeight, 10);
  // 40.9 loses its fraction and is not rounded up to 41.
  EXPECT_EQ(setting.minPlateWidth, 40);
  EXPECT_EQ(setting.memoryNumberFrames, 6);
  EXPECT_EQ(setting.memoryNumberRepeat, 3);
  EXPECT_EQ(setting.minSymbolsPlate, 5);
  EXPECT_EQ(setting.maxSymbolsPlate, 9);
  EXPECT_TRUE(setting.mem);
  EXPECT_TRUE(setting.expandedResult);
  EXPECT_EQ(setting.templateCountries, (std::vector<std::string>{"ru", "kz"}));
  EXPECT_EQ(setting.typeResultNumberStr, 1);

  ASSERT_TRUE(parseSettingsJSON(R"({"mem":2,"templateCountries":["ru"]})", setting).ok());
  // The 2 reads as false, whereas the 1 given to expandedResult above read as true.
  EXPECT_FALSE(setting.mem);

  // Numbers beyond the field's range are held at its limits.
  ASSERT_TRUE(
      parseSettingsJSON(
          R"({"detectConfThresh":1e300,"minPlateHeight":-1e12,"templateCountries":[]})", setting)
          .ok());
  // Both numbers fit a double but not their fields: 1e300 lies above the largest float, about
  // 3.4e38, and -1e12 lies below -2147483648.
  EXPECT_EQ(setting.detectConfThresh, std::numeric_limits<float>::max());
  EXPECT_EQ(setting.minPlateHeight, std::numeric_limits<int32_t>::min());
}

TEST(SettingsJSON, RefusedTexts) {
  struct Case {
    std::string text;
    std::string message;
  };
  // The text {"mem": has seven bytes and so fails at byte 8. The empty object is refused because
  // templateCountries is required, which is why the accepted texts above all carry it.
  const Case cases[] = {
      {"", "[ZORVIK] JSON ZorvikSetting parse error at byte 1\n"},
      {"{\"mem\":", "[ZORVIK] JSON ZorvikSetting parse error at byte 8\n"},
      {"{}", "[ZORVIK] JSON ZorvikSetting parse unknown error \n"},
      {R"({"templateCountries":"ru"})", "[ZORVIK] JSON ZorvikSetting parse unknown error \n"},
      {R"({"templateCountries":[1]})", "[ZORVIK] JSON ZorvikSetting parse unknown error \n"},
      {R"({"minPlateHeight":"10","templateCountries":[]})",
       "[ZORVIK] JSON ZorvikSetting parse unknown error \n"},
      {"[]", "[ZORVIK] JSON ZorvikSetting parse unknown error \n"},
  };
  for (const auto& c : cases) {
    ZorvikSetting setting;
    const qoks::Status status = parseSettingsJSON(c.text, setting);
    EXPECT_EQ(status.code(), qoks::Status::Code::corruption) << c.text;
    // The status message has no line break at its end, so one is added to match the expected
    // texts.
    EXPECT_EQ(status.message() + "\n", c.message) << c.text;
  }
  // A number beyond any type the parser has stops the parse like a syntax error.
  ZorvikSetting setting;
  // templateCountries is missing here too, but the number stops the parse first, so the parse
  // error is the one reported.
  const qoks::Status status = parseSettingsJSON(R"({"mem":2e999})", setting);
  EXPECT_EQ(status.message().rfind("[ZORVIK] JSON ZorvikSetting parse error [json.exception", 0),
            0u)
      << status.message();
}

}  // namespace
}  // namespace zorvik
