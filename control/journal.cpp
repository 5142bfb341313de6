#include "control/journal.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <system_error>
#include <utility>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "common/text.h"
#include "control/error_line.h"
#include "control/fill_template.h"
#include "control/local_time.h"

namespace qoks {
namespace fs = std::filesystem;

namespace {

constexpr const char* kDefaultDateTimeFormat = "Y-m-d H:M:S";
constexpr int64_t kSecondsPerDay = 86400;
// Camera ids whose folders the retention visits (the manager hands out ids from 0 up and
// never reaches 100).
constexpr int32_t kRetentionCameraCount = 100;
constexpr const char* kLineEnd = "\r\n";

void writeOutLine(const std::string& text) {
  std::string line = text + "\n";
  std::cout.write(line.data(), static_cast<std::streamsize>(line.size()));
  std::cout.flush();
}

std::string cameraFolder(const std::string& root, int32_t cameraId) {
  return root + "/stream" + std::to_string(cameraId);
}

// "2024_5_7", or "2024_5_7[9]" with one file per hour.
std::string dateStamp(const std::tm& t, int32_t divideLogRecog) {
  std::string stamp = std::to_string(t.tm_year + 1900) + "_" + std::to_string(t.tm_mon + 1) + "_" +
                      std::to_string(t.tm_mday);
  if (divideLogRecog == 1) stamp += "[" + std::to_string(t.tm_hour) + "]";
  return stamp;
}

std::string directionWord(int32_t direction) {
  if (direction == 0) return "IN";
  if (direction == 1) return "OUT";
  return "none";
}

// The plate as one file-name piece: the path separators, NUL and the other control bytes
// become "_", so no plate can reach outside the picture folder ("." and ".." cannot form a
// whole name either: the piece always follows "image_").
std::string pictureNamePiece(std::string plate) {
  for (char& c : plate) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F) c = '_';
  }
  return plate;
}

// A folder that exists afterwards: true when it is (or was made) a folder; false when the name
// is taken by something else. Other file-system failures throw.
Status makeFolder(const std::string& folder) {
  const fs::path path = nativePath(folder);
  std::error_code error;
  if (fs::is_directory(path, error)) return {};
  // Not over a file of that name; a parent that is missing or not a folder fails here too.
  if (!fs::exists(path, error) && !error) fs::create_directory(path, error);
  if (fs::is_directory(path, error)) return {};
  return Status::ioError("Cann't create directory: " + folder);
}

// The picture as saved: scaled (products in single precision, truncated; at least one pixel,
// which the encoder needs) with bilinear interpolation, as JPEG with the encoder's default
// parameters. Empty when it cannot be encoded.
std::vector<uchar> encodePicture(const cv::Mat& image, float scale) {
  const int width = std::max(1, static_cast<int>(scale * static_cast<float>(image.cols)));
  const int height = std::max(1, static_cast<int>(scale * static_cast<float>(image.rows)));
  std::vector<uchar> jpeg;
  try {
    // At full size the frame is encoded as it is (a resize to its own size only copies it).
    cv::Mat scaled = image;
    if (width != image.cols || height != image.rows)
      cv::resize(image, scaled, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
    jpeg = encodeJpeg(scaled);
  } catch (const cv::Exception&) {
    jpeg.clear();
  }
  return jpeg;
}

std::string strftimePattern(const std::string& dataTimeFormat) {
  std::string pattern;
  for (char c : dataTimeFormat) {
    switch (c) {
      case 'Y':
        pattern += "%Y";
        break;
      case 'm':
        pattern += "%m";
        break;
      case 'd':
        pattern += "%d";
        break;
      case 'H':
        pattern += "%H";
        break;
      case 'M':
        pattern += "%M";
        break;
      case 'S':
        pattern += "%S";
        break;
      default:
        pattern += c;
    }
  }
  return pattern;
}

}  // namespace

RecognitionJournal::RecognitionJournal(SecondsClock clock) : clock_(std::move(clock)) {}

float RecognitionJournal::imageScaleOf(int32_t sizeImage) {
  switch (sizeImage) {
    case 1:
      return 0.5f;
    case 2:
      return 0.25f;
    case 3:
      return 0.125f;
    case 4:
      return 0.0625f;
    default:
      return 1.0f;
  }
}

