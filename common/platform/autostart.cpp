/*
 * Installs and removes a desktop entry that starts a program with the session. autostartFolder
 * picks the folder, and the write and remove functions take a folder as an argument. Writing first
 * turns the program path into an Exec value, so a path that cannot be expressed fails before a
 * file is touched, then fills a temporary file and renames it over the entry.
 */
#include "common/platform/autostart.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace qoks::platform {
namespace {

std::filesystem::path entryPath(const std::filesystem::path& folder, const std::string& name) {
  return folder / (name + ".desktop");
}

Status writeAll(int fd, const std::string& text, const std::string& what) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Status::fromErrno("write " + what, errno);
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

Result<std::filesystem::path> autostartFolder(bool create) {
  std::filesystem::path config;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is passed over for HOME, just like an unset one; an empty HOME
  // counts as missing.
  if (xdg != nullptr && std::filesystem::path(xdg).is_absolute()) {
    config = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    config = std::filesystem::path(home) / ".config";
  } else {
    return Status::notFound("autostart folder: neither XDG_CONFIG_HOME nor HOME is set");
  }
  std::filesystem::path folder = config / "autostart";
  if (create) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return Status::fromErrno("create " + folder.string(), error.value());
  }
  return folder;
}

Result<std::string> desktopExecValue(const std::filesystem::path& program) {
  std::string value = "\"";
  for (const char c : program.string()) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return Status::invalidArgument(
          "a program path with a control character cannot be started "
          "from a desktop entry");
    }
    switch (c) {
      case '"':
      case '`':
      case '$':
        // The literal is two backslashes, so a$b is stored as a\\$b. Reading the string value
        // leaves a\$b, and undoing the quoting gives a$b.
        value += "\\\\";  // the quoting escape, itself escaped as a string value
        value += c;
        break;
      case '\\':
        // One backslash becomes four: reading the string value halves them to two, and undoing the
        // quoting leaves one.
        value += "\\\\\\\\";
        break;
      case '%':
        // A single % would begin a field code such as %f, so %% stands for the character itself.
        value += "%%";
        break;
      default:
        value += c;
    }
  }
  return value + "\"";
}

Status writeAutostartEntry(const std::filesystem::path& folder, const std::string& name,
                           const std::filesystem::path& program) {
  const auto exec = desktopExecValue(program);
  if (!exec.ok()) return exec.status();
  const std::string text =
      "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + *exec + "\nTerminal=false\n";
  const std::filesystem::path path = entryPath(folder, name);
  // The name ends in .tmp, not .desktop, so an unfinished file does not pass for an entry; sharing
  // the folder keeps the rename within one file system.
  const std::filesystem::path temporary = folder / ("." + name + ".desktop.tmp");
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Status::fromErrno("create " + temporary.string(), errno);
  Status status = writeAll(fd, text, temporary.string());
  if (::close(fd) != 0 && status.ok())
    status = Status::fromErrno("close " + temporary.string(), errno);
  if (status.ok() && ::rename(temporary.c_str(), path.c_str()) != 0) {
    status = Status::fromErrno("rename to " + path.string(), errno);
  }
  if (!status.ok()) ::unlink(temporary.c_str());
  return status;
}

Status removeAutostartEntry(const std::filesystem::path& folder, const std::string& name) {
  const std::filesystem::path path = entryPath(folder, name);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return Status::fromErrno("remove " + path.string(), errno);
  }
  return {};
}

}  // namespace qoks::platform
