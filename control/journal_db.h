#pragma once
// The journal database: every journalled result as a row of an SQLite 3 file in the journal
// root, one table "ID_<camera id>" per camera; with modeDB 2 one file per calendar month
// ("control_loskett_v1<YYYY_MM>.db"), with any other non-zero modeDB one file
// ("control_loskett_v1.db"). Registration and inserts share one connection that stays open on
// the current file (write-ahead log, so a process that ends at any moment leaves a sound file
// and readers never block it); reports read on connections of their own. The rows in the log
// are moved into the file itself by checkpoint() (the server calls it every second while rows
// come) and by close() (at the stop), so the file alone holds every row: it can be copied or
// archived without its "-wal" companion. Every connection
// waits for a busy file instead of failing. Every value reaches SQLite as a bound parameter.
//
// Thread safety: every member may be called from any thread; registration and inserts are
// serialised by the database lock, reads (getData) use connections of their own.
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "common/config/camera_config.h"
#include "common/platform/mutex.h"
#include "common/platform/status.h"
#include "common/text.h"
#include "control/result_record.h"
#include "control/seconds_clock.h"

struct sqlite3;

namespace qoks {

// One stored result read back for a report.
struct ReportRow {
  int32_t cameraId = -1;  // always -1 in rows read back
  std::string number;     // UTF-8 as stored
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  std::string templateName;
  std::string zone;
  float confidence = 0.0f;
  float score = 0.0f;
  int32_t objectType = -1;  // -1 for NULL
  int32_t xO = 0;
  int32_t yO = 0;
  int32_t widthO = 0;
  int32_t heightO = 0;
  int32_t direction = 0;
  int32_t widthImg = 0;   // not read back: 0
  int32_t heightImg = 0;  // not read back: 0
  DateTime dateTime;      // creation_datetime: year, month, day, hour, minute, second
};

class JournalDB {
 public:
  // `folder` is the journal root (code page 1251); `clock` picks the month file of inserts.
  // Creates the current file when it is missing.
  JournalDB(std::string folder, int32_t modeDB, SecondsClock clock = systemSeconds);
  ~JournalDB();
  JournalDB(const JournalDB&) = delete;
  JournalDB& operator=(const JournalDB&) = delete;

  // Makes sure the camera's table exists in the current file (nothing runs when this object
  // already created it there).
  void registerCamera(int32_t cameraId);

  // Stores one row for `result` (plate as UTF-8, markup kept; signals = OR of bit
  // numSignal % 32 of each fired rule) in the file of the clock's month. An I/O error when the
  // file cannot be opened ("[HBN] loadDB open error ...") or the row not stored ("Error insert
  // data: ..."); its message is the log line, which the caller writes.
  Status insertData(const ResultRecord& result, const std::vector<ControlSignal>& firedSignals,
                    int64_t arrivalSeconds);

  // Moves every row committed since the last checkpoint from the write-ahead log into the
  // file. Nothing runs when no row or table came since. A checkpoint that a reader holds back
  // stays due and is tried again by the next call.
  void checkpoint();
  // Checkpoints and closes the connection (an insert afterwards opens it again).
  void close();

  // The camera's rows with start <= creation_datetime <= end (local times; tm_isdst -1 lets
  // the conversion decide), oldest first per file, the start month's file first. Empty (with
  // a log line) when a time cannot be converted or the window spans more than one month
  // change.
  std::vector<ReportRow> getData(int32_t cameraId, std::tm start, std::tm end);

  // Local time of `seconds` (0: now from the clock) as "%Y_%m" (monthOnly) or
  // "%Y-%m-%d %H:%M:%S".
  std::string timeToString(int64_t seconds, bool monthOnly) const;

  // The file of a month suffix ("" for the single file), as a file-system path text.
  std::string fileName(const std::string& monthSuffix) const;

  int32_t modeDB() const { return modeDB_; }

  // The creating statement of a camera's table.
  static std::string createTableStatement(int32_t cameraId);

 private:
  // The connection member on `path` (code page 1251), kept when it is already open there.
  // An I/O error "[HBN] loadDB open error ..." when the file cannot be opened.
  Status loadDB(const std::string& path) QOKS_REQUIRES(mutex_);
  // On the open connection; the id is remembered first, so a failed creation is not retried.
  bool createTable(int32_t cameraId) QOKS_REQUIRES(mutex_);
  void closeDB() QOKS_REQUIRES(mutex_);
  // The log's rows into the file; false when a reader held part of it back.
  bool checkpointLocked() QOKS_REQUIRES(mutex_);

  const std::string folder_;
  const int32_t modeDB_;
  const SecondsClock clock_;
  Mutex mutex_;  // guards the connection, monthSuffix_ and cameraIds_
  sqlite3* connection_ QOKS_GUARDED_BY(mutex_) = nullptr;
  std::string openPath_ QOKS_GUARDED_BY(mutex_);  // the file connection_ is open on
  std::string monthSuffix_ QOKS_GUARDED_BY(mutex_);
  std::vector<int32_t> cameraIds_ QOKS_GUARDED_BY(mutex_);
  // Rows or tables were written since the last complete checkpoint.
  bool checkpointDue_ QOKS_GUARDED_BY(mutex_) = false;
};

// One row of a report query (the texts of the columns creation_datetime .. direction in query
// order, nullptr for NULL) as a ReportRow. False when a stored value cannot be converted back
// (the caller then leaves the row out).
bool parseRow(const std::vector<const char*>& values, ReportRow& row);

}  // namespace qoks
