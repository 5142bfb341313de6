// Harbrin: the control server. Takes the camera programs' results, fires the cameras' signal
// rules, keeps the journal, the database and the reports, and forwards results to receivers.
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <thread>

#include <tbb/global_control.h>

#include "common/crash_dump.h"
#include "common/platform/console.h"
#include "common/platform/heap.h"
#include "common/platform/named_mutex.h"
#include "common/platform/program_dir.h"
#include "common/text.h"
#include "control/control_server.h"

namespace {

// The task pool never has fewer workers than this, whatever the machine.
constexpr std::size_t kMinTaskThreads = 16;

// The single-instance lock, held until the process ends.
qoks::platform::NamedMutex* instanceLock = nullptr;

void printBanner() {
  std::cout << "Harbrin - control server of the plate recognition system\n"
               "Run:\n"
               " Harbrin (no arguments)\n"
            << std::flush;
}

}  // namespace

int main(int argc, char** argv) {
  (void)argv;
  // A receiver or client that closed its end must not end the server.
  qoks::platform::ignoreBrokenPipes();
  // Every result brings its frame (megabytes): freed frames are reused for the next ones, not
  // mapped afresh. Under a sanitizer's allocator it is not supported, and only costs speed.
  (void)qoks::platform::keepLargeFreedBlocks();

  instanceLock = new qoks::platform::NamedMutex("HarbrinOnce");
  if (!instanceLock->isOpen() || !instanceLock->tryLock()) {
    std::cout << "Harbrin already run." << std::endl;
    return qoks::kHarbrinExitAlreadyRunning;
  }
  if (argc > 1) {
    printBanner();
    return qoks::kHarbrinExitOk;
  }

  const std::filesystem::path folder = qoks::platform::programDir();
  qoks::setDumpPath((folder / "dumps" / "HarbrinDump.dmp").string());
  qoks::installCrashHandlers();

  // Held for the life of the process.
  new tbb::global_control(
      tbb::global_control::max_allowed_parallelism,
      std::max<std::size_t>(kMinTaskThreads, std::thread::hardware_concurrency()));

  const int exitCode = qoks::runControlServer(qoks::utf8ToCp1251(folder.string()));

  // Loops and pool tasks still run: leave without running destructors under them.
  std::cout.flush();
  std::cerr.flush();
  _exit(exitCode);
}
