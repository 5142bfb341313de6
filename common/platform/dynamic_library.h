#pragma once
// Loads a shared library by absolute path (never through the search path) and looks up its
// symbols.
#include <filesystem>
#include <memory>
#include <string>

#include "common/platform/status.h"

namespace qoks::platform {

class DynamicLibrary {
 public:
  enum class Unload {
    onDestruction,  // the library is unloaded with the last object that loaded it
    never,          // it stays loaded until the process ends (libraries that keep threads or
                    // caches of their own, whose code must outlive every object)
  };
  // Loads `path` (must be absolute) with all symbols bound now. invalidArgument for a relative
  // path; unavailable with the loader's message when it cannot be loaded.
  static Result<std::unique_ptr<DynamicLibrary>> open(const std::filesystem::path& path,
                                                      Unload unload = Unload::onDestruction);
  ~DynamicLibrary();  // unloads the library, unless it was loaded with Unload::never
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // The address of `name`, or null.
  void* symbol(const char* name) const;

  template <typename Fn>
  Fn function(const char* name) const {
    return reinterpret_cast<Fn>(symbol(name));
  }

 private:
  explicit DynamicLibrary(void* handle) : handle_(handle) {}
  void* handle_;
};

}  // namespace qoks::platform
