#include "common/platform/dynamic_library.h"

#include <dlfcn.h>

namespace qoks::platform {

std::unique_ptr<DynamicLibrary> DynamicLibrary::open(const std::filesystem::path& path,
                                                     std::string* error) {
  if (!path.is_absolute()) {
    if (error) *error = path.string() + ": not an absolute path";
    return nullptr;
  }
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    if (error) {
      const char* message = ::dlerror();
      *error = message ? message : path.string() + ": cannot be loaded";
    }
    return nullptr;
  }
  return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(handle));
}

DynamicLibrary::~DynamicLibrary() {
  if (handle_ != nullptr) ::dlclose(handle_);
}

void* DynamicLibrary::symbol(const char* name) const {
  return handle_ != nullptr && name != nullptr ? ::dlsym(handle_, name) : nullptr;
}

}  // namespace qoks::platform
