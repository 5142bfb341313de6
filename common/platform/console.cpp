/*
 * Points the standard output and error at /dev/null and makes the process ignore SIGPIPE.
 */
#include "common/platform/console.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace qoks::platform {

Status detachConsole() {
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) return Status::fromErrno("open /dev/null", errno);
  // Buffered text must go out first: flushed after dup2, it would end up in /dev/null.
  std::fflush(stdout);
  std::fflush(stderr);
  Status status;
  if (::dup2(null, STDOUT_FILENO) < 0 || ::dup2(null, STDERR_FILENO) < 0) {
    status = Status::fromErrno("put /dev/null on the standard streams", errno);
  }
  ::close(null);
  return status;
}

void ignoreBrokenPipes() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace qoks::platform
