/*
 * Finds the running executable by reading its /proc link; a failed read gives empty paths.
 */
#include "common/platform/program_dir.h"

#include <limits.h>
#include <unistd.h>

#include <string>

namespace qoks::platform {

std::filesystem::path programPath() {
  std::string buffer(PATH_MAX, '\0');
  const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n <= 0) return {};
  // readlink adds no terminator; its count alone marks the end.
  buffer.resize(static_cast<std::size_t>(n));
  return buffer;
}

std::filesystem::path programDir() { return programPath().parent_path(); }

}  // namespace qoks::platform
