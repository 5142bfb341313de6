/*
 * Turns journal rows into CSV files and runs the loop that decides when. Rows pass through
 * grouping, merging and filtering in that order; the later steps work on sightings sorted by start
 * time, and the helpers here read the first and last row, so a sighting must hold at least one
 * row. ReportWriter picks the time window and the file name, and ReportTimer calls it from its own
 * loop. The server's tables are copied under their mutex and user requests are queued under
 * stopMutex_, but neither lock is held while a report is built or written.
 */
#include "control/reports.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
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
// The templateName value that marks a row as read without a template.
constexpr const char* kTemplateNone = "none";
constexpr const char* kCsvHeader = "num,country,timeStart,timeEnd";
constexpr const char* kLineEnd = "\r\n";

// The text is converted to CP1251 on the first call only; the static keeps the returned reference
// valid afterwards.
const std::string& timeConversionError() {
  static const std::string text = utf8ToCp1251("Ошибка преобразования времени");
  return text;
}

// A row whose date-time cannot be converted counts as second 0, so it sorts before rows of later
// times instead of stopping the report.
int64_t rowTime(const ReportRow& row) { return secondsOfDateTime(row.dateTime).value_or(0); }
int64_t firstTime(const Sighting& s) { return rowTime(s.rows.front()); }
int64_t lastTime(const Sighting& s) { return rowTime(s.rows.back()); }
const std::string& plateOf(const Sighting& s) { return s.rows.front().number; }

// Sorts by the time of the first row. The times are put into keys first, so each sighting is
// converted once rather than in every comparison.
void sortByStart(std::vector<Sighting>& list) {
  std::vector<std::pair<int64_t, std::size_t>> keys;
  keys.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) keys.emplace_back(firstTime(list[i]), i);
  // Stable, so sightings that start in the same second keep their relative order.
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Sighting> sorted;
  sorted.reserve(list.size());
  for (const auto& key : keys) sorted.push_back(std::move(list[key.second]));
  list = std::move(sorted);
}

// The plate moved: the plate rectangles of the first and last rows do not intersect.
bool plateMoved(const Sighting& s) {
  // The sums are taken in 64 bits so that a position plus a size cannot overflow. With x 100 and
  // width 50 against x 150 and width 50 the overlap is min(150, 200) - max(100, 150) = 0.
  const ReportRow& a = s.rows.front();
  const ReportRow& b = s.rows.back();
  const int64_t overlapWidth = std::min<int64_t>(int64_t{a.x} + a.width, int64_t{b.x} + b.width) -
                               std::max<int64_t>(a.x, b.x);
  const int64_t overlapHeight =
      std::min<int64_t>(int64_t{a.y} + a.height, int64_t{b.y} + b.height) -
      std::max<int64_t>(a.y, b.y);
  // Rectangles that only touch count as moved. A sighting of one row compares a rectangle with
  // itself, so it has moved only when its width or height is not positive.
  return overlapWidth <= 0 || overlapHeight <= 0;
}

// Divides by the number of rows, so the sighting must not be empty.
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

// Writes the report file, making its folder first when it is missing. A failure is logged and
// returned.
Status writeReportFile(const std::string& folder, const std::string& name,
                       const std::vector<Sighting>& sightings) {
  // With an error_code the call reports failure instead of throwing, and a folder that already
  // exists is no error.
  std::error_code error;
  std::filesystem::create_directories(nativePath(folder), error);
  if (error) {
    const Status failed =
        Status::ioError("Cann't create directory: " + folder + ": " + error.message());
    writeErrorLine(failed.message());
    return failed;
  }
  const std::string path = folder + "/" + name;
  // Binary mode keeps the "\r\n" line ends as built; trunc replaces an earlier report of the same
  // name.
  std::ofstream file(nativePath(path), std::ios::binary | std::ios::trunc);
  const std::string text = reportCsv(sightings);
  if (file.is_open()) file.write(text.data(), static_cast<std::streamsize>(text.size()));
  file.close();
  // Tested after close(), because closing flushes the buffer: this one check covers a failed open,
  // a failed write and a failed flush.
  if (!file) {
    const Status failed = Status::ioError("Cann't create file: " + path);
    writeErrorLine(failed.message());
    return failed;
  }
  return {};
}

