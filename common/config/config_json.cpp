#include "common/config/config_json.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>

#include "common/json_number.h"
#include "common/platform/atomic_file.h"
#include "common/text.h"

namespace qoks::configjson {

std::string fsPath(const std::string& cp1251Path) { return cp1251ToUtf8(cp1251Path); }

std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(fsPath(path), std::ios::binary);
  if (!in.is_open()) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

std::optional<std::string> readOrWriteDefaults(const std::string& path,
                                               const std::function<Status()>& writeDefaults) {
  std::optional<std::string> bytes = readFile(path);
  if (bytes) return bytes;
  // The second read tells whether the defaults reached the file.
  (void)writeDefaults();
  return readFile(path);
}

Status writeFile(const std::string& path, const std::string& bytes) {
  return platform::writeFileReplacing(fsPath(path), bytes);
}

namespace {

[[noreturn]] void typeError(const char* what) { throw TypeError(what); }

int64_t toInt64(const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_integer:
      return value.get<int64_t>();
    case Json::value_t::number_unsigned:
      return static_cast<int64_t>(value.get<uint64_t>());
    case Json::value_t::number_float: {
      const double d = value.get<double>();
      // Out of the 32-bit range a float saturates rather than wrapping.
      const int64_t cut = saturateTo<int64_t>(d);
      if (cut < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
      if (cut > std::numeric_limits<uint32_t>::max()) return std::numeric_limits<uint32_t>::max();
      return cut;
    }
    case Json::value_t::boolean:
      return value.get<bool>() ? 1 : 0;
    default:
      typeError("number expected");
  }
}

double toDouble(const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return value.get<double>();
    case Json::value_t::boolean:
      return value.get<bool>() ? 1.0 : 0.0;
    default:
      typeError("number expected");
  }
}

}  // namespace

int32_t toInt(const Json& value) { return static_cast<int32_t>(toInt64(value)); }

bool toBool(const Json& value) {
  if (!value.is_boolean()) typeError("boolean expected");
  return value.get<bool>();
}

const Json& member(const Json& object, const char* key) {
  static const Json null;
  if (!object.is_object()) typeError("object expected");
  const auto it = object.find(key);
  return it == object.end() ? null : *it;
}

const Json& section(const Json& object, const char* key) {
  const Json& value = member(object, key);
  if (!value.is_object()) typeError("section expected");
  return value;
}

namespace {
// The member, or nullptr when the key is missing.
const Json* find(const Json& object, const char* key) {
  if (!object.is_object()) typeError("object expected");
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}
}  // namespace

int32_t readInt(const Json& object, const char* key, int32_t fallback) {
  const Json* value = find(object, key);
  return value ? toInt(*value) : fallback;
}

uint32_t readUInt(const Json& object, const char* key, uint32_t fallback) {
  const Json* value = find(object, key);
  return value ? static_cast<uint32_t>(toInt64(*value)) : fallback;
}

float readFloat(const Json& object, const char* key, float fallback) {
  const Json* value = find(object, key);
  if (!value) return fallback;
  // Beyond a float's range the value saturates, as the integers do (the conversion itself
  // would be undefined).
  return saturateTo<float>(toDouble(*value));
}

double readDouble(const Json& object, const char* key, double fallback) {
  const Json* value = find(object, key);
  return value ? toDouble(*value) : fallback;
}

bool readBool(const Json& object, const char* key, bool fallback) {
  const Json* value = find(object, key);
  return value ? toBool(*value) : fallback;
}

std::string readText(const Json& object, const char* key, const std::string& fallback) {
  const Json* value = find(object, key);
  if (!value) return fallback;
  if (!value->is_string()) typeError("string expected");
  return value->get<std::string>();
}

std::string readCp1251(const Json& object, const char* key, const std::string& fallback) {
  const Json* value = find(object, key);
  if (!value) return fallback;
  if (!value->is_string()) typeError("string expected");
  return utf8ToCp1251(value->get<std::string>());
}

void reportParseError(const char* reader, std::size_t byte) {
  std::cerr << "[QOKS] " << reader << " parse error at byte " << byte << std::endl;
}

void reportTypeError(const char* reader) {
  std::cerr << "[QOKS] " << reader << " parse error type " << std::endl;
}

}  // namespace qoks::configjson
