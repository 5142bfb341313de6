/*
 * Checks the queue length, the vote counts and the conversion of the result memory. The tests
 * build snapshots from short lists of plate texts, feed them in order and compare the reported
 * strings, so the order of the feeds is part of what each test expects.
 */
#include "engine/reading/result_memory.h"

#include <gtest/gtest.h>

namespace zorvik {
namespace {

// Gives each text its own template, zone and confidence entry, because a plate's lists run in
// parallel; the first text is the first reading, the second text the second reading.
PlateResult read(std::vector<std::string> strings, const std::string& templateName = "base_1") {
  PlateResult p;
  p.strings = strings;
  p.templates.assign(strings.size(), templateName);
  p.zones.assign(strings.size(), "ru");
  p.confidence.assign(strings.size(), 1.0f);
  return p;
}

MemorySnapshot oneImage(std::vector<PlateResult> plates) { return {std::move(plates)}; }

std::vector<std::string> texts(const std::vector<std::vector<MemNumber>>& report,
                               std::size_t image = 0) {
  std::vector<std::string> out;
  for (const auto& number : report.at(image)) out.push_back(number.string);
  return out;
}

TEST(ResultMemory, KeepsTheLastFramesAndVotes) {
  ResultMemory memory;
  feedMemory(memory, oneImage({read({"A111AA77"})}), 4);
  feedMemory(memory, oneImage({read({"B222BB77"})}), 4);
  feedMemory(memory, oneImage({read({"A111AA77"})}), 4);
  feedMemory(memory, oneImage({}), 4);
  EXPECT_EQ(memory.size(), 4u);
  // A111AA77 was read twice and B222BB77 once, so a threshold of 2 lets only the former through.
  EXPECT_EQ(texts(reportMemory(memory, 2, 3)), (std::vector<std::string>{"A111AA77"}));
  // The fifth feed pushes out the oldest snapshot.
  feedMemory(memory, oneImage({}), 4);
  EXPECT_EQ(memory.size(), 4u);
  EXPECT_TRUE(texts(reportMemory(memory, 2, 3)).empty());
  // One reading of each text is left, and B222BB77 now comes first because its snapshot is the
  // oldest that holds a text.
  EXPECT_EQ(texts(reportMemory(memory, 1, 3)), (std::vector<std::string>{"B222BB77", "A111AA77"}));
}

TEST(ResultMemory, DepthZeroOrNegativeKeepsNothing) {
  for (int32_t depth : {0, -3}) {
    ResultMemory memory;
    for (int i = 0; i < 5; ++i) feedMemory(memory, oneImage({read({"A111AA77"})}), depth);
    EXPECT_TRUE(memory.empty()) << depth;
    EXPECT_TRUE(reportMemory(memory, 1, 3).empty()) << depth;
  }
}

TEST(ResultMemory, OldestSnapshotWithoutImagesEmptiesTheReport) {
  ResultMemory memory;
  // This snapshot has no image entries at all, unlike one image without plates, and the report
  // takes its number of images from the oldest snapshot.
  feedMemory(memory, {}, 4);
  feedMemory(memory, oneImage({read({"A111AA77"})}), 4);
  feedMemory(memory, oneImage({read({"A111AA77"})}), 4);
  EXPECT_TRUE(reportMemory(memory, 1, 3).empty());
}

TEST(ResultMemory, SecondReadingsOnlyAddToKnownTexts) {
  ResultMemory memory;
  // The template's text first, the raw reading second.
  feedMemory(memory, oneImage({read({"A111AA77", "A111AA7"})}), 4);
  feedMemory(memory, oneImage({read({"A111AA7", "A111AA77"}, "none")}), 4);
  feedMemory(memory, oneImage({read({"C333CC77", "D444DD77"})}), 4);
  // Both A texts reach 2, one first and one second reading each. A111AA7 gets its second reading
  // from a snapshot older than its first.
  auto report = reportMemory(memory, 2, 3);
  ASSERT_EQ(report.size(), 1u);
  ASSERT_EQ(report[0].size(), 2u);
  EXPECT_EQ(report[0][0].string, "A111AA77");
  EXPECT_EQ(report[0][0].template_, "base_1");  // from its first occurrence
  EXPECT_EQ(report[0][0].zone, "ru");
  EXPECT_EQ(report[0][1].string, "A111AA7");
  EXPECT_EQ(report[0][1].template_, "none");
  // D444DD77 was only ever a second reading.
  EXPECT_EQ(texts(reportMemory(memory, 1, 3)),
            (std::vector<std::string>{"A111AA77", "A111AA7", "C333CC77"}));
}

TEST(ResultMemory, TwoPlatesOfOneSnapshotCountTwiceAndImagesStayApart) {
  ResultMemory memory;
  feedMemory(memory, {{read({"A111AA77"}), read({"A111AA77"}), read({""})}, {read({"B222BB77"})}},
             4);
  feedMemory(memory, {{}}, 4);  // a later snapshot without the second image
  auto report = reportMemory(memory, 2, 3);
  ASSERT_EQ(report.size(), 2u);
  EXPECT_EQ(texts(report, 0), (std::vector<std::string>{"A111AA77"}));
  EXPECT_TRUE(report[1].empty());
}

TEST(ResultMemory, ConvertsWhenReporting) {
  ResultMemory memory;
  feedMemory(memory, oneImage({read({"a123bA77"})}), 4);
  // The same memory is reported with two conversion types, which works because the stored text is
  // left unconverted.
  EXPECT_EQ(texts(reportMemory(memory, 1, 3)), (std::vector<std::string>{"?123?A77"}));
  EXPECT_EQ(texts(reportMemory(memory, 1, 0)), (std::vector<std::string>{"&0411123&0413A77"}));
}

}  // namespace
}  // namespace zorvik
