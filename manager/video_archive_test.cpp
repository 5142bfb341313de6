#include "manager/video_archive.h"

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "common/testing/local_time.h"
#include "common/testing/test_support.h"

namespace qoks::manager {
namespace {

namespace fs = std::filesystem;

// Seconds since 1970 of a date and time in UTC.
std::time_t utc(int year, int month, int day, int hour, int minute) {
  std::tm t = qoks::testing::localTm(year, month, day, hour, minute, 0);
  return ::timegm(&t);
}

// 0.6 MB, as in the housekeeping's own example.
constexpr std::uint64_t kSixTenthsMb = 629145;

// An archive root in the scratch folder, a fixed clock (17 May 2024, 12:00 in a zone without
// daylight saving) and helpers to lay recordings out.
class Archive : public ::testing::Test {
 protected:
  void SetUp() override {
    qoks::testing::setTimeZone("UTC0");
    root_ = qoks::testing::testScratchDir();
    fs::create_directories(root_);
  }
  fs::path put(const std::string& camera, const std::string& day, const std::string& name,
               std::uint64_t size) {
    const fs::path path = root_ / camera / day / name;
    fs::create_directories(path.parent_path());
    qoks::testing::writeFileBytes(path, std::string(size, 'v'));
    return path;
  }
  VideoArchive open(std::uint32_t megabytes) {
    return openVideoArchive(root_, megabytes, [this] { return now_; });
  }
  // The file names still listed, camera folder by camera folder, day by day.
  static std::vector<std::string> listed(const VideoArchive& archive) {
    std::vector<std::string> names;
    for (const auto& [camera, folder] : archive.folders) {
      for (const auto& [day, files] : folder.days) {
        for (const auto& file : files.files) names.push_back(file.path.filename().string());
      }
    }
    return names;
  }
  // The sums of every level agree with the listed sizes.
  static void expectConsistent(const VideoArchive& archive) {
    std::uint64_t total = 0;
    for (const auto& [camera, folder] : archive.folders) {
      std::uint64_t cameraTotal = 0;
      for (const auto& [day, files] : folder.days) {
        std::uint64_t dayTotal = 0;
        for (const auto& file : files.files) dayTotal += file.size;
        EXPECT_EQ(files.totalBytes, dayTotal) << camera << "/" << day;
        cameraTotal += dayTotal;
      }
      EXPECT_EQ(folder.totalBytes, cameraTotal) << camera;
      total += cameraTotal;
    }
    EXPECT_EQ(archive.totalBytes, total);
  }

