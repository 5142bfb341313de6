// A stand-in for the engine library with predictable behaviour, for the server's tests and
// benchmark. It exports the seven functions the server binds (all but ZorvikSettings when
// built with QUILDEN_STUB_WITHOUT_SETTINGS).
//
// ZorvikInit reads its "data configuration" as a JSON object of knobs:
//   "initStatus"      non-zero: every ZorvikInit fails with this status (null handle)
//   "log"             a file that gets one line per ZorvikInit ("init <n>") and per
//                     ZorvikSettings ("settings <record as JSON>")
//   "number"/"objects" texts the two JSON getters return (default: the engine number and the
//                     image length / the settings the engine holds)
//   "resultStatus", "addResultStatus"  statuses of the two getters (default 0)
//   "workMs"          time every recognition takes (default 0)
// An image "decodes" when it starts like a BMP, JPEG or PNG file, else zorvAddImage gives 11.
// An image that starts with "BMSTUB " carries commands up to the first line end:
//   "mark=<path>" (recognition creates that file when it starts), "sleep=<ms>" (recognition
//   takes that long), "wait=<path>" (recognition waits until the file exists), "status=<n>"
//   (zorvinference gives n), "abort" (zorvinference aborts the process).
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "engine/exports/zorvik.h"

struct ZorvikObject {
  int number = 0;
  ZorvikSetting setting;
  bool hasImage = false;
  int32_t imageLength = 0;
  int32_t sleepMs = 0;
  std::string markPath;
  std::string waitPath;
  int32_t inferenceStatus = 0;
  bool abortRecognition = false;
};

namespace {

struct StubConfig {
  int32_t initStatus = 0;
  std::string log;
  bool hasNumber = false;
  std::string number;
  bool hasObjects = false;
  std::string objects;
  int32_t resultStatus = 0;
  int32_t addResultStatus = 0;
  int32_t workMs = 0;
};

std::mutex stateMutex;
StubConfig stubConfig;
std::atomic<int> enginesCreated{0};

void appendLog(const std::string& line) {
  std::lock_guard lock(stateMutex);
  if (stubConfig.log.empty()) return;
  std::ofstream(stubConfig.log, std::ios::app) << line << '\n';
}

bool startsWith(const unsigned char* bytes, int32_t length, const char* prefix) {
  const size_t n = std::strlen(prefix);
  return length >= static_cast<int32_t>(n) && std::memcmp(bytes, prefix, n) == 0;
}

int32_t writeText(const std::string& text, char* buffer, int32_t size) {
  if (size < 0 || static_cast<size_t>(size) < text.size() + 1) return 14;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return 0;
}

StubConfig currentConfig() {
  std::lock_guard lock(stateMutex);
  return stubConfig;
}

}  // namespace

