#include "common/http_dump.h"

#include <strings.h>
#include <cstdarg>
#include <cstdio>

namespace qoks {
namespace {

// Formats into a 512-byte buffer: anything longer is cut to 511 characters.
void appendFormatted(std::string& out, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void appendFormatted(std::string& out, const char* format, ...) {
  char buf[512];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buf, sizeof(buf), format, args);
  va_end(args);
  if (n > 0) out += buf;
}

bool isCredentialHeader(const std::string& name) {
  return strcasecmp(name.c_str(), "Authorization") == 0 || strcasecmp(name.c_str(), "Cookie") == 0;
}

}  // namespace

std::string dumpHeaders(const httplib::Headers& headers) {
  std::string s;
  for (const auto& [name, value] : headers) {
    appendFormatted(s, "%s: %s\n", name.c_str(), isCredentialHeader(name) ? "***" : value.c_str());
  }
  return s;
}

std::string dumpRequest(const httplib::Request& req, const httplib::Response& res) {
  std::string s = "================================\n";
  appendFormatted(s, "%s %s %s", req.method.c_str(), req.version.c_str(), req.path.c_str());

  // Each parameter is a piece of its own: a long one is cut, the ones after it stay.
  for (auto it = req.params.begin(); it != req.params.end(); ++it) {
    appendFormatted(s, "%c%s=%s", it == req.params.begin() ? '?' : '&', it->first.c_str(),
                    it->second.c_str());
  }
  s += '\n';

  s += dumpHeaders(req.headers);
  s += "--------------------------------\n";
  appendFormatted(s, "%d %s\n", res.status, res.version.c_str());
  s += dumpHeaders(res.headers);
  s += "\n";
  if (!res.body.empty()) s += res.body;
  s += "\n";
  return s;
}

}  // namespace qoks
