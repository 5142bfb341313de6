#pragma once
// The engine library as the server binds it at run time: the seven functions it uses and
// one engine object per worker.
#include <array>
#include <filesystem>
#include <string>

#include "common/platform/dynamic_library.h"
#include "engine/exports/zorvik.h"
#include "inference/config.h"

namespace quilden {

struct EngineApi {
  // Kept for the life of the process: the library is never unloaded.
  qoks::platform::DynamicLibrary* library = nullptr;
  ZorvikInitFn init = nullptr;
  ZorvikReleaseFn release = nullptr;  // bound to check the library is complete; never called
  ZorvAddImageFn addImage = nullptr;
  ZorvInferenceFn inference = nullptr;
  ZorvGetResultJSONFn getResultJSON = nullptr;
  ZorvGetAddResultJSONFn getAddResultJSON = nullptr;
  ZorvikSettingsFn settings = nullptr;
  std::array<ZorvikObject*, kMaxEngines> engines{};  // engine i belongs to worker i alone
};

// File name of the engine library: the GPU build when `gpu` is set.
std::string engineLibraryName(bool gpu);

enum class BindResult { ok, libraryNotFound, functionMissing };

// Loads the library file `path` (absolute) and looks up the seven functions, in the order the
// server uses them. A loaded library stays loaded whatever the outcome. When the library does
// not load, *loaderError receives the loader's reason.
BindResult bindEngineLibrary(const std::filesystem::path& path, EngineApi& api,
                             std::string* loaderError = nullptr);

}  // namespace quilden
