/*
 * Tests the text journal and its pictures by running RecognitionJournal on a scratch folder and
 * then looking at the names and bytes it left on disk. Settings go in through setJournalSettings,
 * which also runs the retention at once; writeJournal takes its time from the arrival argument,
 * while retention takes it from the fixture's clock variable. Cases of a table share one journal
 * object, so several tests switch the camera id or clear the root to keep the output of one case
 * out of the next.
 */
#include "control/journal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "common/testing/test_support.h"
#include "control/testing/journal_test_support.h"

namespace qoks {
namespace {

namespace fs = std::filesystem;
using qoks::testing::localSeconds;
using qoks::testing::readFileBytes;
using qoks::testing::scratchDir;

// The journal prints the number plus one, so rule(0) appears as signal 1.
ControlSignal rule(int32_t numSignal) {
  ControlSignal signal;
  signal.numSignal = numSignal;
  signal.on = true;
  return signal;
}

ResultRecord result(int32_t cameraId, const std::string& plate, int32_t direction) {
  ResultRecord record;
  record.cameraId = cameraId;
  record.number = plate;
  record.direction = direction;
  return record;
}

// The journal root lies one level below the test's own folder, so that a picture landing just
// outside the root is still found by the search in KeepsEveryPictureInsideItsFolder.
class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qoks::testing::setTimeZone("Europe/Berlin");
    root =
        scratchDir() / ::testing::UnitTest::GetInstance()->current_test_info()->name() / "journal";
    fs::create_directories(root);
  }
  // Default settings on `root`, with the given changes.
  void configure(
      int32_t divideLogRecog = 0, const std::string& dataTimeFormat = "Y-m-d H:M:S",
      bool saveImage = false, int32_t sizeImage = 0, bool notReturnServSymb = true,
      const std::string& recogFormat = "{datetime} number: {plate}, direction: {direction}") {
    // The 0 after divideLogRecog is the life time in days; with it no retention deletes what a
    // test has written.
    journal.setJournalSettings(root.string(), recogFormat, dataTimeFormat, saveImage, sizeImage,
                               divideLogRecog, 0, notReturnServSymb);
  }

  fs::path root;
  // Declared before the journal, so it is initialised by the time the journal gets a clock on it.
  int64_t now = 0;
  RecognitionJournal journal{qoks::testing::clockAt(&now)};
};

// Only divideLogRecog 1 adds the hour, as in [9]; 2 names files like 0. Journal and folder names
// carry month, day and hour without leading zeros, whereas the picture name pads them:
// images2024_5_7[9] holds a picture ending in 2024_05_07[09_03_05].jpg.
TEST_F(JournalTest, NamesFilesAndPicturesByLocalArrivalTime) {
  struct Case {
    int32_t divideLogRecog;
    int month, day, hour, minute, second;
    const char* journalFile;
    const char* picture;  // inside the camera folder
  };
  const Case cases[] = {
      {0, 5, 7, 9, 3, 5, "recognition_journal_2024_5_7.txt",
       "images2024_5_7/image_A123BC77_2024_05_07[09_03_05].jpg"},
      {1, 5, 7, 9, 3, 5, "recognition_journal_2024_5_7[9].txt",
       "images2024_5_7[9]/image_A123BC77_2024_05_07[09_03_05].jpg"},
      {1, 12, 31, 23, 59, 59, "recognition_journal_2024_12_31[23].txt",
       "images2024_12_31[23]/image_A123BC77_2024_12_31[23_59_59].jpg"},
      {2, 11, 10, 0, 0, 0, "recognition_journal_2024_11_10.txt",
       "images2024_11_10/image_A123BC77_2024_11_10[00_00_00].jpg"},
  };
  const cv::Mat image(40, 60, CV_8UC3, cv::Scalar(10, 20, 30));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.journalFile);
    configure(c.divideLogRecog, "Y-m-d H:M:S", /*saveImage=*/true);
    const int64_t at = localSeconds(2024, c.month, c.day, c.hour, c.minute, c.second);
    ASSERT_TRUE(journal.writeJournal(result(3, "A123BC77", 0), {}, image, at).ok());
    EXPECT_TRUE(fs::is_regular_file(root / "stream3" / c.journalFile));
    EXPECT_TRUE(fs::is_regular_file(root / "stream3" / c.picture));
  }
}