extern "C" {

ZORVIK_EXPORT ZorvikObject* ZorvikInit(const char* configPath, int32_t* status) {
  *status = -1;
  StubConfig config;
  try {
    std::ifstream in(configPath ? configPath : "");
    const nlohmann::json knobs = nlohmann::json::parse(in);
    config.initStatus = knobs.value("initStatus", 0);
    config.log = knobs.value("log", std::string());
    config.hasNumber = knobs.contains("number");
    config.number = knobs.value("number", std::string());
    config.hasObjects = knobs.contains("objects");
    config.objects = knobs.value("objects", std::string());
    config.resultStatus = knobs.value("resultStatus", 0);
    config.addResultStatus = knobs.value("addResultStatus", 0);
    config.workMs = knobs.value("workMs", 0);
  } catch (const std::exception&) {
    *status = 5;
    return nullptr;
  }
  {
    std::lock_guard lock(stateMutex);
    stubConfig = config;
  }
  if (config.initStatus != 0) {
    *status = config.initStatus;
    return nullptr;
  }
  auto* engine = new ZorvikObject;
  engine->number = ++enginesCreated;
  appendLog("init " + std::to_string(engine->number));
  *status = 0;
  return engine;
}

ZORVIK_EXPORT void ZorvikRelease(ZorvikObject** handlePointer) {
  if (handlePointer == nullptr) return;
  delete *handlePointer;
  *handlePointer = nullptr;
}

#ifndef QUILDEN_STUB_WITHOUT_SETTINGS
ZORVIK_EXPORT bool ZorvikSettings(ZorvikObject* handle, ZorvikSetting setting) {
  if (handle == nullptr) return false;
  handle->setting = setting;
  const nlohmann::json record = {
      {"detectConfThresh", setting.detectConfThresh},
      {"minPlateHeight", setting.minPlateHeight},
      {"minPlateWidth", setting.minPlateWidth},
      {"templateCountries", setting.templateCountries},
      {"correctPlateGeometry", setting.correctPlateGeometry},
      {"memoryNumberFrames", setting.memoryNumberFrames},
      {"memoryNumberRepeat", setting.memoryNumberRepeat},
      {"minSymbolsPlate", setting.minSymbolsPlate},
      {"maxSymbolsPlate", setting.maxSymbolsPlate},
      {"mem", setting.mem},
      {"expandedResult", setting.expandedResult},
      {"typeResultNumberStr", setting.typeResultNumberStr},
  };
  appendLog("settings " + record.dump());
  return true;
}
#endif

ZORVIK_EXPORT int32_t zorvAddImage(ZorvikObject* handle, const unsigned char* bytes,
                                   int32_t length) {
  if (handle == nullptr) return -1;
  if (handle->hasImage) return 12;
  const bool decodes = startsWith(bytes, length, "BM") || startsWith(bytes, length, "\xFF\xD8") ||
                       startsWith(bytes, length, "\x89PNG");
  if (!decodes) return 11;
  handle->hasImage = true;
  handle->imageLength = length;
  handle->sleepMs = 0;
  handle->markPath.clear();
  handle->waitPath.clear();
  handle->inferenceStatus = 0;
  handle->abortRecognition = false;
  if (startsWith(bytes, length, "BMSTUB ")) {
    const auto* begin = reinterpret_cast<const char*>(bytes) + 7;
    const size_t rest = static_cast<size_t>(length - 7);
    const auto* end = static_cast<const char*>(std::memchr(begin, '\n', rest));
    std::istringstream commands(std::string(begin, end ? end : begin + rest));
    std::string command;
    while (commands >> command) {
      if (command.rfind("sleep=", 0) == 0) handle->sleepMs = std::stoi(command.substr(6));
      if (command.rfind("mark=", 0) == 0) handle->markPath = command.substr(5);
      if (command.rfind("wait=", 0) == 0) handle->waitPath = command.substr(5);
      if (command.rfind("status=", 0) == 0) handle->inferenceStatus = std::stoi(command.substr(7));
      if (command == "abort") handle->abortRecognition = true;
    }
  }
  return 0;
}

ZORVIK_EXPORT int32_t zorvinference(ZorvikObject* handle) {
  if (handle == nullptr) return -1;
  if (!handle->hasImage) return 13;
  handle->hasImage = false;
  if (handle->abortRecognition) std::abort();
  const int32_t workMs = currentConfig().workMs;
  if (workMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(workMs));
  if (!handle->markPath.empty()) std::ofstream(handle->markPath) << "started\n";
  if (handle->sleepMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(handle->sleepMs));
  while (!handle->waitPath.empty() && !std::filesystem::exists(handle->waitPath)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return handle->inferenceStatus;
}

ZORVIK_EXPORT int32_t zorvGetResultJSON(ZorvikObject* handle, char* buffer, int32_t size) {
  if (handle == nullptr) return -1;
  const StubConfig config = currentConfig();
  if (config.resultStatus != 0) return config.resultStatus;
  const std::string text = config.hasNumber
                               ? config.number
                               : "{\"engine\":" + std::to_string(handle->number) +
                                     ",\"bytes\":" + std::to_string(handle->imageLength) + "}";
  return writeText(text, buffer, size);
}

ZORVIK_EXPORT int32_t zorvGetAddResultJSON(ZorvikObject* handle, char* buffer, int32_t size) {
  if (handle == nullptr) return -1;
  const StubConfig config = currentConfig();
  if (config.addResultStatus != 0) return config.addResultStatus;
  const std::string text = config.hasObjects
                               ? config.objects
                               : nlohmann::json{{"templates", handle->setting.templateCountries},
                                                {"expanded", handle->setting.expandedResult}}
                                     .dump();
  return writeText(text, buffer, size);
}

}  // extern "C"
