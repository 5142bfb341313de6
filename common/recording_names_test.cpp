/*
 * Checks that names are built in the archive's layout, that parsing recovers the start time and
 * camera folder from built names, and which names parsing refuses. The parsing rules are held in a
 * table that sets each name beside its expected result, so a new rule needs only a new row.
 */
#include "common/recording_names.h"

#include <gtest/gtest.h>

#include "common/testing/local_time.h"

namespace qoks {
namespace {

TEST(RecordingNames, WrittenNamesFollowTheArchiveLayout) {
  // Month, day, minute and second have one digit here, so missing zero padding would show in the
  // names.
  const std::tm start = qoks::testing::localTm(2025, 3, 1, 14, 5, 9);
  EXPECT_EQ(recordingCameraFolder(3), "stream3");
  EXPECT_EQ(recordingDayFolder(start), "2025_03_01");
  EXPECT_EQ(recordingFileName(3, start), "video_stream_3_2025_03_01_14_05_09.webm");
  EXPECT_EQ(finishedRecordingFileName(3, start, 300),
            "video_stream_3_2025_03_01_14_05_09(300).webm");
  // What the recorder writes, the housekeeping reads back.
  for (const auto& name : {recordingFileName(12, start), finishedRecordingFileName(12, start, 7)}) {
    // Both forms must parse alike: in the finished name the "(" ends the second, and the 7 inside
    // the brackets is not read.
    const auto parsed = parseRecordingName(name);
    ASSERT_TRUE(parsed) << name;
    EXPECT_EQ(*parsed, (RecordingName{20250301140509ull, "stream12"}));
  }
}

TEST(RecordingNames, ParsingAcceptsOnlyWellFormedNames) {
  struct Case {
    const char* name;
    // An empty optional means that the name must be refused.
    std::optional<RecordingName> expected;
  };
  // The rows for 2000 and 2100 sit on the low and high ends of all six ranges. The 30-character
  // row is exactly the minimum length, and its one-digit fields 5, 7, 8, 3, 0 fill two places each
  // in the key. In "9(9" the "(" ends the second at 9, while "9(_" already fails as a camera
  // number. The row with five numbers stops at the minute, which must be followed by "_" and
  // cannot end at the dot.
  const Case cases[] = {
      {"video_stream_3_2024_05_17_08_30_00.webm", RecordingName{20240517083000ull, "stream3"}},
      {"video_stream_3_2024_05_17_08_30_00(1).webm", RecordingName{20240517083000ull, "stream3"}},
      {"video_stream_3_2024_05_17_08_30_00_tail.webm", RecordingName{20240517083000ull, "stream3"}},
      {"video_stream_03_2024_05_17_08_30_00.webm", RecordingName{20240517083000ull, "stream03"}},
      {"video_stream_3_2000_01_01_00_00_00.webm", RecordingName{20000101000000ull, "stream3"}},
      {"video_stream_3_2100_12_31_23_59_59.webm", RecordingName{21001231235959ull, "stream3"}},
      {"video_stream3_2024_05_17_08_30_00.webm", std::nullopt},   // no "_" after the prefix
      {"video_stream_3_2024_05_17_08_30_60.webm", std::nullopt},  // second 60
      {"video_stream_3_2024_05_17_24_30_00.webm", std::nullopt},  // hour 24
      {"video_stream_3_2024_13_17_08_30_00.webm", std::nullopt},  // month 13
      {"video_stream_3_2024_05_00_08_30_00.webm", std::nullopt},  // day 0
      {"video_stream_3_1999_05_17_08_30_00.webm", std::nullopt},  // year before 2000
      {"video_stream_3_2101_05_17_08_30_00.webm", std::nullopt},  // year after 2100
      {"video_stream_x_2024_05_17_08_30_00.webm", std::nullopt},  // camera not digits
      {"video_stream__2024_05_17_08_30_00.webm", std::nullopt},   // camera empty
      {"video_stream_3_2024_05_17_08_3a_00.webm", std::nullopt},  // minute not digits
      {"video_stream_3_2024_05_17_08_30_+1.webm", std::nullopt},  // sign
      {"video_stream_3_2024_05_17_08_30_00", std::nullopt},       // no end of the second
      {"video_stream_3_2024_05_17_08_30.webm", std::nullopt},     // five numbers
      {"video_stream_3_2024_5_7_8_3_0.", RecordingName{20240507080300ull, "stream3"}},  // 30
      {"video_stream_3_2024_5_7_8_3_", std::nullopt},              // 28 characters
      {"video_(stream_3_2024_05_17_08_30_00.webm", std::nullopt},  // prefix broken
      {"video_stream_3_2024_05_17_08_30_9(9.webm", RecordingName{20240517083009ull, "stream3"}},
      {"video_stream_9(_2024_05_17_08_30_00.webm", std::nullopt},  // "(" before the second
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    // Comparing whole optionals catches a name wrongly accepted or refused as well as a wrong key
    // or folder.
    EXPECT_EQ(parseRecordingName(c.name), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace qoks