// The latest end among the sightings not yet taken, by position, so that a merge finds the
// next sighting that overlaps a span in logarithmic time instead of looking at every other one.
class LatestEnds {
 public:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  // Builds a binary tree in one array: node 1 is the root, node i has children 2i and 2i + 1, and
  // each inner node holds the larger of its children. The leaves start at size_, the first power
  // of two that fits the input: 5 ends give size_ 8, leaves 8 to 12 in use and 13 to 15 left as
  // kTaken.
  explicit LatestEnds(const std::vector<int64_t>& ends) {
    while (size_ < ends.size()) size_ *= 2;
    tree_.assign(2 * size_, kTaken);
    for (std::size_t i = 0; i < ends.size(); ++i) tree_[size_ + i] = ends[i];
    // Runs from the last inner node up to the root, because a node needs its children finished
    // first.
    for (std::size_t i = size_ - 1; i > 0; --i) tree_[i] = std::max(tree_[2 * i], tree_[2 * i + 1]);
  }

  // Marks the leaf as taken, then recomputes the maxima on its path to the root; without that the
  // search would still be led to this position.
  void take(std::size_t position) {
    std::size_t node = size_ + position;
    tree_[node] = kTaken;
    for (node /= 2; node > 0; node /= 2)
      tree_[node] = std::max(tree_[2 * node], tree_[2 * node + 1]);
  }

  // The first position at or after `from` not yet taken whose end is at or after `time`.
  std::size_t firstEndingFrom(std::size_t from, int64_t time) const {
    return find(1, 0, size_, from, time);
  }

 private:
  // The smallest value, so a taken leaf never wins a maximum against a real end.
  static constexpr int64_t kTaken = std::numeric_limits<int64_t>::min();

  // Searches the subtree of `node`, which covers positions low up to but not including high.
  // Trying the left half first is what makes the result the lowest matching position.
  std::size_t find(std::size_t node, std::size_t low, std::size_t high, std::size_t from,
                   int64_t time) const {
    // Skips a subtree that lies wholly before `from` or whose latest end is too early. The kTaken
    // test is needed as well, since a `time` equal to the smallest value would otherwise match
    // taken leaves.
    if (high <= from || tree_[node] < time || tree_[node] == kTaken) return kNone;
    if (high - low == 1) return low;
    const std::size_t middle = (low + high) / 2;
    const std::size_t left = find(2 * node, low, middle, from, time);
    return left != kNone ? left : find(2 * node + 1, middle, high, from, time);
  }

  std::size_t size_ = 1;
  std::vector<int64_t> tree_;
};

// In seconds after midnight, the unit of timeDailyReport: 13:05:10 gives 46800 + 300 + 10 = 47110.
int32_t timeOfDay(const std::tm& t) { return t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec; }

}  // namespace