TEST_F(JournalTest, WritesTheResultLineAndTheSignalsLine) {
  struct Case {
    std::string format;
    // The letters Y, m, d, H, M and S are replaced, and %% gives one percent sign. The formats "Y"
    // and "YmD" are not accepted and the line falls back to Y-m-d H:M:S, whereas d.m.Y works and
    // prints 07.05.2024.
    std::string dataTimeFormat;
    std::string plate;
    // True strips *, [ and ] from the plate in the line, so A1*2[3] becomes A123; false keeps
    // them. Control characters are escaped either way, a tab as \x09.
    bool notReturnServSymb;
    int32_t direction;
    // With no fired rule there is no SIGNALS line; numbers are printed one higher, so 0 and 2 give
    // 1, 3.
    std::vector<int32_t> fired;
    std::string expected;
  };
  const std::string defaultFormat = "{datetime} number: {plate}, direction: {direction}";
  // A plate is inserted once and not expanded again: the plate {plate} in the format {{plate}}
  // gives {{plate}}, with the outer braces kept, and an unknown placeholder stays as it is.
  const std::vector<Case> cases = {
      {defaultFormat,
       "Y-m-d H:M:S",
       "A123BC77",
       true,
       0,
       {},
       "2024-05-07 09:03:05 number: A123BC77, direction: IN\r\n"},
      {defaultFormat,
       "Y-m-d H:M:S",
       "A123BC77",
       true,
       0,
       {0, 2},
       "2024-05-07 09:03:05 number: A123BC77, direction: IN\r\n"
       "[2024-05-07 09:03:05] SIGNALS: 1, 3\r\n"},
      {defaultFormat,
       "Y-m-d H:M:S",
       "A1*2[3]",
       true,
       1,
       {3},
       "2024-05-07 09:03:05 number: A123, direction: OUT\r\n"
       "[2024-05-07 09:03:05] SIGNALS: 4\r\n"},
      {defaultFormat,
       "Y-m-d H:M:S",
       "A1*2[3]|",
       false,
       7,
       {},
       "2024-05-07 09:03:05 number: A1*2[3]|, direction: none\r\n"},
      {defaultFormat, "d.m.Y", "X", true, -1, {}, "07.05.2024 number: X, direction: none\r\n"},
      {defaultFormat,
       "Y",
       "X",
       true,
       0,
       {1},
       "2024-05-07 09:03:05 number: X, direction: IN\r\n"
       "[2024-05-07 09:03:05] SIGNALS: 2\r\n"},
      {defaultFormat, "YmD", "X", true, 0, {}, "2024-05-07 09:03:05 number: X, direction: IN\r\n"},
      {defaultFormat, "", "X", true, 0, {}, "2024-05-07 09:03:05 number: X, direction: IN\r\n"},
      {defaultFormat, "H:M:S %%", "X", true, 0, {}, "09:03:05 % number: X, direction: IN\r\n"},
      {"{plate};{unknown};{{plate}}",
       "Y-m-d H:M:S",
       "{plate}",
       true,
       0,
       {},
       "{plate};{unknown};{{plate}}\r\n"},
      // Code page 1251 bytes stay as they are (0xC1 and 0xC3 are the Cyrillic letters the
      // engine reads).
      {"{plate}",
       "Y-m-d H:M:S",
       "A\xC1\xC3"
       "1",
       true,
       0,
       {},
       "A\xC1\xC3"
       "1\r\n"},
      // A plate holding a line break stays on its own line: no forged second entry.
      {defaultFormat,
       "Y-m-d H:M:S",
       "A1\r\n2024-05-07 09:03:06 number: B2",
       true,
       0,
       {},
       "2024-05-07 09:03:05 number: A1\\x0D\\x0A2024-05-07 09:03:06 number: B2, direction: "
       "IN\r\n"},
      {"{plate}", "Y-m-d H:M:S", std::string("A\t1\x7f", 4), false, 0, {}, "A\\x091\\x7F\r\n"},
  };
  const int64_t at = localSeconds(2024, 5, 7, 9, 3, 5);
  // A camera id per case gives each its own folder and file, because all cases share one arrival
  // time and entries are appended.
  int32_t camera = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    configure(0, c.dataTimeFormat, false, 0, c.notReturnServSymb, c.format);
    std::vector<ControlSignal> fired;
    for (int32_t n : c.fired) fired.push_back(rule(n));
    ASSERT_TRUE(
        journal.writeJournal(result(camera, c.plate, c.direction), fired, cv::Mat(), at).ok());
    EXPECT_EQ(readFileBytes(root / ("stream" + std::to_string(camera)) /
                            "recognition_journal_2024_5_7.txt"),
              c.expected);
    ++camera;
  }
}

