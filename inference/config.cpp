#include "inference/config.h"

#include <iostream>

#include <nlohmann/json.hpp>

#include "common/config/config_json.h"
#include "common/json_number.h"

namespace quilden {
namespace {

// The member when present; a number beyond the field's type throws as a wrong one does.
template <typename T>
void readOptional(const nlohmann::json& root, const char* key, T& value) {
  const auto it = root.find(key);
  if (it == root.end()) return;
  if constexpr (qoks::JsonNumberType<T>) {
    value = qoks::jsonGetChecked<T>(*it);
  } else {
    value = it->template get<T>();
  }
}

}  // namespace

bool loadConfig(const std::string& path, RecognitionSrvConfig& config) {
  // A folder, a missing file or a failing read is a document that cannot be read, with its
  // reason; a stream over a folder would throw from inside the library.
  const qoks::Result<std::string> bytes = qoks::configjson::readFileAt(path);
  if (!bytes) {
    std::cerr << "[loadConfig] cannot read " << bytes.status().message() << std::endl;
    return false;
  }

  nlohmann::json root;
  try {
    root = nlohmann::json::parse(*bytes);
  } catch (const nlohmann::json::parse_error& e) {
    std::cerr << "[loadConfig] parse error at byte " << e.byte << std::endl;
    return false;
  } catch (const nlohmann::json::exception& e) {  // a number too large for any type
    std::cerr << "[loadConfig] parse error " << e.what() << std::endl;
    return false;
  }

  try {
    if (!root.is_object()) throw std::runtime_error("root is not an object");
    if (qoks::jsonGetChecked<int32_t>(root.at("versionKVS")) != 1) {
      std::cerr << "[loadConfig] Wrong version config JSON " << std::endl;
      return false;
    }
    config.versionKVS = 1;

    readOptional(root, "maxImagesInQueue", config.maxImagesInQueue);
    if (config.maxImagesInQueue > kMaxQueueLimit) config.maxImagesInQueue = kMaxQueueLimit;

    readOptional(root, "gpuObjects", config.gpuObjects);
    if (config.gpuObjects == 0) config.gpuObjects = 1;
    // Compared unsigned: a negative count means "as many as allowed".
    if (static_cast<uint32_t>(config.gpuObjects) > static_cast<uint32_t>(kMaxEngines)) {
      config.gpuObjects = kMaxEngines;
    }

    readOptional(root, "pathToConfigForLibrary", config.pathToConfigForLibrary);
    readOptional(root, "detectConfThresh", config.detectConfThresh);
    readOptional(root, "minPlateHeight", config.minPlateHeight);
    readOptional(root, "minPlateWidth", config.minPlateWidth);
    readOptional(root, "minSymbolsPlate", config.minSymbolsPlate);
    readOptional(root, "maxSymbolsPlate", config.maxSymbolsPlate);
    readOptional(root, "expandedResult", config.expandedResult);
    const auto& templates = root.at("plateTemplates");
    if (!templates.is_array()) throw std::runtime_error("plateTemplates is not an array");
    config.plateTemplates = templates.get<std::vector<std::string>>();
    readOptional(root, "port", config.port);
    readOptional(root, "mode", config.mode);
    readOptional(root, "gpu", config.gpu);
  } catch (const std::exception&) {
    std::cerr << "[loadConfig] wrong params in config" << std::endl;
    return false;
  }
  return true;
}

std::string resolveDataConfigPath(const std::string& configured,
                                  const std::filesystem::path& programDir) {
  namespace fs = std::filesystem;
  const fs::path given(configured);
  if (configured.empty() || given.is_absolute()) return configured;
  std::error_code error;
  if (fs::is_regular_file(given, error)) return configured;
  for (const fs::path& candidate : {programDir / given, programDir / "data" / given}) {
    if (fs::is_regular_file(candidate, error)) return candidate.string();
  }
  return configured;
}

}  // namespace quilden
