#pragma once
// Reading numbers from JSON values the way every engine reader takes them.
#include <cstdint>

#include <nlohmann/json.hpp>

namespace zorvik {

// An integer: any JSON number (a fraction cut toward zero, clamped to the 32-bit range) and
// true/false as 1/0. Any other value throws nlohmann::json::type_error.
int32_t jsonToInt32(const nlohmann::json& value);

// A 32-bit float: any JSON number (clamped to the float range), true/false as 1/0. Any other value
// throws nlohmann::json::type_error.
float jsonToFloat(const nlohmann::json& value);

}  // namespace zorvik
