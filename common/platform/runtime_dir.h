#pragma once
// The runtime folder: where every named object of this user lives (lock files, shared
// blocks, message endpoints). $QOKS_RUNTIME_DIR when set, else /dev/shm/qoks-<uid>.
#include <filesystem>

namespace qoks::platform {

// The runtime folder, created (mode 0700) when missing. The folder is looked up on every
// call, so a changed $QOKS_RUNTIME_DIR takes effect at once. Returns the path even when it
// could not be created; the operation that needs it then fails with its own error.
std::filesystem::path runtimeDir();

}  // namespace qoks::platform