// Keeps a single row of the distance table, sized by the shorter string. For "B" and "AB" the row
// starts as 0 1, becomes 1 1 after 'A' and 2 1 after 'B', so the distance is 1. It compares bytes,
// so a character of several bytes can cost more than one edit.
unsigned editDistance(const std::string& a, const std::string& b) {
  const std::string& shorter = a.size() <= b.size() ? a : b;
  const std::string& longer = a.size() <= b.size() ? b : a;
  std::vector<unsigned> row(shorter.size() + 1);
  for (std::size_t j = 0; j < row.size(); ++j) row[j] = static_cast<unsigned>(j);
  for (std::size_t i = 1; i <= longer.size(); ++i) {
    unsigned diagonal = row[0];
    row[0] = static_cast<unsigned>(i);
    for (std::size_t j = 1; j <= shorter.size(); ++j) {
      // The old value is saved before it is overwritten: it is the deletion source for this cell
      // and the diagonal for the next one.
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
  // Holds positions in `open` rather than pointers, because push_back can move the elements.
  // Entries of `open` are not removed, so a position stays valid throughout.
  std::unordered_map<std::string, std::size_t> openByPlate;
  for (const ReportRow& row : rows) {
    const auto found = openByPlate.find(row.number);
    if (found == openByPlate.end()) {
      openByPlate.emplace(row.number, open.size());
      open.push_back(Sighting{{row}});
      continue;
    }
    Sighting& sighting = open[found->second];
    // Fractional minutes, so the limit is exact to the second: with a limit of 5, a gap of 300 s
    // joins and one of 301 s (5.02 minutes) starts a new sighting.
    const double minutes = static_cast<double>(rowTime(row) - lastTime(sighting)) / 60.0;
    if (timeMinBetweenSimilarCar >= minutes) {
      sighting.rows.push_back(row);
    } else {
      // Emitted as a copy, since the slot in `open` is reused for the plate's next sighting. A
      // sighting closed by a gap goes out even with one row; the two-row minimum below applies
      // only to those still open at the end. With a limit of 5 minutes, rows at 10:00, 10:03 and
      // 10:20 emit 10:00 to 10:03, and the lone 10:20 row is dropped.
      out.push_back(sighting);
      sighting.rows.assign(1, row);
    }
  }
  for (Sighting& sighting : open) {
    if (sighting.rows.size() >= 2) out.push_back(std::move(sighting));
  }
  // Sightings were emitted in the order they closed, not the order they began.
  sortByStart(out);
  return out;
}

std::vector<Sighting> mergeSightings(std::vector<Sighting> list) {
  // In start order, the sightings a span overlaps are found by a search (LatestEnds); each
  // sighting's times are converted once.
  sortByStart(list);
  const std::size_t n = list.size();
  std::vector<int64_t> starts(n);
  std::vector<int64_t> ends(n);
  for (std::size_t i = 0; i < n; ++i) {
    starts[i] = firstTime(list[i]);
    ends[i] = lastTime(list[i]);
  }
  std::vector<std::pair<std::size_t, std::size_t>> order;  // (row count, position)
  order.reserve(n);
  for (std::size_t i = 0; i < n; ++i) order.emplace_back(list[i].rows.size(), i);
  // Descending by row count; between equal counts the higher position, which is the later in start
  // order, goes first.
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a > b; });

  LatestEnds open(ends);
  std::vector<bool> consumed(n, false);
  std::vector<Sighting> out;
  for (const auto& [count, p] : order) {
    // Already merged into, or dropped in favour of, a larger sighting.
    if (consumed[p]) continue;
    // Taken before the search, or P would find itself as its first overlap.
    open.take(p);
    Sighting& P = list[p];
    int64_t pFirst = starts[p];
    int64_t pLast = ends[p];
    // Read once, so the later candidates are compared with the plate P began with, even after Q's
    // rows have replaced P's. The search goes on from q + 1, so a sighting it has passed over is
    // not revisited when pFirst moves back; it stays open for later turns.
    const std::string plate = sanitizeFileName(plateOf(P));
    // The overlapping sightings in start order; P's span grows as they merge into it. Once one
    // starts after the span, every later one does too.
    for (std::size_t q = open.firstEndingFrom(0, pFirst);
         q != LatestEnds::kNone && starts[q] <= pLast; q = open.firstEndingFrom(q + 1, pFirst)) {
      // Taken before the plates are compared, so a Q that is dropped for its plate is gone as well
      // and gets no turn of its own.
      open.take(q);
      consumed[q] = true;
      Sighting& Q = list[q];
      const int64_t qFirst = starts[q];
      const int64_t qLast = ends[q];
      if (editDistance(plate, sanitizeFileName(plateOf(Q))) > kMergeMaxEdits) continue;  // dropped
      // Unsigned on purpose: a Q with more rows than P never replaces it.
      const std::size_t difference = P.rows.size() - Q.rows.size();
      // With 10 rows in P, a templated Q of 7 rows replaces it (3 < 3.5) and one of 6 does not (4
      // > 3.5). After one replacement P is templated itself, so the last test rules out a second.
      if (static_cast<double>(difference) <
              kReplaceCountShare * static_cast<double>(P.rows.size()) &&
          Q.rows.front().templateName != kTemplateNone &&
          P.rows.front().templateName == kTemplateNone) {
        // Only the date-times are carried over from P; plate, zone, confidence and rectangles
        // become those of Q.
        if (pFirst < qFirst) Q.rows.front().dateTime = P.rows.front().dateTime;
        if (qLast < pLast) Q.rows.back().dateTime = P.rows.back().dateTime;
        P.rows = Q.rows;
      } else {
        // P keeps its own rows and takes over just the outer times of Q.
        if (qFirst < pFirst) P.rows.front().dateTime = Q.rows.front().dateTime;
        if (pLast < qLast) P.rows.back().dateTime = Q.rows.back().dateTime;
      }
      // The span is tracked in numbers beside the rows, so the loop condition sees the new end at
      // once: a sighting that starts after P's old end but within Q's is still met.
      pFirst = std::min(pFirst, qFirst);
      pLast = std::max(pLast, qLast);
    }
    consumed[p] = true;
    out.push_back(std::move(P));
  }
  // `out` is in order of row count here, while filterSightings takes adjacent entries as
  // neighbours in time.
  sortByStart(out);
  return out;
}

