#pragma once
// Helpers for the journal, database and report tests: a fixed time zone and local times.
#include <cstdint>
#include <ctime>
#include <string>

#include "control/seconds_clock.h"

namespace qoks::testing {

// Sets TZ for this test process (names and lines of the journal use local time).
void setTimeZone(const std::string& zone);

// Seconds since 1970 of a local date-time (the current TZ).
int64_t localSeconds(int year, int month, int day, int hour, int minute, int second);

// A local date-time record with an unknown daylight-saving flag.
std::tm localTm(int year, int month, int day, int hour, int minute, int second);

// A clock that reads *now (tests move it).
SecondsClock clockAt(const int64_t* now);

}  // namespace qoks::testing
