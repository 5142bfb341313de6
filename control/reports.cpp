#include "control/reports.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <unordered_map>
#include <utility>

#include "control/error_line.h"
#include "control/local_time.h"

namespace qoks {

namespace {

constexpr int64_t kSecondsPerDay = 86400;
// Merge: a templated sighting replaces an untemplated one when the counts differ by less
// than this share of the larger one's rows.
constexpr double kReplaceCountShare = 0.35;
// Merge: plates more than this many edits apart are different vehicles.
constexpr unsigned kMergeMaxEdits = 2;
// Filter: neighbours closer than this share of timeMinStop make a short sighting a stray read
// of the same vehicle, unless their plates are at least kFilterDistinctEdits apart.
constexpr double kFilterNeighbourShare = 0.25;
constexpr unsigned kFilterDistinctEdits = 3;
constexpr const char* kTemplateNone = "none";
constexpr const char* kCsvHeader = "num,country,timeStart,timeEnd";
constexpr const char* kLineEnd = "\r\n";

const std::string& timeConversionError() {
  static const std::string text = utf8ToCp1251("Ошибка преобразования времени");
  return text;
}

int64_t rowTime(const ReportRow& row) { return secondsOfDateTime(row.dateTime).value_or(0); }
int64_t firstTime(const Sighting& s) { return rowTime(s.rows.front()); }
int64_t lastTime(const Sighting& s) { return rowTime(s.rows.back()); }
const std::string& plateOf(const Sighting& s) { return s.rows.front().number; }

void sortByStart(std::vector<Sighting>& list) {
  std::vector<std::pair<int64_t, std::size_t>> keys;
  keys.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) keys.emplace_back(firstTime(list[i]), i);
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Sighting> sorted;
  sorted.reserve(list.size());
  for (const auto& key : keys) sorted.push_back(std::move(list[key.second]));
  list = std::move(sorted);
}

// The plate moved: the plate rectangles of the first and last rows do not intersect.
bool plateMoved(const Sighting& s) {
  const ReportRow& a = s.rows.front();
  const ReportRow& b = s.rows.back();
  const int64_t overlapWidth = std::min<int64_t>(int64_t{a.x} + a.width, int64_t{b.x} + b.width) -
                               std::max<int64_t>(a.x, b.x);
  const int64_t overlapHeight =
      std::min<int64_t>(int64_t{a.y} + a.height, int64_t{b.y} + b.height) -
      std::max<int64_t>(a.y, b.y);
  return overlapWidth <= 0 || overlapHeight <= 0;
}

float meanConfidence(const Sighting& s) {
  float sum = 0.0f;
  for (const ReportRow& row : s.rows) sum += row.confidence;
  return sum / static_cast<float>(s.rows.size());
}

// A CSV value: quoted (quotes doubled) only when it holds a comma, a quote or a line break.
std::string csvValue(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

bool writeReportFile(const std::string& path, const std::vector<Sighting>& sightings) {
  std::ofstream file(nativePath(path), std::ios::binary | std::ios::trunc);
  if (!file.is_open()) {
    writeErrorLine("Cann't create file: " + path);
    return false;
  }
  const std::string text = reportCsv(sightings);
  file.write(text.data(), static_cast<std::streamsize>(text.size()));
  return true;
}

int32_t timeOfDay(const std::tm& t) { return t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec; }

}  // namespace

unsigned editDistance(const std::string& a, const std::string& b) {
  const std::string& shorter = a.size() <= b.size() ? a : b;
  const std::string& longer = a.size() <= b.size() ? b : a;
  std::vector<unsigned> row(shorter.size() + 1);
  for (std::size_t j = 0; j < row.size(); ++j) row[j] = static_cast<unsigned>(j);
  for (std::size_t i = 1; i <= longer.size(); ++i) {
    unsigned diagonal = row[0];
    row[0] = static_cast<unsigned>(i);
    for (std::size_t j = 1; j <= shorter.size(); ++j) {
      const unsigned above = row[j];
      const unsigned substitution = diagonal + (longer[i - 1] == shorter[j - 1] ? 0u : 1u);
      row[j] = std::min({above + 1, row[j - 1] + 1, substitution});
      diagonal = above;
    }
  }
  return row[shorter.size()];
}

std::vector<Sighting> groupSightings(const std::vector<ReportRow>& rows,
                                     int32_t timeMinBetweenSimilarCar) {
  std::vector<Sighting> out;
  std::vector<Sighting> open;  // in order of first appearance
  std::unordered_map<std::string, std::size_t> openByPlate;
  for (const ReportRow& row : rows) {
    const auto found = openByPlate.find(row.number);
    if (found == openByPlate.end()) {
      openByPlate.emplace(row.number, open.size());
      open.push_back(Sighting{{row}});
      continue;
    }
    Sighting& sighting = open[found->second];
    const double minutes = static_cast<double>(rowTime(row) - lastTime(sighting)) / 60.0;
    if (timeMinBetweenSimilarCar >= minutes) {
      sighting.rows.push_back(row);
    } else {
      out.push_back(sighting);
      sighting.rows.assign(1, row);
    }
  }
  for (Sighting& sighting : open) {
    if (sighting.rows.size() >= 2) out.push_back(std::move(sighting));
  }
  sortByStart(out);
  return out;
}

std::vector<Sighting> mergeSightings(std::vector<Sighting> list) {
  std::vector<std::pair<std::size_t, std::size_t>> order;  // (row count, position)
  for (std::size_t i = 0; i < list.size(); ++i) order.emplace_back(list[i].rows.size(), i);
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a > b; });

  std::vector<bool> consumed(list.size(), false);
  std::vector<Sighting> out;
  for (const auto& [count, p] : order) {
    if (consumed[p]) continue;
    Sighting& P = list[p];
    const std::string plate = sanitizeFileName(plateOf(P));
    for (std::size_t q = 0; q < list.size(); ++q) {
      if (q == p || consumed[q]) continue;
      Sighting& Q = list[q];
      const int64_t pFirst = firstTime(P), pLast = lastTime(P);
      const int64_t qFirst = firstTime(Q), qLast = lastTime(Q);
      if (qLast < pFirst || qFirst > pLast) continue;
      consumed[q] = true;
      if (editDistance(plate, sanitizeFileName(plateOf(Q))) > kMergeMaxEdits) continue;  // dropped
      // Unsigned on purpose: a Q with more rows than P never replaces it.
      const std::size_t difference = P.rows.size() - Q.rows.size();
      if (static_cast<double>(difference) <
              kReplaceCountShare * static_cast<double>(P.rows.size()) &&
          Q.rows.front().templateName != kTemplateNone &&
          P.rows.front().templateName == kTemplateNone) {
        if (pFirst < qFirst) Q.rows.front().dateTime = P.rows.front().dateTime;
        if (qLast < pLast) Q.rows.back().dateTime = P.rows.back().dateTime;
        P.rows = Q.rows;
      } else {
        if (qFirst < pFirst) P.rows.front().dateTime = Q.rows.front().dateTime;
        if (pLast < qLast) P.rows.back().dateTime = Q.rows.back().dateTime;
      }
    }
    consumed[p] = true;
    out.push_back(std::move(P));
  }
  sortByStart(out);
  return out;
}