// A sighting of at least timeMinStop seconds is kept outright. A shorter one must pass four tests:
// notDelMoveGroup is set and its plate moved, it is distinct from the previous sighting, it is
// distinct from the next, and its mean confidence is above the threshold.
std::vector<Sighting> filterSightings(std::vector<Sighting> list, int32_t timeMinStop,
                                      bool notDelMoveGroup, float notDelMoveGroupQualThresh) {
  const double neighbourGap = kFilterNeighbourShare * timeMinStop;
  struct Span {
    int64_t first = 0;
    int64_t last = 0;
  };
  // Times are worked out up front, once per sighting, because each one is needed both for its own
  // turn and as the next neighbour of the one before.
  std::vector<Span> spans(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) spans[i] = {firstTime(list[i]), lastTime(list[i])};
  // A short sighting is judged against the previous one kept and the next one in the list.
  std::vector<Sighting> kept;
  // Holds a meaningful value only once `kept` is not empty, which is tested before it is read.
  Span previous;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Sighting& s = list[i];
    const Span span = spans[i];
    bool keep = span.last - span.first >= timeMinStop;
    if (!keep) {
      keep = notDelMoveGroup && plateMoved(s);
      if (keep && !kept.empty()) {
        // With timeMinStop 60 the gap limit is 15 s: a sighting starting 10 s after the previous
        // one with a plate 1 edit away is dropped, one starting 20 s after it passes. Overlapping
        // sightings give a negative gap and count as close.
        keep = static_cast<double>(span.first - previous.last) > neighbourGap ||
               editDistance(plateOf(kept.back()), plateOf(s)) >= kFilterDistinctEdits;
      }
      if (keep && i + 1 < list.size()) {
        // The next sighting counts as a neighbour whether or not it will be kept itself.
        keep = static_cast<double>(spans[i + 1].first - span.last) > neighbourGap ||
               editDistance(plateOf(list[i + 1]), plateOf(s)) >= kFilterDistinctEdits;
      }
      keep = keep && meanConfidence(s) > notDelMoveGroupQualThresh;
    }
    if (keep) {
      // The entry may be moved out because later turns read only list entries further on and
      // kept.back().
      kept.push_back(std::move(list[i]));
      previous = span;
    }
  }
  return kept;
}

