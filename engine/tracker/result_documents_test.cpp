/*
 * Pins the result documents byte for byte, so a changed key order, separator or number format
 * fails here even if the JSON stays valid. The writer tests feed small hand-made records, many of
 * them from the plate helper, and compare whole texts; one test also parses its document back with
 * nlohmann::json. The rest cover float formatting, including under a locale with a decimal comma,
 * and the size rule of copyToBuffer.
 */
#include "engine/tracker/result_documents.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>

#include <nlohmann/json.hpp>

namespace zorvik {
namespace {

// The box and score are fixed, so tests vary only the lists. The negative y also checks that a
// sign is written.
PlateResult plate(std::vector<std::string> strings, std::vector<std::string> templates,
                  std::vector<std::string> zones, std::vector<float> confidence) {
  PlateResult p;
  p.x = 10;
  p.y = -20;
  p.width = 100;
  p.height = 30;
  p.strings = std::move(strings);
  p.templates = std::move(templates);
  p.zones = std::move(zones);
  p.confidence = std::move(confidence);
  p.score = 0.95f;
  return p;
}

TEST(ResultDocuments, NumberResultBytes) {
  EXPECT_EQ(writeNumberResult({}), "");
  // One image without plates differs from no images at all: it keeps its empty list.
  EXPECT_EQ(writeNumberResult({{}}), R"({"images":[[]]})");
  EXPECT_EQ(
      writeNumberResult(
          {{plate({"A123BC77", "A123BC77"}, {"base_1", "none"}, {"ru", ""}, {0.5f, 0.0f})}, {}}),
      R"({"images":[[{"x":10,"y":-20,"width":100,"height":30,"strings":["A123BC77","A123BC77"],)"
      R"("templates":["base_1","none"],"zones":["ru",""],"confidence":[0.500000,0.000000],)"
      R"("score":0.950000}],[]]})");
  EXPECT_EQ(
      writeNumberResult({{plate({}, {}, {}, {})}}),
      R"({"images":[[{"x":10,"y":-20,"width":100,"height":30,"strings":[],"templates":[],"zones":[],)"
      R"("confidence":[],"score":0.950000}]]})");
}

TEST(ResultDocuments, ObjectResultBytes) {
  EXPECT_EQ(writeObjectResult({}), "");
  EXPECT_EQ(writeObjectResult({{}}), R"({"images":[[]]})");
  EXPECT_EQ(
      writeObjectResult({{{1, 2, 3, 4, 1.0f, 2, -1}, {5, 6, 7, 8, 0.25f, 5, 0}}}),
      R"({"images":[[{"x":1,"y":2,"width":3,"height":4,"score":1.000000,"classid":2,"imagenum":-1},)"
      R"({"x":5,"y":6,"width":7,"height":8,"score":0.250000,"classid":5,"imagenum":0}]]})");
}

TEST(ResultDocuments, NumbersAndTrajectoriesBytes) {
  EXPECT_EQ(writeNumbersDocument({}), "");
  EXPECT_EQ(writeNumbersDocument({{{"A123BC77", "base_1", "ru"}}, {}}),
            R"({"numbers":[[{"string":"A123BC77","template":"base_1","zone":"ru"}],[]]})");
  EXPECT_EQ(writeTrajectoriesDocument({}), "");
  TrajectoryResult track;
  track.points = {{1, 2, 3, 4}, {-5, 6, 7, 8}};
  track.strNumber = "A123BC77";
  track.templateNumber = "base_1";
  track.zone = "";
  track.weights = 3;
  track.ID = 0;
  // The second, default track shows that empty texts and zero numbers are written out, not left
  // out.
  EXPECT_EQ(writeTrajectoriesDocument({track, TrajectoryResult{}}),
            R"({"trajectories":[{"points":[[1,2,3,4],[-5,6,7,8]],"strNumber":"A123BC77",)"
            R"("templateNumber":"base_1","zone":"","weights":3,"ID":0},)"
            R"({"points":[],"strNumber":"","templateNumber":"","zone":"","weights":0,"ID":0}]})");
}

TEST(ResultDocuments, TextsStayValidJson) {
  // Real plate texts go out byte for byte; quotes, backslashes and control bytes are escaped.
  const std::string odd = "a\"b\\c\n\x01";
  // The literal is split because a hex escape takes in all hex digits after it: joined, \x91123
  // would be read as one escape too large for a char.
  const auto text = writeNumberResult({{plate({"\xD0\x91"
                                               "123",
                                               odd},
                                              {odd, "x"}, {"ru", "kz"}, {1, 1})}});
  EXPECT_NE(text.find("\"\xD0\x91"
                      "123\""),
            std::string::npos);
  EXPECT_NE(text.find(R"("a\"b\\c\u000a\u0001")"), std::string::npos);
  auto parsed = nlohmann::json::parse(text);
  // Parsing must give back the original bytes, which shows that the escapes undo exactly.
  EXPECT_EQ(parsed["images"][0][0]["strings"][1], odd);
  EXPECT_EQ(parsed["images"][0][0]["templates"][0], odd);
}

TEST(ResultDocuments, FloatsIgnoreTheProcessLocale) {
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  // Copied into a string because a later setlocale call may overwrite the text behind the returned
  // pointer.
  const std::string saved = previous ? previous : "C";
  // The second locale is tried only if the first fails. A failed setlocale changes nothing, so the
  // skip needs no restore.
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "ru_RU.UTF-8")) {
    GTEST_SKIP() << "no locale with a decimal comma installed";
  }
  std::string out;
  appendFloat(out, 0.95f);
  // Restored before the comparison, so later tests in the process do not inherit the decimal
  // comma.
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_EQ(out, "0.950000");
}

TEST(ResultDocuments, FloatFormat) {
  struct Case {
    float value;
    const char* text;
  };
  for (const auto& c : {Case{0.0f, "0.000000"}, Case{1.0f, "1.000000"}, Case{-0.5f, "-0.500000"},
                        Case{0.1f, "0.100000"}, Case{123456.0f, "123456.000000"}}) {
    std::string out;
    appendFloat(out, c.value);
    EXPECT_EQ(out, c.text);
  }
}

TEST(ResultDocuments, BufferRule) {
  const std::string text = "abc";
  char buffer[8];
  struct Case {
    int32_t size;
    int32_t status;
  };
  for (const auto& c : {Case{4, 0}, Case{8, 0}, Case{3, 14}, Case{0, 14}, Case{-1, 14}}) {
    // Refilled for each case, so bytes left by an earlier successful copy cannot pass for an
    // untouched buffer.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(copyToBuffer(text, buffer, c.size), c.status) << c.size;
    if (c.status == 0) {
      // The buffer was full of 'x', so this comparison also proves that the terminating zero was
      // copied.
      EXPECT_STREQ(buffer, "abc");
    } else {
      EXPECT_EQ(buffer[0], 'x') << "untouched on failure";
    }
  }
  std::memset(buffer, 'x', sizeof buffer);
  // An empty text still needs one byte, for its terminating zero.
  EXPECT_EQ(copyToBuffer("", buffer, 1), 0);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(copyToBuffer("", nullptr, 1), 14);
}

}  // namespace
}  // namespace zorvik
