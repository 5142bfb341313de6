/*
 * Checks both readers on literal documents: full records, documents that read as empty, refused
 * documents with their exact messages, and the end mark in an object list. The lists passed in for
 * the empty and refused cases start with one record, which tells a list that was replaced from one
 * left untouched. Refusals go through one helper that works for either reader.
 */
#include "engine/tracker/tracker_json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ::testing::HasSubstr;

const char* const kTwoPlates =
    R"({"images":[[{"x":10,"y":20,"width":120,"height":30,"strings":["A123BC77","A123BC71"],)"
    R"("templates":["ru1","none"],"zones":["ru",""],"confidence":[0.950000,0.850000],"score":0.900000},)"
    R"({"x":-5,"y":7,"width":100,"height":25,"strings":["\u0411123"],"templates":["ru2"],)"
    R"("zones":["ru"],"confidence":[0.5],"score":0.25}]]})";

TEST(TrackerJsonTest, ReadsThePlatesOfTheFirstImage) {
  std::vector<PlateResult> plates;
  ASSERT_TRUE(zorvik::parseNumberResultJSON(kTwoPlates, plates).ok());
  // Stops the test here on a wrong count, since the checks below index into the list.
  ASSERT_EQ(plates.size(), 2u);
  EXPECT_EQ(plates[0].x, 10);
  EXPECT_EQ(plates[0].y, 20);
  EXPECT_EQ(plates[0].width, 120);
  EXPECT_EQ(plates[0].height, 30);
  EXPECT_EQ(plates[0].strings, (std::vector<std::string>{"A123BC77", "A123BC71"}));
  EXPECT_EQ(plates[0].templates, (std::vector<std::string>{"ru1", "none"}));
  EXPECT_EQ(plates[0].zones, (std::vector<std::string>{"ru", ""}));
  // Vector equality is exact, so each number must convert to the same float as the literal; the
  // score check below allows a few units of rounding.
  EXPECT_EQ(plates[0].confidence, (std::vector<float>{0.95f, 0.85f}));
  EXPECT_FLOAT_EQ(plates[0].score, 0.9f);
  EXPECT_EQ(plates[1].x, -5);
  EXPECT_EQ(plates[1].strings[0],
            "\xD0\x91"
            "123");  // UTF-8, as the server writes it
}

// The last document has a record in its second image that lacks most fields; reading it would
// fail, so success shows that only the first image counts.
TEST(TrackerJsonTest, DocumentsWithoutPlatesOrObjectsReadAsEmpty) {
  for (const char* text :
       {R"({})", R"({"images":[]})", R"({"images":[[]]})", R"({"images":[[],[{"x":1}]]})"}) {
    SCOPED_TRACE(text);
    std::vector<PlateResult> plates{PlateResult{}};
    EXPECT_TRUE(zorvik::parseNumberResultJSON(text, plates).ok());
    EXPECT_TRUE(plates.empty());
    std::vector<ObjectBox> objects{ObjectBox{}};
    EXPECT_TRUE(zorvik::parseObjectResultJSON(text, objects).ok());
    EXPECT_TRUE(objects.empty());
  }
}

// Feeds `text` to one of the readers: true when it refused the text as corrupt, left its list
// alone and said `message` (the line the tracker's export writes for it).
template <typename Record>
void expectRefused(qoks::Status (*read)(std::string_view, std::vector<Record>&), const char* text,
                   const char* message) {
  SCOPED_TRACE(text);
  // One default record, so that the size check at the end notices a list that was cleared or
  // replaced.
  std::vector<Record> records(1);
  const qoks::Status status = read(text, records);
  EXPECT_EQ(status.code(), qoks::Status::Code::corruption);
  // The status message has no line end; it is added here to match the expected line.
  EXPECT_EQ(status.message() + "\n", message);
  EXPECT_EQ(records.size(), 1u);
}

