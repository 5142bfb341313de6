// Which rules fire: ordinary, time-limited and extended white lists, the Latin look-alike
// lookup, markup in plates and the day and hour windows at their boundaries, in a fixed zone.
#include "control/signal_matching.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "common/testing/cerr_capture.h"
#include "common/testing/test_support.h"

namespace qoks {
namespace {

namespace fs = std::filesystem;

// Seconds since 1970 of a local time "YYYY-MM-DD HH:MM:SS" in the fixed zone.
int64_t at(const char* text) {
  std::tm tm{};
  EXPECT_NE(strptime(text, "%Y-%m-%d %H:%M:%S", &tm), nullptr) << text;
  tm.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&tm));
}

// Code page 1251 look-alikes: А (C0), В (C2), С (D1).
const std::string kCyrillicEntry =
    "\xC0"
    "777\xC2\xD1"
    "77";  // "А777ВС77"

class SignalMatching : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    const fs::path configs = testing::scratchDir() / "configs";
    fs::create_directories(configs);
    // "Plain" and "Staff" are ordinary lists, "Visits" a time-limited one; "Ext" admits the
    // plates of "Staff" on Mondays and Fridays 08:00:00-18:00:00 and on 2024-05-11 all day, and
    // those of "Plain" never (its window runs backwards). "Broken" names a missing list.
    testing::writeFileBytes(configs / "plain.list.csv",
                            "ID,num,car,add\n0,A123BC77,car,\n1,\xD0\x90"
                            "777\xD0\x92\xD0\xA1"
                            "77,car,\n"
                            "2,X1*2[3],car,\n");
    testing::writeFileBytes(configs / "staff.list.csv", "ID,num,car,add\n0,K555KK77,,\n");
    testing::writeFileBytes(configs / "visits.list.csv",
                            "ID,num,car,add,time1,time2\n"
                            "0,T100TT77,,,2024-05-10 08:00:00,2024-05-10 18:00:00,\n"
                            "1,E200EE77,,,,2030-01-01 00:00:00,\n"
                            "2,E300EE77,,,2024-01-01 00:00:00,,\n");
    testing::writeFileBytes(
        configs / "ext.list.json",
        R"({"lists":[)"
        R"({"file":"staff.list.csv","permitted_access_days":"0,4","permitted_access_time1":"08:00:00","permitted_access_time2":"18:00:00"},)"
        R"({"file":"staff.list.csv","permitted_access_days":"2024-05-11","permitted_access_time1":"00:00:00","permitted_access_time2":"23:59:59"},)"
        R"({"file":"plain.list.csv","permitted_access_days":"all_days","permitted_access_time1":"18:00:00","permitted_access_time2":"08:00:00"},)"
        R"({"file":"missing.list.csv","permitted_access_days":"all_days","permitted_access_time1":"00:00:00","permitted_access_time2":"23:59:59"}]})");
    testing::writeFileBytes(configs / "qz_stream_config_whitelists.json",
                            R"({"whitelists":[{"name":"Plain","file":"plain.list.csv"},)"
                            R"({"name":"Staff","file":"staff.list.csv"},)"
                            R"({"name":"Visits","file":"visits.list.csv"},)"
                            R"({"name":"Ext","file":"ext.list.json"}]})");
    store.configFolder = configs.string();
    store.loadAllWhiteLists();
    ASSERT_EQ(store.whiteLists.size(), 4u);
    ASSERT_TRUE(store.whiteLists[3].extended);
    ASSERT_TRUE(store.whiteLists[2].timeLimited);
  }

  ConfigStore store;
};

struct MatchCase {
  const char* list;
  std::string plate;
  const char* when;
  bool equalLatinCyr;
  bool admitted;
};

