/*
 * Converts JSON numbers and booleans to int32_t or float by saturation: a value beyond the
 * target's range becomes the nearest limit. Null, strings, arrays and objects end in
 * throwNotNumber.
 */
#include "engine/json_values.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace zorvik {

namespace {

[[noreturn]] void throwNotNumber(const nlohmann::json& value) {
  throw nlohmann::json::type_error::create(
      302, "type must be number, but is " + std::string(value.type_name()), &value);
}

}  // namespace

int32_t jsonToInt32(const nlohmann::json& value) {
  constexpr auto kMin = std::numeric_limits<int32_t>::min();
  constexpr auto kMax = std::numeric_limits<int32_t>::max();
  if (value.is_number_float()) {
    double v = std::trunc(value.get<double>());
    // Clamped while still a double, since casting an out-of-range double is undefined: 2.9 gives
    // 2, 1e12 gives kMax.
    return static_cast<int32_t>(
        std::clamp(v, static_cast<double>(kMin), static_cast<double>(kMax)));
  }
  // Tested before is_number_integer, which also accepts unsigned values: 2^63 read as int64_t
  // would turn negative and clamp to kMin.
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    return v > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<int32_t>(v);
  }
  if (value.is_number_integer()) {
    return static_cast<int32_t>(std::clamp<std::int64_t>(value.get<std::int64_t>(), kMin, kMax));
  }
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  throwNotNumber(value);
}

float jsonToFloat(const nlohmann::json& value) {
  if (value.is_number()) {
    constexpr double kMax = std::numeric_limits<float>::max();
    return static_cast<float>(std::clamp(value.get<double>(), -kMax, kMax));
  }
  if (value.is_boolean()) return value.get<bool>() ? 1.0f : 0.0f;
  throwNotNumber(value);
}

}  // namespace zorvik
