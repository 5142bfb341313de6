// White lists: the index, CSV lists (plain and time-limited), extended lists of access rules,
// the plate lookup tables and the editing operations of the manager's white-list dialogs.
#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>

#include "common/config/config_json.h"
#include "common/config/config_store.h"
#include "common/text.h"

namespace qoks {

using configjson::Json;

namespace {

constexpr std::size_t maxWhiteLists = 1000;
constexpr int fileNameAttempts = 1000;
constexpr const char* defaultListName = "Empty";
constexpr const char* defaultListFile = "empty.list.csv";

// Pieces of a line cut at ','; like reading with getline, an empty line gives no piece and a
// trailing ',' gives no empty last piece.
std::vector<std::string> splitCsv(const std::string& line) {
  std::vector<std::string> pieces;
  std::istringstream in(line);
  std::string piece;
  while (std::getline(in, piece, ',')) pieces.push_back(piece);
  return pieces;
}

// The lines of a file, each without its line end ("\n" or "\r\n").
std::vector<std::string> splitLines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::istringstream in(bytes);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// A decimal ID: leading white space and a sign accepted, trailing characters ignored.
// Nothing when the text does not begin with a number or the number does not fit 32 bits.
std::optional<int32_t> parseId(const std::string& text) {
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (end == text.c_str() || errno == ERANGE || value < INT32_MIN || value > INT32_MAX)
    return std::nullopt;
  return static_cast<int32_t>(value);
}

// A list file name names a file directly in the configuration folder.
bool isPlainFileName(const std::string& file) {
  return !file.empty() && file != "." && file != ".." && file.find('/') == std::string::npos &&
         file.find('\\') == std::string::npos;
}

std::string jsonText(const std::string& cp1251) { return escapeJson(cp1251ToUtf8(cp1251)); }

std::string csvDocument(const WhiteList& list) {
  std::string out(list.timeLimited ? whiteListHeaderTimes : whiteListHeader);
  out += '\n';
  for (const WhiteListEntry& e : list.entries) {
    out += std::to_string(e.ID) + "," + cp1251ToUtf8(e.num) + "," + cp1251ToUtf8(e.car) + "," +
           cp1251ToUtf8(e.add) + ",";
    if (list.timeLimited) out += e.time1 + "," + e.time2 + ",";
    out += '\n';
  }
  return out;
}

std::string extendedDocument(const WhiteList& list) {
  std::string out = "{\n\t\"lists\":[\n";
  for (std::size_t i = 0; i < list.rules.size(); ++i) {
    const AccessRule& r = list.rules[i];
    if (i > 0) out += "\t\t,\n";
    out += "\t\t{\n";
    out += "\t\t\t\"file\":\"" + jsonText(r.file) + "\",\n";
    out += "\t\t\t\"permitted_access_days\":\"" + jsonText(r.permitted_access_days) + "\",\n";
    out += "\t\t\t\"permitted_access_time1\":\"" + jsonText(r.permitted_access_time1) + "\",\n";
    out += "\t\t\t\"permitted_access_time2\":\"" + jsonText(r.permitted_access_time2) + "\"\n";
    out += "\t\t}\n";
  }
  out += "\t]\n}";
  return out;
}

std::string indexDocument(const std::vector<WhiteList>& lists) {
  std::string out = "{\n\t\"whitelists\":[\n";
  for (std::size_t i = 0; i < lists.size(); ++i) {
    out += "\t\t{\n";
    out += "\t\t\t\"name\":\"" + jsonText(lists[i].name) + "\",\n";
    out += "\t\t\t\"file\":\"" + jsonText(lists[i].file) + "\"\n";
    out += i + 1 < lists.size() ? "\t\t},\n" : "\t\t}\n";
  }
  out += "\t]\n}";
  return out;
}

// A required string member.
std::string requiredText(const Json& object, const char* key) {
  const Json& value = configjson::member(object, key);
  if (!value.is_string()) throw configjson::TypeError(key);
  return value.get<std::string>();
}

}  // namespace

std::string latinizePlate(const std::string& cp1251Text) {
  static const std::array<char, 256> table = [] {
    std::array<char, 256> t{};
    for (int i = 0; i < 256; ++i) t[i] = static_cast<char>(i);
    const std::pair<unsigned char, char> pairs[] = {
        {0xC0, 'A'}, {0xC2, 'B'}, {0xD1, 'C'}, {0xC5, 'E'}, {0xCD, 'H'}, {0xCA, 'K'},
        {0xCC, 'M'}, {0xCE, 'O'}, {0xD0, 'P'}, {0xD2, 'T'}, {0xD5, 'X'}, {0xD3, 'Y'},
    };
    for (const auto& [from, to] : pairs) t[from] = to;
    return t;
  }();
  std::string out = cp1251Text;
  for (char& c : out) c = table[static_cast<unsigned char>(c)];
  return out;
}

// ---------------------------------------------------------------------------------------------
// Reading

void ConfigStore::loadAllWhiteLists() {
  MutexLock lock(whiteListLock);
  try {
    // Defaults that could not be written show as an index that still cannot be read. An index
    // that exists but cannot be read is left alone (its failure is reported as it is read).
    const Result<std::string> index = configjson::readFile(documentPath(whiteListsIndexFile));
    const bool unreadable = !index && !index.status().is(Status::Code::notFound);
    if (!index && !unreadable) (void)createDefaultWhiteLists();
    loadWhiteListsList();
    if (whiteLists.empty() && !unreadable) {
      (void)createDefaultWhiteLists();
      loadWhiteListsList();
    }
    for (std::size_t i = 0; i < whiteLists.size(); ++i)
      if (loadWhiteList(static_cast<int32_t>(i)) == 3)
        loadExtendedWhiteList(static_cast<int32_t>(i));
    linkExtendedLists();
  } catch (const std::exception& e) {
    // Nothing may escape while the lock is held; what was read stays.
    std::cerr << "[QOKS] loadAllWhiteLists failed: " << e.what() << std::endl;
  }
}

void ConfigStore::loadWhiteListsList() {
  const Result<std::string> bytes = configjson::readFile(documentPath(whiteListsIndexFile));
  if (!bytes) {
    configjson::reportReadError("loadWhiteListsList", bytes.status());
    return;
  }

  std::vector<WhiteList> lists;
  configjson::readDocument(*bytes, "loadWhiteListsList", [&lists](const Json& doc) {
    const Json& items = configjson::member(doc, "whitelists");
    if (items.is_null()) return;
    if (!items.is_array()) throw configjson::TypeError("whitelists");
    for (const Json& item : items) {
      WhiteList list;
      list.name = utf8ToCp1251(requiredText(item, "name"));
      list.file = utf8ToCp1251(requiredText(item, "file"));
      lists.push_back(std::move(list));
    }
  });
  whiteLists = std::move(lists);
  plateLookup.assign(whiteLists.size(), {});
  latinLookup.assign(whiteLists.size(), {});
}

int32_t ConfigStore::loadWhiteList(int32_t index) {
  if (index < 0 || static_cast<std::size_t>(index) >= whiteLists.size()) return 1;
  WhiteList& list = whiteLists[index];
  plateLookup.resize(whiteLists.size());
  latinLookup.resize(whiteLists.size());
  if (!isPlainFileName(list.file)) return 2;
  const Result<std::string> bytes = configjson::readFile(documentPath(list.file));
  if (!bytes) {
    configjson::reportReadError("loadWhiteList", bytes.status());
    return 2;
  }

  WhiteListLookup& plates = plateLookup[index];
  WhiteListLookup& latin = latinLookup[index];
  plates.clear();
  latin.clear();

  const std::vector<std::string> lines = splitLines(*bytes);
  const std::vector<std::string> header =
      lines.empty() ? std::vector<std::string>{} : splitCsv(lines[0]);
  std::vector<int32_t> columns;
  for (const std::string& name : header) {
    const auto it = whiteListColumns().find(name);
    if (it == whiteListColumns().end()) {
      std::cerr << "loadWhiteList parse error in " << list.file << " (extended?)" << std::endl;
      return 3;
    }
    columns.push_back(it->second);
  }

  std::vector<WhiteListEntry> entries;
  for (std::size_t n = 1; n < lines.size(); ++n) {
    WhiteListEntry entry;
    const std::vector<std::string> values = splitCsv(lines[n]);
    // Values beyond the header's columns are ignored.
    const std::size_t count = std::min(values.size(), columns.size());
    for (std::size_t k = 0; k < count; ++k) {
      const std::string& value = values[k];
      switch (columns[k]) {
        case columnID: {
          const std::optional<int32_t> id = parseId(value);
          if (!id) {
            // Fail closed: a list that cannot be read admits nothing.
            plates.clear();
            latin.clear();
            return 4;
          }
          entry.ID = *id;
          break;
        }
        case columnNum:
          entry.num = utf8ToCp1251(value);
          break;
        case columnCar:
          entry.car = utf8ToCp1251(value);
          break;
        case columnAdd:
          entry.add = utf8ToCp1251(value);
          break;
        case columnTime1:
          entry.time1 = utf8ToCp1251(value);
          if (DateTime t; parseTimeText(entry.time1, t)) entry.parsedTime1 = t;
          break;
        case columnTime2:
          entry.time2 = utf8ToCp1251(value);
          if (DateTime t; parseTimeText(entry.time2, t)) entry.parsedTime2 = t;
          break;
      }
    }
    if (entry.ID == -1 || entry.num.empty()) continue;
    const std::string key = sanitizeFileName(entry.num);
    plates.emplace(key, entry);
    latin.emplace(latinizePlate(key), entry);
    entries.push_back(std::move(entry));
  }

  list.entries = std::move(entries);
  list.timeLimited = header.size() == 6 && header[4] == "time1" && header[5] == "time2";
  return 0;
}

int32_t ConfigStore::loadExtendedWhiteList(int32_t index) {
  if (index < 0 || static_cast<std::size_t>(index) >= whiteLists.size()) return 1;
  WhiteList& list = whiteLists[index];
  if (!isPlainFileName(list.file)) return 2;
  const Result<std::string> bytes = configjson::readFile(documentPath(list.file));
  if (!bytes) {
    configjson::reportReadError("loadExtendedWhiteList", bytes.status());
    return 2;
  }

  list.rules.clear();
  try {
    const Json doc = Json::parse(*bytes);
    const Json& items = configjson::member(doc, "lists");
    if (!items.is_null() && !items.is_array()) throw configjson::TypeError("lists");
    for (const Json& item : items) {
      AccessRule rule;
      rule.file = utf8ToCp1251(requiredText(item, "file"));
      rule.permitted_access_days = utf8ToCp1251(requiredText(item, "permitted_access_days"));
      rule.permitted_access_time1 = utf8ToCp1251(requiredText(item, "permitted_access_time1"));
      rule.permitted_access_time2 = utf8ToCp1251(requiredText(item, "permitted_access_time2"));

      const PermittedDays days = parseWeekDays(rule.permitted_access_days);
      rule.dayKind = days.kind;
      if (days.kind == 1) {
        for (int32_t d : days.days)
          if (d >= 0 && d < 7) rule.weekdays[d] = true;
      } else if (days.kind == 2) {
        rule.date = days.date;
      } else if (rule.permitted_access_days != "all_days") {
        std::cerr << "loadExtendedWhiteList: list \"" << list.name << "\" days \""
                  << rule.permitted_access_days << "\" not understood, the rule admits every day"
                  << std::endl;
      }
      parseTimeText("2000-01-01T" + rule.permitted_access_time1, rule.parsedTime1);
      parseTimeText("2000-01-01T" + rule.permitted_access_time2, rule.parsedTime2);
      list.rules.push_back(std::move(rule));
    }
    list.extended = true;
  } catch (const Json::parse_error& e) {
    std::cerr << "loadExtendedWhiteList parse error at byte " << e.byte << std::endl;
  } catch (const std::exception&) {
    std::cerr << "loadExtendedWhiteList parse error type " << std::endl;
  }
  return 0;
}

void ConfigStore::linkExtendedLists() {
  for (std::size_t i = 0; i < whiteLists.size(); ++i) {
    WhiteList& list = whiteLists[i];
    if (!list.extended) continue;
    list.links.clear();
    for (AccessRule& rule : list.rules) {
      int32_t linked = -1;
      for (std::size_t k = 0; k < whiteLists.size(); ++k) {
        if (k == i || whiteLists[k].file != rule.file) continue;
        if (whiteLists[k].extended) break;
        rule.linkedName = whiteLists[k].name;
        linked = static_cast<int32_t>(k);
      }
      list.links.push_back(linked);
    }
  }
}

Status ConfigStore::createDefaultWhiteLists() {
  WhiteList list;
  list.name = defaultListName;
  list.file = defaultListFile;
  const Status index =
      configjson::writeFile(documentPath(whiteListsIndexFile), indexDocument({list}));
  const Status file =
      configjson::writeFile(documentPath(defaultListFile), std::string(whiteListHeader) + "\n");
  return index.ok() ? file : index;
}

// ---------------------------------------------------------------------------------------------
// Writing and editing

Status ConfigStore::saveWhiteListsList() {
  return configjson::writeFile(documentPath(whiteListsIndexFile), indexDocument(whiteLists));
}

Status ConfigStore::saveWhiteList(int32_t index) {
  if (index < 0 || static_cast<std::size_t>(index) >= whiteLists.size()) {
    return Status::invalidArgument("saveWhiteList: no list " + std::to_string(index));
  }
  WhiteList& list = whiteLists[index];
  const std::string document = list.extended ? extendedDocument(list) : csvDocument(list);
  const Status written = isPlainFileName(list.file)
                             ? configjson::writeFile(documentPath(list.file), document)
                             : Status::invalidArgument("white list file \"" + list.file +
                                                       "\" is not a plain file name");
  if (list.extended) linkExtendedLists();
  // A list that could not be written keeps its mark: its changes are not on disk.
  if (written.ok()) list.modified = false;
  return written;
}

int32_t ConfigStore::createWhiteList(const std::string& name, int32_t kind) {
  // Adds a list and a table to each lookup: a plate check must not see them half made.
  MutexLock lock(whiteListLock);
  if (whiteLists.size() >= maxWhiteLists) return 1;
  for (const WhiteList& list : whiteLists)
    if (list.name == name) return 2;

  const char* ending = kind == 2 ? ".list.json" : ".list.csv";
  std::string file;
  for (int attempt = 0; attempt < fileNameAttempts; ++attempt) {
    const std::string candidate = "list" + std::to_string(nextListNumber) + ending;
    std::error_code error;
    if (!std::filesystem::exists(configjson::fsPath(documentPath(candidate)), error) && !error) {
      file = candidate;
      break;
    }
    ++nextListNumber;
  }
  if (file.empty()) return 3;

  WhiteList list;
  list.name = name;
  list.file = file;
  list.timeLimited = kind == 1;
  list.extended = kind == 2;
  whiteLists.push_back(std::move(list));
  plateLookup.resize(whiteLists.size());
  latinLookup.resize(whiteLists.size());
  // The list is made in memory either way; when its file or the index could not be written it
  // stays marked as modified, so that the editor offers to save it again.
  const Status listWritten = saveWhiteList(static_cast<int32_t>(whiteLists.size() - 1));
  const Status indexWritten = saveWhiteListsList();
  if (!listWritten.ok() || !indexWritten.ok()) whiteLists.back().modified = true;
  ++nextListNumber;
  linkExtendedLists();
  return 0;
}

bool ConfigStore::deleteWhiteList(int32_t index) {
  // Removes a list and its lookup tables: a plate check must not see them half removed.
  MutexLock lock(whiteListLock);
  if (index < 0 || static_cast<std::size_t>(index) >= whiteLists.size()) return false;
  const WhiteList& list = whiteLists[index];
  if (isPlainFileName(list.file)) {
    std::error_code ignored;
    std::filesystem::remove(configjson::fsPath(documentPath(list.file)), ignored);
  }
  whiteLists.erase(whiteLists.begin() + index);
  // The lookup tables stay parallel to the lists.
  if (static_cast<std::size_t>(index) < plateLookup.size())
    plateLookup.erase(plateLookup.begin() + index);
  if (static_cast<std::size_t>(index) < latinLookup.size())
    latinLookup.erase(latinLookup.begin() + index);
  // The list is gone from memory either way; false tells the caller that the index file still
  // names it (the next save of the index drops it).
  const Status indexWritten = saveWhiteListsList();
  linkExtendedLists();
  return indexWritten.ok();
}

bool ConfigStore::addWhiteListEntry(int32_t index, const std::string& num, const std::string& car,
                                    const std::string& add, const DateTime& time1,
                                    const DateTime& time2) {
  if (index < 0 || static_cast<std::size_t>(index) >= whiteLists.size()) return false;
  if (!fitsWhiteListFile(num) || !fitsWhiteListFile(car) || !fitsWhiteListFile(add)) return false;
  WhiteList& list = whiteLists[index];
  for (const WhiteListEntry& e : list.entries)
    if (e.num == num) return false;

  int32_t id = 0;
  if (!list.entries.empty()) {
    const int32_t last = list.entries.back().ID;
    int32_t highest = last;
    bool taken = false;
    for (const WhiteListEntry& e : list.entries) {
      highest = std::max(highest, e.ID);
      if (last < INT32_MAX && e.ID == last + 1) taken = true;
    }
    // IDs stay unique: when the one after the last is taken, the one after the highest.
    id = (taken || last == INT32_MAX) ? (highest < INT32_MAX ? highest + 1 : last) : last + 1;
  }

  WhiteListEntry entry;
  entry.ID = id;
  entry.num = num;
  entry.car = car;
  entry.add = add;
  entry.time1 = dateToText(time1, 0);
  entry.time2 = dateToText(time2, 0);
  list.entries.push_back(std::move(entry));
  list.modified = true;
  return true;
}

bool ConfigStore::updateWhiteListEntry(int32_t index, int32_t entryId,
                                       const WhiteListEntry& entry) {
  if (index < 0 || static_cast<std::size_t>(index) >= whiteLists.size()) return false;
  if (!fitsWhiteListFile(entry.num) || !fitsWhiteListFile(entry.car) ||
      !fitsWhiteListFile(entry.add) || !fitsWhiteListFile(entry.time1) ||
      !fitsWhiteListFile(entry.time2))
    return false;
  WhiteList& list = whiteLists[index];
  for (WhiteListEntry& e : list.entries) {
    if (e.ID != entryId) continue;
    e = entry;
    list.modified = true;
    return true;
  }
  return false;
}

WhiteListEntry ConfigStore::getSelectedWhiteListEntry() const {
  const int32_t index = listSelection.selectedListIndex;
  if (index < 0 || static_cast<std::size_t>(index) >= whiteLists.size()) return WhiteListEntry{};
  for (const WhiteListEntry& e : whiteLists[index].entries)
    if (e.ID == listSelection.selectedEntryId) return e;
  return WhiteListEntry{};
}

bool ConfigStore::deleteWhiteListEntry(int32_t key) {
  const int32_t index = listSelection.selectedListIndex;
  if (index < 0 || static_cast<std::size_t>(index) >= whiteLists.size() || key < 0) return false;
  WhiteList& list = whiteLists[index];
  if (list.extended) {
    if (static_cast<std::size_t>(key) >= list.rules.size()) return false;
    list.rules.erase(list.rules.begin() + key);
    if (static_cast<std::size_t>(key) < list.links.size())
      list.links.erase(list.links.begin() + key);
    list.modified = true;
    return true;
  }
  const auto it = std::find_if(list.entries.begin(), list.entries.end(),
                               [key](const WhiteListEntry& e) { return e.ID == key; });
  if (it == list.entries.end()) return false;
  list.entries.erase(it);
  list.modified = true;
  return true;
}

bool ConfigStore::updateAccessRule(int32_t index, int32_t ruleIndex, const AccessRule& rule) {
  if (index < 0 || static_cast<std::size_t>(index) >= whiteLists.size()) return false;
  WhiteList& list = whiteLists[index];
  if (!list.extended || ruleIndex < 0 || static_cast<std::size_t>(ruleIndex) >= list.rules.size())
    return false;
  list.rules[ruleIndex] = rule;
  list.modified = true;
  linkExtendedLists();
  return true;
}

}  // namespace qoks
