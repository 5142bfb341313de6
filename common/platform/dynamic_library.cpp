/*
 * Wraps dlopen, dlsym and dlclose in an object that owns the handle, so symbol addresses are used
 * while that object lives.
 */
#include "common/platform/dynamic_library.h"

#include <dlfcn.h>

namespace qoks::platform {

Result<std::unique_ptr<DynamicLibrary>> DynamicLibrary::open(const std::filesystem::path& path,
                                                             Unload unload) {
  if (!path.is_absolute()) return Status::invalidArgument(path.string() + ": not an absolute path");
  // With RTLD_NODELETE the destructor still calls dlclose, but the code stays mapped.
  const int keep = unload == Unload::never ? RTLD_NODELETE : 0;
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | keep);
  if (handle == nullptr) {
    // dlerror may return null, in which case the message is built from the path.
    const char* message = ::dlerror();
    return Status::unavailable(message ? message : path.string() + ": cannot be loaded");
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
