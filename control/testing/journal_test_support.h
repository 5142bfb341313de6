#pragma once
// Helpers for the journal, database and report tests: a fixed time zone and local times
// (setTimeZone and localTm come from common/testing/local_time.h).
#include <cstdint>
#include <ctime>
#include <string>

#include "common/testing/local_time.h"
#include "control/seconds_clock.h"

namespace qoks::testing {

// Seconds since 1970 of a local date-time (the current TZ).
int64_t localSeconds(int year, int month, int day, int hour, int minute, int second);

// A clock that reads *now (tests move it).
SecondsClock clockAt(const int64_t* now);

}  // namespace qoks::testing