std::string reportCsv(const std::vector<Sighting>& sightings) {
  std::string text = std::string(kCsvHeader) + kLineEnd;
  for (const Sighting& s : sightings) {
    // Plate and zone come from the first row; the zone fills the "country" column. The comma after
    // the end time gives each line an empty fifth field beyond the four of the header.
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
  // Without a database the list is empty, and the callers then write a file with only the header.
  if (db_ == nullptr) return {};
  const std::vector<ReportRow> rows = db_->getData(cameraId, start, end);
  return filterSightings(mergeSightings(groupSightings(rows, timeMinBetweenSimilarCar)),
                         timeMinStop, notDelMoveGroup, notDelMoveGroupQualThresh);
}

Status ReportWriter::writeDailyReport(int32_t cameraId, const std::string& reportsPath,
                                      int32_t timeMinBetweenSimilarCar, int32_t timeMinStop,
                                      bool notDelMoveGroup, float notDelMoveGroupQualThresh,
                                      const std::tm& now) {
  // For a tick on the 15th the window runs from the 13th 23:30 to the 15th 00:30 and the file is
  // named after the 14th. The half hour on either side lets a sighting that crosses midnight be
  // grouped with its rows from both days.
  std::tm start = now;
  start.tm_hour = 23;
  start.tm_min = 30;
  start.tm_sec = 0;
  // The hour was changed, so the daylight-saving flag of `now` may not fit any more; -1 makes the
  // conversion work it out.
  start.tm_isdst = -1;
  // Converts a scratch copy, because secondsOfLocal normalises its argument.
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
  // Comparing the day of the month is enough, as the window touches three consecutive days. In the
  // example above, 23:40 to 23:50 on the 13th is removed, while 23:50 on the 13th to 00:10 on the
  // 14th stays.
  const auto onlyOnDay = [](const Sighting& s, int day) {
    return s.rows.front().dateTime.day == day && s.rows.back().dateTime.day == day;
  };
  std::erase_if(sightings, [&](const Sighting& s) {
    return onlyOnDay(s, start.tm_mday) || onlyOnDay(s, end.tm_mday);
  });

  if (beforeWrite) beforeWrite(cameraId);
  return writeReportFile(reportsPath,
                         "reportStream_" + std::to_string(cameraId) + "_daily_" +
                             formatTime(yesterday, "%Y-%m-%d") + ".csv",
                         sightings);
}

// The period is part of the file name, so a second request for the same camera, folder and period
// overwrites the first file.
Status ReportWriter::writeUserReport(int32_t cameraId, const std::string& reportsPath,
                                     const ReportSettings& settings) {
  const std::tm start = tmOfDateTime(settings.timeReportStart);
  const std::tm end = tmOfDateTime(settings.timeReportEnd);
  const std::vector<Sighting> sightings = collectReportRows(
      cameraId, start, end, settings.timeMinBetweenSimilarCar, settings.timeMinStop,
      settings.notDelMoveGroup, settings.notDelMoveGroupQualThresh);
  if (beforeWrite) beforeWrite(cameraId);
  return writeReportFile(reportsPath,
                         "reportStream_" + std::to_string(cameraId) + "_user_" +
                             formatTime(start, "%Y-%m-%dT%H-%M-%S") + "_" +
                             formatTime(end, "%Y-%m-%dT%H-%M-%S") + ".csv",
                         sightings);
}

// writer_ reads the database pointer from context_, not from the parameter that has been moved
// from. This relies on context_ being declared before writer_.
ReportTimer::ReportTimer(ReportTimerContext context)
    : context_(std::move(context)), writer_(context_.db) {
  writer_.beforeWrite = context_.beforeWrite;
}

void ReportTimer::threadTimer() {
  if (context_.log != nullptr) context_.log->writeLog(kLogTrace, "threadTimer");
  std::tm current = localTimeOf(context_.clock());
  while (true) {
    bool userReportOnly = false;
    {
      MutexLock lock(stopMutex_);
      // A steady clock, so setting the system time does not stretch or cut the pause.
      const auto wake = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTickMs);
      while (!stopped_ && userReports_.empty()) {
        const auto left = wake - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) break;
        (void)stopSignal_.waitFor(left);  // woken early by stop() or spuriously: checked above
      }
      // Tested before the requests, so a stop ends the loop even when some are queued; those are
      // left unserved and their requesters run into their timeout.
      if (stopped_) return;
      userReportOnly = !userReports_.empty();
    }
    if (userReportOnly) {
      // Between ticks: the user reports alone; the tick keeps its own rhythm.
      serveUserReports();
      continue;
    }
    // `current` changes only here and not after user reports, so the interval a tick checks begins
    // where the last tick ended.
    const std::tm previous = current;
    current = localTimeOf(context_.clock());
    runTick(previous, current);
  }
}

void ReportTimer::stop() {
  // The flag is set under the mutex so that the loop cannot miss the signal between testing it and
  // going to sleep.
  MutexLock lock(stopMutex_);
  stopped_ = true;
  stopSignal_.signalAll();
}

