/*
 * Turns booleans into 1 or 0 itself and hands every other value, numeric or not, to jsonSaturated
 * for the target type.
 */
#include "engine/tracker/json_values.h"

#include "common/json_number.h"

namespace zorvik {

int32_t jsonToInt32(const nlohmann::json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  return qoks::jsonSaturated<int32_t>(value);
}

float jsonToFloat(const nlohmann::json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1.0f : 0.0f;
  return qoks::jsonSaturated<float>(value);
}

}  // namespace zorvik
