/*
 * Reads the engine's data configuration and the recognition settings from JSON, checks the
 * settings' ranges, and converts paths between UTF-8 and code page 1251. Paths in the data
 * configuration arrive as UTF-8 and are stored in code page 1251; opening a file turns such a path
 * back into UTF-8 with forward slashes. loadDataConfig gives back a complete record or a fresh
 * one, while parseSettingsJSON writes straight into the caller's settings. Parsing does not check
 * ranges: settingsInRange is a separate step.
 */
#include "engine/reading/data_config.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "common/codepage/cp1251.h"
#include "engine/tracker/json_values.h"
#include "engine/tracker/logger.h"

namespace zorvik {

namespace {

using json = nlohmann::json;

constexpr char kDefaultChar = '?';

// The code point of a byte; 0 for the byte the code page leaves unassigned.
char32_t cp1251ToCodePoint(unsigned char byte) {
  return qoks::cp1251::isAssigned(byte) ? qoks::cp1251::toCodePoint(byte) : 0;
}

// The byte of a code point; kDefaultChar where the code page has no character for it.
char codePointToCp1251(char32_t cp) {
  const int byte = qoks::cp1251::fromCodePoint(cp);
  if (byte < 0 || !qoks::cp1251::isAssigned(static_cast<unsigned char>(byte))) return kDefaultChar;
  return static_cast<char>(byte);
}

// Three bytes are enough because the caller passes characters of code page 1251, all below
// 0x10000. U+0411 gives 0xC0 | 0x10 = D0 and 0x80 | 0x11 = 91.
void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The fallback is for a missing key; a value that is present, null included, goes through
// jsonToInt32.
int32_t readIntOr(const json& doc, const char* key, int32_t fallback) {
  auto it = doc.find(key);
  return it == doc.end() ? fallback : jsonToInt32(*it);
}

std::string readPathOr(const json& doc, const char* key) {
  auto it = doc.find(key);
  // get_ref throws a type_error when the value is not a string, which ends in the caller's catch.
  return it == doc.end() ? std::string{} : convertPathEncoding(it->get_ref<const std::string&>());
}

// Brings a limit into 1..128: 0 and negative values become 1, 500 becomes 128.
int32_t clampBatchLimit(int32_t value) { return value >= 2 ? std::min(value, 128) : 1; }

}  // namespace

DataConfig initDataConfig() { return DataConfig{}; }

DataConfig loadDataConfig(const std::string& path, Logger& logger) {
  DataConfig fresh = initDataConfig();
  std::ifstream file;
  openRegularFile(path, file);
  // The one failure without a log line.
  if (!file.is_open()) return fresh;
  json doc;
  try {
    doc = json::parse(file);
  } catch (const json::parse_error& e) {
    logLine(logger, "[ZORVIK] loadDataConfig parse error at byte ", e.byte);
    return fresh;
  } catch (const json::exception& e) {  // a number too large for any type the parser has
    logLine(logger, "[ZORVIK] loadDataConfig parse error ", e.what());
    return fresh;
  }
  try {
    if (!doc.is_object()) {
      // Thrown to reach the handler below, so a document that is an array or a plain value is
      // logged and refused like a value of the wrong type.
      throw json::type_error::create(
          302, "type must be object, but is " + std::string(doc.type_name()), &doc);
    }
    // at() throws when the key is missing; a number other than 2 gets its own log line.
    if (jsonToInt32(doc.at("versionconfig")) != 2) {
      logLine(logger, "[ZORVIK] Wrong version config JSON ");
      return fresh;
    }
    // Filled apart from fresh: if a later field throws, the handler returns fresh without the
    // fields read so far.
    DataConfig config = fresh;
    config.detectionmodelpath = readPathOr(doc, "detectionmodelpath");
    config.classificationmodelpath = readPathOr(doc, "classificationmodelpath");
    config.symbolsdetectmodelpath = readPathOr(doc, "symbolsdetectmodelpath");
    config.batchSize = readIntOr(doc, "batchSize", 1);
    config.templatesfile = readPathOr(doc, "templatesfile");
    config.maxBatchClassificationModel =
        clampBatchLimit(readIntOr(doc, "maxBatchClassificationModel", 128));
    config.maxBatchSymbolsDetectionModel =
        clampBatchLimit(readIntOr(doc, "maxBatchSymbolsDetectionModel", 128));
    config.maxBatchDetectionModel = clampBatchLimit(readIntOr(doc, "maxBatchDetectionModel", 128));
    config.mode = readIntOr(doc, "mode", 0);
    // Set once every field has been read, so a valid record is a complete one.
    config.valid = true;
    return config;
  } catch (const json::exception& e) {
    // A value of the wrong type, or a document without "versionconfig": not a usable configuration.
    logLine(logger, "[ZORVIK] loadDataConfig parse unknown error ", e.what());
    return fresh;
  }
}

qoks::Status parseSettingsJSON(const std::string& text, ZorvikSetting& setting) {
  json doc;
  try {
    doc = json::parse(text);
  } catch (const json::parse_error& e) {
    return qoks::Status::corruption("[ZORVIK] JSON ZorvikSetting parse error at byte " +
                                    std::to_string(e.byte));
  } catch (const json::exception& e) {  // a number too large for any type the parser has
    return qoks::Status::corruption(std::string("[ZORVIK] JSON ZorvikSetting parse error ") +
                                    e.what());
  }
  // A value of the wrong type, or a document without "templateCountries".
  const qoks::Status unknownError =
      qoks::Status::corruption("[ZORVIK] JSON ZorvikSetting parse unknown error ");
  try {
    if (!doc.is_object()) return unknownError;
    // A missing key keeps the value that setting came in with, here and in the integer fields
    // below.
    if (auto it = doc.find("detectConfThresh"); it != doc.end())
      setting.detectConfThresh = jsonToFloat(*it);
    setting.minPlateHeight = readIntOr(doc, "minPlateHeight", setting.minPlateHeight);
    setting.minPlateWidth = readIntOr(doc, "minPlateWidth", setting.minPlateWidth);
    setting.memoryNumberFrames = readIntOr(doc, "memoryNumberFrames", setting.memoryNumberFrames);
    setting.memoryNumberRepeat = readIntOr(doc, "memoryNumberRepeat", setting.memoryNumberRepeat);
    setting.minSymbolsPlate = readIntOr(doc, "minSymbolsPlate", setting.minSymbolsPlate);
    setting.maxSymbolsPlate = readIntOr(doc, "maxSymbolsPlate", setting.maxSymbolsPlate);
    // Unlike the fields above, a missing mem or expandedResult resets the flag to false, and so
    // does any number but 1.
    setting.mem = readIntOr(doc, "mem", 0) == 1;
    setting.expandedResult = readIntOr(doc, "expandedResult", 0) == 1;
    // Required: at() throws when the key is missing. The fields above are then already
    // overwritten, while typeResultNumberStr keeps its old value.
    setting.templateCountries = doc.at("templateCountries").get<std::vector<std::string>>();
    setting.typeResultNumberStr =
        readIntOr(doc, "typeResultNumberStr", setting.typeResultNumberStr);
    return {};
  } catch (const std::exception&) {
    return unknownError;
  }
}

bool settingsInRange(const ZorvikSetting& setting) {
  // Both ends count as inside, so 0 is accepted for each integer setting.
  const auto within = [](int32_t value, int32_t most) { return value >= 0 && value <= most; };
  // Written so that NaN fails too.
  if (!(setting.detectConfThresh > 0.0f && setting.detectConfThresh <= 1.0f)) return false;
  if (!within(setting.minPlateHeight, kMaxPlateSizeSetting) ||
      !within(setting.minPlateWidth, kMaxPlateSizeSetting)) {
    return false;
  }
  if (!within(setting.memoryNumberFrames, kMaxMemoryFramesSetting) ||
      !within(setting.memoryNumberRepeat, kMaxMemoryFramesSetting)) {
    return false;
  }
  if (!within(setting.minSymbolsPlate, kMaxSymbolsSetting) ||
      !within(setting.maxSymbolsPlate, kMaxSymbolsSetting)) {
    return false;
  }
  if (setting.templateCountries.size() > kMaxTemplateCountries) return false;
  for (const std::string& country : setting.templateCountries) {
    if (country.size() > kMaxTemplateCountryLength) return false;
  }
  return true;
}

std::string convertPathEncoding(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    auto lead = static_cast<unsigned char>(utf8[i]);
    // The top bits of the first byte give the length of the sequence. A stray continuation byte
    // (0x80 to 0xBF) or one from 0xF8 up gets 0 and is treated as broken.
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 0;
    char32_t cp = 0;
    // The length is checked against the end first, so the loop below never reads past the text.
    bool ok = length != 0 && i + length <= utf8.size();
    if (ok) {
      // Keeps the payload bits of the first byte. For D0 91 the mask is 0x7F >> 2 = 0x1F, which
      // leaves 0x10; adding the next byte gives (0x10 << 6) | 0x11 = 0x411.
      cp = length == 1 ? lead : lead & (0x7F >> length);
      for (std::size_t k = 1; k < length; ++k) {
        auto next = static_cast<unsigned char>(utf8[i + k]);
        if ((next & 0xC0) != 0x80) {
          ok = false;
          break;
        }
        cp = (cp << 6) | (next & 0x3F);
      }
      // Overlong forms and values beyond Unicode are broken UTF-8 as well.
      constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
      // kSmallest is indexed by length: C0 80 decodes to 0, below the 0x80 a two-byte form must
      // reach, and is refused.
      if (ok && (cp < kSmallest[length] || cp > 0x10FFFF)) ok = false;
    }
    if (!ok) {
      // Just one byte is skipped and the next is tried as a new start, so a broken sequence does
      // not swallow the characters after it. A cut-off E2 82 gives two question marks.
      out += kDefaultChar;
      ++i;
      continue;
    }
    out += codePointToCp1251(cp);
    i += length;
  }
  return out;
}

std::string cp1251ToUtf8(std::string_view cp1251) {
  std::string out;
  out.reserve(cp1251.size() * 2);
  for (char c : cp1251) {
    char32_t cp = cp1251ToCodePoint(static_cast<unsigned char>(c));
    // 0 stands both for an unassigned byte and for a real NUL, so the byte itself is checked; a
    // NUL passes through.
    if (cp == 0 && c != '\0') cp = kDefaultChar;
    appendUtf8(out, cp);
  }
  return out;
}

std::string nativePath(std::string_view cp1251Path) {
  std::string path = cp1251ToUtf8(cp1251Path);
  // Done after the conversion: in UTF-8 the byte of a backslash never occurs inside a longer
  // character, so no letter is damaged.
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

void openRegularFile(std::string_view path, std::ifstream& file) {
  const std::string native = nativePath(path);
  std::error_code error;
  // With the error_code overload a missing or unreadable path gives false instead of an exception.
  // Callers learn of it from is_open().
  if (!std::filesystem::is_regular_file(native, error)) return;
  file.open(native, std::ios::binary);
}

}  // namespace zorvik
