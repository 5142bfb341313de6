/*
 * Replaces a file's content by filling a temporary file next to it, flushing that and renaming it
 * into place. The first failure is the one reported, and once the temporary file is open, a
 * failure also removes it.
 */
#include "common/platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace qoks::platform {
namespace {

Status writeAll(int fd, std::string_view bytes, const std::filesystem::path& temporary) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status::fromErrno("write " + temporary.string(), errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // The flush has to come before the caller's rename, or a crash could leave the new name on
  // content that never reached the disk.
  if (::fdatasync(fd) != 0) return Status::fromErrno("flush " + temporary.string(), errno);
  return {};
}

}  // namespace

Status writeFileReplacing(const std::filesystem::path& path, std::string_view bytes) {
  const std::filesystem::path temporary = path.string() + ".saving";
  // O_NOFOLLOW: a link planted under the temporary name is refused, never written through.
  const int fd =
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  // Returning here skips the unlink below, so whatever stopped the open, such as a link under that
  // name, is left in place.
  if (fd < 0) return Status::fromErrno("create " + temporary.string(), errno);
  struct stat old {};
  if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    (void)::fchmod(fd, old.st_mode & 07777);  // best effort: the content matters more
  }
  Status written = writeAll(fd, bytes, temporary);
  if (::close(fd) != 0 && written.ok()) {
    written = Status::fromErrno("close " + temporary.string(), errno);
  }
  if (written.ok() && ::rename(temporary.c_str(), path.c_str()) != 0) {
    written = Status::fromErrno("replace " + path.string(), errno);
  }
  if (!written.ok()) ::unlink(temporary.c_str());
  return written;
}

}  // namespace qoks::platform
