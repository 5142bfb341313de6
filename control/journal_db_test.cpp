/*
 * Tests the journal database against real SQLite files in a scratch folder of each test. The clock
 * handed to JournalDB reads the fixture's now, so a test moves the database to another month by
 * assigning that variable before the next insert. Stored rows are mostly checked through a
 * separate read-only connection, so that a mistake in the class's own reading cannot hide one in
 * its writing; the window tests go through getData instead. The last test feeds column texts
 * straight to parseRow.
 */
#include "control/journal_db.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/syscall.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/testing/test_support.h"
#include "common/testing/wait_until.h"
#include "control/testing/journal_test_support.h"

namespace qoks {
namespace {

namespace fs = std::filesystem;
using qoks::testing::localSeconds;
using qoks::testing::localTm;

// Sets just the number, because a fired rule reaches the row only as bit numSignal % 32 of the
// signals column.
ControlSignal rule(int32_t numSignal) {
  ControlSignal signal;
  signal.numSignal = numSignal;
  return signal;
}

// Mostly distinct numbers per field, so that two columns swapped in the insert or in the read show
// up in a comparison.
ResultRecord sample(int32_t cameraId, const std::string& plate) {
  ResultRecord r;
  r.cameraId = cameraId;
  r.number = plate;
  r.x = 10;
  r.y = 20;
  r.width = 110;
  r.height = 30;
  r.templateName = "rus";
  r.zone = "RU";
  r.confidence = 0.9f;
  r.score = 0.876543f;
  r.objectType = 2;
  r.xO = 1;
  r.yO = 2;
  r.widthO = 300;
  r.heightO = 200;
  r.direction = 1;
  r.widthImg = 640;
  r.heightImg = 480;
  return r;
}

// Rows of a query on a database file as texts joined by "|", NULL as "NULL".
std::vector<std::string> query(const fs::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  std::vector<std::string> rows;
  // Opening read-only makes a missing file an error; a plain open would create an empty one and
  // blur the cause.
  EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db);
  while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
    std::string row;
    for (int c = 0; c < sqlite3_column_count(statement); ++c) {
      if (c > 0) row += "|";
      // SQLite converts the value to text here, and the pointer is valid only until the next step;
      // the append copies it.
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
      row += text != nullptr ? text : "NULL";
    }
    rows.push_back(row);
  }
  // Finalizing comes first: sqlite3_close refuses to close a connection that still has a
  // statement. Both calls accept null.
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return rows;
}

// Changes a database file through a second connection, while a JournalDB may have it open. A
// failed open ends only this helper, not the test.
void exec(const fs::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
      << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

// Sets the clock one minute before the end of May 2024. The zone is fixed because file months and
// creation times are local: 23:59 in Berlin summer time is 21:59 UTC, and a zone further east
// could already be in June.
class JournalDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qoks::testing::setTimeZone("Europe/Berlin");
    folder = qoks::testing::scratchDir() /
             ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(folder);
    now = localSeconds(2024, 5, 31, 23, 59, 0);
  }
  fs::path folder;
  int64_t now = 0;
};

TEST_F(JournalDbTest, NamesFilesByMode) {
  struct Case {
    int32_t modeDB;
    const char* file;
  };
  const Case cases[] = {{2, "control_loskett_v12024_05.db"},
                        {1, "control_loskett_v1.db"},
                        {3, "control_loskett_v1.db"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.modeDB);
    fs::remove_all(folder);
    fs::create_directories(folder);
    JournalDB db(folder.string(), c.modeDB, qoks::testing::clockAt(&now));
    EXPECT_TRUE(fs::is_regular_file(folder / c.file));
    // Counts every directory entry, so a second database or a companion file such as "-wal" fails
    // the test too.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
  }
}