TEST(TrackerJsonTest, RefusesBrokenDocuments) {
  // The position is counted from 1 and, for a text cut short, lies one past its end: the first
  // case has 18 bytes and fails at 19, the empty text fails at 1.
  const char* const numberSyntax = "[ZORVIK] JSON NumberResult parse error at byte ";
  // Shared by the cases that are valid JSON with the wrong content: a missing field, a quoted
  // number, a number among the strings, or a container of the wrong kind. The space before the
  // line end is part of the message.
  const char* const numberOther = "[ZORVIK] JSON NumberResult parse unknown error \n";
  const struct {
    const char* text;
    std::string message;
  } numberCases[] = {
      {R"({"images":[[{"x":1)", numberSyntax + std::string("19\n")},
      {"", numberSyntax + std::string("1\n")},
      {R"({"images":[[{"x":1,"y":2,"width":3,"height":4,"strings":["A"],"templates":["t"],)"
       R"("confidence":[1.0],"score":1.0}]]})",
       numberOther},  // no "zones"
      {R"({"images":[[{"x":"1","y":2,"width":3,"height":4,"strings":["A"],"templates":["t"],)"
       R"("zones":[""],"confidence":[1.0],"score":1.0}]]})",
       numberOther},
      {R"({"images":[[{"x":1,"y":2,"width":3,"height":4,"strings":[5],"templates":["t"],)"
       R"("zones":[""],"confidence":[1.0],"score":1.0}]]})",
       numberOther},
      {R"({"images":{"a":1}})", numberOther},
      {R"([1,2])", numberOther},
  };
  for (const auto& c : numberCases) {
    expectRefused(&zorvik::parseNumberResultJSON, c.text, c.message.c_str());
  }

  const char* const objectOther = "[ZORVIK] JSON ObjectResult parse unknown error \n";
  // The text has 12 bytes, so the parser runs out of input at byte 13.
  expectRefused(&zorvik::parseObjectResultJSON, R"({"images":[[)",
                "[ZORVIK] JSON ObjectResult parse error at byte 13\n");
  expectRefused(&zorvik::parseObjectResultJSON,
                R"({"images":[[{"x":1,"y":2,"width":3,"height":4,"score":1,"classid":2}]]})",
                objectOther);  // no "imagenum"
  // A quoted number is refused, not converted; an "x" that is present but of the wrong type does
  // not count as the end mark.
  expectRefused(&zorvik::parseObjectResultJSON, R"({"images":[[{"x":"1"}]]})", objectOther);
  // 2e999 is beyond the range of a double, so nlohmann throws out_of_range rather than
  // parse_error. That reaches the second handler, whose message carries the library's own words,
  // so this expectation depends on them.
  expectRefused(&zorvik::parseObjectResultJSON, R"({"images":[[{"x":2e999}]]})",
                "[ZORVIK] JSON ObjectResult parse error [json.exception.out_of_range.406] number "
                "overflow parsing '2e999'\n");
  // A record that is a bare number must fail the document, not end the list quietly as a record
  // without "x" does.
  expectRefused(&zorvik::parseObjectResultJSON, R"({"images":[[7]]})", objectOther);
}

// The third record has no "x" and ends the list. The fourth is complete, so it would show up as a
// third object if reading went on.
TEST(TrackerJsonTest, ReadsObjectsUntilARecordWithoutX) {
  const char* text =
      R"({"images":[[{"x":5,"y":6,"width":300,"height":200,"score":0.750000,"classid":2,"imagenum":0},)"
      R"({"x":7,"y":8,"width":30,"height":20,"score":0.5,"classid":5,"imagenum":-1},)"
      R"({"y":1},{"x":1,"y":1,"width":1,"height":1,"score":1,"classid":1,"imagenum":1}]]})";
  std::vector<ObjectBox> objects;
  ASSERT_TRUE(zorvik::parseObjectResultJSON(text, objects).ok());
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(objects[0].x, 5);
  EXPECT_EQ(objects[0].height, 200);
  EXPECT_FLOAT_EQ(objects[0].score, 0.75f);
  EXPECT_EQ(objects[0].classid, 2);
  EXPECT_EQ(objects[0].imagenum, 0);
  EXPECT_EQ(objects[1].classid, 5);
  EXPECT_EQ(objects[1].imagenum, -1);

  // An "x" of -1000 is the same end mark.
  ASSERT_TRUE(
      zorvik::parseObjectResultJSON(R"({"images":[[{"x":-1000,"y":"bad"}]]})", objects).ok());
  // The two objects read before are gone: an immediate end mark is a success that replaces the
  // list with an empty one. The "y" that is not a number does no harm, as reading stops before it.
  EXPECT_TRUE(objects.empty());
}

}  // namespace
