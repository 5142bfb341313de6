/*
 * Turns failure codes and errno values into text and builds new failures from old ones. The kind
 * stays apart from the message and is joined to it only in toString, so context can be stacked in
 * front of a message without repeating the kind.
 */
#include "common/platform/status.h"

#include <cerrno>
#include <cstring>

namespace qoks {

const char* codeName(Status::Code code) {
  switch (code) {
    case Status::Code::ok:
      return "OK";
    case Status::Code::notFound:
      return "Not found";
    case Status::Code::invalidArgument:
      return "Invalid argument";
    case Status::Code::ioError:
      return "IO error";
    case Status::Code::corruption:
      return "Corruption";
    case Status::Code::busy:
      return "Busy";
    case Status::Code::timedOut:
      return "Timed out";
    case Status::Code::unavailable:
      return "Unavailable";
    case Status::Code::notSupported:
      return "Not supported";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return "Unknown";
}

Status Status::fromErrno(std::string_view what, int errnoValue) {
  std::string message(what);
  message += ": ";
  char buffer[256];
  // GNU strerror_r returns the text (possibly a static string, not the buffer).
  message += strerror_r(errnoValue, buffer, sizeof buffer);
  // ENOENT alone becomes notFound, so a caller can tell an absent file from a refusal; EACCES, for
  // instance, gives ioError.
  return {errnoValue == ENOENT ? Code::notFound : Code::ioError, message};
}

std::string Status::toString() const {
  if (ok()) return "OK";
  std::string text = codeName(code_);
  text += ": ";
  text += message_;
  return text;
}

Status Status::withContext(std::string_view context) const {
  // Success has nothing to explain, so the context is dropped and the message stays empty.
  if (ok()) return *this;
  std::string message(context);
  message += ": ";
  message += message_;
  return {code_, message};
}

}  // namespace qoks
