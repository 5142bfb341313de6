/*
 * Stores recognition results in SQLite, one table per camera, in a single file or, when modeDB_ is
 * 2, in one file per month, and reads them back by time window. Writers share one connection under
 * mutex_: loadDB opens or reuses it, createTable prepares a camera's table, and insertData adds a
 * row and marks a checkpoint as due, which checkpoint or closeDB then works off. A camera must be
 * registered before its first insert, since insertData creates tables only when the month changes.
 * Reports go through getData, which opens its own connections and takes no lock.
 */
#include "control/journal_db.h"

#include <sqlite3.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <utility>

#include "control/error_line.h"
#include "control/local_time.h"

namespace qoks {

namespace {

constexpr const char* kFilePrefix = "control_loskett_v1";
// How long a connection waits for a file another connection holds (a report reading while a
// result is stored) before the statement fails; far above any single statement here.
constexpr int kBusyTimeoutMs = 5000;

// The order here must match the order of the bind calls in insertData, because values are bound by
// position. ID is left out, so SQLite assigns it.
constexpr const char* kInsertColumns =
    "(creation_datetime, x, y, width, height, confidence, score, number, template, zone, "
    "objectType, xO, yO, widthO, heightO ,direction, widthImg, heightImg, signals)";
constexpr int kInsertValueCount = 19;

// parseRow picks values by their position in this list, so a change here needs the same change
// there. The picture size and the signals are stored but not read back.
constexpr const char* kSelectColumns =
    "SELECT creation_datetime, x, y, width, height, confidence, score, number, template, zone, "
    "objectType, xO, yO, widthO, heightO, direction ";
constexpr int kSelectColumnCount = 16;

// Opens (and creates) a file for reading and writing with the busy time-out set. On failure
// `message` gets SQLite's text and nothing stays open.
sqlite3* openFile(const std::string& cp1251Path, std::string& message) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(cp1251ToUtf8(cp1251Path).c_str(), &db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // A failed open can still hand back a handle, so the error text is taken from it before it is
  // closed. Closing a null handle does nothing.
  if (rc != SQLITE_OK) {
    message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  return db;
}

// A float as the database has always stored it: its text in the general notation with six
// significant digits, read back as a double (0.9f is stored as 0.9, not 0.899999976).
double storedFloat(float value) {
  char text[32];
  // to_chars writes no terminating zero, so the returned end pointer marks where the text stops
  // for the read back.
  const auto written =
      std::to_chars(text, text + sizeof text, value, std::chars_format::general, 6);
  double out = 0.0;
  std::from_chars(text, written.ptr, out);
  return out;
}

// Parameter indexes start at 1. SQLITE_TRANSIENT makes SQLite copy the text at once, which lets
// callers pass temporaries such as the result of cp1251ToUtf8.
bool bindText(sqlite3_stmt* statement, int index, const std::string& text) {
  return sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()),
                           SQLITE_TRANSIENT) == SQLITE_OK;
}

// The whole text has to be one number that fits T: "12" is accepted for an integer, while "12.5",
// "12 " and an empty text fail.
template <typename T>
bool readNumber(const char* text, T& out) {
  if (text == nullptr) return false;
  const char* end = text + std::strlen(text);
  const auto [ptr, ec] = std::from_chars(text, end, out);
  return ec == std::errc() && ptr == end;
}

// Reads the form timeToString writes. %n is not counted among the six conversions; it gives the
// position reached, so text left over after the seconds is rejected. The day is checked against 31
// whatever the month, and second 60 passes as a leap second. On failure `out` stays untouched.
bool readDateTime(const char* text, DateTime& out) {
  if (text == nullptr) return false;
  int year, month, day, hour, minute, second, length = 0;
  if (std::sscanf(text, "%4d-%2d-%2d %2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second,
                  &length) != 6 ||
      text[length] != '\0') {
    return false;
  }
  if (year < 0 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 ||
      minute < 0 || minute > 59 || second < 0 || second > 60) {
    return false;
  }
  out = DateTime{};
  out.year = static_cast<std::uint16_t>(year);
  out.month = static_cast<std::uint16_t>(month);
  out.day = static_cast<std::uint16_t>(day);
  out.hour = static_cast<std::uint16_t>(hour);
  out.minute = static_cast<std::uint16_t>(minute);
  out.second = static_cast<std::uint16_t>(second);
  return true;
}

}  // namespace

JournalDB::JournalDB(std::string folder, int32_t modeDB, SecondsClock clock)
    : folder_(std::move(folder)), modeDB_(modeDB), clock_(std::move(clock)) {
  MutexLock lock(mutex_);
  monthSuffix_ = modeDB_ == 2 ? timeToString(0, true) : std::string();
  // Creates the file; an insert tries again.
  if (const Status opened = loadDB(fileName(monthSuffix_)); !opened.ok())
    writeErrorLine(opened.message());
}

