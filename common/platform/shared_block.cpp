#include "common/platform/shared_block.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/platform/runtime_dir.h"

namespace qoks::platform {
namespace {

std::string blockPath(const std::string& name) { return (runtimeDir() / name).string(); }

Status badName(const std::string& name) {
  return Status::invalidArgument("shared block name \"" + name +
                                 "\" is not 1-200 letters, digits and '_'");
}

Status zeroSize(const std::string& name) {
  return Status::invalidArgument("shared block " + name + ": size 0");
}

// Reads the open file's status into `st`; ioError when that fails or the file is not a regular
// one (a pipe, a device). errno is read only after a failed call: after a successful one it still
// holds whatever an earlier call left there.
Status statRegular(int fd, const std::string& path, struct stat& st) {
  if (::fstat(fd, &st) != 0) return Status::fromErrno("shared block " + path, errno);
  if (!S_ISREG(st.st_mode)) return Status::ioError("shared block " + path + ": not a regular file");
  return {};
}

}  // namespace

bool isValidBlockName(std::string_view name) {
  if (name.empty() || name.size() > 200) return false;
  for (char c : name) {
    const bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

Result<std::unique_ptr<SharedBlock>> SharedBlock::create(const std::string& name, std::size_t size,
                                                         Existing existing) {
  if (!isValidBlockName(name)) return badName(name);
  if (size == 0) return zeroSize(name);
  const std::string path = blockPath(name);
  if (existing == Existing::replace) ::unlink(path.c_str());
  // Without blocking: a pipe or device of that name is refused below instead of waited on.
  const int fd = ::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) return Status::fromErrno("create shared block " + path, errno);
  struct stat st {};
  if (Status regular = statRegular(fd, path, st); !regular.ok()) {
    ::close(fd);
    return regular;
  }
  // Grow only: a reader that still maps the old size must never see its view cut short.
  if (static_cast<std::size_t>(st.st_size) < size &&
      ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    const int error = errno;
    ::close(fd);
    return Status::fromErrno("size shared block " + path, error);
  }
  void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  const int error = errno;
  ::close(fd);
  if (data == MAP_FAILED) return Status::fromErrno("map shared block " + path, error);
  return std::unique_ptr<SharedBlock>(
      new SharedBlock(name, data, size, true,
                      {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)}));
}

namespace {

Status tooSmall(const std::string& name, std::size_t holds, std::size_t size) {
  return Status::invalidArgument("shared block " + name + " holds " + std::to_string(holds) +
                                 " bytes, fewer than " + std::to_string(size));
}

// The reader side's opening of block `name`, of which `size` bytes are wanted: its descriptor
// (the caller closes it) and its status in `st`.
Result<int> openForReading(const std::string& name, std::size_t size, struct stat& st) {
  if (!isValidBlockName(name)) return badName(name);
  if (size == 0) return zeroSize(name);
  const std::string path = blockPath(name);
  // Without blocking: opening a named pipe for reading would wait for a writer; it is refused
  // below as every file that is not a regular one.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return Status::fromErrno("open shared block " + path, errno);
  Status status = statRegular(fd, path, st);
  if (status.ok() && static_cast<std::size_t>(st.st_size) < size) {
    status = tooSmall(name, static_cast<std::size_t>(st.st_size), size);
  }
  if (!status.ok()) {
    ::close(fd);
    return status;
  }
  return fd;
}

}  // namespace

Result<std::unique_ptr<SharedBlock>> SharedBlock::openReadOnly(const std::string& name,
                                                               std::size_t size) {
  struct stat st {};
  const Result<int> opened = openForReading(name, size, st);
  if (!opened.ok()) return opened.status();
  const int fd = opened.value();
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  const int error = errno;
  ::close(fd);
  if (data == MAP_FAILED) return Status::fromErrno("map shared block " + blockPath(name), error);
  return std::unique_ptr<SharedBlock>(
      new SharedBlock(name, data, size, false,
                      {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)}));
}

Status SharedBlock::readCopy(const std::string& name, void* buffer, std::size_t size) {
  struct stat st {};
  const Result<int> opened = openForReading(name, size, st);
  if (!opened.ok()) return opened.status();
  const int fd = opened.value();
  Status status;
  std::size_t copied = 0;
  while (status.ok() && copied < size) {
    const ssize_t got =
        ::pread(fd, static_cast<char*>(buffer) + copied, size - copied, static_cast<off_t>(copied));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      status = Status::fromErrno("read shared block " + blockPath(name), errno);
    } else if (got == 0) {
      status = tooSmall(name, copied, size);  // it shrank since it was opened
    } else {
      copied += static_cast<std::size_t>(got);
    }
  }
  ::close(fd);
  return status;
}

Status SharedBlock::remove(const std::string& name) {
  if (!isValidBlockName(name)) return badName(name);
  const std::string path = blockPath(name);
  if (::unlink(path.c_str()) != 0) return Status::fromErrno("remove shared block " + path, errno);
  return {};
}

bool SharedBlock::stillCurrent() const {
  // lstat: a name that has become a link is not the file mapped, whatever it points to.
  struct stat st {};
  return ::lstat(blockPath(name_).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         static_cast<uint64_t>(st.st_dev) == file_.device &&
         static_cast<uint64_t>(st.st_ino) == file_.inode && st.st_size >= 0 &&
         static_cast<std::size_t>(st.st_size) >= size_;
}

SharedBlock::~SharedBlock() {
  if (data_ != nullptr) ::munmap(data_, size_);
}

}  // namespace qoks::platform
