/*
 * Decides which signal rules fire for a plate at a given moment. firedSignals passes each rule not
 * marked to fire always to checkWhiteList, which finds the lists of that name and looks the plate
 * up in the table at each list index. A hit then counts at once, within the entry's own time span,
 * or within the day and hour rule of an extended list's link. Both time tests depend on the
 * process's time zone.
 */
#include "control/signal_matching.h"

#include "control/error_line.h"
#include "control/local_time.h"

#include <ctime>
#include <tuple>

namespace qoks {
namespace {

// mktime may rewrite the fields it is given, so it works on a local record and the caller's
// DateTime stays untouched.
std::time_t toLocalCalendarTime(const DateTime& t) {
  std::tm tm = tmOfDateTime(t);
  return std::mktime(&tm);
}

DateTime localDateTime(int64_t seconds) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm tm{};
  DateTime out;
  if (localtime_r(&time, &tm) == nullptr) return out;
  out.year = static_cast<uint16_t>(tm.tm_year + 1900);
  out.month = static_cast<uint16_t>(tm.tm_mon + 1);
  out.day = static_cast<uint16_t>(tm.tm_mday);
  out.hour = static_cast<uint16_t>(tm.tm_hour);
  out.minute = static_cast<uint16_t>(tm.tm_min);
  out.second = static_cast<uint16_t>(tm.tm_sec);
  return out;
}

}  // namespace

bool isTimeBetween(const DateTime& t, const DateTime& from, const DateTime& to) {
  const std::time_t now = toLocalCalendarTime(t);
  return toLocalCalendarTime(from) <= now && now <= toLocalCalendarTime(to);
}

bool isInAccessWindow(int64_t seconds, const WhiteListEntry&, const AccessRule& rule) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (localtime_r(&time, &tm) == nullptr) tm = std::tm{};

  bool dayAllowed = true;
  if (rule.dayKind == 1) {
    // tm_wday counts from Sunday as 0 while the rule's days count from Monday as 0: Friday 5
    // becomes (5 + 6) % 7 = 4, Sunday 0 becomes 6.
    dayAllowed = rule.weekdays[static_cast<std::size_t>((tm.tm_wday + 6) % 7)];
  } else if (rule.dayKind == 2) {
    dayAllowed = tm.tm_year + 1900 == rule.date.year && tm.tm_mon + 1 == rule.date.month &&
                 tm.tm_mday == rule.date.day;
  }
  // Tuples compare hour first, then minute, then second, so 18:00:01 lies after 18:00:00 but
  // before 18:01:00.
  const auto now = std::make_tuple(tm.tm_hour, tm.tm_min, tm.tm_sec);
  const auto from = std::make_tuple(int{rule.parsedTime1.hour}, int{rule.parsedTime1.minute},
                                    int{rule.parsedTime1.second});
  const auto to = std::make_tuple(int{rule.parsedTime2.hour}, int{rule.parsedTime2.minute},
                                  int{rule.parsedTime2.second});
  return dayAllowed && from <= now && now <= to;
}

bool checkWhiteList(ConfigStore& store, const std::string& listName, const std::string& plate,
                    int64_t seconds) {
  MutexLock lock(store.whiteListLock);
  const std::string key = sanitizeFileName(plate);
  const std::vector<WhiteListLookup>& tables =
      store.controlSrv.equalLatinCyr ? store.latinLookup : store.plateLookup;

  for (std::size_t i = 0; i < store.whiteLists.size(); ++i) {
    const WhiteList& list = store.whiteLists[i];
    if (list.name != listName) continue;
    // An ordinary list is looked up under its own position in whiteLists; an extended one follows
    // its links to other positions, where a negative or too large index is skipped.
    const std::vector<int32_t> indexes =
        list.extended ? list.links : std::vector<int32_t>{static_cast<int32_t>(i)};
    for (std::size_t p = 0; p < indexes.size(); ++p) {
      const int32_t index = indexes[p];
      writeErrorLine("indexes[k]" + std::to_string(index));
      if (index < 0 || static_cast<std::size_t>(index) >= tables.size()) continue;
      const auto found = tables[static_cast<std::size_t>(index)].find(key);
      if (found == tables[static_cast<std::size_t>(index)].end()) continue;
      const WhiteListEntry& entry = found->second;
      if (list.extended) {
        // Link p is paired with rule p, and a link without a rule admits nothing. A failed window
        // does not end the search, since a later link may name the same list with other days.
        if (p < list.rules.size() && isInAccessWindow(seconds, entry, list.rules[p])) return true;
      } else if (list.timeLimited) {
        if (isTimeBetween(localDateTime(seconds), entry.parsedTime1, entry.parsedTime2))
          return true;
      } else {
        return true;
      }
    }
  }
  return false;
}

std::vector<ControlSignal> firedSignals(ConfigStore& store,
                                        const std::vector<ControlSignal>& signals,
                                        const std::string& plate, int64_t seconds) {
  std::vector<ControlSignal> fired;
  for (const ControlSignal& signal : signals) {
    // A rule that fires for every result skips the lookup, so it neither takes the lock nor logs
    // an index.
    if (signal.typeSendAll || checkWhiteList(store, signal.nameWhiteList, plate, seconds))
      fired.push_back(signal);
  }
  return fired;
}

}  // namespace qoks
