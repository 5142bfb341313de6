// The white-list store: first start, CSV and extended lists, lookup tables, editing, saving.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>

#include "common/config/config_store.h"
#include "common/config/config_test_support.h"

namespace qoks {
namespace {

using testing::CerrCapture;
using testing::configFolderForTest;
using testing::readFileBytes;
using testing::writeFileBytes;

const std::string defaultIndex =
    "{\n\t\"whitelists\":[\n\t\t{\n\t\t\t\"name\":\"Empty\",\n\t\t\t\"file\":\"empty.list."
    "csv\"\n\t\t}\n\t]\n}";

// "А123ХУ77" in code page 1251 and in UTF-8.
const std::string plateCp1251 =
    "\xC0"
    "123"
    "\xD5\xD3"
    "77";
const std::string plateUtf8 =
    "\xD0\x90"
    "123"
    "\xD0\xA5\xD0\xA3"
    "77";

struct Folder {
  ConfigStore store;
  Folder() { store.configFolder = configFolderForTest(); }
  std::string path(const std::string& file) const { return store.documentPath(file); }
  void write(const std::string& file, const std::string& bytes) const {
    writeFileBytes(path(file), bytes);
  }
  // An index naming the lists given as (name, file) pairs.
  void writeIndex(const std::vector<std::pair<std::string, std::string>>& lists) const {
    std::string doc = "{\"whitelists\":[";
    for (std::size_t i = 0; i < lists.size(); ++i)
      doc += std::string(i ? "," : "") + "{\"name\":\"" + lists[i].first + "\",\"file\":\"" +
             lists[i].second + "\"}";
    write(std::string(whiteListsIndexFile), doc + "]}");
  }
};

TEST(WhiteLists, FirstStartCreatesTheDefaultIndexAndList) {
  for (const char* index :
       {static_cast<const char*>(nullptr), "{\"whitelists\":[]}", "{}", "{\"whitelists\":["}) {
    SCOPED_TRACE(index ? index : "no index");
    Folder f;
    std::filesystem::remove(f.path(std::string(whiteListsIndexFile)));
    if (index) f.write(std::string(whiteListsIndexFile), index);
    f.write("empty.list.csv", "ID,num,car,add\n1,X1,,\n");
    CerrCapture err;
    f.store.loadAllWhiteLists();
    EXPECT_EQ(readFileBytes(f.path(std::string(whiteListsIndexFile))), defaultIndex);
    EXPECT_EQ(readFileBytes(f.path("empty.list.csv")), "ID,num,car,add\n");
    ASSERT_EQ(f.store.whiteLists.size(), 1u);
    const WhiteList& list = f.store.whiteLists[0];
    EXPECT_EQ(list.name, "Empty");
    EXPECT_EQ(list.file, "empty.list.csv");
    EXPECT_TRUE(list.entries.empty());
    EXPECT_FALSE(list.extended || list.timeLimited || list.modified);
    MutexLock lock(f.store.whiteListLock);
    EXPECT_EQ(f.store.plateLookup.size(), 1u);
    EXPECT_EQ(f.store.latinLookup.size(), 1u);
  }
}

TEST(WhiteLists, CsvFilesTable) {
  struct Case {
    const char* name;
    std::string file;
    int32_t result;
    std::vector<int32_t> ids;
    bool timeLimited;
    std::size_t lookupRows;
  };
  const std::vector<Case> cases = {
      {"rows with no ID or no num are skipped",
       "ID,num,car,add\n1,A1,Volvo,x,\n5,,Volvo,\n\n2,B2,,,\n",
       0,
       {1, 2},
       false,
       2},
      {"CRLF lines", "ID,num,car,add\r\n1,A1,,,\r\n2,B2,,,\r\n", 0, {1, 2}, false, 2},
      {"columns in another order, extra values ignored",
       "num,ID\nA1,7,extra,more\n",
       0,
       {7},
       false,
       1},
      {"times",
       "ID,num,car,add,time1,time2\n3,A1,,,2024-01-02 10:00:00,2024-01-03 10:00:00,\n",
       0,
       {3},
       true,
       1},
      {"times in another place do not make a time-limited list",
       "ID,time1,time2,num,car,add\n3,,,A1,,\n",
       0,
       {3},
       false,
       1},
      {"an empty header has no columns", "\n1,A1,,,\n", 0, {}, false, 0},
      {"duplicate num: both entries, the table keeps one",
       "ID,num,car,add\n1,A1,first,,\n2,A1,second,,\n",
       0,
       {1, 2},
       false,
       1},
      {"a bad ID ends the reading and admits nothing",
       "ID,num,car,add\n1,A1,,,\nabc,B2,,,\n",
       4,
       {9},
       false,
       0},
      {"an ID out of range", "ID,num,car,add\n99999999999,A1,,,\n", 4, {9}, false, 0},
      {"ID with blanks and a sign", "ID,num,car,add\n  -3x,A1,,,\n", 0, {-3}, false, 1},
      {"a byte-order mark is no column name",
       "\xEF\xBB\xBFID,num,car,add\n1,A1,,,\n",
       3,
       {9},
       false,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Folder f;
    f.write("l.list.csv", c.file);
    WhiteList list;
    list.file = "l.list.csv";
    list.entries.push_back(WhiteListEntry{9, "OLD", "", "", "", "", {}, {}});
    f.store.whiteLists = {list};
    CerrCapture err;
    MutexLock lock(f.store.whiteListLock);
    EXPECT_EQ(f.store.loadWhiteList(0), c.result);
    std::vector<int32_t> ids;
    for (const WhiteListEntry& e : f.store.whiteLists[0].entries) ids.push_back(e.ID);
    EXPECT_EQ(ids, c.ids);
    if (c.result == 0) {
      EXPECT_EQ(f.store.whiteLists[0].timeLimited, c.timeLimited);
    }
    EXPECT_EQ(f.store.plateLookup[0].size(), c.lookupRows);
    EXPECT_EQ(f.store.latinLookup[0].size(), c.lookupRows);
    EXPECT_EQ(err.text(),
              c.result == 3 ? "loadWhiteList parse error in l.list.csv (extended?)\n" : "");
  }
}

TEST(WhiteLists, LookupTablesKeyCleanedAndLatinizedPlates) {
  Folder f;
  f.writeIndex({{"Main", "list1.list.csv"}});
  f.write("list1.list.csv", "ID,num,car,add\n1,*" + plateUtf8 + "|,first,,\n2," + plateUtf8 +
                                ",second,,\n3,a[b],,,\n");
  f.store.loadAllWhiteLists();
  MutexLock lock(f.store.whiteListLock);
  const WhiteListLookup& plates = f.store.plateLookup[0];
  ASSERT_EQ(plates.count(plateCp1251), 1u);
  EXPECT_EQ(plates.at(plateCp1251).car, "first");
  EXPECT_EQ(plates.count("ab"), 1u);
  EXPECT_EQ(f.store.latinLookup[0].at("A123XY77").car, "first");
  EXPECT_EQ(f.store.whiteLists[0].entries[0].num, "*" + plateCp1251 + "|");
}

TEST(WhiteLists, LatinizePlate) {
  EXPECT_EQ(latinizePlate(plateCp1251), "A123XY77");
  EXPECT_EQ(latinizePlate("\xC0\xC2\xD1\xC5\xCD\xCA\xCC\xCE\xD0\xD2\xD5\xD3"), "ABCEHKMOPTXY");
  // Lower-case Cyrillic letters, other capitals and ASCII pass unchanged.
  EXPECT_EQ(latinizePlate("\xE0\xE2\xF1\xC1\xC3 abc"), "\xE0\xE2\xF1\xC1\xC3 abc");
}

TEST(WhiteLists, ExtendedListsLoadAndLink) {
  Folder f;
  f.writeIndex(
      {{"Plain", "list1.list.csv"}, {"Combo", "list2.list.json"}, {"Other", "list3.list.json"}});
  f.write("list1.list.csv", "ID,num,car,add\n");
  f.write("list2.list.json",
          "{\"lists\":["
          "{\"file\":\"list1.list.csv\",\"permitted_access_days\":\"0,2, "
          "4\",\"permitted_access_time1\":\"08:30:00\",\"permitted_access_time2\":\"18:00:00\"},"
          "{\"file\":\"list3.list.json\",\"permitted_access_days\":\"2024-02-20\",\"permitted_"
          "access_time1\":\"00:00:00\",\"permitted_access_time2\":\"23:59:59\"},"
          "{\"file\":\"nowhere.csv\",\"permitted_access_days\":\"7\",\"permitted_access_time1\":"
          "\"x\",\"permitted_access_time2\":\"23:59:59\"}]}");
  f.write("list3.list.json", "{\"lists\":[]}");
  CerrCapture err;
  f.store.loadAllWhiteLists();

  const WhiteList& combo = f.store.whiteLists[1];
  EXPECT_TRUE(combo.extended);
  ASSERT_EQ(combo.rules.size(), 3u);
  EXPECT_EQ(combo.links, (std::vector<int32_t>{0, -1, -1}));
  EXPECT_EQ(combo.rules[0].linkedName, "Plain");
  EXPECT_EQ(combo.rules[0].dayKind, 1);
  EXPECT_EQ(combo.rules[0].weekdays,
            (std::array<bool, 7>{true, false, true, false, true, false, false}));
  EXPECT_EQ(combo.rules[0].parsedTime1.hour, 8);
  EXPECT_EQ(combo.rules[0].parsedTime1.minute, 30);
  EXPECT_EQ(combo.rules[1].dayKind, 2);
  EXPECT_EQ(combo.rules[1].date.year, 2024);
  EXPECT_EQ(combo.rules[1].date.day, 20);
  EXPECT_EQ(combo.rules[2].dayKind, 0);
  EXPECT_EQ(combo.rules[2].parsedTime1, DateTime{});
  EXPECT_TRUE(f.store.whiteLists[2].extended);
  // The CSV attempt fails first, and the unreadable day text is reported.
  const std::string log = err.text();
  EXPECT_NE(log.find("loadWhiteList parse error in list2.list.json (extended?)\n"),
            std::string::npos);
  EXPECT_NE(log.find("\"Combo\" days \"7\""), std::string::npos) << log;
}

TEST(WhiteLists, BrokenExtendedListKeepsTheRulesReadAndStaysPlain) {
  Folder f;
  f.writeIndex({{"Combo", "c.list.json"}});
  f.write("c.list.json",
          "{\"lists\":[{\"file\":\"a\",\"permitted_access_days\":\"all_days\",\"permitted_access_"
          "time1\":\"00:00:00\",\"permitted_access_time2\":\"23:59:59\"},"
          "{\"file\":\"b\"}]}");
  CerrCapture err;
  f.store.loadAllWhiteLists();
  const WhiteList& list = f.store.whiteLists[0];
  EXPECT_FALSE(list.extended);
  EXPECT_EQ(list.rules.size(), 1u);
  EXPECT_NE(err.text().find("loadExtendedWhiteList parse error type \n"), std::string::npos);
}

TEST(WhiteLists, CreateSaveAndReloadAllThreeKinds) {
  Folder f;
  f.store.loadAllWhiteLists();
  f.write("list1.list.csv", "taken");
  f.write("list2.list.csv", "taken");

  ASSERT_EQ(f.store.createWhiteList("Plain \"A\"", 0), 0);
  EXPECT_EQ(f.store.whiteLists[1].file, "list3.list.csv");
  EXPECT_EQ(f.store.nextListNumber, 4);
  ASSERT_EQ(f.store.createWhiteList("\xC3\xEE\xF1\xF2\xE8", 1), 0);  // a Cyrillic name
  ASSERT_EQ(f.store.createWhiteList("Combo", 2), 0);
  EXPECT_EQ(f.store.whiteLists[3].file, "list5.list.json");
  EXPECT_EQ(f.store.createWhiteList("Combo", 0), 2);
  EXPECT_EQ(readFileBytes(f.path("list3.list.csv")), "ID,num,car,add\n");
  EXPECT_EQ(readFileBytes(f.path("list4.list.csv")), "ID,num,car,add,time1,time2\n");
  EXPECT_EQ(readFileBytes(f.path("list5.list.json")), "{\n\t\"lists\":[\n\t]\n}");

  const DateTime from{2024, 5, 0, 1, 8, 0, 0, 0};
  const DateTime to{2024, 5, 0, 2, 20, 30, 0, 0};
  ASSERT_TRUE(f.store.addWhiteListEntry(1, plateCp1251, "\xCB\xE0\xE4\xE0", "", from, to));
  ASSERT_TRUE(f.store.addWhiteListEntry(1, "B777BB", "car", "note", from, to));
  ASSERT_TRUE(f.store.addWhiteListEntry(2, plateCp1251, "bus", "", from, to));
  AccessRule rule;
  rule.file = "list3.list.csv";
  rule.permitted_access_days = "1,3";
  rule.permitted_access_time1 = "07:00:00";
  WhiteList& combo = f.store.whiteLists[3];
  combo.rules = {rule, AccessRule{}};
  for (int32_t i : {1, 2, 3}) ASSERT_TRUE(f.store.saveWhiteList(i).ok());
  EXPECT_EQ(combo.links, (std::vector<int32_t>{1, -1}));
  EXPECT_EQ(readFileBytes(f.path("list3.list.csv")),
            "ID,num,car,add\n0," + plateUtf8 +
                ",\xD0\x9B\xD0\xB0\xD0\xB4\xD0\xB0,,\n1,B777BB,car,note,\n");
  EXPECT_EQ(readFileBytes(f.path("list4.list.csv")),
            "ID,num,car,add,time1,time2\n0," + plateUtf8 +
                ",bus,,2024-05-01 08:00:00,2024-05-02 20:30:00,\n");
  EXPECT_EQ(readFileBytes(f.path("list5.list.json")),
            "{\n\t\"lists\":[\n"
            "\t\t{\n\t\t\t\"file\":\"list3.list.csv\",\n\t\t\t\"permitted_access_days\":\"1,3\",\n"
            "\t\t\t\"permitted_access_time1\":\"07:00:00\",\n\t\t\t\"permitted_access_time2\":\"23:"
            "59:59\"\n\t\t}\n"
            "\t\t,\n"
            "\t\t{\n\t\t\t\"file\":\"\",\n\t\t\t\"permitted_access_days\":\"all_days\",\n"
            "\t\t\t\"permitted_access_time1\":\"00:00:00\",\n\t\t\t\"permitted_access_time2\":\"23:"
            "59:59\"\n\t\t}\n"
            "\t]\n}");

  ConfigStore reader;
  reader.configFolder = f.store.configFolder;
  reader.loadAllWhiteLists();
  ASSERT_EQ(reader.whiteLists.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const WhiteList& a = f.store.whiteLists[i];
    const WhiteList& b = reader.whiteLists[i];
    EXPECT_EQ(b.name, a.name);
    EXPECT_EQ(b.file, a.file);
    EXPECT_EQ(b.extended, a.extended);
    EXPECT_EQ(b.timeLimited, a.timeLimited);
    EXPECT_FALSE(b.modified);
    ASSERT_EQ(b.entries.size(), a.entries.size());
    for (std::size_t k = 0; k < a.entries.size(); ++k) {
      EXPECT_EQ(b.entries[k].ID, a.entries[k].ID);
      EXPECT_EQ(b.entries[k].num, a.entries[k].num);
      EXPECT_EQ(b.entries[k].car, a.entries[k].car);
      EXPECT_EQ(b.entries[k].add, a.entries[k].add);
      if (a.timeLimited) {
        EXPECT_EQ(b.entries[k].time1, a.entries[k].time1);
        EXPECT_EQ(b.entries[k].parsedTime2, to);
      }
    }
    ASSERT_EQ(b.rules.size(), a.rules.size());
    for (std::size_t k = 0; k < a.rules.size(); ++k) {
      EXPECT_EQ(b.rules[k].file, a.rules[k].file);
      EXPECT_EQ(b.rules[k].permitted_access_days, a.rules[k].permitted_access_days);
      EXPECT_EQ(b.rules[k].permitted_access_time1, a.rules[k].permitted_access_time1);
      EXPECT_EQ(b.rules[k].linkedName, a.rules[k].linkedName);
    }
    EXPECT_EQ(b.links, a.links);
  }
  MutexLock lock(reader.whiteListLock);
  EXPECT_EQ(reader.plateLookup[2].at(plateCp1251).car, "bus");
}

TEST(WhiteLists, CreateRefusesTooManyListsAndRunsOutOfNames) {
  Folder f;
  f.store.whiteLists.resize(1000);
  EXPECT_EQ(f.store.createWhiteList("new", 0), 1);

  Folder g;
  for (int i = 1; i <= 1000; ++i) g.write("list" + std::to_string(i) + ".list.json", "");
  EXPECT_EQ(g.store.createWhiteList("new", 2), 3);
  EXPECT_TRUE(g.store.whiteLists.empty());
}

TEST(WhiteLists, EntryIdsStayUnique) {
  struct Case {
    std::vector<int32_t> ids;
    int32_t expected;
  };
  for (const Case& c : {Case{{}, 0}, Case{{9, 7}, 8}, Case{{1, 2, 3}, 4}, Case{{8, 7}, 9},
                        Case{{5, 10, 6, 4}, 11}}) {
    WhiteList list;
    for (int32_t id : c.ids)
      list.entries.push_back(WhiteListEntry{id, "N" + std::to_string(id), "", "", "", "", {}, {}});
    ConfigStore store;
    store.whiteLists = {list};
    ASSERT_TRUE(store.addWhiteListEntry(0, "NEW", "", "", {}, {}));
    EXPECT_EQ(store.whiteLists[0].entries.back().ID, c.expected);
    EXPECT_EQ(store.whiteLists[0].entries.back().time1, "0000-00-00 00:00:00");
    EXPECT_TRUE(store.whiteLists[0].modified);
  }
}

TEST(WhiteLists, EditingRulesAndTheModifiedMark) {
  ConfigStore store;
  WhiteList plain;
  plain.entries = {WhiteListEntry{3, "A1", "car", "", "", "", {}, {}},
                   WhiteListEntry{4, "B2", "", "", "", "", {}, {}}};
  WhiteList combo;
  combo.extended = true;
  combo.rules = {AccessRule{}, AccessRule{}};
  combo.links = {-1, -1};
  store.whiteLists = {plain, combo};

  // Adding: refused for a bad index, a duplicate num, or a text that would break the CSV.
  EXPECT_FALSE(store.addWhiteListEntry(2, "X", "", "", {}, {}));
  EXPECT_FALSE(store.addWhiteListEntry(-1, "X", "", "", {}, {}));
  EXPECT_FALSE(store.addWhiteListEntry(0, "A1", "", "", {}, {}));
  for (const char* bad : {"a,b", "a\"b", "a\nb", "a\rb"}) {
    EXPECT_FALSE(store.addWhiteListEntry(0, bad, "", "", {}, {})) << bad;
    EXPECT_FALSE(store.addWhiteListEntry(0, "Z9", bad, "", {}, {})) << bad;
    EXPECT_FALSE(store.addWhiteListEntry(0, "Z9", "", bad, {}, {})) << bad;
  }
  EXPECT_FALSE(store.whiteLists[0].modified);

  // Updating replaces every field of the first entry with the ID and sets the mark.
  WhiteListEntry changed{30, "C3", "van", "x", "", "", {}, {}};
  EXPECT_FALSE(store.updateWhiteListEntry(0, 99, changed));
  changed.car = "a,b";
  EXPECT_FALSE(store.updateWhiteListEntry(0, 3, changed));
  changed.car = "van";
  EXPECT_TRUE(store.updateWhiteListEntry(0, 3, changed));
  EXPECT_EQ(store.whiteLists[0].entries[0], changed);
  EXPECT_TRUE(store.whiteLists[0].modified);

  // The editor's selection.
  store.listSelection = {0, 30};
  EXPECT_EQ(store.getSelectedWhiteListEntry(), changed);
  store.listSelection = {0, 77};
  EXPECT_EQ(store.getSelectedWhiteListEntry().ID, -1);
  store.listSelection = {5, 30};
  EXPECT_EQ(store.getSelectedWhiteListEntry(), WhiteListEntry{});
  EXPECT_FALSE(store.deleteWhiteListEntry(30));

  store.listSelection = {0, -1};
  store.whiteLists[0].modified = false;
  EXPECT_FALSE(store.deleteWhiteListEntry(-1));
  EXPECT_FALSE(store.deleteWhiteListEntry(99));
  EXPECT_TRUE(store.deleteWhiteListEntry(4));
  EXPECT_EQ(store.whiteLists[0].entries.size(), 1u);
  EXPECT_TRUE(store.whiteLists[0].modified);

  // Extended lists: the key is a rule index.
  store.listSelection = {1, -1};
  EXPECT_FALSE(store.deleteWhiteListEntry(2));
  EXPECT_TRUE(store.deleteWhiteListEntry(0));
  EXPECT_EQ(store.whiteLists[1].rules.size(), 1u);
  EXPECT_EQ(store.whiteLists[1].links.size(), 1u);
  EXPECT_TRUE(store.whiteLists[1].modified);

  store.whiteLists[1].modified = false;
  AccessRule rule;
  rule.file = "plain.csv";
  store.whiteLists[0].file = "plain.csv";
  store.whiteLists[0].name = "Plain";
  EXPECT_FALSE(store.updateAccessRule(0, 0, rule));  // not extended
  EXPECT_FALSE(store.updateAccessRule(1, 1, rule));  // no such rule
  EXPECT_TRUE(store.updateAccessRule(1, 0, rule));
  EXPECT_TRUE(store.whiteLists[1].modified);
  EXPECT_EQ(store.whiteLists[1].links, std::vector<int32_t>{0});
  EXPECT_EQ(store.whiteLists[1].rules[0].linkedName, "Plain");
}

TEST(WhiteLists, DeleteRemovesTheFileAndRewritesTheIndex) {
  Folder f;
  f.store.loadAllWhiteLists();
  ASSERT_EQ(f.store.createWhiteList("One", 0), 0);
  ASSERT_EQ(f.store.createWhiteList("Two", 0), 0);
  EXPECT_FALSE(f.store.deleteWhiteList(3));
  EXPECT_TRUE(f.store.deleteWhiteList(1));
  EXPECT_FALSE(std::filesystem::exists(f.path("list1.list.csv")));
  ASSERT_EQ(f.store.whiteLists.size(), 2u);
  EXPECT_EQ(f.store.whiteLists[1].name, "Two");
  {
    MutexLock lock(f.store.whiteListLock);
    EXPECT_EQ(f.store.plateLookup.size(), 2u);
  }

  ConfigStore reader;
  reader.configFolder = f.store.configFolder;
  reader.loadAllWhiteLists();
  ASSERT_EQ(reader.whiteLists.size(), 2u);
  EXPECT_EQ(reader.whiteLists[1].file, "list2.list.csv");
}

TEST(WhiteLists, ListFilesStayInsideTheConfigurationFolder) {
  Folder f;
  const auto outside = std::filesystem::path(f.store.configFolder).parent_path() / "outside.csv";
  writeFileBytes(outside, "ID,num,car,add\n1,A1,,,\n");
  f.writeIndex({{"Escape", "../outside.csv"}});
  f.store.loadAllWhiteLists();
  ASSERT_EQ(f.store.whiteLists.size(), 1u);
  EXPECT_TRUE(f.store.whiteLists[0].entries.empty());
  {
    MutexLock lock(f.store.whiteListLock);
    EXPECT_EQ(f.store.loadWhiteList(0), 2);
  }

  f.store.whiteLists[0].modified = true;
  EXPECT_TRUE(f.store.saveWhiteList(0).is(Status::Code::invalidArgument));
  EXPECT_TRUE(f.store.whiteLists[0].modified);  // nothing written: the changes are not on disk
  EXPECT_TRUE(f.store.deleteWhiteList(0));
  EXPECT_EQ(readFileBytes(outside), "ID,num,car,add\n1,A1,,,\n");
}

TEST(WhiteLists, FailedSaveKeepsTheModifiedMark) {
  Folder f;
  std::filesystem::create_directories(f.path("dir.list.csv"));
  WhiteList list;
  list.file = "dir.list.csv";
  list.modified = true;
  f.store.whiteLists = {list};
  EXPECT_TRUE(f.store.saveWhiteList(0).is(Status::Code::ioError));
  EXPECT_TRUE(f.store.whiteLists[0].modified);

  f.store.whiteLists[0].file = "ok.list.csv";
  ASSERT_TRUE(f.store.saveWhiteList(0).ok());
  EXPECT_FALSE(f.store.whiteLists[0].modified);
}

TEST(WhiteLists, AddingAndRemovingAListWaitForTheLock) {
  // A plate check holds the lock while it reads the lists and their lookup tables; adding or
  // removing a list must wait for it to finish.
  Folder f;
  f.store.loadAllWhiteLists();
  const std::function<void()> changes[] = {
      [&] { EXPECT_EQ(f.store.createWhiteList("Second", 0), 0); },
      [&] { EXPECT_TRUE(f.store.deleteWhiteList(1)); },
  };
  for (const auto& change : changes) {
    f.store.whiteListLock.lock();
    auto done = std::async(std::launch::async, change);
    // Generous: the change would be done long before if it did not wait.
    EXPECT_EQ(done.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    EXPECT_EQ(f.store.whiteLists.size(), f.store.plateLookup.size());
    f.store.whiteListLock.unlock();
    done.get();
    MutexLock lock(f.store.whiteListLock);
    EXPECT_EQ(f.store.whiteLists.size(), f.store.latinLookup.size());
  }
}

}  // namespace
}  // namespace qoks