TEST_F(SignalMatching, CheckWhiteListTable) {
  const MatchCase cases[] = {
      // ordinary list; markup in the plate is ignored, in the entry too
      {"Plain", "A123BC77", "2024-05-10 12:00:00", false, true},
      {"Plain", "A123BC[77]", "2024-05-10 12:00:00", false, true},
      {"Plain", "X1[23]", "2024-05-10 12:00:00", false, true},
      {"Plain", "A123BC78", "2024-05-10 12:00:00", false, false},
      {"plain", "A123BC77", "2024-05-10 12:00:00", false, false},  // names compare exactly
      {"Nowhere", "A123BC77", "2024-05-10 12:00:00", false, false},
      // an entry typed with Cyrillic look-alikes matches the Latin plate only with the Latin lookup
      {"Plain", "A777BC77", "2024-05-10 12:00:00", false, false},
      {"Plain", "A777BC77", "2024-05-10 12:00:00", true, true},
      // a plate holding a look-alike itself matches only the same bytes, and with the Latin
      // lookup nothing
      {"Plain", kCyrillicEntry, "2024-05-10 12:00:00", false, true},
      {"Plain", kCyrillicEntry, "2024-05-10 12:00:00", true, false},
      // time-limited: both ends included
      {"Visits", "T100TT77", "2024-05-10 07:59:59", false, false},
      {"Visits", "T100TT77", "2024-05-10 08:00:00", false, true},
      {"Visits", "T100TT77", "2024-05-10 18:00:00", false, true},
      {"Visits", "T100TT77", "2024-05-10 18:00:01", false, false},
      // an empty time1 admits from always, an empty time2 never
      {"Visits", "E200EE77", "2001-01-01 00:00:00", false, true},
      {"Visits", "E300EE77", "2024-05-10 12:00:00", false, false},
      // extended: Monday and Friday 08:00:00..18:00:00 (2024-05-10 is a Friday)
      {"Ext", "K555KK77", "2024-05-10 18:00:00", false, true},
      {"Ext", "K555KK77", "2024-05-10 08:00:00", false, true},
      {"Ext", "K555KK77", "2024-05-10 18:00:01", false, false},
      {"Ext", "K555KK77", "2024-05-10 07:59:59", false, false},
      {"Ext", "K555KK77", "2024-05-13 09:00:00", false, true},   // Monday
      {"Ext", "K555KK77", "2024-05-14 09:00:00", false, false},  // Tuesday
      {"Ext", "K555KK77", "2024-05-11 23:59:59", false, true},   // the one date
      {"Ext", "K555KK77", "2024-05-12 09:00:00", false, false},  // Sunday
      // a window that runs backwards never admits; the plain list alone does
      {"Ext", "A123BC77", "2024-05-10 20:00:00", false, false},
      {"Plain", "A123BC77", "2024-05-10 20:00:00", false, true},
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(std::string(c.list) + " " + c.plate + " " + c.when);
    store.controlSrv.equalLatinCyr = c.equalLatinCyr;
    EXPECT_EQ(checkWhiteList(store, c.list, c.plate, at(c.when)), c.admitted);
  }
}

TEST_F(SignalMatching, TimeBetweenAcrossDaylightSavingChange) {
  // 2024-03-31 02:00 local does not exist in this zone: the clock jumps to 03:00.
  const DateTime from{2024, 3, 0, 31, 1, 30, 0, 0};
  const DateTime to{2024, 3, 0, 31, 3, 30, 0, 0};
  EXPECT_TRUE(isTimeBetween(DateTime{2024, 3, 0, 31, 3, 0, 0, 0}, from, to));
  EXPECT_FALSE(isTimeBetween(DateTime{2024, 3, 0, 31, 3, 30, 1, 0}, from, to));
  // An all-zero record lies before every real time.
  EXPECT_TRUE(isTimeBetween(DateTime{2024, 1, 0, 1, 0, 0, 0, 0}, DateTime{}, to));
  EXPECT_FALSE(isTimeBetween(DateTime{2024, 1, 0, 1, 0, 0, 0, 0}, from, DateTime{}));
}

TEST_F(SignalMatching, EveryListIndexLookedAtIsLogged) {
  const testing::CerrCapture capture;
  EXPECT_FALSE(checkWhiteList(store, "Ext", "NONE", at("2024-05-10 12:00:00")));
  EXPECT_EQ(capture.text(), "indexes[k]1\nindexes[k]1\nindexes[k]0\nindexes[k]-1\n");
}

TEST_F(SignalMatching, FiredSignalsKeepOrderAndOnlyAdmittedRules) {
  ControlSignal all;  // fires for every result, whatever its list
  all.numSignal = 0;
  all.typeSendAll = true;
  all.nameWhiteList = "Nowhere";
  ControlSignal unknown = all;  // an unknown list never fires on its own
  unknown.numSignal = 1;
  unknown.typeSendAll = false;
  ControlSignal plain = unknown;
  plain.numSignal = 2;
  plain.nameWhiteList = "Plain";
  ControlSignal staff = unknown;
  staff.numSignal = 3;
  staff.nameWhiteList = "Ext";

  const auto numbers = [&](const std::string& plate, const char* when) {
    std::vector<int32_t> out;
    for (const ControlSignal& s :
         firedSignals(store, {staff, plain, unknown, all}, plate, at(when)))
      out.push_back(s.numSignal);
    return out;
  };
  EXPECT_EQ(numbers("A123BC77", "2024-05-10 12:00:00"), (std::vector<int32_t>{2, 0}));
  EXPECT_EQ(numbers("K555KK77", "2024-05-10 12:00:00"), (std::vector<int32_t>{3, 0}));
  EXPECT_EQ(numbers("K555KK77", "2024-05-14 12:00:00"), (std::vector<int32_t>{0}));
  EXPECT_EQ(numbers("ZZZ", "2024-05-10 12:00:00"), (std::vector<int32_t>{0}));
}

}  // namespace
}  // namespace qoks
