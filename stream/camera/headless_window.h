#pragma once
// The camera program's window link without a display: an endpoint registered under the
// window title (the camera's name) and the camera's window key, so that the manager finds the
// program by its camera id, whatever the name, and can send it commands. Messages are received on a
// thread of its own and handed to the command handler.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "common/platform/message_endpoint.h"
#include "common/platform/status.h"

namespace tessaly {

class HeadlessWindow {
 public:
  // Runs a received message; the sender gets its acknowledgement after it returns.
  using CommandHandler = std::function<void(const qoks::platform::ReceivedMessage&)>;

  // Registers the endpoint with the UTF-8 `title` and `key` (cameraWindowKey of the camera
  // id). Without a handler, messages are only acknowledged.
  static qoks::Result<std::unique_ptr<HeadlessWindow>> open(const std::string& title,
                                                            const std::string& key,
                                                            CommandHandler handler);
  ~HeadlessWindow();  // stops the thread and removes the endpoint
  HeadlessWindow(const HeadlessWindow&) = delete;
  HeadlessWindow& operator=(const HeadlessWindow&) = delete;

  qoks::platform::WindowHandle handle() const { return endpoint_->handle(); }

 private:
  HeadlessWindow(std::unique_ptr<qoks::platform::MessageEndpoint> endpoint, CommandHandler handler);
  void run();

  std::unique_ptr<qoks::platform::MessageEndpoint> endpoint_;
  CommandHandler handler_;
  std::atomic<bool> running_{true};
  std::thread thread_;
};

}  // namespace tessaly
