#include "inference/testing/quilden_process.h"

namespace quilden::testing {

namespace fs = std::filesystem;

void makeProgramFolder(const fs::path& dir, const fs::path& engineLibrary,
                       const std::string& libraryName) {
  fs::create_directories(dir / "dumps");
  // The old files are removed first, so the copies are new files: the last server's program
  // file may still count as running for a moment after the process was reaped (the kernel lets
  // go of it when the last reader of the process's memory has), and such a file cannot be
  // opened for writing.
  fs::remove(dir / "Quilden");
  fs::copy_file(QUILDEN_BINARY, dir / "Quilden");
  if (!engineLibrary.empty()) {
    fs::remove(dir / libraryName);
    fs::copy_file(engineLibrary, dir / libraryName);
  }
}

}  // namespace quilden::testing
