#pragma once
// Reading helpers shared by the configuration readers: value-or-default lookups with the
// documents' conversion rules, and the "[QOKS] <reader> parse error ..." reporting.
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "common/platform/status.h"

namespace qoks::configjson {

using Json = nlohmann::json;

// A value of the wrong kind, a missing required key or a section that is not an object.
struct TypeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The whole file as bytes, or why it cannot be read: missing (notFound), a folder or another
// kind of file, no permission, a read error (ioError); the reason names the path. Never
// throws. `path` is code page 1251.
Result<std::string> readFile(const std::string& path);
// The same for a path as the file system takes it (UTF-8).
Result<std::string> readFileAt(const std::string& path);
// The file's bytes; when it is missing, `writeDefaults` writes it first and it is read again
// (defaults that could not be written show as a file that still cannot be read). A file that
// exists but cannot be read is left as it is: its failure is the result.
Result<std::string> readOrWriteDefaults(const std::string& path,
                                        const std::function<Status()>& writeDefaults);
// "[QOKS] <reader> cannot read <path>: <reason>" and a line end on the error stream: the
// document of a failed load that could not be read.
void reportReadError(const char* reader, const Status& why);
// Replaces the document with `bytes` in one step (platform::writeFileReplacing: a temporary
// file beside it, renamed over it), so that a reader sees the old document or the new one,
// never a cut one; a failed write leaves the old document whole and says why. `path` is code
// page 1251. The caller holds the document's lock.
[[nodiscard]] Status writeFile(const std::string& path, const std::string& bytes);
// The path as the file system wants it (UTF-8).
std::string fsPath(const std::string& cp1251Path);

// Value-or-default lookups in a JSON object. A switch needs a JSON boolean; a number accepts
// an integer, an unsigned integer, a floating number (cut toward zero for integers) or a
// boolean (1/0); an unsigned number wraps a negative one and saturates beyond 32 bits; a text
// needs a JSON string (returned as UTF-8). Anything else, null included,
// throws TypeError, as does an `object` that is not a JSON object.
int32_t readInt(const Json& object, const char* key, int32_t fallback);
uint32_t readUInt(const Json& object, const char* key, uint32_t fallback);
float readFloat(const Json& object, const char* key, float fallback);
double readDouble(const Json& object, const char* key, double fallback);
bool readBool(const Json& object, const char* key, bool fallback);
std::string readText(const Json& object, const char* key, const std::string& fallback);
// A text converted from UTF-8 to code page 1251; the fallback (code page 1251) when missing.
std::string readCp1251(const Json& object, const char* key, const std::string& fallback);
// The same conversions for one value.
int32_t toInt(const Json& value);
bool toBool(const Json& value);
// The member as a required JSON object.
const Json& section(const Json& object, const char* key);
// The member, or null when missing (throws TypeError when `object` is not an object).
const Json& member(const Json& object, const char* key);

// Parses `bytes` and runs `body` on the document. A syntax error writes
// "[QOKS] <reader> parse error at byte <n>", any other failure "[QOKS] <reader> parse error type ",
// each with a line end, to the error stream; the result is then false.
template <class Body>
bool readDocument(const std::string& bytes, const char* reader, Body&& body);

void reportParseError(const char* reader, std::size_t byte);
void reportTypeError(const char* reader);

template <class Body>
bool readDocument(const std::string& bytes, const char* reader, Body&& body) {
  try {
    const Json document = Json::parse(bytes);
    body(document);
    return true;
  } catch (const Json::parse_error& e) {
    reportParseError(reader, e.byte);
  } catch (const std::exception&) {
    reportTypeError(reader);
  }
  return false;
}

}  // namespace qoks::configjson