TEST_F(JournalTest, AppendsEntriesToTheSameFile) {
  configure();
  const int64_t at = localSeconds(2024, 5, 7, 9, 3, 5);
  ASSERT_TRUE(journal.writeJournal(result(0, "A1", 0), {}, cv::Mat(), at).ok());
  ASSERT_TRUE(journal.writeJournal(result(0, "B2", 1), {rule(0)}, cv::Mat(), at + 1).ok());
  EXPECT_EQ(readFileBytes(root / "stream0" / "recognition_journal_2024_5_7.txt"),
            "2024-05-07 09:03:05 number: A1, direction: IN\r\n"
            "2024-05-07 09:03:06 number: B2, direction: OUT\r\n"
            "[2024-05-07 09:03:06] SIGNALS: 1\r\n");
}

// Each step from 1 to 4 halves both sides once more: 320 x 160 becomes 160 x 80 at 1 and 20 x 10
// at 4. A value outside the range, such as 9, leaves the picture at full size.
TEST_F(JournalTest, ScalesPicturesBySizeImage) {
  struct Case {
    int32_t sizeImage;
    int width, height;
  };
  const Case cases[] = {{0, 320, 160}, {1, 160, 80}, {2, 80, 40},
                        {3, 40, 20},   {4, 20, 10},  {9, 320, 160}};
  const cv::Mat image(160, 320, CV_8UC3, cv::Scalar(0, 128, 255));
  int32_t camera = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sizeImage);
    configure(0, "Y-m-d H:M:S", true, c.sizeImage);
    ASSERT_TRUE(
        journal.writeJournal(result(camera, "P1", 0), {}, image, localSeconds(2024, 5, 7, 9, 3, 5))
            .ok());
    const cv::Mat saved = cv::imread((root / ("stream" + std::to_string(camera)) /
                                      "images2024_5_7" / "image_P1_2024_05_07[09_03_05].jpg")
                                         .string());
    ASSERT_FALSE(saved.empty());
    EXPECT_EQ(saved.cols, c.width);
    EXPECT_EQ(saved.rows, c.height);
    ++camera;
  }
}

// The plate becomes part of a file name, so slashes, backslashes and line breaks turn into
// underscores: ../../x gives .._.._x. Dots stay, since without a separator they cannot lead to
// another folder. The * and brackets stay too, although the setting that strips them from the
// journal line is on.
TEST_F(JournalTest, KeepsEveryPictureInsideItsFolder) {
  struct Case {
    std::string plate;
    std::string fileName;
  };
  const std::vector<Case> cases = {
      {"A1*2[3]", "image_A1*2[3]_2024_05_07[09_03_05].jpg"},
      {"../../x", "image_.._.._x_2024_05_07[09_03_05].jpg"},
      {"..", "image_.._2024_05_07[09_03_05].jpg"},
      {"a\\b\nc", "image_a_b_c_2024_05_07[09_03_05].jpg"},
      // Cyrillic B and G (code page 1251) reach the file system as UTF-8.
      {"A\xC1\xC3", "image_A\xD0\x91\xD0\x93_2024_05_07[09_03_05].jpg"},
  };
  configure(0, "Y-m-d H:M:S", true);
  const cv::Mat image(8, 8, CV_8UC3, cv::Scalar(1, 2, 3));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fileName);
    ASSERT_TRUE(
        journal.writeJournal(result(0, c.plate, 0), {}, image, localSeconds(2024, 5, 7, 9, 3, 5))
            .ok());
    EXPECT_TRUE(fs::is_regular_file(root / "stream0" / "images2024_5_7" / c.fileName));
  }
  // Nothing landed beside the camera folder or the journal root.
  std::vector<std::string> top;
  // Searches from the folder above the root, to find a picture that climbed out of it as well.
  for (const auto& e : fs::recursive_directory_iterator(root.parent_path())) {
    if (e.is_regular_file() && e.path().extension() == ".jpg" &&
        e.path().parent_path() != root / "stream0" / "images2024_5_7") {
      top.push_back(e.path().string());
    }
  }
  // The message part is evaluated only on failure, so front() is not called on an empty list.
  EXPECT_TRUE(top.empty()) << top.front();
}

