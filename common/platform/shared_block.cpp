#include "common/platform/shared_block.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/platform/runtime_dir.h"

namespace qoks::platform {
namespace {

thread_local int tLastErrno = 0;

std::string blockPath(const std::string& name) { return (runtimeDir() / name).string(); }

void setStatus(BlockStatus* status, BlockStatus value) {
  if (status != nullptr) *status = value;
}

std::unique_ptr<SharedBlock> fail(BlockStatus* status, BlockStatus value, int error) {
  tLastErrno = error;
  setStatus(status, value);
  return nullptr;
}

}  // namespace

bool isValidBlockName(std::string_view name) {
  if (name.empty() || name.size() > 200) return false;
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '_';
    if (!ok) return false;
  }
  return true;
}

int SharedBlock::lastErrno() { return tLastErrno; }

std::unique_ptr<SharedBlock> SharedBlock::create(const std::string& name, std::size_t size,
                                                 Existing existing, BlockStatus* status) {
  if (!isValidBlockName(name)) return fail(status, BlockStatus::badName, EINVAL);
  if (size == 0) return fail(status, BlockStatus::failed, EINVAL);
  const std::string path = blockPath(name);
  if (existing == Existing::replace) ::unlink(path.c_str());
  // Without blocking: a pipe or device of that name is refused below instead of waited on.
  const int fd = ::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) return fail(status, BlockStatus::failed, errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int error = errno ? errno : EINVAL;
    ::close(fd);
    return fail(status, BlockStatus::failed, error);
  }
  // Grow only: a reader that still maps the old size must never see its view cut short.
  if (static_cast<std::size_t>(st.st_size) < size && ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    const int error = errno;
    ::close(fd);
    return fail(status, BlockStatus::failed, error);
  }
  void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  const int error = errno;
  ::close(fd);
  if (data == MAP_FAILED) return fail(status, BlockStatus::failed, error);
  setStatus(status, BlockStatus::ok);
  return std::unique_ptr<SharedBlock>(new SharedBlock(name, data, size, true));
}

std::unique_ptr<SharedBlock> SharedBlock::openReadOnly(const std::string& name, std::size_t size,
                                                       BlockStatus* status) {
  if (!isValidBlockName(name)) return fail(status, BlockStatus::badName, EINVAL);
  if (size == 0) return fail(status, BlockStatus::failed, EINVAL);
  // Without blocking: opening a named pipe for reading would wait for a writer; it is refused
  // below as every file that is not a regular one.
  const int fd = ::open(blockPath(name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    const int error = errno;
    return fail(status, error == ENOENT ? BlockStatus::notFound : BlockStatus::failed, error);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int error = errno ? errno : EINVAL;
    ::close(fd);
    return fail(status, BlockStatus::failed, error);
  }
  if (static_cast<std::size_t>(st.st_size) < size) {
    ::close(fd);
    return fail(status, BlockStatus::tooSmall, EINVAL);
  }
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  const int error = errno;
  ::close(fd);
  if (data == MAP_FAILED) return fail(status, BlockStatus::failed, error);
  setStatus(status, BlockStatus::ok);
  return std::unique_ptr<SharedBlock>(new SharedBlock(name, data, size, false));
}

bool SharedBlock::remove(const std::string& name) {
  if (!isValidBlockName(name)) return false;
  return ::unlink(blockPath(name).c_str()) == 0;
}

SharedBlock::~SharedBlock() {
  if (data_ != nullptr) ::munmap(data_, size_);
}

}  // namespace qoks::platform