void RecognitionJournal::setJournalSettings(const std::string& recogLogPath,
                                            const std::string& recogFormat,
                                            const std::string& dataTimeFormat, bool saveImage,
                                            int32_t sizeImage, int32_t divideLogRecog,
                                            int32_t timeLife, bool notReturnServSymb) {
  Settings settings;
  settings.recogLogPath = recogLogPath;
  settings.recogFormat = recogFormat;
  settings.dataTimeFormat = dataTimeFormat;
  settings.saveImage = saveImage;
  settings.sizeImage = sizeImage;
  settings.divideLogRecog = divideLogRecog;
  settings.timeLife = timeLife;
  settings.imageScale = imageScaleOf(sizeImage);
  settings.notReturnServSymb = notReturnServSymb;

  int letters = 0;
  for (char letter : std::string("YmdHMS")) {
    if (dataTimeFormat.find(letter) != std::string::npos) ++letters;
  }
  if (letters < 3) {
    settings.dataTimeFormat = kDefaultDateTimeFormat;
    writeErrorLine("dateTimeFormat wrong, auto set to Y-m-d H:M:S");
  }
  {
    MutexLock lock(mutex_);
    settings_ = std::move(settings);
  }
  cleanJournal();
}

std::string RecognitionJournal::datetimeText(int64_t seconds) {
  return formatTime(localTimeOf(seconds), strftimePattern(settingsCopy().dataTimeFormat));
}

Status RecognitionJournal::writeJournal(const ResultRecord& result,
                                        const std::vector<ControlSignal>& firedSignals,
                                        const cv::Mat& image, int64_t arrivalSeconds) {
  if (Status written = writeJournalLine(result, firedSignals, arrivalSeconds); !written.ok())
    return written;
  return savePicture(result, image, arrivalSeconds);
}

Status RecognitionJournal::writeJournalLine(const ResultRecord& result,
                                            const std::vector<ControlSignal>& firedSignals,
                                            int64_t arrivalSeconds) {
  MutexLock lock(mutex_);
  const Settings& s = settings_;

  const std::string folder = cameraFolder(s.recogLogPath, result.cameraId);
  if (Status made = makeFolder(folder); !made.ok()) return made;

  const std::tm local = localTimeOf(arrivalSeconds);
  const std::string stamp = dateStamp(local, s.divideLogRecog);
  const std::string journalPath = folder + "/recognition_journal_" + stamp + ".txt";
  std::ofstream file(nativePath(journalPath), std::ios::app | std::ios::binary);
  if (!file.is_open()) return Status::ioError("Cann't create file: " + journalPath);

  const std::string timeText = formatTime(local, strftimePattern(s.dataTimeFormat));
  std::string entry = fillTemplate(
      s.recogFormat,
      {{"datetime", timeText},
       // A plate holding a line break must not forge a second entry.
       {"plate",
        escapeControlBytes(s.notReturnServSymb ? sanitizeFileName(result.number) : result.number)},
       {"direction", directionWord(result.direction)}});
  entry += kLineEnd;
  if (!firedSignals.empty()) {
    entry += "[" + timeText + "] SIGNALS: ";
    for (std::size_t i = 0; i < firedSignals.size(); ++i) {
      if (i > 0) entry += ", ";
      entry += std::to_string(static_cast<int64_t>(firedSignals[i].numSignal) + 1);
    }
    entry += kLineEnd;
  }
  // One write per entry, so an interrupted process leaves whole entries behind.
  file.write(entry.data(), static_cast<std::streamsize>(entry.size()));
  file.close();
  return {};
}

bool RecognitionJournal::savesPictures() {
  MutexLock lock(mutex_);
  return settings_.saveImage;
}

std::string RecognitionJournal::picturePath(const ResultRecord& result, int64_t arrivalSeconds) {
  const Settings s = settingsCopy();
  return picturePathOf(s, result, localTimeOf(arrivalSeconds));
}

std::string RecognitionJournal::picturePathOf(const Settings& s, const ResultRecord& result,
                                              const std::tm& local) {
  return cameraFolder(s.recogLogPath, result.cameraId) + "/images" +
         dateStamp(local, s.divideLogRecog) + "/image_" + pictureNamePiece(result.number) + "_" +
         formatTime(local, "%Y_%m_%d[%H_%M_%S]") + ".jpg";
}