Status ReportTimer::awaitUserReport(int32_t cameraId, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  // Shared with the queue, so the loop can still fill in the request after the requester has timed
  // out and returned.
  auto request = std::make_shared<UserReportRequest>();
  request->cameraId = cameraId;
  MutexLock lock(stopMutex_);
  userReports_.push_back(request);
  stopSignal_.signalAll();
  // userReportServed_ wakes every requester, so each one checks its own request again. Waiting
  // releases stopMutex_, which the loop needs to take the request and post the outcome.
  while (!request->served) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero())
      return Status::timedOut("the report of camera " + std::to_string(cameraId) +
                              " was not written within " + std::to_string(wait.count()) + " ms");
    (void)userReportServed_.waitFor(left);
  }
  return request->outcome;
}

std::size_t ReportTimer::userReportsWaiting() {
  MutexLock lock(stopMutex_);
  // A request that is being written has already left the queue and is not counted.
  return userReports_.size();
}

ReportTimer::TablesCopy ReportTimer::copyTables() {
  MutexLock lock(*context_.cameraConfigMutex);
  TablesCopy copy;
  copy.settings = *context_.reportSettings;
  copy.reportsPath = context_.reportsPath ? context_.reportsPath() : std::string();
  return copy;
}

Status ReportTimer::writeUserReport(int32_t cameraId) {
  ReportSettings settings;
  std::string reportsPath;
  {
    // The camera's entry as it stands now: a reload since the previous request counts.
    MutexLock lock(*context_.cameraConfigMutex);
    const auto found = context_.cameraIndexById->find(cameraId);
    // A negative or too large index is treated like a camera that is not in the map, so the
    // settings are not read out of range.
    if (found == context_.cameraIndexById->end() || found->second < 0 ||
        static_cast<std::size_t>(found->second) >= context_.reportSettings->size())
      return Status::notFound("camera " + std::to_string(cameraId) + " is not configured");
    settings = (*context_.reportSettings)[static_cast<std::size_t>(found->second)];
    reportsPath = context_.reportsPath ? context_.reportsPath() : std::string();
  }
  // Comes after the lookup, so an unknown camera gives notFound even when there is no database.
  if (context_.modeDB == 0) return {};  // no database: no report is ever written
  if (context_.log != nullptr) context_.log->writeLog(kLogInfo, "userReport start");
  return writer_.writeUserReport(cameraId, reportsPath, settings);
}

void ReportTimer::serveUserReports() {
  for (;;) {
    std::shared_ptr<UserReportRequest> request;
    {
      // The lock covers only taking the request. New requests can be queued while a report is
      // written, and the loop picks them up before it returns.
      MutexLock lock(stopMutex_);
      if (userReports_.empty()) return;
      request = userReports_.front();
      userReports_.pop_front();
    }
    const Status outcome = writeUserReport(request->cameraId);
    // Outcome and flag are set under the lock the requester holds when it reads them, so it cannot
    // see `served` without the outcome.
    MutexLock lock(stopMutex_);
    request->outcome = outcome;
    request->served = true;
    userReportServed_.signalAll();
  }
}

void ReportTimer::runTick(const std::tm& previous, const std::tm& current) {
  // Reports are built and written on a copy: intake and reloads never wait for them.
  const TablesCopy tables = copyTables();
  const int32_t p = timeOfDay(previous);
  const int32_t c = timeOfDay(current);
  for (const ReportSettings& entry : tables.settings) {
    const int32_t t = entry.timeDailyReport;
    // The interval excludes its start and includes its end, so two successive ticks do not both
    // fire. For a report at 06:00:00 (21600), ticks at 05:59:55 and 06:00:05 give 21595 < 21600 <=
    // 21605; the next tick starts from 21605 and does not match.
    if (entry.dailyReport && p < t && t <= c && context_.modeDB != 0) {
      if (context_.log != nullptr) context_.log->writeLog(kLogInfo, "dailyReport start");
      (void)writer_.writeDailyReport(entry.cameraId, tables.reportsPath,
                                     entry.timeMinBetweenSimilarCar, entry.timeMinStop,
                                     entry.notDelMoveGroup, entry.notDelMoveGroupQualThresh,
                                     current);  // a failure is logged
    }
  }
  serveUserReports();
  // Ticks at 12:59:55 and 13:00:05 qualify (59 and 0); the next pair has a previous minute of 0,
  // so the clean-up is not repeated.
  if (previous.tm_min > 40 && current.tm_min < 20 && context_.journal != nullptr) {
    context_.journal->cleanJournal();
  }
}

}  // namespace qoks
