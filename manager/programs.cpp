#include "manager/programs.h"

#include <strings.h>

#include <algorithm>

namespace qoks::manager {

const char* programFileName(Program program) {
  switch (program) {
    case Program::inference:
      return "Quilden";
    case Program::control:
      return "Harbrin";
    case Program::messenger:
      return "Pendrel";
    case Program::stream:
      return "Tessaly";
    case Program::probe:
      return "camprobe";
  }
  return "";
}

bool isProgramName(const std::string& processName, Program program) {
  return ::strcasecmp(processName.c_str(), programFileName(program)) == 0;
}

pid_t findProgram(const std::vector<platform::ProcessInfo>& snapshot, Program program,
                  const std::filesystem::path& programFolder) {
  std::error_code error;
  const auto folder = std::filesystem::weakly_canonical(programFolder, error);
  for (const auto& process : snapshot) {
    if (isProgramName(process.comm, program) && process.exe.parent_path() == folder) {
      return process.pid;
    }
  }
  return 0;
}

platform::WaitOutcome watchStart(pid_t pid, int limitMs, const std::atomic<bool>& quit) {
  // Slices short enough that a quitting manager is not held up.
  constexpr int kSliceMs = 100;
  platform::WaitOutcome outcome;
  for (int waited = 0; waited < limitMs && !quit; waited += kSliceMs) {
    outcome = platform::waitForProcess(pid, std::min(kSliceMs, limitMs - waited));
    if (outcome.finished) break;
  }
  return outcome;
}

}  // namespace qoks::manager
