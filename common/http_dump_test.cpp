/*
 * Checks the dump's text byte for byte, so a change to a separator, a line end or the cut length
 * fails here. The two helpers build a bare POST request and a 200 response, and the tests add just
 * the parameters, headers or body they are about. No server or socket is involved: the structs are
 * filled by hand and passed straight to the dump functions.
 */
#include "common/http_dump.h"

#include <gtest/gtest.h>

namespace {

httplib::Request makeRequest() {
  httplib::Request req;
  req.method = "POST";
  req.version = "HTTP/1.1";
  req.path = "/DataInput";
  return req;
}

httplib::Response makeResponse() {
  httplib::Response res;
  res.status = 200;
  res.version = "HTTP/1.1";
  return res;
}

TEST(HttpDump, FullExchangeInOrder) {
  auto req = makeRequest();
  req.params.emplace("a", "1");
  req.params.emplace("b", "2");
  req.headers.emplace("Host", "localhost:1235");
  // Added after Host but expected before it: the library's header map is a multimap sorted by
  // name, ignoring case.
  req.headers.emplace("Accept", "*/*");
  auto res = makeResponse();
  res.headers.emplace("Content-Type", "text/plain");
  res.body = "OK";

  EXPECT_EQ(qoks::dumpRequest(req, res),
            "================================\n"
            "POST HTTP/1.1 /DataInput?a=1&b=2\n"
            "Accept: */*\n"
            "Host: localhost:1235\n"
            "--------------------------------\n"
            "200 HTTP/1.1\n"
            "Content-Type: text/plain\n"
            "\n"
            "OK\n");
}

TEST(HttpDump, NoParamsNoHeadersEmptyBody) {
  // With no parameters the path gets no "?". The last two line ends are the empty line after the
  // headers and the one that follows the body, here empty.
  EXPECT_EQ(qoks::dumpRequest(makeRequest(), makeResponse()),
            "================================\n"
            "POST HTTP/1.1 /DataInput\n"
            "--------------------------------\n"
            "200 HTTP/1.1\n"
            "\n"
            "\n");
}

TEST(HttpDump, CredentialHeadersAreMasked) {
  httplib::Headers headers;
  // Lower case on purpose: the name must be matched whatever its case, and is printed as it was
  // spelled.
  headers.emplace("authorization", "Basic dXNlcjpzZWNyZXQ=");
  headers.emplace("Cookie", "session=abc");
  headers.emplace("X-Other", "visible");
  const std::string text = qoks::dumpHeaders(headers);
  EXPECT_EQ(text, "authorization: ***\nCookie: ***\nX-Other: visible\n");
  EXPECT_EQ(text.find("secret"), std::string::npos);
}

TEST(HttpDump, LongPiecesAreCutTo511Characters) {
  auto req = makeRequest();
  req.path = "/" + std::string(600, 'p');
  req.headers.emplace("X-Long", std::string(600, 'h'));
  req.params.emplace("q", std::string(600, 'v'));
  const std::string text = qoks::dumpRequest(req, makeResponse());

  // The request line is cut to 511 characters and so is the parameter; the line still ends
  // after the parameter. The header line is cut with its end of line.
  const std::string requestLine = std::string("POST HTTP/1.1 /") + std::string(511 - 15, 'p');
  const std::string paramPiece = "?q=" + std::string(511 - 3, 'v');
  const std::string headerLine = "X-Long: " + std::string(511 - 8, 'h');
  EXPECT_EQ(text, "================================\n" + requestLine + paramPiece + "\n" +
                      headerLine + "--------------------------------\n200 HTTP/1.1\n\n\n");
}

TEST(HttpDump, LongQueryKeepsEveryParameter) {
  // Parameters that together pass 511 characters each stay whole; only a parameter that is
  // itself too long is cut, and the ones after it still follow.
  auto req = makeRequest();
  // "?a=" or "&b=" plus 300 characters makes 303 each, 606 together, so a limit on the whole query
  // would show here.
  req.params.emplace("a", std::string(300, 'a'));
  req.params.emplace("b", std::string(300, 'b'));
  // "&c=" plus 700 is 703 characters, cut to 511: 508 c's stay.
  req.params.emplace("c", std::string(700, 'c'));
  req.params.emplace("d", "last");
  const std::string text = qoks::dumpRequest(req, makeResponse());
  EXPECT_EQ(text,
            "================================\n"
            "POST HTTP/1.1 /DataInput?a=" +
                std::string(300, 'a') + "&b=" + std::string(300, 'b') +
                "&c=" + std::string(511 - 3, 'c') +
                "&d=last\n"
                "--------------------------------\n200 HTTP/1.1\n\n\n");
}

}  // namespace