// Camera 7 never gets a row, yet its table has to appear in the June file: the switch recreates
// the tables of all remembered ids, not just that of the inserting camera.
TEST_F(JournalDbTest, MonthSwitchCreatesEveryKnownTableInTheNewFile) {
  JournalDB db(folder.string(), 2, qoks::testing::clockAt(&now));
  db.registerCamera(1);
  db.registerCamera(7);
  EXPECT_TRUE(db.insertData(sample(1, "A1"), {}, now).ok());
  // Two minutes later it is June, so the next insert moves the connection to a new file without
  // another registerCamera call.
  now = localSeconds(2024, 6, 1, 0, 1, 0);
  EXPECT_TRUE(db.insertData(sample(1, "B2"), {}, now).ok());

  // The underscore is a one-character wildcard in LIKE; the pattern still leaves out
  // sqlite_sequence, the table SQLite adds for AUTOINCREMENT.
  const std::string tables = "SELECT name FROM sqlite_master WHERE name LIKE 'ID_%' ORDER BY name";
  EXPECT_EQ(query(folder / "control_loskett_v12024_05.db", tables),
            (std::vector<std::string>{"ID_1", "ID_7"}));
  EXPECT_EQ(query(folder / "control_loskett_v12024_06.db", tables),
            (std::vector<std::string>{"ID_1", "ID_7"}));
  EXPECT_EQ(query(folder / "control_loskett_v12024_05.db", "SELECT number FROM ID_1"),
            (std::vector<std::string>{"A1"}));
  EXPECT_EQ(query(folder / "control_loskett_v12024_06.db", "SELECT number FROM ID_1"),
            (std::vector<std::string>{"B2"}));
}

// Shows that registration works from the remembered ids and not from the file, by dropping the
// table from outside between two calls.
TEST_F(JournalDbTest, KnownCameraRunsNoCreateAgain) {
  JournalDB db(folder.string(), 1, qoks::testing::clockAt(&now));
  db.registerCamera(4);
  exec(folder / "control_loskett_v1.db", "DROP TABLE ID_4;");
  db.registerCamera(4);  // known: no statement runs, so the table stays away
  EXPECT_TRUE(
      query(folder / "control_loskett_v1.db", "SELECT name FROM sqlite_master WHERE name = 'ID_4'")
          .empty());
  // An insert into a missing table loses that row, says so, and loses nothing else.
  const qoks::Status lost = db.insertData(sample(4, "A1"), {}, now);
  EXPECT_TRUE(lost.is(qoks::Status::Code::ioError));
  EXPECT_EQ(lost.message(), "Error insert data: no such table: ID_4");
  db.registerCamera(5);
  EXPECT_TRUE(db.insertData(sample(5, "A1"), {}, now).ok());
  EXPECT_EQ(query(folder / "control_loskett_v1.db", "SELECT count(*) FROM ID_5"),
            (std::vector<std::string>{"1"}));
}

