// Quilden's image routes as a client reaches them: the fuzz input is the multipart body of a
// request to "/ImageMemoryInference" or "/ImageInference" (the first byte chooses), sent to the
// routes served in this process on a loopback port. Also the byte-count reader on its own.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "fuzz/fuzz_support.h"
#include "inference/http_routes.h"
#include "inference/image_queue.h"

namespace {

int serverPort() {
  static const int port = [] {
    // No engine runs: a queue of no images refuses every image at once.
    auto* pipeline = new quilden::ImagePipeline(0);
    auto* routes = new quilden::InferenceRoutes(*pipeline, "0123456789abcdef", 4);
    // A free port: bind one, let it go and serve on it.
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      std::abort();
    }
    const int chosen = ntohs(address.sin_port);
    close(probe);
    std::thread([routes, chosen] { (void)routes->runHTTP(chosen, 2); }).detach();
    return chosen;
  }();
  return port;
}

// Sends one request and reads the answer until the server closes or answers.
void postRequest(int port, const std::string& request) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));  // not listening yet
      continue;
    }
    timeval limit{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    (void)send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    shutdown(fd, SHUT_WR);
    char buffer[4096];
    while (recv(fd, buffer, sizeof(buffer), 0) > 0) {
    }
    close(fd);
    return;
  }
  std::abort();  // the server never listened
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string body = qoks::fuzz::text(data + 1, size - 1);
  uint32_t count = 0;
  (void)quilden::parseByteCount(body, count);
  const int port = serverPort();
  const char* path = data[0] % 2 == 0 ? "/ImageMemoryInference" : "/ImageInference";
  postRequest(port, std::string("POST ") + path +
                        " HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
                        "\r\nConnection: close\r\nContent-Type: multipart/form-data; boundary=B\r\n"
                        "Content-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + body);
  return 0;
}
