#pragma once
// The programs the manager starts, by their file names beside the manager.
#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "common/platform/process.h"

namespace qoks::manager {

enum class Program { inference, control, messenger, stream, probe };

// "Quilden", "Harbrin", "Pendrel", "Tessaly", "camprobe".
const char* programFileName(Program program);

// True when a process name (/proc/<pid>/comm) names `program`, letter case ignored.
bool isProgramName(const std::string& processName, Program program);

// The first process of the snapshot that runs `program` from `programFolder`: its name names
// the program and its executable lies in that folder, so a program of the same name started
// from elsewhere (another installation, a test) is neither supervised nor terminated here.
// 0 when none.
pid_t findProgram(const std::vector<platform::ProcessInfo>& snapshot, Program program,
                  const std::filesystem::path& programFolder);

// Watches a program just started for up to limitMs (in short slices, cut short when `quit`
// is raised): its outcome if it ended meanwhile, else not finished.
platform::WaitOutcome watchStart(pid_t pid, int limitMs, const std::atomic<bool>& quit);

}  // namespace qoks::manager