JournalDB::~JournalDB() {
  MutexLock lock(mutex_);
  closeDB();
}

// The suffix follows the prefix directly: "2024_05" gives "control_loskett_v12024_05.db", and an
// empty suffix gives the single file "control_loskett_v1.db".
std::string JournalDB::fileName(const std::string& monthSuffix) const {
  return folder_ + "/" + kFilePrefix + monthSuffix + ".db";
}

// Zero seconds stands for the current time of clock_, which is how callers ask for the current
// month.
std::string JournalDB::timeToString(int64_t seconds, bool monthOnly) const {
  if (seconds == 0) seconds = clock_();
  return formatTime(localTimeOf(seconds), monthOnly ? "%Y_%m" : "%Y-%m-%d %H:%M:%S");
}

// IF NOT EXISTS lets this run again on a file that already holds the table, keeping its rows.
std::string JournalDB::createTableStatement(int32_t cameraId) {
  return "CREATE TABLE IF NOT EXISTS ID_" + std::to_string(cameraId) +
         " (ID INTEGER PRIMARY KEY AUTOINCREMENT,creation_datetime DATETIME NOT NULL,x INTEGER "
         "NOT NULL,y INTEGER NOT NULL,width INTEGER NOT NULL,height INTEGER NOT NULL,confidence "
         "FLOAT NOT NULL,score FLOAT NOT NULL,number TEXT,template TEXT,zone TEXT,objectType "
         "INTEGER NOT NULL,xO INTEGER NOT NULL,yO INTEGER NOT NULL,widthO INTEGER NOT "
         "NULL,heightO INTEGER NOT NULL,direction BOOLEAN NOT NULL,widthImg INTEGER NOT "
         "NULL,heightImg INTEGER NOT NULL,signals INTEGER NOT NULL);";
}

// The caller holds mutex_. A different path closes the old file first; after a failed open
// connection_ is null and openPath_ empty, so the next call tries again.
Status JournalDB::loadDB(const std::string& path) {
  if (connection_ != nullptr && openPath_ == path) return {};
  closeDB();
  std::string message;
  connection_ = openFile(path, message);
  if (connection_ == nullptr) return Status::ioError("[HBN] loadDB open error " + message);
  openPath_ = path;
  // Write-ahead log with syncs only at checkpoints: a row costs well under a millisecond
  // instead of several syncs, an ended process loses nothing it committed, and readers never
  // block the writer. Where the file system refuses, the file keeps its own journal mode.
  (void)sqlite3_exec(connection_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr,
                     nullptr, nullptr);
  return {};
}

// The caller holds mutex_. Both members are reset, so closing twice is harmless and a later loadDB
// opens the file afresh.
void JournalDB::closeDB() {
  if (connection_ != nullptr) {
    // The month's file is left whole: its log's rows go into it before it is let go.
    if (checkpointDue_) (void)checkpointLocked();
    sqlite3_close(connection_);
  }
  connection_ = nullptr;
  openPath_.clear();
}

bool JournalDB::checkpointLocked() {
  if (connection_ == nullptr) return true;
  int logFrames = 0;
  int copiedFrames = 0;
  // A passive checkpoint copies what it can without waiting for readers or writers. With 10 frames
  // in the log and 7 copied, the result is not whole and checkpointDue_ stays set for a later
  // attempt. SQLITE_BUSY is ordinary contention and is not logged.
  const int rc = sqlite3_wal_checkpoint_v2(connection_, nullptr, SQLITE_CHECKPOINT_PASSIVE,
                                           &logFrames, &copiedFrames);
  // A file the file system keeps in its own journal mode has no log: nothing to move.
  const bool whole = rc == SQLITE_OK && copiedFrames >= logFrames;
  if (rc != SQLITE_OK && rc != SQLITE_BUSY)
    writeErrorLine(std::string("Error checkpoint: ") + sqlite3_errmsg(connection_));
  checkpointDue_ = !whole;
  return whole;
}

void JournalDB::checkpoint() {
  MutexLock lock(mutex_);
  if (checkpointDue_) (void)checkpointLocked();
}

void JournalDB::close() {
  MutexLock lock(mutex_);
  closeDB();
}

