/*
 * Picks the runtime folder from the environment or the user id, then creates it or tightens its
 * mode.
 */
#include "common/platform/runtime_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

namespace qoks::platform {

std::filesystem::path runtimeDir() {
  std::filesystem::path dir;
  if (const char* env = std::getenv("QOKS_RUNTIME_DIR"); env != nullptr && *env != '\0') {
    dir = env;
  } else {
    dir = "/dev/shm/qoks-" + std::to_string(getuid());
  }
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0) {
    std::error_code ec;
    std::filesystem::create_directories(dir.parent_path(), ec);
    // Another process may create the folder after the stat, so EEXIST counts as success.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return dir;
    // The umask can take bits from mkdir's mode; chmod sets exactly 0700.
    chmod(dir.c_str(), 0700);
  } else if (S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) != 0) {
    chmod(dir.c_str(), 0700);  // nobody else may reach our locks, blocks and endpoints
  }
  return dir;
}

}  // namespace qoks::platform
