#pragma once
// Engine configuration readers: the engine data configuration document, the recognition settings
// text, and the path conversions of the data configuration.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

#include "common/platform/status.h"
#include "engine/exports/zorvik.h"
#include "engine/tracker/logger.h"

namespace zorvik {

// The engine's start-up record. Paths are held in code page 1251.
struct DataConfig {
  std::string detectionmodelpath;
  int32_t batchSize = 1;
  bool valid = false;
  std::string classificationmodelpath;
  std::string symbolsdetectmodelpath;
  std::string templatesfile;
  // Batch limits for the model runners, 1..128. Read and kept; the runners on this platform take
  // one image per inference and have no use for them.
  int32_t maxBatchDetectionModel = 128;
  int32_t maxBatchClassificationModel = 128;
  int32_t maxBatchSymbolsDetectionModel = 128;
  // Execution hint of the model runners: non-zero asks for accuracy over speed.
  int32_t mode = 0;
};

// A fresh record: empty paths, batch size 1, limits 128, mode 0, not valid.
DataConfig initDataConfig();

// Reads the data configuration document at `path` (code page 1251). Failure is told by `valid`
// being false, with a "[ZORVIK] " line to `logger` unless the file could not be opened (the sink
// of the engine the configuration is for: ZorvikInit's engine has the default one).
DataConfig loadDataConfig(const std::string& path, Logger& logger = stderrLogger());

// Lays the settings JSON text over `setting`. Fails with corruption (its message a "[ZORVIK] "
// line) when the text is not JSON, holds a value of the wrong type or lacks "templateCountries";
// fields read before the failure stay written.
[[nodiscard]] qoks::Status parseSettingsJSON(const std::string& text, ZorvikSetting& setting);

// Sensible ranges of the settings: outside them the engine would run far slower or return junk
// (a detection threshold of 0 sends every candidate box on to be read). The texts and the
// character form are free.
inline constexpr int32_t kMaxPlateSizeSetting = 10000;        // pixels, beyond any frame
inline constexpr int32_t kMaxMemoryFramesSetting = 100;       // frames the result memory keeps
inline constexpr int32_t kMaxSymbolsSetting = 64;             // plates hold a few dozen at most
inline constexpr std::size_t kMaxTemplateCountries = 64;      // the templates file has 8 zones
inline constexpr std::size_t kMaxTemplateCountryLength = 32;  // zone names are 2 letters

// True when every field is within its range: detectConfThresh in (0, 1]; minPlateHeight and
// minPlateWidth in [0, kMaxPlateSizeSetting]; memoryNumberFrames and memoryNumberRepeat in
// [0, kMaxMemoryFramesSetting]; minSymbolsPlate and maxSymbolsPlate in [0, kMaxSymbolsSetting];
// at most kMaxTemplateCountries names in templateCountries, each at most
// kMaxTemplateCountryLength bytes.
bool settingsInRange(const ZorvikSetting& setting);

// UTF-8 to code page 1251; characters the code page lacks (and broken UTF-8) become '?'.
std::string convertPathEncoding(std::string_view utf8);

// Code page 1251 to UTF-8; bytes the code page leaves undefined become '?'.
std::string cp1251ToUtf8(std::string_view cp1251);

// The file-system form of a path held in code page 1251: UTF-8, with '\' taken as '/'.
std::string nativePath(std::string_view cp1251Path);

// Opens the file at the code page 1251 `path` for reading when it is a regular file (a link
// to one counts); a folder, a pipe or a device is left closed (a pipe would block the reader).
void openRegularFile(std::string_view path, std::ifstream& file);

}  // namespace zorvik