// Needs an open connection and mutex_ held. An id already in cameraIds_ returns at once without
// touching the file, so the list must be emptied when the file changes.
bool JournalDB::createTable(int32_t cameraId) {
  for (int32_t id : cameraIds_) {
    if (id == cameraId) return true;
  }
  cameraIds_.push_back(cameraId);
  checkpointDue_ = true;
  char* error = nullptr;
  if (sqlite3_exec(connection_, createTableStatement(cameraId).c_str(), nullptr, nullptr, &error) !=
      SQLITE_OK) {
    writeErrorLine(std::string("Error create table") + (error != nullptr ? error : ""));
    sqlite3_free(error);
    return false;
  }
  return true;
}

void JournalDB::registerCamera(int32_t cameraId) {
  MutexLock lock(mutex_);
  if (const Status opened = loadDB(fileName(monthSuffix_)); !opened.ok()) {
    writeErrorLine(opened.message());
    return;
  }
  (void)createTable(cameraId);  // a failure is logged; the id stays known
}

Status JournalDB::insertData(const ResultRecord& result,
                             const std::vector<ControlSignal>& firedSignals,
                             int64_t arrivalSeconds) {
  MutexLock lock(mutex_);
  if (modeDB_ == 2) {
    const std::string month = timeToString(0, true);
    if (Status opened = loadDB(fileName(month)); !opened.ok()) return opened;
    // The suffix moves on only after the new file has opened, so a failed open leaves the change
    // pending for the next insert. The ids are moved out and the list cleared first, because
    // createTable would otherwise skip every known camera and the new file would have no tables.
    if (month != monthSuffix_) {
      monthSuffix_ = month;
      const std::vector<int32_t> known = std::move(cameraIds_);
      cameraIds_.clear();
      for (int32_t id : known) (void)createTable(id);  // failures are logged
    }
  } else if (Status opened = loadDB(fileName("")); !opened.ok()) {
    return opened;
  }

  // One bit per signal number: signals 1 and 3 give 2 + 8 = 10. The remainder keeps the shift
  // below 32, beyond which it would be undefined, so 33 shares bit 1.
  uint32_t signals = 0;
  for (const ControlSignal& signal : firedSignals) {
    signals |= 1u << (static_cast<uint32_t>(signal.numSignal) % 32u);
  }

  // A table name cannot be a bound parameter, so the integer id is written into the text while all
  // values go through placeholders.
  std::string sql =
      "INSERT INTO ID_" + std::to_string(result.cameraId) + kInsertColumns + "VALUES(";
  for (int i = 0; i < kInsertValueCount; ++i) sql += i == 0 ? "?" : ",?";
  sql += ");";

  sqlite3_stmt* statement = nullptr;
  int rc = sqlite3_prepare_v2(connection_, sql.c_str(), -1, &statement, nullptr);
  if (rc == SQLITE_OK) {
    // ++i advances the placeholder with each bind, and after the first failure the && chain skips
    // the rest, so an incomplete row is never stepped.
    int i = 0;
    bool bound = bindText(statement, ++i, timeToString(arrivalSeconds, false));
    for (int32_t v : {result.x, result.y, result.width, result.height}) {
      bound = bound && sqlite3_bind_int64(statement, ++i, v) == SQLITE_OK;
    }
    for (float v : {result.confidence, result.score}) {
      bound = bound && sqlite3_bind_double(statement, ++i, storedFloat(v)) == SQLITE_OK;
    }
    bound = bound && bindText(statement, ++i, cp1251ToUtf8(result.number));
    bound = bound && bindText(statement, ++i, result.templateName);
    bound = bound && bindText(statement, ++i, result.zone);
    for (int32_t v : {result.objectType, result.xO, result.yO, result.widthO, result.heightO,
                      result.direction, result.widthImg, result.heightImg}) {
      bound = bound && sqlite3_bind_int64(statement, ++i, v) == SQLITE_OK;
    }
    bound = bound && sqlite3_bind_int64(statement, ++i, signals) == SQLITE_OK;
    rc = bound ? sqlite3_step(statement) : SQLITE_MISUSE;
  }
  Status stored;
  // An insert returns no rows, so success is SQLITE_DONE from a single step. The error text is
  // read before the statement is finalized, which may change it; finalizing a null statement after
  // a failed prepare does nothing.
  if (rc != SQLITE_DONE) {
    stored = Status::ioError(std::string("Error insert data: ") + sqlite3_errmsg(connection_));
  } else {
    checkpointDue_ = true;
  }
  sqlite3_finalize(statement);
  return stored;
}