TEST_F(JournalTest, ReportsFoldersItCannotMake) {
  const int64_t at = localSeconds(2024, 5, 7, 9, 3, 5);
  const cv::Mat image(8, 8, CV_8UC3, cv::Scalar(1, 2, 3));
  configure(0, "Y-m-d H:M:S", true);
  // The I/O error's message is the log line the server writes for it.
  const auto failed = [](const qoks::Status& status, const std::string& line) {
    return status.is(qoks::Status::Code::ioError) && status.message() == line;
  };

  // A file where the camera folder belongs.
  qoks::testing::writeFileBytes(root / "stream1", "x");
  EXPECT_TRUE(failed(journal.writeJournal(result(1, "A1", 0), {}, image, at),
                     "Cann't create directory: " + (root / "stream1").string()));

  // A file where the picture folder belongs: the journal line stays written.
  fs::create_directories(root / "stream2");
  qoks::testing::writeFileBytes(root / "stream2" / "images2024_5_7", "x");
  EXPECT_TRUE(failed(journal.writeJournal(result(2, "A1", 0), {}, image, at),
                     "Cann't create directory: " + (root / "stream2" / "images2024_5_7").string()));
  // The line is written before the picture folder is made, so the failure costs only the picture.
  EXPECT_EQ(readFileBytes(root / "stream2" / "recognition_journal_2024_5_7.txt"),
            "2024-05-07 09:03:05 number: A1, direction: IN\r\n");

  // Without a picture the same camera journals fine.
  EXPECT_TRUE(journal.writeJournal(result(2, "A1", 0), {}, cv::Mat(), at).ok());

  // A journal file that cannot be opened (a folder of that name).
  fs::create_directories(root / "stream3" / "recognition_journal_2024_5_7.txt");
  EXPECT_TRUE(failed(
      journal.writeJournal(result(3, "A1", 0), {}, cv::Mat(), at),
      "Cann't create file: " + (root / "stream3" / "recognition_journal_2024_5_7.txt").string()));

  // A journal root that does not exist is not made by the journal.
  journal.setJournalSettings((root / "missing").string(), "{plate}", "Y-m-d H:M:S", false, 0, 0, 0,
                             true);
  EXPECT_TRUE(failed(journal.writeJournal(result(0, "A1", 0), {}, cv::Mat(), at),
                     "Cann't create directory: " + (root / "missing" / "stream0").string()));
  // Only the camera folder is created on demand. A missing root stays missing, so a mistyped path
  // shows up as an error and not as a new folder tree.
  EXPECT_FALSE(fs::exists(root / "missing"));
}

