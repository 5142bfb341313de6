/*
 * Checks the path from stored plate rows to a CSV report, first stage by stage and then through
 * the report timer. The plain tests feed hand-built rows or sightings to grouping, merging,
 * filtering and CSV output, and compare short text forms of the results. The loop tests store rows
 * in a real JournalDB, set the camera tables, and then either call runTick with a chosen pair of
 * times or run threadTimer on its own thread. The fixture owns the clock value, the tables and the
 * mutex that the timer reaches by pointer, so a timer must end before its fixture does. Tests with
 * several threads use ReportHold to stop a report between building and writing.
 */
#include "control/reports.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/testing/cerr_capture.h"
#include "common/testing/test_support.h"
#include "common/testing/wait_until.h"
#include "control/result_intake.h"
#include "control/testing/harbrin_fixture.h"
#include "control/testing/journal_test_support.h"

namespace qoks {
namespace {

namespace fs = std::filesystem;
using qoks::testing::localSeconds;
using qoks::testing::localTm;
using qoks::testing::readFileBytes;

// The intake is built with this key and the posted form is made with it, so both uses have to stay
// the same for the form to be accepted.
constexpr const char* kResultKey = "0123456789abcdef";

// A row of 7 May 2024 at h:m:s (local) unless a day is given.
ReportRow row(const std::string& plate, int hour, int minute, int second = 0, int day = 7,
              float confidence = 0.9f, int x = 0, const std::string& templ = "rus") {
  ReportRow r;
  r.number = plate;
  r.zone = "RU";
  r.templateName = templ;
  r.confidence = confidence;
  // Only x varies between rows, while y and the box size stay fixed, so a test makes a plate move
  // by x alone.
  r.x = x;
  r.y = 0;
  r.width = 100;
  r.height = 20;
  r.dateTime.year = 2024;
  r.dateTime.month = 5;
  r.dateTime.day = static_cast<std::uint16_t>(day);
  r.dateTime.hour = static_cast<std::uint16_t>(hour);
  r.dateTime.minute = static_cast<std::uint16_t>(minute);
  r.dateTime.second = static_cast<std::uint16_t>(second);
  return r;
}

// "plate first-last rows" of each sighting, times as hh:mm:ss.
std::vector<std::string> describe(const std::vector<Sighting>& list) {
  // The plate and start come from the first row and the end from the last, so a sighting without
  // rows must not be passed: front() and back() need at least one.
  std::vector<std::string> out;
  for (const Sighting& s : list) {
    out.push_back(s.rows.front().number + " " + dateToText(s.rows.front().dateTime, 2) + "-" +
                  dateToText(s.rows.back().dateTime, 2) + " " + std::to_string(s.rows.size()));
  }
  return out;
}

// Spreads the rows evenly from startMinute to endMinute in whole minutes, with the first and last
// rows exactly on the ends. For 8 rows from 10 to 40, row 3 falls on 10 + 30 * 3 / 7 = 22 and row
// 7 on 40. The divisor is kept at 1 or more, so a single row lands on startMinute instead of
// dividing by zero.
Sighting sighting(const std::string& plate, int rows, int startMinute, int endMinute,
                  const std::string& templ, int hour = 10) {
  Sighting s;
  for (int i = 0; i < rows; ++i) {
    const int minute = startMinute + (endMinute - startMinute) * i / std::max(1, rows - 1);
    s.rows.push_back(row(plate, hour, minute, 0, 7, 0.9f, 0, templ));
  }
  return s;
}

class ReportsTest : public ::testing::Test {
 protected:
  // The expected texts and the stored seconds are both local times, so the zone is fixed to make
  // the results independent of the machine's own setting.
  void SetUp() override { qoks::testing::setTimeZone("Europe/Berlin"); }
};

TEST(EditDistanceTest, CountsByteEdits) {
  struct Case {
    const char* a;
    const char* b;
    unsigned distance;
  };
  // Swapping two neighbouring bytes costs 2, as the last case shows, since there is no separate
  // transposition step. A123BC77 to B453BC77 costs 3: A, 1 and 2 are replaced and the first 3
  // already matches.
  const Case cases[] = {
      {"", "", 0},
      {"A123BC", "", 6},
      {"", "AB", 2},
      {"A123BC", "A123BC", 0},
      {"A123BC", "A124BC", 1},
      {"A123BC", "A12BC", 1},
      {"A123BC", "XA123BC", 1},
      {"kitten", "sitting", 3},
      {"A123BC77", "B453BC77", 3},
      {"\xC1\xC3", "\xC3\xC1", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(editDistance(c.a, c.b), c.distance);
    // The distance has to be the same in both directions, which also swaps the roles of the longer
    // and the shorter text.
    EXPECT_EQ(editDistance(c.b, c.a), c.distance);
  }
}

TEST_F(ReportsTest, GroupsRowsOfOnePlateByTheGap) {
  struct Case {
    const char* name;
    std::vector<ReportRow> rows;
    std::vector<std::string> expected;
  };
  // A gap of exactly 120 minutes still joins, while 12:00:01 after 10:00:00 is 7201 seconds, over
  // the 7200 allowed, and starts a new sighting. A single read survives when a later row of the
  // same plate closes it, but is dropped when it is still open at the end of the input. That is
  // why the last-but-one group of a plate may have one row and its last group may not. In the
  // final case A1* counts as a plate of its own and goes as an open single read.
  const std::vector<Case> cases = {
      {"120 minutes stay together",
       {row("A1", 10, 0), row("A1", 12, 0)},
       {"A1 10:00:00-12:00:00 2"}},
      {"121 minutes split, the closed single read is kept",
       {row("A1", 10, 0), row("A1", 12, 1), row("A1", 12, 5)},
       {"A1 10:00:00-10:00:00 1", "A1 12:01:00-12:05:00 2"}},
      {"120 minutes and one second split: the closed read stays, the open single one goes",
       {row("A1", 10, 0), row("A1", 12, 0, 1)},
       {"A1 10:00:00-10:00:00 1"}},
      {"a single read is dropped", {row("A1", 10, 0)}, {}},
      {"plates are told apart by every byte and sorted by start",
       {row("B2", 9, 0), row("A1", 9, 30), row("B2", 9, 40), row("A1*", 9, 45), row("A1", 9, 50)},
       {"B2 09:00:00-09:40:00 2", "A1 09:30:00-09:50:00 2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describe(groupSightings(c.rows, 120)), c.expected);
  }
}

TEST_F(ReportsTest, MergesReplacesOrDropsOverlappingSightings) {
  struct Case {
    const char* name;
    std::vector<Sighting> list;
    std::vector<std::string> expected;
  };
  // Merging stretches the times of the surviving sighting but does not add up rows: 10 rows merged
  // with 6 still show 10. When the untemplated sighting is replaced, the winner keeps its own 8
  // rows and takes the earlier start, 10:00. A dropped neighbour does not extend the span, so the
  // third case still ends at 10:30. For the markup case, A1[23]BC and X1*23BC| compare as A123BC
  // and X123BC, one edit apart, yet the output keeps the original spelling.
  const std::vector<Case> cases = {
      {"8 of 10 rows with a template replace the untemplated sighting over both spans",
       {sighting("A123BC", 10, 0, 30, "none"), sighting("A124BC", 8, 10, 40, "rus")},
       {"A124BC 10:00:00-10:40:00 8"}},
      {"6 of 10 rows merge into the larger sighting",
       {sighting("A123BC", 10, 0, 30, "none"), sighting("A124BC", 6, 10, 40, "rus")},
       {"A123BC 10:00:00-10:40:00 10"}},
      {"plates three edits apart: the smaller is dropped",
       {sighting("A123BC", 10, 0, 30, "none"), sighting("X456BC", 8, 10, 40, "rus")},
       {"A123BC 10:00:00-10:30:00 10"}},
      {"markup does not count as an edit",
       {sighting("A1[23]BC", 10, 0, 30, "rus"), sighting("X1*23BC|", 4, 20, 50, "rus")},
       {"A1[23]BC 10:00:00-10:50:00 10"}},
      {"touching spans merge",
       {sighting("A123BC", 5, 0, 30, "rus"), sighting("A123BD", 3, 30, 45, "rus")},
       {"A123BC 10:00:00-10:45:00 5"}},
      {"apart spans stay",
       {sighting("A123BC", 5, 0, 30, "rus"), sighting("X999XX", 3, 31, 45, "rus")},
       {"A123BC 10:00:00-10:30:00 5", "X999XX 10:31:00-10:45:00 3"}},
      {"a span that grows takes in the next sighting it now overlaps",
       {sighting("A123BC", 10, 0, 30, "rus"), sighting("A123BD", 4, 20, 50, "rus"),
        sighting("A123BE", 3, 45, 59, "rus")},
       {"A123BC 10:00:00-10:59:00 10"}},
      {"given out of start order: merged as in start order (the grown span drops X999XX)",
       {sighting("X999XX", 3, 31, 45, "rus"), sighting("A123BD", 3, 30, 45, "rus"),
        sighting("A123BC", 5, 0, 30, "rus")},
       {"A123BC 10:00:00-10:45:00 5"}},
      {"both templated: merged, never replaced",
       {sighting("A123BC", 10, 0, 30, "rus"), sighting("A124BC", 9, 10, 40, "kz")},
       {"A123BC 10:00:00-10:40:00 10"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Overlap is judged against the span as grown so far. In the out-of-order case, 0-30 first
    // takes in 30-45 and becomes 0-45, which then covers X999XX at 31-45; taken in the given
    // order, X999XX would meet A123BD first.
    EXPECT_EQ(describe(mergeSightings(c.list)), c.expected);
  }
}

TEST_F(ReportsTest, FiltersShortSightings) {
  // A 40-second sighting at 10:10:00; its plate moves (x 0 -> 200) unless `still`.
  auto shortOne = [](const std::string& plate, float confidence, bool still) {
    // Both rows have the same confidence, so the mean equals the value passed in. With a box width
    // of 100, a shift of 200 counts as a move and a shift of 50 does not.
    Sighting s;
    s.rows.push_back(row(plate, 10, 10, 0, 7, confidence, 0));
    s.rows.push_back(row(plate, 10, 10, 40, 7, confidence, still ? 50 : 200));
    return s;
  };
  auto around = [](const std::string& plate, int startMinute, int startSecond, int endMinute,
                   int endSecond) {
    // Builds a neighbour from its two end rows, since only its plate, its length and its distance
    // in time matter to these cases.
    Sighting s;
    s.rows.push_back(row(plate, 10, startMinute, startSecond));
    s.rows.push_back(row(plate, 10, endMinute, endSecond));
    return s;
  };
  struct Case {
    const char* name;
    std::vector<Sighting> list;
    bool notDelMoveGroup;
    std::vector<std::string> expected;
  };
  // The limit is 180 seconds: A1 at exactly 3:00 stays, while C3 from 20:00 to 22:59 lasts 179
  // seconds and goes. In the second case the gaps on both sides are 46 seconds, from 10:09:14 to
  // 10:10:00 and from 10:10:40 to 10:11:26. One second less, at 10:11:25, makes the neighbour
  // close. In the last case XY99 goes first because it did not move, so A3 is then compared with
  // A1, which ends as A3 starts and is one edit away, and A3 goes too.
  const std::vector<Case> cases = {
      {"without notDelMoveGroup every short one goes",
       {around("A1", 0, 0, 3, 0), shortOne("B2", 0.8f, false), around("C3", 20, 0, 22, 59)},
       false,
       {"A1 10:00:00-10:03:00 2"}},
      {"moved, neighbours more than 45 s away, confidence 0.8 > 0.7: stays",
       {around("A1", 0, 0, 9, 14), shortOne("B2", 0.8f, false), around("C3", 11, 26, 20, 0)},
       true,
       {"A1 10:00:00-10:09:14 2", "B2 10:10:00-10:10:40 2", "C3 10:11:26-10:20:00 2"}},
      {"a plate that did not move goes", {shortOne("B2", 0.8f, true)}, true, {}},
      {"mean confidence 0.7 is not above 0.7", {shortOne("B2", 0.7f, false)}, true, {}},
      {"a neighbour exactly 45 s away with a near plate removes it",
       {shortOne("B2", 0.8f, false), around("B3", 11, 25, 20, 0)},
       true,
       {"B3 10:11:25-10:20:00 2"}},
      {"a close neighbour with a plate three edits away keeps it",
       {shortOne("B22", 0.8f, false), around("X99", 10, 50, 20, 0)},
       true,
       {"B22 10:10:00-10:10:40 2", "X99 10:10:50-10:20:00 2"}},
      {"the list closes up: the next short one sees the surviving neighbour",
       {around("A1", 0, 0, 10, 0), shortOne("XY99", 0.8f, true), shortOne("A3", 0.8f, false)},
       true,
       {"A1 10:00:00-10:10:00 2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share the 180-second limit and the 0.7 confidence bound; only the list and
    // notDelMoveGroup change.
    EXPECT_EQ(describe(filterSightings(c.list, 180, c.notDelMoveGroup, 0.7f)), c.expected);
  }
}

TEST_F(ReportsTest, WritesExactCsvLines) {
  struct Case {
    std::string plate, zone;
    std::string line;
  };
  // Times are quoted in every line, while plate and country are quoted only when they hold a
  // comma, a quote, a line feed or a carriage return, with inner quotes doubled. Bytes above 0x7F
  // pass through unchanged and an empty country leaves an empty field. The literals are split
  // after \x91 because a hex escape would otherwise swallow the digit 1 that follows.
  const std::vector<Case> cases = {
      {"A123BC77", "RU", "A123BC77,RU,\"2024-05-07 09:03:05\",\"2024-05-07 10:00:00\",\r\n"},
      {"A\xD0\x91"
       "1",
       "",
       "A\xD0\x91"
       "1,,\"2024-05-07 09:03:05\",\"2024-05-07 10:00:00\",\r\n"},
      {"A,1", "R\"U", "\"A,1\",\"R\"\"U\",\"2024-05-07 09:03:05\",\"2024-05-07 10:00:00\",\r\n"},
      {"A\n1", "R\rU", "\"A\n1\",\"R\rU\",\"2024-05-07 09:03:05\",\"2024-05-07 10:00:00\",\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Sighting s;
    s.rows.push_back(row(c.plate, 9, 3, 5));
    // The second row has a different plate to show that plate and country come from the first row
    // and only the end time from the last.
    s.rows.push_back(row("other", 10, 0, 0));
    s.rows.front().zone = c.zone;
    EXPECT_EQ(reportCsv({s}), "num,country,timeStart,timeEnd\r\n" + c.line);
  }
  // An empty list still gives the header, so a report without sightings is a valid file and not an
  // empty one.
  EXPECT_EQ(reportCsv({}), "num,country,timeStart,timeEnd\r\n");
}

// The report loop over a real database.
class ReportLoopTest : public ReportsTest {
 protected:
  void SetUp() override {
    // The base setup has to run first, because it sets the time zone that localSeconds depends on
    // below.
    ReportsTest::SetUp();
    // The folder carries the test's name, so tests of this fixture do not write into each other's
    // journal or reports.
    base = qoks::testing::scratchDir() /
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(base / "journal");
    fs::create_directories(base / "reports");
    now = localSeconds(2024, 5, 1, 0, 0, 0);
    // The clock is given the address of now, not its value, so a test moves the time by assigning
    // to now.
    db = std::make_unique<JournalDB>((base / "journal").string(), 1, qoks::testing::clockAt(&now));
    journal.setJournalSettings((base / "journal").string(), "{plate}", "Y-m-d H:M:S", false, 0, 0,
                               0, true);
  }

  void store(int32_t camera, const std::string& plate, int day, int hour, int minute,
             int second = 0) {
    ResultRecord r;
    r.cameraId = camera;
    r.number = plate;
    r.zone = "RU";
    r.templateName = "rus";
    r.confidence = 0.9f;
    r.width = 100;
    r.height = 20;
    // The camera is registered before its rows go in, so tests can store for a new camera without
    // a step of their own.
    db->registerCamera(camera);
    // A failed ASSERT leaves only this helper: the failure is recorded, but the calling test
    // carries on with its next line.
    ASSERT_TRUE(db->insertData(r, {}, localSeconds(2024, 5, day, hour, minute, second)).ok());
  }

  // The timer is built directly in the caller's variable, so this works without ReportTimer being
  // movable.
  ReportTimer timer(int32_t modeDB) { return ReportTimer(contextFor(modeDB)); }

  // The user report of `camera` over 1 May 2024 08:00-20:00, rows up to two hours apart one
  // sighting.
  static ReportSettings userReportOf(int32_t camera) {
    ReportSettings report;
    report.cameraId = camera;
    report.timeMinBetweenSimilarCar = 120;
    parseTimeText("2024-05-01 08:00:00", report.timeReportStart);
    parseTimeText("2024-05-01 20:00:00", report.timeReportEnd);
    return report;
  }

  // Wires a timer to the fixture's own objects. The tables and the mutex go in as pointers, so a
  // change to settings or indexById is visible to timers that already exist. The result may be
  // altered before a timer is built from it, which is how tests add a beforeWrite hook or another
  // report folder.
  ReportTimerContext contextFor(int32_t modeDB) {
    ReportTimerContext context;
    context.cameraConfigMutex = &cameraConfigMutex;
    context.reportSettings = &settings;
    context.cameraIndexById = &indexById;
    context.modeDB = modeDB;
    context.reportsPath = [this] { return (base / "reports").string(); };
    context.journal = &journal;
    // Mode 0 stands for running without a database, so the timer then gets a null pointer here.
    context.db = modeDB != 0 ? db.get() : nullptr;
    context.clock = qoks::testing::clockAt(&now);
    return context;
  }

  std::vector<std::string> reportFiles() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(base / "reports")) {
      names.push_back(e.path().filename().string());
    }
    // Directory iteration has no defined order, so the names are sorted to be comparable with a
    // fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path base;
  int64_t now = 0;
  std::unique_ptr<JournalDB> db;
  RecognitionJournal journal{qoks::testing::clockAt(&now)};
  Mutex cameraConfigMutex;
  std::vector<ReportSettings> settings;
  // Maps a camera id to its position in settings. The two have to be changed together; an entry
  // that points past the end makes the camera count as not configured.
  std::map<int32_t, int32_t> indexById;
};

// Holds every report between building and writing (as its beforeWrite) until released.
class ReportHold {
 public:
  // The returned callback refers to this object, so the hold has to outlive the timer that uses
  // it; the tests declare the hold first for that reason. The wait gives up the mutex, which lets
  // waitHeld and release get in. Since released_ is never reset, reports that arrive after the
  // release pass straight through.
  std::function<void(int32_t)> beforeWrite() {
    return [this](int32_t) {
      std::unique_lock<std::mutex> lock(mutex_);
      held_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_; });
    };
  }
  // Until a report is held.
  bool waitHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The limit turns a report that never arrives into a false result instead of a test that
    // hangs.
    return changed_.wait_for(lock, std::chrono::minutes(5), [this] { return held_; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    // Waiters for held_ and for released_ share one condition variable, so all are woken and each
    // checks its own flag.
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool released_ = false;
};

// Ends a run of held report requests: the held report goes on, every requester and the loop
// end, each request was served.
void releaseAndFinish(ReportHold& hold, std::vector<std::thread>& requesters, ReportTimer& loop,
                      std::thread& runner, const std::vector<Status>& outcomes) {
  // The order matters. The report has to be let go before the requesters are joined, or they would
  // sit until their own time limits. The loop is stopped only after they are done, since it still
  // has to serve those waiting. The outcomes are read last, because the requester threads write
  // them until they are joined.
  hold.release();
  for (std::thread& requester : requesters) requester.join();
  loop.stop();
  runner.join();
  for (const Status& outcome : outcomes) EXPECT_TRUE(outcome.ok()) << outcome.toString();
}

TEST_F(ReportLoopTest, DailyReportCoversYesterdayWithHalfAnHourEachSide) {
  store(3, "EDGE1", 6, 23, 20);  // before the window
  store(3, "EDGE1", 6, 23, 25);
  store(3, "OLD22", 6, 23, 40);  // wholly on the day before yesterday
  store(3, "OLD22", 6, 23, 55);
  store(3, "CROSS", 6, 23, 50);  // crosses into yesterday
  store(3, "CROSS", 7, 0, 10);
  store(3, "YDAY7", 7, 12, 0);
  store(3, "YDAY7", 7, 12, 30);
  store(3, "TODAY", 8, 0, 5);  // wholly today
  store(3, "TODAY", 8, 0, 20);
  // CROSS shows why rows from before midnight are read: with yesterday's rows alone it would be a
  // single read at 00:10 and be dropped. OLD22 and TODAY lie close to yesterday but do not touch
  // it, so they are left out of the file.
  ReportSettings camera;
  camera.cameraId = 3;
  camera.dailyReport = true;
  camera.timeDailyReport = 3600;
  camera.timeMinStop = 60;
  camera.timeMinBetweenSimilarCar = 120;
  settings = {camera};
  indexById = {{3, 0}};

  ReportTimer loop = timer(1);
  // timeDailyReport counts seconds from local midnight, so 3600 is 01:00:00, which lies between
  // the two tick times. The tick falls on 8 May and the report is named after 7 May.
  loop.runTick(localTm(2024, 5, 8, 0, 59, 54), localTm(2024, 5, 8, 1, 0, 4));
  EXPECT_EQ(readFileBytes(base / "reports" / "reportStream_3_daily_2024-05-07.csv"),
            "num,country,timeStart,timeEnd\r\n"
            "CROSS,RU,\"2024-05-06 23:50:00\",\"2024-05-07 00:10:00\",\r\n"
            "YDAY7,RU,\"2024-05-07 12:00:00\",\"2024-05-07 12:30:00\",\r\n");
}

TEST_F(ReportLoopTest, DailyReportFiresOnTheFirstTickAtOrAfterItsTime) {
  struct Case {
    int32_t timeDailyReport;
    int previous[3];
    int current[3];
    int32_t modeDB;
    bool fires;
  };
  // The report fires when the previous tick is before the set time and the current one is at or
  // after it. So 0:59:50 to 1:00:00 fires, but 1:00:00 to 1:00:10 does not, which keeps one time
  // from firing twice. Across midnight the previous tick counts as 86398 seconds, which is not
  // before 0 or 5, so those cases do not fire. Without a database nothing fires at all.
  const Case cases[] = {
      {3600, {0, 59, 54}, {1, 0, 4}, 1, true},  {3600, {0, 59, 50}, {1, 0, 0}, 1, true},
      {3600, {1, 0, 0}, {1, 0, 10}, 1, false},  {3600, {0, 59, 40}, {0, 59, 50}, 1, false},
      {0, {23, 59, 58}, {0, 0, 8}, 1, false},   {5, {23, 59, 58}, {0, 0, 8}, 1, false},
      {3600, {0, 59, 54}, {1, 0, 4}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.timeDailyReport << " " << c.previous[0] << ":"
                                      << c.previous[1] << ":" << c.previous[2]);
    // The folder is emptied for each case so that the file count shows only what this tick wrote.
    // No rows are stored in this test, so a fired report is recognised by its file alone.
    fs::remove_all(base / "reports");
    fs::create_directories(base / "reports");
    ReportSettings camera;
    camera.cameraId = 1;
    camera.dailyReport = true;
    camera.timeDailyReport = c.timeDailyReport;
    settings = {camera};
    // A previous tick in hour 23 belongs to the day before the current one.
    const int previousDay = c.previous[0] == 23 ? 7 : 8;
    ReportTimer loop = timer(c.modeDB);
    loop.runTick(localTm(2024, 5, previousDay, c.previous[0], c.previous[1], c.previous[2]),
                 localTm(2024, 5, 8, c.current[0], c.current[1], c.current[2]));
    EXPECT_EQ(reportFiles().size(), c.fires ? 1u : 0u);
  }
  // dailyReport off never fires.
  settings[0].dailyReport = false;
  settings[0].timeDailyReport = 3600;
  ReportTimer loop = timer(1);
  loop.runTick(localTm(2024, 5, 8, 0, 59, 54), localTm(2024, 5, 8, 1, 0, 4));
  EXPECT_TRUE(reportFiles().empty());
}

TEST_F(ReportLoopTest, UserReportRunsOnceForAConfiguredCamera) {
  store(0, "A1", 1, 9, 0);
  store(0, "A1", 1, 9, 10);
  // Camera 6 has the same rows as camera 0, so its header-only report shows that they were not
  // read, and not that there were none.
  store(6, "A1", 1, 9, 0);
  store(6, "A1", 1, 9, 10);
  ReportSettings first;
  first.cameraId = 0;
  first.timeMinStop = 60;
  first.timeMinBetweenSimilarCar = 120;
  parseTimeText("2024-05-01 08:00:00", first.timeReportStart);
  parseTimeText("2024-05-01 20:00:00", first.timeReportEnd);
  ReportSettings empty = first;
  empty.cameraId = 5;
  ReportSettings tooLong = first;  // more than one month change: nothing is read
  tooLong.cameraId = 6;
  parseTimeText("2024-03-01 08:00:00", tooLong.timeReportStart);
  settings = {first, empty, tooLong};
  // Camera 9 points to index 7 while settings has three entries, and camera 4 has no entry at all;
  // both have to end in the same kind of answer.
  indexById = {{0, 0}, {5, 1}, {6, 2}, {9, 7}};

  struct Case {
    int32_t cameraId;
    int32_t modeDB;
    std::string file;  // "" when none is written
    std::string content;
    std::string answer;  // the outcome's message; "" when ok
  };
  // The camera check comes before the database check: camera 4 is refused even in mode 0, while
  // configured camera 0 is answered with success there although no file is made. In file names the
  // time is written with dashes in place of colons.
  const std::vector<Case> cases = {
      {0, 1, "reportStream_0_user_2024-05-01T08-00-00_2024-05-01T20-00-00.csv",
       "num,country,timeStart,timeEnd\r\nA1,RU,\"2024-05-01 09:00:00\",\"2024-05-01 "
       "09:10:00\",\r\n",
       ""},
      {5, 1, "reportStream_5_user_2024-05-01T08-00-00_2024-05-01T20-00-00.csv",
       "num,country,timeStart,timeEnd\r\n", ""},
      {6, 1, "reportStream_6_user_2024-03-01T08-00-00_2024-05-01T20-00-00.csv",
       "num,country,timeStart,timeEnd\r\n", ""},
      {4, 1, "", "", "camera 4 is not configured"},
      {9, 1, "", "", "camera 9 is not configured"},  // index outside the settings
      {4, 0, "", "", "camera 4 is not configured"},
      {0, 0, "", "", ""},  // no database: nothing is ever written
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cameraId);
    fs::remove_all(base / "reports");
    fs::create_directories(base / "reports");
    ReportTimer loop = timer(c.modeDB);
    Status outcome;
    // awaitUserReport blocks until a tick serves the request, so it needs a thread of its own.
    std::thread requester(
        [&] { outcome = loop.awaitUserReport(c.cameraId, std::chrono::minutes(5)); });
    // The tick may run only once the request is queued; an earlier tick would find nothing to
    // serve and the requester would wait out its limit.
    ASSERT_TRUE(qoks::testing::waitUntil([&] { return loop.userReportsWaiting() == 1; }));
    loop.runTick(localTm(2024, 5, 8, 12, 0, 0), localTm(2024, 5, 8, 12, 0, 10));
    // The requester thread writes outcome, so it may be read only after this join.
    requester.join();
    EXPECT_EQ(loop.userReportsWaiting(), 0u);
    EXPECT_EQ(outcome.ok(), c.answer.empty()) << outcome.toString();
    EXPECT_EQ(outcome.message(), c.answer);
    if (c.file.empty()) {
      EXPECT_TRUE(reportFiles().empty());
    } else {
      EXPECT_EQ(reportFiles(), std::vector<std::string>{c.file});
      EXPECT_EQ(readFileBytes(base / "reports" / c.file), c.content);
    }
    // The request is served once.
    fs::remove_all(base / "reports");
    fs::create_directories(base / "reports");
    loop.runTick(localTm(2024, 5, 8, 12, 0, 10), localTm(2024, 5, 8, 12, 0, 20));
    EXPECT_TRUE(reportFiles().empty());
  }
}

TEST_F(ReportLoopTest, AMissingReportFolderIsMadeAndOneThatCannotBeIsAnError) {
  ReportWriter writer(db.get());
  ReportSettings s;
  parseTimeText("2024-05-01 08:00:00", s.timeReportStart);
  parseTimeText("2024-05-01 20:00:00", s.timeReportEnd);
  const std::string name = "reportStream_0_user_2024-05-01T08-00-00_2024-05-01T20-00-00.csv";
  EXPECT_TRUE(writer.writeUserReport(0, (base / "nowhere" / "deeper").string(), s).ok());
  EXPECT_EQ(readFileBytes(base / "nowhere" / "deeper" / name), "num,country,timeStart,timeEnd\r\n");

  // A folder whose place a file takes, and a report whose name a folder takes.
  qoks::testing::writeFileBytes(base / "a-file", "x");
  fs::create_directories(base / "taken" / name);
  const struct {
    fs::path folder;
    const char* message;
  } failures[] = {{base / "a-file" / "reports", "Cann't create directory: "},
                  {base / "taken", "Cann't create file: "}};
  for (const auto& c : failures) {
    SCOPED_TRACE(c.folder);
    std::string logged;
    Status written;
    {
      const testing::CerrCapture capture;
      written = writer.writeUserReport(0, c.folder.string(), s);
      // The text is taken while the capture is still in place, because it is needed after this
      // scope has ended.
      logged = capture.text();
    }
    EXPECT_TRUE(written.is(Status::Code::ioError)) << written.toString();
    // Searching backwards from position 0 can match only at the start, so this tests the beginning
    // of the message and leaves the path after it open.
    EXPECT_EQ(written.message().rfind(c.message, 0), 0u) << written.message();
    EXPECT_NE(logged.find(written.message()), std::string::npos) << logged;
  }
}

TEST_F(ReportLoopTest, AUserReportIsServedAtOnceAndItsOutcomeReachesTheRequester) {
  store(0, "A1", 1, 9, 0);
  store(0, "A1", 1, 9, 10);
  ReportSettings first;
  first.cameraId = 0;
  parseTimeText("2024-05-01 08:00:00", first.timeReportStart);
  parseTimeText("2024-05-01 20:00:00", first.timeReportEnd);
  settings = {first};
  indexById = {{0, 0}};
  qoks::testing::writeFileBytes(base / "a-file", "x");
  const struct {
    fs::path reports;
    bool written;
  } cases[] = {{base / "reports" / "made", true}, {base / "a-file" / "reports", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reports);
    // Each case gets its own timer, since only the report folder differs: one can still be made,
    // the other lies below a regular file.
    ReportTimerContext context = contextFor(1);
    context.reportsPath = [&c] { return c.reports.string(); };
    ReportTimer loop(context);
    std::thread runner([&] { loop.threadTimer(); });
    // Far longer than the report takes; the tick is ten seconds away.
    Status outcome;
    {
      // The failing case logs its error, which is captured here to keep it out of the test output.
      const testing::CerrCapture quiet;
      outcome = loop.awaitUserReport(0, std::chrono::minutes(2));
    }
    loop.stop();
    runner.join();
    EXPECT_EQ(loop.userReportsWaiting(), 0u);
    EXPECT_EQ(outcome.ok(), c.written) << outcome.toString();
    EXPECT_EQ(fs::exists(c.reports), c.written);
  }
}

TEST_F(ReportLoopTest, ReportsAskedAtOnceAreEachWrittenForTheirOwnCamera) {
  store(0, "A1", 1, 9, 0);
  store(0, "A1", 1, 9, 10);
  store(1, "B2", 1, 10, 0);
  store(1, "B2", 1, 10, 10);
  ReportSettings first;
  first.cameraId = 0;
  parseTimeText("2024-05-01 08:00:00", first.timeReportStart);
  parseTimeText("2024-05-01 20:00:00", first.timeReportEnd);
  ReportSettings second = first;
  second.cameraId = 1;
  settings = {first, second};
  indexById = {{0, 0}, {1, 1}};
  // The first report is held before it is written until the second request waits too.
  ReportHold hold;
  ReportTimerContext context = contextFor(1);
  context.beforeWrite = hold.beforeWrite();
  ReportTimer loop(context);
  std::thread runner([&] { loop.threadTimer(); });
  // The vector has its full size before any thread starts, so each thread writes its own element
  // and nothing is moved underneath it.
  std::vector<Status> outcomes(2);
  std::vector<std::thread> requesters(2);
  // The camera number is captured by value because the loop variable goes on changing while the
  // threads run.
  for (int32_t camera = 0; camera < 2; ++camera)
    requesters[camera] = std::thread(
        [&, camera] { outcomes[camera] = loop.awaitUserReport(camera, std::chrono::minutes(5)); });
  // Both requests are in before the first report is written (one may already be taken).
  ASSERT_TRUE(qoks::testing::waitUntil([&] { return loop.userReportsWaiting() >= 1; }));
  releaseAndFinish(hold, requesters, loop, runner, outcomes);
  EXPECT_EQ(reportFiles(), (std::vector<std::string>{
                               "reportStream_0_user_2024-05-01T08-00-00_2024-05-01T20-00-00.csv",
                               "reportStream_1_user_2024-05-01T08-00-00_2024-05-01T20-00-00.csv"}));
}

// Requests that wait while a report is written are served against the tables as a reload
// left them meanwhile: a camera added and a period changed count.
TEST_F(ReportLoopTest, EachRequestIsServedAgainstTheTablesAsTheyStandThen) {
  store(0, "A1", 1, 9, 0);
  store(0, "A1", 1, 9, 10);
  store(1, "B2", 1, 10, 0);
  store(1, "B2", 1, 10, 10);
  settings = {userReportOf(0)};
  indexById = {{0, 0}};
  // The first report is held before it is written while the tables change.
  ReportHold hold;
  ReportTimerContext context = contextFor(1);
  context.beforeWrite = hold.beforeWrite();
  ReportTimer loop(context);
  std::thread runner([&] { loop.threadTimer(); });
  std::vector<Status> outcomes(3);
  std::vector<std::thread> requesters(3);
  requesters[0] =
      std::thread([&] { outcomes[0] = loop.awaitUserReport(0, std::chrono::minutes(5)); });
  // Waiting for the hold makes sure that the first report was already built from the old tables
  // before they change.
  ASSERT_TRUE(hold.waitHeld());
  {
    // The reload of the next requests: camera 1 added, camera 0's period moved.
    MutexLock lock(cameraConfigMutex);
    // The new start puts the second report of camera 0 under another file name, so it does not
    // overwrite the first and both can be checked.
    parseTimeText("2024-05-01 09:30:00", settings[0].timeReportStart);
    settings.push_back(userReportOf(1));
    indexById[1] = 1;
  }
  requesters[1] =
      std::thread([&] { outcomes[1] = loop.awaitUserReport(1, std::chrono::minutes(5)); });
  requesters[2] =
      std::thread([&] { outcomes[2] = loop.awaitUserReport(0, std::chrono::minutes(5)); });
  // The held request has already been taken and no longer counts as waiting, so two means that
  // both later requests are queued.
  ASSERT_TRUE(qoks::testing::waitUntil([&] { return loop.userReportsWaiting() == 2; }));
  releaseAndFinish(hold, requesters, loop, runner, outcomes);
  EXPECT_EQ(reportFiles(), (std::vector<std::string>{
                               "reportStream_0_user_2024-05-01T08-00-00_2024-05-01T20-00-00.csv",
                               "reportStream_0_user_2024-05-01T09-30-00_2024-05-01T20-00-00.csv",
                               "reportStream_1_user_2024-05-01T08-00-00_2024-05-01T20-00-00.csv"}));
  EXPECT_EQ(readFileBytes(base / "reports" /
                          "reportStream_1_user_2024-05-01T08-00-00_2024-05-01T20-00-00.csv"),
            "num,country,timeStart,timeEnd\r\n"
            "B2,RU,\"2024-05-01 10:00:00\",\"2024-05-01 10:10:00\",\r\n");
}

TEST_F(ReportLoopTest, AReportNotServedInTimeIsNoSuccess) {
  ReportTimer loop = timer(1);  // its loop never runs
  // With no tick and a limit of zero, the request can only run out of time, and that has to be
  // told apart from a served report.
  const Status outcome = loop.awaitUserReport(0, std::chrono::milliseconds(0));
  EXPECT_TRUE(outcome.is(Status::Code::timedOut)) << outcome.toString();
}

TEST_F(ReportLoopTest, IntakeIsAnsweredWhileAReportIsHeldInItsMiddle) {
  // 12,000 sightings of two rows each, apart in time, so that none merges with another.
  constexpr int kSightings = 12000;
  const int64_t first = localSeconds(2024, 5, 1, 9, 0, 0);
  db->registerCamera(0);
  // Sighting i takes the seconds 2i and 2i + 1: P0 gets 0 and 1, P1 gets 2 and 3. The last row is
  // 23,999 seconds after 09:00, at 15:39:59, so the whole run stays inside the 08:00-20:00 period
  // of the report.
  for (int i = 0; i < kSightings; ++i) {
    ResultRecord r;
    r.number = "P" + std::to_string(i);
    r.templateName = "rus";
    r.zone = "RU";
    r.confidence = 0.9f;
    ASSERT_TRUE(db->insertData(r, {}, first + 2 * i).ok());
    ASSERT_TRUE(db->insertData(r, {}, first + 2 * i + 1).ok());
  }
  settings = {userReportOf(0)};
  indexById = {{0, 0}};

  // The report stops between building and writing until the test lets it go on.
  ReportHold hold;
  ReportTimerContext context = contextFor(1);
  context.beforeWrite = hold.beforeWrite();
  ReportTimer loop(context);
  std::thread requester([&] { (void)loop.awaitUserReport(0, std::chrono::minutes(5)); });
  ASSERT_TRUE(qoks::testing::waitUntil([&] { return loop.userReportsWaiting() == 1; }));
  // The tick runs on its own thread because it stays inside the hook until the hold is released.
  std::thread reporter(
      [&] { loop.runTick(localTm(2024, 5, 8, 12, 0, 0), localTm(2024, 5, 8, 12, 0, 10)); });
  ASSERT_TRUE(hold.waitHeld());

  // A result of a camera of the same tables, taken while the report is held.
  ConfigStore store;
  store.configFolder = (base / "configs").string();
  fs::create_directories(store.configFolder);
  store.loadAllWhiteLists();
  CameraTables tables;
  tables.cameraIndexById = {{0, 0}};
  tables.cameraSignals = {{}};
  ResultQueue queue;
  // The intake uses the same mutex as the timer, so it could not answer if the held report kept
  // that lock. Its tasks are run at once on the calling thread, so no further thread is needed.
  ResultIntake intake(store, cameraConfigMutex, tables, queue, kResultKey, {},
                      [](std::function<void()> task) { task(); });
  httplib::Request req;
  for (const auto& item : qoks::testing::dataInputForm(qoks::testing::DataInput{}, kResultKey))
    req.files.emplace(item.name, httplib::MultipartFormData{item.name, item.content, item.filename,
                                                            item.content_type});
  httplib::Response res;
  std::atomic<bool> answered{false};
  // The handler gets a thread of its own, so that if it did block, the test could still release
  // the report and finish.
  std::thread poster([&] {
    intake.handleDataInput(req, res);
    answered = true;
  });
  // The answer needs nothing the report holds.
  const bool answeredWhileHeld =
      static_cast<bool>(qoks::testing::waitUntil([&] { return answered.load(); }));

  // The result of the wait is only checked after the release and the joins, so a late answer fails
  // the test without leaving threads stuck.
  hold.release();
  reporter.join();
  requester.join();
  poster.join();
  EXPECT_TRUE(answeredWhileHeld);
  EXPECT_EQ(res.body, "OK");
  const std::string csv = readFileBytes(
      base / "reports" / "reportStream_0_user_2024-05-01T08-00-00_2024-05-01T20-00-00.csv");
  // Each sighting gives one line and the header one more, 12,001 in all, so none was merged or
  // lost.
  EXPECT_EQ(static_cast<int>(std::count(csv.begin(), csv.end(), '\n')), kSightings + 1);
}

TEST_F(ReportLoopTest, RetentionRunsAroundTheFullHour) {
  struct Case {
    int previousMinute, currentMinute;
    bool runs;
  };
  // Retention runs when the previous tick is past minute 40 and the current one is before minute
  // 20. So 41 to 19 still runs, while 40 to 0 and 59 to 20 each miss one side by a single minute.
  const Case cases[] = {
      {59, 0, true}, {41, 19, true}, {40, 0, false}, {59, 20, false}, {10, 11, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.previousMinute << " -> " << c.currentMinute);
    const fs::path old = base / "journal" / "stream0" / "recognition_journal_2024_4_1.txt";
    fs::create_directories(old.parent_path());
    qoks::testing::writeFileBytes(old, "x");
    // The clock is set to 8 May, well past the April date in the file name, so the file is old
    // enough to go with a timeLife of 1.
    now = localSeconds(2024, 5, 8, 12, 0, 0);
    // This puts timeLife back to 0, so every case switches it on from the same state and not from
    // what the case before left behind.
    journal.setJournalSettings((base / "journal").string(), "{plate}", "Y-m-d H:M:S", false, 0, 0,
                               0, true);
    // Turn retention on without running it: timeLife takes effect through the settings call,
    // so put the file back after it.
    journal.setJournalSettings((base / "journal").string(), "{plate}", "Y-m-d H:M:S", false, 0, 0,
                               1, true);
    qoks::testing::writeFileBytes(old, "x");
    ReportTimer loop = timer(1);
    loop.runTick(localTm(2024, 5, 8, 11, c.previousMinute, 0),
                 localTm(2024, 5, 8, 12, c.currentMinute, 0));
    // The old file serves as the marker: it is gone after the tick exactly when retention ran.
    EXPECT_EQ(!fs::exists(old), c.runs);
  }
}

TEST_F(ReportLoopTest, ThreadTimerEndsOnStop) {
  ReportTimer loop = timer(1);
  std::thread runner([&] { loop.threadTimer(); });
  // The stop may arrive before the new thread has entered the loop or after, and the loop has to
  // end either way. There is no time limit here, so a missed stop would show as a hanging join.
  loop.stop();
  runner.join();
}

}  // namespace
}  // namespace qoks
