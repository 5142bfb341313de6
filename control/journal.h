#pragma once
// The recognition journal: per camera a text journal (one file per day, or per hour) with one
// entry per processed result and, when enabled, a reduced JPEG picture of each result's frame;
// and the retention that deletes journal files and picture folders older than a number of days.
//
// Layout under the journal root (all names from the local time of the result's arrival):
//   stream<id>/recognition_journal_<Y>_<M>_<D>[<h>].txt   ("[<h>]" only with one file per hour)
//   stream<id>/images<Y>_<M>_<D>[<h>]/image_<plate>_<YYYY_MM_DD[hh_mm_ss]>.jpg
// Journal lines are code page 1251 and end with "\r\n".
//
// Thread safety: every member may be called from any thread. Journal lines are written one
// after another under the journal lock; pictures are encoded and written outside it (only their
// folders are made under it); settings are replaced under the same lock and the retention works
// on a copy of them, so it never blocks a write.
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "common/config/camera_config.h"
#include "common/platform/mutex.h"
#include "common/platform/status.h"
#include "control/result_record.h"
#include "control/seconds_clock.h"

namespace qoks {

class RecognitionJournal {
 public:
  // `clock` gives "now" for the retention.
  explicit RecognitionJournal(SecondsClock clock = systemSeconds);

  // Replaces the settings (texts in code page 1251), then runs the retention once.
  // A dataTimeFormat holding fewer than three of the letters "YmdHMS" becomes "Y-m-d H:M:S"
  // with the log line "dateTimeFormat wrong, auto set to Y-m-d H:M:S".
  void setJournalSettings(const std::string& recogLogPath, const std::string& recogFormat,
                          const std::string& dataTimeFormat, bool saveImage, int32_t sizeImage,
                          int32_t divideLogRecog, int32_t timeLife, bool notReturnServSymb);

  // Appends the entry of `result` (camera id, plate, direction are used) to its camera's
  // journal, with a "SIGNALS:" line when `firedSignals` is not empty, and saves the picture
  // when enabled and `image` is not empty. An I/O error when the camera folder, the journal
  // file or the picture folder cannot be made; its message is the log line for it ("Cann't
  // create directory: <folder>", "Cann't create file: <path>"), which the caller writes.
  // writeJournalLine, then savePicture.
  Status writeJournal(const ResultRecord& result, const std::vector<ControlSignal>& firedSignals,
                      const cv::Mat& image, int64_t arrivalSeconds);
  // The entry alone; fails like writeJournal.
  Status writeJournalLine(const ResultRecord& result,
                          const std::vector<ControlSignal>& firedSignals, int64_t arrivalSeconds);
  // The picture alone, when pictures are saved and `image` is not empty: scaled and encoded
  // (at full size the record's shared frameJpeg when it has one); fails like writeJournal when
  // its folders cannot be made.
  Status savePicture(const ResultRecord& result, const cv::Mat& image, int64_t arrivalSeconds);
  // Whether pictures are saved (the current settings).
  bool savesPictures();
  // The file the picture of `result` goes to (the current settings).
  std::string picturePath(const ResultRecord& result, int64_t arrivalSeconds);

  // With timeLife > 0: removeOldFiles on the folder "stream<i>" of every camera id 0..99.
  void cleanJournal();

  // Deletes the journal files and picture folders directly in `folder` whose name date (hour
  // or 0, 00:00, local time) lies strictly before now - days * 86400 s. Other entries stay.
  void removeOldFiles(const std::string& folder, int32_t days);

  // Finds "recognition_journal_" or "images" followed by Y_M_D with an optional "[h]"
  // anywhere in `name`; fills year, month, day, hour (0 when absent), minute and second 0
  // and an unknown daylight-saving flag. False when there is none.
  static bool parseJournalDirDate(const std::string& name, std::tm& time);

  // Removes `path` with everything in it ("Deleted directory: " on standard output).
  static void deleteDirectory(const std::string& path);

  // The arrival time as the journal line shows it (the current dataTimeFormat).
  std::string datetimeText(int64_t seconds);

  // The picture scale of a sizeImage value: 1 -> 0.5, 2 -> 0.25, 3 -> 0.125, 4 -> 0.0625,
  // anything else 1.0.
  static float imageScaleOf(int32_t sizeImage);

 private:
  struct Settings {
    std::string recogLogPath;
    std::string recogFormat = "{datetime} number: {plate}, direction: {direction}";
    std::string dataTimeFormat = "Y-m-d H:M:S";
    bool saveImage = false;
    int32_t sizeImage = 0;
    int32_t divideLogRecog = 0;
    int32_t timeLife = 0;
    float imageScale = 1.0f;
    bool notReturnServSymb = true;
  };
  Settings settingsCopy();
  static std::string picturePathOf(const Settings& s, const ResultRecord& result,
                                   const std::tm& local);

  const SecondsClock clock_;
  Mutex mutex_;  // guards settings_ and the journal files
  Settings settings_ QOKS_GUARDED_BY(mutex_);
  Mutex retentionMutex_;  // one retention run at a time (start-up, reloads and the timer)
};

}  // namespace qoks
