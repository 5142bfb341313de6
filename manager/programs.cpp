/*
 * Finds the manager's programs among running processes and lets one holder at a time launch or
 * stop each. A claim is a name in a set: tryClaim and claim insert it and return a LaunchClaim,
 * whose destructor erases it through release and wakes the waiters. Each LaunchClaim keeps a bare
 * pointer to its LaunchClaims, which must therefore outlive it.
 */
#include "manager/programs.h"

#include <strings.h>

#include <algorithm>
#include <chrono>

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
  // Links and dot-dot parts are resolved first, as the comparison below looks at the path's text
  // alone.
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
    // With limitMs 250 the waits are 100, 100 and 50.
    outcome = platform::waitForProcess(pid, std::min(kSliceMs, limitMs - waited));
    if (outcome.finished) break;
  }
  return outcome;
}

LaunchClaim::LaunchClaim(LaunchClaims* claims, std::string name)
    : claims_(claims), name_(std::move(name)) {}

LaunchClaim::~LaunchClaim() {
  if (claims_ != nullptr) claims_->release(name_);
}

LaunchClaim::LaunchClaim(LaunchClaim&& other) noexcept
    : claims_(std::exchange(other.claims_, nullptr)), name_(std::move(other.name_)) {}

LaunchClaim& LaunchClaim::operator=(LaunchClaim&& other) noexcept {
  if (this != &other) {
    // The old name must be released before it is overwritten, or it would stay held for good.
    if (claims_ != nullptr) claims_->release(name_);
    claims_ = std::exchange(other.claims_, nullptr);
    name_ = std::move(other.name_);
  }
  return *this;
}

LaunchClaim LaunchClaims::tryClaim(const std::string& name) {
  MutexLock lock(mutex_);
  if (!held_.insert(name).second) return {};
  return LaunchClaim(this, name);
}

std::uint64_t LaunchClaims::ask(const std::string& name) {
  MutexLock lock(mutex_);
  // Numbers start at 1, so none equals kNotAsked.
  return lastRequest_[name] = ++requests_;
}

LaunchClaim LaunchClaims::claim(const std::string& name, const std::atomic<bool>& quit,
                                std::uint64_t asked) {
  // The quit flag is raised without a signal: a waiter looks at it this often.
  constexpr auto kQuitPoll = std::chrono::milliseconds(100);
  MutexLock lock(mutex_);
  while (held_.count(name) != 0) {
    // Looked at only while the name is held: a free name is claimed even after quit was raised.
    if (quit) return {};
    (void)released_.waitFor(kQuitPoll);
  }
  // Checked after the wait, as a newer request may arrive meanwhile: if a start got 5 and a stop
  // 6, the worker with 5 leaves empty-handed.
  if (asked != kNotAsked && lastRequest_[name] != asked) return {};
  held_.insert(name);
  return LaunchClaim(this, name);
}

bool LaunchClaims::held(const std::string& name) const {
  MutexLock lock(mutex_);
  return held_.count(name) != 0;
}

void LaunchClaims::release(const std::string& name) {
  MutexLock lock(mutex_);
  held_.erase(name);
  // Waiters for different names share this condition variable, so waking just one might pick a
  // waiter whose name is still held.
  released_.signalAll();
}

std::string serverClaimName(Program program) { return programFileName(program); }

std::string cameraClaimName(int32_t id) {
  // Id 7 gives "Tessaly#7", so cameras don't block one another.
  return std::string(programFileName(Program::stream)) + "#" + std::to_string(id);
}

}  // namespace qoks::manager
