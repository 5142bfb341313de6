#include "common/config/config_json.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <limits>

#include "common/json_number.h"
#include "common/platform/atomic_file.h"
#include "common/text.h"

namespace qoks::configjson {

std::string fsPath(const std::string& cp1251Path) { return cp1251ToUtf8(cp1251Path); }

Result<std::string> readFile(const std::string& path) { return readFileAt(fsPath(path)); }

Result<std::string> readFileAt(const std::string& where) {
  // Read with the system's calls: a stream over a folder or a failing device throws from deep
  // inside the library instead of saying why.
  // Not blocking: a pipe at the path must not hold the program at its open.
  const int fd = ::open(where.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Status::fromErrno(where, errno);
  const auto closeFile = [fd] { (void)::close(fd); };
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    closeFile();
    return Status::fromErrno(where, error);
  }
  if (!S_ISREG(info.st_mode)) {
    closeFile();
    return Status::invalidArgument(
        where + (S_ISDIR(info.st_mode) ? ": a folder, not a document" : ": not a regular file"));
  }
  std::string bytes;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      closeFile();
      return Status::fromErrno(where + ": read", error);
    }
    bytes.append(buffer, static_cast<size_t>(got));
  }
  closeFile();
  return bytes;
}

Result<std::string> readOrWriteDefaults(const std::string& path,
                                        const std::function<Status()>& writeDefaults) {
  Result<std::string> bytes = readFile(path);
  if (bytes || !bytes.status().is(Status::Code::notFound)) return bytes;
  // The second read tells whether the defaults reached the file.
  (void)writeDefaults();
  return readFile(path);
}

void reportReadError(const char* reader, const Status& why) {
  std::cerr << "[QOKS] " << reader << " cannot read " << why.message() << std::endl;
}

Status writeFile(const std::string& path, const std::string& bytes) {
  return platform::writeFileReplacing(fsPath(path), bytes);
}

namespace {

[[noreturn]] void typeError(const char* what) { throw TypeError(what); }

int64_t toInt64(const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_integer:
      return value.get<int64_t>();
    case Json::value_t::number_unsigned:
      return static_cast<int64_t>(value.get<uint64_t>());
    case Json::value_t::number_float: {
      const double d = value.get<double>();
      // Out of the 32-bit range a float saturates rather than wrapping.
      const int64_t cut = saturateTo<int64_t>(d);
      if (cut < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
      if (cut > std::numeric_limits<uint32_t>::max()) return std::numeric_limits<uint32_t>::max();
      return cut;
    }
    case Json::value_t::boolean:
      return value.get<bool>() ? 1 : 0;
    default:
      typeError("number expected");
  }
}

double toDouble(const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return value.get<double>();
    case Json::value_t::boolean:
      return value.get<bool>() ? 1.0 : 0.0;
    default:
      typeError("number expected");
  }
}

}  // namespace

int32_t toInt(const Json& value) { return static_cast<int32_t>(toInt64(value)); }

bool toBool(const Json& value) {
  if (!value.is_boolean()) typeError("boolean expected");
  return value.get<bool>();
}

const Json& member(const Json& object, const char* key) {
  static const Json null;
  if (!object.is_object()) typeError("object expected");
  const auto it = object.find(key);
  return it == object.end() ? null : *it;
}

const Json& section(const Json& object, const char* key) {
  const Json& value = member(object, key);
  if (!value.is_object()) typeError("section expected");
  return value;
}

namespace {
// The member, or nullptr when the key is missing.
const Json* find(const Json& object, const char* key) {
  if (!object.is_object()) typeError("object expected");
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}
}  // namespace

int32_t readInt(const Json& object, const char* key, int32_t fallback) {
  const Json* value = find(object, key);
  return value ? toInt(*value) : fallback;
}

uint32_t readUInt(const Json& object, const char* key, uint32_t fallback) {
  const Json* value = find(object, key);
  if (!value) return fallback;
  // A negative number wraps as the documents always read it; one beyond 32 bits saturates, as a
  // floating one does, rather than wrapping round to a small value (2^32 is not 0).
  const int64_t number = toInt64(*value);
  if (number > static_cast<int64_t>(std::numeric_limits<uint32_t>::max())) {
    return std::numeric_limits<uint32_t>::max();
  }
  return static_cast<uint32_t>(number);
}

float readFloat(const Json& object, const char* key, float fallback) {
  const Json* value = find(object, key);
  if (!value) return fallback;
  // Beyond a float's range the value saturates, as the integers do (the conversion itself
  // would be undefined).
  return saturateTo<float>(toDouble(*value));
}

double readDouble(const Json& object, const char* key, double fallback) {
  const Json* value = find(object, key);
  return value ? toDouble(*value) : fallback;
}

bool readBool(const Json& object, const char* key, bool fallback) {
  const Json* value = find(object, key);
  return value ? toBool(*value) : fallback;
}

std::string readText(const Json& object, const char* key, const std::string& fallback) {
  const Json* value = find(object, key);
  if (!value) return fallback;
  if (!value->is_string()) typeError("string expected");
  return value->get<std::string>();
}

std::string readCp1251(const Json& object, const char* key, const std::string& fallback) {
  const Json* value = find(object, key);
  if (!value) return fallback;
  if (!value->is_string()) typeError("string expected");
  return utf8ToCp1251(value->get<std::string>());
}

void reportParseError(const char* reader, std::size_t byte) {
  std::cerr << "[QOKS] " << reader << " parse error at byte " << byte << std::endl;
}

void reportTypeError(const char* reader) {
  std::cerr << "[QOKS] " << reader << " parse error type " << std::endl;
}

}  // namespace qoks::configjson
