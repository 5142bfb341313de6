/*
 * Fixes the process's time zone and fills calendar records for tests.
 */
#include "common/testing/local_time.h"

#include <cstdlib>

namespace qoks::testing {

void setTimeZone(const std::string& zone) {
  ::setenv("TZ", zone.c_str(), 1);
  ::tzset();
}

std::tm localTm(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  // A negative value lets mktime work out daylight saving from the zone.
  t.tm_isdst = -1;
  return t;
}

}  // namespace qoks::testing
