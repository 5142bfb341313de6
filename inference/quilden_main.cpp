// Quilden: the inference server. Serves the recognition engine over HTTP on localhost.
#include <iostream>

#include "common/crash_dump.h"
#include "common/log_buffer.h"
#include "common/platform/console.h"
#include "common/platform/heap.h"
#include "common/platform/named_mutex.h"
#include "common/platform/program_dir.h"
#include "inference/server.h"

namespace {

// The single-instance lock, held until the process ends.
qoks::platform::NamedMutex* instanceLock = nullptr;

void printUsage() {
  std::cout << "Quilden - plate recognition inference server\n"
               "Run:\n"
               " Quilden <config json path> <log path>\n"
            << std::flush;
}

}  // namespace

int main(int argc, char** argv) {
  // A client that gave up must not end the server.
  qoks::platform::ignoreBrokenPipes();
  // Every image brings megabytes through the engine: freed blocks are reused for the next
  // ones, not mapped afresh. Under a sanitizer's allocator it is not supported, and only costs
  // speed.
  (void)qoks::platform::keepLargeFreedBlocks();

  instanceLock = new qoks::platform::NamedMutex("QuildenOnce");
  if (!instanceLock->isOpen()) {
    std::cout << "Failed to create/open mutex: QuildenOnce" << std::endl;
    return quilden::kExitStartFailed;
  }
  if (!instanceLock->tryLock()) {
    std::cout << "Quilden already run." << std::endl;
    return quilden::kExitAlreadyRunning;
  }

  if (argc != 3) {
    printUsage();
    return quilden::kExitOk;
  }

  auto* log = new qoks::LogBuffer(argv[2]);
  log->redirect(std::cerr);

  qoks::setDumpPath((qoks::platform::programDir() / "dumps" / "QuildenDump.dmp").string());
  qoks::installCrashHandlers();

  const int exitCode = quilden::runInferenceServer(argv[1]);

  log->writeLogLine("Close");
  // Gives the error stream its own buffer back before the log goes away.
  delete log;
  return exitCode;
}