TEST_F(JournalDbTest, StoresValuesAsTheJournalHasAlwaysHeldThem) {
  struct Case {
    std::string plate;
    std::vector<int32_t> fired;
    float confidence;
    std::string expected;  // number|typeof(number)|confidence|signals
  };
  // Rules 0 and 2 give 1 + 4 = 5; rules 31 and 32 give bits 31 and 0, 2147483648 + 1, which needs
  // more than a signed 32-bit value; rules 33 and 1 share bit 1 and give 2, because the bits are
  // ORed and not added. 0.9f widened to double would print as 0.899999976158142, so the expected
  // 0.9 shows that a short decimal form is stored. The SQL-like plates must arrive unchanged as
  // plain text.
  const std::vector<Case> cases = {
      {"A123BC77", {}, 0.9f, "A123BC77|text|0.9|0"},
      {"A123BC77", {0, 2}, 0.9f, "A123BC77|text|0.9|5"},
      {"A1*2[3]", {31, 32}, 1.0f, "A1*2[3]|text|1.0|2147483649"},
      {"A1", {33, 1}, 0.0000123f, "A1|text|1.23e-05|2"},
      {"A\xC1\xC3"
       "1",
       {3},
       0.5f,
       "A\xD0\x91\xD0\x93"
       "1|text|0.5|8"},
      {"X'); DROP TABLE ID_0; --", {}, 0.25f, "X'); DROP TABLE ID_0; --|text|0.25|0"},
      {"O'Brien\"; SELECT 1;", {}, 0.75f, "O'Brien\"; SELECT 1;|text|0.75|0"},
  };
  JournalDB db(folder.string(), 1, qoks::testing::clockAt(&now));
  db.registerCamera(0);
  // Differs from the clock, which stands at 31 May: creation_datetime below has to come from the
  // arrival time.
  const int64_t at = localSeconds(2024, 5, 7, 9, 3, 5);
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    ResultRecord r = sample(0, c.plate);
    r.confidence = c.confidence;
    std::vector<ControlSignal> fired;
    for (int32_t n : c.fired) fired.push_back(rule(n));
    EXPECT_TRUE(db.insertData(r, fired, at).ok());
    expected.push_back(c.expected);
  }
  EXPECT_EQ(query(folder / "control_loskett_v1.db",
                  "SELECT number, typeof(number), confidence, signals FROM ID_0 ORDER BY ID"),
            expected);
  // typeof shows how SQLite really holds a value: the DATETIME column has numeric affinity, but a
  // text that is not a number stays text in it.
  EXPECT_EQ(query(folder / "control_loskett_v1.db",
                  "SELECT ID, creation_datetime, typeof(creation_datetime), x, y, width, height, "
                  "score, typeof(score), template, zone, objectType, xO, yO, widthO, heightO, "
                  "direction, widthImg, heightImg FROM ID_0 WHERE ID = 1"),
            (std::vector<std::string>{"1|2024-05-07 09:03:05|text|10|20|110|30|0.876543|real|rus|"
                                      "RU|2|1|2|300|200|1|640|480"}));
  // SQLite keeps the creating text without "IF NOT EXISTS" and the final ";".
  EXPECT_EQ(
      query(folder / "control_loskett_v1.db", "SELECT sql FROM sqlite_master WHERE name = 'ID_0'"),
      (std::vector<std::string>{
          "CREATE TABLE ID_0 (ID INTEGER PRIMARY KEY AUTOINCREMENT,creation_datetime DATETIME NOT "
          "NULL,x INTEGER NOT NULL,y INTEGER NOT NULL,width INTEGER NOT NULL,height INTEGER NOT "
          "NULL,confidence FLOAT NOT NULL,score FLOAT NOT NULL,number TEXT,template TEXT,zone "
          "TEXT,objectType INTEGER NOT NULL,xO INTEGER NOT NULL,yO INTEGER NOT NULL,widthO "
          "INTEGER NOT NULL,heightO INTEGER NOT NULL,direction BOOLEAN NOT NULL,widthImg INTEGER "
          "NOT NULL,heightImg INTEGER NOT NULL,signals INTEGER NOT NULL)"}));
}