std::vector<Sighting> filterSightings(std::vector<Sighting> list, int32_t timeMinStop,
                                      bool notDelMoveGroup, float notDelMoveGroupQualThresh) {
  const double neighbourGap = kFilterNeighbourShare * timeMinStop;
  std::size_t i = 0;
  while (i < list.size()) {
    const Sighting& s = list[i];
    if (lastTime(s) - firstTime(s) >= timeMinStop) {
      ++i;
      continue;
    }
    bool keep = notDelMoveGroup && plateMoved(s);
    if (keep && i > 0) {
      const Sighting& previous = list[i - 1];
      keep = static_cast<double>(firstTime(s) - lastTime(previous)) > neighbourGap ||
             editDistance(plateOf(previous), plateOf(s)) >= kFilterDistinctEdits;
    }
    if (keep && i + 1 < list.size()) {
      const Sighting& next = list[i + 1];
      keep = static_cast<double>(firstTime(next) - lastTime(s)) > neighbourGap ||
             editDistance(plateOf(next), plateOf(s)) >= kFilterDistinctEdits;
    }
    keep = keep && meanConfidence(s) > notDelMoveGroupQualThresh;
    if (keep) {
      ++i;
    } else {
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  return list;
}

std::string reportCsv(const std::vector<Sighting>& sightings) {
  std::string text = std::string(kCsvHeader) + kLineEnd;
  for (const Sighting& s : sightings) {
    const ReportRow& first = s.rows.front();
    text += csvValue(first.number) + "," + csvValue(first.zone) + ",\"" +
            dateToText(first.dateTime, 0) + "\",\"" + dateToText(s.rows.back().dateTime, 0) +
            "\"," + kLineEnd;
  }
  return text;
}

std::vector<Sighting> ReportWriter::collectReportRows(int32_t cameraId, const std::tm& start,
                                                      const std::tm& end,
                                                      int32_t timeMinBetweenSimilarCar,
                                                      int32_t timeMinStop, bool notDelMoveGroup,
                                                      float notDelMoveGroupQualThresh) {
  if (db_ == nullptr) return {};
  const std::vector<ReportRow> rows = db_->getData(cameraId, start, end);
  return filterSightings(mergeSightings(groupSightings(rows, timeMinBetweenSimilarCar)),
                         timeMinStop, notDelMoveGroup, notDelMoveGroupQualThresh);
}

bool ReportWriter::writeDailyReport(int32_t cameraId, const std::string& reportsPath,
                                    int32_t timeMinBetweenSimilarCar, int32_t timeMinStop,
                                    bool notDelMoveGroup, float notDelMoveGroupQualThresh,
                                    const std::tm& now) {
  std::tm start = now;
  start.tm_hour = 23;
  start.tm_min = 30;
  start.tm_sec = 0;
  start.tm_isdst = -1;
  if (std::tm shifted = start; const auto seconds = secondsOfLocal(shifted)) {
    start = localTimeOf(*seconds - 2 * kSecondsPerDay);
  } else {
    writeErrorLine(timeConversionError());
  }
  std::tm end = now;
  end.tm_hour = 0;
  end.tm_min = 30;
  end.tm_sec = 0;
  end.tm_isdst = -1;
  std::tm yesterday = now;
  if (std::tm copy = now; const auto seconds = secondsOfLocal(copy)) {
    yesterday = localTimeOf(*seconds - kSecondsPerDay);
  } else {
    writeErrorLine(timeConversionError());
  }

  std::vector<Sighting> sightings =
      collectReportRows(cameraId, start, end, timeMinBetweenSimilarCar, timeMinStop,
                        notDelMoveGroup, notDelMoveGroupQualThresh);
  const auto onlyOnDay = [](const Sighting& s, int day) {
    return s.rows.front().dateTime.day == day && s.rows.back().dateTime.day == day;
  };
  std::erase_if(sightings, [&](const Sighting& s) {
    return onlyOnDay(s, start.tm_mday) || onlyOnDay(s, end.tm_mday);
  });

  (void)writeReportFile(reportsPath + "/reportStream_" + std::to_string(cameraId) + "_daily_" +
                            formatTime(yesterday, "%Y-%m-%d") + ".csv",
                        sightings);  // a failure is logged
  return true;
}

bool ReportWriter::writeUserReport(int32_t cameraId, const std::string& reportsPath,
                                   const ReportSettings& settings) {
  const std::tm start = tmOfDateTime(settings.timeReportStart);
  const std::tm end = tmOfDateTime(settings.timeReportEnd);
  const std::vector<Sighting> sightings = collectReportRows(
      cameraId, start, end, settings.timeMinBetweenSimilarCar, settings.timeMinStop,
      settings.notDelMoveGroup, settings.notDelMoveGroupQualThresh);
  (void)writeReportFile(reportsPath + "/reportStream_" + std::to_string(cameraId) + "_user_" +
                            formatTime(start, "%Y-%m-%dT%H-%M-%S") + "_" +
                            formatTime(end, "%Y-%m-%dT%H-%M-%S") + ".csv",
                        sightings);  // a failure is logged
  return true;
}

ReportTimer::ReportTimer(ReportTimerContext context)
    : context_(std::move(context)), writer_(context_.db) {}

void ReportTimer::threadTimer() {
  if (context_.log != nullptr) context_.log->writeLog(kLogTrace, "threadTimer");
  std::tm current = localTimeOf(context_.clock());
  while (true) {
    {
      MutexLock lock(stopMutex_);
      const auto wake = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTickMs);
      while (!stopped_) {
        const auto left = wake - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) break;
        (void)stopSignal_.waitFor(left);  // woken early by stop() or spuriously: checked above
      }
      if (stopped_) return;
    }
    const std::tm previous = current;
    current = localTimeOf(context_.clock());
    runTick(previous, current);
  }
}

