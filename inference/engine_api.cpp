/*
 * Picks the engine library's file name, loads a library and fills an EngineApi with its entry
 * points. A library that did not load is told apart from one lacking a function; only in the first
 * case is `api` left untouched.
 */
#include "inference/engine_api.h"

namespace quilden {

std::string engineLibraryName(bool gpu) { return gpu ? "libzorvikORT.so" : "libzorvikCPU.so"; }

BindResult bindEngineLibrary(const std::filesystem::path& path, EngineApi& api,
                             std::string* loaderError) {
  auto library = qoks::platform::DynamicLibrary::open(path);
  if (!library) {
    if (loaderError != nullptr) *loaderError = library.status().message();
    return BindResult::libraryNotFound;
  }
  // Ownership is given up here, so no destructor unloads the library.
  api.library = std::move(library).value().release();

  const auto& lib = *api.library;
  api.init = lib.function<ZorvikInitFn>("ZorvikInit");
  api.release = lib.function<ZorvikReleaseFn>("ZorvikRelease");
  api.addImage = lib.function<ZorvAddImageFn>("zorvAddImage");
  api.inference = lib.function<ZorvInferenceFn>("zorvinference");
  api.getResultJSON = lib.function<ZorvGetResultJSONFn>("zorvGetResultJSON");
  api.getAddResultJSON = lib.function<ZorvGetAddResultJSONFn>("zorvGetAddResultJSON");
  api.settings = lib.function<ZorvikSettingsFn>("ZorvikSettings");
  // Checked after all the lookups, so on functionMissing the pointers that were found are still
  // set.
  const bool complete = api.init && api.release && api.addImage && api.inference &&
                        api.getResultJSON && api.getAddResultJSON && api.settings;
  return complete ? BindResult::ok : BindResult::functionMissing;
}

}  // namespace quilden