TEST_F(JournalDbTest, ReadsWindowsAcrossAtMostOneMonthChange) {
  JournalDB db(folder.string(), 2, qoks::testing::clockAt(&now));
  struct Stored {
    int month, day, hour, minute;
    const char* plate;
  };
  const Stored stored[] = {{4, 30, 23, 29, "early"}, {4, 30, 23, 30, "aprEdge"},
                           {4, 30, 23, 45, "april"}, {5, 1, 0, 10, "may"},
                           {5, 1, 0, 30, "mayEdge"}, {5, 1, 0, 31, "late"}};
  for (const Stored& s : stored) {
    now = localSeconds(2024, s.month, s.day, s.hour, s.minute, 0);
    db.registerCamera(2);
    EXPECT_TRUE(db.insertData(sample(2, s.plate), {}, now).ok());
  }
  // The May file got its table at the month switch; camera 9 has a table in no file.
  struct Case {
    std::tm start, end;
    int32_t camera;
    std::vector<std::string> plates;
  };
  // The first window runs from 23:30 to 00:30 and both bounds count: aprEdge and mayEdge belong to
  // it, while early at 23:29 and late at 00:31 do not. Its April rows come before the May rows.
  // The last window, March to May, crosses two month changes and yields nothing although it covers
  // every row.
  const std::vector<Case> cases = {
      {localTm(2024, 4, 30, 23, 30, 0),
       localTm(2024, 5, 1, 0, 30, 0),
       2,
       {"aprEdge", "april", "may", "mayEdge"}},
      {localTm(2024, 4, 1, 0, 0, 0),
       localTm(2024, 4, 30, 23, 59, 59),
       2,
       {"early", "aprEdge", "april"}},
      {localTm(2024, 5, 1, 0, 0, 0), localTm(2024, 5, 2, 0, 0, 0), 2, {"may", "mayEdge", "late"}},
      {localTm(2024, 4, 30, 0, 0, 0), localTm(2024, 5, 2, 0, 0, 0), 9, {}},
      {localTm(2024, 3, 30, 0, 0, 0), localTm(2024, 5, 2, 0, 0, 0), 2, {}},  // two changes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start.tm_mon);
    std::vector<std::string> plates;
    for (const ReportRow& row : db.getData(c.camera, c.start, c.end)) plates.push_back(row.number);
    EXPECT_EQ(plates, c.plates);
  }
  const std::vector<ReportRow> rows =
      db.getData(2, localTm(2024, 5, 1, 0, 10, 0), localTm(2024, 5, 1, 0, 10, 0));
  ASSERT_EQ(rows.size(), 1u);
  const ReportRow& r = rows[0];
  EXPECT_EQ(r.cameraId, -1);
  EXPECT_EQ(r.number, "may");
  EXPECT_EQ(r.templateName, "rus");
  EXPECT_EQ(r.zone, "RU");
  EXPECT_EQ(r.x + r.y + r.width + r.height, 10 + 20 + 110 + 30);
  EXPECT_FLOAT_EQ(r.confidence, 0.9f);
  EXPECT_FLOAT_EQ(r.score, 0.876543f);
  EXPECT_EQ(r.objectType, 2);
  EXPECT_EQ(r.xO + r.yO + r.widthO + r.heightO, 1 + 2 + 300 + 200);
  EXPECT_EQ(r.direction, 1);
  EXPECT_EQ(r.widthImg, 0);
  EXPECT_EQ(r.heightImg, 0);
  EXPECT_EQ(r.dateTime.year, 2024);
  EXPECT_EQ(r.dateTime.month, 5);
  EXPECT_EQ(r.dateTime.day, 1);
  EXPECT_EQ(r.dateTime.hour, 0);
  EXPECT_EQ(r.dateTime.minute, 10);
  EXPECT_EQ(r.dateTime.second, 0);
}

// The limit counts month changes across years. November 2023 to January 2024 is 2 and refused,
// December to January is 1 and accepted. January 2023 to January 2024 is 12, and January 2024 to
// February 2025 is 13; comparing month numbers alone would take them for 0 and 1. A window that
// runs backwards returns nothing.
TEST_F(JournalDbTest, MonthCheckCountsYears) {
  struct Case {
    std::tm start, end;
    bool accepted;
  };
  const Case cases[] = {
      {localTm(2023, 11, 30, 0, 0, 0), localTm(2024, 1, 1, 0, 0, 0), false},
      {localTm(2023, 12, 31, 0, 0, 0), localTm(2024, 1, 1, 0, 0, 0), true},
      {localTm(2023, 1, 1, 0, 0, 0), localTm(2024, 1, 2, 0, 0, 0), false},
      {localTm(2024, 1, 1, 0, 0, 0), localTm(2025, 2, 1, 0, 0, 0), false},
      {localTm(2024, 2, 1, 0, 0, 0), localTm(2024, 1, 31, 0, 0, 0), false},
      {localTm(2024, 1, 1, 0, 0, 0), localTm(2024, 1, 31, 0, 0, 0), true},
  };
  // The single file obeys the same limit, although a window there never needs a second file.
  for (int32_t mode : {1, 2}) {
    JournalDB db(folder.string(), mode, qoks::testing::clockAt(&now));
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << mode << " " << c.start.tm_year << "-" << c.start.tm_mon
                                        << " " << c.end.tm_year << "-" << c.end.tm_mon);
      // One row at each end so that an accepted window returns something.
      std::tm start = c.start;
      std::tm end = c.end;
      for (std::tm t : {start, end}) {
        now = std::mktime(&t);
        db.registerCamera(1);
        EXPECT_TRUE(db.insertData(sample(1, "P"), {}, now).ok());
      }
      // Rows of earlier cases stay in the files, so only emptiness is compared, not a count; a
      // refused window is empty although rows exist at both its ends.
      EXPECT_EQ(!db.getData(1, c.start, c.end).empty(), c.accepted);
    }
  }
}

