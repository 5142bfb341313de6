#pragma once
// The programs the manager starts, by their file names beside the manager.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/platform/mutex.h"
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

class LaunchClaims;

// The number of a request that was not numbered by LaunchClaims::ask: it always acts.
inline constexpr std::uint64_t kNotAsked = 0;

// The right to launch or stop one program, held for the whole launch (start check included)
// or stop sequence; released when destroyed. An empty claim holds nothing.
class LaunchClaim {
 public:
  LaunchClaim() = default;
  ~LaunchClaim();
  LaunchClaim(LaunchClaim&& other) noexcept;
  LaunchClaim& operator=(LaunchClaim&& other) noexcept;
  LaunchClaim(const LaunchClaim&) = delete;
  LaunchClaim& operator=(const LaunchClaim&) = delete;

  explicit operator bool() const { return claims_ != nullptr; }

 private:
  friend class LaunchClaims;
  LaunchClaim(LaunchClaims* claims, std::string name);
  LaunchClaims* claims_ = nullptr;
  std::string name_;
};

// One launch per program at a time, whoever asks: the supervision, a worker that stops a
// server and launches it again, start all, a camera's restart. Programs are named by
// serverClaimName or cameraClaimName.
class LaunchClaims {
 public:
  // The claim when nobody holds it, else an empty one (the supervision then leaves the
  // program to whoever holds it).
  LaunchClaim tryClaim(const std::string& name) QOKS_EXCLUDES(mutex_);
  // A request to stop (and perhaps relaunch) the program, numbered when it is made, on the
  // asking thread: its worker claims with that number later. Requests are met in the order
  // they were made by letting the last one alone act: "start all" followed at once by "stop
  // all" ends with the servers stopped, whichever worker thread reaches the claim first.
  std::uint64_t ask(const std::string& name) QOKS_EXCLUDES(mutex_);
  // Waits until nobody holds the name, then claims it; empty when `quit` was raised first,
  // or when `asked` (a number from ask) is no longer the program's last request.
  // A holder keeps it for at most a start check or a stop sequence.
  LaunchClaim claim(const std::string& name, const std::atomic<bool>& quit,
                    std::uint64_t asked = kNotAsked) QOKS_EXCLUDES(mutex_);
  bool held(const std::string& name) const QOKS_EXCLUDES(mutex_);

 private:
  friend class LaunchClaim;
  void release(const std::string& name) QOKS_EXCLUDES(mutex_);

  mutable Mutex mutex_;  // guards held_, requests_, lastRequest_
  CondVar released_{&mutex_};
  std::set<std::string> held_ QOKS_GUARDED_BY(mutex_);
  std::uint64_t requests_ QOKS_GUARDED_BY(mutex_) = 0;
  std::map<std::string, std::uint64_t> lastRequest_ QOKS_GUARDED_BY(mutex_);
};

// Claim names: the server's program file name; the camera program with its camera id.
std::string serverClaimName(Program program);
std::string cameraClaimName(int32_t id);

}  // namespace qoks::manager