Status RecognitionJournal::savePicture(const ResultRecord& result, const cv::Mat& image,
                                       int64_t arrivalSeconds) {
  // Encoded without any lock, so several results encode at once; a full-size picture is the
  // frame's own JPEG, which the sends that post the frame share.
  const Settings s = settingsCopy();
  if (!s.saveImage || image.empty()) return {};
  std::vector<uchar> scaled;
  const std::vector<uchar>* jpeg = &scaled;
  if (s.imageScale == 1.0f && result.frameJpeg) {
    jpeg = result.frameJpeg->of(image).get();
  } else {
    scaled = encodePicture(image, s.imageScale);
  }

  const std::tm local = localTimeOf(arrivalSeconds);
  const std::string folder = cameraFolder(s.recogLogPath, result.cameraId);
  const std::string pictureFolder = folder + "/images" + dateStamp(local, s.divideLogRecog);
  const std::string pictureFile = picturePathOf(s, result, local);
  {
    // Folders are made one result at a time, like the journal's.
    MutexLock lock(mutex_);
    if (Status made = makeFolder(folder); !made.ok()) return made;
    if (Status made = makeFolder(pictureFolder); !made.ok()) return made;
  }
  // A picture that cannot be encoded or written is not a journal failure.
  if (!jpeg->empty()) {
    std::ofstream picture(nativePath(pictureFile), std::ios::binary | std::ios::trunc);
    picture.write(reinterpret_cast<const char*>(jpeg->data()),
                  static_cast<std::streamsize>(jpeg->size()));
  }
  return {};
}

void RecognitionJournal::cleanJournal() {
  const Settings s = settingsCopy();
  if (s.timeLife <= 0) return;
  MutexLock lock(retentionMutex_);
  for (int32_t id = 0; id < kRetentionCameraCount; ++id) {
    removeOldFiles(cameraFolder(s.recogLogPath, id), s.timeLife);
  }
}

void RecognitionJournal::removeOldFiles(const std::string& folder, int32_t days) {
  const fs::path path = nativePath(folder);
  std::vector<fs::path> entries;
  try {
    if (!fs::exists(path) || !fs::is_directory(path)) return;
    for (const fs::directory_entry& entry : fs::directory_iterator(path)) {
      entries.push_back(entry.path());
    }
  } catch (const fs::filesystem_error& error) {
    writeErrorLine(std::string("Error processing directory: ") + error.what());
    return;
  }

  const int64_t cutOff = clock_() - static_cast<int64_t>(days) * kSecondsPerDay;
  for (const fs::path& entry : entries) {
    std::string name = entry.filename().string();
    if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".txt") == 0)
      name.resize(name.size() - 4);
    std::tm date{};
    if (!parseJournalDirDate(utf8ToCp1251(name), date)) continue;
    const std::optional<int64_t> when = secondsOfLocal(date);
    if (!when || *when >= cutOff) continue;
    const std::string shown = utf8ToCp1251(entry.string());
    try {
      if (fs::is_directory(entry)) {
        deleteDirectory(shown);
      } else {
        fs::remove(entry);
        writeOutLine("Deleted file: " + shown);
      }
    } catch (const fs::filesystem_error& error) {
      writeErrorLine("Error deleting " + shown + ": " + error.what());
    }
  }
}

bool RecognitionJournal::parseJournalDirDate(const std::string& name, std::tm& time) {
  static const std::regex pattern(
      R"((?:recognition_journal_|images)(\d{4})_(\d{1,2})_(\d{1,2})(?:\[(\d{1,2})\])?)",
      std::regex::ECMAScript);
  std::smatch match;
  if (!std::regex_search(name, match, pattern)) return false;
  time = std::tm{};
  time.tm_year = std::stoi(match[1].str()) - 1900;
  time.tm_mon = std::stoi(match[2].str()) - 1;
  time.tm_mday = std::stoi(match[3].str());
  time.tm_hour = match[4].matched ? std::stoi(match[4].str()) : 0;
  time.tm_min = 0;
  time.tm_sec = 0;
  time.tm_isdst = -1;
  return true;
}

void RecognitionJournal::deleteDirectory(const std::string& path) {
  const fs::path native = nativePath(path);
  std::error_code error;
  if (!fs::exists(native, error)) return;
  fs::remove_all(native, error);
  if (error) {
    writeErrorLine("Error deleting directory " + path + ": " + error.message());
    return;
  }
  writeOutLine("Deleted directory: " + path);
}

RecognitionJournal::Settings RecognitionJournal::settingsCopy() {
  MutexLock lock(mutex_);
  return settings_;
}

}  // namespace qoks
