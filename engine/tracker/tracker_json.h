#pragma once
// Readers of the NumberResult and ObjectResult documents, used to feed a tracker from JSON.
#include <string_view>
#include <vector>

#include "common/platform/status.h"
#include "engine/exports/zorvik.h"

namespace zorvik {

// Reads the plates of the first image of a NumberResult document into `plates` (replacing its
// contents). A document without images, or whose first image has no plates, gives no plates.
// A failure's message is the diagnostic line ("[ZORVIK] JSON NumberResult parse ...").
[[nodiscard]] qoks::Status parseNumberResultJSON(std::string_view text,
                                                 std::vector<PlateResult>& plates);

// Reads the objects of the first image of an ObjectResult document into `objects` (replacing
// its contents). Reading stops, with success, at a record without "x".
// A failure's message is the diagnostic line ("[ZORVIK] JSON ObjectResult parse ...").
[[nodiscard]] qoks::Status parseObjectResultJSON(std::string_view text,
                                                 std::vector<ObjectBox>& objects);

}  // namespace zorvik