std::vector<ReportRow> JournalDB::getData(int32_t cameraId, std::tm start, std::tm end) {
  const std::optional<int64_t> startSeconds = secondsOfLocal(start);
  const std::optional<int64_t> endSeconds = secondsOfLocal(end);
  if (!startSeconds || !endSeconds) {
    writeErrorLine("[getData] Error: Invalid time format");
    return {};
  }
  // Months apart, years counted: the window may cross at most one month change.
  const int months = (end.tm_year * 12 + end.tm_mon) - (start.tm_year * 12 + start.tm_mon);
  // December 2023 to January 2024 is (124 * 12 + 0) - (123 * 12 + 11) = 1 and passes. A negative
  // difference means the end lies in an earlier month than the start.
  if (months > 1 || months < 0) {
    writeErrorLine("[getData] Error: The difference in months is greater then 1");
    return {};
  }

  std::vector<std::string> files;
  if (modeDB_ == 2) {
    files.push_back(fileName(timeToString(*startSeconds, true)));
    const std::string last = fileName(timeToString(*endSeconds, true));
    // A window within one month must list its file once, or its rows would be returned twice.
    if (last != files.front()) files.push_back(last);
  } else {
    files.push_back(fileName(""));
  }

  // All files are opened before any is queried, so if one cannot be opened the report is empty
  // rather than missing a month.
  std::vector<sqlite3*> connections;
  for (const std::string& path : files) {
    std::string message;
    sqlite3* db = openFile(path, message);
    if (db == nullptr) {
      writeErrorLine("[getData] loadDB " + path + " open error " + message);
      for (sqlite3* open : connections) sqlite3_close(open);
      return {};
    }
    connections.push_back(db);
  }

  // Both ends of the window are included. Sorting happens within each file, and the files are
  // visited with the earlier month first.
  const std::string sql = std::string(kSelectColumns) + "FROM ID_" + std::to_string(cameraId) +
                          " WHERE datetime(creation_datetime) BETWEEN datetime(?) AND "
                          "datetime(?) ORDER BY datetime(creation_datetime);";
  const std::string from = timeToString(*startSeconds, false);
  const std::string to = timeToString(*endSeconds, false);
  std::vector<ReportRow> rows;
  for (sqlite3* db : connections) {
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
    if (rc == SQLITE_OK) {
      rc = bindText(statement, 1, from) && bindText(statement, 2, to) ? SQLITE_OK : SQLITE_MISUSE;
    }
    // Rows are gathered per file so that an error midway drops that file's rows only; those of the
    // other file are kept.
    std::vector<ReportRow> fileRows;
    while (rc == SQLITE_OK || rc == SQLITE_ROW) {
      rc = sqlite3_step(statement);
      if (rc != SQLITE_ROW) break;
      std::vector<const char*> values(kSelectColumnCount);
      for (int c = 0; c < kSelectColumnCount; ++c) {
        // These pointers last only until the next step or finalize, so parseRow has to copy the
        // texts before the loop goes on.
        values[c] = reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
      }
      ReportRow row;
      if (parseRow(values, row)) {
        fileRows.push_back(std::move(row));
      } else {
        writeErrorLine("Skipped a journal row that does not read back: " +
                       std::string(values[0] != nullptr ? values[0] : "NULL"));
      }
    }
    if (rc != SQLITE_DONE) {
      writeErrorLine(std::string("Error selecting data: ") + sqlite3_errmsg(db));
      fileRows.clear();
    }
    // The statement goes before its connection, since sqlite3_close refuses to close while a
    // statement is still open.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    for (ReportRow& row : fileRows) rows.push_back(std::move(row));
  }
  return rows;
}

// Time, position, size, confidence and score must be present and readable. A NULL text becomes
// empty, and a NULL in the later numbers takes its default, -1 for objectType and 0 for the rest,
// but unreadable text there still fails. On false `row` may be partly filled.
bool parseRow(const std::vector<const char*>& values, ReportRow& row) {
  if (values.size() < static_cast<std::size_t>(kSelectColumnCount)) return false;
  row = ReportRow{};
  auto text = [](const char* value) {
    return value != nullptr ? std::string(value) : std::string();
  };
  auto orDefault = [](const char* value, int32_t& out, int32_t fallback) {
    if (value == nullptr) {
      out = fallback;
      return true;
    }
    return readNumber(value, out);
  };
  if (!readDateTime(values[0], row.dateTime) || !readNumber(values[1], row.x) ||
      !readNumber(values[2], row.y) || !readNumber(values[3], row.width) ||
      !readNumber(values[4], row.height) || !readNumber(values[5], row.confidence) ||
      !readNumber(values[6], row.score)) {
    return false;
  }
  row.number = text(values[7]);
  row.templateName = text(values[8]);
  row.zone = text(values[9]);
  return orDefault(values[10], row.objectType, -1) && orDefault(values[11], row.xO, 0) &&
         orDefault(values[12], row.yO, 0) && orDefault(values[13], row.widthO, 0) &&
         orDefault(values[14], row.heightO, 0) && orDefault(values[15], row.direction, 0);
}

}  // namespace qoks