  fs::path root_;
  std::time_t now_ = utc(2024, 5, 17, 12, 0);
};

TEST_F(Archive, LimitIsMegabytesShiftedBy20Bits) {
  const std::pair<std::uint32_t, std::uint64_t> cases[] = {{0, 0},
                                                           {1, 1048576},
                                                           {100, 104857600},
                                                           {4096, 4294967296ull},
                                                           {4294967295u, 4503599626321920ull}};
  for (const auto& [megabytes, bytes] : cases)
    EXPECT_EQ(open(megabytes).limitBytes, bytes) << megabytes;
}

TEST_F(Archive, FullScanListsOnlyRecordingsOfTheirOwnCameraFolder) {
  put("stream3", "2024_05_17", "video_stream_3_2024_05_17_08_30_00.webm", 10);
  put("stream3", "2024_05_17", "video_stream_3_2024_05_17_08_40_00(1).webm", 20);
  put("stream3", "2024_05_17", "video_stream3_2024_05_17_08_30_00.webm", 1);   // no "_"
  put("stream3", "2024_05_17", "video_stream_3_2024_05_17_08_30_60.webm", 1);  // second 60
  put("stream3", "2024_05_17", "video_stream_3_2024_05_17_08_30_00.mp4", 1);
  put("stream3", "2024_05_16", "video_stream_3_2024_05_16_23_59_59.webm", 40);
  put("stream4", "2024_05_17", "video_stream_3_2024_05_17_08_30_00.webm", 1);  // camera 3's
  put("stream3", "", "video_stream_3_2024_05_17_09_00_00.webm", 1);  // outside a day folder
  put("other", "x", "video_stream_3_2024_05_17_09_00_00.webm", 1);
  const VideoArchive archive = open(100);
  EXPECT_EQ(listed(archive),
            (std::vector<std::string>{"video_stream_3_2024_05_16_23_59_59.webm",
                                      "video_stream_3_2024_05_17_08_30_00.webm",
                                      "video_stream_3_2024_05_17_08_40_00(1).webm"}));
  const DayFolder& day = archive.folders.at("stream3").days.at("2024_05_17");
  EXPECT_EQ(day.files[0].timeKey, 20240517083000ull);
  EXPECT_EQ(day.files[0].path,
            root_ / "stream3" / "2024_05_17" / "video_stream_3_2024_05_17_08_30_00.webm");
  EXPECT_EQ(day.files[1].timeKey, 20240517084000ull);
  EXPECT_EQ(day.totalBytes, 30u);
  EXPECT_EQ(archive.totalBytes, 70u);
  expectConsistent(archive);
}

TEST_F(Archive, DeletesTheOldestUntilWithinTheLimit) {
  // The housekeeping's own example: 1 MB, three recordings of 0.6 MB.
  for (const char* time : {"08_00_00", "08_10_00", "08_20_00"}) {
    put("stream1", "2024_05_17", std::string("video_stream_1_2024_05_17_") + time + ".webm",
        kSixTenthsMb);
  }
  VideoArchive archive = open(1);
  cleanVideoArchive(archive);
  EXPECT_EQ(listed(archive), (std::vector<std::string>{"video_stream_1_2024_05_17_08_20_00.webm"}));
  EXPECT_FALSE(fs::exists(root_ / "stream1/2024_05_17/video_stream_1_2024_05_17_08_00_00.webm"));
  EXPECT_FALSE(fs::exists(root_ / "stream1/2024_05_17/video_stream_1_2024_05_17_08_10_00.webm"));
  EXPECT_EQ(archive.totalBytes, kSixTenthsMb);
  expectConsistent(archive);
}

TEST_F(Archive, OrderOfDeletion) {
  struct Recording {
    const char* camera;
    const char* day;
    const char* name;
  };
  // Each recording is 0.6 MB; each camera folder's newest is kept whatever the limit.
  const Recording recordings[] = {
      {"stream2", "2024_05_10", "video_stream_2_2024_05_10_10_00_00.webm"},
      {"stream1", "2024_05_10", "video_stream_1_2024_05_10_10_00_00.webm"},  // same second
      {"stream1", "2024_05_09", "video_stream_1_2024_05_09_23_00_00.webm"},
      {"stream1", "2024_05_11", "video_stream_1_2024_05_11_00_00_00.webm"},
      {"stream2", "2024_05_17", "video_stream_2_2024_05_17_08_00_00.webm"},  // newest of 2
      {"stream1", "2024_05_17", "video_stream_1_2024_05_17_09_00_00.webm"},  // newest of 1
  };
  const std::string c09 = "video_stream_1_2024_05_09_23_00_00.webm";
  const std::string c10 = "video_stream_1_2024_05_10_10_00_00.webm";
  const std::string c11 = "video_stream_1_2024_05_11_00_00_00.webm";
  const std::string c17 = "video_stream_1_2024_05_17_09_00_00.webm";
  const std::string d10 = "video_stream_2_2024_05_10_10_00_00.webm";
  const std::string d17 = "video_stream_2_2024_05_17_08_00_00.webm";
  struct Case {
    std::uint64_t limitBytes;
    std::vector<std::string> kept;  // in the archive's order: camera folder, day, list
  };
  const Case cases[] = {
      {6 * kSixTenthsMb, {c09, c10, c11, c17, d10, d17}},
      {5 * kSixTenthsMb, {c10, c11, c17, d10, d17}},  // the oldest goes first
      // Two of the same second: the camera folder that sorts first loses its recording first.
      {4 * kSixTenthsMb, {c11, c17, d10, d17}},
      {3 * kSixTenthsMb, {c11, c17, d17}},
      {2 * kSixTenthsMb, {c17, d17}},
      // Nothing allowed: everything but the recording each camera may still be writing.
      {0, {c17, d17}},
  };
  for (const auto& c : cases) {
    fs::remove_all(root_);
    for (const auto& r : recordings) put(r.camera, r.day, r.name, kSixTenthsMb);
    VideoArchive archive = open(100);
    archive.limitBytes = c.limitBytes;
    cleanVideoArchive(archive);
    EXPECT_EQ(listed(archive), c.kept) << c.limitBytes << " bytes";
    for (const auto& r : recordings) {
      const bool kept = std::find(c.kept.begin(), c.kept.end(), r.name) != c.kept.end();
      EXPECT_EQ(fs::exists(root_ / r.camera / r.day / r.name), kept) << r.name;
    }
    expectConsistent(archive);
  }
}

TEST_F(Archive, VanishedRecordingsAreDroppedWithTheirSize) {
  // A chunk seen while written, renamed by its writer when it ended.
  const fs::path early =
      put("stream1", "2024_05_17", "video_stream_1_2024_05_17_08_30_00.webm", 1000);
  VideoArchive archive = open(100);
  EXPECT_EQ(archive.totalBytes, 1000u);
  fs::rename(early, root_ / "stream1/2024_05_17/video_stream_1_2024_05_17_08_30_00(300).webm");
  put("stream1", "2024_05_17", "video_stream_1_2024_05_17_08_35_00.webm", 10);
  cleanVideoArchive(archive);
  EXPECT_EQ(listed(archive),
            (std::vector<std::string>{"video_stream_1_2024_05_17_08_30_00(300).webm",
                                      "video_stream_1_2024_05_17_08_35_00.webm"}));
  EXPECT_EQ(archive.totalBytes, 1010u);
  cleanVideoArchive(archive);  // a second pass changes nothing
  EXPECT_EQ(archive.totalBytes, 1010u);
  expectConsistent(archive);

  // An old recording removed by hand: dropped when the walk reaches it, and no other recording
  // is deleted in its place.
  fs::remove_all(root_);
  const fs::path gone =
      put("stream1", "2024_05_01", "video_stream_1_2024_05_01_08_00_00.webm", kSixTenthsMb);
  put("stream1", "2024_05_02", "video_stream_1_2024_05_02_08_00_00.webm", kSixTenthsMb);
  put("stream1", "2024_05_17", "video_stream_1_2024_05_17_08_00_00.webm", kSixTenthsMb);
  archive = open(2);  // 1.8 MB: within the limit
  fs::remove(gone);
  archive.limitBytes = 1363149;  // 1.3 MB
  cleanVideoArchive(archive);
  EXPECT_EQ(listed(archive), (std::vector<std::string>{"video_stream_1_2024_05_02_08_00_00.webm",
                                                       "video_stream_1_2024_05_17_08_00_00.webm"}));
  EXPECT_EQ(archive.totalBytes, 2 * kSixTenthsMb);
  expectConsistent(archive);
}

TEST_F(Archive, PassPicksUpRecordingsOfYesterdayTodayAndTomorrowOnly) {
  VideoArchive archive = open(100);
  put("stream1", "2024_05_15", "video_stream_1_2024_05_15_08_00_00.webm", 1);
  put("stream1", "2024_05_16", "video_stream_1_2024_05_16_08_00_00.webm", 2);
  put("stream1", "2024_05_17", "video_stream_1_2024_05_17_08_00_00.webm", 4);
  put("stream1", "2024_05_18", "video_stream_1_2024_05_18_08_00_00.webm", 8);
  put("stream1", "2024_05_19", "video_stream_1_2024_05_19_08_00_00.webm", 16);
  put("cam1", "2024_05_17", "video_stream_1_2024_05_17_08_00_00.webm", 32);  // not "stream*"
  cleanVideoArchive(archive);
  EXPECT_EQ(archive.totalBytes, 14u);
  cleanVideoArchive(archive);  // listed once
  EXPECT_EQ(archive.totalBytes, 14u);
  expectConsistent(archive);
}

TEST_F(Archive, RemovesEmptyDayFoldersOlderThanYesterday) {
  put("stream1", "2024_05_17", "video_stream_1_2024_05_17_08_00_00.webm", 1);
  for (const char* day :
       {"2024_01_01", "2024_05_15", "2024_05_16", "2024_05_17", "2024_05_18", "archive"}) {
    fs::create_directories(root_ / "stream1" / day);
  }
  put("stream1", "2024_02_01", "video_stream_1_2024_02_01_08_00_00.webm", 1);  // not empty
  fs::create_directories(root_ / "stream2" / "2024_01_01");  // no recording listed there
  VideoArchive archive = open(100);
  cleanVideoArchive(archive);
  EXPECT_FALSE(fs::exists(root_ / "stream1/2024_01_01"));
  EXPECT_FALSE(fs::exists(root_ / "stream1/2024_05_15"));
  for (const char* day : {"2024_02_01", "2024_05_16", "2024_05_17", "2024_05_18", "archive"}) {
    EXPECT_TRUE(fs::exists(root_ / "stream1" / day)) << day;
  }
  EXPECT_TRUE(fs::exists(root_ / "stream1"));  // camera folders are never removed
  EXPECT_TRUE(fs::exists(root_ / "stream2/2024_01_01"));

  // A day emptied by the deletions of a pass goes in the same pass when it is old enough.
  archive.limitBytes = 1;
  cleanVideoArchive(archive);
  EXPECT_FALSE(fs::exists(root_ / "stream1/2024_02_01"));
  EXPECT_EQ(archive.folders.at("stream1").days.count("2024_02_01"), 0u);
  expectConsistent(archive);
}

TEST_F(Archive, DayNamesAreTheUtcDayFormattedAsLocalDates) {
  struct Case {
    const char* zone;
    std::time_t now;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"UTC0", utc(2024, 5, 17, 12, 0), {"2024_05_16", "2024_05_17", "2024_05_18"}},
      {"UTC0", utc(2024, 1, 1, 0, 0), {"2023_12_31", "2024_01_01", "2024_01_02"}},
      // East of Greenwich after local midnight: the local date is "tomorrow".
      {"MSK-3", utc(2024, 5, 17, 22, 30), {"2024_05_16", "2024_05_17", "2024_05_18"}},
      // West of Greenwich in the local evening.
      {"EST5", utc(2024, 5, 18, 2, 0), {"2024_05_16", "2024_05_17", "2024_05_18"}},
      {"EST5", utc(2024, 3, 1, 3, 0), {"2024_02_28", "2024_02_29", "2024_03_01"}},
  };
  for (const auto& c : cases) {
    qoks::testing::setTimeZone(c.zone);
    EXPECT_EQ(archiveDayNames(c.now), c.names) << c.zone << " " << c.now;
  }
}

TEST_F(Archive, KeeperRebuildsAndCleansUnderItsLock) {
  put("stream1", "2024_05_17", "video_stream_1_2024_05_17_08_00_00.webm", kSixTenthsMb);
  put("stream1", "2024_05_17", "video_stream_1_2024_05_17_08_10_00.webm", kSixTenthsMb);
  ArchiveKeeper keeper([this] { return now_; });
  keeper.clean();  // nothing built yet
  EXPECT_FALSE(keeper.snapshot());
  keeper.rebuild(root_.string(), 100);
  keeper.clean();
  EXPECT_EQ(keeper.snapshot()->totalBytes, 2 * kSixTenthsMb);
  keeper.rebuild(root_.string(), 1);
  keeper.clean();
  EXPECT_EQ(listed(*keeper.snapshot()),
            (std::vector<std::string>{"video_stream_1_2024_05_17_08_10_00.webm"}));
}

}  // namespace
}  // namespace qoks::manager
