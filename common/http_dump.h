#pragma once
// Text dump of one HTTP exchange for the servers' console request loggers.
#include <string>

#include <httplib.h>

namespace qoks {

// One line per header, "name: value\n", in the order the list holds them. The values of
// credential headers ("Authorization", "Cookie") are masked.
std::string dumpHeaders(const httplib::Headers& headers);

// The request line with its query parameters, the request headers, a separator, the status
// line, the response headers, an empty line and the response body. Each formatted piece
// (request line, each parameter, each header line, the status line) is cut to 511
// characters, so a cut header or status line loses its end of line; the request line always
// ends with one, after its last parameter.
std::string dumpRequest(const httplib::Request& req, const httplib::Response& res);

}  // namespace qoks
