#pragma once
// The main document "qz_main_config.json": folders, log level, journal settings, the
// manager's window and the camera list.
#include <cstdint>
#include <string>
#include <vector>

namespace qoks {

// Texts are code page 1251.
struct MainConfig {
  std::string systemLogPath;
  int32_t systemLevel = 3;  // 0 TRACE .. 5 CRITICAL
  std::string recogLogPath;
  std::string recogFormat = "{datetime} number: {plate}, direction: {direction}";
  std::string dataTimeFormat = "Y-m-d H:M:S";
  std::string reportsPath;
  std::string videoPath;
  bool saveImage = false;
  int32_t sizeImage = 0;       // 0..4
  int32_t timeLife = 0;        // days, 0 = for ever
  int32_t divideLogRecog = 0;  // 0 or 1
  int32_t videoChunk = 300;    // seconds
  int32_t maxSizeVideoDirectoryMb = 100;
  bool autoRunManager = false;
  std::vector<std::string> videoStreams;  // "qz_stream<N>.json" per camera
  std::vector<bool> autoRunStreams;       // run switch per camera
  bool startStatus = false;
  bool globalRestart = false;
  int32_t xWindow = -1;
  int32_t yWindow = -1;
  int32_t wWindow = -1;
  int32_t hWindow = -1;
  int32_t display = 0;

  bool operator==(const MainConfig&) const = default;
};

inline MainConfig initMainConfig() { return MainConfig{}; }

// The text with every backslash written twice.
std::string escapeBackslashes(const std::string& text);

}  // namespace qoks
