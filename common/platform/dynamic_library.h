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
  // Loads `path` (must be absolute) with all symbols bound now. invalidArgument for a relative
  // path; unavailable with the loader's message when it cannot be loaded.
  static Result<std::unique_ptr<DynamicLibrary>> open(const std::filesystem::path& path);
  ~DynamicLibrary();  // unloads the library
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
