#pragma once
// Readers of the NumberResult and ObjectResult documents, used to feed a tracker from JSON.
#include <string_view>
#include <vector>

#include "engine/zorvik.h"

namespace zorvik {

// Reads the plates of the first image of a NumberResult document into `plates` (replacing its
// contents). A document without images, or whose first image has no plates, gives no plates.
// On failure writes a diagnostic line to the error stream and returns false.
bool parseNumberResultJSON(std::string_view text, std::vector<PlateResult>& plates);

// Reads the objects of the first image of an ObjectResult document into `objects` (replacing
// its contents). Reading stops, with success, at a record without "x".
// On failure writes a diagnostic line to the error stream and returns false.
bool parseObjectResultJSON(std::string_view text, std::vector<ObjectBox>& objects);

}  // namespace zorvik