TEST_F(JournalDbTest, InsertWaitsForAReaderInsteadOfLosingTheRow) {
  JournalDB db(folder.string(), 1, qoks::testing::clockAt(&now));
  db.registerCamera(0);
  EXPECT_TRUE(db.insertData(sample(0, "first"), {}, now).ok());

  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open((folder / "control_loskett_v1.db").c_str(), &reader), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM ID_0;", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_stmt* hold = nullptr;  // a statement in progress keeps the shared lock
  ASSERT_EQ(sqlite3_prepare_v2(reader, "SELECT number FROM ID_0", -1, &hold, nullptr), SQLITE_OK);
  // One step and no more: the statement is then in the middle of its result, which keeps the read
  // transaction open until the statement is finalized and the transaction committed.
  ASSERT_EQ(sqlite3_step(hold), SQLITE_ROW);

  std::atomic<bool> inserted{false};
  std::thread writer([&] {
    const bool stored = db.insertData(sample(0, "second"), {}, now).ok();
    EXPECT_TRUE(stored);
    // Set after a failed insert as well, so the wait below ends and the failure is reported by the
    // expectation above.
    inserted = true;
  });
  // The writer meets the read: it goes past it (the write-ahead log lets it) or waits in the
  // busy handler's sleep; it must not fail. Then the read ends.
  const ::testing::AssertionResult met = qoks::testing::waitUntil(
      [&] { return inserted.load() || qoks::testing::threadsBlockedIn(SYS_clock_nanosleep) > 0; });
  sqlite3_finalize(hold);
  ASSERT_EQ(sqlite3_exec(reader, "COMMIT;", nullptr, nullptr, nullptr), SQLITE_OK);
  writer.join();
  sqlite3_close(reader);
  // The result is kept until the thread has been joined, since returning from the test with a
  // joinable thread would call std::terminate.
  EXPECT_TRUE(met);
  EXPECT_EQ(query(folder / "control_loskett_v1.db", "SELECT number FROM ID_0 ORDER BY ID"),
            (std::vector<std::string>{"first", "second"}));
}

// A full row has 16 texts. The nine from number to direction may be NULL and become empty texts,
// 0, or -1 for objectType. A missing date, a time without its leading zero and seconds, a
// non-numeric x or a row of only three texts makes parseRow return false.
TEST(ParseRowTest, ConvertsStoredTextsOrRefusesTheRow) {
  struct Case {
    std::vector<const char*> values;
    bool ok;
    int32_t objectType, direction;
    std::string number;
  };
  const std::vector<Case> cases = {
      {{"2024-05-07 09:03:05", "1", "2", "3", "4", "0.9", "0.5", "A1", "rus", "RU", "-1", "0", "0",
        "0", "0", "1"},
       true,
       -1,
       1,
       "A1"},
      {{"2024-05-07 09:03:05", "1", "2", "3", "4", "0.9", "0.5", nullptr, nullptr, nullptr, nullptr,
        nullptr, nullptr, nullptr, nullptr, nullptr},
       true,
       -1,
       0,
       ""},
      {{"2024-05-07 9:03", "1", "2", "3", "4", "0.9", "0.5", "A1", "rus", "RU", "-1", "0", "0", "0",
        "0", "1"},
       false,
       0,
       0,
       ""},
      {{"garbage", "1", "2", "3", "4", "0.9", "0.5", "A1", "rus", "RU", "-1", "0", "0", "0", "0",
        "1"},
       false,
       0,
       0,
       ""},
      {{"2024-05-07 09:03:05", "x", "2", "3", "4", "0.9", "0.5", "A1", "rus", "RU", "-1", "0", "0",
        "0", "0", "1"},
       false,
       0,
       0,
       ""},
      {{nullptr, "1", "2", "3", "4", "0.9", "0.5", "A1", "rus", "RU", "-1", "0", "0", "0", "0",
        "1"},
       false,
       0,
       0,
       ""},
      {{"2024-05-07 09:03:05", "1", "2"}, false, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.values[0] != nullptr ? c.values[0] : "NULL");
    ReportRow row;
    ASSERT_EQ(parseRow(c.values, row), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(row.objectType, c.objectType);
    EXPECT_EQ(row.direction, c.direction);
    EXPECT_EQ(row.number, c.number);
    EXPECT_EQ(row.dateTime.hour, 9);
  }
}

}  // namespace
}  // namespace qoks
