#pragma once
// Numbers read from JSON documents and replies into C++ types. The library's own get<T>() of a
// number beyond T's range is an undefined conversion (1e99 or 3e9 as a 32-bit integer, 1e300 as
// a float); every reader of outside input converts through here instead. Header-only: the engine
// uses it without the programs' common library.
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

namespace qoks {

// The kinds of number these conversions give: any integer or floating type but bool.
template <class T>
concept JsonNumberType = std::is_arithmetic_v<T> && !std::is_same_v<T, bool>;

// `value` held to T's range: beyond it the nearest end; a fraction cut toward zero for an
// integer T; NaN gives 0.
template <JsonNumberType T>
T saturateTo(double value);

// `value` as T (a floating number cut toward zero for an integer T); nothing when `value` is no
// JSON number (a boolean included) or lies beyond T's range.
template <JsonNumberType T>
std::optional<T> jsonNumberAs(const nlohmann::json& value);

// `value`, a JSON number, held to T's range as saturateTo does. Anything but a number throws
// nlohmann::json::type_error.
template <JsonNumberType T>
T jsonSaturated(const nlohmann::json& value);

// The library's get<T>() with the range checked: a number (cut toward zero for an integer T) or a
// boolean as 1/0, as the library takes them; a number beyond T's range throws
// nlohmann::json::out_of_range (406), anything else nlohmann::json::type_error (302). Readers
// that caught the library's exceptions report an out-of-range number as they report a wrong one.
template <JsonNumberType T>
T jsonGetChecked(const nlohmann::json& value);

// ---------------------------------------------------------------------------------------------

namespace json_number_detail {

// 2^digits: one past an integer type's largest value, exact as a double.
template <class T>
double integerEnd() {
  return std::ldexp(1.0, std::numeric_limits<T>::digits);
}

[[noreturn]] inline void throwNotNumber(const nlohmann::json& value) {
  throw nlohmann::json::type_error::create(
      302, "type must be number, but is " + std::string(value.type_name()), &value);
}

}  // namespace json_number_detail

template <JsonNumberType T>
T saturateTo(double value) {
  if constexpr (std::is_floating_point_v<T>) {
    constexpr double kMax = static_cast<double>(std::numeric_limits<T>::max());
    if (std::isnan(value)) return T{0};
    return static_cast<T>(value < -kMax ? -kMax : value > kMax ? kMax : value);
  } else {
    if (std::isnan(value)) return T{0};
    const double cut = std::trunc(value);
    if (cut < static_cast<double>(std::numeric_limits<T>::min()))
      return std::numeric_limits<T>::min();
    if (cut >= json_number_detail::integerEnd<T>()) return std::numeric_limits<T>::max();
    return static_cast<T>(cut);
  }
}

template <JsonNumberType T>
std::optional<T> jsonNumberAs(const nlohmann::json& value) {
  if (!value.is_number()) return std::nullopt;
  if constexpr (std::is_floating_point_v<T>) {
    const double number = value.get<double>();
    if (!(std::fabs(number) <= static_cast<double>(std::numeric_limits<T>::max())))
      return std::nullopt;
    return static_cast<T>(number);
  } else {
    if (value.is_number_unsigned()) {
      const auto number = value.get<std::uint64_t>();
      if (!std::in_range<T>(number)) return std::nullopt;
      return static_cast<T>(number);
    }
    if (value.is_number_integer()) {
      const auto number = value.get<std::int64_t>();
      if (!std::in_range<T>(number)) return std::nullopt;
      return static_cast<T>(number);
    }
    const double cut = std::trunc(value.get<double>());
    if (!(cut >= static_cast<double>(std::numeric_limits<T>::min()) &&
          cut < json_number_detail::integerEnd<T>()))
      return std::nullopt;
    return static_cast<T>(cut);
  }
}

template <JsonNumberType T>
T jsonSaturated(const nlohmann::json& value) {
  if (!value.is_number()) json_number_detail::throwNotNumber(value);
  if constexpr (std::is_integral_v<T>) {
    if (value.is_number_unsigned()) {
      const auto number = value.get<std::uint64_t>();
      return std::in_range<T>(number) ? static_cast<T>(number) : std::numeric_limits<T>::max();
    }
    if (value.is_number_integer()) {
      const auto number = value.get<std::int64_t>();
      if (std::in_range<T>(number)) return static_cast<T>(number);
      return number < 0 ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
    }
  }
  return saturateTo<T>(value.get<double>());
}

template <JsonNumberType T>
T jsonGetChecked(const nlohmann::json& value) {
  if (value.is_boolean()) return value.get<bool>() ? T{1} : T{0};
  if (!value.is_number()) json_number_detail::throwNotNumber(value);
  const std::optional<T> number = jsonNumberAs<T>(value);
  if (!number) {
    throw nlohmann::json::out_of_range::create(
        406, "number " + value.dump() + " is beyond the range of the value read", &value);
  }
  return *number;
}

}  // namespace qoks
