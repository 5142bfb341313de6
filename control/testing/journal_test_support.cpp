/*
 * Turns local dates into seconds through mktime and makes clocks that reread a caller's variable,
 * which must outlive them.
 */
#include "control/testing/journal_test_support.h"

#include <cstdlib>

namespace qoks::testing {

int64_t localSeconds(int year, int month, int day, int hour, int minute, int second) {
  std::tm t = localTm(year, month, day, hour, minute, second);
  return static_cast<int64_t>(std::mktime(&t));
}

SecondsClock clockAt(const int64_t* now) {
  return [now] { return *now; };
}

}  // namespace qoks::testing
