// The shared server set-up: the error page and the localhost socket that is never shared.
#include "common/http_server.h"

#include <gtest/gtest.h>

#include <thread>

#include "common/testing/free_port.h"

namespace qoks {
namespace {

TEST(HttpServer, ErrorPageAndAPortThatIsNotShared) {
  httplib::Server server;
  // The handler's own body must not survive: the client is to get the error page, with status 503
  // kept.
  server.Post("/fail", [](const httplib::Request&, httplib::Response& res) {
    res.status = 503;
    res.set_content("BUSY", "text/plain");
  });
  setErrorPage(server);
  const int port = testing::freeLoopbackPort();
  ASSERT_TRUE(bindLocalhost(server, port));
  // listen_after_bind() blocks until stop(), so it runs on a thread of its own; the socket already
  // listens, so a client connecting earlier waits in the backlog.
  std::thread serving([&server] { server.listen_after_bind(); });

  httplib::Server second;
  EXPECT_FALSE(bindLocalhost(second, port));

  httplib::Client client("localhost", port);
  const auto busy = client.Post("/fail", "", "text/plain");
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->status, 503);
  EXPECT_EQ(busy->body, "Error 503");
  EXPECT_EQ(busy->get_header_value("Content-Type"), "text/html");
  // No handler matches, so the 404 comes from the library itself.
  const auto missing = client.Get("/nowhere");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->body, "Error 404");

  server.stop();
  serving.join();
}

}  // namespace
}  // namespace qoks
