#pragma once
// The inference server's own reading of the recognition-server document.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quilden {

// What this program takes from the recognition-server document. Its defaults are those taken
// when a key is absent; the manager's view of the same document lives in the common library.
struct RecognitionSrvConfig {
  int32_t versionKVS = 0;
  int32_t maxImagesInQueue = 1;
  std::string pathToConfigForLibrary;
  float detectConfThresh = 0.25f;
  int32_t minPlateHeight = 12;
  int32_t minPlateWidth = 60;
  std::vector<std::string> plateTemplates;
  int32_t minSymbolsPlate = 6;
  int32_t maxSymbolsPlate = 15;
  int32_t gpuObjects = 1;
  int32_t mode = 0;
  int32_t port = 8080;
  int32_t expandedResult = 0;
  bool gpu = false;
};

// Most engines (and workers) the server runs.
inline constexpr int32_t kMaxEngines = 16;
// Most images the queue may be limited to.
inline constexpr int32_t kMaxQueueLimit = 100;

// Fills `config` from the document at `path`; false when it cannot be opened (silently) or is
// broken (the reason goes to the error stream). Takes no document lock and writes nothing.
bool loadConfig(const std::string& path, RecognitionSrvConfig& config);

// Where the engine's data configuration named `configured` is. An absolute path, or a name
// found as given (from the working folder) or beside the program, stays as it is given or
// becomes the path beside the program; a bare or relative name found in the program folder's
// "data" folder becomes that path (the data configurations are shipped there, while the
// default document names them bare). Anything not found anywhere is handed on unchanged, for
// the engine to report.
std::string resolveDataConfigPath(const std::string& configured,
                                  const std::filesystem::path& programDir);

}  // namespace quilden