void ReportTimer::stop() {
  MutexLock lock(stopMutex_);
  stopped_ = true;
  stopSignal_.signalAll();
}

void ReportTimer::runTick(const std::tm& previous, const std::tm& current) {
  MutexLock lock(*context_.cameraConfigMutex);
  const std::vector<ReportSettings>& settings = *context_.reportSettings;
  const std::string reportsPath = context_.reportsPath ? context_.reportsPath() : std::string();
  const int32_t p = timeOfDay(previous);
  const int32_t c = timeOfDay(current);
  for (const ReportSettings& entry : settings) {
    const int32_t t = entry.timeDailyReport;
    if (entry.dailyReport && p < t && t <= c && context_.modeDB != 0) {
      if (context_.log != nullptr) context_.log->writeLog(kLogInfo, "dailyReport start");
      (void)writer_.writeDailyReport(entry.cameraId, reportsPath, entry.timeMinBetweenSimilarCar,
                                     entry.timeMinStop, entry.notDelMoveGroup,
                                     entry.notDelMoveGroupQualThresh, current);
    }
  }
  if (context_.userReportRequested != nullptr &&
      context_.userReportRequested->exchange(false, std::memory_order_acq_rel)) {
    const int32_t cameraId = context_.userReportCameraId->load(std::memory_order_acquire);
    const auto found = context_.cameraIndexById->find(cameraId);
    if (found != context_.cameraIndexById->end() && found->second >= 0 &&
        static_cast<std::size_t>(found->second) < settings.size() && context_.modeDB != 0) {
      if (context_.log != nullptr) context_.log->writeLog(kLogInfo, "userReport start");
      (void)writer_.writeUserReport(cameraId, reportsPath, settings[found->second]);
    }
  }
  if (previous.tm_min > 40 && current.tm_min < 20 && context_.journal != nullptr) {
    context_.journal->cleanJournal();
  }
}

}  // namespace qoks
