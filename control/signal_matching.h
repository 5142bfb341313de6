#pragma once
// Which of a camera's signal rules fire for a plate: a rule fires for every result when it
// says so, else when its white list admits the plate at that moment. Times are local.
#include <cstdint>
#include <string>
#include <vector>

#include "common/config/camera_config.h"
#include "common/config/config_store.h"
#include "common/config/white_list.h"
#include "common/text.h"

namespace qoks {

// from <= t <= to, each record converted as a local time (daylight saving left to the system).
// An all-zero record converts to a time long before any real one.
bool isTimeBetween(const DateTime& t, const DateTime& from, const DateTime& to);

// The local date of `seconds` falls on a day the rule allows (listed weekdays, one date, or
// every day) and its time of day lies within time1..time2, both ends included; a rule whose
// time1 lies after its time2 never passes.
bool isInAccessWindow(int64_t seconds, const WhiteListEntry& entry, const AccessRule& rule);

// Does the list named `listName` admit `plate` (markup "*[]|" ignored) at `seconds`? Holds the
// store's white-list lock for the whole check. With the store's equalLatinCyr set, entries are
// looked up by their Latin look-alike spelling. Every list index looked at is logged as a
// line "indexes[k]" + index on the error stream.
bool checkWhiteList(ConfigStore& store, const std::string& listName, const std::string& plate,
                    int64_t seconds);

// The rules of `signals` that fire for `plate` at `seconds`, in their order.
std::vector<ControlSignal> firedSignals(ConfigStore& store,
                                        const std::vector<ControlSignal>& signals,
                                        const std::string& plate, int64_t seconds);

}  // namespace qoks
