#pragma once
// Local-time conversions of the journal, the database and the reports (the process's time
// zone, TZ).
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "common/text.h"

namespace qoks {

// The local date-time of `seconds` since 1970 (all fields 0 when it cannot be converted).
std::tm localTimeOf(int64_t seconds);

// The local date-time record `time` (tm_isdst as given; -1 lets the conversion decide) as
// seconds since 1970; nothing when it cannot be converted. `time` is normalised.
std::optional<int64_t> secondsOfLocal(std::tm& time);

// `time` formatted with a strftime pattern (any length; "" for an empty result).
std::string formatTime(const std::tm& time, const std::string& pattern);

// Seconds since 1970 of a local date-time record (nothing when it cannot be converted).
std::optional<int64_t> secondsOfDateTime(const DateTime& time);

}  // namespace qoks
