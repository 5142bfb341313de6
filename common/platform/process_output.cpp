/*
 * Collects a program's output through one pipe, reading until end of file, a limit or the cancel
 * flag. The loop notes an early stop in result.end, which starts as finished. While it still says
 * finished, the exit code is awaited within what remains of the same deadline. Otherwise, or when
 * that wait runs out, the program is killed and then reaped by a wait without limit.
 */
#include "common/platform/process_output.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "common/platform/process.h"

namespace qoks::platform {
namespace {

// How often the cancel flag is looked at while the program is silent.
constexpr int kCancelPollMs = 50;

// Sole owner of a descriptor. Copying is deleted because a second owner would close the same
// number again, perhaps after its reuse; reset() leaves -1, so closing early and then destroying
// closes once.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

}  // namespace

Result<ProgramOutput> runForOutput(const std::filesystem::path& program,
                                   const std::vector<std::string>& args,
                                   const std::filesystem::path& workingDir,
                                   const OutputLimits& limits) {
  int ends[2];
  // Close-on-exec keeps both ends out of programs other threads start meanwhile; a stray write end
  // would hold back end of file.
  if (::pipe2(ends, O_CLOEXEC) != 0) return Status::fromErrno("pipe", errno);
  Descriptor readEnd(ends[0]);
  Descriptor writeEnd(ends[1]);

  SpawnOptions options;
  options.workingDir = workingDir;
  options.outputFd = writeEnd.get();
  const auto pid = spawnProcess(program, args, options);
  writeEnd.reset();  // the program holds the only write end now, so its end gives EOF
  if (!pid) return pid.status();

  ProgramOutput result;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(limits.timeoutMs);
  char buffer[4096];
  bool open = true;
  while (open) {
    if (limits.cancel != nullptr && limits.cancel->load()) {
      result.end = ProgramOutput::End::cancelled;
      break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) {
      result.end = ProgramOutput::End::timedOut;
      break;
    }
    int waitMs = static_cast<int>(left);
    // With 20000 ms left and a flag to watch, poll returns after 50 ms and the loop looks at the
    // flag again.
    if (limits.cancel != nullptr) waitMs = std::min(waitMs, kCancelPollMs);
    pollfd p{readEnd.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, waitMs);
    if (ready < 0 && errno != EINTR) break;  // cannot happen with a valid descriptor
    if (ready <= 0) continue;
    const ssize_t n = ::read(readEnd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      open = false;
    } else if (n == 0) {
      open = false;
    } else if (result.output.size() + static_cast<std::size_t>(n) > limits.maxBytes) {
      // Exactly maxBytes still passes. With a limit of 1000 and 990 bytes held, a read of 50 keeps
      // 10 and stops.
      result.output.append(buffer, limits.maxBytes - result.output.size());
      result.end = ProgramOutput::End::tooLarge;
      break;
    } else {
      result.output.append(buffer, static_cast<std::size_t>(n));
    }
  }
  readEnd.reset();

  if (result.end == ProgramOutput::End::finished) {
    // The output is closed; the program ends now (or is ended when it lingers past the limit).
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    // Clamped to 0, since a negative time-out would mean waiting without limit.
    const WaitOutcome outcome =
        waitForProcess(*pid, static_cast<int>(std::max<long long>(left, 0)));
    if (outcome.finished) {
      result.exitCode = outcome.exitCode;
      return result;
    }
    result.end = ProgramOutput::End::timedOut;
  }
  (void)terminateProcess(*pid);  // fails only when it ended meanwhile; the wait reaps it
  (void)waitForProcess(*pid, -1);
  return result;
}

}  // namespace qoks::platform
