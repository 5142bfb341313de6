#include "common/log_buffer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <vector>

#include "common/crash_dump.h"
#include "common/text.h"

namespace qoks {
namespace {

std::string localTimeText() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return std::string(buf, n);
}

// The number of an archived log "<name>_<n>_arj.txt"; false when the entry does not match.
bool archiveNumber(const std::string& entry, const std::string& name, long long& number) {
  if (entry.rfind(name, 0) != 0) return false;
  const auto last = entry.rfind('_');
  if (last == std::string::npos || entry.compare(last + 1, std::string::npos, "arj.txt") != 0) {
    return false;
  }
  if (last == 0) return false;
  const auto before = entry.rfind('_', last - 1);
  if (before == std::string::npos) return false;
  const std::string digits = entry.substr(before + 1, last - before - 1);
  errno = 0;
  char* end = nullptr;
  number = std::strtoll(digits.c_str(), &end, 10);
  // A number part that is not a number makes the name not match.
  return end != digits.c_str() && errno != ERANGE;
}

std::string archiveName(const std::string& name, long long number) {
  return name + "_" + std::to_string(number) + "_arj.txt";
}

}  // namespace

const char* logLevelName(int level) {
  static constexpr const char* kNames[] = {"TRACE",   "DEBUG", "INFO",
                                           "WARNING", "ERROR", "CRITICAL"};
  return level >= 0 && level <= 5 ? kNames[level] : "";
}

void archiveLogs(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  if (!fs::exists(path)) return;
  const std::string name = path.filename().string();
  const fs::path archive = path.parent_path() / "systemlogsarj";
  if (!fs::exists(archive)) fs::create_directory(archive);

  std::vector<long long> numbers;
  for (const fs::directory_entry& entry : fs::directory_iterator(archive)) {
    long long number = 0;
    if (archiveNumber(entry.path().filename().string(), name, number)) numbers.push_back(number);
  }
  std::sort(numbers.begin(), numbers.end());
  if (numbers.size() >= 20) {
    fs::remove(archive / archiveName(name, numbers.front()));
    numbers.erase(numbers.begin());
  }
  const long long next = numbers.empty() ? 0 : numbers.back() + 1;
  fs::rename(path, archive / archiveName(name, next));
}

LogBuffer::LogBuffer(const std::filesystem::path& path) : path_(path) {
  // A fresh program folder has no log folder yet: it is made here, so the first run keeps its
  // log from the first line on (every program opens its log through this buffer).
  if (path_.has_parent_path()) {
    std::error_code ignored;
    std::filesystem::create_directories(path_.parent_path(), ignored);
  }
  try {
    archiveLogs(path_);
  } catch (...) {
    // The previous log stays where it is and is truncated below.
  }
  // Appending: the crash handler appends to the same file through its own descriptor, and
  // neither may overwrite the other.
  const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  {
    MutexLock lk(mutex_);
    fileFd_ = fd;
  }
  if (fd >= 0) {
    writeLogLine("Start");
    crashLogFd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (crashLogFd_ >= 0) setCrashLogDescriptor(crashLogFd_);
  } else {
    std::cerr << "Failed to open log file!" << std::endl;
  }
}

LogBuffer::~LogBuffer() {
  if (redirected_ != nullptr && redirected_->rdbuf() == this) redirected_->rdbuf(previous_);
  {
    MutexLock lk(mutex_);
    if (!lineStart_ && fileFd_ >= 0) writeStreamLineLocked();  // a last unended line
    if (fileFd_ >= 0) ::close(fileFd_);
    fileFd_ = -1;
  }
  if (crashLogFd_ >= 0) {
    if (crashLogDescriptor() == crashLogFd_) setCrashLogDescriptor(-1);
    ::close(crashLogFd_);
  }
}

void LogBuffer::redirect(std::ostream& stream) {
  MutexLock lk(mutex_);
  redirected_ = &stream;
  previous_ = stream.rdbuf(this);
}

void LogBuffer::putLocked(char ch) {
  if (lineStart_) {
    lineTime_ = localTimeText();
    lineStart_ = false;
  }
  if (ch != '\n') {
    line_.push_back(ch);
    return;
  }
  writeStreamLineLocked();
}

void LogBuffer::writeStreamLineLocked() {
  // The whole line is known only now: its encoding is decided on all of it.
  const std::string line = '[' + lineTime_ + "] " + textAsUtf8(line_) + '\n';
  writeLocked(line);
  line_.clear();
  lineStart_ = true;
}

LogBuffer::int_type LogBuffer::overflow(int_type ch) {
  if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::eof();
  MutexLock lk(mutex_);
  putLocked(traits_type::to_char_type(ch));
  return ch;
}

std::streamsize LogBuffer::xsputn(const char* s, std::streamsize count) {
  if (count <= 0) return 0;
  MutexLock lk(mutex_);
  for (std::streamsize i = 0; i < count; ++i) putLocked(s[i]);
  return count;
}

void LogBuffer::writeLogLine(std::string text) {
  MutexLock lk(mutex_);
  std::string line = "[" + localTimeText() + "]";
  line += textAsUtf8(text);
  line += '\n';
  writeLocked(line);
}

void LogBuffer::writeLocked(const std::string& line) {
  if (fileFd_ < 0) return;
  for (std::size_t done = 0; done < line.size();) {
    const ssize_t n = ::write(fileFd_, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a full disk: the line is lost, the program goes on
    done += static_cast<std::size_t>(n);
  }
}

void LogBuffer::writeLog(int level, const std::string& message) {
  if (level < this->level()) return;
  writeLogLine(std::string("[") + logLevelName(level) + "]" + message);
}

}  // namespace qoks
