#pragma once
// CSV reports of the vehicles a camera saw, built from the journal database: the rows of one
// plate text are grouped into sightings, overlapping sightings of near-equal plates merged or
// dropped, short sightings filtered out, and each remaining sighting written as one line
//   <plate>,<zone>,"<first time>","<last time>",
// under the header "num,country,timeStart,timeEnd" (lines end with "\r\n"; a value holding a
// comma, a quote or a line break is quoted). Daily reports at a set time of day, user reports
// over a set period on request; and the server's 10-second loop that triggers them and the
// hourly journal retention.
#include <chrono>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/log_buffer.h"
#include "common/platform/mutex.h"
#include "common/platform/status.h"
#include "common/text.h"
#include "control/journal.h"
#include "control/journal_db.h"
#include "control/seconds_clock.h"

namespace qoks {

// The report settings of one camera (from its ControlReport section).
struct ReportSettings {
  bool dailyReport = false;
  int32_t timeDailyReport = 0;  // seconds after midnight: h * 3600 + m * 60 + s
  int32_t cameraId = 0;
  int32_t timeMinStop = 0;               // seconds
  int32_t timeMinBetweenSimilarCar = 0;  // minutes
  DateTime timeReportStart;
  DateTime timeReportEnd;
  bool notDelMoveGroup = false;
  float notDelMoveGroupQualThresh = 0.7f;
};

// The rows of one plate text, oldest first: the first row is the start, the last the end;
// plate, template and zone are those of the first row.
struct Sighting {
  std::vector<ReportRow> rows;
};

// Byte Levenshtein distance with unit costs.
unsigned editDistance(const std::string& a, const std::string& b);

// Splits rows (in time order) into sightings per exact plate text: a row joins its plate's open
// sighting when it comes at most timeMinBetweenSimilarCar minutes after that sighting's last
// row, else the open sighting is emitted and restarted. Open sightings of a single row left at
// the end are dropped. Sorted by first-row time.
std::vector<Sighting> groupSightings(const std::vector<ReportRow>& rows,
                                     int32_t timeMinBetweenSimilarCar);

// Overlapping or touching sightings: plates more than 2 edits apart -> the smaller one is
// dropped; else a templated sighting holding more than 65 % of the rows of an untemplated one
// replaces it over the union of both spans; else the smaller one widens the larger one's span.
// Larger sightings first; each one meets the others in start order, its span growing as they
// merge. Sorted by first-row time. O(n log n) in the sightings.
std::vector<Sighting> mergeSightings(std::vector<Sighting> list);

// The short-sighting filter of a report (sightings in time order).
std::vector<Sighting> filterSightings(std::vector<Sighting> list, int32_t timeMinStop,
                                      bool notDelMoveGroup, float notDelMoveGroupQualThresh);

// The report lines of sightings, header first, each ended by "\r\n".
std::string reportCsv(const std::vector<Sighting>& sightings);

// Writes and names the reports of one camera from `db`.
class ReportWriter {
 public:
  explicit ReportWriter(JournalDB* db) : db_(db) {}

  // getData -> groupSightings -> mergeSightings -> filterSightings.
  std::vector<Sighting> collectReportRows(int32_t cameraId, const std::tm& start,
                                          const std::tm& end, int32_t timeMinBetweenSimilarCar,
                                          int32_t timeMinStop, bool notDelMoveGroup,
                                          float notDelMoveGroupQualThresh);

  // The report of yesterday (window: the day before yesterday 23:30:00 to today 00:30:00,
  // sightings lying wholly on either end day left out), "reportStream_<id>_daily_<Y-m-d>.csv"
  // in `reportsPath` (made when missing). `now` is the local time of the tick. An I/O error
  // when the folder or the file cannot be made (also logged as "Cann't create ...").
  Status writeDailyReport(int32_t cameraId, const std::string& reportsPath,
                          int32_t timeMinBetweenSimilarCar, int32_t timeMinStop,
                          bool notDelMoveGroup, float notDelMoveGroupQualThresh,
                          const std::tm& now);

