#pragma once
// White lists: plain and time-limited CSV lists of plates, and extended lists of access rules
// that each admit another list on some days and hours.
#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/text.h"

namespace qoks {

// One plate row of a CSV list. Texts are code page 1251.
struct WhiteListEntry {
  int32_t ID = -1;  // -1 marks "no entry"
  std::string num;
  std::string car;
  std::string add;
  std::string time1;  // "YYYY-MM-DD HH:MM:SS", empty in plain lists
  std::string time2;
  DateTime parsedTime1{};
  DateTime parsedTime2{};

  bool operator==(const WhiteListEntry&) const = default;
};

// One rule of an extended list.
struct AccessRule {
  std::string file;  // the file of the list this rule admits
  std::string permitted_access_days = "all_days";
  std::string permitted_access_time1 = "00:00:00";
  std::string permitted_access_time2 = "23:59:59";
  std::string linkedName;          // filled by linkExtendedLists
  int32_t dayKind = 0;             // 0 every day, 1 listed weekdays, 2 one date
  std::array<bool, 7> weekdays{};  // Monday first
  DateTime date{};
  DateTime parsedTime1{};
  DateTime parsedTime2{};

  bool operator==(const AccessRule&) const = default;
};

struct WhiteList {
  std::vector<WhiteListEntry> entries;
  std::string name = "Empty";
  std::string file;
  bool modified = false;
  bool extended = false;
  bool timeLimited = false;
  std::vector<AccessRule> rules;
  std::vector<int32_t> links;  // per rule: index of the admitted list, -1 when none

  bool operator==(const WhiteList&) const = default;
};

// Plate key -> entry; one table per list, parallel to the lists.
using WhiteListLookup = std::unordered_map<std::string, WhiteListEntry>;

// The white-list editor's selection, read by getSelectedWhiteListEntry and deleteWhiteListEntry.
struct WhiteListSelection {
  int32_t selectedListIndex = 0;
  int32_t selectedEntryId = -1;  // entry ID in a CSV list, rule index in an extended list
};

inline AccessRule initAccessRule() { return AccessRule{}; }

// True when a text can stand in a field of a list's CSV file: it holds no separator, quote or
// line break (the file has no quoting).
inline bool fitsWhiteListFile(const std::string& text) {
  return text.find_first_of(",\"\r\n") == std::string::npos;
}

// Replaces the twelve Cyrillic capitals that look like Latin capitals (code page 1251) by those
// Latin letters; every other byte is kept.
std::string latinizePlate(const std::string& cp1251Text);

}  // namespace qoks