// The date has to follow recognition_journal_ or images directly and needs a four-digit year;
// month and day may have one or two digits. Text in front, as in old_images, is allowed, while
// image_2024_5_7 has neither prefix. Without a usable [hour] the hour is 0.
TEST(JournalDirDateTest, ReadsTheDateAnywhereInTheName) {
  struct Case {
    const char* name;
    bool matches;
    int year, month, day, hour;
  };
  const Case cases[] = {
      {"recognition_journal_2024_5_7", true, 2024, 5, 7, 0},
      {"recognition_journal_2024_05_07[9]", true, 2024, 5, 7, 9},
      {"images2024_5_7[23]", true, 2024, 5, 7, 23},
      {"old_images2024_12_31", true, 2024, 12, 31, 0},
      {"images2024_5_7[123]", true, 2024, 5, 7, 0},  // three hour digits: no hour group
      {"images24_5_7", false, 0, 0, 0, 0},
      {"notes", false, 0, 0, 0, 0},
      {"image_2024_5_7", false, 0, 0, 0, 0},
      {"recognition_journal_2024_5_", false, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::tm t{};
    ASSERT_EQ(RecognitionJournal::parseJournalDirDate(c.name, t), c.matches);
    if (!c.matches) continue;
    EXPECT_EQ(t.tm_year + 1900, c.year);
    EXPECT_EQ(t.tm_mon + 1, c.month);
    EXPECT_EQ(t.tm_mday, c.day);
    EXPECT_EQ(t.tm_hour, c.hour);
    EXPECT_EQ(t.tm_min, 0);
    EXPECT_EQ(t.tm_sec, 0);
    // -1 leaves it to mktime to decide on summer time; a fixed 0 would shift a summer date by an
    // hour.
    EXPECT_EQ(t.tm_isdst, -1);
  }
}

// An entry goes once now is later than the time in its name plus timeLife days, and stays at the
// exact second. With a life of 1, 2024_5_7 counts from midnight and is gone at 8 May 00:00:01,
// while 2024_5_7[9] counts from 09:00 and is gone at 8 May 09:00:01. A life of 0 or below deletes
// nothing, even on 30 May.
TEST_F(JournalTest, RetentionDeletesExactlyAfterTheCutOff) {
  struct Case {
    int32_t timeLife;
    int day, hour, minute, second;  // "now" in May 2024
    bool dailyGone;                 // recognition_journal_2024_5_7.txt, images2024_5_7
    bool hourGone;                  // recognition_journal_2024_5_7[9].txt, images2024_5_7[9]
  };
  const Case cases[] = {
      {1, 8, 0, 0, 0, false, false},  {1, 8, 0, 0, 1, true, false},    {1, 8, 9, 0, 0, true, false},
      {1, 8, 9, 0, 1, true, true},    {2, 9, 0, 0, 0, false, false},   {2, 9, 0, 0, 1, true, false},
      {0, 30, 0, 0, 0, false, false}, {-1, 30, 0, 0, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.timeLife << " " << c.day << " " << c.hour << ":"
                                      << c.minute << ":" << c.second);
    fs::remove_all(root);
    const fs::path stream = root / "stream5";
    // The nested folder with a file makes sure that a picture folder is removed with its whole
    // contents.
    fs::create_directories(stream / "images2024_5_7[9]" / "inner");
    qoks::testing::writeFileBytes(stream / "images2024_5_7[9]" / "inner" / "a.jpg", "x");
    qoks::testing::writeFileBytes(stream / "recognition_journal_2024_5_7.txt", "x");
    qoks::testing::writeFileBytes(stream / "recognition_journal_2024_5_7[9].txt", "x");
    fs::create_directories(stream / "images2024_5_7");
    qoks::testing::writeFileBytes(stream / "notes.txt", "x");
    fs::create_directories(stream / "other");
    // Ids from 100 up are never visited.
    fs::create_directories(root / "stream100");
    qoks::testing::writeFileBytes(root / "stream100" / "recognition_journal_2000_1_1.txt", "x");

    // Has to be set before the settings call, since that call runs the retention itself; no
    // cleanJournal is needed here.
    now = localSeconds(2024, 5, c.day, c.hour, c.minute, c.second);
    journal.setJournalSettings(root.string(), "{plate}", "Y-m-d H:M:S", false, 0, 0, c.timeLife,
                               true);
    EXPECT_EQ(!fs::exists(stream / "recognition_journal_2024_5_7.txt"), c.dailyGone);
    EXPECT_EQ(!fs::exists(stream / "images2024_5_7"), c.dailyGone);
    EXPECT_EQ(!fs::exists(stream / "recognition_journal_2024_5_7[9].txt"), c.hourGone);
    EXPECT_EQ(!fs::exists(stream / "images2024_5_7[9]"), c.hourGone);
    EXPECT_TRUE(fs::exists(stream / "notes.txt"));
    EXPECT_TRUE(fs::exists(stream / "other"));
    EXPECT_TRUE(fs::exists(root / "stream100" / "recognition_journal_2000_1_1.txt"));
  }
}

// The cut-off is 8 May 22:00:00, the hour in the name plus one day. The run inside
// setJournalSettings happens exactly then and keeps the file; one second later cleanJournal reads
// the clock anew, under the same settings, and deletes it.
TEST_F(JournalTest, CleanJournalUsesTheClockOfEachRun) {
  const fs::path stream = root / "stream0";
  fs::create_directories(stream);
  qoks::testing::writeFileBytes(stream / "recognition_journal_2024_5_7[22].txt", "x");
  now = localSeconds(2024, 5, 8, 22, 0, 0);
  journal.setJournalSettings(root.string(), "{plate}", "Y-m-d H:M:S", false, 0, 1, 1, true);
  EXPECT_TRUE(fs::exists(stream / "recognition_journal_2024_5_7[22].txt"));
  now += 1;
  journal.cleanJournal();
  EXPECT_FALSE(fs::exists(stream / "recognition_journal_2024_5_7[22].txt"));
}

}  // namespace
}  // namespace qoks
