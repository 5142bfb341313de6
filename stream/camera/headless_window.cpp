/*
 * Receives messages for a program that has no display. open() makes the endpoint first and builds
 * the object only once that worked, so the receiving thread has an endpoint to read from.
 */
#include "stream/camera/headless_window.h"

namespace tessaly {

namespace {
// How often the receiving thread looks at its stop flag.
constexpr int kReceivePollMs = 50;
}  // namespace

qoks::Result<std::unique_ptr<HeadlessWindow>> HeadlessWindow::open(const std::string& title,
                                                                   const std::string& key,
                                                                   CommandHandler handler) {
  auto endpoint = qoks::platform::MessageEndpoint::create(title, key);
  if (!endpoint) return endpoint.status();
  return std::unique_ptr<HeadlessWindow>(
      new HeadlessWindow(std::move(endpoint).value(), std::move(handler)));
}

HeadlessWindow::HeadlessWindow(std::unique_ptr<qoks::platform::MessageEndpoint> endpoint,
                               CommandHandler handler)
    : endpoint_(std::move(endpoint)), handler_(std::move(handler)) {
  // Started in the body, when the endpoint, the handler and the flag that run() reads are already
  // set.
  thread_ = std::thread([this] { run(); });
}

HeadlessWindow::~HeadlessWindow() {
  // The flag goes down before the join; run() sees it once its current poll and a handler still at
  // work have returned.
  running_.store(false);
  if (thread_.joinable()) thread_.join();
}

void HeadlessWindow::run() {
  while (running_.load()) {
    std::optional<qoks::platform::ReceivedMessage> message = endpoint_->receive(kReceivePollMs);
    if (!message) continue;
    if (handler_) handler_(*message);
    message->acknowledge();
  }
}

}  // namespace tessaly
