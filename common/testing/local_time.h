#pragma once
// Helpers for tests of code that works in local time: a fixed time zone and local times.
#include <ctime>
#include <string>

namespace qoks::testing {

// Sets TZ for this test process.
void setTimeZone(const std::string& zone);

// A local date-time record with an unknown daylight-saving flag.
std::tm localTm(int year, int month, int day, int hour, int minute, int second);

}  // namespace qoks::testing