  // The report of the period timeReportStart..timeReportEnd of `settings`,
  // "reportStream_<id>_user_<start>_<end>.csv" with times as "%Y-%m-%dT%H-%M-%S"; fails like
  // writeDailyReport.
  Status writeUserReport(int32_t cameraId, const std::string& reportsPath,
                         const ReportSettings& settings);

  // Called with the camera id after a report is built and before it is written; tests hold
  // a report there to show what it keeps locked meanwhile.
  std::function<void(int32_t cameraId)> beforeWrite;

 private:
  JournalDB* const db_;
};

// What the report loop reads from the server. The tables belong to the server; the loop copies
// what a report needs while it holds *cameraConfigMutex (for a user report, at the moment the
// request is served) and builds and writes the reports without it, so results and reloads
// never wait for a report.
struct ReportTimerContext {
  Mutex* cameraConfigMutex = nullptr;
  const std::vector<ReportSettings>* reportSettings = nullptr;  // guarded by *cameraConfigMutex
  const std::map<int32_t, int32_t>* cameraIndexById = nullptr;  // guarded by *cameraConfigMutex
  int32_t modeDB = 0;                                           // the server's copy, never reloaded
  // reportsPath of the server's current MainConfig copy; called while *cameraConfigMutex is
  // held, so it must not take that lock.
  std::function<std::string()> reportsPath;
  // See ReportWriter::beforeWrite (empty in the server).
  std::function<void(int32_t cameraId)> beforeWrite;
  RecognitionJournal* journal = nullptr;
  JournalDB* db = nullptr;   // null when modeDB is 0
  LogBuffer* log = nullptr;  // may be null (no levelled lines)
  SecondsClock clock = systemSeconds;
};

// The server's 10-second loop: daily reports when their time of day falls in (previous tick,
// current tick], the requested user reports (each request for its own camera, at once), and the
// journal retention once around each full hour (previous minute above 40, current below 20).
class ReportTimer {
 public:
  explicit ReportTimer(ReportTimerContext context);

  // The loop body: runs until stop(); sleeps without any lock between ticks. A user report
  // asked for with awaitUserReport is served at once, between ticks.
  void threadTimer();
  // Ends threadTimer at its next wake (at once when it sleeps).
  void stop();

  // One tick with the local times of the previous and the current tick.
  void runTick(const std::tm& previous, const std::tm& current);

  // Asks the loop for the user report of `cameraId` and waits up to `wait` until it is served;
  // requests made at once are all served, each for its own camera and against the tables as
  // they stand when it is served (a camera or a period a reload brought just before counts).
  // The outcome of the report: ok when it was written, or when there is no database to write
  // it from; notFound ("camera <id> is not configured") for a camera the tables do not hold;
  // timedOut when it was not served in time (it is still written later, a failure then only
  // logged).
  Status awaitUserReport(int32_t cameraId, std::chrono::milliseconds wait);
  // Requests not yet served.
  std::size_t userReportsWaiting();

  // The pause between ticks.
  static constexpr int kTickMs = 10000;

 private:
  // The report settings and the reports folder as they were when the copy was taken.
  struct TablesCopy {
    std::vector<ReportSettings> settings;
    std::string reportsPath;
  };
  TablesCopy copyTables();
  // One user report asked for; its requester waits for `served`.
  struct UserReportRequest {
    int32_t cameraId = 0;
    bool served = false;
    Status outcome;
  };
  // Every requested user report, in the order asked; each outcome goes to its own requester.
  void serveUserReports();
  // The user report of `cameraId` written as the tables stand now.
  Status writeUserReport(int32_t cameraId);

  ReportTimerContext context_;
  ReportWriter writer_;
  Mutex stopMutex_;  // guards stopped_ and the user report requests
  CondVar stopSignal_{&stopMutex_};
  CondVar userReportServed_{&stopMutex_};
  bool stopped_ QOKS_GUARDED_BY(stopMutex_) = false;
  std::deque<std::shared_ptr<UserReportRequest>> userReports_ QOKS_GUARDED_BY(stopMutex_);
};

}  // namespace qoks
